#pragma once
// A project window on a knowledge index whose model requests (enrichment, embeddings) go to the
// scripted stand-in server, with helpers that reach the Sources and Settings pages and wait for the
// operations they start.

#include <QAbstractItemView>
#include <QPushButton>
#include <filesystem>
#include <string_view>

#include "ShellFixture.hpp"
#include "screens/knowledge/SettingsPage.hpp"
#include "screens/knowledge/SourcesPage.hpp"
#include "screens/knowledge/SourcesPageTable.hpp"
#include "services/ModelAccess.hpp"
#include "support/StandInModelServer.hpp"

namespace lumisk::app::test {

class KnowledgePageFixture : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        ASSERT_TRUE(server.listening());
        configuration.embeddingModelsByLanguage = {{"en", "embed-en"}};
        client = std::make_unique<services::ScopedModelClient>(configuration);
        SourcesPage::setPathChooser([this](QWidget*, bool folders) {
            chooserFolders.push_back(folders);
            return chosen;
        });
        window = newWindow();
        window->resize(1280, 800);
        state = window->appState();
    }

    void TearDown() override
    {
        SourcesPage::setPathChooser({});
        ShellFixture::TearDown();
        client.reset();
    }

    template <class Page>
    Page* showPage(model::AppTab tab)
    {
        state->setSelectedTab(tab);
        settle();
        RagWorkspace* workspace = ragWorkspace(window);
        if (!workspace) return nullptr;
        auto* page = qobject_cast<Page*>(workspace->page());
        if (page) page->flush();
        return page;
    }
    SourcesPage* sourcesPage() { return showPage<SourcesPage>(model::AppTab::sources); }
    SettingsPage* settingsPage() { return showPage<SettingsPage>(model::AppTab::settings); }

    // Waits until the imports and re-scans of the selected index have ended and the page caught up.
    void waitForReading(SourcesPage* page)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!state->selectedIndex().isReadingSources, 20000);
        settle();
        page->flush();
    }

    // Clicks a row of the document table (1 is the first source).
    void clickRow(SourcesPage* page, int row)
    {
        QAbstractItemView* table = page->table();
        const QRect rect = table->visualRect(table->model()->index(row, 0));
        ASSERT_TRUE(rect.isValid()) << row;
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
        page->flush();
    }

    // Writes a file under the test folder, making its folders.
    std::filesystem::path write(const std::string& name, std::string_view bytes) const
    {
        std::filesystem::create_directories(folder.file(name).parent_path());
        return folder.write(name, bytes);
    }

    std::vector<std::string> sourceNames() const
    {
        std::vector<std::string> names;
        for (const auto& source : state->selectedIndex().sources) names.push_back(source.name);
        return names;
    }

    lumisk::test::StandInModelServer server;
    llm::ModelConfiguration configuration = lumisk::test::standInConfiguration(server);
    std::unique_ptr<services::ScopedModelClient> client;
    ProjectWindow* window = nullptr;
    model::AppState* state = nullptr;
    QStringList chosen;                // what "Add Files…" and "Add Folder…" choose
    std::vector<bool> chooserFolders;  // each time the chooser was asked: for a folder?
};

}  // namespace lumisk::app::test

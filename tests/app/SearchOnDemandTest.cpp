// Search structures are built when a question first needs them and kept in memory only: opening a
// large project builds none and writes nothing under the caches folder, and asking a question writes
// nothing there either. What earlier versions kept there between sessions goes when the studio starts.

#include <QThreadPool>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "ShellFixture.hpp"
#include "knowledge/SearchCache.hpp"
#include "model/ProjectFile.hpp"
#include "query/Playground.hpp"
#include "services/ModelAccess.hpp"
#include "support/LargeProject.hpp"
#include "support/StandInModelServer.hpp"

namespace lumisk::app::test {
namespace {

namespace fs = std::filesystem;

class SearchOnDemandTest : public ShellFixture {
protected:
    // The caches folder is one of the test's own from before the studio starts.
    void SetUp() override
    {
        if (const char* set = std::getenv("XDG_CACHE_HOME")) previousCacheHome = set;
        setenv("XDG_CACHE_HOME", cacheHome.path().c_str(), 1);
        ShellFixture::SetUp();
        client.emplace(lumisk::test::standInConfiguration(server));
    }

    void TearDown() override
    {
        client.reset();
        ShellFixture::TearDown();
        if (previousCacheHome)
            setenv("XDG_CACHE_HOME", previousCacheHome->c_str(), 1);
        else
            unsetenv("XDG_CACHE_HOME");
    }

    fs::path caches() const { return cacheHome.path() / "Lumisk"; }

    // Every file and folder under the caches folder, relative to it, once the work started on the
    // global pool (the search structures' builds among it) has ended.
    std::set<std::string> cached() const
    {
        QThreadPool::globalInstance()->waitForDone();
        std::set<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(cacheHome.path()))
            found.insert(fs::relative(entry.path(), cacheHome.path()).string());
        return found;
    }

    static void writeFile(const fs::path& path)
    {
        fs::create_directories(path.parent_path());
        std::FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_TRUE(file) << path;
        std::fputs("kept", file);
        std::fclose(file);
    }

    lumisk::test::TempDir cacheHome;
    std::optional<std::string> previousCacheHome;
    lumisk::test::StandInModelServer server;
    std::optional<services::ScopedModelClient> client;
};

// A project whose keyword index holds `count` chunks, 50 to a source, each naming a bird by number.
void writeLargeProject(const fs::path& file, std::size_t count)
{
    const model::PersistedProject project = lumisk::test::oneIndexProject(
        "Birds", model::IndexKind::keyword, count, 50, "Birds",
        [](std::size_t i, model::DocumentChunk& chunk) {
            chunk.breadcrumb.push_back("Bird " + std::to_string(i));
            chunk.text = "Bird " + std::to_string(i) + " nests in tree " + std::to_string(i % 997) +
                         " and hunts moths at night near pond " + std::to_string(i % 31) + ".";
            chunk.tokenCount = 16;
        });
    ASSERT_TRUE(model::writeProjectFile(file, project).ok());
}

TEST_F(SearchOnDemandTest, TheKeywordIndexesEarlierVersionsKeptGoWhenTheStudioStarts)
{
    studio->leftoversRemoved().waitForFinished();  // the fixture's studio has looked already
    writeFile(caches() / "KeywordIndexes" / "00c0ffee00c0ffee.keywords");
    writeFile(caches() / "KeywordIndexes" / ".00c0ffee00c0ffee.keywords.part");
    writeFile(caches() / "Builds" / "flow" / "CMakeCache.txt");
    studio.reset();
    studio = std::make_unique<StudioApplication>();
    studio->setQuitHandler([this] { ++quitCount; });
    studio->leftoversRemoved().waitForFinished();

    EXPECT_FALSE(fs::exists(caches() / "KeywordIndexes"));
    EXPECT_EQ(cached(), (std::set<std::string>{"Lumisk", "Lumisk/Builds", "Lumisk/Builds/flow",
                                               "Lumisk/Builds/flow/CMakeCache.txt"}));
}

TEST_F(SearchOnDemandTest, OpeningALargeProjectAndAskingBuildNothingAheadAndWriteNothingToTheCaches)
{
    const fs::path file = folder.file("Birds.lumisk");
    writeLargeProject(file, 20'000);
    studio->leftoversRemoved().waitForFinished();
    const std::set<std::string> before = cached();

    const auto opened = run(studio->documents()->openDocument(QString::fromStdString(file.string())));
    ASSERT_TRUE(opened.window) << opened.error.toStdString();
    model::AppState& state = *opened.window->appState();
    settle();
    ASSERT_EQ(state.currentChunks().size(), 20'000u);
    EXPECT_EQ(knowledge::SearchCache::of(state).entryCount(), 0u);
    EXPECT_EQ(cached(), before);

    // The first question builds the keyword index, in memory only.
    server.enqueue(lumisk::test::ScriptedReply::text("Bird 4242 nests in tree 254."));
    state.updateSelectedIndex([](model::RAGIndex& index) { index.playgroundQuestion = "bird 4242 nests"; });
    run(query::startPlaygroundQuery(state));
    ASSERT_TRUE(state.selectedIndex().playgroundResult.has_value());
    ASSERT_FALSE(state.selectedIndex().playgroundResult->retrieved.empty());
    EXPECT_EQ(state.selectedIndex().playgroundResult->retrieved.front().breadcrumb.back(), "Bird 4242");
    EXPECT_EQ(knowledge::SearchCache::of(state).entryCount(), 1u);
    EXPECT_EQ(cached(), before);
}

}  // namespace
}  // namespace lumisk::app::test

// Names the user typed show as typed, never as markup: in the delete and reset questions (run as
// real message boxes, answered by key: Return answers Cancel in a delete and "Reset Project" in a
// reset, Escape answers Cancel) and in tooltips.

#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <functional>

#include "ShellFixture.hpp"
#include "app/NavigatorItems.hpp"
#include "app/NavigatorView.hpp"
#include "app/RecentProjectRow.hpp"
#include "model/AppState.hpp"
#include "ui/Labels.hpp"

namespace lumisk::app::test {
namespace {

using model::AppState;

const char kMarkupName[] = "<b>x</b> &amp;";

class ConfirmationFixture : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        window = newWindow();
        state = window->appState();
        Alerts::setResponder({});  // the real message box
        // Looks for the box from inside its modal loop; it is inspected and answered there.
        QObject::connect(&poll, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            poll.stop();
            inspect(box);
        });
        poll.setInterval(10);
    }

    void TearDown() override
    {
        poll.stop();
        ShellFixture::TearDown();
    }

    void inspect(QMessageBox* box)
    {
        ++boxes;
        format = box->textFormat();
        texts = {box->text(), box->informativeText()};
        for (QLabel* label : box->findChildren<QLabel*>())
            if (label->text().contains(QString::fromUtf8(kMarkupName)))
                namingLabels.append(label->textFormat());
        if (QPushButton* button = box->defaultButton()) defaultTitle = button->text();
        QWidget* target = box->focusWidget() ? box->focusWidget() : box;
        QTest::keyClick(target, key);
        // The box is answered; should the key have missed every button, close it as Escape would.
        if (box->isVisible()) QTimer::singleShot(0, box, [box] { box->reject(); });
    }

    NavigatorItem row(const QString& title) const
    {
        for (const NavigatorItem& item : window->content()->navigator()->keptItems())
            if (item.title == title) return item;
        ADD_FAILURE() << "no row " << utf8(title);
        return {};
    }

    ProjectWindow* window = nullptr;
    AppState* state = nullptr;
    QTimer poll;
    int boxes = 0;
    Qt::TextFormat format = Qt::AutoText;
    QStringList texts;
    QList<Qt::TextFormat> namingLabels;
    QString defaultTitle;
    Qt::Key key = Qt::Key_Return;  // how the box is answered
};

TEST_F(ConfirmationFixture, NamesShowAsTypedAndTheDefaultKeysAnswer)
{
    // Each case names an item (or the project) with markup-like text, asks about it and answers by
    // a key; the question's default button, and whether the answer changed the document.
    struct Case {
        const char* title;
        std::function<void()> name;
        std::function<void()> ask;
        Qt::Key key;
        const char* defaultTitle;
        bool changes;
    };
    const auto deleteRow = [this](Navigator navigator) {
        return [this, navigator] {
            window->content()->navigator()->selectNavigator(navigator);
            window->content()->navigator()->requestDeletion(row(QString::fromUtf8(kMarkupName)));
        };
    };
    const auto nameProject = [this] {
        model::Project project = state->project();
        project.name = kMarkupName;
        state->setProject(project);
        state->addRAGIndex();  // something a reset removes
        state->checkpoint();
    };
    const auto askReset = [this] { studio->commands()->resetProjectAction()->trigger(); };
    const Case cases[] = {
        {"delete an index", [this] { state->renameRAGIndex(state->addRAGIndex(), kMarkupName); },
         deleteRow(Navigator::rags), Qt::Key_Return, "Cancel", false},
        {"delete an agent",
         [this] {
             state->updateAgent(state->addAgent(), [](model::Agent& agent) { agent.name = kMarkupName; });
         },
         deleteRow(Navigator::agents), Qt::Key_Return, "Cancel", false},
        {"reset the project, Escape", nameProject, askReset, Qt::Key_Escape, "Reset Project", false},
        {"reset the project, Return", nameProject, askReset, Qt::Key_Return, "Reset Project", true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.title);
        boxes = 0;
        namingLabels.clear();
        defaultTitle.clear();
        key = row.key;
        row.name();
        const quint64 revision = state->revision();
        const std::vector<model::RAGIndex> indexes = state->ragIndexes();
        const std::size_t agents = state->agents().size();

        focus(window);  // back from the last box
        poll.start();
        row.ask();
        ASSERT_EQ(boxes, 1);
        EXPECT_EQ(format, Qt::PlainText);
        EXPECT_TRUE(texts.join(QLatin1Char('\n')).contains(QString::fromUtf8(kMarkupName)));
        ASSERT_FALSE(namingLabels.isEmpty());
        for (Qt::TextFormat labelFormat : namingLabels) EXPECT_EQ(labelFormat, Qt::PlainText);
        EXPECT_EQ(defaultTitle, QString::fromUtf8(row.defaultTitle));

        EXPECT_EQ(state->agents().size(), agents);
        if (!row.changes) {
            EXPECT_EQ(state->revision(), revision);
            EXPECT_EQ(state->ragIndexes().size(), indexes.size());
            continue;
        }
        // The reset: one fresh index in place of them all, taken back by one undo.
        ASSERT_EQ(state->ragIndexes().size(), 1u);
        EXPECT_EQ(state->ragIndexes()[0].name, "Default");
        EXPECT_NE(state->ragIndexes()[0].id, indexes[0].id);
        EXPECT_EQ(state->project().name, kMarkupName);
        window->undoAction()->trigger();
        ASSERT_EQ(state->ragIndexes().size(), indexes.size());
        EXPECT_EQ(state->ragIndexes()[0].id, indexes[0].id);
    }
}

// What a tooltip shows of its text: tooltips read anything that looks like markup as markup.
QString shownToolTip(const QString& tip)
{
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument shown;
    shown.setHtml(tip);
    return shown.toPlainText();
}

TEST_F(ShellFixture, TooltipsShowNamesAsTyped)
{
    const QString name = QString::fromUtf8(kMarkupName);
    ProjectWindow* window = newWindow();
    AppState& state = *window->appState();
    model::Project project = state.project();
    project.name = kMarkupName;
    state.setProject(project);
    state.updateAgent(state.addAgent(), [](model::Agent& agent) { agent.name = kMarkupName; });
    settle();
    NavigatorView* navigator = window->content()->navigator();
    navigator->selectNavigator(Navigator::agents);
    ASSERT_EQ(navigator->list()->count(), 1);
    EXPECT_EQ(shownToolTip(navigator->list()->item(0)->toolTip()), name);
    EXPECT_EQ(shownToolTip(navigator->projectNameLabel()->toolTip()), name);

    const QString file = QStringLiteral("/tmp/") + name + QStringLiteral(".lumisk");
    RecentProjectRow recent(RecentProject{file, std::nullopt}, QDateTime::currentDateTime());
    EXPECT_EQ(shownToolTip(recent.toolTip()), file);

    // Ordinary names stay ordinary text.
    EXPECT_EQ(plainToolTip(QStringLiteral("Handbook")), QStringLiteral("Handbook"));
}

}  // namespace
}  // namespace lumisk::app::test

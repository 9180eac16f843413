// Ctrl+Z anywhere in a project window is the document's undo: a text field never takes back its own
// text behind the document's back, Redo keys do nothing, and a field's context menu offers the
// document's Undo. Unsaved changes are judged against the state last saved.

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTextEdit>
#include <functional>

#include "ShellFixture.hpp"
#include "model/AppState.hpp"
#include "screens/knowledge/RagWorkspace.hpp"
#include "screens/project/ProjectView.hpp"
#include "ui/LongTextView.hpp"

namespace lumisk::app::test {
namespace {

using model::AppState;
using model::AppTab;

// A name field of the window and the document value it edits.
struct NameField {
    const char* title;
    std::function<QLineEdit*(ProjectWindow*)> field;
    std::function<std::string(const AppState&)> value;
};

const NameField kNameFields[] = {
    {"index name", [](ProjectWindow* window) { return ragWorkspace(window)->nameField(); },
     [](const AppState& state) { return state.ragIndexes().front().name; }},
    {"project name",
     [](ProjectWindow* window) {
         window->appState()->setSelectedTab(AppTab::project);
         settle();
         auto* page = qobject_cast<ProjectView*>(ragWorkspace(window)->page());
         return page ? page->nameField() : nullptr;
     },
     [](const AppState& state) { return state.project().name; }},
};

class WindowUndoFixture : public ShellFixture {
protected:
    // Focuses `widget` in its window, as a click would.
    void focusField(QWidget* widget)
    {
        widget->setFocus();
        QApplication::processEvents();
        ASSERT_TRUE(widget->hasFocus());
    }
};

TEST_F(WindowUndoFixture, CtrlZInANameFieldIsTheDocumentsUndo)
{
    for (const NameField& row : kNameFields) {
        // Settled: the typing is an undo step already. Pending: Ctrl+Z comes within the quiet period.
        for (const bool settled : {true, false}) {
            SCOPED_TRACE(std::string(row.title) + (settled ? ", settled" : ", pending"));
            ProjectWindow* window = newWindow();
            AppState& state = *window->appState();
            QLineEdit* field = row.field(window);
            ASSERT_NE(field, nullptr);
            const std::string before = row.value(state);
            focusField(field);
            QTest::keyClicks(field, QStringLiteral("abc"));
            ASSERT_EQ(row.value(state), before + "abc");
            if (settled) QTRY_COMPARE(state.undoManager()->count(), 1);

            QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
            EXPECT_EQ(row.value(state), before);
            settle();
            EXPECT_EQ(field->text(), qs(before));
            EXPECT_FALSE(state.canUndo());
            EXPECT_FALSE(window->isModified());

            // Neither Edit ▸ Undo nor the field's Redo brings the typing back.
            window->undoAction()->trigger();
            QTest::keySequence(field, QKeySequence(QKeySequence::Redo));
            QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            EXPECT_EQ(row.value(state), before);
            settle();
            EXPECT_EQ(field->text(), qs(before));
            EXPECT_FALSE(window->isModified());
            window->closeApproved();
        }
    }
}

// A long text view in the window (the Export page's generated code): with the focus in it, Ctrl+Z is
// the document's undo and Ctrl+C still copies the view's text.
TEST_F(WindowUndoFixture, CtrlZInALongTextViewIsTheDocumentsUndo)
{
    ProjectWindow* window = newWindow();
    AppState& state = *window->appState();
    state.setSelectedTab(AppTab::export_);
    settle();
    auto* text = ragWorkspace(window)->page()->findChild<ui::LongTextView*>();
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(text->isVisible());
    focusField(text);
    state.addAgent();
    ASSERT_FALSE(state.agents().empty());

    QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text->text());
    EXPECT_FALSE(text->text().isEmpty());
    QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(state.agents().empty());
    QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(state.agents().empty()) << "Redo keys do nothing";
    window->closeApproved();
}

// Fields the shell doesn't know about obey too: Ctrl+Z undoes the document's last edit and leaves
// the field's text alone.
TEST_F(WindowUndoFixture, EveryKindOfFieldLeavesUndoToTheDocument)
{
    struct Kind {
        const char* title;
        std::function<QWidget*(QWidget*)> make;
        std::function<QString(QWidget*)> text;
    };
    const Kind kinds[] = {
        {"line edit", [](QWidget* parent) { return new QLineEdit(parent); },
         [](QWidget* w) { return static_cast<QLineEdit*>(w)->text(); }},
        {"spin box", [](QWidget* parent) { return new QSpinBox(parent); },
         [](QWidget* w) { return static_cast<QSpinBox*>(w)->text(); }},
        {"editable combo box",
         [](QWidget* parent) {
             auto* box = new QComboBox(parent);
             box->setEditable(true);
             return box;
         },
         [](QWidget* w) { return static_cast<QComboBox*>(w)->currentText(); }},
        {"plain text area", [](QWidget* parent) { return new QPlainTextEdit(parent); },
         [](QWidget* w) { return static_cast<QPlainTextEdit*>(w)->toPlainText(); }},
        {"rich text area", [](QWidget* parent) { return new QTextEdit(parent); },
         [](QWidget* w) { return static_cast<QTextEdit*>(w)->toPlainText(); }},
    };
    ProjectWindow* window = newWindow();
    AppState& state = *window->appState();
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.title);
        QWidget* widget = kind.make(window->content());
        widget->show();
        focusField(widget);
        state.addAgent();
        const QString empty = kind.text(widget);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("42"));
        const QString typed = kind.text(widget);
        ASSERT_NE(typed, empty);

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
        EXPECT_TRUE(state.agents().empty());
        EXPECT_EQ(kind.text(widget), typed);
        QTest::keySequence(QApplication::focusWidget(), QKeySequence(QKeySequence::Redo));
        EXPECT_TRUE(state.agents().empty());
        EXPECT_EQ(kind.text(widget), typed);
        delete widget;
    }
}

TEST_F(WindowUndoFixture, AFieldsContextMenuUndoesTheDocument)
{
    ProjectWindow* window = newWindow();
    AppState& state = *window->appState();
    QLineEdit* field = ragWorkspace(window)->nameField();
    focusField(field);
    QTest::keyClicks(field, QStringLiteral("abc"));
    QTRY_COMPARE(state.undoManager()->count(), 1);

    QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(4, 4), field->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(field, &request);
    QMenu* menu = field->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    QTRY_VERIFY(menu->isVisible());
    QAction* undo = nullptr;
    QAction* redo = nullptr;
    for (QAction* action : menu->actions()) {
        const QString title = action->text().section(QLatin1Char('\t'), 0, 0);
        if (title == QStringLiteral("&Undo")) undo = action;
        if (title == QStringLiteral("&Redo")) redo = action;
    }
    ASSERT_NE(undo, nullptr);
    ASSERT_NE(redo, nullptr);
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());
    undo->trigger();
    menu->close();
    EXPECT_EQ(state.ragIndexes().front().name, "Default");
    settle();
    EXPECT_EQ(field->text(), QStringLiteral("Default"));
    EXPECT_FALSE(state.canUndo());
    window->undoAction()->trigger();
    EXPECT_EQ(state.ragIndexes().front().name, "Default");
}

// The modified flag compares with the state last saved: undoing back to it clears the flag, and
// undoing past it sets it again.
TEST_F(WindowUndoFixture, UndoingBackToTheSavedStateClearsTheModifiedFlag)
{
    ProjectWindow* window = newWindow();
    AppState& state = *window->appState();
    QLineEdit* field = ragWorkspace(window)->nameField();
    focusField(field);
    QTest::keyClicks(field, QStringLiteral(" A"));
    QTRY_COMPARE(state.undoManager()->count(), 1);
    chosenPaths = {path("Saved.lumisk")};
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
    QTRY_VERIFY(!window->isModified());

    QTest::keyClicks(field, QStringLiteral("B"));
    EXPECT_TRUE(window->isModified());
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(state.ragIndexes().front().name, "Default A");
    EXPECT_FALSE(window->isModified());
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(state.ragIndexes().front().name, "Default");
    EXPECT_TRUE(window->isModified());

    // Saved while the typing's checkpoint is still pending: taking it later changes nothing.
    QTest::keyClicks(field, QStringLiteral(" C"));
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
    QTRY_VERIFY(!window->isModified());
    QTRY_VERIFY(!state.isCheckpointPending());
    EXPECT_FALSE(window->isModified());
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(state.ragIndexes().front().name, "Default");
    EXPECT_TRUE(window->isModified());
}

}  // namespace
}  // namespace lumisk::app::test

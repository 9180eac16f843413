// The output-kind card and its editor sheet: the sheet edits a copy with the property cards and
// case rows (nested objects, arrays and enumerations added, renamed, reordered, re-typed, deleted),
// Ctrl+Z in the sheet takes back one edit of the copy at a time, only "Save" writes the copy into
// the agent (one step of the window's undo), kinds switch without losing entries, and the
// validation message advises without blocking.

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "ScreenFixture.hpp"
#include "screens/agents/AgentCards.hpp"
#include "screens/agents/OutputEditorSheet.hpp"
#include "screens/agents/OutputKindEditor.hpp"
#include "screens/agents/OutputPropertyEditors.hpp"
#include "screens/agents/OutputViews.hpp"
#include "ui/CodeBlock.hpp"

namespace lumisk::screens::test {
namespace {

using Kind = AgentOutputKind::Kind;

// Drives the output card and its sheet with real clicks and keystrokes, then compares whole
// AgentOutputKind values. Two values matter throughout: output(), what the agent holds, and
// sheet->draft(), the copy being edited. The fixture puts a one-property object on the agent, and
// openSheet() clicks Edit to get the sheet the editor created. Events must be settled before a
// result is read, as layout and signals may still be queued. The row helpers return null when the
// row has another type, so a wrong index or kind shows up at once.
OutputPropertyCard* card(ModelListEditor* editor, int i)
{
    return qobject_cast<OutputPropertyCard*>(editor->row(i));
}
OutputEnumCaseRow* outputCaseRow(ModelListEditor* editor, int i)
{
    return qobject_cast<OutputEnumCaseRow*>(editor->row(i));
}

// Members of a derived class are destroyed before those of its base, so host and the widgets
// parented to it go before the AppState and UndoStack they work with.
class OutputSheetTest : public AgentDocument {
protected:
    // The base SetUp has to run first because it adds the agent that agentID names. setOutput()
    // ends with a checkpoint, so each test starts with none pending, which the
    // isCheckpointPending() checks rely on.
    void SetUp() override
    {
        AgentDocument::SetUp();
        setOutput(AgentOutputKind::object({prop("title")}));
        model = new OutputTypeModel(&state, agentID, OutputTypeModel::Target::agentOutput, &host);
        kindEditor = new OutputKindEditor(model, &host);
        show(&host, {700, 500});
    }

    // Uses EXPECT because a gtest ASSERT can't return from a function with a result; callers
    // therefore ASSERT the returned pointer themselves. The sheet must be the active window before
    // any test types, or focus and shortcuts would go elsewhere.
    OutputEditorSheet* openSheet()
    {
        click(kindEditor->editButton());
        OutputEditorSheet* sheet = kindEditor->editorSheet();
        EXPECT_TRUE(sheet);
        if (sheet) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
            sheet->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(sheet));
        }
        settle();
        return sheet;
    }

    QWidget host;
    OutputTypeModel* model = nullptr;
    OutputKindEditor* kindEditor = nullptr;
};

TEST_F(OutputSheetTest, SheetEditsACopyUndoesEachEditAndSavesAsOneStep)
{
    const AgentOutputKind before = output();
    OutputEditorSheet* sheet = openSheet();
    ASSERT_TRUE(sheet);
    auto* list = sheet->kindContent()->findChild<OutputPropertyListEditor*>();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->rowCount(), 1);
    // Holds the draft before the first edit, then one entry per gesture, so drafts[n] is the copy
    // after n edits.
    std::vector<AgentOutputKind> drafts{sheet->draft()};
    // Closes one edit: it checks that the agent is untouched and that no window checkpoint was
    // requested, then records the draft for the undo loop below.
    auto gesture = [&](const char* what) {
        settle();
        EXPECT_EQ(output(), before) << what << ": the agent changes only at Save";
        EXPECT_FALSE(state.isCheckpointPending()) << what;
        drafts.push_back(sheet->draft());
    };
    // Fetches the draft anew on each call, so no reference to an earlier draft is kept across an
    // edit.
    auto draftProperties = [&]() -> const std::vector<AgentProperty>& {
        return *sheet->draft().objectProperties();
    };

    click(list->addButton());
    gesture("add");
    EXPECT_EQ(draftProperties()[1].name, "");
    EXPECT_EQ(card(list, 1)->nameField()->placeholderText(), QStringLiteral("propertyName"));
    EXPECT_EQ(sheet->validationMessage(), QStringLiteral("Every property needs a name."));
    typeInto(card(list, 1)->nameField(), QStringLiteral("items"));
    gesture("rename");
    EXPECT_EQ(sheet->validationMessage(), QString());

    pick(card(list, 1)->typePicker(), "A");
    gesture("kind Array");
    // The property was a String when Array was picked, and that kind becomes the element.
    EXPECT_EQ(draftProperties()[1].kind, PropertyKind::array(PropertyKind::string()));
    // The element picker offers no Array.
    EXPECT_EQ(card(list, 1)->elementPicker()->findText(QStringLiteral("Array")), -1);
    pick(card(list, 1)->elementPicker(), "O");
    gesture("element Object");
    // This pointer is used through all the nested edits that follow, so the outer card has to
    // survive changes made inside it.
    OutputPropertyCard* items = card(list, 1);
    ASSERT_TRUE(items->nestedProperties());
    EXPECT_EQ(items->sectionTitle()->text(), QStringLiteral("Properties of items"));
    click(items->nestedProperties()->addButton());
    gesture("nested add");
    typeInto(card(items->nestedProperties(), 0)->nameField(), QStringLiteral("price"));
    gesture("nested rename");
    pick(card(items->nestedProperties(), 0)->typePicker(), "D");
    gesture("nested kind Double");
    click(items->nestedProperties()->addButton());
    gesture("nested add 2");
    pick(card(items->nestedProperties(), 1)->typePicker(), "E");
    gesture("nested kind Enum");
    // Row 1 has no name yet, so its section title falls back to "this property" where the items
    // card showed its own name.
    OutputPropertyCard* unnamed = card(items->nestedProperties(), 1);
    ASSERT_TRUE(unnamed->nestedCases());
    EXPECT_EQ(unnamed->sectionTitle()->text(), QStringLiteral("Cases of this property"));
    click(unnamed->nestedCases()->addButton());
    gesture("case add");
    typeInto(outputCaseRow(unnamed->nestedCases(), 0)->nameField(), QStringLiteral("small"));
    gesture("case rename");
    click(unnamed->nestedCases()->addButton());
    gesture("case add 2");
    typeInto(outputCaseRow(unnamed->nestedCases(), 1)->nameField(), QStringLiteral("large"));
    gesture("case rename 2");
    outputCaseRow(unnamed->nestedCases(), 1)->nameField()->setFocus();
    // Alt+Up moves the focused row up by one: small, large becomes large, small.
    QTest::keyClick(outputCaseRow(unnamed->nestedCases(), 1)->nameField(), Qt::Key_Up, Qt::AltModifier);
    gesture("case reorder");
    const auto element = [&]() -> const std::vector<AgentProperty>& {
        return *draftProperties()[1].kind.arrayElement()->objectProperties();
    };
    EXPECT_EQ(names(*element()[1].kind.enumerationCases()), (std::vector<std::string>{"large", "small"}));
    card(items->nestedProperties(), 1)->nameField()->setFocus();
    // Same key on a property card: price, unnamed becomes unnamed, price. From here the
    // enumeration is row 0 and price is row 1, which the two deletions below depend on.
    QTest::keyClick(card(items->nestedProperties(), 1)->nameField(), Qt::Key_Up, Qt::AltModifier);
    gesture("nested reorder");
    EXPECT_EQ(names(element()), (std::vector<std::string>{"", "price"}));
    // Case 1 is "small" after the reorder, so "large" is the case that stays.
    click(outputCaseRow(card(items->nestedProperties(), 0)->nestedCases(), 1)->deleteButton());
    gesture("case delete");
    click(card(items->nestedProperties(), 1)->deleteButton());
    gesture("nested delete");
    EXPECT_EQ(names(element()), (std::vector<std::string>{""}));
    // A nested unnamed property gives no message: only the top level is looked at.
    EXPECT_EQ(sheet->validationMessage(), QString());

    // Ctrl+Z in a field of the sheet takes back the copy's edits one at a time.
    QWidget* field = card(list, 0)->nameField();
    // The 17 gestures leave 18 drafts, so the first Ctrl+Z must give drafts[16] and the last
    // drafts[0]. Typing "items" was five keystrokes but one gesture, so it must also come back in
    // one step. ASSERT stops at the first mismatch, since every later step would be off as well.
    for (std::size_t i = drafts.size() - 1; i > 0; --i) {
        // Looked up again on each pass, because an undo may replace the row widgets. Row 0 is
        // "title", which no gesture removed, so it exists at every step.
        field = card(list, 0)->nameField();
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
        settle();
        ASSERT_EQ(sheet->draft(), drafts[i - 1]) << "sheet undo to step " << i - 1;
        // The list must follow the draft as well: it drops from two rows to one when the initial
        // add is undone.
        ASSERT_EQ(list->rowCount(), static_cast<int>(sheet->draft().objectProperties()->size()));
    }
    EXPECT_EQ(output(), before);

    // Edit again and save: the agent takes the copy as one step of the window's undo.
    click(list->addButton());
    typeInto(card(list, 1)->nameField(), QStringLiteral("score"));
    pick(card(list, 1)->typePicker(), "D");
    // Copied before the click, because saving ends the editing session and the sheet shouldn't be
    // read after that.
    const AgentOutputKind saved = sheet->draft();
    click(sheet->saveButton());
    settle();
    EXPECT_FALSE(kindEditor->isEditing());
    EXPECT_EQ(output(), saved);
    EXPECT_EQ(kindEditor->titleLabel()->text(), QStringLiteral("Object \u00b7 2 properties"));
    EXPECT_TRUE(kindEditor->example()->codeBlock()->code().contains(QLatin1String("\"score\": 0.87")));
    // Unlike the edits in the sheet, Save does ask for a window checkpoint. The undo below runs
    // while it is still pending and must revert the add, the name and the kind together.
    EXPECT_TRUE(state.isCheckpointPending());
    state.undo();
    settle();
    EXPECT_EQ(output(), before);
    EXPECT_EQ(kindEditor->titleLabel()->text(), QStringLiteral("Object \u00b7 1 property"));
}

TEST_F(OutputSheetTest, CancelLeavesTheOutputAsItWas)
{
    const AgentOutputKind before = output();
    OutputEditorSheet* sheet = openSheet();
    ASSERT_TRUE(sheet);
    // Gives Cancel a real change to throw away: the draft is now an enumeration while the agent
    // still holds an object.
    click(sheet->kindButton(Kind::enumeration));
    click(sheet->cancelButton());
    settle();
    EXPECT_FALSE(kindEditor->isEditing());
    EXPECT_EQ(output(), before);
    EXPECT_FALSE(state.isCheckpointPending());
    EXPECT_EQ(kindEditor->titleLabel()->text(), QStringLiteral("Object \u00b7 1 property"));
}

TEST_F(OutputSheetTest, ASingleClickOnTheSummaryDoesNothingADoubleClickOpensTheSheet)
{
    QTest::mouseClick(kindEditor->summaryCard(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(kindEditor->isEditing());
    QTest::mouseDClick(kindEditor->summaryCard(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(kindEditor->isEditing());
}

TEST_F(OutputSheetTest, KindSwitchesKeepWhatWasEntered)
{
    // Starting from text means neither the enumeration nor the object has entries yet, so the
    // first switch to each must give an empty one.
    setOutput(AgentOutputKind::text());
    OutputEditorSheet* sheet = openSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->validationMessage(), QString());
    click(sheet->kindButton(Kind::enumeration));
    EXPECT_EQ(sheet->draft(), AgentOutputKind::enumeration({}));
    EXPECT_EQ(sheet->validationMessage(), QStringLiteral("Add at least one case."));
    EXPECT_TRUE(sheet->validationLabel()->isVisible());
    auto* cases = sheet->kindContent()->findChild<OutputEnumCaseEditor*>();
    ASSERT_TRUE(cases);
    click(cases->addButton());
    click(cases->addButton());
    // With two unnamed cases the list is no longer empty, so the advice moves on from the missing
    // case to the missing names.
    EXPECT_EQ(sheet->validationMessage(), QStringLiteral("Every case needs a name."));
    typeInto(outputCaseRow(cases, 0)->nameField(), QStringLiteral("yes"));
    typeInto(outputCaseRow(cases, 1)->nameField(), QStringLiteral("no"));
    const auto enumDraft = sheet->draft();

    click(sheet->kindButton(Kind::object));
    EXPECT_EQ(sheet->draft(), AgentOutputKind::object({}));
    auto* properties = sheet->kindContent()->findChild<OutputPropertyListEditor*>();
    ASSERT_TRUE(properties);
    click(properties->addButton());
    // Three spaces count as no name, so the message stays until "answer" replaces them.
    typeInto(card(properties, 0)->nameField(), QStringLiteral("   "));
    EXPECT_EQ(sheet->validationMessage(), QStringLiteral("Every property needs a name."));
    typeInto(card(properties, 0)->nameField(), QStringLiteral("answer"));
    const auto objectDraft = sheet->draft();

    click(sheet->kindButton(Kind::enumeration));
    EXPECT_EQ(sheet->draft(), enumDraft);
    // Clicking the kind that is already chosen must not reset its entries.
    click(sheet->kindButton(Kind::enumeration));
    EXPECT_EQ(sheet->draft(), enumDraft);
    click(sheet->kindButton(Kind::object));
    EXPECT_EQ(sheet->draft(), objectDraft);

    // Text saves as text, whatever the caches hold.
    click(sheet->kindButton(Kind::text));
    click(sheet->saveButton());
    settle();
    EXPECT_EQ(output(), AgentOutputKind::text());
}

TEST_F(OutputSheetTest, SaveHandsOverAnIncompleteDraftUnchanged)
{
    // Declared before the sheet so that it outlives the callback, which holds a reference to it.
    std::vector<AgentOutputKind> saved;
    OutputEditorSheet sheet(AgentOutputKind::text(), [&](const AgentOutputKind& o) { saved.push_back(o); });
    sheet.show();
    settle();
    click(sheet.kindButton(Kind::enumeration));
    click(sheet.saveButton());
    // Exactly one call: an enumeration without cases draws a validation message, yet Save still
    // goes through and adds nothing to the draft.
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], AgentOutputKind::enumeration({}));
}

TEST_F(OutputSheetTest, SummaryShowsNamesTypesAndNestedMembers)
{
    // Each property covers one way of writing a row: a missing name, members found through two
    // array levels, an optional type, an object with nothing to nest, and an enumeration whose
    // single case is unnamed.
    setOutput(AgentOutputKind::object(
        {prop(""),
         prop("matrix", PropertyKind::array(PropertyKind::array(PropertyKind::object({prop("cell")})))),
         prop("note", PropertyKind::string(), true), prop("empty", PropertyKind::object({})),
         prop("mood", PropertyKind::enumeration({enumCase("")}))}));
    settle();
    const QStringList texts = kindEditor->summary()->texts();
    // QStringList::contains compares whole entries, so "Object" needs a text of its own and isn't
    // met by "[[Object]]".
    for (const char* expected : {"(unnamed)", "matrix", "[[Object]]", "cell", "String?", "Object", "."})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected)))
            << expected << " in " << ui::utf8(texts.join(u'|'));
    setOutput(AgentOutputKind::object({}));
    settle();
    EXPECT_TRUE(kindEditor->summary()->texts().contains(
        QStringLiteral("No properties yet \u2014 click Edit to add some.")));
    // An object without properties has nothing to show as an example, so the code block is hidden;
    // plain text shows a text sample instead.
    EXPECT_FALSE(kindEditor->example()->codeBlock()->isVisible());
    setOutput(AgentOutputKind::text());
    settle();
    EXPECT_TRUE(kindEditor->summary()->texts().contains(QStringLiteral("The agent returns plain text.")));
    EXPECT_TRUE(kindEditor->example()->textSample()->isVisible());
    EXPECT_EQ(kindEditor->titleLabel()->text(), QStringLiteral("Text"));
}

}  // namespace
}  // namespace lumisk::screens::test

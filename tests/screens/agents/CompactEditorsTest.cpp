// The compact property and case list editors over an agent's output in AppState: nested object,
// array and enumeration members added, renamed, reordered, re-typed and deleted with real clicks
// and typing; every gesture is one step of the window's undo, and the card beside the editors
// (summary and example output) shows each change at once through the same model.

#include <QCheckBox>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "ScreenFixture.hpp"
#include "screens/agents/ExampleOutput.hpp"
#include "screens/agents/OutputKindEditor.hpp"
#include "screens/agents/OutputViews.hpp"
#include "screens/agents/PropertyListEditor.hpp"
#include "ui/CodeBlock.hpp"

namespace lumisk::screens::test {
namespace {

PropertyRow* propertyRow(ModelListEditor* editor, int i)
{
    return qobject_cast<PropertyRow*>(editor->row(i));
}
EnumCaseRow* caseRow(ModelListEditor* editor, int i)
{
    return qobject_cast<EnumCaseRow*>(editor->row(i));
}

class CompactEditorsTest : public AgentDocument {
protected:
    void SetUp() override
    {
        AgentDocument::SetUp();
        setOutput(AgentOutputKind::object({}));
        history.push_back(output());
        model = new OutputTypeModel(&state, agentID, OutputTypeModel::Target::agentOutput, &host);
        auto* column = new QVBoxLayout(&host);
        editor = new PropertyListEditor(model, QStringLiteral("Output"), true, &host);
        card = new OutputKindEditor(model, &host);
        column->addWidget(editor);
        column->addWidget(card);
        column->addStretch(1);
        show(&host);
    }

    // The card shows what AppState holds, as valid JSON.
    void expectCardShowsOutput()
    {
        EXPECT_EQ(card->titleLabel()->text(), outputSummaryTitle(output()));
        if (const auto json = exampleOutputJSON(output())) {
            EXPECT_EQ(card->example()->codeBlock()->code(), *json);
            EXPECT_TRUE(isJSON(card->example()->codeBlock()->code())) << ui::utf8(*json);
        }
    }

    const std::vector<AgentProperty>& top() const { return *output().objectProperties(); }

    QWidget host;
    OutputTypeModel* model = nullptr;
    PropertyListEditor* editor = nullptr;
    OutputKindEditor* card = nullptr;
};

TEST_F(CompactEditorsTest, NestedEditsAreEachOneUndoStep)
{
    EXPECT_EQ(editor->rowCount(), 0);

    // Add, rename, change kind at the top level.
    click(editor->addButton());
    endGesture("add");
    ASSERT_EQ(top().size(), 1u);
    EXPECT_EQ(top()[0].name, "field");
    PropertyRow* tags = propertyRow(editor, 0);
    typeInto(tags->nameField(), QStringLiteral("tags"));
    endGesture("rename");
    EXPECT_EQ(top()[0].name, "tags");
    expectCardShowsOutput();

    pick(tags->typePicker(), "A");
    endGesture("kind Array");
    EXPECT_EQ(top()[0].kind, PropertyKind::array(PropertyKind::string()));
    EXPECT_TRUE(tags->elementPicker()->isVisible());
    EXPECT_EQ(tags->elementPicker()->currentText(), QStringLiteral("String"));

    // An array of objects: its element's properties are edited in the row's group.
    pick(tags->elementPicker(), "O");
    endGesture("element Object");
    EXPECT_EQ(top()[0].kind, PropertyKind::array(PropertyKind::object({})));
    ASSERT_TRUE(tags->disclosure()->isVisible());
    EXPECT_EQ(tags->disclosure()->text(), QStringLiteral("0 properties"));
    click(tags->disclosure());
    ASSERT_TRUE(tags->nestedProperties());
    click(tags->nestedProperties()->addButton());
    endGesture("nested add");
    click(tags->nestedProperties()->addButton());
    endGesture("nested add 2");
    EXPECT_EQ(tags->disclosure()->text(), QStringLiteral("2 properties"));
    typeInto(propertyRow(tags->nestedProperties(), 0)->nameField(), QStringLiteral("label"));
    endGesture("nested rename");
    typeInto(propertyRow(tags->nestedProperties(), 1)->nameField(), QStringLiteral("weight"));
    endGesture("nested rename 2");
    expectCardShowsOutput();
    const auto nested = [&]() -> const std::vector<AgentProperty>& {
        return *top()[0].kind.arrayElement()->objectProperties();
    };
    EXPECT_EQ(names(nested()), (std::vector<std::string>{"label", "weight"}));

    // Reorder: Alt+Up in the second row moves it first; the field keeps its focus.
    PropertyRow* weight = propertyRow(tags->nestedProperties(), 1);
    weight->nameField()->setFocus();
    QTest::keyClick(weight->nameField(), Qt::Key_Up, Qt::AltModifier);
    endGesture("reorder");
    EXPECT_EQ(names(nested()), (std::vector<std::string>{"weight", "label"}));
    EXPECT_EQ(propertyRow(tags->nestedProperties(), 0), weight);
    EXPECT_TRUE(weight->nameField()->hasFocus());

    // A nested enumeration: its cases are edited in the nested row's group.
    pick(weight->typePicker(), "E");
    endGesture("nested kind Enum");
    ASSERT_TRUE(weight->disclosure()->isVisible());
    EXPECT_EQ(weight->disclosure()->text(), QStringLiteral("0 cases"));
    click(weight->disclosure());
    ASSERT_TRUE(weight->nestedCases());
    click(weight->nestedCases()->addButton());
    endGesture("case add");
    click(weight->nestedCases()->addButton());
    endGesture("case add 2");
    typeInto(caseRow(weight->nestedCases(), 1)->nameField(), QStringLiteral("heavy"));
    endGesture("case rename");
    typeInto(caseRow(weight->nestedCases(), 0)->descriptionField(), QStringLiteral("Light enough"));
    endGesture("case description");
    caseRow(weight->nestedCases(), 1)->nameField()->setFocus();
    QTest::keyClick(caseRow(weight->nestedCases(), 1)->nameField(), Qt::Key_Up, Qt::AltModifier);
    endGesture("case reorder");
    const auto weightCases = [&] { return *nested()[0].kind.enumerationCases(); };
    EXPECT_EQ(names(weightCases()), (std::vector<std::string>{"heavy", "case"}));
    EXPECT_EQ(weightCases()[1].description, std::optional<std::string>("Light enough"));
    click(caseRow(weight->nestedCases(), 1)->deleteButton());
    endGesture("case delete");
    EXPECT_EQ(names(weightCases()), (std::vector<std::string>{"heavy"}));
    expectCardShowsOutput();

    // Optional, and a delete of a nested property.
    click(propertyRow(tags->nestedProperties(), 1)->optionalBox());
    endGesture("optional");
    EXPECT_TRUE(nested()[1].isOptional);
    click(propertyRow(tags->nestedProperties(), 1)->deleteButton());
    endGesture("nested delete");
    EXPECT_EQ(names(nested()), (std::vector<std::string>{"weight"}));

    // Object → Enum drops the members; the row's group follows.
    pick(tags->typePicker(), "E");
    endGesture("top kind Enum");
    EXPECT_EQ(top()[0].kind, PropertyKind::enumeration({}));
    EXPECT_EQ(tags->disclosure()->text(), QStringLiteral("0 cases"));
    EXPECT_FALSE(tags->elementPicker()->isVisible());
    click(tags->deleteButton());
    endGesture("top delete");
    EXPECT_TRUE(top().empty());
    EXPECT_EQ(editor->rowCount(), 0);
    expectCardShowsOutput();

    // Undo takes back one gesture at a time, and the editors and the card follow.
    ASSERT_GE(history.size(), 2u);
    for (std::size_t i = history.size() - 1; i > 0; --i) {
        state.undo();
        settle();
        ASSERT_EQ(output(), history[i - 1]) << "undo to step " << i - 1;
        EXPECT_EQ(editor->rowCount(), static_cast<int>(top().size()));
        if (!top().empty()) {
            EXPECT_EQ(propertyRow(editor, 0)->nameField()->text(), ui::qs(top()[0].name));
        }
        expectCardShowsOutput();
    }
    EXPECT_TRUE(top().empty());
}

TEST_F(CompactEditorsTest, AFieldBeingTypedInKeepsItsCursorWhenTheListChangesElsewhere)
{
    click(editor->addButton());
    click(editor->addButton());
    QLineEdit* first = propertyRow(editor, 0)->nameField();
    typeInto(first, QStringLiteral("abc"));
    QTest::keyClick(first, Qt::Key_Left);
    // Another view of the same agent adds a property and renames the second one.
    model->addProperty({}, QStringLiteral("more"));
    model->setName(model->index(1, 0), QStringLiteral("renamed"));
    settle();
    EXPECT_EQ(propertyRow(editor, 0)->nameField(), first);
    EXPECT_TRUE(first->hasFocus());
    EXPECT_EQ(first->cursorPosition(), 2);
    EXPECT_EQ(propertyRow(editor, 1)->nameField()->text(), QStringLiteral("renamed"));
    EXPECT_EQ(editor->rowCount(), 3);
}

TEST_F(CompactEditorsTest, DescriptionsClearedToNothingAndBlanksKept)
{
    click(editor->addButton());
    QLineEdit* description = propertyRow(editor, 0)->descriptionField();
    typeInto(description, QStringLiteral("x"));
    EXPECT_EQ(top()[0].description, std::optional<std::string>("x"));
    QTest::keyClick(description, Qt::Key_Backspace);
    EXPECT_EQ(top()[0].description, std::nullopt);
    QTest::keyClick(description, Qt::Key_Space);
    EXPECT_EQ(top()[0].description, std::optional<std::string>(" "));
}

TEST_F(CompactEditorsTest, WithoutNestingNoMemberGroupsAppear)
{
    auto* flat = new PropertyListEditor(model, {}, false, &host);
    host.layout()->addWidget(flat);
    settle();
    click(flat->addButton());
    PropertyRow* row = propertyRow(flat, 0);
    pick(row->typePicker(), "O");
    EXPECT_EQ(top()[0].kind, PropertyKind::object({}));
    EXPECT_FALSE(row->disclosure()->isVisible());
    pick(row->typePicker(), "A");
    EXPECT_EQ(top()[0].kind, PropertyKind::array(PropertyKind::object({})));
    EXPECT_FALSE(row->elementPicker()->isVisible());
    // The nesting editor above shows the same property with its group.
    EXPECT_TRUE(propertyRow(editor, 0)->disclosure()->isVisible());
}

TEST_F(CompactEditorsTest, TopLevelEnumerationCasesEditedThroughTheCaseList)
{
    setOutput(AgentOutputKind::enumeration({}));
    settle();
    EnumCaseListEditor cases(model);
    cases.show();
    settle();
    for (int i = 0; i < 3; ++i) click(cases.addButton());
    EXPECT_EQ(names(*output().enumerationCases()), (std::vector<std::string>{"case", "case", "case"}));
    click(caseRow(&cases, 1)->deleteButton());
    EXPECT_EQ(output().enumerationCases()->size(), 2u);
    expectCardShowsOutput();
    EXPECT_EQ(card->titleLabel()->text(), QStringLiteral("Enum \u00b7 2 cases"));
}

// The same editor over the agent's input fields writes the agent's input list.
TEST_F(CompactEditorsTest, InputFieldsAreEditedInTheAgentsInputList)
{
    OutputTypeModel inputs(&state, agentID, OutputTypeModel::Target::agentInput);
    PropertyListEditor input(&inputs, {}, false);
    input.show();
    settle();
    click(input.addButton());
    click(input.addButton());
    typeInto(propertyRow(&input, 1)->nameField(), QStringLiteral("question"));
    pick(propertyRow(&input, 1)->typePicker(), "I");
    const auto& fields = state.agent(agentID)->input;
    EXPECT_EQ(names(fields), (std::vector<std::string>{"field", "question"}));
    EXPECT_EQ(fields[1].kind, PropertyKind::int_());
    EXPECT_TRUE(top().empty());  // the output is another list
    EXPECT_TRUE(state.isCheckpointPending());
}

// An edit for an agent that is gone changes nothing and asks for no checkpoint.
TEST_F(CompactEditorsTest, EditsOfADeletedAgentAreDropped)
{
    click(editor->addButton());
    state.checkpoint();
    state.deleteAgent(agentID);
    state.checkpoint();
    settle();
    EXPECT_EQ(editor->rowCount(), 0);
    model->addProperty({}, QStringLiteral("ghost"));
    EXPECT_FALSE(state.isCheckpointPending());
    EXPECT_EQ(state.agent(agentID), nullptr);
}

}  // namespace
}  // namespace lumisk::screens::test

// The tool editor: each edit (name, description, arguments, output, mock response) written at once
// into the tool and folded into one undo step per burst, the mock response's validity, the usage
// line, a deleted tool, and the page the shell makes for a selected tool.

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <memory>

#include "ScreenFixture.hpp"
#include "app/PageFactory.hpp"
#include "lumisk/flow/FlowValues.hpp"
#include "screens/agents/OutputKindEditor.hpp"
#include "screens/agents/PropertyListEditor.hpp"
#include "screens/agents/ToolEditorView.hpp"
#include "screens/agents/ToolScreens.hpp"

namespace lumisk::screens::test {
namespace {

// Runs whole texts through isValidMockResponse. The text must be one complete JSON document with
// an object or array at the top, so 42, "text", true and null are refused although each is legal
// JSON. White space around the document is allowed, but nothing else may follow it: "{} // note"
// and "{}{}" both begin with a good object and still fail.
TEST(MockResponse, OnlyAnObjectOrAnArrayIsValid)
{
    struct Row {
        const char* text;
        bool valid;
    };
    for (const Row& row : {Row{"{}", true}, Row{"[]", true}, Row{"[1, 2, 3]", true}, Row{"\n\n{}\n\n", true},
                           Row{"{\"a\": {\"b\": [null]}}", true}, Row{"42", false}, Row{"\"text\"", false},
                           Row{"true", false}, Row{"null", false}, Row{"", false}, Row{"   ", false},
                           Row{"{} // note", false}, Row{"[1,]", false}, Row{"{}{}", false}, Row{"{", false}})
        EXPECT_EQ(isValidMockResponse(row.text), row.valid) << '"' << row.text << '"';
    // Nesting far past any sensible depth is refused, not a crash.
    EXPECT_FALSE(isValidMockResponse(std::string(100000, '[') + std::string(100000, ']')));
}

// Only a count of one takes the singular "agent"; zero has a sentence of its own instead of "0
// agents".
TEST(ToolUsage, CountsAgents)
{
    EXPECT_EQ(toolUsageText(0), QStringLiteral("Not attached to any agent"));
    EXPECT_EQ(toolUsageText(1), QStringLiteral("Attached to 1 agent"));
    EXPECT_EQ(toolUsageText(2), QStringLiteral("Attached to 2 agents"));
}

// Gives each test a document holding one new tool and a shown editor page for it. The page is made
// through the shell's factory, so these tests also cover the registration of the tool screens.
class ToolEditorTest : public AgentDocument {
protected:
    void SetUp() override
    {
        AgentDocument::SetUp();
        toolID = state.addTool();
        // Closes the step that added the tool. Otherwise a test's first edit could share that
        // step, and undoing it would take the tool away as well.
        state.checkpoint();
        registerToolScreens();
        page.reset(qobject_cast<ToolEditorView*>(
            app::PageFactory::makeItemPage(model::NavigatorSelection::Case::tool, &state, toolID)));
        // The cast yields null when the factory makes some other kind of page; stopping here keeps
        // the test body from using it.
        ASSERT_NE(page, nullptr);
        show(page.get(), {1100, 800});
    }
    void TearDown() override
    {
        // The page was given a pointer to state, so it goes before the base class tears the
        // document down.
        page.reset();
        AgentDocument::TearDown();
    }

    // Looked up afresh on each call, so it reads the tool as it is after an edit or undo. It
    // dereferences the result, so it must not be called once the tool is deleted.
    const model::ToolDefinition& tool() const { return *state.tool(toolID); }

    Uuid toolID;
    std::unique_ptr<ToolEditorView> page;
};

TEST_F(ToolEditorTest, ShowsTheNewTool)
{
    EXPECT_FALSE(page->showsNotFound());
    EXPECT_EQ(page->nameField()->text(), ui::qs(tool().name));
    EXPECT_EQ(page->mockEditor()->toPlainText(), QStringLiteral("{}"));
    EXPECT_EQ(page->validityLabel()->text(), QStringLiteral("Valid JSON"));
    EXPECT_EQ(page->usageLabel()->text(), QStringLiteral("Not attached to any agent"));
}

// What the page calls valid JSON is what the runner passes on pretty-printed, and what it calls
// invalid goes on as written: a key given twice counts once, with its last value.
TEST_F(ToolEditorTest, TheLabelAndTheRunnerReadTheResponseAlike)
{
    struct Row {
        std::string text;
        const char* label;
        std::string runnerText;
    };
    // Balanced and well formed, 2000 arrays deep: refused for its depth alone, and then passed on
    // unchanged.
    const std::string deep = std::string(2000, '[') + std::string(2000, ']');
    // Numbers must keep their spelling: 1e400 is too large for a double, 1e-400 would become 0,
    // and the 30-digit id does not fit 64 bits, so converting any of them would change the text.
    const std::vector<Row> rows = {
        {R"({"a": 1, "a": 2})", "Valid JSON", "{\n  \"a\": 2\n}"},
        {R"({"a": 2})", "Valid JSON", "{\n  \"a\": 2\n}"},
        {R"({"a": 1, "b": [true], "a": {"c": null}})", "Valid JSON",
         "{\n  \"a\": {\n    \"c\": null\n  },\n  \"b\": [\n    true\n  ]\n}"},
        {R"([{"k": "x", "k": "y"}])", "Valid JSON", "[\n  {\n    \"k\": \"y\"\n  }\n]"},
        {"\n {} \n", "Valid JSON", "{}"},
        {R"({"id": 1, "id": 123456789012345678901234567890, "n": [-0, 1e-400]})", "Valid JSON",
         "{\n  \"id\": 123456789012345678901234567890,\n  \"n\": [\n    -0,\n    1e-400\n  ]\n}"},
        {R"({"n": [1e400, -1E+400, 1e99999999999999999999]})", "Valid JSON",
         "{\n  \"n\": [\n    1e400,\n    -1E+400,\n    1e99999999999999999999\n  ]\n}"},
        {"42", "Invalid JSON", "42"},
        {R"("\u0041")", "Invalid JSON", R"("\u0041")"},
        {"null", "Invalid JSON", "null"},
        {R"({"a": 1,})", "Invalid JSON", R"({"a": 1,})"},
        {"{} // note", "Invalid JSON", "{} // note"},
        {"{\"a\": \"\xFF\"}", "Invalid JSON", "{\"a\": \"\xFF\"}"},
        {deep, "Invalid JSON", deep},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.substr(0, 60));
        ASSERT_TRUE(
            state.updateTool(toolID, [&](model::ToolDefinition& t) { t.mockResponseJSON = row.text; }));
        settle();
        // The verdict has to come from the stored bytes. In the \xFF row, a trip through QString
        // would put U+FFFD in place of the bad byte and make the text valid JSON.
        EXPECT_EQ(page->validityLabel()->text(), QString::fromUtf8(row.label));
        EXPECT_EQ(flow::toolResponseText(row.text), row.runnerText);
    }
}

// Each checkpoint() ends a burst by hand. Five bursts (name, description, mock response,
// arguments, emptied name) are then taken back by five undos in reverse order.
TEST_F(ToolEditorTest, EveryEditIsWrittenAtOnceAndABurstIsOneUndoStep)
{
    const std::string before = tool().name;
    typeInto(page->nameField(), QStringLiteral("lookupOrder"));
    EXPECT_EQ(tool().name, "lookupOrder");
    EXPECT_TRUE(state.isCheckpointPending());
    state.checkpoint();

    typeInto(page->descriptionField(), QStringLiteral("Finds an order"));
    EXPECT_EQ(tool().description, "Finds an order");
    state.checkpoint();

    page->mockEditor()->setFocus();
    page->mockEditor()->selectAll();
    // The closing brace is left out to show that half-typed JSON is stored too. No checkpoint
    // comes before the brace is typed, so both pieces belong to one burst.
    QTest::keyClicks(page->mockEditor(), QStringLiteral("{\"status\": \"shipped\""));
    settle();
    EXPECT_EQ(tool().mockResponseJSON, "{\"status\": \"shipped\"");
    EXPECT_EQ(page->validityLabel()->text(), QStringLiteral("Invalid JSON"));
    QTest::keyClicks(page->mockEditor(), QStringLiteral("}"));
    settle();
    EXPECT_EQ(page->validityLabel()->text(), QStringLiteral("Valid JSON"));
    state.checkpoint();

    click(page->argumentsEditor()->addButton());
    settle();
    ASSERT_EQ(tool().arguments.size(), 1u);
    EXPECT_TRUE(state.isCheckpointPending());
    state.checkpoint();

    // An empty name is stored empty.
    page->nameField()->setFocus();
    QTest::keyClick(page->nameField(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(page->nameField(), Qt::Key_Backspace);
    EXPECT_EQ(tool().name, "");
    // The placeholder is only a hint in the field; the stored name stays empty.
    EXPECT_EQ(page->nameField()->placeholderText(), QStringLiteral("toolName"));
    state.checkpoint();

    // Each burst undoes as one step, newest first, and the page follows.
    state.undo();
    // The page is checked next, so it needs time to follow. Undos checked in the state alone can
    // do without.
    settle();
    EXPECT_EQ(tool().name, "lookupOrder");
    EXPECT_EQ(page->nameField()->text(), QStringLiteral("lookupOrder"));
    state.undo();
    EXPECT_TRUE(tool().arguments.empty());
    state.undo();
    settle();
    // One undo goes past the unfinished text, straight back to the initial "{}".
    EXPECT_EQ(tool().mockResponseJSON, "{}");
    EXPECT_EQ(page->mockEditor()->toPlainText(), QStringLiteral("{}"));
    state.undo();
    EXPECT_EQ(tool().description, "");
    state.undo();
    settle();
    EXPECT_EQ(tool().name, before);
}

TEST_F(ToolEditorTest, UsageCountsEachAgentOnce)
{
    // The same tool listed twice in one agent: counting entries would give 2 here, and 3 once the
    // second agent is added.
    state.updateAgent(agentID, [&](model::Agent& agent) { agent.toolIDs = {toolID, toolID}; });
    settle();
    EXPECT_EQ(page->usageLabel()->text(), QStringLiteral("Attached to 1 agent"));
    const Uuid other = state.addAgent();
    state.updateAgent(other, [&](model::Agent& agent) { agent.toolIDs = {toolID}; });
    settle();
    EXPECT_EQ(page->usageLabel()->text(), QStringLiteral("Attached to 2 agents"));
}

TEST_F(ToolEditorTest, AnotherToolChosenIsShownAndEditedInTheSamePage)
{
    const Uuid other = state.addTool();
    state.updateTool(other, [](model::ToolDefinition& tool) {
        tool.name = "sendMail";
        tool.arguments = {prop("to"), prop("subject")};
    });
    state.checkpoint();
    page->showItem(other);
    settle();
    EXPECT_EQ(page->toolID(), other);
    EXPECT_EQ(page->nameField()->text(), QStringLiteral("sendMail"));
    ASSERT_NE(page->argumentsEditor(), nullptr);
    EXPECT_EQ(page->argumentsEditor()->rowCount(), 2);

    typeInto(page->nameField(), QStringLiteral("sendLetter"));
    click(page->argumentsEditor()->addButton());
    settle();
    EXPECT_EQ(state.tool(other)->name, "sendLetter");
    EXPECT_EQ(state.tool(other)->arguments.size(), 3u);
    // The first tool must be untouched, which shows that the fields no longer write to the tool
    // the page was made for.
    EXPECT_TRUE(tool().arguments.empty());
    EXPECT_NE(tool().name, "sendLetter");
}

TEST_F(ToolEditorTest, ADeletedToolShowsNotFoundAndTakesNoEdits)
{
    // Fetched while the tool exists, to send an edit through it after the deletion.
    QLineEdit* name = page->nameField();
    state.deleteTool(toolID);
    settle();
    EXPECT_TRUE(page->showsNotFound());
    QStringList texts;
    for (QLabel* label : page->notFoundPanel()->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Tool Not Found")));
    EXPECT_TRUE(texts.contains(QStringLiteral("This tool may have been deleted.")));
    // Leaves nothing pending, so the revision and the pending flag checked below can only be
    // changed by the late edit.
    state.checkpoint();
    const quint64 revision = state.revision();
    // Emitted directly, as typing would do. The edit must be dropped without a new revision and
    // without bringing the tool back.
    emit name->textEdited(QStringLiteral("late"));
    EXPECT_EQ(state.revision(), revision);
    EXPECT_FALSE(state.isCheckpointPending());
    EXPECT_TRUE(state.tools().empty());
}

}  // namespace
}  // namespace lumisk::screens::test

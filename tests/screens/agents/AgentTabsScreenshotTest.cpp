// Renders the agent builder's Playground and Evaluation tabs (after runs against the scripted
// stand-in model server) and the tool editor offscreen, at the smallest size the window gives them
// and at 1440x900, for review (into $LUMISK_SHOTS_DIR, else the build folder's screenshots/); checks
// that no text-bearing control is squeezed and that no neighbours overlap.

#include <QLineEdit>
#include <QPlainTextEdit>

#include "AgentTabsFixture.hpp"
#include "Shots.hpp"
#include "screens/agents/AgentEvaluationTab.hpp"
#include "screens/agents/AgentPlaygroundTab.hpp"
#include "screens/agents/ToolEditorView.hpp"

namespace lumisk::screens::test {
namespace {

// The window's smallest content area, less the builder page's header and tab picker.
constexpr QSize kSmallestTab{1100, 530};
// The same width as the tab but 110 pixels taller: the tool editor is shot as a whole page,
// without the header and tab picker that take up that height above a tab.
constexpr QSize kSmallestPage{1100, 640};

// A screenshot whose neighbours must not overlap either.
void shootLaidOut(QWidget* widget, const QString& name, QSize size)
{
    // An overlap is reported without ending the test, so the remaining screenshots are still
    // taken.
    shoot(widget, name, size);
    // Comparing with an empty list, rather than testing for emptiness, makes a failure print what
    // overlaps; the screenshot's name tells which state and size it was.
    EXPECT_EQ(lumisk::test::overlappingNeighbours(widget), std::vector<std::string>{}) << ui::utf8(name);
}

class AgentTabsScreenshotTest : public AgentTabsFixture {};

// Four runs in one tab: an object reply, a text reply, a refused connection and a hybrid search
// that fails to embed. Each step changes the agent, the client or the index under the open tab and
// runs again with the sample typed at the start, so the order of the steps matters.
TEST_F(AgentTabsScreenshotTest, Playground)
{
    // One case with a description and one without. The reply below picks the described one.
    AgentEnumCase positive = enumCase("positive");
    positive.description = "The customer is pleased";
    state.updateAgent(agentID, [&](model::Agent& agent) {
        agent.name = "Ticket triage";
        agent.output = AgentOutputKind::object(
            {prop("summary"), prop("sentiment", PropertyKind::enumeration({positive, enumCase("negative")})),
             prop("priority", PropertyKind::int_()), prop("owner", PropertyKind::string(), true)});
    });
    // Two chunks under a limit of three, so the limit leaves neither out. The search kind stays at
    // keyword here; the last run switches it to hybrid.
    attachChunkIndex(
        "Support handbook", "handbook.md",
        {chunkOf(
             "Refunds are granted within 30 days of purchase when the item is returned unused. After that, "
             "store credit is offered instead; a manager can approve exceptions for damaged goods.",
             {"Handbook", "Policies", "Refunds"}, 0, 30),
         chunkOf("Orders ship within two working days.", {"Handbook", "Shipping"}, 1, 8)},
        3);

    AgentPlaygroundTab tab(state, agentID);
    show(&tab, kSmallestTab);
    typeText(tab.sampleEditor(), QStringLiteral("I want a refund for my order, it arrived broken."));
    // Queued before the run starts, so that the answer is there when the request arrives. It
    // leaves out "owner", which the output marks as optional.
    server.enqueue(ScriptedReply::text(
        R"({"summary":"Customer asks for a refund of a broken order","sentiment":"positive","priority":2})"));
    tab.runAgent();
    // The run finishes through the event loop, so the test has to keep that turning. It stops here
    // if the run is still going after 30 seconds, as the next shots would show a half-finished
    // page.
    ASSERT_TRUE(eventually([&] { return !tab.isRunning(); }));
    shootLaidOut(&tab, QStringLiteral("playground-min"), kSmallestTab);
    shootLaidOut(&tab, QStringLiteral("playground-1440"), {1440, 900});

    // A text answer, and a failed run.
    state.updateAgent(agentID, [&](model::Agent& agent) { agent.output = AgentOutputKind::text(); });
    // Plain text instead of JSON, to fit the output kind set just above.
    server.enqueue(
        ScriptedReply::text("We can refund it: it arrived damaged, so the 30-day rule does not apply."));
    tab.runAgent();
    ASSERT_TRUE(eventually([&] { return !tab.isRunning(); }));
    shootLaidOut(&tab, QStringLiteral("playground-text-min"), kSmallestTab);
    // No reply is queued for this run: its request never reaches the server, and an unused reply
    // would be left over for the next run.
    useClosedPort();
    tab.runAgent();
    ASSERT_TRUE(eventually([&] { return !tab.isRunning(); }));
    shootLaidOut(&tab, QStringLiteral("playground-failed-min"), kSmallestTab);

    // A hybrid index whose search couldn't embed the input: its entry says so.
    llm::ModelConfiguration configuration = lumisk::test::standInConfiguration(server);
    // This configuration starts afresh from the server's own, so using it also ends the closed
    // port of the previous run.
    configuration.embeddingModelsByLanguage = {{"en", "embed-en"}};
    useConfiguration(configuration);
    state.updateSelectedIndex([&](model::RAGIndex& index) {
        // Gives each chunk a vector, so that only the input still needs embedding. The vector has
        // length 1: 64 × 0.125² = 64 × 0.015625 = 1.
        for (auto& entry : index.chunksByDocument)
            for (auto& chunk : entry.second.edit())
                chunk.embedding = model::Embedding(std::vector<double>(64, 0.125));
    });
    // currentVariant() is changed as a copy and has to be written back to take effect. This
    // replaces the keyword search that attachChunkIndex set.
    model::Variant variant = state.currentVariant();
    variant.settings.index = model::IndexKind::hybrid;
    state.updateCurrentVariant(variant);
    // The embeddings path answers with an error while the chat reply queued next succeeds, so the
    // page shows a failed search beside a finished answer.
    server.enqueue("/v1/embeddings",
                   ScriptedReply::httpStatus(500, R"({"error":{"message":"no embedding model is loaded"}})"));
    server.enqueue(ScriptedReply::text("We can refund it."));
    tab.runAgent();
    ASSERT_TRUE(eventually([&] { return !tab.isRunning(); }));
    shootLaidOut(&tab, QStringLiteral("playground-embedding-failed-min"), kSmallestTab);
    shootLaidOut(&tab, QStringLiteral("playground-embedding-failed-1440"), {1440, 900});
}

// A reply of megabytes, as an object's value and as a text answer: the page shows its lead within
// the value's two lines and the output block, at the smallest size and at 1440x900.
TEST_F(AgentTabsScreenshotTest, VeryLongReply)
{
    // Builds an array of a little over 4 MiB. Each round adds 27 characters, so the loop ends
    // after 155,345 rounds at 4,194,316 characters, just past 4 << 20 = 4,194,304.
    std::string numbers = "[";
    while (numbers.size() < (std::size_t{4} << 20)) numbers += "0.1234567,19.90,-3.5e-7,42,";
    // Each round ends with a comma, so a last number is needed before the bracket for the array to
    // be valid JSON.
    numbers += "1]";
    state.updateAgent(agentID, [&](model::Agent& agent) {
        agent.name = "Numbers";
        agent.output = AgentOutputKind::object(
            {prop("values", PropertyKind::array(PropertyKind::double_())), prop("note")});
    });
    AgentPlaygroundTab tab(state, agentID);
    show(&tab, kSmallestTab);
    typeText(tab.sampleEditor(), QStringLiteral("List the numbers."));
    // The array goes in unquoted, as a JSON value, and "note" comes after it, so the page has a
    // short value to show below the huge one.
    server.enqueue(ScriptedReply::text(R"({"values":)" + numbers + R"(,"note":"All of them."})"));
    tab.runAgent();
    ASSERT_TRUE(eventually([&] { return !tab.isRunning(); }));
    shootLaidOut(&tab, QStringLiteral("playground-long-reply-min"), kSmallestTab);
    shootLaidOut(&tab, QStringLiteral("playground-long-reply-1440"), {1440, 900});

    state.updateAgent(agentID, [&](model::Agent& agent) { agent.output = AgentOutputKind::text(); });
    // The same characters again, now as the whole answer instead of one property's value.
    server.enqueue(ScriptedReply::text(numbers));
    tab.runAgent();
    ASSERT_TRUE(eventually([&] { return !tab.isRunning(); }));
    shootLaidOut(&tab, QStringLiteral("playground-long-text-min"), kSmallestTab);
    shootLaidOut(&tab, QStringLiteral("playground-long-text-1440"), {1440, 900});
}

// Chunks with line breaks sent as context, a table value and a last output with line breaks: each
// keeps its lines within its limit (three, two or what the row holds, three), the last one cut.
TEST_F(AgentTabsScreenshotTest, MultiLineChunks)
{
    state.updateAgent(agentID, [&](model::Agent& agent) {
        agent.name = "Refund desk";
        agent.output = AgentOutputKind::object({prop("reply"), prop("policy")});
    });
    // The first chunk has five lines, one of them blank, and so exceeds the limit of three. The
    // second has exactly three, separated by CRLF instead of LF.
    attachChunkIndex(
        "Support handbook", "handbook.md",
        {chunkOf("# Refunds\nCustomers may ask for a refund within 30 days of purchase.\n\nAfter that, store "
                 "credit is offered instead;\na manager can approve exceptions for damaged goods.",
                 {"Handbook", "Policies", "Refunds"}, 0, 30),
         chunkOf("Damaged goods\r\nare refunded\r\nwhatever their age.", {"Handbook", "Policies", "Damage"},
                 1, 9)},
        3);

    AgentPlaygroundTab tab(state, agentID);
    show(&tab, kSmallestTab);
    typeText(tab.sampleEditor(), QStringLiteral("My refund: the goods arrived damaged."));
    // In a raw string \n stays a JSON escape, so the reply is valid JSON and "reply" becomes three
    // lines only once parsed, one more than the two a value may take.
    server.enqueue(ScriptedReply::text(
        R"({"reply":"We are sorry.\nYour refund is on its way.\nIt takes three days.","policy":"Damaged goods"})"));
    tab.runAgent();
    ASSERT_TRUE(eventually([&] { return !tab.isRunning(); }));
    shootLaidOut(&tab, QStringLiteral("playground-multiline-min"), kSmallestTab);
    shootLaidOut(&tab, QStringLiteral("playground-multiline-1440"), {1440, 900});

    state.updateAgent(agentID, [&](model::Agent& agent) {
        // The last output is written straight into the case, so the card shows one without a run.
        // Here \n is a real line break, which makes four lines against a limit of three.
        model::AgentEvaluationCase c;
        c.input = "The goods arrived damaged.\nCan I get my money back?";
        c.lastOutput = "{\n  \"reply\": \"We are sorry.\",\n  \"policy\": \"Damaged goods\"\n}";
        agent.evaluationCases = {c};
    });
    AgentEvaluationTab evaluation(state, agentID);
    show(&evaluation, kSmallestTab);
    shootLaidOut(&evaluation, QStringLiteral("evaluation-multiline-min"), kSmallestTab);
}

// The Playground's value column with values of two lines and more, one-line values and a case with
// its description; and the Evaluation card of an agent with two hundred output properties.
TEST_F(AgentTabsScreenshotTest, ValueColumnAndATallEvaluationCard)
{
    AgentEnumCase damaged = enumCase("damaged");
    damaged.description = "The goods arrived broken or unusable, so the refund rule for damage applies.";
    state.updateAgent(agentID, [&](model::Agent& agent) {
        agent.name = "Refund desk";
        agent.output = AgentOutputKind::object(
            {prop("reply"), prop("reason", PropertyKind::enumeration({damaged, enumCase("late")})),
             prop("days", PropertyKind::int_()), prop("note")});
    });
    AgentPlaygroundTab tab(state, agentID);
    show(&tab, kSmallestTab);
    typeText(tab.sampleEditor(), QStringLiteral("My refund: the goods arrived damaged."));
    // "reply" is long without any line break and "note" has three short lines, so both wrapping
    // and explicit breaks are covered. "damaged" is the case that carries a description, and
    // "days" stays on one line.
    server.enqueue(ScriptedReply::text(
        R"({"reply":"We are sorry that your order arrived damaged. Your refund of the full price is on its way and reaches your account within three working days.","reason":"damaged","days":3,"note":"Line one\nLine two\nLine three"})"));
    tab.runAgent();
    ASSERT_TRUE(eventually([&] { return !tab.isRunning(); }));
    shootLaidOut(&tab, QStringLiteral("playground-values-min"), kSmallestTab);
    shootLaidOut(&tab, QStringLiteral("playground-values-1440"), {1440, 900});

    std::vector<AgentProperty> properties;
    // Names run from field0 to field199. Only field0 gets an expected value below; the other 199
    // have none.
    for (int i = 0; i < 200; ++i) properties.push_back(prop("field" + std::to_string(i)));
    state.updateAgent(agentID, [&](model::Agent& agent) {
        agent.output = AgentOutputKind::object(properties);
        model::AgentEvaluationCase c;
        c.input = "Where is the Louvre?";
        c.expectedObjectFields = {{"field0", "Paris"}};
        agent.evaluationCases = {c};
    });
    AgentEvaluationTab evaluation(state, agentID);
    shootLaidOut(&evaluation, QStringLiteral("evaluation-200-properties-min"), kSmallestTab);
    shootLaidOut(&evaluation, QStringLiteral("evaluation-200-properties-1440"), {1440, 900});
}

// Shoots one tab with its cases not yet run, after two of the three have run, and after the cases
// are removed.
TEST_F(AgentTabsScreenshotTest, Evaluation)
{
    state.updateAgent(agentID, [&](model::Agent& agent) {
        agent.output =
            AgentOutputKind::object({prop("city"), prop("open", PropertyKind::bool_()),
                                     prop("size", PropertyKind::enumeration(cases({"small", "large"})))});
        model::AgentEvaluationCase a;
        a.input = "Where is the Louvre?";
        // Expected values are strings whatever the property's kind: "true" is set against the JSON
        // true in the reply. "size" is given no expectation.
        a.expectedObjectFields = {{"city", "Paris"}, {"open", "true"}};
        model::AgentEvaluationCase b;
        b.input = "Where is the Colosseum?";
        b.expectedObjectFields = {{"city", "Paris"}};
        // Left without input or expectations and never run, so the shots include a blank case.
        model::AgentEvaluationCase c;
        agent.evaluationCases = {a, b, c};
    });
    AgentEvaluationTab tab(state, agentID);
    show(&tab, kSmallestTab);
    shootLaidOut(&tab, QStringLiteral("evaluation-unrun-min"), kSmallestTab);
    server.enqueue(ScriptedReply::text(R"({"city":"Paris","open":true,"size":"large"})"));
    // The case's id and the agent are read from the state at the moment of the call.
    tab.runCase(state.agent(agentID)->evaluationCases[0].id, *state.agent(agentID));
    ASSERT_TRUE(eventually([&] { return tab.runningCaseIDs().empty(); }));
    // Queued only after the first case has finished, so each reply reaches the case it was written
    // for. This case expects Paris and gets Rome, which puts a mismatch in the shots.
    server.enqueue(ScriptedReply::text(R"({"city":"Rome","open":true,"size":"large"})"));
    tab.runCase(state.agent(agentID)->evaluationCases[1].id, *state.agent(agentID));
    ASSERT_TRUE(eventually([&] { return tab.runningCaseIDs().empty(); }));
    shootLaidOut(&tab, QStringLiteral("evaluation-min"), kSmallestTab);
    shootLaidOut(&tab, QStringLiteral("evaluation-1440"), {1440, 900});

    // The tab stays open while its cases disappear, so the next shot shows how it follows the
    // state.
    state.updateAgent(agentID, [&](model::Agent& agent) { agent.evaluationCases.clear(); });
    shootLaidOut(&tab, QStringLiteral("evaluation-empty-min"), kSmallestTab);
}

// Shoots the editor with a complete tool, with a broken mock response, and after its tool is
// deleted.
TEST_F(AgentTabsScreenshotTest, ToolEditor)
{
    const Uuid toolID = state.addTool();
    state.updateTool(toolID, [](model::ToolDefinition& tool) {
        tool.name = "lookupOrder";
        tool.description = "Finds an order by its number and tells where it is";
        tool.arguments = {prop("orderNumber"), prop("includeHistory", PropertyKind::bool_(), true)};
        tool.output = AgentOutputKind::object({prop("status"), prop("eta")});
        // The mock response has the same two keys as the output defined above it, so the first
        // shots show a matching pair.
        tool.mockResponseJSON = "{\n  \"status\": \"shipped\",\n  \"eta\": \"2026-10-03\"\n}";
    });
    state.updateAgent(agentID, [&](model::Agent& agent) { agent.toolIDs = {toolID}; });
    ToolEditorView page(&state, toolID);
    shootLaidOut(&page, QStringLiteral("tool-editor-min"), kSmallestPage);
    shootLaidOut(&page, QStringLiteral("tool-editor-1440"), {1440, 900});
    // Replaces the whole text with JSON that breaks off before the value.
    page.mockEditor()->setPlainText(QStringLiteral("{ \"status\": "));
    shootLaidOut(&page, QStringLiteral("tool-editor-invalid-min"), kSmallestPage);
    // The page was opened with the tool's id and outlives the tool, so it has to cope with an id
    // that no longer finds anything.
    state.deleteTool(toolID);
    shootLaidOut(&page, QStringLiteral("tool-editor-missing-min"), kSmallestPage);
}

}  // namespace
}  // namespace lumisk::screens::test

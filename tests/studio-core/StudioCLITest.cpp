// The built StudioCLI run on request files that the studio's flow compiler wrote, against the scripted
// stand-in server, read as the studio reads it: trace events and result lines on standard output
// while it runs, console lines on standard error, and its exit status.
#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "FlowDrawing.hpp"
#include "RunnerProcess.hpp"
#include "lumisk/wire/Json.hpp"
#include "lumisk/wire/WireCoding.hpp"
#include "model/FlowRunHighlight.hpp"
#include "support/StandInModelServer.hpp"
#include "support/TempDir.hpp"

namespace lumisk::test {
namespace {

using wire::AgentOutputKind;

struct Event {
    std::string kind;
    std::optional<std::string> node;
    std::string detail;
};

// The studio's reading of a standard-output line: a trace event, or nothing.
std::optional<Event> traceEvent(const std::string& line)
{
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("kind") || !j["kind"].is_string() || !j.contains("detail") ||
        !j["detail"].is_string() || !j.contains("elapsedMS") || !j["elapsedMS"].is_number_integer())
        return std::nullopt;
    Event e{j["kind"], std::nullopt, j["detail"]};
    if (j.contains("node") && j["node"].is_string()) e.node = j["node"].get<std::string>();
    return e;
}

class StudioCLITest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listening()); }

    void TearDown() override
    {
        for (const RecordedRequest& r : server.requests())
            EXPECT_EQ(r.authorization, std::string("Bearer ") + kTestApiKey);
    }

    std::map<std::string, std::string> environment(const std::string& modelURL) const
    {
        return {{"LUMISK_MODEL_URL", modelURL},
                {"LUMISK_API_KEY", kTestApiKey},
                {"LUMISK_MODEL_CONNECT_TIMEOUT", "2"},
                {"LUMISK_MODEL_IDLE_TIMEOUT", "30"},
                {"XDG_CONFIG_HOME", (dir.path() / "config").string()}};
    }

    std::filesystem::path writeRequest(const wire::WireFlowSpec& spec, const std::string& input)
    {
        const wire::WireFlowRunRequest request{spec, "/usr/share/lumisk-studio/LumiskRuntime",
                                               (dir.path() / "Builds" / "F").string(), input};
        const std::filesystem::path path = dir.path() / "LumiskRunRequest-1.json";
        const Status written = wire::writeRequestFile(path, request);
        EXPECT_TRUE(written) << (written ? "" : written.error().message());
        return path;
    }

    std::unique_ptr<RunnerProcess> start(const std::vector<std::string>& arguments, std::string modelURL = {})
    {
        if (modelURL.empty()) modelURL = server.baseURL();
        auto runner = std::make_unique<RunnerProcess>(LUMISK_STUDIO_CLI, arguments, environment(modelURL));
        EXPECT_TRUE(runner->started());
        return runner;
    }

    // Every standard-output line is a trace event or a result line; returns the events.
    static std::vector<Event> events(const RunnerProcess& runner)
    {
        std::vector<Event> out;
        for (const std::string& line : runner.outputLines) {
            EXPECT_EQ(line.find(kTestApiKey), std::string::npos);
            if (line.rfind("RESULT: ", 0) == 0) continue;
            std::optional<Event> event = traceEvent(line);
            EXPECT_TRUE(event) << "neither an event nor a result: " << line;
            if (event) out.push_back(std::move(*event));
        }
        for (const std::string& line : runner.consoleLines)
            EXPECT_EQ(line.find(kTestApiKey), std::string::npos);
        return out;
    }

    static std::vector<std::string> kinds(const RunnerProcess& runner)
    {
        std::vector<std::string> out;
        for (const Event& e : events(runner)) out.push_back(e.kind);
        return out;
    }

    static std::vector<std::string> results(const RunnerProcess& runner)
    {
        std::vector<std::string> out;
        for (const std::string& line : runner.outputLines)
            if (line.rfind("RESULT: ", 0) == 0) out.push_back(line);
        return out;
    }

    TempDir dir;
    StandInModelServer server{StandInOptions{.apiKey = kTestApiKey}};
};

TEST_F(StudioCLITest, CompiledFlowRunsToItsEndWhileTheStudioReads)
{
    server.enqueue(ScriptedReply::text(R"("refund")"));
    server.enqueue(ScriptedReply::text(R"({"amount": 250, "reason": "never arrived"})"));
    ScriptedReply last = ScriptedReply::text("Escalated as T-1.\nWe'll write soon.");
    last.delaySeconds = 1.5;  // the runner waits on the writer while the test reads
    server.enqueue(last);
    auto runner =
        start({writeRequest(triage().compile(), R"({"request":"My order never arrived"})").string()});

    // The lines up to the tool arrive while the runner still waits for the last answer.
    bool sawTool = false;
    while (std::optional<std::string> line = runner->nextOutputLine()) {
        const std::optional<Event> event = traceEvent(*line);
        if (event && event->kind == "toolCalled") {
            sawTool = true;
            break;
        }
    }
    ASSERT_TRUE(sawTool);
    EXPECT_TRUE(runner->running());

    ASSERT_EQ(runner->finish(), 0) << ::testing::PrintToString(runner->consoleLines);
    EXPECT_EQ(kinds(*runner), (std::vector<std::string>{
                                  "flowStarted", "nodeEntered", "promptBuilt", "outputReceived", "routeTaken",
                                  "nodeEntered", "promptBuilt", "outputReceived", "branch", "toolCalled",
                                  "nodeEntered", "promptBuilt", "outputReceived", "flowFinished"}));
    const std::vector<Event> trace = events(*runner);
    EXPECT_EQ(trace[0].detail, R"({"request":"My order never arrived"})");
    EXPECT_EQ(trace[1].detail, "input: My order never arrived");
    EXPECT_EQ(trace[4].detail, "refund");
    EXPECT_EQ(trace[5].detail, "input: My order never arrived");  // the case only chose the route
    EXPECT_EQ(trace[8].detail, "amount greaterThan 100 (got 250) -> true");
    EXPECT_EQ(trace[9].node, "Escalate");
    EXPECT_EQ(trace[10].detail,
              "input: {\n  \"amount\": 250,\n  \"reason\": \"never arrived\"\n}\n\n"
              "Tool results:\nEscalate: {\n  \"ticket\": \"T-1\"\n}");
    EXPECT_EQ(results(*runner), std::vector<std::string>{"RESULT: Escalated as T-1.\u2028We'll write soon."});
    EXPECT_EQ(runner->consoleLines.back(), "\u25B8 Finished at End (.escalated)");
    EXPECT_EQ(server.requests("/v1/chat/completions").size(), 3u);
}

TEST_F(StudioCLITest, RoutedSpecialistGetsTheQuestionAndTheHighlightShowsIt)
{
    const Project p = gitHelp();
    const std::string question = "How do I undo a commit?";
    server.enqueue(ScriptedReply::text(R"("git")"));
    server.enqueue(ScriptedReply::text("Revert it."));
    auto runner = start({writeRequest(p.compile(), R"({"question":"How do I undo a commit?"})").string()});
    ASSERT_EQ(runner->finish(), 0) << ::testing::PrintToString(runner->consoleLines);

    // The specialist read, searched with and asked about the question, not the router's case.
    const std::vector<Event> trace = events(*runner);
    std::vector<std::pair<std::optional<std::string>, std::string>> entered;
    std::string retrieved;
    for (const Event& e : trace) {
        if (e.kind == "nodeEntered") entered.emplace_back(e.node, e.detail);
        if (e.kind == "ragRetrieved") retrieved = e.detail;
    }
    const std::vector<std::pair<std::optional<std::string>, std::string>> expected{
        {"Router", "input: " + question}, {"Git Helper", "input: " + question}};
    EXPECT_EQ(entered, expected);
    EXPECT_EQ(retrieved.rfind("[1] Help > Undo (score ", 0), 0u) << retrieved;
    const std::vector<RecordedRequest> chats = server.requests("/v1/chat/completions");
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_EQ(chats[1].json["messages"][1]["content"], question);
    EXPECT_EQ(results(*runner), std::vector<std::string>{"RESULT: Revert it."});

    // The run highlight, fed the runner's trace as the studio feeds it, shows what each node received.
    model::FlowRunHighlight highlight = model::FlowRunHighlight::make(p.flow, p.agents, p.tools);
    for (const Event& e : trace) {
        model::FlowTraceEvent event;
        event.kind = e.kind;
        event.node = e.node;
        event.detail = e.detail;
        highlight.apply(event);
    }
    highlight.finish(true);
    std::map<std::string, model::FlowNodeRunValue> byAgent;
    for (const model::FlowNode& node : p.flow.nodes)
        if (const auto* agent = std::get_if<model::AgentNode>(&node.kind))
            byAgent[highlight.agentNames.at(agent->agentID)] = highlight.values[node.id];
    EXPECT_EQ(byAgent["Router"].input, question);
    EXPECT_EQ(byAgent["Router"].output, "git");
    EXPECT_EQ(byAgent["Git Helper"].input, question);
    EXPECT_EQ(byAgent["Git Helper"].output, "Revert it.");
}

TEST_F(StudioCLITest, ConversationIsAnsweredThenReplayed)
{
    Project p;
    p.flow.kind = wire::FlowKind::conversational;
    const Uuid helper = p.agent("Helper", "Be brief.");
    p.connect(p.start(), helper);
    p.connect(helper, p.end("reply", true));
    const wire::WireFlowSpec spec = p.compile();
    const std::string conversation = R"(["Hello","My parcel is late.","It was due Monday."])";
    for (const char* reply : {"Hi!", "Sorry.", "It ships tomorrow."})
        server.enqueue(ScriptedReply::text(reply));

    auto first = start({writeRequest(spec, conversation).string()});
    ASSERT_EQ(first->finish(), 0) << ::testing::PrintToString(first->consoleLines);
    const std::vector<std::string> expected{"RESULT: Hi!", "RESULT: Sorry.", "RESULT: It ships tomorrow."};
    EXPECT_EQ(results(*first), expected);
    EXPECT_EQ(server.requests("/v1/chat/completions").size(), 3u);

    server.clearRequests();
    auto again = start({writeRequest(spec, conversation).string()});
    ASSERT_EQ(again->finish(), 0) << ::testing::PrintToString(again->consoleLines);
    EXPECT_EQ(results(*again), expected);
    EXPECT_EQ(kinds(*again), kinds(*first));
    EXPECT_TRUE(server.requests("/v1/chat/completions").empty());
}

TEST_F(StudioCLITest, UnreadableRequestExitsWithTwo)
{
    const std::vector<std::vector<std::string>> commandLines{
        {dir.write("LumiskRunRequest-2.json", R"({"flow":{"name":"x")").string()},
        {(dir.path() / "absent.json").string()},
        {},
        {"one.json", "two.json"}};
    for (const std::vector<std::string>& arguments : commandLines) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        auto runner = start(arguments);
        ASSERT_EQ(runner->finish(), 2);
        const std::vector<Event> trace = events(*runner);
        ASSERT_EQ(trace.size(), 1u);
        EXPECT_EQ(trace[0].kind, "error");
        ASSERT_FALSE(runner->consoleLines.empty());
        EXPECT_EQ(runner->consoleLines.back().rfind("\u2717 ", 0), 0u);
        EXPECT_TRUE(results(*runner).empty());
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(StudioCLITest, ModelDownExitsWithOne)
{
    auto runner = start({writeRequest(triage().compile(), R"({"request":"Hi"})").string()}, closedPortURL());
    ASSERT_EQ(runner->finish(), 1);
    const std::vector<Event> trace = events(*runner);
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back().kind, "error");
    EXPECT_EQ(trace.back().node, "Classifier");
    EXPECT_EQ(runner->consoleLines.back().rfind("\u2717 \u201CClassifier\u201D: ", 0), 0u)
        << runner->consoleLines.back();
    EXPECT_TRUE(results(*runner).empty());
}

TEST_F(StudioCLITest, TerminatedRunEndsWithItsError)
{
    ScriptedReply slow = ScriptedReply::text(R"("refund")");
    slow.delaySeconds = 60;
    server.enqueue(slow);
    auto runner = start({writeRequest(triage().compile(), R"({"request":"Hi"})").string()});
    while (std::optional<std::string> line = runner->nextOutputLine()) {
        const std::optional<Event> event = traceEvent(*line);
        if (event && event->kind == "promptBuilt") break;
    }
    runner->signal(SIGTERM);
    ASSERT_EQ(runner->finish(), 1);
    const std::vector<Event> trace = events(*runner);
    EXPECT_EQ(trace.back().kind, "error");
    EXPECT_EQ(trace.back().node, "Classifier");
    EXPECT_TRUE(results(*runner).empty());
}

}  // namespace
}  // namespace lumisk::test

// The built StudioCLI run on request files that the studio's flow compiler wrote, against the scripted
// stand-in server, read as the studio reads it: trace events and result lines on standard output
// while it runs, console lines on standard error, and its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FlowDrawing.hpp"
#include "HandingCases.hpp"
#include "RunnerProcess.hpp"
#include "lumisk/agent/AgentStep.hpp"
#include "lumisk/flow/FlowEngine.hpp"
#include "lumisk/flow/FlowOutput.hpp"
#include "lumisk/llm/ModelClient.hpp"
#include "lumisk/wire/Json.hpp"
#include "lumisk/wire/WireCoding.hpp"
#include "model/FlowRunHighlight.hpp"
#include "support/AddressSpaceLimit.hpp"
#include "support/LargeIndex.hpp"
#include "support/LongBranch.hpp"
#include "support/MessageNames.hpp"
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

    // The console as the studio reads it (the same reader).
    static std::vector<flow::ConsoleLine> console(const RunnerProcess& runner)
    {
        std::vector<flow::ConsoleLine> out;
        for (const std::string& line : runner.consoleLines) out.push_back(flow::readConsoleLine(line));
        return out;
    }

    // A failed run ends with its error event and its "✗ " line, which names the node once.
    static void expectFailure(const RunnerProcess& runner, const std::optional<std::string>& node,
                              const std::string& message)
    {
        const std::vector<Event> trace = events(runner);
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(trace.back().kind, "error");
        EXPECT_EQ(trace.back().node, node);
        EXPECT_EQ(trace.back().detail, message);
        ASSERT_FALSE(runner.consoleLines.empty());
        EXPECT_EQ(runner.consoleLines.back(),
                  "\u2717 " + (node ? "\u201C" + *node + "\u201D: " : std::string()) + message);
        EXPECT_TRUE(results(runner).empty());
    }

    TempDir dir;
    StandInModelServer server{StandInOptions{.apiKey = kTestApiKey}};
};

// A conversational flow: Start → Helper → End "reply" (carries).
Project helperChat()
{
    Project p;
    p.flow.kind = wire::FlowKind::conversational;
    const Uuid helper = p.agent("Helper", "Be brief.");
    p.connect(p.start(), helper);
    p.connect(helper, p.end("reply", true));
    return p;
}

// Start → Helper → End "done" (carries).
Project helperAnswering()
{
    Project p;
    const Uuid helper = p.agent("Helper", "Answer from the context.");
    p.connect(p.start(), helper);
    p.connect(helper, p.end("done", true));
    return p;
}

wire::WireRAGChunk chunkOf(std::string breadcrumb, std::string text, const std::vector<double>& embedding)
{
    wire::WireRAGChunk c;
    c.id = Uuid::make();
    c.breadcrumb = std::move(breadcrumb);
    c.searchableText = text;
    c.packableText = std::move(text);
    c.embedding = wire::makeRealArray(embedding);
    return c;
}

// Start → Sorter (enumeration a / b) → by case: a → Writer → End "done" (carries); b → End "b".
Project sorterThenWriter()
{
    Project p;
    const Uuid sorter =
        p.agent("Sorter", "Sort.", AgentOutputKind::enumeration({enumCase("a"), enumCase("b")}));
    const Uuid writer = p.agent("Writer", "Write.");
    p.connect(p.start(), sorter);
    p.connect(sorter, writer, "a");
    p.connect(sorter, p.end("b", false), "b");
    p.connect(writer, p.end("done", true));
    return p;
}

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
    // The model list was asked once, before the first chat, for the whole run.
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().front().path, "/v1/models");
    EXPECT_EQ(server.requests("/v1/models").size(), 1u);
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
    const wire::WireFlowSpec spec = helperChat().compile();
    const std::string conversation = R"(["Hello","My parcel is late.","It was due Monday."])";
    for (const char* reply : {"Hi!", "Sorry.", "It ships tomorrow."})
        server.enqueue(ScriptedReply::text(reply));

    auto first = start({writeRequest(spec, conversation).string()});
    ASSERT_EQ(first->finish(), 0) << ::testing::PrintToString(first->consoleLines);
    const std::vector<std::string> expected{"RESULT: Hi!", "RESULT: Sorry.", "RESULT: It ships tomorrow."};
    EXPECT_EQ(results(*first), expected);
    EXPECT_EQ(server.requests("/v1/chat/completions").size(), 3u);
    EXPECT_EQ(server.requests("/v1/models").size(), 1u);  // one asking for the three turns

    server.clearRequests();
    auto again = start({writeRequest(spec, conversation).string()});
    ASSERT_EQ(again->finish(), 0) << ::testing::PrintToString(again->consoleLines);
    EXPECT_EQ(results(*again), expected);
    EXPECT_EQ(kinds(*again), kinds(*first));
    EXPECT_TRUE(server.requests("/v1/chat/completions").empty());
    // Replayed turns say so; no agent is announced at work.
    for (const std::string& line : again->consoleLines)
        EXPECT_FALSE(line.starts_with("\u25B8 Running")) << line;
}

TEST_F(StudioCLITest, ConversationIsAskedAgainAfterClearingOrOnAnotherServer)
{
    const wire::WireFlowSpec spec = helperChat().compile();
    const auto send = [&](const std::string& conversation, const std::string& modelURL) {
        auto runner = start({writeRequest(spec, conversation).string()}, modelURL);
        EXPECT_EQ(runner->finish(), 0) << ::testing::PrintToString(runner->consoleLines);
        return results(*runner);
    };
    const auto asked = [](const StandInModelServer& s) { return s.requests("/v1/chat/completions").size(); };

    server.enqueue(ScriptedReply::text("Hi!"));
    server.enqueue(ScriptedReply::text("Sorry."));
    EXPECT_EQ(send(R"(["Hello","My parcel is late."])", server.baseURL()),
              (std::vector<std::string>{"RESULT: Hi!", "RESULT: Sorry."}));

    // Another server answers the same conversation itself.
    StandInModelServer other{StandInOptions{.apiKey = kTestApiKey}};
    other.enqueue(ScriptedReply::text("Hello from the other server."));
    other.enqueue(ScriptedReply::text("Late, I see."));
    EXPECT_EQ(send(R"(["Hello","My parcel is late."])", other.baseURL()),
              (std::vector<std::string>{"RESULT: Hello from the other server.", "RESULT: Late, I see."}));
    EXPECT_EQ(asked(other), 2u);

    // After "Clear conversation" the first message comes alone, and is asked again.
    server.clearRequests();
    server.enqueue(ScriptedReply::text("Hello again."));
    EXPECT_EQ(send(R"(["Hello"])", server.baseURL()), std::vector<std::string>{"RESULT: Hello again."});
    EXPECT_EQ(asked(server), 1u);
    server.enqueue(ScriptedReply::text("Still late?"));
    EXPECT_EQ(send(R"(["Hello","My parcel is late."])", server.baseURL()),
              (std::vector<std::string>{"RESULT: Hello again.", "RESULT: Still late?"}));
    EXPECT_EQ(asked(server), 2u);
}

// A header, a URL with its password and a curl line pasted into model.conf: the runner's warnings say
// which lines are skipped, and nothing of what they hold reaches a line it prints.
TEST_F(StudioCLITest, AModelConfLineThatIsNotASettingIsNamedByItsNumberAlone)
{
    std::filesystem::create_directories(dir.path() / "config" / "lumisk");
    dir.write("config/lumisk/model.conf",
              "LUMISK_MODEL_IDLE_TIMEOUT=30\n"
              "Authorization: Bearer sk-SECRET1abc==\n"
              "https://admin:SECRET2pw@models.example/v1?token=SECRET3tok\n"
              "curl -H 'Authorization: Bearer sk-SECRET4abc' https://models.example/v1/chat?stream=true\n");
    Project p;
    const Uuid writer = p.agent("Writer", "Write.");
    p.connect(p.start(), writer);
    p.connect(writer, p.end("done", true));
    server.enqueue(ScriptedReply::text("Hello."));
    auto runner = start({writeRequest(p.compile(), R"({"request":"Hi"})").string()});
    ASSERT_EQ(runner->finish(), 0) << ::testing::PrintToString(runner->consoleLines);

    std::vector<std::string> skipped;
    for (const std::string& line : runner->consoleLines) {
        if (line.starts_with("model.conf line ")) skipped.push_back(line.substr(0, 18));
    }
    EXPECT_EQ(skipped,
              (std::vector<std::string>{"model.conf line 2 ", "model.conf line 3 ", "model.conf line 4 "}));
    for (const auto* lines : {&runner->consoleLines, &runner->outputLines}) {
        for (const std::string& line : *lines) {
            SCOPED_TRACE(line);
            for (const std::string_view secret : {"SECRET", "Bearer", "admin", "models.example"})
                EXPECT_EQ(line.find(secret), std::string::npos) << secret;
        }
    }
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

// With 256 MiB of address space, a request of 6 million empty arrays (18 MB, well within the size a
// request may have) needs more memory than the program may use to read, and a schema-guided reply of
// 14 million numbers (28 MB, within the reply cap) more than the run may use to read it. Each ends
// with its error line and exit status, never in std::terminate (SIGABRT).
TEST_F(StudioCLITest, ARequestOrAReplyThatNeedsMoreMemoryThanAllowedEndsWithAnErrorLine)
{
    if (const auto why = lumisk::test::addressLimitsUnavailable()) GTEST_SKIP() << *why;
    std::string arrays = R"({"flow":[)";
    for (int i = 0; i < 6'000'000; ++i) arrays += "[],";
    arrays += "[]]}";
    std::string numbers = "[";
    for (int i = 0; i < 14'000'000; ++i) numbers += "0,";
    numbers += "0]";
    Project sized;
    const Uuid counter = sized.agent(
        "Counter", "Count.", AgentOutputKind::object({property("count", wire::PropertyKind::int_())}));
    sized.connect(sized.start(), counter);
    sized.connect(counter, sized.end("done", true));

    std::vector<std::string> variables;
    for (const auto& [name, value] : environment(server.baseURL())) variables.push_back(name + "=" + value);
    const struct {
        const char* name;
        std::string program;
        std::filesystem::path request;
        int status;
        std::string error;  // how the last console line begins, after "✗ "
    } cases[] = {
        {"run request", LUMISK_STUDIO_CLI, dir.write("LumiskRunRequest-3.json", arrays), 2,
         "The run request \"LumiskRunRequest-3.json\" needs more memory than this program may use \u2014 "},
        {"export request", LUMISK_EXPORT_CLI, dir.write("LumiskExportRequest-3.json", arrays), 2,
         "The export request \"LumiskExportRequest-3.json\" needs more memory than this program may use "
         "\u2014 "},
        {"model reply", LUMISK_STUDIO_CLI, writeRequest(sized.compile(), R"({"request":"Count"})"), 1,
         "\u201CCounter\u201D: The on-device model failed: The reply of the model server at " +
             server.baseURL() +
             " needs more memory than this program may use \u2014 ask for a shorter answer"},
    };
    server.enqueue(ScriptedReply::text(numbers));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const lumisk::test::LimitedRun run = lumisk::test::runWithAddressLimit(
            c.program, {c.request.string()}, std::uint64_t{256} << 20, variables);
        EXPECT_TRUE(run.exited) << "ended by signal " << run.status << "\n" << run.err;
        EXPECT_EQ(run.status, c.status) << run.err;
        std::string last = run.err.substr(0, run.err.empty() ? 0 : run.err.size() - 1);
        last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
        EXPECT_EQ(last.rfind("\u2717 " + c.error, 0), 0u) << run.err;
    }
}

// An input of nested arrays as deep as a reader takes (a 200 KB request) runs: values are written
// without recursion, and compactly past a few levels, so what the runner prints and sends grows with
// the input's size, not with the square of its depth.
TEST_F(StudioCLITest, DeeplyNestedInputRunsWithOutputLinearInItsSize)
{
    const std::size_t levels = wire::kMaxNesting - 1;  // inside the input's object
    const std::string input = R"({"request":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    server.enqueue(ScriptedReply::text(R"("other")"));
    auto runner = start({writeRequest(triage().compile(), input).string()});
    ASSERT_EQ(runner->finish(), 0) << ::testing::PrintToString(runner->consoleLines);
    EXPECT_EQ(results(*runner), std::vector<std::string>{"RESULT: .other"});
    std::size_t printed = 0;
    for (const auto* lines : {&runner->outputLines, &runner->consoleLines})
        for (const std::string& line : *lines) printed += line.size() + 1;
    EXPECT_LT(printed, 8 * input.size());

    const auto chats = server.requests("/v1/chat/completions");
    ASSERT_EQ(chats.size(), 1u);
    const std::string prompt = chats[0].json["messages"].back()["content"].get<std::string>();
    EXPECT_LT(prompt.size(), input.size() + 1000);
    EXPECT_NE(prompt.find(std::string(levels - wire::kIndentedLevels, '[')), std::string::npos);
}

// Another program cutting a large request short while the runner reads it ends the run with the
// unreadable-request error, not with SIGBUS. The chunk lists of a large request are read after the
// run has started, so a cut made at its first trace line lands while they are read; should the
// reading be done first all the same, the run ends as usual and the cut is made again on a new copy.
TEST_F(StudioCLITest, RequestCutShortWhileReadEndsAsUnreadable)
{
    wire::WireFlowSpec spec = helperAnswering().compile();
    std::vector<wire::WireRAGChunk> chunks;
    for (std::size_t i = 0; i < 4000; ++i) {
        std::vector<double> embedding(384);
        for (std::size_t j = 0; j < embedding.size(); ++j)
            embedding[j] = static_cast<double>((i * 7919 + j * 104729) % 100'003) / 100'003.0;
        chunks.push_back(chunkOf("Note " + std::to_string(i),
                                 "Parcels travel by train, note " + std::to_string(i), embedding));
    }
    wire::WireRAGAttachment attachment;
    attachment.indexKind = wire::WireRAGIndexKind::keyword;
    attachment.topK = 2;
    attachment.chunks = std::move(chunks);
    spec.firstAgent.ragAttachments = {attachment};
    const std::filesystem::path written = writeRequest(spec, R"({"request":"How do parcels travel?"})");
    const auto size = std::filesystem::file_size(written);
    ASSERT_GE(size, std::uintmax_t{16} << 20);  // read in stages

    bool cutWhileRead = false;
    for (int attempt = 0; attempt < 5 && !cutWhileRead; ++attempt) {
        const std::filesystem::path request =
            dir.path() / ("LumiskRunRequest-cut-" + std::to_string(attempt) + ".json");
        std::filesystem::copy_file(written, request);
        server.enqueue(ScriptedReply::text("By train."));
        auto runner = start({request.string()});
        ASSERT_TRUE(runner->nextOutputLine());
        std::filesystem::resize_file(request, size / 2);
        const int status = runner->finish();
        ASSERT_TRUE(status == 0 || status == 2) << status << ::testing::PrintToString(runner->consoleLines);
        if (status == 0) continue;
        cutWhileRead = true;
        expectFailure(
            *runner, std::nullopt,
            "\"" + request.filename().string() +
                "\" isn't a readable run request: it changed while it was read \u2014 start it again "
                "from the studio.");
    }
    EXPECT_TRUE(cutWhileRead);
}

// The runner removes its request only when it is told which inherited descriptor the studio handed
// it; a descriptor on the file that it merely finds open (a lock, a shell's redirection) is the user's.
TEST_F(StudioCLITest, OnlyTheRequestTheStudioNamedAsHandedIsRemoved)
{
    const std::filesystem::path other = dir.write("other.json", "{}");
    for (const HandingCase& c : handingCases()) {
        SCOPED_TRACE(c.name);
        server.enqueue(ScriptedReply::text("Done."));
        const std::filesystem::path request = writeRequest(helperAnswering().compile(), R"({"q":"Hi"})");
        const auto [program, arguments] = handingCommand(c, request, LUMISK_STUDIO_CLI, other);
        RunnerProcess runner(program, arguments, environment(server.baseURL()));
        ASSERT_TRUE(runner.started());
        ASSERT_EQ(runner.finish(), 0) << ::testing::PrintToString(runner.consoleLines);
        EXPECT_EQ(results(runner), std::vector<std::string>{"RESULT: Done."});
        EXPECT_EQ(std::filesystem::exists(request), !c.handed);
        EXPECT_TRUE(std::filesystem::exists(other));
    }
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

TEST_F(StudioCLITest, StoppedRunEndsWithItsError)
{
    // SIGHUP comes when the terminal or the session that started the runner goes.
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        ScriptedReply slow = ScriptedReply::text(R"("refund")");
        slow.delaySeconds = 60;
        server.enqueue(slow);
        auto runner = start({writeRequest(triage().compile(), R"({"request":"Hi"})").string()});
        while (std::optional<std::string> line = runner->nextOutputLine()) {
            const std::optional<Event> event = traceEvent(*line);
            if (event && event->kind == "promptBuilt") break;
        }
        runner->signal(number);
        ASSERT_EQ(runner->finish(), 1);
        expectFailure(*runner, "Classifier", flow::kRunStoppedMessage);
    }
}

// A model server's error reaches the console and the trace naming the server by its address, without
// the address's credentials or the key, for a chat answer and for a schema-guided one.
TEST_F(StudioCLITest, ModelServerErrorsNameTheServer)
{
    std::string address = server.baseURL();
    address.insert(std::string("http://").size(), "lumisk:hunter2-Pw@");
    for (const bool guided : {false, true}) {
        SCOPED_TRACE(guided ? "schema-guided" : "plain");
        Project p;
        const Uuid agent = guided ? p.agent("Sorter", "Sort it.",
                                            AgentOutputKind::enumeration({enumCase("a"), enumCase("b")}))
                                  : p.agent("Sorter", "Sort it.");
        p.connect(p.start(), agent);
        if (guided) {
            p.connect(agent, p.end("a", false), "a");
            p.connect(agent, p.end("b", false), "b");
        } else {
            p.connect(agent, p.end("done", true));
        }
        server.enqueue(ScriptedReply::httpStatus(500, R"({"error":{"message":"model crashed"}})"));
        auto runner = start({writeRequest(p.compile(), R"({"request":"Hi"})").string()}, address);
        ASSERT_EQ(runner->finish(), 1);
        expectFailure(*runner, "Sorter",
                      std::string(agent::kModelFailedPrefix) + "The model server at " + server.baseURL() +
                          " answered 500 Internal Server Error: model crashed");
        for (const auto* lines : {&runner->outputLines, &runner->consoleLines})
            for (const std::string& line : *lines) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    }
}

// A server that echoes the key where the ~300-character cut of its message falls inside it: no 8
// characters of the key reach the console or the trace, whether the start-of-run model check or the
// agent's own request is refused.
TEST_F(StudioCLITest, KeyEchoedAcrossTheCutNeverShows)
{
    for (const char* path : {"/v1/models", "/v1/chat/completions"}) {
        SCOPED_TRACE(path);
        server.enqueue(path, ScriptedReply::httpStatus(401, keyEchoingErrorBody(280)));
        auto runner = start({writeRequest(triage().compile(), R"({"request":"Hi"})").string()});
        ASSERT_EQ(runner->finish(), 1);
        const std::vector<Event> trace = events(*runner);
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(trace.back().kind, "error");
        EXPECT_NE(
            trace.back().detail.find("answered 401 Unauthorized: " + std::string(llm::kServerTextLeftOut)),
            std::string::npos)
            << trace.back().detail;
        EXPECT_EQ(runner->consoleLines.back().rfind("\u2717 ", 0), 0u) << runner->consoleLines.back();
        for (const auto* lines : {&runner->outputLines, &runner->consoleLines})
            for (const std::string& line : *lines) EXPECT_EQ(secretPieceIn(line), "") << line;
    }
}

// Credentials in the server's URL and no API key: libcurl sends them as Basic credentials. A server that
// echoes them, whole across the cut of its message or cut short by itself, shows no 8 characters of
// them or of the password on the console or in the trace, whether the start-of-run model check or the
// agent's own request is refused.
TEST_F(StudioCLITest, URLCredentialsEchoedByTheServerNeverShow)
{
    StandInModelServer open;  // asks for no key
    ASSERT_TRUE(open.listening());
    for (const auto& [url, encoded] : {std::pair{withUserAndPassword(open.baseURL()), kTestBasicCredentials},
                                       std::pair{withTokenAsUser(open.baseURL()), kTestBasicToken}}) {
        const std::string sent = std::string("Basic ") + encoded;
        for (const char* path : {"/v1/models", "/v1/chat/completions"})
            for (const std::string& body :
                 {keyEchoingErrorBody(280, sent), keyEchoingErrorBody(10, sent.substr(0, 24))}) {
                SCOPED_TRACE(url + " " + path + " " + body);
                open.clearRequests();
                open.enqueue(path, ScriptedReply::httpStatus(401, body));
                std::map<std::string, std::string> env = environment(url);
                env.erase("LUMISK_API_KEY");
                RunnerProcess runner(LUMISK_STUDIO_CLI,
                                     {writeRequest(triage().compile(), R"({"request":"Hi"})").string()}, env);
                ASSERT_TRUE(runner.started());
                ASSERT_EQ(runner.finish(), 1);
                const std::vector<Event> trace = events(runner);
                ASSERT_FALSE(trace.empty());
                EXPECT_EQ(trace.back().kind, "error");
                EXPECT_NE(trace.back().detail.find("answered 401 Unauthorized: " +
                                                   std::string(llm::kServerTextLeftOut)),
                          std::string::npos)
                    << trace.back().detail;
                EXPECT_EQ(runner.consoleLines.back().rfind("\u2717 ", 0), 0u) << runner.consoleLines.back();
                for (const auto* lines : {&runner.outputLines, &runner.consoleLines})
                    for (const std::string& line : *lines) EXPECT_EQ(secretPieceIn(line), "") << line;
                ASSERT_FALSE(open.requests().empty());
                for (const RecordedRequest& r : open.requests()) EXPECT_EQ(r.authorization, sent);
            }
    }
}

// Start → Helper, which searches a large index of `chunks` chunks → End "done" (carries).
wire::WireFlowSpec helperOverLargeIndex(int chunks)
{
    wire::WireFlowSpec spec = helperAnswering().compile();
    wire::WireRAGAttachment attachment;
    attachment.indexKind = wire::WireRAGIndexKind::keyword;
    attachment.topK = 2;
    attachment.threshold = 0;
    attachment.chunks = largeIndexChunks(chunks);
    spec.firstAgent.ragAttachments = {attachment};
    return spec;
}

// A stop signal ends the run at once wherever the runner waits: on a model server that doesn't answer
// the start-of-run model check (whose timeout is far longer than the test), and on the chunk lists of
// a large request that are still being read. The run ends as stopped, exit 1; nothing more reaches
// the server.
TEST_F(StudioCLITest, StopSignalsEndTheRunWhereverItWaits)
{
    const std::filesystem::path large =
        writeRequest(helperOverLargeIndex(6'000), R"({"request":"When do owls hunt?"})");
    ASSERT_GT(std::filesystem::file_size(large), std::uintmax_t{16} << 20);  // read in stages
    const std::filesystem::path largeRequest = dir.path() / "large.json";
    std::filesystem::rename(large, largeRequest);

    enum class Stage { modelCheck, chunkLists };
    for (const Stage stage : {Stage::modelCheck, Stage::chunkLists})
        for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(stage == Stage::modelCheck ? "model check, " : "chunk lists, ") +
                         strsignal(number));
            server.clearRequests();
            std::map<std::string, std::string> env = environment(server.baseURL());
            env["LUMISK_MODEL_LIST_TIMEOUT"] = "600";
            std::unique_ptr<RunnerProcess> runner;
            if (stage == Stage::modelCheck) {
                ScriptedReply silent = ScriptedReply::text("");
                silent.delaySeconds = 600;
                server.enqueue("/v1/models", silent);
                runner = std::make_unique<RunnerProcess>(
                    LUMISK_STUDIO_CLI,
                    std::vector<std::string>{
                        writeRequest(triage().compile(), R"({"request":"Hi"})").string()},
                    env);
                ASSERT_TRUE(runner->started());
                // The server has the model check and keeps it.
                for (int i = 0; server.requests("/v1/models").empty(); ++i) {
                    ASSERT_LT(i, 6000) << "the model check never came";
                    ASSERT_TRUE(runner->running());
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            } else {
                runner = std::make_unique<RunnerProcess>(
                    LUMISK_STUDIO_CLI, std::vector<std::string>{largeRequest.string()}, env);
                ASSERT_TRUE(runner->started());
                const std::string waiting = "\u25B8 Reading the indexes \u201CHelper\u201D searches\u2026";
                std::optional<std::string> line;
                while ((line = runner->nextConsoleLine()) && *line != waiting) {
                }
                ASSERT_TRUE(line) << "the runner never waited for the lists: "
                                  << ::testing::PrintToString(runner->consoleLines);
            }
            const auto signalled = std::chrono::steady_clock::now();
            runner->signal(number);
            ASSERT_EQ(runner->finish(), 1);
            // Far below the model check's timeout and the time the lists take to read.
            EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(30));
            expectFailure(*runner, stage == Stage::modelCheck ? "Classifier" : "Helper",
                          flow::kRunStoppedMessage);
            EXPECT_TRUE(server.requests("/v1/chat/completions").empty());
            EXPECT_TRUE(server.requests("/v1/embeddings").empty());
        }
}

// SIGTERM ends the run while a branch writes a hexadecimal integer of a million digits in decimal
// (tens of seconds of work when not stopped; reading both numbers takes milliseconds): the run ends as
// stopped, the branch undecided.
TEST_F(StudioCLITest, StopSignalEndsALongBranchTestUndecided)
{
    Project p;
    wire::AgentProperty n;
    n.name = "n";
    const Uuid measurer = p.agent("Measurer", "Measure it.", AgentOutputKind::object({n}));
    p.connect(p.start(), measurer);
    p.connect(measurer, p.end("done", true));
    wire::WireFlowSpec spec = p.compile();
    using Destination = wire::WireFlowDestination;
    spec.routing = {
        wire::WireFlowRouting::Single{{Destination::Branch{"n",
                                                           wire::WireBranchOperator::equals,
                                                           longBranchDecimal(),
                                                           {Destination::End{"same", true}},
                                                           {Destination::End{"different", true}}}}}};
    server.enqueue(ScriptedReply::text(longBranchOutput()));
    auto runner = start({writeRequest(spec, R"({"request":"How large?"})").string()});
    // The output is the last event before the branch is decided.
    bool received = false;
    while (std::optional<std::string> line = runner->nextOutputLine()) {
        const std::optional<Event> event = traceEvent(*line);
        if (event && event->kind == "outputReceived") {
            received = true;
            break;
        }
    }
    ASSERT_TRUE(received) << ::testing::PrintToString(runner->consoleLines);
    // Signalled once the runner has worked on the branch for a while: it is inside the conversion.
    ASSERT_TRUE(runner->awaitWork(std::chrono::milliseconds(300)));
    runner->signal(SIGTERM);
    ASSERT_EQ(runner->finish(), 1);
    expectFailure(*runner, std::nullopt, flow::kRunStoppedMessage);
    const std::vector<std::string> seen = kinds(*runner);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "branch"), 0);
}

TEST_F(StudioCLITest, RepliesThatLookLikeStepsOrFailuresStayOutput)
{
    Project p;
    const Uuid first = p.agent("First", "Say it.");
    const Uuid second = p.agent("Second", "Say it again.");
    p.connect(p.start(), first);
    p.connect(first, second);
    p.connect(second, p.end("done", true));
    const std::string step = "\u25B8 Finished at End (.fake)";
    const std::string failure = "\u2717 \u201CFirst\u201D: the model failed";
    server.enqueue(ScriptedReply::text(step));
    server.enqueue(ScriptedReply::text(failure));
    auto runner = start({writeRequest(p.compile(), R"({"request":"Hi"})").string()});
    ASSERT_EQ(runner->finish(), 0) << ::testing::PrintToString(runner->consoleLines);

    using Kind = flow::ConsoleKind;
    const std::vector<flow::ConsoleLine> expected{{Kind::step, "Running \u201CFirst\u201D\u2026"},
                                                  {Kind::output, step},
                                                  {Kind::step, "Running \u201CSecond\u201D\u2026"},
                                                  {Kind::output, failure},
                                                  {Kind::step, "Finished at End (.done)"}};
    EXPECT_EQ(console(*runner), expected) << ::testing::PrintToString(runner->consoleLines);
    // Neither reply line begins with a marker.
    for (const std::string& line : runner->consoleLines) {
        if (line.find("fake") == std::string::npos && line.find("the model failed") == std::string::npos)
            continue;
        EXPECT_FALSE(line.starts_with(flow::kStepMarker) || line.starts_with(flow::kFailureMarker)) << line;
    }
}

TEST_F(StudioCLITest, HostileNamesAndRepliesPrintEscapedAndReadBackWhole)
{
    struct Row {
        std::string text;
        std::string shown;    // as a line names it: escaped, cut
        std::string printed;  // as a whole line prints it
    };
    const Row rows[] = {
        {".no\u202EFDP.exe", ".no\\u202EFDP.exe", ".no\\u202EFDP.exe"},
        {"\u2066left\u2069", "\\u2066left\\u2069", "\\u2066left\\u2069"},
        {"\uFEFFmark zero\u200Bwidth", "\\uFEFFmark zero\\u200Bwidth", "\\uFEFFmark zero\\u200Bwidth"},
        {"line\u2028separator", "line\\u2028separator", "line\\u2028separator"},
        {"two\nlines", "two\\nlines", "two\u2028lines"},
        {std::string(10000, 'n'), std::string(100, 'n') + "\u2026", std::string(10000, 'n')},
        // A script's own joiners and marks, and a flag's tags, are printed as written; a name shows them.
        {"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645 \u0915\u094D\u200D\u0937 "
         "\u05E9\u05DC\u05D5\u05DD\u200F "
         "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F",
         "\u0645\u06CC\\u200C\u062E\u0648\u0627\u0647\u0645 \u0915\u094D\\u200D\u0937 "
         "\u05E9\u05DC\u05D5\u05DD\\u200F "
         "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F",
         "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645 \u0915\u094D\u200D\u0937 "
         "\u05E9\u05DC\u05D5\u05DD\u200F "
         "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shown);
        // Start → Writer → End named by the row, carrying the writer's reply, which is the row too.
        Project p;
        const Uuid writer = p.agent("Writer", "Write.");
        p.connect(p.start(), writer);
        p.connect(writer, p.end(row.text, true));
        server.enqueue(ScriptedReply::text(row.text));
        auto runner = start({writeRequest(p.compile(), R"({"request":"Hi"})").string()});
        ASSERT_EQ(runner->finish(), 0) << ::testing::PrintToString(runner->consoleLines);

        EXPECT_EQ(runner->consoleLines,
                  (std::vector<std::string>{"\u25B8 Running \u201CWriter\u201D\u2026", row.printed,
                                            "\u25B8 Finished at End (." + row.shown + ")"}));
        EXPECT_EQ(results(*runner), std::vector<std::string>{"RESULT: " + row.printed});
        // The studio reads the trace back as the very text.
        const std::vector<Event> trace = events(*runner);
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(trace.back().kind, "flowFinished");
        EXPECT_EQ(trace.back().detail, row.text);
        for (const std::string& line : runner->outputLines) {
            if (!line.starts_with("RESULT: ")) {
                EXPECT_FALSE(printedLineHides(line)) << line;
            }
        }
    }
}

TEST_F(StudioCLITest, FailedQueryEmbeddingIsNamedAndTheAgentAnswersWithKeywordHits)
{
    wire::WireFlowSpec spec = helperAnswering().compile();
    const auto chunk = [](std::string breadcrumb, std::string text) {
        return chunkOf(std::move(breadcrumb), std::move(text), std::vector<double>(64, 0.125));
    };
    wire::WireRAGAttachment attachment;
    attachment.indexKind = wire::WireRAGIndexKind::hybrid;
    attachment.topK = 2;
    attachment.threshold = 0;
    attachment.chunks = std::vector<wire::WireRAGChunk>{chunk("Refunds", "Refunds take five days."),
                                                        chunk("Shipping", "Parcels travel by train.")};
    spec.firstAgent.ragAttachments = {attachment};

    server.enqueue("/v1/embeddings",
                   ScriptedReply::httpStatus(500, R"({"error":{"message":"the embedding model crashed"}})"));
    server.enqueue(ScriptedReply::text("Five days."));
    std::map<std::string, std::string> env = environment(server.baseURL());
    env["LUMISK_EMBEDDING_MODEL"] = "embed";
    RunnerProcess runner(LUMISK_STUDIO_CLI,
                         {writeRequest(spec, R"({"request":"How long do refunds take?"})").string()}, env);
    ASSERT_TRUE(runner.started());
    // The agent still answers with what the keyword search found, as the studio's agent runs do.
    ASSERT_EQ(runner.finish(), 0) << ::testing::PrintToString(runner.consoleLines);
    EXPECT_EQ(results(runner), std::vector<std::string>{"RESULT: Five days."});
    ASSERT_EQ(server.requests("/v1/embeddings").size(), 1u);

    std::optional<Event> retrieved;
    for (const Event& e : events(runner))
        if (e.kind == "ragRetrieved") retrieved = e;
    ASSERT_TRUE(retrieved);
    const std::string named = "The input couldn't be embedded, so the vector search found nothing \u2014 ";
    EXPECT_EQ(retrieved->detail.rfind(named, 0), 0u) << retrieved->detail;
    EXPECT_NE(retrieved->detail.find("the embedding model crashed"), std::string::npos) << retrieved->detail;
    EXPECT_NE(retrieved->detail.find("\n[1] Refunds (score "), std::string::npos) << retrieved->detail;
    EXPECT_EQ(retrieved->detail.find("No chunk passed"), std::string::npos) << retrieved->detail;

    bool told = false;
    for (const flow::ConsoleLine& line : console(runner))
        told = told || (line.kind == flow::ConsoleKind::failure &&
                        line.text.rfind("\u201CHelper\u201D: " + named, 0) == 0 &&
                        line.text.find("the embedding model crashed") != std::string::npos);
    EXPECT_TRUE(told) << ::testing::PrintToString(runner.consoleLines);
    const auto chats = server.requests("/v1/chat/completions");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_NE(chats[0].json["messages"][0]["content"].get<std::string>().find("Refunds take five days."),
              std::string::npos);
}

TEST_F(StudioCLITest, HopLimitAndUnroutedCaseSayWhatStoppedTheRun)
{
    struct Case {
        std::int64_t maxHops;
        std::vector<const char*> replies;
        std::optional<std::string> node;
        std::string message;
        std::size_t asked;  // chat requests
    };
    const Case cases[] = {
        {1,
         {R"("a")", "Text."},
         "Writer",
         "Stopped after 1 hop \u2014 raise Max hops in the flow inspector.",
         2},
        // Below 1 no End can be reached: the model isn't asked at all.
        {0,
         {},
         std::nullopt,
         "Max hops is 0, so the run can't leave its first agent \u2014 set Max hops to 1 or more in the flow "
         "inspector.",
         0},
        {-3,
         {},
         std::nullopt,
         "Max hops is -3, so the run can't leave its first agent \u2014 set Max hops to 1 or more in the "
         "flow "
         "inspector.",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxHops);
        server.clearRequests();
        Project p = sorterThenWriter();
        p.flow.maxHops = c.maxHops;
        for (const char* reply : c.replies) server.enqueue(ScriptedReply::text(reply));
        auto runner = start({writeRequest(p.compile(), R"({"request":"Hi"})").string()});
        ASSERT_EQ(runner->finish(), 1);
        expectFailure(*runner, c.node, c.message);
        EXPECT_EQ(server.requests("/v1/chat/completions").size(), c.asked);
    }

    // A case that no connection leaves by: the line names the agent once.
    server.clearRequests();
    wire::WireFlowSpec spec = sorterThenWriter().compile();
    std::get<wire::WireFlowRouting::ByCase>(spec.routing.value).destinations.erase("b");
    server.enqueue(ScriptedReply::text(R"("b")"));
    auto runner = start({writeRequest(spec, R"({"request":"Hi"})").string()});
    ASSERT_EQ(runner->finish(), 1);
    expectFailure(
        *runner, "Sorter",
        "It answered \u201Cb\u201D, and no connection leaves by that case \u2014 connect it in the flow.");
}

}  // namespace
}  // namespace lumisk::test

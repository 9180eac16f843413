// The studio's run and export operations through the real packages: the build tree's carried
// packages are installed into the shared end-to-end data folder, the bridge builds the real StudioCLI
// there with CMake, and flows run against the scripted stand-in model server: one window's runs, two
// windows running the same flow, and a run whose window closes.
#include <gtest/gtest.h>

#include <QProcess>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "EndToEndHome.hpp"
#include "lumisk/core/Uuid.hpp"
#include "lumisk/flow/FlowExport.hpp"
#include "lumisk/flow/FlowPackage.hpp"
#include "query/KnowledgePackageWriter.hpp"
#include "runner/ChildProcess.hpp"
#include "runner/FlowExport.hpp"
#include "runner/FlowRunFrontEnd.hpp"
#include "runner/FlowRunner.hpp"
#include "runner/PackageLocator.hpp"
#include "support/Await.hpp"
#include "support/StandInModelServer.hpp"

namespace lumisk::runner {
namespace {

namespace fs = std::filesystem;
using model::AppState;
using model::FlowConsoleLine;
using test::ScriptedReply;

class EndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::EndToEndHome::enter(); }
    static void TearDownTestSuite() { test::EndToEndHome::leave(); }
    void SetUp() override
    {
        ASSERT_TRUE(server.listening());
        setenv("LUMISK_MODEL_URL", server.baseURL().c_str(), 1);
        setenv("LUMISK_API_KEY", test::kTestApiKey, 1);
        setenv("LUMISK_MODEL_CONNECT_TIMEOUT", "2", 1);
        setenv("LUMISK_MODEL_IDLE_TIMEOUT", "30", 1);

        model::Agent agent = model::Agent::makeNew("Writer");
        agent.instructions = "Write a short answer.";
        model::Flow flow = model::Flow::makeNew("Drafting");
        start = flow.nodes[0].id;
        model::FlowNode w{Uuid::make(), model::AgentNode{agent.id}, {}};
        model::FlowNode e{Uuid::make(), model::EndNode{"done", true}, {}};
        writer = w.id;
        end = e.id;
        flow.nodes.push_back(w);
        flow.nodes.push_back(e);
        flow.edges.push_back({Uuid::make(), start, std::nullopt, writer});
        flow.edges.push_back({Uuid::make(), writer, std::nullopt, end});
        flowID = flow.id;
        state.setAgents({agent});
        state.setFlows({flow});
        state.setFlowSampleInputValues({{"request", "Say hello"}});
    }

    // The fixture's flow with these steps between the Writer and the End, in order.
    model::Flow withStepsAfterWriter(const std::vector<model::FlowNodeKind>& steps) const
    {
        model::Flow flow = state.flows().front();
        Uuid last = writer;
        for (const model::FlowNodeKind& kind : steps) {
            const Uuid node = Uuid::make();
            flow.nodes.push_back({node, kind, {}});
            for (auto& edge : flow.edges)
                if (edge.fromNodeID == last) edge.toNodeID = node;
            flow.edges.push_back({Uuid::make(), node, std::nullopt, end});
            last = node;
        }
        return flow;
    }

    void runAndWait()
    {
        runFlow(state, flowID);
        ASSERT_TRUE(state.isRunningFlow());
        ASSERT_TRUE(test::holdsWithin(std::chrono::minutes(20), [&] { return !state.isRunningFlow(); }));
    }
    std::vector<std::string> console() const
    {
        std::vector<std::string> texts;
        for (const auto& line : state.flowConsoleLines()) texts.push_back(line.text);
        return texts;
    }

    test::StandInModelServer server{test::StandInOptions{.apiKey = test::kTestApiKey}};
    AppState state;
    Uuid flowID, start, writer, end;
};

TEST_F(EndToEndTest, TheFirstRunBuildsTheRunnerAndTheSecondBuildsNothing)
{
    // What the earlier tests built goes: this is the first run after installing.
    test::EndToEndHome::clear();
    server.enqueue(ScriptedReply::text("Hello there."));
    runAndWait();
    const auto first = console();
    ASSERT_TRUE(state.lastFlowRunOutcome().has_value());
    ASSERT_EQ(state.lastFlowRunOutcome()->errorMessage, std::nullopt)
        << state.lastFlowRunOutcome()->rawOutput << "\n"
        << testing::PrintToString(first);
    EXPECT_TRUE(
        fs::exists(test::EndToEndHome::installedPackage(kStudioCorePackageName) / ".build/debug/StudioCLI"));
    ASSERT_GE(first.size(), 4u);
    EXPECT_EQ(
        first[1],
        "Building Lumisk's build tools — this happens once after installing or updating the app and can take "
        "a minute…");
    EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](const auto& l) { return l.starts_with("  "); }));
    EXPECT_TRUE(std::any_of(first.begin(), first.end(),
                            [](const auto& l) { return l.starts_with("Build tools ready in "); }));
    EXPECT_TRUE(first.back().starts_with("Finished in "));
    EXPECT_EQ(state.lastFlowRunOutcome()->resultLine, "RESULT: Hello there.");

    const auto& highlight = state.flowRunHighlight();
    ASSERT_TRUE(highlight.has_value());
    EXPECT_EQ(highlight->visitedNodeIDs, (std::vector<Uuid>{start, writer, end}));
    EXPECT_EQ(highlight->visitedEdgeIDs.size(), 2u);
    EXPECT_EQ(highlight->values.at(writer).output, "Hello there.");
    EXPECT_EQ(highlight->succeeded, true);

    server.enqueue(ScriptedReply::text("Hello again."));
    runAndWait();
    const auto second = console();
    for (const std::string& line : second) {
        EXPECT_FALSE(line.starts_with("Building") || line.starts_with("Checking") || line.starts_with("  "))
            << line;
    }
    EXPECT_TRUE(second.back().starts_with("Finished in "));
    EXPECT_TRUE(second.back().find(" — the result is in the Trace tab.") != std::string::npos);
    EXPECT_EQ(state.lastFlowRunOutcome()->resultLine, "RESULT: Hello again.");
}

// What `git` prints for `arguments` in `folder`, with its exit status.
test::ProgramOutcome git(const fs::path& folder, QStringList arguments)
{
    arguments.prepend(QString::fromStdString(folder.string()));
    arguments.prepend("-C");
    return test::runProgram("git", arguments);
}

// A development build that runs a flow before anything carries the packages (scripts/run builds the
// studio alone) builds the runner in the source tree's package folder. The checkout stays clean: a
// checkout of the packages and the repository's .gitignore, the runner built there from scratch and
// a flow run, and `git status` lists nothing new.
TEST_F(EndToEndTest, ARunFromTheSourceTreesPackagesLeavesTheCheckoutClean)
{
    const fs::path source = LUMISK_SOURCE_DIR;
    const test::ProgramOutcome tracked = git(source, {"ls-files", "-z", "--", ".gitignore", "packages"});
    if (tracked.exitCode != 0) GTEST_SKIP() << "not a git checkout: " << tracked.output;
    const fs::path checkout = test::EndToEndHome::emptyFolder("checkout");
    ASSERT_EQ(git(checkout, {"init", "-q"}).exitCode, 0);
    std::size_t copied = 0;
    for (std::size_t at = 0, end; (end = tracked.output.find('\0', at)) != std::string::npos; at = end + 1) {
        const fs::path file = tracked.output.substr(at, end - at);
        fs::create_directories((checkout / file).parent_path());
        fs::copy_file(source / file, checkout / file, fs::copy_options::overwrite_existing);
        ++copied;
    }
    ASSERT_GT(copied, 10u);
    ASSERT_EQ(git(checkout, {"add", "-A"}).exitCode, 0);
    const QStringList status = {"status", "--porcelain", "--untracked-files=all"};
    const test::ProgramOutcome before = git(checkout, status);
    ASSERT_EQ(before.exitCode, 0) << before.output;

    // The packages are the checkout's for this run only; the later tests find the installed ones.
    const fs::path studioCore = checkout / "packages" / kStudioCorePackageName;
    struct CheckoutPackages {
        CheckoutPackages(const fs::path& studioCore, const fs::path& runtime)
        {
            setenv(kStudioCorePathVariable, studioCore.c_str(), 1);
            setenv(kRuntimePathVariable, runtime.c_str(), 1);
            forget();
        }
        ~CheckoutPackages()
        {
            unsetenv(kStudioCorePathVariable);
            unsetenv(kRuntimePathVariable);
            forget();
        }
        static void forget()
        {
            resetPackageLocatorForTesting();
            FlowRunner::forgetPreparedCLIForTesting();
        }
    };
    {
        const CheckoutPackages packages(studioCore, checkout / "packages" / kRuntimePackageName);
        server.enqueue(ScriptedReply::text("Hello from the checkout."));
        runAndWait();
    }
    ASSERT_TRUE(state.lastFlowRunOutcome().has_value());
    ASSERT_EQ(state.lastFlowRunOutcome()->errorMessage, std::nullopt)
        << state.lastFlowRunOutcome()->rawOutput << "\n"
        << testing::PrintToString(console());
    EXPECT_EQ(state.lastFlowRunOutcome()->resultLine, "RESULT: Hello from the checkout.");
    ASSERT_TRUE(fs::exists(studioCore / kBuildFolderName / "debug" / "StudioCLI"));

    const test::ProgramOutcome after = git(checkout, status);
    ASSERT_EQ(after.exitCode, 0) << after.output;
    std::string added;  // the lines the run added, the first few
    for (std::size_t at = 0, end; (end = after.output.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = after.output.substr(at, end - at + 1);
        if (before.output.find(line) == std::string::npos && added.size() < 2000) added += line;
    }
    EXPECT_EQ(added, "");
    fs::remove_all(checkout);
}

TEST_F(EndToEndTest, AFailingRunMarksTheFailedNode)
{
    ScriptedReply broken = ScriptedReply::httpStatus(500, R"({"error":{"message":"the model crashed"}})");
    server.enqueue(broken);
    runAndWait();
    ASSERT_TRUE(state.lastFlowRunOutcome().has_value());
    EXPECT_EQ(state.lastFlowRunOutcome()->errorMessage, "Run failed (exit 1) — see the console tab.");
    const auto lines = console();
    EXPECT_TRUE(lines.back().starts_with("Failed after ")) << lines.back();
    EXPECT_EQ(state.flowConsoleLines().back().kind, FlowConsoleLine::Kind::failure);
    const auto& highlight = state.flowRunHighlight();
    ASSERT_TRUE(highlight.has_value());
    EXPECT_EQ(highlight->failedNodeID, writer);
    EXPECT_EQ(highlight->succeeded, false);
    // The runner's explanation reached the console while it ran.
    EXPECT_TRUE(
        std::any_of(state.flowConsoleLines().begin(), state.flowConsoleLines().end() - 1,
                    [](const FlowConsoleLine& l) { return l.kind == FlowConsoleLine::Kind::failure; }));
}

// The request files of runs still going or not yet cleaned up, in the temp folder.
int requestFilesIn(const fs::path& folder)
{
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        count += entry.path().filename().string().starts_with("LumiskRunRequest-") ? 1 : 0;
    return count;
}

std::size_t chatRequests(const test::StandInModelServer& server)
{
    return server.requests("/v1/chat/completions").size();
}

TEST_F(EndToEndTest, TwoWindowsRunTheSameFlowEachWithItsOwnRun)
{
    AppState first;
    AppState second;
    for (auto [document, sample] : {std::pair{&first, "sample-alpha"}, std::pair{&second, "sample-beta"}}) {
        document->setAgents(state.agents());
        document->setFlows(state.flows());
        document->setFlowSampleInputValues({{"request", sample}});
    }
    // The first answer waits, so that the second window's runner asks while the first one's works.
    ScriptedReply slow = ScriptedReply::text("An answer.");
    slow.delaySeconds = 1;
    server.enqueue(slow);
    server.enqueue(ScriptedReply::text("An answer."));
    runFlow(first, flowID);
    runFlow(second, flowID);
    EXPECT_TRUE(first.isRunningFlow());
    EXPECT_TRUE(second.isRunningFlow());
    ASSERT_TRUE(test::holdsWithin(std::chrono::minutes(5),
                                  [&] { return !first.isRunningFlow() && !second.isRunningFlow(); }));
    for (auto [document, sample] : {std::pair{&first, "sample-alpha"}, std::pair{&second, "sample-beta"}}) {
        SCOPED_TRACE(sample);
        const auto& outcome = document->lastFlowRunOutcome();
        ASSERT_TRUE(outcome.has_value());
        ASSERT_EQ(outcome->errorMessage, std::nullopt) << outcome->rawOutput;
        EXPECT_EQ(outcome->resultLine, "RESULT: An answer.");
        // Each window's run is its own: the Writer received that window's sample.
        const auto& highlight = document->flowRunHighlight();
        ASSERT_TRUE(highlight.has_value());
        EXPECT_EQ(highlight->succeeded, true);
        EXPECT_EQ(highlight->values.at(writer).input, std::string(sample));
        EXPECT_TRUE(document->flowConsoleLines().back().text.starts_with("Finished in "));
    }
    EXPECT_EQ(chatRequests(server), 2u);
}

TEST_F(EndToEndTest, AWindowClosedMidRunLeavesItsRunnerToFinish)
{
    const fs::path requests = test::EndToEndHome::emptyFolder("requests");
    setenv("TMPDIR", requests.c_str(), 1);
    // Start -> Writer -> Reviewer -> End: the Reviewer is asked only when the runner goes on after the
    // Writer's answer.
    model::Agent reviewer = model::Agent::makeNew("Reviewer");
    reviewer.instructions = "Review the draft.";
    model::Flow flow = state.flows()[0];
    const Uuid reviewerNode = Uuid::make();
    flow.nodes.push_back({reviewerNode, model::AgentNode{reviewer.id}, {}});
    for (auto& edge : flow.edges)
        if (edge.fromNodeID == writer) edge.toNodeID = reviewerNode;
    flow.edges.push_back({Uuid::make(), reviewerNode, std::nullopt, end});
    auto window = std::make_unique<AppState>();
    window->setAgents({state.agents()[0], reviewer});
    window->setFlows({flow});

    ScriptedReply slow = ScriptedReply::text("A draft.");
    slow.delaySeconds = 1;
    server.enqueue(slow);
    server.enqueue(ScriptedReply::text("Reviewed."));
    runFlow(*window, flowID);
    ASSERT_TRUE(window->isRunningFlow());
    ASSERT_TRUE(test::holdsWithin(std::chrono::minutes(5), [&] { return chatRequests(server) == 1; }));
    window.reset();  // the window closes while the Writer waits for its answer
    ASSERT_TRUE(test::holdsWithin(std::chrono::minutes(5), [&] { return childProcessCount() == 0; }));
    EXPECT_EQ(chatRequests(server), 2u);  // the runner went on to the Reviewer
    EXPECT_TRUE(test::holdsWithin(std::chrono::seconds(30), [&] { return requestFilesIn(requests) == 0; }));
    unsetenv("TMPDIR");
}

TEST_F(EndToEndTest, TheExportWritesAPackageThatBuilds)
{
    const fs::path destination = test::EndToEndHome::emptyFolder("export");
    state.renameProject("Drafting Kit");
    const ExportOutcome outcome = test::wait(exportFlows(state, destination));
    ASSERT_TRUE(outcome.isSuccess) << outcome.rawOutput;
    EXPECT_EQ(outcome.message, "Export succeeded.");
    const fs::path package = destination / "DraftingKit";
    ASSERT_TRUE(fs::exists(package / "CMakeLists.txt"));
    EXPECT_EQ(
        test::buildExportedPackage(package, "DraftingKit", test::EndToEndHome::emptyFolder("export-build")),
        "");
}

// The text of the first fenced block of `language` in a README.
std::string fencedBlock(const std::string& readme, const std::string& language)
{
    const std::string open = "```" + language + "\n";
    const std::size_t start = readme.find(open);
    if (start == std::string::npos) return {};
    const std::size_t end = readme.find("\n```", start + open.size());
    return readme.substr(start + open.size(), end - start - open.size() + 1);
}

// A new user's program made of the README's lines alone, the package lying outside its project: the
// CMake lines with the package's path filled in, and the example program as it stands. It runs the
// flow with the input fields the README shows, and the first agent is asked with them. The project
// also adds a knowledge package, before the flow package and after it: the two runtime copies build
// together in Release with warnings as errors (the knowledge package's search part first, or the
// whole runtime first), and a second program that links both packages searches the one and runs the
// other.
TEST_F(EndToEndTest, TheReadmeExampleBuildsAndRunsAsWritten)
{
    model::Flow flow = state.flows().front();
    flow.startInput = {wire::AgentProperty{}, wire::AgentProperty{}};
    flow.startInput[0].name = "request";
    flow.startInput[1].name = "tone";
    const fs::path destination = test::EndToEndHome::emptyFolder("readme-package");
    const ExportOutcome outcome =
        test::wait(exportFlows({flow}, state.agents(), {}, {}, "Drafts", destination));
    ASSERT_TRUE(outcome.isSuccess) << outcome.rawOutput;
    std::ifstream in(destination / "Drafts" / "README.md");
    const std::string readme(std::istreambuf_iterator<char>(in), {});
    std::string cmake = fencedBlock(readme, "cmake");
    const std::string placeholder = "/path/to/Drafts";
    ASSERT_NE(cmake.find(placeholder), std::string::npos) << readme;
    cmake.replace(cmake.find(placeholder), placeholder.size(), (destination / "Drafts").string());
    const std::string program = fencedBlock(readme, "cpp");
    ASSERT_NE(program.find("int main()"), std::string::npos) << readme;

    // A keyword knowledge package of two chunks.
    const auto document = std::make_shared<const model::SourceDocument>();
    std::vector<model::ChunkEntry> chunks;
    for (const char* text : {"A bowline makes a fixed loop at the end of a rope.",
                             "Cumulus clouds that tower by noon bring storms."}) {
        model::DocumentChunk chunk;
        chunk.breadcrumb = {"Field Handbook", text};
        chunk.text = text;
        chunk.tokenCount = 12;
        chunks.push_back({document, chunk});
    }
    model::BuildSettings settings;
    settings.index = model::IndexKind::keyword;
    const std::string knowledgeName = query::ragPackageName("Field Handbook");
    const std::string knowledge = query::packageIdentifier(knowledgeName);
    const Result<fs::path> knowledgePackage =
        query::writeRAGPackage(knowledgeName, test::EndToEndHome::emptyFolder("readme-knowledge"), settings,
                               chunks, runtimePackagePath());
    ASSERT_TRUE(knowledgePackage) << knowledgePackage.error().message();
    const std::string addKnowledge = "add_subdirectory(\"" + knowledgePackage->string() +
                                     "\" \"${CMAKE_BINARY_DIR}/" + knowledge + "\")\n";

    for (const bool knowledgeFirst : {true, false}) {
        SCOPED_TRACE(knowledgeFirst ? "the knowledge package first" : "the flow package first");
        const fs::path project = test::EndToEndHome::emptyFolder("readme-consumer");
        std::ofstream(project / "CMakeLists.txt")
            << "cmake_minimum_required(VERSION 3.25)\nproject(ReadmeConsumer LANGUAGES CXX)\n"
               "add_executable(your_program main.cpp)\n"
            << (knowledgeFirst ? addKnowledge + cmake : cmake + addKnowledge)
            << "add_executable(both both.cpp)\ntarget_link_libraries(both PRIVATE Drafts " << knowledge
            << ")\n";
        std::ofstream(project / "main.cpp") << program;
        std::ofstream(project / "both.cpp")
            << "#include <iostream>\n\n#include \"Drafts/Drafts.hpp\"\n#include \"" << knowledge << "/"
            << knowledge << ".hpp\"\n\nint main()\n{\n"
            << "    for (const auto& chunk : " << knowledge << "::search(\"rope loop\", 1))\n"
            << "        std::cout << chunk.text << '\\n';\n"
            << "    Drafts::Drafting flow;\n"
            << "    const Drafts::FlowRun run = flow.run(R\"({\"request\": \"Say hello\", \"tone\": "
               "\"warm\"})\");\n"
            << "    std::cout << (run.ok() ? run.result : run.error) << '\\n';\n"
            << "    return run.ok() ? 0 : 1;\n}\n";
        const fs::path build = test::EndToEndHome::emptyFolder("readme-build");
        ASSERT_EQ(test::buildForRelease(project, build), "");

        server.clearRequests();
        server.enqueue(ScriptedReply::text("A draft."));
        const test::ProgramOutcome ran = test::runProgram((build / "your_program").string(), {});
        EXPECT_EQ(ran.exitCode, 0) << ran.output;
        EXPECT_EQ(ran.output, "A draft.\n");
        const auto asked = server.requests("/v1/chat/completions");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_NE(asked[0].body.find(R"(\"request\": \"text\")"), std::string::npos) << asked[0].body;
        EXPECT_NE(asked[0].body.find(R"(\"tone\": \"text\")"), std::string::npos) << asked[0].body;

        server.enqueue(ScriptedReply::text("Another draft."));
        const test::ProgramOutcome both = test::runProgram((build / "both").string(), {});
        EXPECT_EQ(both.exitCode, 0) << both.output;
        EXPECT_EQ(both.output, "A bowline makes a fixed loop at the end of a rope.\nAnother draft.\n");
    }
}

std::string repeated(std::string_view piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// An index of `count` chunks with 384-dimension unit embeddings; chunk `count / 2` alone says hello.
model::RAGIndex harbourLog(int count)
{
    std::mt19937_64 random(11);
    std::normal_distribution<double> component(0.0, 1.0);
    model::RAGIndex index(Uuid::make(), "Harbour log");
    model::SourceDocument source;
    source.name = "Harbour log.md";
    model::ChunkList chunks(static_cast<std::size_t>(count));
    for (int c = 0; c < count; ++c) {
        model::DocumentChunk& chunk = chunks[static_cast<std::size_t>(c)];
        chunk.index = c;
        chunk.breadcrumb = {source.name, "Day " + std::to_string(c)};
        chunk.text = c == count / 2
                         ? "Say hello to the lighthouse keeper of pier " + std::to_string(c) + "."
                         : "Day " + std::to_string(c) + ": tides, wind and the boats that came in.";
        std::vector<double> embedding(384);
        double length = 0;
        for (double& x : embedding) {
            x = component(random);
            length += x * x;
        }
        for (double& x : embedding) x /= std::sqrt(length);
        chunk.embedding = model::Embedding(embedding);
    }
    index.chunksByDocument[source.id] = Shared<model::ChunkList>(std::move(chunks));
    index.sources.push_back(std::move(source));
    return index;
}

// One consumer project, built for release as its user would build it (-O3 and NDEBUG, -Wall -Wextra as
// errors, CTest and CPack on: they keep "test" and "package" for themselves), takes in a package for
// each name: names in one case that clash with nothing and keep their spelling, a name of each reserved
// kind, and the longest names that export, in scripts of one to four bytes a letter. The packages lie
// in a folder whose path holds ";" and glob characters. The consumer's program links every package
// that has a plain target name and includes its header beside <cstring> and <cmath>. The package
// named after a keyword carries the flows with long and reserved names. The package "notes" carries
// a flow over an index of 3,000 chunks with their embeddings, and the consumer's program runs it
// against the stand-in server: the runtime copy builds without a warning, and the flow's data that
// the assembler embedded reads back whole. A flow named NDEBUG and one named Tools (its package has no
// tools) build; the package "faq" carries a flow that calls two tools sharing a name, and the program
// overrides both of their functions.
TEST_F(EndToEndTest, OneConsumerBuildsPackagesOfEveryNameAndOneCarryingAnIndex)
{
    std::vector<model::Flow> flows;
    for (const std::string& name :
         {std::string("Drafting"), repeated("a", 210), repeated("\u4E2D", 35), repeated("b", 255),
          repeated("c", 300), repeated("\u6587", 300), std::string("NULL"), std::string("int"),
          std::string("NDEBUG"), std::string("Tools")}) {
        model::Flow flow = state.flows().front();
        flow.id = Uuid::make();
        flow.name = name;
        flows.push_back(flow);
    }
    // Writer -> lookup -> lookup (another tool of the same name) -> End.
    model::ToolDefinition lookupOrder = model::ToolDefinition::makeNew("lookup");
    lookupOrder.arguments = {model::AgentProperty{}};
    lookupOrder.arguments[0].name = "orderId";
    model::ToolDefinition lookupCustomer = model::ToolDefinition::makeNew("lookup");
    model::Flow toolFlow =
        withStepsAfterWriter({model::ToolNode{lookupOrder.id}, model::ToolNode{lookupCustomer.id}});
    toolFlow.id = Uuid::make();
    toolFlow.name = "Lookups";
    model::RAGIndex index = harbourLog(3000);
    model::Agent reader = state.agents().front();
    reader.ragAttachments = {model::AgentRAGAttachment{Uuid::make(), index.id, 3, 0.01}};

    struct Package {
        std::string name;
        std::string target;  // empty for a long name: a bounded identifier
    };
    const std::vector<Package> packages = {
        {"int", "int_"},        // a keyword: first, it carries the long and the reserved flow names
        {"typeof", "typeof_"},  // a keyword of the GNU dialect CMake compiles C++20 with
        {"notes", "notes"},
        {"faq", "faq"},
        {"docs", "docs"},
        {"Notes", "Notes"},
        {"FAQ", "FAQ"},
        {"test", "test_"},  // a CMake target
        {"all", "all_"},
        {"install", "install_"},
        {"package", "package_"},
        {"CMAKE", "CMAKE_"},    // the prefix of CMake's variables
        {"NULL", "NULL_"},      // a macro of the C headers
        {"free", "free_"},      // a function they declare
        {"std", "std_"},        // a namespace
        {"main", "main_"},      // the program's own function
        {"NDEBUG", "NDEBUG_"},  // the macro of a release build
        // Keywords of target_link_libraries, where the consumer names the package.
        {"debug", "debug_"},
        {"optimized", "optimized_"},
        {"general", "general_"},
        {"PUBLIC", "PUBLIC_"},
        {"PRIVATE", "PRIVATE_"},
        {"INTERFACE", "INTERFACE_"},
        // Functions GCC declares by itself, which <cstring> and <cmath> declare again.
        {"index", "index_"},
        {"strlen", "strlen_"},
        {"sqrt", "sqrt_"},
        {"memcpy", "memcpy_"},
        {"strtok", "strtok_"},  // declared by <cstring> alone
        // The longest names in each width of letter, and those that once exported without building.
        {std::string(flow::kMaxPackageNameBytes, 'a'), std::string(flow::kMaxPackageNameBytes, 'a')},
        {repeated("\u6587", 66), ""},
        {repeated("\u00E9", 99), ""},
        {repeated("\U0001D400", 49), ""},
        {repeated("\u65E5", 42), ""},
        {repeated("\u00E9", 42), ""},
        {repeated("\U0001D400", 26), ""},
    };
    const fs::path destination = test::EndToEndHome::emptyFolder("names/kits; [v2]*");
    std::string consumer =
        "cmake_minimum_required(VERSION 3.25)\nproject(NamesConsumer LANGUAGES CXX)\nenable_testing()\n"
        "include(CPack)\n";
    std::string linked;
    std::string included;
    std::string used;
    for (std::size_t i = 0; i < packages.size(); ++i) {
        const std::string& packageName = packages[i].name;
        SCOPED_TRACE(packageName);
        const bool carriesIndex = packageName == "notes";
        const bool callsTools = packageName == "faq";
        const ExportOutcome outcome = test::wait(
            exportFlows(i == 0 ? flows : std::vector<model::Flow>{callsTools ? toolFlow : flows.front()},
                        carriesIndex ? std::vector<model::Agent>{reader} : state.agents(),
                        callsTools ? std::vector<model::ToolDefinition>{lookupOrder, lookupCustomer}
                                   : std::vector<model::ToolDefinition>{},
                        carriesIndex ? std::vector<model::RAGIndex>{index} : std::vector<model::RAGIndex>{},
                        packageName, destination));
        ASSERT_TRUE(outcome.isSuccess) << outcome.rawOutput;
        ASSERT_TRUE(fs::exists(destination / packageName / "CMakeLists.txt"));
        consumer += "add_subdirectory(\"" + (destination / packageName).string() + "\" package" +
                    std::to_string(i) + ")\n";
        const std::string& target = packages[i].target;
        if (target.empty()) continue;
        linked += " " + target;
        included += "#include \"" + target + "/" + target + ".hpp\"\n";
        used += "static_assert(sizeof(" + target + "::FlowRun) > 0);\n";
    }
    EXPECT_EQ(test::carriedRuntimeDiffers(destination / "notes"), "");
    EXPECT_GT(fs::file_size(destination / "notes" / "src" / "specs" / "Drafting.json"), 3000u * 384u * 4u);
    consumer += "add_executable(consumer main.cpp)\ntarget_link_libraries(consumer PRIVATE" + linked + ")\n";
    const fs::path project = test::EndToEndHome::emptyFolder("names-consumer");
    std::ofstream(project / "CMakeLists.txt") << consumer;
    used += "static_assert(sizeof(int_::NDEBUG2) > 0 && sizeof(int_::Tools) > 0);\n";
    std::ofstream(project / "main.cpp")
        << "#include <cmath>\n#include <cstring>\n#include <iostream>\n\n" + included + "\n" + used + R"cpp(
        // Each of the two tools named "lookup" has a function of its own.
        struct ProgramLookups : faq::Tools {
            std::string lookup(const faq::ToolCall& call) override { return call.argumentsJSON; }
            std::string lookup2(const faq::ToolCall&) override { return "{}"; }
        };

        int main()
        {
            char copy[8] = {};
            std::memcpy(copy, "hello", 6);
            if (std::strlen(copy) != 5 || std::sqrt(16.0) != 4.0) return 2;
            ProgramLookups lookups;
            const faq::Lookups lookupFlow(lookups);
            static_cast<void>(lookupFlow);
            notes::Drafting flow;
            const notes::FlowRun run = flow.run(R"({"request": "Say hello"})");
            std::cout << (run.ok() ? "ok: " + run.result : "failed: " + run.error) << '\n';
            return run.ok() ? 0 : 1;
        }
    )cpp";
    const fs::path build = test::EndToEndHome::emptyFolder("names-build");
    ASSERT_EQ(test::buildForRelease(project, build), "");
    for (std::size_t i = 0; i < packages.size(); ++i) {
        SCOPED_TRACE(packages[i].name);
        std::vector<std::string> libraries;
        for (const auto& entry : fs::directory_iterator(build / ("package" + std::to_string(i))))
            if (entry.path().extension() == ".a") libraries.push_back(entry.path().filename().string());
        ASSERT_EQ(libraries.size(), 1u);
        if (!packages[i].target.empty()) {
            EXPECT_EQ(libraries[0], "lib" + packages[i].target + ".a");
        }
        EXPECT_LE(libraries[0].size(), 3 + flow::kMaxFileStemBytes + 2);
    }

    // The program runs the flow over the index it carries; once the flow's data file changes, a build
    // embeds the new bytes.
    for (const std::string keeper : {"keeper", "warden"}) {
        SCOPED_TRACE(keeper);
        if (keeper == "warden") {
            const fs::path spec = destination / "notes" / "src" / "specs" / "Drafting.json";
            std::ifstream in(spec, std::ios::binary);
            std::string json(std::istreambuf_iterator<char>(in), {});
            in.close();
            for (std::size_t at = json.find("lighthouse keeper"); at != std::string::npos;
                 at = json.find("lighthouse keeper", at))
                json.replace(at, 17, "lighthouse warden");
            std::ofstream(spec, std::ios::binary | std::ios::trunc) << json;
            const test::ProgramOutcome rebuilt =
                test::runCMake({"--build", QString::fromStdString(build.string())});
            ASSERT_EQ(rebuilt.exitCode, 0) << rebuilt.output;
            EXPECT_NE(rebuilt.output.find("Drafting.cpp.o"), std::string::npos) << rebuilt.output;
        }
        server.clearRequests();
        server.enqueue(ScriptedReply::text("Hello, " + keeper + "."));
        const test::ProgramOutcome ran = test::runProgram((build / "consumer").string(), {});
        EXPECT_EQ(ran.exitCode, 0) << ran.output;
        EXPECT_EQ(ran.output, "ok: Hello, " + keeper + ".\n");
        const auto asked = server.requests("/v1/chat/completions");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_NE(asked[0].body.find("lighthouse " + keeper + " of pier 1500"), std::string::npos)
            << asked[0].body.substr(0, 2000);
    }
}

// A text field of an input, an output or a tool's arguments.
wire::AgentProperty textField(std::string name)
{
    wire::AgentProperty field;
    field.name = std::move(name);
    return field;
}

// A program answers for one of a flow's two tools: Start -> Writer (an object with the order's id) ->
// lookupOrder -> "notify team" -> Reviewer -> End. Its function gets the tool's declared arguments
// from the Writer's output and the flow context, and what it returns reaches the Reviewer where the
// mock would, beside the other tool's mock; a function that throws fails the run, naming the tool.
TEST_F(EndToEndTest, AProgramAnswersForItsTools)
{
    model::Agent writerAgent = state.agents().front();
    writerAgent.output = model::AgentOutputKind::object({textField("orderId")});
    model::Agent reviewer = model::Agent::makeNew("Reviewer");
    reviewer.instructions = "Review the order.";
    model::ToolDefinition lookup = model::ToolDefinition::makeNew("lookupOrder");
    lookup.arguments = {textField("orderId"), textField("region"), textField("customer")};
    lookup.mockResponseJSON = R"({"status": "mocked"})";
    model::ToolDefinition notify = model::ToolDefinition::makeNew("notify team");
    notify.mockResponseJSON = R"({"sent": true})";

    model::Flow flow = withStepsAfterWriter(
        {model::ToolNode{lookup.id}, model::ToolNode{notify.id}, model::AgentNode{reviewer.id}});
    flow.name = "Orders";
    flow.startInput = {textField("request"), textField("region")};
    flow.contextFields = {textField("region")};

    const fs::path destination = test::EndToEndHome::emptyFolder("tools");
    const ExportOutcome outcome =
        test::wait(exportFlows({flow}, {writerAgent, reviewer}, {lookup, notify}, {}, "Shop", destination));
    ASSERT_TRUE(outcome.isSuccess) << outcome.rawOutput;

    const fs::path project = test::EndToEndHome::emptyFolder("tools-consumer");
    std::ofstream(project / "CMakeLists.txt")
        << "cmake_minimum_required(VERSION 3.25)\nproject(ToolsConsumer LANGUAGES CXX)\nadd_subdirectory(\"" +
               (destination / "Shop").string() +
               "\" shop)\nadd_executable(consumer main.cpp)\ntarget_link_libraries(consumer PRIVATE Shop)\n";
    std::ofstream(project / "main.cpp") << R"cpp(
#include <iostream>
#include <stdexcept>
#include <string>

#include "Shop/Shop.hpp"

        struct ProgramTools : Shop::Tools {
            bool fails = false;
            std::string lookupOrder(const Shop::ToolCall& call) override
            {
                if (fails) throw std::runtime_error("the order service is down");
                return "{\"program\": " + call.argumentsJSON +
                       ", \"order\": 18446744073709551615, \"id\": "
                       "123456789012345678901234567890, \"tiny\": 1e-400}";
            }
        };

        int main(int argc, char**)
        {
            ProgramTools tools;
            tools.fails = argc > 1;
            Shop::Orders flow(tools);
            const Shop::FlowRun run = flow.run(R"({"request": "Where is my order?", "region": "north"})");
            for (const Shop::TraceEvent& event : run.trace)
                if (event.kind == "toolCalled") std::cout << "called " << *event.node << ": " << event.detail << '\n';
            std::cout << (run.ok() ? "ok: " + run.result : "failed: " + run.error) << '\n';
            return run.ok() ? 0 : 1;
        }
    )cpp";
    const fs::path build = test::EndToEndHome::emptyFolder("tools-build");
    ASSERT_EQ(test::buildForRelease(project, build), "");

    server.clearRequests();
    server.enqueue(ScriptedReply::text(R"({"orderId": "A-17"})"));
    server.enqueue(ScriptedReply::text("Reviewed."));
    const test::ProgramOutcome answered = test::runProgram((build / "consumer").string(), {});
    EXPECT_EQ(answered.exitCode, 0) << answered.output;
    EXPECT_EQ(answered.output,
              "called lookupOrder: {\"program\": {\"orderId\":\"A-17\",\"region\":\"north\"}, \"order\": "
              "18446744073709551615, \"id\": 123456789012345678901234567890, \"tiny\": 1e-400}\n"
              "called notify team: {\"sent\": true}\n"
              "ok: Reviewed.\n");
    const auto asked = server.requests("/v1/chat/completions");
    ASSERT_EQ(asked.size(), 2u);
    std::string reviewerInput;
    for (const auto& message : asked[1].json["messages"])
        if (message["role"] == "user") reviewerInput = message["content"].get<std::string>();
    EXPECT_NE(reviewerInput.find(
                  "Tool results:\nlookupOrder: {\n  \"program\": {\n    \"orderId\": \"A-17\",\n"
                  "    \"region\": \"north\"\n  },\n  \"order\": 18446744073709551615,\n  \"id\": "
                  "123456789012345678901234567890,\n  \"tiny\": 1e-400\n}\nnotify team: {\n  \"sent\": "
                  "true\n}"),
              std::string::npos)
        << reviewerInput;
    EXPECT_EQ(reviewerInput.find("mocked"), std::string::npos) << reviewerInput;
    // The package's run asked the server for its models once, for both agents.
    EXPECT_EQ(server.requests("/v1/models").size(), 1u);

    server.clearRequests();
    server.enqueue(ScriptedReply::text(R"({"orderId": "A-17"})"));
    const test::ProgramOutcome thrown = test::runProgram((build / "consumer").string(), {"fail"});
    EXPECT_EQ(thrown.exitCode, 1) << thrown.output;
    EXPECT_EQ(thrown.output,
              "failed: \u201ClookupOrder\u201D: The program\u2019s function of this tool failed: the order "
              "service is down\n");
    EXPECT_EQ(server.requests("/v1/chat/completions").size(), 1u);
}

}  // namespace
}  // namespace lumisk::runner

// The built ExportCLI run on export requests made from flows the studio's flow compiler compiled, as
// the studio runs it: the package it writes is configured and built by CMake inside the tests and its
// classes run the flows against the scripted stand-in server; the success marker comes only when
// everything was written; folders it did not make are never touched; bad arguments are refused before
// anything is written; an earlier export of its own is replaced whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FlowDrawing.hpp"
#include "HandingCases.hpp"
#include "RunnerProcess.hpp"
#include "lumisk/flow/FlowExport.hpp"
#include "lumisk/flow/FlowPackage.hpp"
#include "lumisk/llm/ModelClient.hpp"
#include "lumisk/text/Text.hpp"
#include "lumisk/wire/Json.hpp"
#include "lumisk/wire/WireCoding.hpp"
#include "support/MessageNames.hpp"
#include "support/PackageSwitchChecks.hpp"
#include "support/StandInModelServer.hpp"
#include "support/TempDir.hpp"

namespace lumisk::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPackageName = "Caf\u00E9Flows";  // folder CaféFlows, namespace Caf_u00E9Flows

const fs::path kRuntimeSource = LUMISK_RUNTIME_SOURCE_DIR;

struct ProgramRun {
    int exitStatus = -1;
    std::vector<std::string> out;
    std::vector<std::string> err;
};

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment = {})
{
    RunnerProcess process(program, arguments, environment);
    ProgramRun run;
    if (!process.started()) return run;
    run.exitStatus = process.finish();
    run.out = process.outputLines;
    run.err = process.consoleLines;
    return run;
}

std::string joinedLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// A conversational flow whose history budget holds one earlier turn of short messages.
Project chat()
{
    Project p;
    p.flow = model::Flow::makeNew("Caf\u00E9 chat");
    p.flow.kind = wire::FlowKind::conversational;
    p.flow.maxHistoryTokens = 3;
    const Uuid helper = p.agent("Helper", "Be brief.");
    p.connect(p.start(), helper);
    p.connect(helper, p.end("reply", true));
    return p;
}

// The single-shot triage flow (with a typed start input) and the conversational chat.
std::vector<wire::WireFlowSpec> twoFlows()
{
    Project triageFlow = triage();
    triageFlow.flow.startInput = {property("request", wire::PropertyKind::string())};
    return {triageFlow.compile(), chat().compile()};
}

wire::WireProjectExportRequest exportRequest(std::vector<wire::WireFlowSpec> flows,
                                             const fs::path& destination,
                                             std::string packageName = kPackageName,
                                             const fs::path& runtime = kRuntimeSource)
{
    return {std::move(flows), std::move(packageName), destination.string(), runtime.string()};
}

// Writes the request where the studio would and runs ExportCLI on it.
ProgramRun exportCLI(const wire::WireProjectExportRequest& request, const fs::path& requestFolder)
{
    const fs::path path = requestFolder / "LumiskExportRequest-1.json";
    const Status written = wire::writeRequestFile(path, request);
    EXPECT_TRUE(written) << (written ? "" : written.error().message());
    return runProgram(LUMISK_EXPORT_CLI, {path.string()});
}

// Every file below `folder`, by relative path, with its contents.
std::map<std::string, std::string> tree(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string relative = fs::relative(it->path(), folder).string();
        files[relative] = it->is_regular_file() ? readFile(it->path()) : std::string("<folder>");
    }
    return files;
}

// The names in `folder` (not below it).
std::set<std::string> entries(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.insert(it->path().filename().string());
    return names;
}

// The runtime's files as a package copy holds them.
std::set<std::string> runtimeSourceFiles(const fs::path& folder)
{
    std::set<std::string> files;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        if (flow::isLeftOutOfCopies(*it)) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) files.insert(fs::relative(it->path(), folder).string());
    }
    return files;
}

// One exported package, built for the whole suite with this build's CMake and compiler: a consumer
// program links it over the runtime this build made, and the package alone is configured with its
// own runtime copy. The folders lie in the build tree and outlive the test program, so that ctest,
// which starts the program once per test, configures them once and then only rebuilds what the new
// export changed; a lock file keeps programs that run at once out of each other's way.
class ExportedPackageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        suite = std::make_unique<Suite>();
        Suite& s = *suite;
        fs::create_directories(s.work);
        s.lock = ::open((s.work / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (s.lock < 0 || ::flock(s.lock, LOCK_EX) != 0) {
            s.failure = "Couldn't lock " + s.work.string();
            return;
        }
        // The earlier run's package stays: this export replaces it, as a user's second export would.
        const fs::path packages = s.work / "packages";
        fs::create_directories(packages);
        for (const std::string& name : entries(packages))
            if (name != kPackageName) fs::remove_all(packages / name);

        s.flows = twoFlows();
        s.exported = exportCLI(exportRequest(s.flows, packages), s.work);
        if (s.exported.exitStatus != 0) {
            s.failure = "ExportCLI failed:\n" + joinedLines(s.exported.err);
            return;
        }
        const std::vector<std::string> tools{"-G",
                                             LUMISK_CMAKE_GENERATOR,
                                             "-DCMAKE_MAKE_PROGRAM=" LUMISK_MAKE_PROGRAM,
                                             "-DCMAKE_CXX_COMPILER=" LUMISK_CXX_COMPILER,
                                             "-DCMAKE_CXX_COMPILER_LAUNCHER=" LUMISK_CXX_LAUNCHER,
                                             "-DCMAKE_BUILD_TYPE=",
                                             "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Wpedantic -Werror"};

        // The package on its own: its CMakeLists.txt takes in the runtime copy it carries.
        std::vector<std::string> alone{"-S", (s.work / "packages" / kPackageName).string(), "-B",
                                       (s.work / "alone").string()};
        alone.insert(alone.end(), tools.begin(), tools.end());
        const ProgramRun configuredAlone = runProgram(LUMISK_CMAKE, alone);
        if (configuredAlone.exitStatus != 0) {
            s.failure = "configuring the package alone failed:\n" + joinedLines(configuredAlone.out) +
                        joinedLines(configuredAlone.err);
            return;
        }

        std::vector<std::string> configure{
            "-S",
            (fs::path(LUMISK_TEST_SUPPORT_DIR) / ".." / "fixtures" / "flow-package" / "consumer").string(),
            "-B",
            (s.work / "build").string(),
            "-DLumiskRuntime_DIR=" LUMISK_RUNTIME_BUILD_DIR,
            "-DFLOW_PACKAGES_DIR=" + (s.work / "packages").string()};
        configure.insert(configure.end(), tools.begin(), tools.end());
        const ProgramRun configured = runProgram(LUMISK_CMAKE, configure);
        if (configured.exitStatus != 0) {
            s.failure = "configuring the consumer failed:\n" + joinedLines(configured.out) +
                        joinedLines(configured.err);
            return;
        }
        const ProgramRun built = runProgram(LUMISK_CMAKE, {"--build", (s.work / "build").string(), "-j2"});
        if (built.exitStatus != 0) {
            s.failure = "building the consumer failed:\n" + joinedLines(built.out) + joinedLines(built.err);
            return;
        }
        if (joinedLines(built.out).find("lumisk_runtime") != std::string::npos)
            s.failure = "the runtime was built again:\n" + joinedLines(built.out);
    }

    static void TearDownTestSuite()
    {
        if (suite && suite->lock >= 0) ::close(suite->lock);  // lets the next program in
        suite.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE(server.listening());
        ASSERT_EQ(suite->failure, "");
    }

    void TearDown() override
    {
        for (const RecordedRequest& r : server.requests())
            EXPECT_EQ(r.authorization, std::string("Bearer ") + kTestApiKey);
    }

    fs::path package() const { return suite->work / "packages" / kPackageName; }

    // The consumer's runs: five lines each (ok, result, End case, error, event kinds).
    struct Run {
        std::string status, result, endCase, error, kinds;
    };
    std::vector<Run> consumer(const std::vector<std::string>& arguments, std::string modelURL = {},
                              const std::string& apiKey = kTestApiKey)
    {
        if (modelURL.empty()) modelURL = server.baseURL();
        const ProgramRun run = runProgram((suite->work / "build" / "consumer").string(), arguments,
                                          {{"LUMISK_MODEL_URL", modelURL},
                                           {"LUMISK_API_KEY", apiKey},
                                           {"LUMISK_MODEL_CONNECT_TIMEOUT", "2"},
                                           {"LUMISK_MODEL_IDLE_TIMEOUT", "30"},
                                           {"XDG_CONFIG_HOME", suite->config.path().string()}});
        EXPECT_EQ(run.exitStatus, 0) << joinedLines(run.err);
        EXPECT_EQ(run.out.size() % 5, 0u) << joinedLines(run.out);
        std::vector<Run> runs;
        for (std::size_t i = 0; i + 4 < run.out.size(); i += 5)
            runs.push_back({run.out[i], run.out[i + 1], run.out[i + 2], run.out[i + 3], run.out[i + 4]});
        for (const std::string& line : run.out) EXPECT_EQ(line.find(kTestApiKey), std::string::npos);
        return runs;
    }

    // The messages of each chat request the server received, as "role: content" lines.
    std::vector<std::vector<std::string>> chatMessages() const
    {
        std::vector<std::vector<std::string>> out;
        for (const RecordedRequest& r : server.requests("/v1/chat/completions")) {
            std::vector<std::string> messages;
            for (const auto& message : r.json["messages"])
                messages.push_back(message["role"].get<std::string>() + ": " +
                                   message["content"].get<std::string>());
            out.push_back(messages);
        }
        return out;
    }

    struct Suite {
        const fs::path work = LUMISK_TEST_WORK_DIR;
        int lock = -1;
        TempDir config;  // no model.conf
        std::vector<wire::WireFlowSpec> flows;
        ProgramRun exported;
        std::string failure;
    };
    static std::unique_ptr<Suite> suite;

    StandInModelServer server{StandInOptions{.apiKey = kTestApiKey}};
};

std::unique_ptr<ExportedPackageTest::Suite> ExportedPackageTest::suite;

TEST_F(ExportedPackageTest, SingleShotClassRunsItsFlowToAnEnd)
{
    server.enqueue(ScriptedReply::text(R"("refund")"));
    server.enqueue(ScriptedReply::text(R"({"amount": 250, "reason": "never arrived"})"));
    server.enqueue(ScriptedReply::text("Escalated as T-1."));
    server.enqueue(ScriptedReply::text(R"("other")"));
    std::vector<Run> runs = consumer({"triage", R"({"request":"My order never arrived"})"});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].status, "ok") << runs[0].error;
    EXPECT_EQ(runs[0].result, "Escalated as T-1.");
    EXPECT_EQ(runs[0].kinds,
              "flowStarted nodeEntered promptBuilt outputReceived routeTaken nodeEntered promptBuilt "
              "outputReceived branch toolCalled nodeEntered promptBuilt outputReceived flowFinished ");
    EXPECT_EQ(server.requests("/v1/chat/completions").size(), 3u);
    // The refund checker, routed to by the classifier's case, is asked the customer's request.
    EXPECT_EQ(chatMessages().at(1).back(), "user: My order never arrived");

    runs = consumer({"triage", R"({"request":"Where is the shop?"})"});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].status, "ok") << runs[0].error;
    EXPECT_EQ(runs[0].result, ".other");
    EXPECT_EQ(runs[0].endCase, "other");
}

// The package's runtime keeps what a person or a model wrote: an id in the input and the amount and id
// of an object output reach the agents digit for digit, while the branch still reads the amount as a
// number.
TEST_F(ExportedPackageTest, NumbersReachTheAgentsAsWritten)
{
    server.enqueue(ScriptedReply::text(R"("refund")"));
    server.enqueue(ScriptedReply::text(
        R"({"amount": 100000.0, "reason": "never arrived", "order": 123456789012345678901234567890})"));
    server.enqueue(ScriptedReply::text("Escalated."));
    const std::vector<Run> runs =
        consumer({"triage", R"({"request":"My order never arrived","order":-9223372036854775809})"});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].status, "ok") << runs[0].error;
    EXPECT_EQ(runs[0].endCase, "escalated");
    const std::vector<std::vector<std::string>> asked = chatMessages();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].back(),
              "user: {\n  \"request\": \"My order never arrived\",\n  \"order\": -9223372036854775809\n}");
    EXPECT_EQ(asked[2].back(),
              "user: {\n  \"amount\": 100000.0,\n  \"reason\": \"never arrived\",\n  \"order\": "
              "123456789012345678901234567890\n}\n\nTool results:\nEscalate: {\n  \"ticket\": \"T-1\"\n}");
}

TEST_F(ExportedPackageTest, SingleShotFailureComesBackWithItsError)
{
    const std::vector<Run> runs = consumer({"triage", R"({"request":"Hello"})"}, closedPortURL());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].status, "failed");
    EXPECT_EQ(runs[0].result, "");
    EXPECT_NE(runs[0].error.find("\u201CClassifier\u201D: "), std::string::npos) << runs[0].error;
    EXPECT_NE(runs[0].error.find("start the local model server"), std::string::npos) << runs[0].error;
    EXPECT_EQ(runs[0].kinds, "flowStarted nodeEntered error ");

    const std::vector<Run> notJSON = consumer({"triage", "{not json"});
    ASSERT_EQ(notJSON.size(), 1u);
    EXPECT_EQ(notJSON[0].status, "failed");
    EXPECT_NE(notJSON[0].error.find("The input isn't JSON"), std::string::npos) << notJSON[0].error;
    EXPECT_TRUE(server.requests().empty());
}

// A server that echoes the key where the ~300-character cut of its message falls inside it: the run's
// error names the refusal without any 8 characters of the key.
TEST_F(ExportedPackageTest, KeyEchoedAcrossTheCutNeverShowsInTheError)
{
    for (const char* path : {"/v1/models", "/v1/chat/completions"}) {
        SCOPED_TRACE(path);
        server.enqueue(path, ScriptedReply::httpStatus(401, keyEchoingErrorBody(280)));
        const std::vector<Run> runs = consumer({"triage", R"({"request":"Hello"})"});
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].status, "failed");
        EXPECT_NE(runs[0].error.find("answered 401 Unauthorized: " + std::string(llm::kServerTextLeftOut)),
                  std::string::npos)
            << runs[0].error;
        for (const std::string& field : {runs[0].result, runs[0].endCase, runs[0].error})
            EXPECT_EQ(secretPieceIn(field), "") << field;
    }
}

// Credentials in the server's URL and no API key: a server that echoes the Basic credentials libcurl
// sends for them across the cut of its message leaves no 8 characters of them or of the password in the
// run's error.
TEST_F(ExportedPackageTest, URLCredentialsEchoedByTheServerNeverShowInTheError)
{
    StandInModelServer open;  // asks for no key
    ASSERT_TRUE(open.listening());
    for (const auto& [url, encoded] : {std::pair{withUserAndPassword(open.baseURL()), kTestBasicCredentials},
                                       std::pair{withTokenAsUser(open.baseURL()), kTestBasicToken}})
        for (const char* path : {"/v1/models", "/v1/chat/completions"}) {
            SCOPED_TRACE(url + " " + path);
            const std::string sent = std::string("Basic ") + encoded;
            open.clearRequests();
            open.enqueue(path, ScriptedReply::httpStatus(401, keyEchoingErrorBody(280, sent)));
            const std::vector<Run> runs = consumer({"triage", R"({"request":"Hello"})"}, url, "");
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_EQ(runs[0].status, "failed");
            EXPECT_NE(
                runs[0].error.find("answered 401 Unauthorized: " + std::string(llm::kServerTextLeftOut)),
                std::string::npos)
                << runs[0].error;
            for (const std::string& field : {runs[0].result, runs[0].endCase, runs[0].error})
                EXPECT_EQ(secretPieceIn(field), "") << field;
            ASSERT_FALSE(open.requests().empty());
            for (const RecordedRequest& r : open.requests()) EXPECT_EQ(r.authorization, sent);
        }
}

// The package's runtime writes values as the runner does: an input of nested arrays as deep as a
// reader takes runs, and the text the model reads grows with the input's size, not with the square of
// its depth.
TEST_F(ExportedPackageTest, DeeplyNestedInputRunsWithTextLinearInItsSize)
{
    const std::size_t levels = wire::kMaxNesting - 1;  // inside the input's object
    const std::string input = R"({"request":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    const TempDir folder;
    server.enqueue(ScriptedReply::text(R"("other")"));
    const std::vector<Run> runs = consumer({"triage", "@" + folder.write("deep.json", input).string()});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].status, "ok") << runs[0].error;
    EXPECT_EQ(runs[0].result, ".other");
    const std::vector<std::vector<std::string>> asked = chatMessages();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_LT(asked[0].back().size(), input.size() + 1000);
    EXPECT_NE(asked[0].back().find(std::string(levels - 20, '[')), std::string::npos);
}

TEST_F(ExportedPackageTest, ConversationalClassKeepsTrimsAndResetsItsHistory)
{
    for (const char* reply : {"Hi!", "Sorry.", "Tomorrow.", "Hello again."})
        server.enqueue(ScriptedReply::text(reply));
    const std::vector<Run> runs = consumer({"chat", "Hello", "Late", "When", "reset", "Hey"});
    ASSERT_EQ(runs.size(), 4u);
    const char* results[] = {"Hi!", "Sorry.", "Tomorrow.", "Hello again."};
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].status, "ok") << runs[i].error;
        EXPECT_EQ(runs[i].result, results[i]);
        EXPECT_EQ(runs[i].endCase, "reply");
    }
    // Each earlier turn estimates 2 tokens and the budget is 3: the third message goes with the
    // second turn only; after the reset, with none.
    const std::vector<std::vector<std::string>> expected{
        {"system: Be brief.", "user: Hello"},
        {"system: Be brief.", "user: Hello", "assistant: Hi!", "user: Late"},
        {"system: Be brief.", "user: Late", "assistant: Sorry.", "user: When"},
        {"system: Be brief.", "user: Hey"},
    };
    EXPECT_EQ(chatMessages(), expected);
}

TEST_F(ExportedPackageTest, PackageCarriesTheFlowsAsDataTheRuntimeAndAReadme)
{
    EXPECT_EQ(suite->exported.out, std::vector<std::string>{"EXPORT_SUCCEEDED"});
    for (const std::string& line : suite->exported.err) EXPECT_EQ(line.rfind("\u25B8 ", 0), 0u) << line;

    const fs::path root = package();
    for (const char* file :
         {"CMakeLists.txt", "README.md", ".lumisk-flow-package", "include/Caf_u00E9Flows/Caf_u00E9Flows.hpp",
          "src/Caf_u00E9Flows.cpp", "src/FlowSpecs.hpp", "src/specs/SupportTriage.cpp",
          "src/specs/SupportTriage.json", "src/specs/Caf_u00E9Chat.cpp", "src/specs/Caf_u00E9Chat.json"})
        EXPECT_TRUE(fs::is_regular_file(root / file)) << file;
    EXPECT_EQ(entries(suite->work / "packages"), std::set<std::string>{kPackageName});

    // The runtime copy: every source file, no build product.
    EXPECT_EQ(runtimeSourceFiles(root / "LumiskRuntime"), runtimeSourceFiles(kRuntimeSource));
    EXPECT_FALSE(fs::exists(root / "LumiskRuntime" / ".build"));

    // The sources are ASCII and hold no text of the project; the flows are data files beside them.
    const std::vector<std::string> projectTexts{"Support triage", "Caf\u00E9 chat", "Sort the request.",
                                                "Refund checker", "Be brief.",      "ticket"};
    for (const auto& [relative, text] : tree(root)) {
        if (relative.rfind("LumiskRuntime", 0) == 0 || relative == "README.md" || text == "<folder>" ||
            fs::path(relative).extension() == ".json")
            continue;
        SCOPED_TRACE(relative);
        EXPECT_TRUE(std::all_of(text.begin(), text.end(),
                                [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
        for (const std::string& projectText : projectTexts)
            EXPECT_EQ(text.find(projectText), std::string::npos);
    }
    const char* specs[] = {"SupportTriage.json", "Caf_u00E9Chat.json"};
    for (std::size_t i = 0; i < 2; ++i) {
        Result<wire::WireFlowSpec> read = wire::decodeFlowSpec(readFile(root / "src" / "specs" / specs[i]));
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(*read, suite->flows[i]);
    }

    const std::string readme = readFile(root / "README.md");
    for (const char* part :
         {"### `SupportTriage` \u2014 `Support triage` (single-shot)", "- `request` \u2014 String",
          "\"request\": \"text\"", "Ends: `.escalated` (carries the last output), `.approved`, `.other`.",
          "### `Caf_u00E9Chat` \u2014 `Caf\u00E9 chat` (conversational)",
          "the newest turns that fit 3 tokens", "Ends: `.reply` (carries", "LUMISK_MODEL_URL",
          "target_link_libraries(your_program PRIVATE Caf_u00E9Flows)"})
        EXPECT_NE(readme.find(part), std::string::npos) << part << "\n" << readme;
    EXPECT_EQ(readme.find(kTestApiKey), std::string::npos);
}

// Exports that need no build.
class ExportCLITest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path destination() const { return dir.path() / "out"; }
    void SetUp() override { fs::create_directories(destination()); }
};

// A runtime folder that is far larger than the runtime: the export stops while it copies.
fs::path oversizedRuntime(const fs::path& folder)
{
    fs::create_directories(folder);
    std::ofstream(folder / "CMakeLists.txt") << "project(LumiskRuntime)\n";
    std::ofstream(folder / "huge.bin").close();
    fs::resize_file(folder / "huge.bin", flow::kMaxRuntimeBytes + 1);  // sparse: no disk space used
    return folder;
}

TEST_F(ExportCLITest, FailingExportPrintsNoMarkerAndLeavesTheDestinationAsItWas)
{
    const fs::path runtime = oversizedRuntime(dir.path() / "runtime");
    // Into an empty folder, and over an earlier export of its own.
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over an earlier export" : "into an empty folder");
        if (earlier) {
            const ProgramRun first = exportCLI(exportRequest({chat().compile()}, destination()), dir.path());
            ASSERT_EQ(first.exitStatus, 0) << joinedLines(first.err);
        }
        const std::map<std::string, std::string> before = tree(destination());
        const ProgramRun run =
            exportCLI(exportRequest(twoFlows(), destination(), kPackageName, runtime), dir.path());
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_TRUE(run.out.empty()) << joinedLines(run.out);
        ASSERT_FALSE(run.err.empty());
        EXPECT_EQ(run.err.back().rfind("\u2717 The runtime package folder ", 0), 0u) << run.err.back();
        EXPECT_EQ(tree(destination()), before);
    }
}

// A stop signal while the package is written ends the export with its "\u2717 " line and exit 1: no
// marker, no staging folder left, and an earlier export in the destination as it was.
TEST_F(ExportCLITest, StopSignalsEndTheExportAndLeaveTheDestinationAsItWas)
{
    const ProgramRun first = exportCLI(exportRequest({chat().compile()}, destination()), dir.path());
    ASSERT_EQ(first.exitStatus, 0) << joinedLines(first.err);
    const std::map<std::string, std::string> before = tree(destination());

    // A runtime of many small files: copying it takes far longer than a signal takes to arrive.
    const fs::path runtime = dir.path() / "runtime";
    fs::create_directories(runtime / "src");
    std::ofstream(runtime / "CMakeLists.txt") << "project(LumiskRuntime)\n";
    for (int i = 0; i < 10'000; ++i)
        std::ofstream(runtime / "src" / ("Part" + std::to_string(i) + ".cpp")) << "// part " << i << "\n";
    const fs::path request = dir.path() / "LumiskExportRequest-2.json";
    const Status written =
        wire::writeRequestFile(request, exportRequest(twoFlows(), destination(), kPackageName, runtime));
    ASSERT_TRUE(written) << (written ? "" : written.error().message());

    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        RunnerProcess exporter(LUMISK_EXPORT_CLI, {request.string()}, {});
        ASSERT_TRUE(exporter.started());
        std::optional<std::string> line;
        while ((line = exporter.nextConsoleLine()) &&
               !line->starts_with("\u25B8 Copying the runtime from ")) {
        }
        ASSERT_TRUE(line) << joinedLines(exporter.consoleLines);
        exporter.signal(number);
        EXPECT_EQ(exporter.finish(), 1);
        EXPECT_TRUE(exporter.outputLines.empty()) << joinedLines(exporter.outputLines);
        ASSERT_FALSE(exporter.consoleLines.empty());
        EXPECT_EQ(exporter.consoleLines.back(), "\u2717 The export was stopped before it finished.");
        EXPECT_EQ(tree(destination()), before);
    }
}

// The export goes on by itself when the studio that started it is killed: a request the studio named
// as handed is removed as soon as it is read, before any file is written. A request run by hand, or
// one the tool merely finds open (a lock, a shell's redirection), is the user's and stays.
TEST_F(ExportCLITest, OnlyTheRequestTheStudioNamedAsHandedIsRemovedOnceRead)
{
    const fs::path other = dir.write("other.json", "{}");
    for (const HandingCase& c : handingCases()) {
        SCOPED_TRACE(c.name);
        const fs::path request = dir.path() / "LumiskExportRequest-3.json";
        const Status written = wire::writeRequestFile(request, exportRequest(twoFlows(), destination()));
        ASSERT_TRUE(written) << (written ? "" : written.error().message());
        const auto [program, arguments] = handingCommand(c, request, LUMISK_EXPORT_CLI, other);
        RunnerProcess exporter(program, arguments, {});
        ASSERT_TRUE(exporter.started());
        // Read by now, and nothing of the package written yet.
        std::optional<std::string> line;
        while ((line = exporter.nextConsoleLine()) &&
               !line->starts_with("\u25B8 Copying the runtime from ")) {
        }
        ASSERT_TRUE(line) << joinedLines(exporter.consoleLines);
        EXPECT_EQ(fs::exists(request), !c.handed);
        ASSERT_EQ(exporter.finish(), 0) << joinedLines(exporter.consoleLines);
        EXPECT_EQ(exporter.outputLines, std::vector<std::string>{std::string(flow::kExportSucceeded)});
        EXPECT_EQ(fs::exists(request), !c.handed);
        EXPECT_TRUE(fs::exists(other));
    }
}

TEST_F(ExportCLITest, RefusesAFolderItDidNotMake)
{
    struct Case {
        const char* name;
        void (*make)(const fs::path& target);
        const char* refusal = "wasn't made by a flow export";
    };
    const Case cases[] = {
        {"a knowledge package",
         [](const fs::path& target) {
             fs::create_directories(target / "src");
             std::ofstream(target / ".lumisk-knowledge-package") << "knowledge\nCMakeLists.txt\n";
             std::ofstream(target / "CMakeLists.txt") << "project(NotesRAG)\n";
         }},
        {"a flow package that holds a knowledge package's marker",
         [](const fs::path& target) {
             fs::create_directories(target);
             std::ofstream(target / ".lumisk-flow-package") << "flow\n";
             std::ofstream(target / ".lumisk-knowledge-package") << "knowledge\n";
         },
         "already exists and was made by a knowledge package export, so it is left as it is"},
        {"a folder of the user's",
         [](const fs::path& target) {
             fs::create_directories(target / "src");
             std::ofstream(target / "src" / "mine.cpp") << "int mine;\n";
         }},
        {"an empty folder", [](const fs::path& target) { fs::create_directories(target); }},
        {"a file", [](const fs::path& target) { std::ofstream(target) << "notes\n"; }},
        {"a marker that is a folder",
         [](const fs::path& target) { fs::create_directories(target / ".lumisk-flow-package"); }},
        {"a link to a folder of the user's",
         [](const fs::path& target) {
             const fs::path elsewhere = target.parent_path().parent_path() / "elsewhere";
             fs::create_directories(elsewhere);
             std::ofstream(elsewhere / "mine.txt") << "mine\n";
             fs::create_directory_symlink(elsewhere, target);
         }},
        {"a link to a file",
         [](const fs::path& target) {
             const fs::path elsewhere = target.parent_path().parent_path() / "elsewhere";
             std::ofstream(elsewhere) << "mine\n";
             fs::create_symlink(elsewhere, target);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(destination());
        fs::remove_all(dir.path() / "elsewhere");
        fs::create_directories(destination());
        c.make(destination() / kPackageName);
        const std::map<std::string, std::string> before = tree(destination());
        const ProgramRun run = exportCLI(exportRequest(twoFlows(), destination()), dir.path());
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_TRUE(run.out.empty()) << joinedLines(run.out);
        ASSERT_FALSE(run.err.empty());
        EXPECT_NE(run.err.back().find(c.refusal), std::string::npos) << run.err.back();
        EXPECT_EQ(tree(destination()), before);
        EXPECT_EQ(entries(destination()), std::set<std::string>{kPackageName});  // no staging folder left
    }
}

TEST_F(ExportCLITest, BadArgumentsAreRefusedBeforeAnythingIsWritten)
{
    const fs::path noManifest = dir.path() / "empty-runtime";
    fs::create_directories(noManifest);
    const fs::path aFile = dir.write("notes.txt", "notes");
    struct Case {
        std::string what;
        std::string packageName;
        std::string destination;
        std::string runtime;
        bool noFlows;
        std::string expected;  // a part of the failure line
    };
    const std::string out = destination().string();
    const std::string runtime = kRuntimeSource.string();
    const Case cases[] = {
        {"empty name", "", out, runtime, false, "The package name is empty"},
        {"a space", "My Flows", out, runtime, false, "has characters other than letters and digits"},
        {"a slash", "a/b", out, runtime, false, "has characters other than letters and digits"},
        {"dots", "..", out, runtime, false, "has characters other than letters and digits"},
        {"a line break", "Flows\n2", out, runtime, false, "has characters other than letters and digits"},
        {"too long", std::string(200, 'a'), out, runtime, false, "more than the 199 bytes"},
        {"no destination", kPackageName, "", runtime, false, "No destination folder is given"},
        {"relative destination", kPackageName, "out", runtime, false, "isn't an absolute path"},
        {"missing destination", kPackageName, out + "/missing", runtime, false, "doesn't exist"},
        {"destination is a file", kPackageName, aFile.string(), runtime, false, "isn't a folder"},
        {"no runtime", kPackageName, out, "", false, "No runtime package folder is given"},
        {"runtime without manifest", kPackageName, out, noManifest.string(), false,
         "holds no CMakeLists.txt"},
        {"missing runtime", kPackageName, out, (dir.path() / "nowhere").string(), false,
         "holds no CMakeLists.txt"},
        {"destination inside the runtime", kPackageName, (kRuntimeSource / "include").string(), runtime,
         false, "lies inside the runtime package folder"},
        {"no flows", kPackageName, out, runtime, true, "holds no flow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wire::WireProjectExportRequest request{c.noFlows ? std::vector<wire::WireFlowSpec>{} : twoFlows(),
                                               c.packageName, c.destination, c.runtime};
        const auto withoutRequest = [this] {
            std::map<std::string, std::string> files = tree(dir.path());
            files.erase("LumiskExportRequest-1.json");
            return files;
        };
        const std::map<std::string, std::string> before = withoutRequest();
        const ProgramRun run = exportCLI(request, dir.path());
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_TRUE(run.out.empty()) << joinedLines(run.out);
        ASSERT_FALSE(run.err.empty());
        EXPECT_EQ(run.err.back().rfind("\u2717 ", 0), 0u) << run.err.back();
        EXPECT_NE(run.err.back().find(c.expected), std::string::npos) << run.err.back();
        EXPECT_NE(run.err.back().find(" \u2014 "), std::string::npos) << "no remedy: " << run.err.back();
        EXPECT_EQ(withoutRequest(), before);
    }
}

TEST_F(ExportCLITest, UnreadableRequestsExitWithTwo)
{
    const std::string valid = *wire::encodeJson(exportRequest(twoFlows(), destination()));
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string expected;
    };
    const Case cases[] = {
        {"no argument", {}, "ExportCLI takes one argument"},
        {"two arguments", {"a.json", "b.json"}, "ExportCLI takes one argument"},
        {"missing file", {(dir.path() / "missing.json").string()}, "missing.json"},
        {"a folder", {dir.path().string()}, ""},
        {"not JSON", {dir.write("a.json", "export please").string()}, "isn't a readable export request"},
        {"truncated",
         {dir.write("b.json", valid.substr(0, valid.size() / 2)).string()},
         "isn't a readable export request"},
        {"a run request",
         {dir.write("c.json", R"({"flow":{},"runtimePath":"","packageDirectory":"","inputJSON":""})")
              .string()},
         "isn't a readable export request"},
        {"wrong type",
         {dir.write("d.json",
                    R"({"flows":[],"packageName":7,"destinationDirectory":"","runtimeSourcePath":""})")
              .string()},
         "packageName"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = runProgram(LUMISK_EXPORT_CLI, c.arguments);
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_TRUE(run.out.empty()) << joinedLines(run.out);
        ASSERT_FALSE(run.err.empty());
        EXPECT_EQ(run.err.back().rfind("\u2717 ", 0), 0u) << run.err.back();
        EXPECT_NE(run.err.back().find(c.expected), std::string::npos) << run.err.back();
    }
    EXPECT_TRUE(entries(destination()).empty());
}

// A re-export replaces what the earlier export wrote and keeps everything else in the folder: a
// user's notes beside the package's files and a folder of the user's sources stay, the compiled files of
// a flow that is no longer exported go.
TEST_F(ExportCLITest, ExportingAgainKeepsTheUsersFiles)
{
    const ProgramRun first = exportCLI(exportRequest(twoFlows(), destination()), dir.path());
    ASSERT_EQ(first.exitStatus, 0) << joinedLines(first.err);
    const fs::path package = destination() / kPackageName;
    ASSERT_TRUE(fs::exists(package / "src" / "specs" / "SupportTriage.cpp"));
    std::ofstream(package / "my-notes.txt") << "from before\n";
    fs::create_directories(package / "mysrc");
    std::ofstream(package / "mysrc" / "Main.cpp") << "int main() {}\n";
    std::ofstream(package / "src" / "specs" / "Mine.json") << "{}\n";

    const ProgramRun second = exportCLI(exportRequest({chat().compile()}, destination()), dir.path());
    ASSERT_EQ(second.exitStatus, 0) << joinedLines(second.err);
    EXPECT_EQ(second.out, std::vector<std::string>{"EXPORT_SUCCEEDED"});
    EXPECT_TRUE(fs::exists(package / "src" / "specs" / "Caf_u00E9Chat.cpp"));
    EXPECT_FALSE(fs::exists(package / "src" / "specs" / "SupportTriage.cpp"));
    EXPECT_FALSE(fs::exists(package / "src" / "specs" / "SupportTriage.json"));
    EXPECT_EQ(readFile(package / "my-notes.txt"), "from before\n");
    EXPECT_EQ(readFile(package / "mysrc" / "Main.cpp"), "int main() {}\n");
    EXPECT_EQ(readFile(package / "src" / "specs" / "Mine.json"), "{}\n");
    const std::string marker = readFile(package / ".lumisk-flow-package");
    EXPECT_NE(marker.find("\nsrc/specs/Caf_u00E9Chat.json\n"), std::string::npos) << marker;
    EXPECT_EQ(marker.find("my-notes"), std::string::npos) << marker;
    EXPECT_EQ(entries(destination()), std::set<std::string>{kPackageName});  // nothing left beside it
}

// A package folder that is a link to an earlier export's folder is that folder: the export goes
// into it, the link stays, and nothing is left beside the folder it leads to.
TEST_F(ExportCLITest, ALinkToAnEarlierExportIsItsFolder)
{
    const fs::path elsewhere = dir.path() / "elsewhere" / "Package";
    fs::create_directories(elsewhere.parent_path());
    const ProgramRun first =
        exportCLI(exportRequest({chat().compile()}, elsewhere.parent_path()), dir.path());
    ASSERT_EQ(first.exitStatus, 0) << joinedLines(first.err);
    fs::rename(elsewhere.parent_path() / kPackageName, elsewhere);
    fs::create_directory_symlink(elsewhere, destination() / kPackageName);
    std::ofstream(elsewhere / "my-notes.txt") << "mine\n";

    const ProgramRun second = exportCLI(exportRequest(twoFlows(), destination()), dir.path());
    ASSERT_EQ(second.exitStatus, 0) << joinedLines(second.err);
    EXPECT_TRUE(fs::is_symlink(destination() / kPackageName));
    EXPECT_TRUE(fs::exists(elsewhere / "src" / "specs" / "SupportTriage.cpp"));
    EXPECT_EQ(readFile(elsewhere / "my-notes.txt"), "mine\n");
    EXPECT_EQ(entries(elsewhere.parent_path()), std::set<std::string>{"Package"});
    EXPECT_EQ(entries(destination()), std::set<std::string>{kPackageName});
}

// A runtime of two files: enough for exports whose package is never built.
fs::path smallRuntime(const fs::path& folder)
{
    fs::create_directories(folder / "src");
    std::ofstream(folder / "CMakeLists.txt") << "project(LumiskRuntime)\n";
    std::ofstream(folder / "src" / "A.cpp") << "int a;\n";
    return folder;
}

std::string repeated(std::string_view piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// A flow, and the folder it is exported into, named with what would hide something or break a line:
// ExportCLI's lines show both escaped and cut, each on one line.
TEST(FlowExportNamesTest, ItsLinesShowNamesEscapedAndCut)
{
    TempDir dir;
    const fs::path runtime = smallRuntime(dir.path() / "runtime");
    for (const test::HidingName& row : test::hidingNames()) {
        SCOPED_TRACE(row.shown);
        Project p = chat();
        p.flow.name = row.name;
        // The folder named so too where a folder's name can be.
        const fs::path out = dir.path() / (row.name.size() <= 255 ? row.name : std::string("out"));
        fs::remove_all(out);
        fs::create_directories(out);
        const ProgramRun run = exportCLI(exportRequest({p.compile()}, out, "Flows", runtime), dir.path());
        ASSERT_EQ(run.exitStatus, 0) << joinedLines(run.err);
        const std::string writing =
            "\u25B8 Writing the flow \u201C" + row.shown + "\u201D as the class \u201C";
        const auto line = std::find_if(run.err.begin(), run.err.end(),
                                       [&](const std::string& l) { return l.starts_with(writing); });
        ASSERT_NE(line, run.err.end()) << joinedLines(run.err);
        // The class's name, as long as the flow's, is cut as a name is.
        const std::string className = line->substr(writing.size());
        EXPECT_TRUE(className.ends_with("\u201D")) << className;
        EXPECT_LE(className.size(), text::kQuotedValueLimit + std::string_view("\u2026\u201D").size())
            << className;
        EXPECT_EQ(className.ends_with("\u2026\u201D"), row.name.size() > text::kQuotedValueLimit)
            << className;
        if (row.name.size() <= 255) {
            EXPECT_EQ(run.err.back(),
                      "\u25B8 Exported 1 flow to \"" + (dir.path() / row.shown / "Flows").string() + "\"");
        }
        for (const std::string& line : run.err) EXPECT_FALSE(test::holdsHiddenCharacters(line)) << line;
    }
}

// Long package and flow names, in scripts of one and of three bytes a letter: every file is written,
// under a name the file system takes, and the classes keep their whole names.
TEST(FlowExportNamesTest, LongNamesExportWhole)
{
    TempDir dir;
    const fs::path runtime = smallRuntime(dir.path() / "runtime");
    const auto quiet = [](const std::string&) {};
    std::vector<wire::WireFlowSpec> flows;
    for (const std::string& name : {repeated("a", 210), repeated("\u4E2D", 35), repeated("b", 255),
                                    repeated("c", 300), repeated("\u6587", 300)}) {
        Project p = chat();
        p.flow.name = name;
        flows.push_back(p.compile());
    }
    for (const std::string& packageName :
         {repeated("\u4E2D", 34), repeated("\u6587", 66), std::string(flow::kMaxPackageNameBytes, 'a'),
          std::string("int")}) {
        SCOPED_TRACE(packageName);
        const fs::path out = dir.path() / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        const wire::WireProjectExportRequest request = exportRequest(flows, out, packageName, runtime);
        ASSERT_TRUE(flow::checkExportRequest(request));
        const Result<fs::path> written = flow::exportFlowPackage(request, quiet);
        ASSERT_TRUE(written) << written.error().message();
        const flow::FlowPackageNames names = flow::flowPackageNames(packageName, flows);
        EXPECT_TRUE(fs::exists(*written / "include" / names.fileStem / (names.fileStem + ".hpp")));
        EXPECT_TRUE(fs::exists(*written / "src" / (names.fileStem + ".cpp")));
        for (const std::string& stem : names.specStems)
            for (const char* extension : {".cpp", ".json"})
                EXPECT_TRUE(fs::exists(*written / "src" / "specs" / (stem + extension))) << stem;
        const std::string header =
            readFile(*written / "include" / names.fileStem / (names.fileStem + ".hpp"));
        EXPECT_NE(header.find("class C" + repeated("c", 299) + " {"), std::string::npos);
        EXPECT_EQ(entries(out), std::set<std::string>{packageName});
    }
}

// Staging folders that killed exports of the package left beside it go with the next export into the
// folder; one of another package and anything else stay. One that a live export holds (its lock file
// removed) keeps the next export out until that export ends.
TEST(FlowExportNamesTest, TheNextExportRemovesStagingFoldersThatKilledExportsLeft)
{
    TempDir dir;
    const fs::path runtime = smallRuntime(dir.path() / "runtime");
    const fs::path out = dir.path() / "out";
    const auto stagingFolder = [&](const std::string& packageName, bool old) {
        const fs::path folder = out / ("." + packageName + ".exporting-" + Uuid::make().toString());
        fs::create_directories(folder / "LumiskRuntime" / "src");
        std::ofstream(folder / "LumiskRuntime" / "src" / "A.cpp") << "int a;\n";
        if (old) fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(1));
        return folder.filename().string();
    };
    struct Case {
        const char* what;
        std::function<std::string()> make;
        bool removed;
    };
    int heldLock = -1;
    const Case cases[] = {
        {"left by a killed export of this package", [&] { return stagingFolder(kPackageName, true); }, true},
        {"left by a killed export of another package", [&] { return stagingFolder("Other", true); }, false},
        {"held by a live export",
         [&] {
             const std::string name = stagingFolder(kPackageName, true);
             heldLock = ::open((out / name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             EXPECT_EQ(::flock(heldLock, LOCK_EX | LOCK_NB), 0);
             return name;
         },
         true},
        {"left by a killed export of this package just now",
         [&] { return stagingFolder(kPackageName, false); }, true},
        {"not named like a staging folder",
         [&] {
             const fs::path folder = out / ".Notes.exporting-later";
             fs::create_directories(folder);
             fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(1));
             return folder.filename().string();
         },
         false},
        {"a file named like one",
         [&] {
             const std::string name =
                 "." + std::string(kPackageName) + ".exporting-" + Uuid::make().toString();
             std::ofstream(out / name) << "mine\n";
             fs::last_write_time(out / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
             return name;
         },
         false},
    };
    fs::create_directories(out);
    std::vector<std::pair<std::string, bool>> made;
    for (const Case& c : cases) made.emplace_back(c.make(), c.removed);
    std::vector<std::string> progress;
    const auto exportAgain = [&] {
        return flow::exportFlowPackage(exportRequest({chat().compile()}, out, kPackageName, runtime),
                                       [&](const std::string& line) { progress.push_back(line); });
    };
    const Result<fs::path> refused = exportAgain();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with(
        "Another export into " + text::quotedPath((out / kPackageName).string()) + " is running"))
        << refused.error().message();
    ::close(heldLock);
    const Result<fs::path> written = exportAgain();
    ASSERT_TRUE(written) << written.error().message();
    for (std::size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(fs::exists(fs::symlink_status(out / made[i].first)), !made[i].second);
        EXPECT_EQ(std::count(progress.begin(), progress.end(),
                             "Removed " + text::quotedPath((out / made[i].first).string()) +
                                 ", left by an export that was stopped"),
                  made[i].second ? 1 : 0);
    }
    EXPECT_TRUE(fs::exists(out / kPackageName / ".lumisk-flow-package"));
}

// A re-export of an unchanged project leaves every file as it was, its time included, so that a build
// of the user's program compiles nothing again; one of other flows touches only the files that differ.
TEST(FlowExportNamesTest, AReexportLeavesUnchangedFilesAsTheyWere)
{
    TempDir dir;
    const fs::path runtime = smallRuntime(dir.path() / "runtime");
    const fs::path out = dir.path() / "out";
    const fs::path package = out / kPackageName;
    const auto quiet = [](const std::string&) {};
    fs::create_directories(out);
    const wire::WireProjectExportRequest request =
        exportRequest({chat().compile()}, out, kPackageName, runtime);
    ASSERT_TRUE(flow::exportFlowPackage(request, quiet));
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(2);
    std::map<std::string, fs::file_time_type> times;
    for (const auto& entry : fs::recursive_directory_iterator(package))
        if (entry.is_regular_file()) {
            fs::last_write_time(entry.path(), past);
            times[entry.path().lexically_relative(package).generic_string()] = past;
        }
    ASSERT_GT(times.size(), 5u);

    ASSERT_TRUE(flow::exportFlowPackage(request, quiet));
    for (const auto& [p, time] : times) EXPECT_EQ(fs::last_write_time(package / p), time) << p;

    ASSERT_TRUE(flow::exportFlowPackage(exportRequest(twoFlows(), out, kPackageName, runtime), quiet));
    for (const char* p : {"LumiskRuntime/CMakeLists.txt", "LumiskRuntime/src/A.cpp"})
        EXPECT_EQ(fs::last_write_time(package / p), past) << p;
    EXPECT_NE(fs::last_write_time(package / ".lumisk-flow-package"), past);
}

// A write that fails at any point leaves the destination as it was: nothing new, or the earlier
// export whole, and no staging folder.
TEST(FlowExportFaultTest, FailureAtAnyFileLeavesTheDestinationAsItWas)
{
    TempDir dir;
    const fs::path runtime = smallRuntime(dir.path() / "runtime");
    const fs::path out = dir.path() / "out";
    const auto quiet = [](const std::string&) {};
    for (const bool earlier : {false, true}) {
        fs::remove_all(out);
        fs::create_directories(out);
        if (earlier) {
            ASSERT_TRUE(flow::exportFlowPackage(exportRequest({chat().compile()}, out, kPackageName, runtime),
                                                quiet));
        }
        const std::map<std::string, std::string> before = tree(out);
        const wire::WireProjectExportRequest request = exportRequest(twoFlows(), out, kPackageName, runtime);
        // 2 runtime files, 2 specs of 2 files each and 5 package files (11 in all); 0 is the first
        // move into place.
        for (const long failAt : {1L, 2L, 3L, 4L, 5L, 6L, 7L, 10L, 11L, 0L}) {
            SCOPED_TRACE(std::string(earlier ? "over an earlier export" : "into an empty folder") +
                         ", failing at " + std::to_string(failAt));
            const flow::ExportFault fault{failAt};
            const Result<fs::path> written = flow::exportFlowPackage(request, quiet, {}, &fault);
            ASSERT_FALSE(written);
            EXPECT_EQ(tree(out), before);
        }
        // Without the fault the same request goes through: the table above counted every file.
        const flow::ExportFault past{12};
        EXPECT_TRUE(flow::exportFlowPackage(request, quiet, {}, &past));
    }
}

}  // namespace
}  // namespace lumisk::test

namespace lumisk::test {
namespace {

// A failure part-way over an earlier export, and a kill at any move of the switch-over, leave the
// earlier export byte for byte (after a kill, once the next export has put the staging folder right),
// and the message names the file that failed.
TEST(FlowExportFaultTest, AFailureOrAKillPartWayLeavesTheEarlierExportByteForByte)
{
    TempDir dir;
    const fs::path runtime = smallRuntime(dir.path() / "runtime");
    const fs::path out = dir.path() / "out";
    const fs::path package = out / kPackageName;
    const fs::path header = package / "include" / "Caf_u00E9Flows" / "Caf_u00E9Flows.hpp";
    const auto quiet = [](const std::string&) {};
    const wire::WireProjectExportRequest earlierRequest =
        exportRequest({chat().compile()}, out, kPackageName, runtime);
    const wire::WireProjectExportRequest laterRequest = exportRequest(twoFlows(), out, kPackageName, runtime);
    const auto exportEarlier = [&] {
        fs::remove_all(out);
        fs::create_directories(out);
        ASSERT_TRUE(flow::exportFlowPackage(earlierRequest, quiet));
        std::ofstream(package / "my-notes.txt") << "mine\n";
    };
    exportEarlier();
    const auto earlier = folderTree(out);
    ASSERT_TRUE(flow::exportFlowPackage(laterRequest, quiet));
    const auto later = folderTree(out);

    const WriteRefusal refusal = writeRefusalHere(dir.path() / "probe");
    std::optional<RefusedWrites> refused;
    struct Case {
        std::string what;
        std::function<void()> arrange;
        RenameFunction move;
        std::string named;
        std::function<void()> undo;
    };
    std::vector<Case> cases = {
        {"a folder where a compiled flow goes",
         [&] { fs::create_directories(package / "src" / "specs" / "SupportTriage.json"); },
         {},
         text::quotedPath((package / "src" / "specs" / "SupportTriage.json").string()) + ": Is a directory",
         [&] { fs::remove(package / "src" / "specs" / "SupportTriage.json"); }},
        {"a folder that can't be written", [&] { refused.emplace(header.parent_path(), refusal); },
         refusal != WriteRefusal::none ? RenameFunction() : refusedIn(header.parent_path()),
         text::quotedPath(header.string()) +
             (refusal == WriteRefusal::immutable ? ": Operation not permitted" : ": Permission denied"),
         [&] { refused.reset(); }},
        {"src/ a link to a folder elsewhere",
         [&] { linkFolderFrom(package / "src", dir.path() / "elsewhere"); },
         {},
         text::quotedPath((package / "src").string()) + " is a link",
         [&] { unlinkFolder(package / "src", dir.path() / "elsewhere"); }},
    };
    for (int failAt = 1; failAt <= 100; ++failAt)
        cases.push_back({"move " + std::to_string(failAt) + " failing", [] {}, failingAtMove(failAt),
                         "Input/output error", [] {}});
    bool passedTheLastMove = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exportEarlier();
        c.arrange();
        const auto before = folderTree(out);
        flow::ExportFault fault;
        fault.move = c.move;
        const Result<fs::path> failed = flow::exportFlowPackage(laterRequest, quiet, {}, &fault);
        if (failed && c.what.starts_with("move ")) {
            passedTheLastMove = c.what != "move 1 failing";
            break;
        }
        ASSERT_FALSE(failed);
        EXPECT_NE(failed.error().message().find(c.named), std::string::npos) << failed.error().message();
        EXPECT_EQ(folderTree(out), before);
        c.undo();
        ASSERT_TRUE(flow::exportFlowPackage(laterRequest, quiet));
        EXPECT_EQ(folderTree(out), later);
    }
    EXPECT_TRUE(passedTheLastMove) << "the table of moves ended before the export's last move";

    int killedAt = 0;
    for (int killAt = 1; killAt <= 100; ++killAt) {
        SCOPED_TRACE("killed at move " + std::to_string(killAt));
        exportEarlier();
        int calls = 0;
        flow::ExportFault fault;
        fault.move = killedAtMove(killAt, out, dir.path() / "killed", calls);
        if (flow::exportFlowPackage(laterRequest, quiet, {}, &fault)) break;
        killedAt = killAt;
        restoreKilledState(dir.path() / "killed", out);
        {
            PackageStaging next(package, kPackageName, {".lumisk-flow-package", "", {}, {}});
            ASSERT_TRUE(next.open(quiet));
        }
        EXPECT_EQ(folderTree(out), earlier);
        ASSERT_TRUE(flow::exportFlowPackage(laterRequest, quiet));
        EXPECT_EQ(folderTree(out), later);
    }
    EXPECT_GT(killedAt, 10);
    EXPECT_LT(killedAt, 100);
}

// A folder the switch-over works in swapped for a link at any moment of a re-export: nothing goes
// through the link, and once the folder is back the next export leaves the package whole.
TEST(FlowExportFaultTest, AFolderSwappedForALinkIsNeverWrittenThrough)
{
    TempDir dir("/dev/shm");
    const fs::path runtime = smallRuntime(dir.path() / "runtime");
    const auto quiet = [](const std::string&) {};
    const auto exportInto = [&](const fs::path& out, std::vector<wire::WireFlowSpec> flows,
                                const SwitchSeam& seam) {
        flow::ExportFault fault;
        fault.seam = seam;
        const Result<fs::path> done = flow::exportFlowPackage(
            exportRequest(std::move(flows), out, kPackageName, runtime), quiet, {}, &fault);
        return done ? Status() : Status(done.error());
    };
    checkFolderSwaps(
        {dir.path() / "swaps",
         kPackageName,
         std::string(flow::kFlowPackageMarker),
         [&](const fs::path& out) {
             ASSERT_TRUE(exportInto(out, {chat().compile()}, {}));
             std::ofstream(out / kPackageName / "my-notes.txt") << "mine\n";
         },
         [&](const fs::path& out, const SwitchSeam& seam) { return exportInto(out, twoFlows(), seam); },
         {"include"},
         {"src/specs"}});
}

}  // namespace
}  // namespace lumisk::test

#include <chrono>
#include <map>

#include "ModelFixture.hpp"

namespace lumisk::test {
namespace {

using llm::AvailabilityReason;
using standin::Json;

class ModelClientTest : public ModelFixture {};

TEST_F(ModelClientTest, PlainAnswerSendsInstructionsAndPrompt)
{
    server.enqueue(ScriptedReply::text("Paris."));
    auto answer = client().respond("Answer briefly.", "Capital of France?");
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, "Paris.");

    // No model configured: the first listed one is asked for, after one look at the list.
    ASSERT_EQ(server.requests("/v1/models").size(), 1u);
    ASSERT_EQ(chats().size(), 1u);
    EXPECT_EQ(chats()[0].body,
              R"({"model":"stand-in","messages":[{"role":"system","content":"Answer briefly."},)"
              R"({"role":"user","content":"Capital of France?"}]})");
}

TEST_F(ModelClientTest, EmptyInstructionsLeaveOutTheSystemMessage)
{
    auto c = standInConfiguration(server);
    c.model = "stand-in";
    ASSERT_TRUE(client(c).respond("", "Hi"));
    EXPECT_TRUE(server.requests("/v1/models").empty());
    EXPECT_EQ(chats().at(0).body, R"({"model":"stand-in","messages":[{"role":"user","content":"Hi"}]})");
}

TEST_F(ModelClientTest, StreamDeliversCumulativeSnapshotsUsageAndFirstOutputTime)
{
    ScriptedReply reply = ScriptedReply::text("one two three", ScriptedUsage{120, 7, 96});
    reply.stallAfterPieces = 0;  // hold the first piece back for a moment
    reply.stallSeconds = 0.3;
    server.enqueue(reply);

    std::vector<std::string> snapshots, deltas;
    auto outcome = client().streamResponse("Count.", "Go", [&](const llm::StreamSnapshot& s) {
        snapshots.emplace_back(s.content);
        deltas.emplace_back(s.delta);
    });
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(snapshots, (std::vector<std::string>{"one ", "one two ", "one two three"}));
    EXPECT_EQ(deltas, (std::vector<std::string>{"one ", "two ", "three"}));
    EXPECT_EQ(outcome->content, "one two three");
    EXPECT_EQ(outcome->snapshotCount, 3);
    ASSERT_TRUE(outcome->usage);
    EXPECT_EQ(*outcome->usage, (llm::Usage{120, 96, 7}));
    ASSERT_TRUE(outcome->timeToFirstOutput);
    EXPECT_GE(*outcome->timeToFirstOutput, std::chrono::milliseconds(300));
    EXPECT_LE(*outcome->timeToFirstOutput, outcome->totalTime);

    const Json body = chats().at(0).json;
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["stream_options"], Json({{"include_usage", true}}));
    EXPECT_EQ(body["messages"].size(), 2u);
}

TEST_F(ModelClientTest, StreamWithoutCachedCountReportsZeroCached)
{
    server.enqueue(ScriptedReply::text("ok", ScriptedUsage{10, 1, std::nullopt}));
    auto outcome = client().streamResponse("", "Hi", {});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome->usage, (llm::Usage{10, 0, 1}));
}

TEST_F(ModelClientTest, EmptyStreamHasNoFirstOutput)
{
    server.enqueue(ScriptedReply::text(""));
    int calls = 0;
    auto outcome = client().streamResponse("", "Hi", [&](const llm::StreamSnapshot&) { ++calls; });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(outcome->content, "");
    EXPECT_FALSE(outcome->timeToFirstOutput);
}

TEST_F(ModelClientTest, PrewarmAsksForOneToken)
{
    ASSERT_TRUE(client().prewarm("Answer the question."));
    const Json body = chats().at(0).json;
    EXPECT_EQ(body["max_tokens"], 1);
    EXPECT_EQ(body["messages"][0], Json({{"role", "system"}, {"content", "Answer the question."}}));
}

struct AvailabilityCase {
    const char* name;
    std::string configuredModel;
    std::optional<ScriptedReply> modelsReply;
    bool wrongKey = false;
    bool closedPort = false;
    bool noURL = false;
    AvailabilityReason expected;
    std::string expectedModel;
    // How description() reads, "{url}" standing for the server's address; empty when available.
    std::string expectedDescription = {};
};

void PrintTo(const AvailabilityCase& c, std::ostream* os)
{
    *os << c.name;
}

class AvailabilityTest : public ModelFixture, public ::testing::WithParamInterface<AvailabilityCase> {
protected:
    AvailabilityTest() : ModelFixture(StandInOptions{0, {"first", "second"}, kTestApiKey}) {}
    void TearDown() override {}  // a wrong key is sent on purpose here
};

TEST_P(AvailabilityTest, NamesTheReason)
{
    const AvailabilityCase& t = GetParam();
    auto c = standInConfiguration(server);
    c.model = t.configuredModel;
    if (t.wrongKey) c.apiKey = "sk-wrong";
    if (t.closedPort) c.baseURL = closedPortURL();
    if (t.noURL) c.baseURL.clear();
    if (t.modelsReply) server.enqueue("/v1/models", *t.modelsReply);

    const auto start = std::chrono::steady_clock::now();
    const llm::Availability a = client(c).availability();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(llm::availabilityReasonName(a.reason), llm::availabilityReasonName(t.expected)) << a.detail;
    EXPECT_EQ(a.model, t.expectedModel);
    EXPECT_EQ(a.detail.empty(), a.isAvailable()) << a.detail;
    EXPECT_EQ(a.detail.find(kTestApiKey), std::string::npos);
    // The reason as the screens show it: a sentence naming the server's address and the cause.
    std::string description = t.expectedDescription;
    if (const auto at = description.find("{url}"); at != std::string::npos)
        description.replace(at, 5, c.baseURL);
    EXPECT_EQ(a.description().substr(0, description.size()), description) << a.description();
    EXPECT_EQ(a.description().empty(), a.isAvailable());
    EXPECT_EQ(a.description().find(kTestApiKey), std::string::npos);

    // What to do names the setting that blocks; a server that is running (slow to list, answering an
    // error or something else than a list) is never told to start.
    const std::map<std::string, std::string> remedies{
        {"firstListed", ""},
        {"configuredListed", ""},
        {"configuredMissing", "set LUMISK_MODEL to a model the server lists, or leave it unset"},
        {"emptyList", "load a model into the model server"},
        {"wrongKey", "set LUMISK_API_KEY to the key the server expects"},
        {"forbidden", "set LUMISK_API_KEY to the key the server expects"},
        {"serverError", "look in the running model server's log for why it answered an error"},
        {"notFound", "set LUMISK_MODEL_URL to the model server's API address (ending in /v1)"},
        {"closedPort", "start the local model server"},
        {"notAModelList", "set LUMISK_MODEL_URL to the model server's API address (ending in /v1)"},
        {"tooSlow", "let the running model server finish loading, or raise LUMISK_MODEL_LIST_TIMEOUT"},
        {"noURL", "set LUMISK_MODEL_URL to the model server's address"},
    };
    ASSERT_TRUE(remedies.contains(t.name)) << t.name;
    EXPECT_EQ(a.remedy(), remedies.at(t.name));
}

ScriptedReply delayed(double seconds)
{
    ScriptedReply r = ScriptedReply::text("");
    r.delaySeconds = seconds;
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AvailabilityTest,
    ::testing::Values(
        AvailabilityCase{"firstListed", "", {}, false, false, false, AvailabilityReason::available, "first"},
        AvailabilityCase{
            "configuredListed", "second", {}, false, false, false, AvailabilityReason::available, "second"},
        AvailabilityCase{"configuredMissing",
                         "third",
                         {},
                         false,
                         false,
                         false,
                         AvailabilityReason::modelNotFound,
                         "",
                         "The model server at {url} doesn't list the model \"third\""},
        AvailabilityCase{"emptyList", "", ScriptedReply::httpStatus(200, R"({"object":"list","data":[]})"),
                         false, false, false, AvailabilityReason::modelNotFound, "",
                         "The model server at {url} lists no models"},
        AvailabilityCase{"wrongKey",
                         "",
                         {},
                         true,
                         false,
                         false,
                         AvailabilityReason::unauthorized,
                         "",
                         "The model server at {url} answered 401 Unauthorized"},
        AvailabilityCase{"forbidden", "", ScriptedReply::httpStatus(403, "{}"), false, false, false,
                         AvailabilityReason::unauthorized, "",
                         "The model server at {url} answered 403 Forbidden"},
        AvailabilityCase{"serverError", "",
                         ScriptedReply::httpStatus(503, R"({"error":{"message":"loading the model"}})"),
                         false, false, false, AvailabilityReason::serverUnreachable, "",
                         "The model server at {url} answered 503 Service Unavailable: loading the model"},
        AvailabilityCase{"notFound", "", ScriptedReply::httpStatus(404, "{}"), false, false, false,
                         AvailabilityReason::serverUnreachable, "",
                         "The model server at {url} answered 404 Not Found"},
        AvailabilityCase{"closedPort",
                         "",
                         {},
                         false,
                         true,
                         false,
                         AvailabilityReason::serverUnreachable,
                         "",
                         "Couldn't reach the model server at {url}: connection refused"},
        AvailabilityCase{"notAModelList", "", ScriptedReply::malformed(), false, false, false,
                         AvailabilityReason::serverUnreachable, "",
                         "The model server at {url} didn't answer with a model list"},
        AvailabilityCase{"tooSlow", "", delayed(5), false, false, false,
                         AvailabilityReason::serverUnreachable, "",
                         "The model server at {url} didn't answer within"},
        AvailabilityCase{"noURL",
                         "",
                         {},
                         false,
                         false,
                         true,
                         AvailabilityReason::notConfigured,
                         "",
                         "No model server is configured"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AvailabilityDescription, AReasonWithoutDetailStillReadsAsASentence)
{
    for (const AvailabilityReason reason :
         {AvailabilityReason::notConfigured, AvailabilityReason::serverUnreachable,
          AvailabilityReason::unauthorized, AvailabilityReason::modelNotFound}) {
        const llm::Availability a{reason, {}, {}};
        EXPECT_TRUE(a.description().starts_with("The model server") ||
                    a.description().starts_with("No model server"))
            << a.description();
    }
    EXPECT_EQ((llm::Availability{AvailabilityReason::available, "m", {}}.description()), "");
}

TEST_F(ModelClientTest, RequestsWithoutAConfiguredServerFailAsUnavailable)
{
    auto c = standInConfiguration(server);
    c.baseURL.clear();
    auto answer = client(c).respond("", "Hi");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().category(), Error::Category::unavailable);
    EXPECT_TRUE(server.requests().empty());
}

// A server URL with a query: every endpoint is asked at its own path with the query as written, and an
// error names the server without the query.
TEST_F(ModelClientTest, AQueryInTheServerURLGoesWithEveryEndpoint)
{
    const std::string query = "api_key=sk-in-the-query%2B1&region=eu/";
    auto c = standInConfiguration(server);
    c.baseURL += "?" + query;
    llm::ModelClient& m = client(c);
    ASSERT_TRUE(m.respond("", "Hi"));
    ASSERT_TRUE(m.embed({"a", "b"}, "emb"));
    server.enqueue("/v1/embeddings", ScriptedReply::httpStatus(500, R"({"error":{"message":"busy"}})"));
    const auto failed = m.embed({"c"}, "emb");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "The model server at " + server.baseURL() + " answered 500 Internal Server Error: busy");

    for (const char* path : {"/v1/models", "/v1/chat/completions", "/v1/embeddings"}) {
        const std::vector<RecordedRequest> asked = server.requests(path);
        ASSERT_FALSE(asked.empty()) << path;
        for (const RecordedRequest& r : asked) EXPECT_EQ(r.query, query) << path;
    }
    EXPECT_EQ(server.requests().size(), 4u);
}

}  // namespace
}  // namespace lumisk::test

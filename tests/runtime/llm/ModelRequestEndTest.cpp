// How a request ends other than with a finished answer: cancelled by its caller, or read from a
// server that doesn't stream when asked to.
#include <chrono>
#include <future>
#include <thread>

#include "ModelFixture.hpp"

namespace lumisk::test {
namespace {

using Clock = std::chrono::steady_clock;
using standin::Json;

// Adds to the shared model fixture a client whose own time limits are too long to matter, so that
// when one of its calls ends early, the cancel ended it. CancelTest builds on the same fixture to
// run one test body over many kinds of call.
class ModelRequestEndTest : public ModelFixture {
protected:
    llm::ModelClient& patientClient()
    {
        auto c = standInConfiguration(server);
        c.model = "stand-in";
        // All three limits lie beyond the 60 seconds that never() holds back its reply and the 10
        // seconds the cancel test waits. With shorter ones a timeout could end the call first and
        // be taken for the cancel.
        c.idleTimeoutSeconds = 120;
        c.chatDeadlineSeconds = 120;
        c.embeddingDeadlineSeconds = 120;
        return client(c);
    }
};

TEST_F(ModelRequestEndTest, AServerThatIgnoresStreamingIsReadAsItsWholeAnswer)
{
    ScriptedReply reply = ScriptedReply::text("The whole answer at once.", ScriptedUsage{40, 6, 8});
    reply.ignoresStream = true;
    server.enqueue(reply);

    std::vector<std::string> deltas;
    auto outcome = client().streamResponse(
        "", "Hi", [&](const llm::StreamSnapshot& s) { deltas.emplace_back(s.delta); });
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->content, "The whole answer at once.");
    // The whole text has to reach the callback as one delta, which is also why the snapshot count
    // is 1.
    EXPECT_EQ(deltas, std::vector<std::string>{"The whole answer at once."});
    EXPECT_EQ(outcome->snapshotCount, 1);
    ASSERT_TRUE(outcome->usage);
    // The script gives 40, 6, 8 and the client's struct reads 40, 8, 6, because the two types
    // order their last two fields differently. Unequal numbers make a mix-up visible.
    EXPECT_EQ(*outcome->usage, (llm::Usage{40, 8, 6}));
    EXPECT_TRUE(outcome->timeToFirstOutput);
}

TEST_F(ModelRequestEndTest, AWholeErrorReplyToAStreamIsTheServersError)
{
    // The status is 200, so the failure has to be recognised from the body of the reply.
    server.enqueue(ScriptedReply::httpStatus(200, R"({"error":{"message":"context too long"}})"));
    auto outcome = client().streamResponse("", "Hi", {});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(),
              "The model server at " + server.baseURL() + " reported an error: context too long");
}

// Each call is started on another thread against a server that never finishes, then cancelled.
struct CancelCase {
    // Becomes the last part of the test's name, so it must be unique among the cases and hold just
    // letters, digits and underscores.
    const char* name;
    ScriptedReply reply;
    std::function<bool(const llm::ModelClient&, const CancelToken&)> call;  // true when it succeeded
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CancelCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const CancelCase& c, std::ostream* os)
{
    *os << c.name;
}

class CancelTest : public ModelRequestEndTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, EndsSoonAfterTheCancel)
{
    const CancelCase& t = GetParam();
    // The same reply is queued for every endpoint the calls may ask, so a case needn't say which
    // one its call uses.
    server.enqueue(t.reply);
    server.enqueue("/v1/embeddings", t.reply);
    server.enqueue("/v1/models", t.reply);
    const llm::ModelClient& m = patientClient();
    const CancelToken cancel = CancelToken::make();

    // The async policy forces a real thread; a deferred call wouldn't start, and wait_for would
    // return deferred instead of timeout. The lambda captures by reference, which holds because
    // the future is declared last: its destructor waits for the call before the locals go away.
    auto running = std::async(std::launch::async, [&] { return t.call(m, cancel); });
    // Still running after 300 ms means the call is really waiting on the server. If it had already
    // failed for another reason, the cancel would prove nothing.
    ASSERT_EQ(running.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "ended by itself";
    // Read before the cancel, so the measured time includes the cancel itself.
    const auto cancelledAt = Clock::now();
    cancel.cancel();
    // Bounded, so that a cancel without effect is reported here before get() would block on the
    // call.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "not ended by the cancel";
    EXPECT_FALSE(running.get());
    EXPECT_LT(Clock::now() - cancelledAt, std::chrono::seconds(5));
}

// "The request to the model server at <its address> was cancelled".
bool isCancelledText(const std::string& message)
{
    // The server's port differs from run to run, so the text is compared up to the port and after
    // it.
    return message.starts_with("The request to the model server at http://127.0.0.1:") &&
           message.ends_with("/v1 was cancelled");
}

template <class R>
bool failedAsCancelled(const R& result)
{
    // A success is passed on as true, which the test body then reports; error() is read just for a
    // failed result.
    if (result) return true;
    // ASSERT can't be used here: it returns without a value, which doesn't compile in a function
    // returning bool.
    EXPECT_EQ(result.error().category(), Error::Category::cancelled) << result.error().message();
    EXPECT_TRUE(isCancelledText(result.error().message())) << result.error().message();
    return false;
}

ScriptedReply never()
{
    ScriptedReply r = ScriptedReply::text("late");
    // Longer than the 10 seconds the test waits and shorter than the client's 120, so neither the
    // reply nor a timeout can come before the cancel is judged.
    r.delaySeconds = 60;
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CancelTest,
    ::testing::Values(CancelCase{"respondWaitingForTheServer", never(),
                                 [](const llm::ModelClient& m, const CancelToken& c) {
                                     return failedAsCancelled(m.respond("", "x", c));
                                 }},
                      CancelCase{"streamOfKeepAlives", ScriptedReply::keepAliveOnly(),
                                 [](const llm::ModelClient& m, const CancelToken& c) {
                                     return failedAsCancelled(m.streamResponse("", "x", {}, c));
                                 }},
                      CancelCase{"endlessStream", ScriptedReply::endless(),
                                 [](const llm::ModelClient& m, const CancelToken& c) {
                                     return failedAsCancelled(m.streamResponse("", "x", {}, c));
                                 }},
                      CancelCase{"schemaAnswer", never(),
                                 [](const llm::ModelClient& m, const CancelToken& c) {
                                     return failedAsCancelled(m.respondWithSchema(
                                         "", "x", "Out", wire::Object{{"type", "object"}}, c));
                                 }},
                      CancelCase{"toolAnswer", never(),
                                 [](const llm::ModelClient& m, const CancelToken& c) {
                                     return failedAsCancelled(m.respondWithTools("", "x", {}, c));
                                 }},
                      CancelCase{"embeddings", never(),
                                 [](const llm::ModelClient& m, const CancelToken& c) {
                                     return failedAsCancelled(m.embed({"a"}, "emb", c));
                                 }},
                      CancelCase{"modelList", never(),
                                 [](const llm::ModelClient& m, const CancelToken& c) {
                                     // Availability isn't a Result, so failedAsCancelled doesn't
                                     // fit: the message is read from the detail text, and being
                                     // available counts as success.
                                     const llm::Availability a = m.availability(c);
                                     EXPECT_TRUE(isCancelledText(a.detail)) << a.detail;
                                     return a.isAvailable();
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelRequestEndTest, ACancelledTokenSendsNothing)
{
    const CancelToken cancel = CancelToken::make();
    // Cancelled before either call starts, so both must fail without a request reaching the
    // server.
    cancel.cancel();
    const llm::ModelClient& m = patientClient();
    EXPECT_FALSE(m.respond("", "x", cancel));
    EXPECT_FALSE(m.embed({"a", "b"}, "emb", cancel));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ModelRequestEndTest, ACancelBetweenToolRoundsStopsTheLoop)
{
    const CancelToken cancel = CancelToken::make();
    int calls = 0;
    llm::ModelTool tool{"look", "Looks something up", wire::Object{{"type", "object"}},
                        [&](const wire::Value&) -> Result<std::string> {
                            ++calls;
                            cancel.cancel();  // the user leaves while the first tool runs
                            return std::string("found");
                        }};
    // Two calls in one reply test two stops at once: a count of 1 below shows that the second tool
    // of the same round didn't run, and a single chat request shows that no further round was
    // asked for.
    server.enqueue(ScriptedReply::tools({{"1", "look", "{}"}, {"2", "look", "{}"}}));
    auto outcome = patientClient().respondWithTools("", "x", {tool}, cancel);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().category(), Error::Category::cancelled);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(chats().size(), 1u);
}

}  // namespace
}  // namespace lumisk::test

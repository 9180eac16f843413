// Every fault the server can show becomes a clear error within its timeout that names the server by
// its address, without the API key or the address's credentials.
#include <chrono>

#include "ModelFixture.hpp"

namespace lumisk::test {
namespace {

using standin::Json;

// Picks the client method a case drives, and with it the path at which the reply is queued.
enum class Call { respond, stream, schema, tools, embed, availability };

// One row of the table: the scripted reply, the call that receives it, and what the error must
// say. The rows are built before there is a server to ask for its address, so they hold
// placeholders that the test body fills in.
struct FaultCase {
    const char* name;
    ScriptedReply reply;
    // The same fault is often listed for several calls, since a plain reply, a stream and an
    // embeddings reply are reported in different words.
    Call call;
    Error::Category category;
    std::string expectedStart;      // the error message starts with this ("{url}": the server's address)
    // Has a default, so rows whose start already says enough can leave it out.
    std::string expectedPart = {};  // and holds this
};

// Credentials in the server's address, which no error may show.
constexpr const char* kUserInfo = "lumisk:hunter2-Pw@";

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter. Without
// it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

// With 0 pieces the connection closes before any text was sent. Both that and a drop in the middle
// must be reported as a reply that was cut off, not passed on as a short answer.
ScriptedReply dropAfter(int pieces)
{
    ScriptedReply r = ScriptedReply::text("alpha beta gamma delta");
    r.dropAfterPieces = pieces;
    return r;
}

// The pause must be longer than the timeouts set in the test body, or the reply would simply
// arrive late and whole. The table uses 10 s against an idle timeout of 1 s.
ScriptedReply stallAfter(int pieces, double seconds)
{
    ScriptedReply r = ScriptedReply::text("alpha beta gamma delta");
    r.stallAfterPieces = pieces;
    r.stallSeconds = seconds;
    return r;
}

// Ends the connection by a reset where dropAfter closes it; the table expects the same wording for
// both.
ScriptedReply resetAfter(int pieces)
{
    ScriptedReply r = ScriptedReply::text("alpha beta gamma delta");
    r.resetAfterPieces = pieces;
    return r;
}

// A whole answer sent a byte every 0.2 s: never idle, done only after minutes.
ScriptedReply dripped()
{
    // 2,000 bytes at 0.2 s each take 400 s. No gap reaches the idle timeout of 1 s, so it takes
    // the deadline for the whole reply to end this one.
    ScriptedReply r = ScriptedReply::text(std::string(2000, 'x'));
    r.dripSeconds = 0.2;
    return r;
}

// Nothing arrives for the given time, then a good answer. With 10 s the client has to give up
// before the first byte.
ScriptedReply delayedText(double seconds)
{
    ScriptedReply r = ScriptedReply::text("late");
    r.delaySeconds = seconds;
    return r;
}

// Shaped like the API's own error reply, so the key sits in the very message that the client would
// otherwise quote.
const std::string kKeyEcho = std::string(R"({"error":{"message":"Bad key Bearer )") + kTestApiKey + R"("}})";

// The key echoed where the cut at about 300 characters falls inside it, 12 characters in.
const std::string kKeyEchoPastTheCut = keyEchoingErrorBody(280);
// What an error says where the server's text held a credential: none of that text shows.
const std::string kLeftOut(llm::kServerTextLeftOut);

class FaultTest : public ModelFixture, public ::testing::WithParamInterface<FaultCase> {};

// One value nested 60,000 levels deep (120 KB): copying or writing out such a tree recurses once
// per level.
std::string deeplyNested()
{
    // At 120,000 bytes it stays well under the reply limit of 1 MiB set in the test, so the
    // refusal must come from the depth and not from the size.
    return std::string(60'000, '[') + std::string(60'000, ']');
}

// The two texts close around the nested value, for example {"data": before it and } after it. The
// reply is valid JSON, and depth is its only fault.
ScriptedReply deepReply(int status, const std::string& before, const std::string& after)
{
    return ScriptedReply::httpStatus(status, before + deeplyNested() + after);
}

// Replaces each occurrence, not just the first. Text without the placeholder comes back unchanged.
std::string replaced(std::string text, std::string_view placeholder, const std::string& by)
{
    // The search goes on behind the text just put in, so a replacement that itself held the
    // placeholder couldn't make this loop forever.
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + by.size()))
        text.replace(at, placeholder.size(), by);
    return text;
}

// `count` zeros, separated by commas.
std::string zeros(std::size_t count)
{
    std::string list;
    // The comma goes before each element but the first: zeros(3) gives "0,0,0". The 262,145 zeros
    // used in the table take 524,289 bytes, about half the reply limit, so it is the count that is
    // refused: one more than 2^18 = 262,144.
    for (std::size_t i = 0; i < count; ++i) list += i ? ",0" : "0";
    return list;
}

// Puts credentials into the address, queues the row's reply, makes the row's call under short
// timeouts, and then checks one error for its category, wording, secrets and time.
TEST_P(FaultTest, BecomesAClearErrorWithinItsTimeout)
{
    const FaultCase& t = GetParam();
    auto c = standInConfiguration(server);
    // Copied before the credentials go in, as this is the form of the address that the errors must
    // show.
    const std::string url = c.baseURL;
    c.baseURL.insert(std::string("http://").size(), kUserInfo);
    // GetParam gives a const row, so the reply is copied before its placeholder is filled.
    ScriptedReply reply = t.reply;
    reply.body = replaced(reply.body, "{address}", c.baseURL);  // a server that echoes the address
    server.enqueue(t.call == Call::embed          ? "/v1/embeddings"
                   : t.call == Call::availability ? "/v1/models"
                                                  : "/v1/chat/completions",
                   reply);
    c.model = "stand-in";
    // 1 MiB, so the 8 MiB replies in the table are refused for their size while the deep and long
    // ones stay below it.
    c.maxReplyBytes = 1024 * 1024;
    // Kept shorter than the deadlines, so the two can be told apart: a stalled stream trips this
    // one after 1 s, and a reply that keeps trickling runs on to the 2 s named in its expected
    // message.
    c.idleTimeoutSeconds = 1;
    c.chatDeadlineSeconds = 2;
    c.embeddingDeadlineSeconds = 2;
    llm::ModelClient& m = client(c);

    // A steady clock, so that a change of the system time during the test can't distort the
    // measured time.
    const auto start = std::chrono::steady_clock::now();
    // Stays empty when the call succeeds, which the ASSERT after the switch reports. This way the
    // differently typed results of the calls end in one place and share the checks.
    std::optional<Error> error;
    switch (t.call) {
        case Call::respond:
            if (auto r = m.respond("i", "p"); !r) error = r.error();
            break;
        case Call::stream:
            // An empty callback is passed, as the rows look at the error and not at the pieces
            // that came before it.
            if (auto r = m.streamResponse("i", "p", {}); !r) error = r.error();
            break;
        case Call::schema:
            if (auto r = m.respondWithSchema("i", "p", "Output", wire::Object{{"type", "object"}}); !r)
                error = r.error();
            break;
        case Call::tools:
            if (auto r = m.respondWithTools("i", "p", {}); !r) error = r.error();
            break;
        case Call::embed:
            // Two texts are sent on purpose: the rows for too few vectors, for an index given
            // twice and for vectors of different length count on a request for two.
            if (auto r = m.embed({"a", "b"}, "emb"); !r) error = r.error();
            break;
        case Call::availability:
            // availability returns a status and not a Result, so its detail is wrapped in an error
            // to pass through the same checks. The category is therefore chosen here, and the rows
            // for this call must name unreachable whatever the server answered.
            if (auto a = m.availability(); !a.isAvailable()) error = Error::unreachable(a.detail);
            break;
    }
    // Taken before the checks, so their own cost isn't counted.
    const auto elapsed = std::chrono::steady_clock::now() - start;

    // Everything below reads the error, so the test stops here without one.
    ASSERT_TRUE(error) << "no error";
    // Cast to int so that a mismatch prints as two numbers; an enum class has no printed form of
    // its own.
    EXPECT_EQ(static_cast<int>(error->category()), static_cast<int>(t.category)) << error->message();
    // rfind with position 0 tests for a prefix. The placeholder is filled with the address without
    // credentials, so a message that showed them would fail here already.
    EXPECT_EQ(error->message().rfind(replaced(t.expectedStart, "{url}", url), 0), 0u) << error->message();
    EXPECT_NE(error->message().find(t.expectedPart), std::string::npos) << error->message();
    // Looked for as one unbroken text. With credentials between scheme and host it wouldn't be
    // found.
    EXPECT_NE(error->message().find(url), std::string::npos) << error->message();
    // Part of the password is enough to look for, as even a piece of it must not show.
    EXPECT_EQ(error->message().find("hunter2"), std::string::npos) << error->message();
    expectNoSecret(*error);
    // The idle timeout is 1 s and libcurl checks it about once a second, the deadlines are 2 s; the
    // stalls last 10 s and the endless replies longer, so ending well before that shows the timeouts
    // at work, with room for a busy machine.
    EXPECT_LT(elapsed, std::chrono::milliseconds(6000));
}

// The categories follow one pattern: an error the server states, by status or in its reply, is
// refused; a reply that can't be read, is cut off or is too large is badInput; one that runs out
// of time is unreachable. The lambda at the end turns each row's name into the test's name, so
// names must be unique and hold only letters, digits and underscores. Rows that expect kLeftOut
// show that once a credential is found in the server's text, all of that text is dropped, not just
// the credential.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaultTest,
    ::testing::Values(
        FaultCase{"http500", ScriptedReply::httpStatus(500, R"({"error":{"message":"model crashed"}})"),
                  Call::respond, Error::Category::refused,
                  "The model server at {url} answered 500 Internal Server Error: model crashed"},
        FaultCase{"http500EchoingTheAddress",
                  ScriptedReply::httpStatus(500, R"({"error":{"message":"no route to {address}"}})"),
                  Call::schema, Error::Category::refused,
                  "The model server at {url} answered 500 Internal Server Error: " + kLeftOut},
        FaultCase{"http500Tools", ScriptedReply::httpStatus(500, R"({"error":{"message":"model crashed"}})"),
                  Call::tools, Error::Category::refused,
                  "The model server at {url} answered 500 Internal Server Error: model crashed"},
        FaultCase{"http500Stream", ScriptedReply::httpStatus(500, "plain text failure"), Call::stream,
                  Error::Category::refused,
                  "The model server at {url} answered 500 Internal Server Error: plain text failure"},
        FaultCase{"http401EchoingTheKey", ScriptedReply::httpStatus(401, kKeyEcho), Call::respond,
                  Error::Category::refused,
                  "The model server at {url} answered 401 Unauthorized: " + kLeftOut},
        FaultCase{"http401Stream", ScriptedReply::httpStatus(401, kKeyEcho), Call::stream,
                  Error::Category::refused, "The model server at {url} answered 401 Unauthorized"},
        FaultCase{"http401EchoingTheKeyAcrossTheCut", ScriptedReply::httpStatus(401, kKeyEchoPastTheCut),
                  Call::respond, Error::Category::refused,
                  "The model server at {url} answered 401 Unauthorized: " + kLeftOut, kLeftOut},
        FaultCase{"http401EchoingTheKeyAcrossTheCutStream",
                  ScriptedReply::httpStatus(401, kKeyEchoPastTheCut), Call::stream, Error::Category::refused,
                  "The model server at {url} answered 401 Unauthorized: " + kLeftOut, kLeftOut},
        FaultCase{"http401EchoingTheKeyAcrossTheCutModelList",
                  ScriptedReply::httpStatus(401, kKeyEchoPastTheCut), Call::availability,
                  Error::Category::unreachable,
                  "The model server at {url} answered 401 Unauthorized: " + kLeftOut, kLeftOut},
        FaultCase{"http500EchoingTheKeyAcrossTheCutEmbeddings",
                  ScriptedReply::httpStatus(500, kKeyEchoPastTheCut), Call::embed, Error::Category::refused,
                  "The model server at {url} answered 500 Internal Server Error: " + kLeftOut, kLeftOut},
        FaultCase{"reportedErrorEchoingTheKeyAcrossTheCut",
                  ScriptedReply::httpStatus(200, kKeyEchoPastTheCut), Call::schema, Error::Category::refused,
                  "The model server at {url} reported an error: " + kLeftOut, kLeftOut},
        FaultCase{"streamedErrorEchoingTheKeyAcrossTheCut",
                  ScriptedReply::httpStatus(200, "data: " + kKeyEchoPastTheCut + "\n\n", "text/event-stream"),
                  Call::stream, Error::Category::refused,
                  "The model server at {url} reported an error: " + kLeftOut, kLeftOut},
        // One list past what a reply's list may hold (2^18 values) is refused as it is read: freeing
        // one of millions after memory ran out would need memory again.
        FaultCase{
            "listPastTheBound",
            ScriptedReply::httpStatus(200, R"({"data":[{"index":0,"embedding":[)" + zeros(262'145) + "]}]}"),
            Call::embed, Error::Category::badInput,
            "The model server at {url} sent a reply to an embeddings request that couldn't be read: it "
            "holds a list or object of more than 262144 values, more than any reply of the API"},
        FaultCase{"streamedListPastTheBound",
                  ScriptedReply::httpStatus(200, R"(data: {"x":[)" + zeros(262'145) + "]}\n\n",
                                            "text/event-stream"),
                  Call::stream, Error::Category::badInput,
                  "The model server at {url} sent a stream that couldn't be read: an event holds a list or "
                  "object of more than 262144 values"},
        FaultCase{"longServerMessageIsCut", ScriptedReply::httpStatus(503, std::string(5000, 'z')),
                  Call::respond, Error::Category::refused,
                  "The model server at {url} answered 503 Service Unavailable: zzz"},
        FaultCase{"streamDroppedHalfWay", dropAfter(2), Call::stream, Error::Category::badInput,
                  "The model server at {url} sent a reply that was cut off"},
        FaultCase{"streamDroppedBeforeAnything", dropAfter(0), Call::stream, Error::Category::badInput,
                  "The model server at {url} sent a reply that was cut off"},
        FaultCase{"streamStalled", stallAfter(1, 10), Call::stream, Error::Category::unreachable,
                  "The model server at {url}"},
        FaultCase{"delayPastTimeout", delayedText(10), Call::respond, Error::Category::unreachable,
                  "The model server at {url}"},
        FaultCase{"delayPastTimeoutStream", delayedText(10), Call::stream, Error::Category::unreachable,
                  "The model server at {url}"},
        FaultCase{"streamReset", resetAfter(2), Call::stream, Error::Category::badInput,
                  "The model server at {url} sent a reply that was cut off"},
        FaultCase{"keepAliveOnly", ScriptedReply::keepAliveOnly(), Call::stream, Error::Category::unreachable,
                  "The model server at {url}",
                  "didn't finish its reply within 2 s (raise LUMISK_MODEL_CHAT_DEADLINE if it needs longer)"},
        FaultCase{"endlessStream", ScriptedReply::endless(), Call::stream, Error::Category::unreachable,
                  "The model server at {url}", "didn't finish its reply within 2 s"},
        FaultCase{"slowDrip", dripped(), Call::respond, Error::Category::unreachable,
                  "The model server at {url}", "didn't finish its reply within 2 s"},
        FaultCase{"slowDripStream", dripped(), Call::stream, Error::Category::unreachable,
                  "The model server at {url}", "didn't finish its reply within 2 s"},
        FaultCase{"slowDripForTools", dripped(), Call::tools, Error::Category::unreachable,
                  "The model server at {url}", "didn't finish its reply within 2 s"},
        FaultCase{"slowDripEmbeddings", dripped(), Call::embed, Error::Category::unreachable,
                  "The model server at {url}",
                  "within 2 s (raise LUMISK_MODEL_EMBEDDING_DEADLINE if it needs longer)"},
        FaultCase{"htmlErrorPage",
                  ScriptedReply::httpStatus(
                      502,
                      "<html>\n<head><title>502 Bad Gateway</title></head>\n<body><center><h1>502 Bad "
                      "Gateway</h1></center></body>\n</html>",
                      "text/html"),
                  Call::respond, Error::Category::refused,
                  "The model server at {url} answered 502 Bad Gateway: 502 Bad Gateway"},
        FaultCase{"htmlErrorPageWithoutTitle",
                  ScriptedReply::httpStatus(500, "<html><body><p>Internal <b>error</b></p></body></html>",
                                            "text/html"),
                  Call::stream, Error::Category::refused,
                  "The model server at {url} answered 500 Internal Server Error: Internal error"},
        FaultCase{"wrongContentType",
                  ScriptedReply::httpStatus(200, "<html><body>Welcome</body></html>", "text/html"),
                  Call::respond, Error::Category::badInput,
                  "The model server at {url} sent a reply to a chat request that couldn't be read: it isn't "
                  "a JSON object (the "
                  "server sent text/html"},
        FaultCase{"wrongContentTypeStream",
                  ScriptedReply::httpStatus(200, "<html><body>Welcome</body></html>", "text/html"),
                  Call::stream, Error::Category::badInput, "The model server at {url} sent text/html",
                  "where an event stream was expected"},
        // A content type that echoes the key is left out as a sentence of its own.
        FaultCase{"wrongContentTypeEchoingTheKey",
                  ScriptedReply::httpStatus(200, "<html><body>Welcome</body></html>",
                                            std::string("text/html; key=") + kTestApiKey),
                  Call::respond, Error::Category::badInput,
                  "The model server at {url} sent a reply to a chat request that couldn't be read: it isn't "
                  "a JSON object; " +
                      kLeftOut},
        FaultCase{"wrongContentTypeEchoingTheKeyStream",
                  ScriptedReply::httpStatus(200, "<html><body>Welcome</body></html>",
                                            std::string("text/html; key=") + kTestApiKey),
                  Call::stream, Error::Category::badInput,
                  "The model server at {url} sent no event stream where one was expected; " + kLeftOut},
        FaultCase{"wrongContentTypeModelList",
                  ScriptedReply::httpStatus(200, "<html><body>Welcome</body></html>", "text/html"),
                  Call::availability, Error::Category::unreachable, "The model server at {url}",
                  "didn't answer with a model list"},
        FaultCase{"deeplyNestedStreamEvent",
                  ScriptedReply::httpStatus(200, "data: " + deeplyNested() + "\n\n", "text/event-stream"),
                  Call::stream, Error::Category::badInput,
                  "The model server at {url} sent a stream that couldn't be read: an event nests values more "
                  "than 256 levels deep"},
        // JSON allows a number past a double's range; the server's reply is refused saying so.
        FaultCase{
            "numberPastDoubles",
            ScriptedReply::httpStatus(
                200,
                R"({"choices":[{"message":{"role":"assistant","content":"hi"}}],"usage":{"prompt_tokens":1e400}})"),
            Call::respond, Error::Category::badInput,
            "The model server at {url} sent a reply to a chat request that couldn't be read: it holds a "
            "number too large for a double (1e400)"},
        FaultCase{
            "numberPastDoublesInStream",
            ScriptedReply::httpStatus(200,
                                      "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}],\"n\":-1" +
                                          std::string(400, '0') + "}\n\n",
                                      "text/event-stream"),
            Call::stream, Error::Category::badInput,
            "The model server at {url} sent a stream that couldn't be read: an event holds a number too "
            "large for a double (-1" +
                std::string(38, '0') + "…)"},
        FaultCase{"malformed", ScriptedReply::malformed(), Call::respond, Error::Category::badInput,
                  "The model server at {url} sent a reply to a chat request that couldn't be read"},
        FaultCase{"malformedForSchema", ScriptedReply::malformed(), Call::schema, Error::Category::badInput,
                  "The model server at {url} sent a reply to a chat request that couldn't be read"},
        FaultCase{"malformedForTools", ScriptedReply::malformed(), Call::tools, Error::Category::badInput,
                  "The model server at {url} sent a reply to a chat request that couldn't be read"},
        FaultCase{"noChoices", ScriptedReply::httpStatus(200, R"({"choices":[]})"), Call::respond,
                  Error::Category::badInput,
                  "The model server at {url} sent a reply that couldn't be read: it has no choices"},
        FaultCase{"huge", ScriptedReply::huge(8 * 1024 * 1024), Call::respond, Error::Category::badInput,
                  "The model server at {url} sent a reply larger than 1 MiB"},
        FaultCase{"hugeStream", ScriptedReply::huge(8 * 1024 * 1024), Call::stream, Error::Category::badInput,
                  "The model server at {url} sent a reply larger than 1 MiB"},
        FaultCase{"deeplyNestedMessage",
                  deepReply(200, R"({"choices":[{"message":{"role":"assistant","content":)", "}}]}"),
                  Call::respond, Error::Category::badInput,
                  "The model server at {url} sent a reply to a chat request that couldn't be read: it nests "
                  "values more than "
                  "256 levels deep"},
        FaultCase{
            "contentNotText",
            ScriptedReply::httpStatus(
                200, R"({"choices":[{"message":{"role":"assistant","content":{"text":"hi"}}}]})"),
            Call::respond, Error::Category::badInput,
            "The model server at {url} sent a reply that couldn't be read: the message content isn't text"},
        FaultCase{
            "toolCallsNotAList",
            ScriptedReply::httpStatus(
                200,
                R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":{"id":"1"}}}]})"),
            Call::tools, Error::Category::badInput,
            "The model server at {url} sent a reply that couldn't be read: its tool calls aren't a list"},
        FaultCase{"deeplyNestedError", deepReply(500, R"({"error":)", "}"), Call::respond,
                  Error::Category::refused, "The model server at {url} answered 500 Internal Server Error"},
        FaultCase{"deeplyNestedEmbeddings", deepReply(200, R"({"data":)", "}"), Call::embed,
                  Error::Category::badInput,
                  "The model server at {url} sent a reply to an embeddings request that couldn't be read: it "
                  "nests values more "
                  "than 256"},
        FaultCase{"embeddings500", ScriptedReply::httpStatus(500, "{}"), Call::embed,
                  Error::Category::refused, "The model server at {url} answered 500 Internal Server Error"},
        FaultCase{"embeddingsMalformed", ScriptedReply::malformed(), Call::embed, Error::Category::badInput,
                  "The model server at {url} sent a reply to an embeddings request that couldn't be read"},
        FaultCase{"embeddingsTooFew",
                  ScriptedReply::httpStatus(200, R"({"data":[{"index":0,"embedding":[1,2]}]})"), Call::embed,
                  Error::Category::badInput,
                  "The model server at {url} sent embeddings that couldn't be read: 1 vectors for 2 texts"},
        FaultCase{"embeddingsOfDifferentLengths",
                  ScriptedReply::httpStatus(
                      200, R"({"data":[{"index":0,"embedding":[1,2]},{"index":1,"embedding":[1]}]})"),
                  Call::embed, Error::Category::badInput,
                  "The model server at {url} sent embeddings that couldn't be read: the vectors differ"},
        FaultCase{"embeddingsWithTheSameIndexTwice",
                  ScriptedReply::httpStatus(
                      200, R"({"data":[{"index":1,"embedding":[1]},{"index":1,"embedding":[1]}]})"),
                  Call::embed, Error::Category::badInput,
                  "The model server at {url} sent embeddings that couldn't be read: two vectors"},
        FaultCase{"embeddingsNotNumbers",
                  ScriptedReply::httpStatus(
                      200, R"({"data":[{"index":0,"embedding":["x"]},{"index":1,"embedding":[1]}]})"),
                  Call::embed, Error::Category::badInput,
                  "The model server at {url} sent embeddings that couldn't be read: a vector holds"}),
    [](const auto& info) { return std::string(info.param.name); });

// Needs no fixture, since no server may answer.
TEST(ModelClientFault, UnreachableServerIsNamedWithItsAddress)
{
    llm::ModelConfiguration c;
    c.baseURL = closedPortURL();
    c.model = "m";
    // The key is set so that the exact comparison below also shows it isn't in the message.
    c.apiKey = kTestApiKey;
    c.connectTimeoutSeconds = 1;
    llm::ModelClient client(c);
    // The list holds copies of the errors, so they outlive the temporary results they came from.
    // The three calls run one after another on one client, and a failed one must not change what
    // the next reports.
    for (const auto& error : {client.respond("", "x").error(), client.streamResponse("", "x", {}).error(),
                              client.embed({"x"}, "e").error()}) {
        EXPECT_EQ(error.category(), Error::Category::unreachable);
        // Compared whole and not by its start, so anything added to the message, such as a
        // library's own error text, would fail.
        EXPECT_EQ(error.message(),
                  "Couldn't reach the model server at " + c.baseURL + ": connection refused");
    }
}

TEST(ModelClientFault, CredentialsInTheURLAreNotShown)
{
    llm::ModelConfiguration c;
    c.baseURL = closedPortURL();
    // Put in before the client is built from the configuration. In this test the address can't be
    // reached, so the message is made by the client without any text from a server.
    c.baseURL.insert(std::string("http://").size(), "user:hunter2@");
    c.model = "m";
    llm::ModelClient client(c);
    auto answer = client.respond("", "x");
    // The error is read next, which needs a failed result.
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message().find("hunter2"), std::string::npos) << answer.error().message();
}

class ServerMessageTest : public ModelFixture {};

// The limit is checked as a bound and not as an exact length, so the mark that shows the cut may
// change.
TEST_F(ServerMessageTest, IsCutToAboutThreeHundredCharacters)
{
    // 400 letters pass the cut by about a hundred, and " tail" starts 402 characters in. If it
    // shows up, nothing was cut.
    server.enqueue(ScriptedReply::httpStatus(400, std::string(400, 'a') + "\n\x01 tail"));
    auto c = standInConfiguration(server);
    c.model = "stand-in";
    auto answer = client(c).respond("", "x");
    ASSERT_FALSE(answer);
    const std::string& m = answer.error().message();
    // The address and the status come on top of the quoted text, so their length is taken off
    // before the rest is measured.
    const std::string prefix = "The model server at " + c.baseURL + " answered 400 Bad Request: ";
    // An ASSERT, because the subtraction below is unsigned: for a message shorter than the prefix
    // it would wrap to a huge number.
    ASSERT_EQ(m.rfind(prefix, 0), 0u) << m;
    // Counts bytes, with ten to spare over 300 for whatever marks the cut.
    EXPECT_LT(m.size() - prefix.size(), 310u) << m;
    EXPECT_EQ(m.find('\n'), std::string::npos);
    EXPECT_EQ(m.find("tail"), std::string::npos);
}

// A token given as the address's user part, with no password, which the server echoes without its '@'.
TEST_F(ServerMessageTest, HidesATokenGivenAsTheAddressUser)
{
    const std::string token = "sk-userpart-7f3a";
    // Asked once as a plain call and once as a stream, each with its own queued reply and a client
    // configured anew.
    for (const bool stream : {false, true}) {
        server.enqueue(
            ScriptedReply::httpStatus(401, R"({"error":{"message":"invalid token )" + token + R"("}})"));
        auto c = standInConfiguration(server);
        // Copied before the token goes in, for the check that the address still shows without it.
        const std::string url = c.baseURL;
        // There is no colon, so the token is the user name itself. Hiding only what stands in the
        // password's place would let it through.
        c.baseURL.insert(std::string("http://").size(), token + "@");
        c.model = "stand-in";
        llm::ModelClient& m = client(c);
        std::optional<Error> error;
        if (stream) {
            if (auto r = m.streamResponse("i", "p", {}); !r) error = r.error();
        } else if (auto r = m.respond("i", "p"); !r) {
            error = r.error();
        }
        ASSERT_TRUE(error) << (stream ? "stream" : "respond");
        // The server's text holds the bare token, so removing the address as a whole from the
        // message wouldn't be enough.
        EXPECT_EQ(error->message().find(token), std::string::npos) << error->message();
        // Hiding the token must not cost the reader the address of the server that failed.
        EXPECT_NE(error->message().find(url), std::string::npos) << error->message();
    }
}

}  // namespace
}  // namespace lumisk::test

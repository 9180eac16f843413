// Requests whose texts hold bytes that aren't UTF-8 (a file name or a chunk cut from outside text):
// every kind of call sends them with U+FFFD in their place instead of throwing out of the client.
#include <functional>
#include <optional>
#include <string>

#include "ModelFixture.hpp"
#include "lumisk/llm/JsonSchema.hpp"

namespace lumisk::test {
namespace {

using llm::ModelClient;
using standin::Json;

const std::string kLatin1 = "caf\xE9 au lait";            // é as one Latin-1 byte
const std::string kRepaired = "caf\xEF\xBF\xBD au lait";  // what goes out instead
const std::string kTruncated = "end of a cut \xE2\x82";   // the first two bytes of "€"
const std::string kTruncatedRepaired = "end of a cut \xEF\xBF\xBD";

class RequestEncodingTest : public ModelFixture {};

TEST_F(RequestEncodingTest, TextThatIsNotUtf8IsSentWithReplacementCharacters)
{
    const wire::Value schemaWithBadDescription =
        llm::schema::object({{"note", llm::schema::string(), kLatin1}});
    const llm::ModelTool echoTool{"echo", "Echoes.", llm::schema::object({}),
                                  [](const wire::Value&) -> Result<std::string> { return kLatin1; }};
    struct Case {
        const char* name;
        std::string path;
        std::function<bool(const ModelClient&)> call;  // true when the call succeeded
        std::function<void()> script = [] {};
    };
    const Case cases[] = {
        {"prompt", "/v1/chat/completions",
         [](const ModelClient& c) { return c.respond("Answer.", kLatin1).ok(); }},
        {"instructions", "/v1/chat/completions",
         [](const ModelClient& c) { return c.respond(kLatin1, "Hi").ok(); }},
        {"streamed prompt", "/v1/chat/completions",
         [](const ModelClient& c) { return c.streamResponse("", kLatin1, {}).ok(); }},
        {"schema", "/v1/chat/completions",
         [&](const ModelClient& c) {
             return c.respondWithSchema("Fill it.", "Go", "Out", schemaWithBadDescription).ok();
         }},
        {"tool result", "/v1/chat/completions",
         [&](const ModelClient& c) { return c.respondWithTools("Use it.", "Go", {echoTool}).ok(); },
         [&] {
             server.enqueue(ScriptedReply::tools({{"call_1", "echo", "{}"}}));
             server.enqueue(ScriptedReply::text("Done."));
         }},
        {"prewarm", "/v1/chat/completions", [](const ModelClient& c) { return c.prewarm(kLatin1).ok(); }},
        {"texts to embed", "/v1/embeddings",
         [](const ModelClient& c) {
             return c.embed({"fine", kLatin1}, "embed-en").ok();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        c.script();
        bool succeeded = false;
        EXPECT_NO_THROW(succeeded = c.call(client()));
        EXPECT_TRUE(succeeded);
        const auto requests = server.requests(c.path);
        ASSERT_FALSE(requests.empty());
        const RecordedRequest& last = requests.back();
        EXPECT_FALSE(last.json.is_null()) << "not JSON: " << last.body;
        EXPECT_NE(last.body.find(kRepaired), std::string::npos) << last.body;
        EXPECT_EQ(last.body.find(kLatin1), std::string::npos);
    }
}

TEST_F(RequestEncodingTest, ATruncatedSequenceAtTheEndIsReplacedToo)
{
    std::optional<Result<std::string>> answer;
    EXPECT_NO_THROW(answer.emplace(client().respond("", kTruncated)));
    ASSERT_TRUE(answer && answer->ok());
    ASSERT_EQ(chats().size(), 1u);
    EXPECT_EQ(chats()[0].json["messages"][0]["content"], kTruncatedRepaired);
}

}  // namespace
}  // namespace lumisk::test

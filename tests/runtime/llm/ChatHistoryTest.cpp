// Earlier turns of a conversation go to the model as user and assistant messages between the system
// message and the prompt, in plain and in schema-guided answers.
#include "ModelFixture.hpp"
#include "lumisk/llm/JsonSchema.hpp"

namespace lumisk::test {
namespace {

using standin::Json;

// Whole messages are compared, so a member beyond role and content would fail the tests as well.
Json message(const char* role, const char* content)
{
    return {{"role", role}, {"content", content}};
}

class ChatHistoryTest : public ModelFixture {};

TEST_F(ChatHistoryTest, EarlierTurnsComeBeforeThePrompt)
{
    // A turn holds the user's text first, then the assistant's. Two turns become four messages,
    // six with the system message and the prompt.
    const std::vector<llm::ChatTurn> history{{"Hello", "Hi!"}, {"My parcel is late.", "Sorry."}};
    server.enqueue(ScriptedReply::text("It ships tomorrow."));
    auto plain = client().respond("Be brief.", history, "When?");
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_EQ(*plain, "It ships tomorrow.");
    EXPECT_EQ(chats().at(0).json["messages"],
              Json::array({message("system", "Be brief."), message("user", "Hello"),
                           message("assistant", "Hi!"), message("user", "My parcel is late."),
                           message("assistant", "Sorry."), message("user", "When?")}));

    server.enqueue(ScriptedReply::text(R"({"day":"Monday"})"));
    const wire::Value schema = llm::schema::object({{"day", llm::schema::string(), std::string("The day.")}});
    auto guided = client().respondWithSchema("Be brief.", history, "When?", "Output", schema);
    ASSERT_TRUE(guided) << guided.error().message();
    const Json messages = chats().at(1).json["messages"];
    // An ASSERT, as the indexes up to 5 below need all six messages.
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages[1], message("user", "Hello"));
    EXPECT_EQ(messages[4], message("assistant", "Sorry."));
    EXPECT_EQ(messages[5], message("user", "When?"));
}

TEST_F(ChatHistoryTest, NoHistorySendsTheSameRequestAsBefore)
{
    // Both calls get the same reply, so only the requests can differ.
    server.enqueue(ScriptedReply::text("a"));
    server.enqueue(ScriptedReply::text("a"));
    ASSERT_TRUE(client().respond("Be brief.", "When?"));
    ASSERT_TRUE(client().respond("Be brief.", std::vector<llm::ChatTurn>{}, "When?"));
    // The raw bodies are compared, which also catches a change in member order or spacing that
    // equal JSON would hide.
    EXPECT_EQ(chats().at(0).body, chats().at(1).body);
    EXPECT_EQ(chats().at(0).json["messages"],
              Json::array({message("system", "Be brief."), message("user", "When?")}));
}

}  // namespace
}  // namespace lumisk::test

// A URL password that is an ordinary word, a digit or a piece of the model's name or the server's
// address: the studio's own wording, the model's name and the address stay whole in every message, and
// only where the server echoes the password is it cut out.
#include <string>
#include <vector>

#include "ModelFixture.hpp"

namespace lumisk::test {
namespace {

constexpr const char* kModel = "llama3-8b-instruct";

// The server lists another model than the one configured.
StandInOptions listingAnotherModel()
{
    StandInOptions options;
    options.models = {"other"};
    return options;
}

class PasswordWordsTest : public ModelFixture {
protected:
    PasswordWordsTest() : ModelFixture(listingAnotherModel()) {}

    // The stand-in server's address with user "lumisk" and `password`, and the model set.
    llm::ModelClient& clientWithPassword(const std::string& password)
    {
        llm::ModelConfiguration c = standInConfiguration(server);
        c.baseURL = "http://lumisk:" + password + "@" + hostAndPort() + "/v1";
        c.model = kModel;
        return client(std::move(c));
    }
    std::string hostAndPort() const { return "127.0.0.1:" + std::to_string(server.port()); }
    std::string address() const { return "http://" + hostAndPort() + "/v1"; }
};

TEST_F(PasswordWordsTest, OnlyTheServersEchoOfThePasswordIsCut)
{
    const std::string port = std::to_string(server.port());
    const std::vector<std::string> passwords = {
        "server", "Error", "Internal", "answered", "at", "list",       "1", "0", "127",
        port,     "8b",    "llama3",   "instruct", "v1", "hunter2-Pw", "b", "x",
    };
    for (const std::string& password : passwords) {
        SCOPED_TRACE("password " + password);
        llm::ModelClient& m = clientWithPassword(password);
        const std::string subject = "The model server at " + address();

        // The server names the model, its own address and the credentials it was given.
        server.enqueue(ScriptedReply::httpStatus(404, R"({"error":{"message":"no such model )" +
                                                          std::string(kModel) + " on " + hostAndPort() +
                                                          " for lumisk:" + password + R"("}})"));
        auto answer = m.respond("", "Hello");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message(), subject + " answered 404 Not Found: no such model " + kModel +
                                                " on " + hostAndPort() + " for lumisk:[redacted]");

        // A proxy's error page repeats the status's words.
        server.enqueue(ScriptedReply::httpStatus(
            500, "<html><head><title>500 Internal Server Error</title></head><body></body></html>",
            "text/html"));
        auto streamed = m.streamResponse("", "Hello", {});
        ASSERT_FALSE(streamed);
        EXPECT_EQ(streamed.error().message(),
                  subject + " answered 500 Internal Server Error: 500 Internal Server Error");

        // The whole address echoed, credentials and all.
        server.enqueue("/v1/embeddings",
                       ScriptedReply::httpStatus(503, R"({"error":{"message":"no route to http://lumisk:)" +
                                                          password + "@" + hostAndPort() + R"(/v1"}})"));
        auto vectors = m.embed({"a"}, "emb");
        ASSERT_FALSE(vectors);
        EXPECT_EQ(vectors.error().message(), subject +
                                                 " answered 503 Service Unavailable: no route to http://"
                                                 "[redacted]" +
                                                 hostAndPort() + "/v1");

        // Nothing of this message comes from the server: nothing is cut from it.
        const llm::Availability availability = m.availability();
        EXPECT_EQ(availability.detail, subject + " doesn't list the model \"" + kModel + "\"");
    }
}

}  // namespace
}  // namespace lumisk::test

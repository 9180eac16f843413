// A URL password that is an ordinary word, a digit or a piece of the model's name, the server's address
// or the server's own words: the studio's own wording, the model's name and the address stay whole in
// every message, and a server's text is shown whole or, where it echoes the password, left out whole:
// never cut where it equals the password ("HTTP/[redacted].[redacted]" tells a password "1").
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

TEST_F(PasswordWordsTest, ServerTextIsWholeOrLeftOutWhole)
{
    const std::string port = std::to_string(server.port());
    const std::string leftOut(llm::kServerTextLeftOut);
    const std::vector<std::string> passwords = {
        "server", "Error", "Internal", "answered",    "at",       "list",    "1",          "0",
        "127",    port,    "8b",       "llama3",      "instruct", "v1",      "hunter2-Pw", "b",
        "x",      "HTTP",  "1.1",      "completions", "chat",     "Gateway", "502",        "path",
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
        EXPECT_EQ(answer.error().message(), subject + " answered 404 Not Found: " + leftOut);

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
        EXPECT_EQ(vectors.error().message(), subject + " answered 503 Service Unavailable: " + leftOut);

        // The server's own words: a status line, a path, its port, a reason phrase. Whole where the
        // password isn't among them; else whole or left out, never cut.
        const std::string own =
            "upstream answered HTTP/1.1 502 Bad Gateway for path=/v1/chat/completions on "
            "port " +
            port + ": Internal Server Error";
        server.enqueue(ScriptedReply::httpStatus(502, R"({"error":{"message":")" + own + R"("}})"));
        auto proxied = m.respond("", "Hello");
        ASSERT_FALSE(proxied);
        const std::string shown = subject + " answered 502 Bad Gateway: " + own;
        const std::string message = proxied.error().message();
        if (own.find(password) == std::string::npos)
            EXPECT_EQ(message, shown);
        else
            EXPECT_TRUE(message == shown || message == subject + " answered 502 Bad Gateway: " + leftOut)
                << message;

        // Nothing of this message comes from the server: nothing is cut from it.
        const llm::Availability availability = m.availability();
        EXPECT_EQ(availability.detail, subject + " doesn't list the model \"" + kModel + "\"");
    }
}

}  // namespace
}  // namespace lumisk::test

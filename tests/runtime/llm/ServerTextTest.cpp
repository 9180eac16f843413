// How an error names a server and quotes its text: the address as libcurl's parser reads it, without
// credentials or query, and the server's message whole, or left out whole where it holds a secret.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "llm/HttpTransport.hpp"
#include "support/StandInModelServer.hpp"

namespace lumisk::test {
namespace {

using llm::detail::displayURL;
using llm::detail::secretsOf;
using llm::detail::serverMessage;

const std::string kLeftOut(llm::kServerTextLeftOut);

struct AddressCase {
    const char* name;
    const char* url;
    const char* shown;
};

void PrintTo(const AddressCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServerAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ServerAddressTest, ShowsSchemeHostPortAndPathOnly)
{
    EXPECT_EQ(displayURL(GetParam().url), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerAddressTest,
    ::testing::Values(
        AddressCase{"plain", "http://127.0.0.1:8080/v1", "http://127.0.0.1:8080/v1"},
        AddressCase{"userAndPassword", "http://alice:pw@127.0.0.1:8080/v1", "http://127.0.0.1:8080/v1"},
        AddressCase{"atSignInThePath", "http://alice:pw@127.0.0.1:8080/v1/@x", "http://127.0.0.1:8080/v1/@x"},
        AddressCase{"atSignInThePathWithoutCredentials", "http://127.0.0.1:8080/v1/@x",
                    "http://127.0.0.1:8080/v1/@x"},
        AddressCase{"keyInTheQuery", "http://127.0.0.1:8080/v1?api_key=sk-123", "http://127.0.0.1:8080/v1"},
        AddressCase{"atSignInTheQuery", "http://127.0.0.1:8080/v1?to=a@b", "http://127.0.0.1:8080/v1"},
        AddressCase{"fragment", "https://user@models.example.com/v1#top", "https://models.example.com/v1"},
        AddressCase{"encodedAtSignInThePassword", "http://a:p%40ss@host:1234/v1", "http://host:1234/v1"},
        AddressCase{"userOnly", "https://token@models.example.com", "https://models.example.com"},
        AddressCase{"ipv6", "http://u:p@[::1]:11434/v1", "http://[::1]:11434/v1"},
        AddressCase{"noPath", "http://localhost:8080", "http://localhost:8080"},
        AddressCase{"noScheme", "127.0.0.1:8080/v1", "http://127.0.0.1:8080/v1"},
        // Not a URL the parser reads (the password's '@' unencoded): nothing of it after the scheme.
        AddressCase{"unreadableWithCredentials", "http://user:p@ss@host/v1", "http://\u2026"},
        AddressCase{"unreadableWithoutSecrets", "http://exa mple/v1", "http://exa mple/v1"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SecretsCase {
    const char* name;
    std::string url;
    std::vector<std::string> texts;    // each among the secrets' texts
    std::vector<std::string> encoded;  // the Basic credentials libcurl sends for the URL
};

void PrintTo(const SecretsCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServerSecretsTest : public ::testing::TestWithParam<SecretsCase> {};

TEST_P(ServerSecretsTest, AreTheKeyTheCredentialsAndTheQuery)
{
    const auto secrets = secretsOf("sk-key", {GetParam().url, ""});
    const auto holds = [](const std::vector<std::string>& list, const std::string& text) {
        return std::find(list.begin(), list.end(), text) != list.end();
    };
    EXPECT_TRUE(holds(secrets.texts, "sk-key"));
    for (const std::string& secret : GetParam().texts) EXPECT_TRUE(holds(secrets.texts, secret)) << secret;
    for (const std::string& secret : GetParam().encoded)
        EXPECT_TRUE(holds(secrets.encoded, secret)) << secret;
    EXPECT_EQ(secrets.encoded.empty(), GetParam().encoded.empty());
    EXPECT_FALSE(holds(secrets.texts, ""));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerSecretsTest,
    ::testing::Values(
        // Basic credentials are sent decoded: "alice:pw!x".
        SecretsCase{"userPasswordAndQuery",
                    "http://alice:pw%21x@host/v1?api_key=sk-other",
                    {"alice:pw%21x@", "pw%21x", "pw!x", "api_key=sk-other"},
                    {"YWxpY2U6cHcheA=="}},
        // A token given as the user part, which a server may echo without its '@'; sent as "sk-abc+d:".
        SecretsCase{"userOnly",
                    "https://sk-abc%2Bd@host/v1",
                    {"sk-abc%2Bd@", "sk-abc%2Bd", "sk-abc+d"},
                    {"c2stYWJjK2Q6"}},
        SecretsCase{"testUserAndPassword",
                    withUserAndPassword("http://127.0.0.1:8080/v1"),
                    {kTestURLPassword},
                    {kTestBasicCredentials}},
        SecretsCase{
            "testToken", withTokenAsUser("http://127.0.0.1:8080/v1"), {kTestURLToken}, {kTestBasicToken}},
        SecretsCase{"noCredentials", "http://127.0.0.1:8080/v1?k=1", {"k=1"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Wherever the cut at about 300 characters falls in an echoed key, no 8 characters of it remain:
// the key goes before the cut.
TEST(ServerMessage, ShowsNoPieceOfTheKeyWhereverTheCutFalls)
{
    const auto secrets = secretsOf(kTestApiKey, {"http://127.0.0.1:8080/v1"});
    for (std::size_t pad = 240; pad <= 310; ++pad) {
        const std::string message = serverMessage(keyEchoingErrorBody(pad), secrets);
        EXPECT_EQ(secretPieceIn(message), "") << "padded by " << pad << ": " << message;
        EXPECT_LE(message.size(), 300u + std::string("\u2026").size());
    }
    // As raw text, not an OpenAI error object.
    const std::string raw = std::string(285, 'r') + kTestApiKey;
    EXPECT_EQ(secretPieceIn(serverMessage(raw, secrets)), "") << serverMessage(raw, secrets);
}

// The Basic credentials libcurl sends for a URL's user and password are the password in Base64: echoed
// whole across the cut at about 300 characters, or cut by the server itself anywhere, no 8 characters
// of them or of the password show, and neither does the text around them.
TEST(ServerMessage, ShowsNoPieceOfTheBasicCredentialsHoweverTheyAreCut)
{
    const std::string server = "http://127.0.0.1:8080/v1";
    for (const auto& [url, encoded] : {std::pair{withUserAndPassword(server), kTestBasicCredentials},
                                       std::pair{withTokenAsUser(server), kTestBasicToken}}) {
        SCOPED_TRACE(url);
        const auto secrets = secretsOf("", {url});
        for (std::size_t pad = 240; pad <= 310; ++pad) {
            const std::string message =
                serverMessage(keyEchoingErrorBody(pad, std::string("Basic ") + encoded), secrets);
            EXPECT_EQ(secretPieceIn(message), "") << "padded by " << pad << ": " << message;
        }
        const std::string_view whole = encoded;
        for (std::size_t start = 0; start + 8 <= whole.size(); ++start)
            for (std::size_t end = start + 8; end <= whole.size(); ++end) {
                const std::string message =
                    serverMessage("Unknown credentials Basic " +
                                      std::string(whole.substr(start, end - start)) + "\u2026 (401)",
                                  secrets);
                EXPECT_EQ(message, kLeftOut);
            }
    }
}

// A password, a token or a query of one or two characters counts where it stands as a word or a value
// of its own, next to URL punctuation, quotes, spaces or other symbols, and not inside other words; a
// longer one counts wherever it occurs. A text that holds one is left out whole: nothing is cut from it.
TEST(ServerMessage, ShortSecretsCountOnlyWhereTheyStandAlone)
{
    const struct {
        const char* url;
        const char* message;
        bool held;
    } rows[] = {
        {"http://a:b@127.0.0.1:8080/v1", "model llama3-8b-instruct not found", false},
        {"http://a:b@127.0.0.1:8080/v1", "no route to http://a:b@127.0.0.1:8080/v1", true},
        {"http://a:b@127.0.0.1:8080/v1", "bad user a:b", true},
        {"http://a:b@127.0.0.1:8080/v1", "?user=a&password=b&x=1", true},
        {"http://a:b@127.0.0.1:8080/v1", R"({"password": "b"})", true},
        {"http://a:b@127.0.0.1:8080/v1", "b", true},
        {"http://a:b@127.0.0.1:8080/v1", "bb b1 1b b2b", false},
        {"http://a:b@127.0.0.1:8080/v1", "bb b1 1b b2b _b_", true},
        {"http://a:b@127.0.0.1:8080/v1", "b-tree", true},
        {"http://a:b@127.0.0.1:8080/v1", "\u00E9b b\u00E9 \u4E2Db", false},
        {"http://a:b@127.0.0.1:8080/v1", "\u201Cb\u201D", true},
        {"http://a:b@127.0.0.1:8080/v1", "\u00ABb\u00BB", true},
        {"http://user:pw@127.0.0.1:8080/v1", "pwd reset: pw2", false},
        {"http://user:pw@127.0.0.1:8080/v1", "pwd reset: pw, pw2", true},
        {"http://user:%C3%A9@127.0.0.1:8080/v1", "caf\u00E9", false},
        {"http://user:%C3%A9@127.0.0.1:8080/v1", "%C3%A9x", true},
        {"http://t@127.0.0.1:8080/v1", "tt or ttt", false},
        {"http://t@127.0.0.1:8080/v1", "but t@", true},
        {"http://u:d@127.0.0.1:8080/v1", "u:d@h", true},
        {"http://127.0.0.1:8080/v1?k", "kk", false},
        {"http://127.0.0.1:8080/v1?k", "k=kk", true},
        // Three characters and more count wherever they occur.
        {"http://user:abc@127.0.0.1:8080/v1", "xabcx", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.url) + " " + row.message);
        EXPECT_EQ(serverMessage(row.message, secretsOf("", {row.url})), row.held ? kLeftOut : row.message);
    }
}

// A URL's endpoints go at the end of its path, before its query, which stays as written.
TEST(EndpointURL, GoesAfterThePathAndBeforeTheQuery)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:8080/v1", "http://127.0.0.1:8080/v1/models"},
        {"http://127.0.0.1:8080/v1?api_key=k%2B1/", "http://127.0.0.1:8080/v1/models?api_key=k%2B1/"},
        {"http://127.0.0.1:8080/v1/?a=1&b=2", "http://127.0.0.1:8080/v1/models?a=1&b=2"},
        {"http://alice:pw@127.0.0.1:8080?k=1", "http://alice:pw@127.0.0.1:8080/models?k=1"},
        {"127.0.0.1:8080/v1", "http://127.0.0.1:8080/v1/models"},
        // Not a URL the parser reads: joined as written, for the transport to refuse.
        {"http://user:p@ss@host/v1", "http://user:p@ss@host/v1/models"},
    };
    for (const auto& [base, joined] : cases)
        EXPECT_EQ(llm::detail::endpointURL(base, "/models"), joined) << base;
}

}  // namespace
}  // namespace lumisk::test

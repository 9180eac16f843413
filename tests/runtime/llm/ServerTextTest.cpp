// How an error names a server and quotes its text: the address as libcurl's parser reads it, without
// credentials or query, and the server's message with every secret gone before it is cut.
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
    const char* url;
    std::vector<std::string> secrets;  // each among the secrets
};

void PrintTo(const SecretsCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServerSecretsTest : public ::testing::TestWithParam<SecretsCase> {};

TEST_P(ServerSecretsTest, AreTheKeyTheCredentialsAndTheQuery)
{
    const auto secrets = secretsOf("sk-key", {GetParam().url, ""});
    EXPECT_NE(std::find(secrets.begin(), secrets.end(), "sk-key"), secrets.end());
    for (const std::string& secret : GetParam().secrets)
        EXPECT_NE(std::find(secrets.begin(), secrets.end(), secret), secrets.end()) << secret;
    EXPECT_EQ(std::find(secrets.begin(), secrets.end(), ""), secrets.end());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerSecretsTest,
    ::testing::Values(
        SecretsCase{"userPasswordAndQuery",
                    "http://alice:pw%21x@host/v1?api_key=sk-other",
                    {"alice:pw%21x@", "pw%21x", "pw!x", "api_key=sk-other"}},
        // A token given as the user part, which a server may echo without its '@'.
        SecretsCase{"userOnly", "https://sk-abc%2Bd@host/v1", {"sk-abc%2Bd@", "sk-abc%2Bd", "sk-abc+d"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Wherever the cut at about 300 characters falls in an echoed key, no 8 characters of it remain:
// the key goes before the cut.
TEST(ServerMessage, ShowsNoPieceOfTheKeyWhereverTheCutFalls)
{
    const auto secrets = secretsOf(kTestApiKey, {"http://127.0.0.1:8080/v1"});
    for (std::size_t pad = 240; pad <= 310; ++pad) {
        const std::string message = serverMessage(keyEchoingErrorBody(pad), secrets);
        EXPECT_EQ(keyPieceIn(message), "") << "padded by " << pad << ": " << message;
        EXPECT_LE(message.size(), 300u + std::string("\u2026").size());
    }
    // As raw text, not an OpenAI error object.
    const std::string raw = std::string(285, 'r') + kTestApiKey;
    EXPECT_EQ(keyPieceIn(serverMessage(raw, secrets)), "") << serverMessage(raw, secrets);
}

}  // namespace
}  // namespace lumisk::test

#pragma once
// The scripted stand-in model server for tests (the one implementation lives in tools/stand-in-model),
// and helpers that point a model client at it with short timeouts.

#include <string>
#include <string_view>

#include "lumisk/llm/ModelConfiguration.hpp"
#include "stand-in-model/StandInModelServer.hpp"

namespace lumisk::test {

using standin::RecordedRequest;
using standin::ScriptedReply;
using standin::ScriptedToolCall;
using standin::ScriptedUsage;
using standin::StandInModelServer;
using standin::StandInOptions;

// A secret-looking API key that tests set and then look for where it must not be.
inline constexpr const char* kTestApiKey = "sk-lumisk-test-Zq7Xw2Secret";

// Credentials that tests put in a server URL and then look for where they must not be: a user with a
// password, and a token given as the user alone; with the Basic credentials libcurl sends for each (the
// Base64 of "alice:S3cretPassw0rd99" and of "tokenAsUser:").
inline constexpr const char* kTestURLUser = "alice";
inline constexpr const char* kTestURLPassword = "S3cretPassw0rd99";
inline constexpr const char* kTestURLToken = "tokenAsUser";
inline constexpr const char* kTestBasicCredentials = "YWxpY2U6UzNjcmV0UGFzc3cwcmQ5OQ==";
inline constexpr const char* kTestBasicToken = "dG9rZW5Bc1VzZXI6";

// `url` ("http://host…") with the test user and password in it, or with the test token as its user.
std::string withUserAndPassword(const std::string& url);
std::string withTokenAsUser(const std::string& url);

// An error body whose message echoes the Authorization header (by default the test key's) after `pad`
// characters of text, so that a cut of the message at about 300 characters falls inside the key when
// `pad` is near 300.
std::string keyEchoingErrorBody(std::size_t pad, std::string_view authorization = {});

// The first 8-character piece of a test secret found in `text`: of kTestApiKey, the URL password and
// token, and their Basic credentials. Empty when there is none.
std::string secretPieceIn(std::string_view text);

// A configuration for `server` with the test key and timeouts of a few seconds.
llm::ModelConfiguration standInConfiguration(const StandInModelServer& server);

// A base URL on 127.0.0.1 where nothing listens (a port this process holds and never listens on).
std::string closedPortURL();

// Checks a recorded request body against the OpenAI request shapes for its path (field names and
// types); returns the problems found, empty when it conforms.
std::string openAIShapeProblems(const RecordedRequest& request);

}  // namespace lumisk::test

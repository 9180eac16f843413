#pragma once
// A stand-in server per test and a client pointed at it. After each test every recorded request must
// match the OpenAI request shapes and carry the API key only as its bearer header.

#include <gtest/gtest.h>

#include <memory>

#include "lumisk/llm/ModelClient.hpp"
#include "support/StandInModelServer.hpp"

namespace lumisk::test {

class ModelFixture : public ::testing::Test {
protected:
    explicit ModelFixture(StandInOptions options = {}) : server(std::move(options)) {}

    void SetUp() override { ASSERT_TRUE(server.listening()); }

    void TearDown() override
    {
        for (const RecordedRequest& r : server.requests()) {
            EXPECT_EQ(openAIShapeProblems(r), "") << r.path << " " << r.body;
            EXPECT_EQ(r.authorization, std::string("Bearer ") + kTestApiKey);
            EXPECT_EQ(r.body.find(kTestApiKey), std::string::npos);
        }
    }

    llm::ModelClient& client(llm::ModelConfiguration c)
    {
        client_ = std::make_unique<llm::ModelClient>(
            std::move(c), [this](const std::string& line) { log.push_back(line); });
        return *client_;
    }
    llm::ModelClient& client() { return client(standInConfiguration(server)); }

    std::vector<RecordedRequest> chats() const { return server.requests("/v1/chat/completions"); }

    StandInModelServer server;
    std::vector<std::string> log;

private:
    std::unique_ptr<llm::ModelClient> client_;
};

// Fails the test when an error message carries a test secret (the API key, a URL's password or token,
// their Basic credentials), or any 8 characters of one.
inline void expectNoSecret(const Error& error)
{
    EXPECT_EQ(secretPieceIn(error.message()), "") << error.message();
}

}  // namespace lumisk::test

#include <gtest/gtest.h>

#include "lumisk/llm/ModelConfiguration.hpp"

namespace lumisk::llm {
namespace {

TEST(ModelConfiguration, DefaultsWithNothingSet)
{
    const ModelConfiguration c = readModelConfiguration({}, "");
    EXPECT_EQ(c.baseURL, "http://127.0.0.1:8080/v1");
    EXPECT_TRUE(c.isConfigured());
    EXPECT_EQ(c.model, "");
    EXPECT_EQ(c.apiKey, "");
    EXPECT_FALSE(c.embeddingModel("en"));
    EXPECT_EQ(c.connectTimeoutSeconds, 10);
    EXPECT_EQ(c.idleTimeoutSeconds, 300);
}

TEST(ModelConfiguration, EnvironmentWinsOverTheFile)
{
    const std::string conf =
        "# local server\n"
        "LUMISK_MODEL_URL = http://localhost:11434/v1/\n"
        "LUMISK_MODEL=\"qwen2.5:7b\"\n"
        "LUMISK_EMBEDDING_MODEL=nomic-embed-text\n"
        "LUMISK_EMBEDDING_MODEL_DE=jina-de\n"
        "LUMISK_EMBEDDING_MODEL_ZH_HANS=bge-zh\n"
        "LUMISK_API_KEY=from-file\n"
        "LUMISK_EMBEDDING_URL=http://127.0.0.1:8081/v1/\n"
        "LUMISK_MODEL_IDLE_TIMEOUT=45.5\n"
        "LUMISK_MODEL_CHAT_DEADLINE=1200\n"
        "LUMISK_MODEL_EMBEDDING_DEADLINE=60\n";
    const ModelConfiguration c = readModelConfiguration({{"LUMISK_MODEL", "llama"},
                                                         {"LUMISK_EMBEDDING_MODEL_DE", ""},
                                                         {"LUMISK_MODEL_CONNECT_TIMEOUT", "2"},
                                                         {"LUMISK_MODEL_LIST_TIMEOUT", "5"}},
                                                        conf);
    EXPECT_EQ(c.baseURL, "http://localhost:11434/v1");
    EXPECT_EQ(c.model, "llama");
    EXPECT_EQ(c.apiKey, "from-file");
    EXPECT_EQ(c.embeddingBaseURL, "http://127.0.0.1:8081/v1");
    EXPECT_EQ(c.embeddingModel("fr"), "nomic-embed-text");
    EXPECT_FALSE(c.embeddingModel("de"));  // switched off by the environment
    EXPECT_EQ(c.embeddingModel("zh-Hans"), "bge-zh");
    EXPECT_EQ(c.connectTimeoutSeconds, 2);
    EXPECT_EQ(c.idleTimeoutSeconds, 45.5);
    EXPECT_EQ(c.chatDeadlineSeconds, 1200);
    EXPECT_EQ(c.embeddingDeadlineSeconds, 60);
    EXPECT_EQ(c.availabilityTimeoutSeconds, 5);
}

// The endpoints join to the path, so its trailing '/' goes; a query is kept as written.
TEST(ModelConfiguration, AURLsQueryKeepsItsTrailingSlash)
{
    EXPECT_EQ(readModelConfiguration({{"LUMISK_MODEL_URL", "http://h/v1?key=a/b/"}}, "").baseURL,
              "http://h/v1?key=a/b/");
    EXPECT_EQ(readModelConfiguration({{"LUMISK_EMBEDDING_URL", "http://h/v1//"}}, "").embeddingBaseURL,
              "http://h/v1");
}

TEST(ModelConfiguration, EmptyURLMeansNotConfigured)
{
    EXPECT_FALSE(
        readModelConfiguration({{"LUMISK_MODEL_URL", ""}}, "LUMISK_MODEL_URL=http://x/v1\n").isConfigured());
    EXPECT_FALSE(readModelConfiguration({}, "LUMISK_MODEL_URL=\n").isConfigured());
}

TEST(ModelConfiguration, BadLinesAndNumbersAreReportedAndSkipped)
{
    std::vector<std::string> warnings;
    const ModelConfiguration c =
        readModelConfiguration({{"LUMISK_MODEL_IDLE_TIMEOUT", "soon"}, {"LUMISK_MODEL_CHAT_DEADLINE", "0"}},
                               "just words\nOTHER=1\nLUMISK_MODEL_CONNECT_TIMEOUT=-3\n", &warnings);
    EXPECT_EQ(c.idleTimeoutSeconds, 300);
    EXPECT_EQ(c.connectTimeoutSeconds, 10);
    EXPECT_EQ(c.chatDeadlineSeconds, 900);
    EXPECT_EQ(warnings.size(), 5u);

    // A line that isn't a setting is named by its number alone.
    warnings.clear();
    readModelConfiguration({}, "OTHER\u202E_" + std::string(500, 'K') + "=1\n", &warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "model.conf line 1 isn't a LUMISK_ setting and is skipped (its text isn't shown: it may hold a "
              "secret)");
}

// What a user may paste into model.conf by mistake: a header, a URL with its password, a curl line.
// The warning says which line, and no part of it.
TEST(ModelConfiguration, AWarningNeverShowsALineThatIsNotASetting)
{
    const std::string conf =
        "# pasted from the server's page\n"
        "Authorization: Bearer sk-SECRET1abc==\n"
        "LUMISK_MODEL=qwen\n"
        "https://admin:SECRET2pw@models.example/v1?token=SECRET3tok\n"
        "\n"
        "curl -H 'Authorization: Bearer sk-SECRET4abc' https://models.example/v1/chat?stream=true\n"
        "Authorization: Bearer sk-SECRET5abc\n";
    std::vector<std::string> warnings;
    const ModelConfiguration c = readModelConfiguration({}, conf, &warnings);
    EXPECT_EQ(c.model, "qwen");
    EXPECT_EQ(c.apiKey, "");
    ASSERT_EQ(warnings.size(), 4u);
    const std::string lines[] = {"line 2 ", "line 4 ", "line 6 ", "line 7 "};
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        SCOPED_TRACE(warnings[i]);
        EXPECT_EQ(warnings[i].rfind("model.conf " + lines[i], 0), 0u);
        for (const std::string_view secret : {"SECRET", "Bearer", "admin", "models.example", "curl"})
            EXPECT_EQ(warnings[i].find(secret), std::string::npos) << secret;
    }
}

TEST(ModelConfiguration, ConfPathFollowsXdg)
{
    EXPECT_EQ(modelConfPath({{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}}), "/cfg/lumisk/model.conf");
    EXPECT_EQ(modelConfPath({{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/u"}}),
              "/home/u/.config/lumisk/model.conf");
    EXPECT_EQ(modelConfPath({{"HOME", "/home/u"}}), "/home/u/.config/lumisk/model.conf");
}

}  // namespace
}  // namespace lumisk::llm

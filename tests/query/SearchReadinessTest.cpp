// Why an evaluation can't search, and what it tells the user to do: every cause names the setting
// that blocks, and a server that is running (too slow, answering an error) is never told to start.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lumisk/llm/ModelClient.hpp"
#include "lumisk/retrieval/EmbeddingProblem.hpp"
#include "query/SearchReadiness.hpp"

namespace lumisk::query {
namespace {

using model::SearchUnavailable;
using Missing = SearchUnavailable::Missing;
using Need = SearchUnavailable::Need;

// Builds the availability a chat check would report, for `chatUnavailable` to turn into a stop.
// The detail is a fixed text because the table below compares only `missing` and `remedy`.
// `timeoutSetting` defaults to empty, and only the row whose cause is `timedOut` passes one.
llm::Availability availabilityOf(llm::AvailabilityReason reason, llm::Availability::Cause cause,
                                 std::string timeoutSetting = {})
{
    llm::Availability a{reason, {}, "the detail"};
    // The reason alone doesn't settle the remedy: `serverUnreachable` appears in the table with
    // four causes, and each expects a different instruction. With `other` the user is told to
    // start the server, with `errorAnswer` to look in the log of one that is already running.
    a.cause = cause;
    // The setting's name must come through unchanged, since the expected remedy ends with it: "or
    // raise LUMISK_MODEL_LIST_TIMEOUT".
    a.timeoutSetting = std::move(timeoutSetting);
    return a;
}

// Sets only the two fields that choose an embedding model; the rest of the configuration keeps its
// defaults. In `byLanguage` an absent language and one mapped to an empty string are different
// cases: with the default "embed", `{}` leaves "en" to the default, while `{{"en", ""}}` blocks
// it. Keys are written in lower case, so the row asking for "zh-Hans" is answered by the key
// "zh-hans", and its remedy names LUMISK_EMBEDDING_MODEL_ZH_HANS.
llm::ModelConfiguration embeddingConfiguration(std::string defaultModel,
                                               std::map<std::string, std::string> byLanguage)
{
    llm::ModelConfiguration c;
    c.defaultEmbeddingModel = std::move(defaultModel);
    c.embeddingModelsByLanguage = std::move(byLanguage);
    return c;
}

// The four functions under test run while the table is being built, so each row already holds its
// result and the loop only compares. Remedies are compared as whole strings, so rewording one in
// the code means changing its row here too.
TEST(SearchReadinessRemedyTest, EachCauseNamesWhatBlocks)
{
    using Reason = llm::AvailabilityReason;
    using Cause = llm::Availability::Cause;
    struct Case {
        const char* name;
        // Empty when the function found nothing that blocks, which is a failure for every row of
        // this table; the cases that expect it empty follow the loop.
        std::optional<SearchUnavailable> stop;
        Missing missing;
        std::string remedy;
    };
    // Stands for a server that answered but wouldn't serve the configured model. Rows that pass it
    // expect the remedy to name the setting the model came from, LUMISK_EMBEDDING_MODEL for
    // "embed" and LUMISK_EMBEDDING_MODEL_DE for "embed-de", and to mention the server's log. Rows
    // that pass `std::nullopt` are decided by the configuration alone.
    const Error refused = Error::refused("The model server answered 404 Not Found: no such model");
    // Rows that differ in one input show what that input decides. `Error::unreachable` without a
    // timeout setting means starting the server, with one it means waiting or raising that
    // setting; `Need::embeddings` instead of `Need::chatModel` makes the remedy speak of the
    // server that embeds.
    const std::vector<Case> cases{
        {"chat: no address", chatUnavailable(availabilityOf(Reason::notConfigured, Cause::other)),
         Missing::serverAddress, "set LUMISK_MODEL_URL to the model server's address"},
        {"chat: nothing listening", chatUnavailable(availabilityOf(Reason::serverUnreachable, Cause::other)),
         Missing::server, "start the local model server"},
        {"chat: model list too slow",
         chatUnavailable(
             availabilityOf(Reason::serverUnreachable, Cause::timedOut, "LUMISK_MODEL_LIST_TIMEOUT")),
         Missing::server, "let the running model server finish loading, or raise LUMISK_MODEL_LIST_TIMEOUT"},
        {"chat: model list answered 500",
         chatUnavailable(availabilityOf(Reason::serverUnreachable, Cause::errorAnswer)), Missing::server,
         "look in the running model server's log for why it answered an error"},
        {"chat: not a model list",
         chatUnavailable(availabilityOf(Reason::serverUnreachable, Cause::notAModelList)), Missing::server,
         "set LUMISK_MODEL_URL to the model server's API address (ending in /v1)"},
        {"chat: key refused", chatUnavailable(availabilityOf(Reason::unauthorized, Cause::other)),
         Missing::apiKey, "set LUMISK_API_KEY to the key the server expects"},
        {"chat: model not listed", chatUnavailable(availabilityOf(Reason::modelNotFound, Cause::other)),
         Missing::chatModel, "set LUMISK_MODEL to a model the server lists, or leave it unset"},
        {"chat: no model listed",
         chatUnavailable(availabilityOf(Reason::modelNotFound, Cause::noModelListed)), Missing::chatModel,
         "load a model into the model server"},
        {"chat request: no connection",
         serverUnavailable(Error::unreachable("connection refused"), Need::chatModel), Missing::server,
         "start the local model server"},
        {"chat request: too slow",
         serverUnavailable(Error::unreachable("no answer").withTimeoutSetting("LUMISK_MODEL_CHAT_DEADLINE"),
                           Need::chatModel),
         Missing::server, "let the running model server finish loading, or raise LUMISK_MODEL_CHAT_DEADLINE"},
        {"embedding request: no connection",
         serverUnavailable(Error::unreachable("connection refused"), Need::embeddings), Missing::server,
         "start the model server that embeds (LUMISK_EMBEDDING_URL, else LUMISK_MODEL_URL)"},
        {"embedding request: too slow",
         serverUnavailable(
             Error::unreachable("no answer").withTimeoutSetting("LUMISK_MODEL_EMBEDDING_DEADLINE"),
             Need::embeddings),
         Missing::server,
         "let the running model server that embeds finish loading, or raise LUMISK_MODEL_EMBEDDING_DEADLINE"},
        {"a question's embedding: server gone",
         embeddingsUnavailable(retrieval::EmbeddingProblem::failure("connection refused", true)),
         Missing::server, "start the model server that embeds (LUMISK_EMBEDDING_URL, else LUMISK_MODEL_URL)"},
        {"a question's embedding: idle too long",
         embeddingsUnavailable(
             retrieval::EmbeddingProblem::failure("stopped answering", true, "LUMISK_MODEL_IDLE_TIMEOUT")),
         Missing::server,
         "let the running model server that embeds finish loading, or raise LUMISK_MODEL_IDLE_TIMEOUT"},
        {"no embedding model at all",
         embeddingModelUnavailable(embeddingConfiguration("", {}), "en", std::nullopt),
         Missing::embeddingModel, "set LUMISK_EMBEDDING_MODEL to an embedding model the server serves"},
        {"the language's own setting empty, a default set",
         embeddingModelUnavailable(embeddingConfiguration("embed", {{"en", ""}}), "en", std::nullopt),
         Missing::embeddingModel,
         "set LUMISK_EMBEDDING_MODEL_EN to an embedding model the server serves, or remove it so that "
         "LUMISK_EMBEDDING_MODEL's is used"},
        {"the language's own setting empty, no default",
         embeddingModelUnavailable(embeddingConfiguration("", {{"zh-hans", ""}}), "zh-Hans", std::nullopt),
         Missing::embeddingModel,
         "set LUMISK_EMBEDDING_MODEL_ZH_HANS to an embedding model the server serves, or remove it"},
        {"the default's model refused",
         embeddingModelUnavailable(embeddingConfiguration("embed", {}), "en", refused),
         Missing::embeddingModel,
         "set LUMISK_EMBEDDING_MODEL to an embedding model the server serves, or look in the server's log "
         "for why "
         "it refused"},
        {"the language's model refused",
         embeddingModelUnavailable(embeddingConfiguration("embed", {{"de", "embed-de"}}), "de", refused),
         Missing::embeddingModel,
         "set LUMISK_EMBEDDING_MODEL_DE to an embedding model the server serves, or look in the server's log "
         "for "
         "why it refused"},
    };
    for (const Case& c : cases) {
        // All rows fail at the same lines below, so the trace is what tells which row it was.
        SCOPED_TRACE(c.name);
        // The next lines dereference `stop`, so an empty one must end the test here; the remaining
        // rows and the checks after the loop are then not run.
        ASSERT_TRUE(c.stop);
        EXPECT_EQ(c.stop->missing, c.missing);
        EXPECT_EQ(c.stop->remedy, c.remedy);
    }

    // What doesn't block every question gives no stop.
    EXPECT_FALSE(chatUnavailable(llm::Availability{llm::AvailabilityReason::available, "m", {}}));
    // A refusal is still an answer, so the server counts as reachable, unlike the
    // `Error::unreachable` rows above.
    EXPECT_FALSE(serverUnavailable(Error::refused("400"), Need::embeddings));
    // The rows above that do stop pass `true` as the second argument; left out, the same kind of
    // failure concerns this question only.
    EXPECT_FALSE(embeddingsUnavailable(retrieval::EmbeddingProblem::failure("refused")));
    // The default is empty here, but "en" has its own model, and that is enough.
    EXPECT_FALSE(
        embeddingModelUnavailable(embeddingConfiguration("", {{"en", "embed-en"}}), "en", std::nullopt));
    // An empty setting of the language's own is what blocks, not the default beside it.
    const auto blocked =
        embeddingModelUnavailable(embeddingConfiguration("embed", {{"en", ""}}), "en", std::nullopt);
    ASSERT_TRUE(blocked);
    // The detail is checked only here, as the table leaves it out. It quotes the language as it
    // was passed in.
    EXPECT_EQ(blocked->detail,
              "LUMISK_EMBEDDING_MODEL_EN is empty, so the chunks' language (\"en\") has no embedding model");
}

// A few chunks of another length say how many were skipped; all of them, that the index was embedded
// by another model.
TEST(SearchReadinessRemedyTest, OtherModelVectorsAreCounted)
{
    using retrieval::EmbeddingProblem;
    // The arguments are the question's vector length, the chunks' vector length, the chunks
    // skipped and the chunks embedded in all. The number still searched is derived: 120 - 3 = 117.
    EXPECT_EQ(
        retrieval::embeddingProblemText(EmbeddingProblem::otherModel(32, 64, 3, 120), "question", false),
        "3 of the index's 120 embedded chunks were embedded by another model: their vectors have 64 "
        "numbers, the question's 32, so the vector search skipped those 3 and searched the other 117 "
        "\u2014 the index needs a build.");
    // One skipped chunk turns the sentence singular ("was embedded", "its vector has", "skipped
    // it"), and 2 - 1 leaves 1 searched. The word passed in, here "input", replaces "question" in
    // the text.
    EXPECT_EQ(
        retrieval::embeddingProblemText(EmbeddingProblem::otherModel(32, 64, 1, 2), "input", true),
        "1 of the index's 2 embedded chunks was embedded by another model: its vector has 64 numbers, the "
        "input's 32, so the vector search skipped it and searched the other 1 \u2014 the index needs a "
        "build.");
    // With 5 of 5 skipped nothing is left to search, so the text drops the counts and speaks of
    // the whole index.
    EXPECT_EQ(
        retrieval::embeddingProblemText(EmbeddingProblem::otherModel(32, 64, 5, 5), "question", false),
        "the index was embedded by another model: its vectors have 64 numbers, the question's 32, so the "
        "vector search skipped its chunks \u2014 the index needs a build.");
}

}  // namespace
}  // namespace lumisk::query

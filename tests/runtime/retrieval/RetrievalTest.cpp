// The runtime's retrieval rules on small fixtures: the effective search kind, the searcher of each
// kind, packing under a budget, the prompt and the agent's context section, and fusion of many lists.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumisk/agent/AgentStep.hpp"
#include "lumisk/retrieval/ChunkSearcher.hpp"
#include "lumisk/retrieval/ContextPacking.hpp"
#include "lumisk/search/Fusion.hpp"

namespace lumisk::retrieval {
namespace {

struct Stored {
    std::string id;
    std::string text;
    std::vector<double> embedding;
};

std::vector<ChunkView> viewsOf(const std::vector<Stored>& stored)
{
    std::vector<ChunkView> views;
    for (const Stored& s : stored) {
        ChunkView view;
        view.id = s.id;
        view.searchText = s.text;
        view.text = s.text;
        view.breadcrumb = {"Guide", s.id};
        view.tokenCount = 5;
        view.embedding = std::span<const double>(s.embedding);
        views.push_back(view);
    }
    return views;
}

// A query's vector: one axis per word of the fixture's small vocabulary.
std::optional<std::vector<double>> embedWords(const std::string& text, const std::string&)
{
    const char* words[] = {"rope", "knot", "cloud", "storm"};
    std::vector<double> v;
    for (const char* w : words) v.push_back(text.find(w) != std::string::npos ? 1.0 : 0.0);
    return v;
}

const std::vector<Stored>& fixture()
{
    static const std::vector<Stored> stored = {
        {"a", "rope and knot", {1, 1, 0, 0}},
        {"b", "cloud", {0, 0, 1, 0}},
        {"c", "storm cloud", {0, 0, 1, 1}},
        {"d", "knot", {0, 1, 0, 0}},
    };
    return stored;
}

std::vector<std::string> idsOf(const ChunkSearcher& searcher, const std::vector<search::FusedHit>& hits)
{
    std::vector<std::string> ids;
    for (const auto& hit : hits) ids.emplace_back(searcher.chunks()[hit.position].id);
    return ids;
}

TEST(EffectiveSearchKindTest, KeywordUnlessEveryChunkCanBeFoundByTheConfiguredKind)
{
    struct Case {
        SearchKind configured;
        std::vector<bool> embedded;
        SearchKind expected;
    };
    const Case cases[] = {
        {SearchKind::spotlight, {true}, SearchKind::keyword},
        {SearchKind::keyword, {true}, SearchKind::keyword},
        {SearchKind::vector, {}, SearchKind::keyword},
        {SearchKind::vector, {true, false}, SearchKind::keyword},
        {SearchKind::vector, {true, true}, SearchKind::vector},
        {SearchKind::hybrid, {true}, SearchKind::hybrid},
        {SearchKind::hybrid, {false}, SearchKind::keyword},
    };
    for (const Case& c : cases)
        EXPECT_EQ(effectiveSearchKind(c.configured, c.embedded, [](bool e) { return e; }), c.expected);
}

TEST(ChunkSearcherTest, EachKindRanksAndNormalises)
{
    const auto views = viewsOf(fixture());
    const ChunkSearcher keyword(SearchKind::keyword, views);
    const auto keywordHits = keyword.search("knot", 10);
    EXPECT_EQ(idsOf(keyword, keywordHits), (std::vector<std::string>{"d", "a"}));
    EXPECT_EQ(keywordHits.front().fusedScore, 1.0);
    EXPECT_EQ(keywordHits.front().keywordScore, 1.0);

    const ChunkSearcher vector(SearchKind::vector, views, embedWords);
    EXPECT_EQ(idsOf(vector, vector.search("storm cloud", 10)), (std::vector<std::string>{"c", "b"}));
    EXPECT_TRUE(ChunkSearcher(SearchKind::vector, views).search("storm", 10).empty());  // no embedder

    // Hybrid: "a" is first by both rankings (2/61), ahead of chunks found by one only.
    const ChunkSearcher hybrid(SearchKind::hybrid, views, embedWords);
    const auto fused = hybrid.search("rope knot", 2);
    EXPECT_EQ(idsOf(hybrid, fused), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(fused.front().fusedScore, 1.0);

    EXPECT_TRUE(ChunkSearcher(SearchKind::spotlight, views).search("knot", 10).empty());
    EXPECT_TRUE(keyword.search("knot", 0).empty());
}

// A searcher whose cancel token is never raised finds what one without finds; once it is raised,
// before the searcher is built or after, every kind finds nothing, and so does an agent's retrieval.
TEST(ChunkSearcherTest, RaisedStopFindsNothing)
{
    const auto views = viewsOf(fixture());
    const struct {
        SearchKind kind;
        const char* query;
    } cases[] = {{SearchKind::keyword, "knot"},
                 {SearchKind::vector, "storm cloud"},
                 {SearchKind::hybrid, "rope knot"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const ChunkSearcher plain(c.kind, views, embedWords);
        const auto expected = idsOf(plain, plain.search(c.query, 10));
        ASSERT_FALSE(expected.empty());
        const CancelToken live = CancelToken::make();
        const ChunkSearcher watched(c.kind, views, embedWords, "en", {}, live);
        EXPECT_EQ(idsOf(watched, watched.search(c.query, 10)), expected);
        live.cancel();
        EXPECT_TRUE(watched.search(c.query, 10).empty());
        const ChunkSearcher late(c.kind, views, embedWords, "en", {}, live);
        EXPECT_TRUE(late.search(c.query, 10).empty());
    }

    agent::Attachment attachment;
    attachment.chunks = views;
    attachment.topK = 3;
    const std::vector<agent::Attachment> attachments{attachment};
    ASSERT_FALSE(agent::retrieveContext(attachments, "knot", {}).at(0).chunks.empty());
    const CancelToken stop = CancelToken::make();
    stop.cancel();
    for (const agent::AgentRetrievedContext& entry :
         agent::retrieveContext(attachments, "knot", {}, nullptr, stop))
        EXPECT_TRUE(entry.chunks.empty());
}

TEST(ContextPackingTest, PiecesThatDoNotFitAreSkippedAndKeepTheirNumbers)
{
    const std::vector<ContextPiece> pieces = {{"A", "first", 80}, {"B > C", "second", 50}, {"", "third", 15}};
    const Packing packing = packContext(pieces, 100);
    EXPECT_EQ(packing.blocks, (std::vector<std::string>{"[1] A: first", "[3] : third"}));
    EXPECT_EQ(packing.packed, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(packing.packedTokens, 95);
    EXPECT_EQ(answerPrompt(packing.blocks, "Why?"),
              "Context:\n[1] A: first\n\n[3] : third\n\nQuestion: Why?");
    EXPECT_EQ(instructionsWithContext("Be brief.", packing.blocks),
              "Be brief.\n\nContext:\n[1] A: first\n\n[3] : third");
    EXPECT_EQ(instructionsWithContext("Be brief.", {}), "Be brief.");
    EXPECT_EQ(packTokens(std::nullopt, -4), 0);
    EXPECT_EQ(packTokens(std::string_view("12345678"), 99), 2);
}

TEST(AgentContextTest, KeptHitsReachTheThresholdAndAreNumberedAcrossAttachments)
{
    const auto views = viewsOf(fixture());
    std::vector<agent::Attachment> attachments(2);
    attachments[0] = {"First", SearchKind::keyword, views, "en", 5, 0.7};
    attachments[1] = {"Empty", SearchKind::hybrid, {}, "en", 3, std::nan("")};
    const auto context = agent::retrieveContext(attachments, "rope knot", embedWords);
    ASSERT_EQ(context.size(), 2u);
    ASSERT_EQ(context[0].chunks.size(), 1u);  // "d" scores 0.6 of "a"
    EXPECT_EQ(context[0].chunks[0].breadcrumb, "Guide > a");
    EXPECT_TRUE(context[1].chunks.empty());
    EXPECT_EQ(agent::composeInstructions("Go.", context), "Go.\n\nContext:\n[1] Guide > a: rope and knot");
    EXPECT_TRUE(agent::retrieveContext(attachments, " \n\t", embedWords).empty());
}

// Each attachment's entry carries the embedding failure of its own search: the keyword one none,
// the hybrid one the reason, and the next input starts clean.
TEST(AgentContextTest, EachEntryCarriesItsOwnEmbeddingFailure)
{
    const auto views = viewsOf(fixture());
    auto failure = std::make_shared<EmbeddingFailure>();
    bool failing = true;
    const QueryEmbedder embedder = [&](const std::string& text,
                                       const std::string& language) -> std::optional<std::vector<double>> {
        if (!failing) return embedWords(text, language);
        failure->note("The model server answered 500 Internal Server Error");
        return std::nullopt;
    };
    std::vector<agent::Attachment> attachments(3);
    attachments[0] = {"Words", SearchKind::keyword, views, "en", 5, 0};
    attachments[1] = {"Meaning", SearchKind::hybrid, views, "en", 5, 0};
    attachments[2] = {"Words again", SearchKind::keyword, views, "en", 5, 0};
    const auto context = agent::retrieveContext(attachments, "rope knot", embedder, failure.get());
    ASSERT_EQ(context.size(), 3u);
    EXPECT_EQ(context[0].embeddingFailure, std::nullopt);
    EXPECT_EQ(context[1].embeddingFailure,
              EmbeddingProblem::failure("The model server answered 500 Internal Server Error"));
    EXPECT_FALSE(context[1].chunks.empty());  // found by keyword
    EXPECT_EQ(context[2].embeddingFailure, std::nullopt);

    failing = false;
    failure->note("left over from an earlier search");
    for (const auto& entry : agent::retrieveContext(attachments, "rope knot", embedder, failure.get()))
        EXPECT_EQ(entry.embeddingFailure, std::nullopt) << entry.ragIndexName;
}

// Of the problems noted since the last take, a server that couldn't be reached is kept over a later
// problem of one request: it holds for every query after it, so it is the one the caller must act on.
TEST(EmbeddingFailureTest, AnUnreachableServerOutweighsALaterProblemOfOneRequest)
{
    const EmbeddingProblem gone = EmbeddingProblem::failure("Couldn't reach the model server", true);
    const EmbeddingProblem refused = EmbeddingProblem::failure("answered 400 Bad Request");
    const EmbeddingProblem otherModel = EmbeddingProblem::otherModel(32, 64);
    struct Case {
        const char* name;
        std::vector<EmbeddingProblem> noted;
        EmbeddingProblem taken;
    };
    for (const Case& c : std::vector<Case>{
             {"refused, then gone", {refused, gone}, gone},
             {"gone, then refused", {gone, refused}, gone},
             {"gone, then another model", {gone, otherModel}, gone},
             {"refused, then another model", {refused, otherModel}, otherModel},
         }) {
        EmbeddingFailure failure;
        for (const auto& problem : c.noted) failure.note(problem);
        EXPECT_EQ(failure.take(), c.taken) << c.name;
        EXPECT_EQ(failure.take(), std::nullopt) << c.name;
    }
}

// A query embedded by another model than the index's chunks meets vectors of another length: those
// chunks are skipped, and the entry says the index was embedded by another model, with both lengths.
// Where the lengths agree nothing is noted; an index of both lengths is noted, and searched where
// they agree.
TEST(AgentContextTest, AQueryOfAnotherLengthThanTheIndexSaysSo)
{
    const std::vector<Stored> longer = {
        {"a", "rope and knot", {1, 1, 0, 0, 0, 0}},
        {"b", "cloud", {0, 0, 1, 0, 0, 0}},
    };
    std::vector<Stored> mixed = fixture();
    mixed.push_back({"e", "rope", {1, 0, 0, 0, 0, 0}});
    struct Case {
        const char* name;
        std::vector<Stored> stored;
        SearchKind kind;
        std::optional<EmbeddingProblem> problem;
        std::vector<std::string> found;  // breadcrumbs kept, best first
    };
    const std::vector<Case> cases{
        {"same length", fixture(), SearchKind::vector, std::nullopt, {"Guide > a", "Guide > d"}},
        {"another model", longer, SearchKind::vector, EmbeddingProblem::otherModel(4, 6, 2, 2), {}},
        {"another model, keywords still",
         longer,
         SearchKind::hybrid,
         EmbeddingProblem::otherModel(4, 6, 2, 2),
         {"Guide > a"}},
        // Counted: one of the five skipped.
        {"partly another model",
         mixed,
         SearchKind::vector,
         EmbeddingProblem::otherModel(4, 6, 1, 5),
         {"Guide > a", "Guide > d"}},
    };
    auto failure = std::make_shared<EmbeddingFailure>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<agent::Attachment> attachments(1);
        attachments[0] = {"Index", c.kind, viewsOf(c.stored), "en", 5, 0};
        const auto context = agent::retrieveContext(attachments, "rope knot", embedWords, failure.get());
        ASSERT_EQ(context.size(), 1u);
        EXPECT_EQ(context[0].embeddingFailure, c.problem);
        std::vector<std::string> found;
        for (const auto& chunk : context[0].chunks) found.push_back(chunk.breadcrumb);
        EXPECT_EQ(found, c.found);
    }
}

TEST(EmbeddingProblemTest, EachProblemIsWordedForItsQuery)
{
    EXPECT_EQ(embeddingProblemText(EmbeddingProblem::failure("The model server answered 503"), "input", true),
              "The input couldn't be embedded, so the vector search found nothing \u2014 The model server "
              "answered 503");
    EXPECT_EQ(embeddingProblemText(EmbeddingProblem::otherModel(32, 64), "question", false),
              "the index was embedded by another model: its vectors have 64 numbers, the question's 32, so "
              "the vector search skipped its chunks \u2014 the index needs a build.");
}

TEST(FuseRankingListsTest, EveryPlaceCountsAndTheFirstItemStands)
{
    // Lists of keys; "x" is first in list 0 and second in list 1 (and twice in list 2).
    const std::vector<std::vector<std::string>> lists = {{"x", "y"}, {"z", "x"}, {"x", "x"}};
    const std::vector<std::size_t> sizes = {2, 2, 2};
    const auto hits =
        search::fuseRankingLists(sizes, 10, [&](std::size_t l, std::size_t p) { return lists[l][p]; });
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].list, 0u);
    EXPECT_EQ(hits[0].position, 0u);
    EXPECT_EQ(hits[0].fusedScore, 1.0);
    EXPECT_EQ(lists[hits[1].list][hits[1].position], "z");  // 1/61 before y's 1/62
    EXPECT_EQ(lists[hits[2].list][hits[2].position], "y");
    const double x = 1.0 / 61 + 1.0 / 62 + 1.0 / 61 + 1.0 / 62;
    EXPECT_DOUBLE_EQ(hits[1].fusedScore, (1.0 / 61) / x);
    EXPECT_TRUE(search::fuseRankingLists(sizes, 0, [&](std::size_t l, std::size_t p) {
                    return lists[l][p];
                }).empty());
}

}  // namespace
}  // namespace lumisk::retrieval

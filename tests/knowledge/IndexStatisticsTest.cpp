// The figures of the selected index: sums over sources, counts over chunks, and build staleness.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "knowledge/IndexStatistics.hpp"
#include "model/AppState.hpp"

namespace lumisk::knowledge {
namespace {

using model::AppState;
using model::DocumentChunk;
using model::SourceDocument;

DocumentChunk chunk(std::string text)
{
    DocumentChunk c;
    c.text = std::move(text);
    return c;
}

// Adds a source with the given chunks (and recorded counts) to the selected index.
Uuid addSource(AppState& state, model::ChunkList chunks, std::int64_t chunkCount, std::int64_t tokenCount)
{
    SourceDocument source;
    source.name = "s";
    source.chunkCount = chunkCount;
    source.tokenCount = tokenCount;
    state.updateSelectedIndex([&](model::RAGIndex& index) {
        index.sources.push_back(source);
        // The id joins the two containers, so the key has to come from the same source object that
        // was pushed above.
        index.chunksByDocument[source.id] = Shared<model::ChunkList>(std::move(chunks));
    });
    return source.id;
}

TEST(IndexStatisticsTest, AnEmptyNeverBuiltIndex)
{
    AppState state;
    EXPECT_EQ(chunkTextMegabytes(state), 0.0);
    EXPECT_EQ(totalChunkCount(state), 0);
    EXPECT_EQ(totalTokenCount(state), 0);
    EXPECT_EQ(embeddedChunkCount(state), 0);
    EXPECT_EQ(contextualNoteChunkCount(state), 0);
    EXPECT_EQ(generatedQuestionChunkCount(state), 0);
    EXPECT_EQ(parentGroupChunkCount(state), 0);
    // An index that was never built counts as stale even with nothing in it. Below, an id that has
    // no chunks gives an empty list.
    EXPECT_TRUE(isBuildStale(state));
    EXPECT_TRUE(chunks(state, Uuid::make()).empty());
}

TEST(IndexStatisticsTest, CountsFollowTheirOwnSources)
{
    AppState state;
    // Every text in this test is one letter long, so the eight chunks hold 8 bytes, which is the
    // 8e-6 megabytes expected at the end.
    DocumentChunk noted = chunk("a"), emptyNote = chunk("b"), asked = chunk("c"), unasked = chunk("d");
    noted.contextualNote = "note";
    emptyNote.contextualNote = "";
    asked.generatedQuestions = std::vector<std::string>{"q?"};
    // Empty values aren't treated alike. An empty note still counts as a note and an embedding
    // without numbers as an embedding, so both counts come to 2, but an empty list of questions
    // isn't counted.
    unasked.generatedQuestions = std::vector<std::string>{};
    DocumentChunk alone = chunk("e"), grouped = chunk("f"), embedded = chunk("g"),
                  emptyEmbedding = chunk("h");
    // Parent text equal to the chunk's own text makes no group; only "f\n\nmore", which goes
    // beyond "f", is counted.
    alone.parentText = "e";
    grouped.parentText = "f\n\nmore";
    embedded.embedding = model::Embedding(std::vector<double>{0.5});
    emptyEmbedding.embedding = model::Embedding(std::vector<double>{});
    const Uuid first = addSource(state, {noted, emptyNote, asked, unasked}, 4, 40);
    addSource(state, {alone, grouped, embedded, emptyEmbedding}, 99, 7);  // recorded counts disagree

    // Totals add the recorded counts, not the lengths of the lists: 4 + 99 = 103 although eight
    // chunks are held, and 40 + 7 = 47.
    EXPECT_EQ(totalChunkCount(state), 103);
    EXPECT_EQ(totalTokenCount(state), 47);
    EXPECT_EQ(contextualNoteChunkCount(state), 2);
    EXPECT_EQ(generatedQuestionChunkCount(state), 1);
    EXPECT_EQ(parentGroupChunkCount(state), 1);
    EXPECT_EQ(embeddedChunkCount(state), 2);
    EXPECT_EQ(chunks(state, first).size(), 4u);
    EXPECT_DOUBLE_EQ(chunkTextMegabytes(state), 8e-6);
}

// Counts read from a project file can be anything; totals stop at the ends of the range.
TEST(IndexStatisticsTest, TotalsOfHugeStoredCountsSaturate)
{
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::vector<std::int64_t> counts;
        std::int64_t total;
    };
    // In the second row the total has to stay at the limit while more is added. The fourth, most -
    // 2 + 1 + 1, reaches the limit exactly without passing it, and 3 + 4 shows that ordinary sums
    // are left alone.
    const Case cases[] = {
        {{most, 1}, most}, {{most, most, 5}, most}, {{least, -1}, least}, {{most - 2, 1, 1}, most},
        {{3, 4}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.counts));
        AppState state;
        // The chunk lists are empty, so the totals can come only from the recorded counts.
        for (const std::int64_t count : c.counts) addSource(state, {}, count, count);
        EXPECT_EQ(totalChunkCount(state), c.total);
        EXPECT_EQ(totalTokenCount(state), c.total);
    }
}

TEST(IndexStatisticsTest, MegabytesCountUtf8Bytes)
{
    AppState ascii, twoByte;
    addSource(ascii, {chunk(std::string(1'000'000, 'a'))}, 1, 1);
    std::string umlauts;
    // Adds one character of two bytes, so a million of them make 2.0 megabytes, where counting
    // characters would give 1.0. A megabyte is 1,000,000 bytes here, not 1,048,576.
    for (int i = 0; i < 1'000'000; ++i) umlauts += "\xC3\xA4";
    addSource(twoByte, {chunk(umlauts)}, 1, 1);
    EXPECT_DOUBLE_EQ(chunkTextMegabytes(ascii), 1.0);
    EXPECT_DOUBLE_EQ(chunkTextMegabytes(twoByte), 2.0);
}

TEST(IndexStatisticsTest, OnlyBuildTimeSettingsMakeTheBuildStale)
{
    using Change = std::function<void(model::BuildSettings&)>;
    struct Case {
        const char* name;
        Change change;
        bool stale;
    };
    // The first four settings may change without a new build; the other six may not. A row marked
    // true needs a value other than the default, or nothing would have changed.
    const std::vector<Case> cases{
        {"top-k", [](auto& s) { s.topK = 9; }, false},
        {"transform", [](auto& s) { s.transform = model::QueryTransform::hyde; }, false},
        {"budget", [](auto& s) { s.contextBudget = 10; }, false},
        {"rerank", [](auto& s) { s.rerank = true; }, false},
        {"strategy", [](auto& s) { s.chunking = model::ChunkingStrategy::fixed; }, true},
        {"target", [](auto& s) { s.targetChunkSize = 400.5; }, true},
        {"overlap", [](auto& s) { s.overlapPercent = 11; }, true},
        {"kind", [](auto& s) { s.index = model::IndexKind::vector; }, true},
        {"enrichments", [](auto& s) { s.enrichments.insert(model::Enrichment::parentChild); }, true},
        {"questions", [](auto& s) { s.generatedQuestionsPerChunk = 4; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state;
        model::Project project = state.project();
        // Recording the current settings as the last built ones makes the state count as freshly
        // built without running a build.
        project.lastBuiltSettings = state.currentVariant().settings;
        state.setProject(project);
        EXPECT_FALSE(isBuildStale(state));
        const model::Variant original = state.currentVariant();
        model::Variant changed = original;
        c.change(changed.settings);
        state.updateCurrentVariant(changed);
        EXPECT_EQ(isBuildStale(state), c.stale);
        // Putting the old settings back has to clear the staleness, so it must follow from
        // comparing settings, not from a mark left by an edit.
        state.updateCurrentVariant(original);
        EXPECT_FALSE(isBuildStale(state));
    }
}

}  // namespace
}  // namespace lumisk::knowledge

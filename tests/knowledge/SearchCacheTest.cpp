// The window's search cache: after every kind of change to an index's chunks, made through the real
// operations, a searcher over the cached structures finds exactly what a searcher built afresh over
// the index's chunks finds; a version's structures are built once, when first asked for, and shared;
// stale entries go. The waits are for the events checked, never for a time.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThreadPool>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "EnrichmentFixture.hpp"
#include "knowledge/CompositeSearcher.hpp"
#include "knowledge/Enrichment.hpp"
#include "knowledge/SearchCache.hpp"
#include "knowledge/SourceOperations.hpp"
#include "model/AppState.hpp"
#include "model/UndoStack.hpp"
#include "services/ModelAccess.hpp"
#include "support/Await.hpp"
#include "support/StandInModelServer.hpp"
#include "support/TempDir.hpp"

namespace lumisk::knowledge {
namespace {

using model::AppState;
using model::IndexKind;

const IndexKind kKinds[] = {IndexKind::keyword, IndexKind::vector, IndexKind::hybrid};
const char* const kQueries[] = {"owls hunt at night", "the barn owl", "moths", "hawk wings", "nothing here"};

std::string bits(double x)
{
    char text[64];
    std::snprintf(text, sizeof text, "%a", x);
    return text;
}

// A hit as compared: everything a searcher hands back, scores to the bit.
std::string described(const SearchHit& hit)
{
    EXPECT_TRUE(hit.chunk.embedding.has_value());
    return hit.document.name + " | " + hit.document.id.toString() + " | " + hit.chunk.id.toString() + " | " +
           hit.chunk.searchText() + " | " + bits(hit.keywordScore) + " " + bits(hit.vectorScore) + " " +
           bits(hit.fusedScore);
}

class SearchCacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensureApplication(); }

    SearchCacheTest()
    {
        state.setUndoManager(&undo);
        setSettings([](model::BuildSettings& s) {
            s.enrichments.clear();
            s.index = IndexKind::hybrid;  // the build embeds every chunk
        });
        state.checkpoint();
    }

    static llm::ModelConfiguration modelConfiguration(const test::StandInModelServer& server)
    {
        llm::ModelConfiguration configuration = test::standInConfiguration(server);
        configuration.defaultEmbeddingModel = "stand-in-embedding";
        return configuration;
    }

    void setSettings(const std::function<void(model::BuildSettings&)>& change)
    {
        model::Variant variant = state.currentVariant();
        change(variant.settings);
        state.updateCurrentVariant(variant);
    }

    const model::RAGIndex& index() const { return state.selectedIndex(); }
    Uuid indexID() const { return index().id; }

    // Until reading, enrichment and the build have ended and every chunk is embedded.
    void settle()
    {
        test::waitUntil([&] {
            if (index().isReadingSources || index().isEnriching) return false;
            for (const auto& source : index().sources)
                for (const auto& chunk : index().chunks(source.id))
                    if (!chunk.embedding) return false;
            return true;
        });
        state.checkpoint();  // one undo step per operation
    }

    // For every kind and query, the cached searcher's hits are the fresh searcher's, and not all
    // are empty. Leaves the cache holding this version, so that the next change must be noticed.
    void expectCachedHitsAreFresh(const std::string& after)
    {
        const QueryEmbedder embedder = queryEmbedder(services::modelClient()->client());
        const SearchEntries entries = shareEntries(index().currentChunks());
        std::size_t found = 0;
        for (IndexKind kind : kKinds) {
            const auto parts = test::wait(SearchCache::of(state).parts(indexID(), partsFor(kind)));
            ASSERT_TRUE(parts.has_value()) << after;
            const CompositeSearcher cached(kind, *parts, embedder);
            const CompositeSearcher fresh = CompositeSearcher::make(kind, entries, embedder);
            for (const char* query : kQueries) {
                std::vector<std::string> got, expected;
                for (const SearchHit& hit : cached.search(query, 4)) got.push_back(described(hit));
                for (const SearchHit& hit : fresh.search(query, 4)) expected.push_back(described(hit));
                EXPECT_EQ(got, expected)
                    << after << ", kind " << static_cast<int>(kind) << ", \"" << query << "\"";
                found += expected.size();
            }
        }
        EXPECT_GT(found, 0u) << after;
        EXPECT_EQ(SearchCache::of(state).entryCount(), 1u) << after;
    }

    test::TempDir folder;
    test::StandInModelServer server;
    services::ScopedModelClient client{modelConfiguration(server)};
    model::UndoStack undo;
    AppState state;
};

TEST_F(SearchCacheTest, CachedHitsAreFreshHitsAfterEveryKindOfChunkChange)
{
    const auto owls = folder.write("Owls.md",
                                   "# Owls\nOwls hunt at night and swallow their prey whole.\n\n"
                                   "## Barn owl\nThe barn owl nests in old buildings.\n\n"
                                   "## Food\nMice, voles and the odd moth.\n");
    const auto birds = folder.write("Birds.md",
                                    "# Birds\nHawks hunt by day on broad wings.\n\n"
                                    "## Moths\nMoths are eaten by bats at night.\n");
    test::wait(importFiles(state, {owls.string(), birds.string()}));
    settle();
    expectCachedHitsAreFresh("import");

    folder.write("Owls.md",
                 "# Owls\nOwls hunt at night, silent on soft wings.\n\n"
                 "## Barn owl\nThe barn owl nests in old buildings and church towers.\n");
    test::wait(rescanSources(state));
    settle();
    expectCachedHitsAreFresh("re-scan");

    removeSource(state, index().sources.back().id);
    settle();
    expectCachedHitsAreFresh("removal of a source");

    // Hits carry their source: a change of its record alone counts too.
    state.updateRAGIndex(indexID(),
                         [](model::RAGIndex& index) { index.sources.front().name = "Strigidae.md"; });
    expectCachedHitsAreFresh("a source's record");

    for (int i = 0; i < 8; ++i)
        server.enqueue(test::ScriptedReply::text("A note on hawk wings and moths at night, number " +
                                                 std::to_string(i) + "."));
    setSettings([](model::BuildSettings& s) { s.enrichments = {model::Enrichment::contextualNotes}; });
    test::wait(startEnrichments(state));
    settle();
    ASSERT_TRUE(index().chunks(index().sources.front().id).front().contextualNote.has_value());
    expectCachedHitsAreFresh("enrichment");

    const model::PersistedProject enriched = state.snapshot();
    state.undo();
    ASSERT_FALSE(index().chunks(index().sources.front().id).front().contextualNote.has_value());
    expectCachedHitsAreFresh("undo");

    // The document has no redo of its own; putting the later snapshot back is what one would do.
    state.restore(enriched);
    ASSERT_TRUE(index().chunks(index().sources.front().id).front().contextualNote.has_value());
    expectCachedHitsAreFresh("redo");
}

TEST_F(SearchCacheTest, AVersionIsBuiltOnceAndRequestsDuringItsBuildWaitForIt)
{
    const auto file =
        folder.write("Owls.md", "# Owls\nOwls hunt at night.\n\n## Barn owl\nIt nests in barns.\n");
    test::wait(importFiles(state, {file.string()}));
    settle();

    SearchCache& cache = SearchCache::of(state);
    EXPECT_EQ(&SearchCache::of(state), &cache);  // one per window
    EXPECT_EQ(cache.entryCount(), 0u);           // nothing built before a request asks
    // A question scans while the keyword index isn't built, and asks for no build of it.
    const auto scanning = test::wait(cache.parts(indexID(), {true, false}));
    ASSERT_TRUE(scanning);
    EXPECT_FALSE(scanning->keyword);
    EXPECT_TRUE(scanning->keywordScan);
    auto first = cache.parts(indexID(), {true, true, true});    // the index itself: a build starts
    auto second = cache.parts(indexID(), {true, false, true});  // while it runs
    const auto a = test::wait(std::move(first));
    const auto b = test::wait(std::move(second));
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->keyword && a->vectors);
    EXPECT_EQ(a->keyword, b->keyword);  // the same build, not a second one
    EXPECT_EQ(a->chunks, b->chunks);
    EXPECT_FALSE(b->vectors);                  // not asked for
    EXPECT_TRUE(a->vectors->sharesStorage());  // no second copy of the embeddings
    EXPECT_EQ(cache.partsNow(indexID(), {true, true})->keyword, a->keyword);

    // A change that leaves the chunks alone keeps the entry.
    state.updateRAGIndex(indexID(), [](model::RAGIndex& index) { index.playgroundQuestion = "owls?"; });
    EXPECT_EQ(cache.entryCount(), 1u);
    EXPECT_EQ(cache.partsNow(indexID(), {true, false})->keyword, a->keyword);
}

TEST_F(SearchCacheTest, StaleEntriesGoAndUndoRedoKeepsOneEntryPerIndex)
{
    const auto file =
        folder.write("Owls.md", "# Owls\nOwls hunt at night.\n\n## Barn owl\nIt nests in barns.\n");
    test::wait(importFiles(state, {file.string()}));
    settle();
    SearchCache& cache = SearchCache::of(state);
    auto before = cache.partsNow(indexID(), {true, true, true});
    ASSERT_TRUE(before);
    const std::weak_ptr<const search::Bm25Index> watched = before->keyword;
    const std::weak_ptr<const IndexChunks> watchedChunks = before->chunks;

    // A pasted source changes the chunks: the entry is dropped at once, not at the next question,
    // and with it the old version's structures.
    savePastedText(state, "Moths", "Moths fly at night.", std::nullopt);
    state.checkpoint();
    EXPECT_EQ(cache.entryCount(), 0u);
    const auto oldKeyword = before->keyword;
    before.reset();
    // The pool lets go of a finished build's task, and what it captured, a moment after its result
    // is ready.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(watchedChunks.expired());
    EXPECT_EQ(watched.use_count(), 1);  // only what is still held here
    const model::PersistedProject later = state.snapshot();
    for (int round = 0; round < 5; ++round) {
        state.undo();
        ASSERT_TRUE(cache.partsNow(indexID(), {true, true, true}));
        state.restore(later);
        ASSERT_TRUE(cache.partsNow(indexID(), {true, true, true}));
        EXPECT_EQ(cache.entryCount(), 1u);
    }
    EXPECT_NE(cache.partsNow(indexID(), {true, false, true})->keyword, oldKeyword);

    // Removing the index drops its entry; a request for it finds nothing.
    const Uuid gone = indexID();
    state.setRAGIndexes({model::RAGIndex(Uuid::make(), "Second")});
    EXPECT_EQ(cache.entryCount(), 0u);
    EXPECT_FALSE(cache.partsNow(gone, {true, true}).has_value());
    EXPECT_FALSE(test::wait(cache.parts(gone, {true, false})).has_value());
}

TEST_F(SearchCacheTest, RequestsMadeWhileAnIndexIsWrittenSeeTheWrite)
{
    // An entry found matching is trusted until the next write of the indexes: a request made from
    // a slot before the write, and one made after it but before changed(), must not keep the first.
    savePastedText(state, "Moths", "Moths fly at night.", std::nullopt);
    state.checkpoint();
    SearchCache& cache = SearchCache::of(state);
    ASSERT_GT(cache.chunks(indexID())->size(), 0u);
    std::vector<bool> seen;
    const auto look = [&](AppState::Field field) {
        if (field == AppState::Field::ragIndexes) seen.push_back(cache.chunks(indexID())->sameAs(index()));
    };
    QObject::connect(&state, &AppState::aboutToChange, &cache, look);
    QObject::connect(&state, &AppState::itemChanged, &cache,
                     [&](AppState::Field list, const Uuid&) { look(list); });
    state.updateRAGIndex(indexID(), [](model::RAGIndex& index) { index.sources.front().name = "Noctuids"; });
    EXPECT_EQ(seen, (std::vector<bool>{true, true}));
    EXPECT_EQ(cache.chunks(indexID())->document(0).name, "Noctuids");
}

}  // namespace
}  // namespace lumisk::knowledge

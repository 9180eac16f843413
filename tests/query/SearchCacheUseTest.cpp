// The playground, the evaluation and agent runs search an index through the window's search cache:
// the first keyword question scans the chunks, its keyword index is then built once for all later
// questions, and each finds what a searcher built afresh over the index's chunks finds.
#include <gtest/gtest.h>

#include <QSemaphore>
#include <QThreadPool>
#include <chrono>
#include <memory>
#include <thread>

#include "PlaygroundFixture.hpp"
#include "agents/AgentRunner.hpp"
#include "knowledge/SearchCache.hpp"
#include "query/Evaluation.hpp"
#include "query/Playground.hpp"
#include "query/QueryContext.hpp"

namespace lumisk::query {
namespace {

using knowledge::SearchCache;
using test::waitUntil;
using testing::chunkOf;
using testing::wait;

// How often the cache has started and finished building the keyword index.
struct Builds {
    int started = 0;
    int built = 0;
    QObject counting;  // the connections end with the counts
    explicit Builds(SearchCache& cache)
    {
        QObject::connect(&cache, &SearchCache::keywordIndexStarted, &counting, [this] { ++started; });
        QObject::connect(&cache, &SearchCache::keywordIndexBuilt, &counting, [this] { ++built; });
    }
};

class SearchCacheUseTest : public testing::DocumentFixture {
protected:
    void SetUp() override
    {
        DocumentFixture::SetUp();
        addSource({chunkOf("Owls hunt at night in the woods.", {"Doc", "Owls"}),
                   chunkOf("Hawks hunt by day over fields.", {"Doc", "Hawks"}),
                   chunkOf("Moths fly at night to the lamps.", {"Doc", "Moths"})});
        changeSettings([](model::BuildSettings& s) {
            s.index = model::IndexKind::keyword;
            s.transform = model::QueryTransform::direct;
            s.topK = 2;
        });
    }

    Uuid indexID() const { return state.selectedIndex().id; }

    // The cached keyword index of the selected index as it is now, built if need be.
    std::shared_ptr<const search::Bm25Index> cachedKeyword()
    {
        return SearchCache::of(state).partsNow(indexID(), {true, false, true})->keyword;
    }

    // What a keyword question asked now would search: the index, or a scan while it isn't built.
    knowledge::IndexSearchParts keywordParts()
    {
        return *SearchCache::of(state).partsNow(indexID(), {true, false});
    }

    // The global pool's threads, which build the search structures, held until release(). The jobs
    // share their gate, so none touches memory of a fixture that has gone.
    void holdBuilds()
    {
        QThreadPool& pool = *QThreadPool::globalInstance();
        const int threads = pool.maxThreadCount();
        for (int i = 0; i < threads; ++i)
            pool.start([gate = gate_] {
                gate->running.release();
                gate->release.acquire();
            });
        gate_->running.acquire(threads);
        held_ += threads;
    }
    void release() { gate_->release.release(std::exchange(held_, 0)); }
    // Every job the test started on the pool, the held ones and the builds they held back, has
    // ended before the document and the fixture go.
    void TearDown() override
    {
        release();
        QThreadPool::globalInstance()->waitForDone();
        DocumentFixture::TearDown();
    }

    // The breadcrumbs a searcher built afresh over the index's chunks finds.
    std::vector<std::vector<std::string>> freshBreadcrumbs(const std::string& query)
    {
        std::vector<std::vector<std::string>> out;
        for (const auto& hit :
             makeSearcher(model::IndexKind::keyword, state.currentChunks())->search(query, 2))
            out.push_back(hit.chunk.breadcrumb);
        return out;
    }

    // The playground's question, as retrieved.
    std::vector<std::vector<std::string>> ask(const std::string& question)
    {
        setQuestion(question);
        wait(startPlaygroundQuery(state));
        std::vector<std::vector<std::string>> asked;
        for (const auto& chunk : state.selectedIndex().playgroundResult->retrieved)
            asked.push_back(chunk.breadcrumb);
        return asked;
    }

    // A Direct evaluation of one question: the breadcrumb of its first hit.
    std::optional<std::vector<std::string>> evaluate(const std::string& text)
    {
        model::TestQuestion question;
        question.question = text;
        question.expectedBreadcrumb = {"Doc", "Hawks"};
        state.updateSelectedIndex([&](model::RAGIndex& index) { index.testQuestions = {question}; });
        wait(startEvaluation(state));
        return state.selectedIndex().testQuestions.front().lastGotBreadcrumb;
    }

    // An agent attached to the index.
    Uuid attachedAgent()
    {
        const Uuid agentID = state.addAgent();
        state.updateAgent(agentID, [&](model::Agent& agent) {
            agent.ragAttachments = {model::AgentRAGAttachment{Uuid::make(), indexID(), 2, 0.0}};
        });
        return agentID;
    }

    // An agent attached to the index, run on the input: the breadcrumbs of its kept context.
    std::vector<std::vector<std::string>> runAgentOn(const std::string& input)
    {
        const Uuid agentID = attachedAgent();
        server.enqueue(test::ScriptedReply::text("done"));
        const auto run = wait(agents::runAgent(state, agentID, input));
        std::vector<std::vector<std::string>> kept;
        if (!run || run->retrievedContext.size() != 1) return kept;
        for (const auto& chunk : run->retrievedContext[0].chunks) {
            const auto cut = chunk.breadcrumb.find(" > ");
            kept.push_back({chunk.breadcrumb.substr(0, cut), chunk.breadcrumb.substr(cut + 3)});
        }
        return kept;
    }

private:
    struct Gate {
        QSemaphore running;
        QSemaphore release;
    };
    int held_ = 0;
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// Each of them, in a window where nothing else has searched yet, goes through the cache.
TEST_F(SearchCacheUseTest, APlaygroundQuestionSearchesTheCachedIndex)
{
    EXPECT_EQ(ask("hunt at night"), freshBreadcrumbs("hunt at night"));
    EXPECT_EQ(SearchCache::of(state).entryCount(), 1u);
}

TEST_F(SearchCacheUseTest, ADirectEvaluationSearchesTheCachedIndex)
{
    EXPECT_EQ(evaluate("hawks by day"), freshBreadcrumbs("hawks by day").front());
    EXPECT_EQ(SearchCache::of(state).entryCount(), 1u);
}

TEST_F(SearchCacheUseTest, AnAgentRunSearchesTheCachedIndex)
{
    EXPECT_EQ(runAgentOn("hunt at night"), freshBreadcrumbs("hunt at night"));
    EXPECT_EQ(SearchCache::of(state).entryCount(), 1u);
}

TEST_F(SearchCacheUseTest, TheyShareOneKeywordIndexUntilTheChunksChange)
{
    ask("hunt at night");
    const auto built = cachedKeyword();
    ask("moths");
    evaluate("hawks by day");
    runAgentOn("moths at night");
    EXPECT_EQ(cachedKeyword(), built);  // never built again

    addSource({chunkOf("Bats hunt moths at night.", {"Doc", "Bats"})});
    EXPECT_EQ(ask("hunt moths at night"), freshBreadcrumbs("hunt moths at night"));
    EXPECT_NE(cachedKeyword(), built);
    EXPECT_EQ(SearchCache::of(state).entryCount(), 1u);
}

// The first keyword question finds no index and scans; the index is built after its answer, and the
// questions after that search it, finding the same.
TEST_F(SearchCacheUseTest, TheFirstQuestionScansAndTheIndexItCallsForServesTheNext)
{
    Builds builds(SearchCache::of(state));
    EXPECT_EQ(ask("hunt at night"), freshBreadcrumbs("hunt at night"));
    waitUntil([&] { return builds.built == 1; });
    EXPECT_EQ(builds.started, 1);

    const knowledge::IndexSearchParts parts = keywordParts();
    ASSERT_TRUE(parts.keyword);
    EXPECT_FALSE(parts.keywordScan);
    EXPECT_EQ(ask("moths at night"), freshBreadcrumbs("moths at night"));
    EXPECT_EQ(keywordParts().keyword, parts.keyword);
    EXPECT_EQ(builds.started, 1);  // never built again
}

// Asking the cache for the parts builds nothing: only a scan that answered calls for the index.
TEST_F(SearchCacheUseTest, NothingIsBuiltBeforeAScanHasAnswered)
{
    Builds builds(SearchCache::of(state));
    const knowledge::IndexSearchParts parts = keywordParts();
    EXPECT_FALSE(parts.keyword);
    ASSERT_TRUE(parts.keywordScan);
    QCoreApplication::processEvents();
    EXPECT_EQ(builds.started, 0);

    const auto scanned = parts.keywordRanking("hunt at night", 3);
    waitUntil([&] { return builds.started == 1; });
    EXPECT_EQ(cachedKeyword()->search("hunt at night", 3), scanned);
}

// A Direct evaluation answers a few questions by one scan, and builds the index for many, which one
// build serves sooner: either way with the hits of a fresh searcher.
TEST_F(SearchCacheUseTest, ADirectEvaluationScansForAFewQuestionsAndBuildsTheIndexForMany)
{
    Builds builds(SearchCache::of(state));
    EXPECT_EQ(evaluate("hawks by day"), freshBreadcrumbs("hawks by day").front());

    addSource({chunkOf("Bats hunt moths at night.", {"Doc", "Bats"})});  // a version without an index
    std::vector<model::TestQuestion> many(200);
    for (std::size_t i = 0; i < many.size(); ++i) {
        many[i].question = i % 2 ? "hawks by day" : "bats hunt moths";
        many[i].expectedBreadcrumb = {"Doc", "Hawks"};
    }
    state.updateSelectedIndex([&](model::RAGIndex& index) { index.testQuestions = many; });
    const int before = builds.started;
    wait(startEvaluation(state));
    EXPECT_EQ(builds.started, before + 1);  // built for them, before the run's start returned
    ASSERT_TRUE(keywordParts().keyword);
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(state.selectedIndex().testQuestions[i].lastGotBreadcrumb,
                  freshBreadcrumbs(many[i].question).front());
}

// While the index is being built, a question scans instead of waiting for the build.
TEST_F(SearchCacheUseTest, AQuestionAskedDuringTheBuildScans)
{
    holdBuilds();
    Builds builds(SearchCache::of(state));
    ask("hunt at night");
    waitUntil([&] { return builds.started == 1; });

    EXPECT_EQ(ask("moths at night"), freshBreadcrumbs("moths at night"));
    EXPECT_EQ(evaluate("hawks by day"), freshBreadcrumbs("hawks by day").front());
    EXPECT_EQ(runAgentOn("moths at night"), freshBreadcrumbs("moths at night"));
    EXPECT_EQ(builds.built, 0);
    EXPECT_TRUE(keywordParts().keywordScan);

    release();
    waitUntil([&] { return builds.built == 1; });
    EXPECT_TRUE(keywordParts().keyword);
    EXPECT_EQ(ask("moths at night"), freshBreadcrumbs("moths at night"));
    EXPECT_EQ(builds.started, 1);
}

// An agent run's duration counts from its start, the wait for its index's search structures included:
// the pool that builds them (here the vector block of a hybrid index) is held busy for a while after
// the run has started.
TEST_F(SearchCacheUseTest, AnAgentRunsDurationIncludesTheWaitForTheSearchStructures)
{
    auto configuration = test::standInConfiguration(server);
    configuration.defaultEmbeddingModel = "embed";
    useConfiguration(configuration);
    embedEveryChunkForHybrid();
    const Uuid agentID = attachedAgent();
    server.enqueue(test::ScriptedReply::text("done"));
    holdBuilds();

    auto run = agents::runAgent(state, agentID, "hunt at night");
    const auto started = std::chrono::steady_clock::now();
    // Not a wait for an event: a delay the run's duration must hold whatever the machine's load.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    release();
    const auto result = wait(std::move(run));

    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->isError) << result->outputText;
    ASSERT_EQ(result->retrievedContext.size(), 1u);
    EXPECT_FALSE(result->retrievedContext[0].chunks.empty());
    EXPECT_GE(result->durationSeconds, held);
}

}  // namespace
}  // namespace lumisk::query

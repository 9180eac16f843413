// The playground, the evaluation and agent runs search an index through the window's search cache:
// its keyword index is built once for all their questions, and each finds what a searcher built
// afresh over the index's chunks finds.
#include <gtest/gtest.h>

#include <QSemaphore>
#include <QThreadPool>
#include <chrono>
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
using testing::chunkOf;
using testing::wait;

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

    // The cached keyword index of the selected index as it is now.
    std::shared_ptr<const search::Bm25Index> cachedKeyword()
    {
        return SearchCache::of(state).partsNow(indexID(), {true, false})->keyword;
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

// An agent run's duration counts from its start, the wait for its index's keyword index included:
// the pool that builds it is held busy for a while after the run has started.
TEST_F(SearchCacheUseTest, AnAgentRunsDurationIncludesTheWaitForTheSearchStructures)
{
    const Uuid agentID = attachedAgent();
    server.enqueue(test::ScriptedReply::text("done"));
    QThreadPool& pool = *QThreadPool::globalInstance();
    const int threads = pool.maxThreadCount();
    QSemaphore running, release;
    for (int i = 0; i < threads; ++i)
        pool.start([&] {
            running.release();
            release.acquire();
        });
    running.acquire(threads);

    auto run = agents::runAgent(state, agentID, "hunt at night");
    const auto started = std::chrono::steady_clock::now();
    // Not a wait for an event: a delay the run's duration must hold whatever the machine's load.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    release.release(threads);
    const auto result = wait(std::move(run));

    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->isError) << result->outputText;
    ASSERT_EQ(result->retrievedContext.size(), 1u);
    EXPECT_FALSE(result->retrievedContext[0].chunks.empty());
    EXPECT_GE(result->durationSeconds, held);
}

}  // namespace
}  // namespace lumisk::query

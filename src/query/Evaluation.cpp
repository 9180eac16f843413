#include "query/Evaluation.hpp"

#include <QPointer>
#include <algorithm>
#include <memory>
#include <string>

#include "knowledge/ChunkViews.hpp"
#include "lumisk/search/WorkPool.hpp"
#include "model/AppState.hpp"
#include "query/QueryContext.hpp"
#include "query/QueryTransforms.hpp"
#include "query/SearchReadiness.hpp"
#include "query/TestQuestions.hpp"
#include "services/AsyncModelClient.hpp"

namespace lumisk::query {

using knowledge::SearchHit;
using model::AppState;
using model::Progress;
using model::QuestionStatus;
using model::RAGIndex;
using model::TestQuestion;

namespace {

// What a run keeps from its start to its end.
struct Run {
    Uuid indexID;
    Uuid variantID;
    std::vector<Uuid> questionIDs;
    std::vector<double> reciprocalRanks;  // one per question scored
};

TestQuestion* findQuestion(RAGIndex& index, const Uuid& id)
{
    for (auto& question : index.testQuestions)
        if (question.id == id) return &question;
    return nullptr;
}

// The question's text as it is now; none when the index or the question is gone.
std::optional<std::string> questionText(const AppState& state, const Uuid& indexID, const Uuid& questionID)
{
    const RAGIndex* index = state.ragIndex(indexID);
    if (!index) return std::nullopt;
    for (const auto& question : index->testQuestions)
        if (question.id == questionID) return question.question;
    return std::nullopt;
}

// Writes one question's result into `index` and returns its reciprocal rank (1 / rank for a match,
// 0 for a miss); none when the question is gone.
std::optional<double> score(RAGIndex& index, const Uuid& questionID, const std::vector<SearchHit>& hits)
{
    TestQuestion* question = findQuestion(index, questionID);
    if (!question) return std::nullopt;
    const std::optional<std::size_t> position = matchPosition(hits, question->expectedBreadcrumb);
    question->lastGotBreadcrumb =
        hits.empty() ? std::nullopt : std::optional<std::vector<std::string>>(hits.front().chunk.breadcrumb);
    question->lastRank =
        position ? std::optional<std::int64_t>(static_cast<std::int64_t>(*position) + 1) : std::nullopt;
    question->status = position ? QuestionStatus::passing : QuestionStatus::failing;
    return position ? 1.0 / static_cast<double>(*position + 1) : 0.0;
}

// The run's metrics written to `variant`: the share of the index's questions passing now, and the
// mean reciprocal rank of the questions the run scored (at least one).
void writeMetrics(const RAGIndex& index, const Run& run, model::Variant& variant)
{
    const auto passing =
        std::count_if(index.testQuestions.begin(), index.testQuestions.end(),
                      [](const TestQuestion& q) { return q.status == QuestionStatus::passing; });
    const auto total = index.testQuestions.size();
    double sum = 0;
    for (double rank : run.reciprocalRanks) sum += rank;
    variant.recallAt5 = total > 0 ? static_cast<double>(passing) / static_cast<double>(total) : 0.0;
    variant.mrr = sum / static_cast<double>(run.reciprocalRanks.size());
}

// The hits of each of the run's questions, by position; none for one that was gone when its turn came.
using Results = std::vector<std::optional<std::vector<SearchHit>>>;

// Every question's result and the metrics of a run searched all at once, written in one change of
// the index: one notice, one undo step. Questions removed meanwhile are passed over; nothing is
// written when the index is gone.
void recordAll(AppState& state, Run& run, const Results& results)
{
    bool scored = false;
    state.updateRAGIndex(run.indexID, [&](RAGIndex& index) {
        for (std::size_t i = 0; i < run.questionIDs.size(); ++i)
            if (results[i])
                if (auto rank = score(index, run.questionIDs[i], *results[i]))
                    run.reciprocalRanks.push_back(*rank);
        if (run.reciprocalRanks.empty()) return;
        scored = true;
        for (auto& variant : index.variants)
            if (variant.id == run.variantID) writeMetrics(index, run, variant);
    });
    if (scored) state.scheduleCheckpoint();
}

// The language the run's vector search embeds its questions in: the first chunk's, as the search
// cache takes it.
std::string firstChunkLanguage(const RAGIndex& index)
{
    for (const auto& source : index.sources)
        if (const model::ChunkList& chunks = index.chunks(source.id); !chunks.empty())
            return knowledge::queryLanguage(&chunks.front());
    return knowledge::queryLanguage(nullptr);
}

void setEvaluating(AppState& state, const Uuid& indexID, bool evaluating, std::optional<Progress> progress)
{
    state.updateRAGIndex(indexID, [&](RAGIndex& index) {
        index.isEvaluating = evaluating;
        index.evaluateProgress = progress;
    });
}

// What one question's retrieval means for the run: why no question can be searched as the variant
// says, or none, with the index told of the question's embedding problem (named by its `text`) or
// refused request. A question whose embedding was refused keeps its keyword hits: a Hybrid search
// fuses them with an empty vector list, as the playground does. Not in the coroutine: GCC 12
// destroys some of a coroutine's block-scope locals twice.
std::optional<model::SearchUnavailable> judge(AppState& state, const Uuid& indexID,
                                              const knowledge::CompositeSearcher& searcher,
                                              const Retrieval& retrieval, const std::string& text)
{
    const std::optional<retrieval::EmbeddingProblem> problem = searcher.takeEmbeddingFailure();
    if (retrieval.modelUnavailable) return retrieval.modelUnavailable;
    if (retrieval.requestFailure)
        state.updateRAGIndex(
            indexID, [&](RAGIndex& index) { index.evaluationRequestFailure = retrieval.requestFailure; });
    if (!problem) return std::nullopt;
    if (auto unavailable = embeddingsUnavailable(*problem)) return unavailable;
    state.updateRAGIndex(indexID, [&](RAGIndex& index) {
        index.evaluationEmbeddingProblem = problem;
        index.evaluationEmbeddingQuestion = text;
    });
    return std::nullopt;
}

// Writes question `questionID`'s result, keeping what it held before for a stop to put back, and the
// progress, in one change; the question's reciprocal rank, none when it is gone.
std::optional<double> recordOne(AppState& state, const Uuid& indexID, const Uuid& questionID,
                                const std::vector<SearchHit>& hits, Progress progress)
{
    std::optional<double> rank;
    state.updateRAGIndex(indexID, [&](RAGIndex& index) {
        index.evaluateProgress = progress;
        const TestQuestion* question = findQuestion(index, questionID);
        if (!question) return;
        const bool kept =
            std::any_of(index.evaluationOverwritten.begin(), index.evaluationOverwritten.end(),
                        [&](const model::QuestionResult& r) { return r.questionID == questionID; });
        if (!kept)
            index.evaluationOverwritten.push_back(
                {questionID, question->lastGotBreadcrumb, question->lastRank, question->status});
        rank = score(index, questionID, hits);
    });
    return rank;
}

// The end of an asynchronous run. Scored: the metrics written and the results kept. Stopped part-way
// (`scored` false): every result it wrote put back, and with it what its questions met, so that the
// questions and the variant are as before the run.
void finish(AppState& state, const Run& run, bool scored, std::optional<model::SearchUnavailable> stop)
{
    state.updateRAGIndex(run.indexID, [&](RAGIndex& index) {
        if (scored) {
            if (!run.reciprocalRanks.empty())
                for (auto& variant : index.variants)
                    if (variant.id == run.variantID) writeMetrics(index, run, variant);
        } else {
            for (const model::QuestionResult& before : index.evaluationOverwritten)
                if (TestQuestion* question = findQuestion(index, before.questionID)) {
                    question->lastGotBreadcrumb = before.lastGotBreadcrumb;
                    question->lastRank = before.lastRank;
                    question->status = before.status;
                }
            index.evaluationEmbeddingProblem.reset();
            index.evaluationEmbeddingQuestion.clear();
            index.evaluationRequestFailure.reset();
        }
        index.evaluationOverwritten.clear();
        index.isEvaluating = false;
        index.evaluateProgress.reset();
        index.evaluationStop = std::move(stop);
    });
}

// The asynchronous run; parameters by value, since the caller's state may go away. It asks first
// whether the variant's search can be made at all, and stops as soon as it can't (before or part-way):
// the variant keeps its scores, every question its result, and the index says why. Each result is
// written as it is scored, so the screens show it at once.
QCoro::Task<> runAsynchronously(QPointer<AppState> state, Run run,
                                QCoro::Task<std::shared_ptr<const knowledge::CompositeSearcher>> searcherTask,
                                model::BuildSettings settings, std::string language,
                                std::vector<std::size_t> storedLengths, CancelToken cancel)
{
    const std::shared_ptr<const knowledge::CompositeSearcher> searcher = co_await std::move(searcherTask);
    std::optional<model::SearchUnavailable> unavailable = co_await searchReadiness(
        settings.transform, settings.index, std::move(language), std::move(storedLengths), cancel);
    const auto total = static_cast<std::int64_t>(run.questionIDs.size());
    for (std::int64_t i = 0; i < total && !unavailable; ++i) {
        const Uuid questionID = run.questionIDs[static_cast<std::size_t>(i)];
        if (!state) co_return;
        if (cancel.isCancelled()) break;
        std::optional<std::string> text = questionText(*state, run.indexID, questionID);
        if (!text) {
            state->updateRAGIndex(run.indexID, [&](RAGIndex& index) {
                index.evaluateProgress = Progress{i + 1, total};
            });
            continue;
        }
        Retrieval retrieval = co_await retrieve(*text, searcher, settings, cancel);
        if (!state) co_return;
        // Hits cut short by the cancel aren't the variant's answer.
        if (cancel.isCancelled()) break;
        // Nor is a search that couldn't be made, for this question or any after it.
        unavailable = judge(*state, run.indexID, *searcher, retrieval, *text);
        if (unavailable) break;
        if (auto rank = recordOne(*state, run.indexID, questionID, retrieval.hits, Progress{i + 1, total}))
            run.reciprocalRanks.push_back(*rank);
    }
    if (!state) co_return;
    const bool scored = !cancel.isCancelled() && !unavailable;
    finish(*state, run, scored, std::move(unavailable));
    state->scheduleCheckpoint();
}

// Direct over Keyword: every question searched now with the text it has, while this thread waits, and
// all results and the metrics written in one change before the run's start returns. By the keyword
// index an earlier request built; else by one scan of the chunks for all of them, up to the number of
// questions for which that is measured to end sooner than building the index (at 100,000 chunks, a
// scan for 128 questions took 0.6 of a build's time), and for more by the index built here.
void runAllAtOnce(AppState& state, Run run, const std::vector<std::string>& texts, std::int64_t topK)
{
    constexpr std::size_t kQuestionsPerScan = 128;
    const std::shared_ptr<const knowledge::CompositeSearcher> searcher =
        indexSearcherNow(state, run.indexID, model::IndexKind::keyword, {}, texts.size() > kQuestionsPerScan);
    std::vector<std::vector<SearchHit>> hits = searcher->searchAll(texts, topK);
    Results results;
    results.reserve(hits.size());
    for (auto& list : hits) results.emplace_back(std::move(list));
    recordAll(state, run, results);
}

}  // namespace

std::optional<std::size_t> matchPosition(const std::vector<SearchHit>& hits,
                                         const std::vector<std::string>& expected)
{
    for (std::size_t j = 0; j < hits.size(); ++j)
        if (sameBreadcrumb(hits[j].chunk.breadcrumb, expected)) return j;
    return std::nullopt;
}

QCoro::Task<> startEvaluation(AppState& state)
{
    const RAGIndex& index = state.selectedIndex();
    const model::Variant& variant = state.currentVariant();
    if (variant.settings.index == model::IndexKind::spotlight) return services::nothingStarted();
    if (index.testQuestions.empty() || index.isEvaluating) return services::nothingStarted();
    // Without copying the chunks: some listed source has chunks.
    if (std::none_of(index.sources.begin(), index.sources.end(),
                     [&](const model::SourceDocument& source) { return !index.chunks(source.id).empty(); }))
        return services::nothingStarted();

    // What an earlier run met is not this run's.
    if (index.evaluationEmbeddingProblem || index.evaluationStop || index.evaluationRequestFailure)
        state.updateRAGIndex(index.id, [](RAGIndex& i) {
            i.evaluationEmbeddingProblem.reset();
            i.evaluationStop.reset();
            i.evaluationRequestFailure.reset();
        });
    Run run{index.id, variant.id, {}, {}};
    for (const auto& question : index.testQuestions) run.questionIDs.push_back(question.id);
    const model::BuildSettings settings = variant.settings;

    // Only a keyword search is answered without waiting on the model server.
    if (settings.transform == model::QueryTransform::direct && settings.index == model::IndexKind::keyword) {
        std::vector<std::string> texts;
        for (const auto& question : index.testQuestions) texts.push_back(question.question);
        runAllAtOnce(state, std::move(run), texts, wholeTopK(settings));
        return services::nothingStarted();
    }

    CancelToken cancel = state.modelRequests().token(model::ModelOperation::evaluation, run.indexID);
    setEvaluating(state, run.indexID, true, Progress{0, static_cast<std::int64_t>(run.questionIDs.size())});
    std::string language = firstChunkLanguage(state.selectedIndex());
    // What the questions' embeddings must match for the vector search to find any chunk.
    std::vector<std::size_t> storedLengths;
    if (settings.index == model::IndexKind::vector || settings.index == model::IndexKind::hybrid)
        storedLengths = storedEmbeddingLengths(state.selectedIndex());
    auto searcher = indexSearcher(state, run.indexID, settings.index, cancel);
    return runAsynchronously(QPointer<AppState>(&state), std::move(run), std::move(searcher), settings,
                             std::move(language), std::move(storedLengths), std::move(cancel));
}

void runEvaluation(AppState& state)
{
    startEvaluation(state);
}

void duplicateVariant(AppState& state)
{
    model::Variant copy;  // fresh id, no metrics, no latencies
    copy.name = state.currentVariant().name + " copy";
    copy.settings = state.currentVariant().settings;
    const Uuid copyID = copy.id;
    state.updateSelectedIndex([&](RAGIndex& index) {
        index.variants.push_back(std::move(copy));
        index.selectedVariantID = copyID;
    });
    state.scheduleCheckpoint();
}

bool allChunksHaveEmbeddings(const AppState& state)
{
    // Walks the index in place: copying every chunk just to look at it would cost a whole list.
    const RAGIndex& index = state.selectedIndex();
    bool any = false;
    for (const auto& source : index.sources)
        for (const auto& chunk : index.chunks(source.id)) {
            if (!chunk.embedding) return false;
            any = true;
        }
    return any;
}

}  // namespace lumisk::query

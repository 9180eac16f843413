/*
 * Runs one question against an index in stages: transform the question, search, pack the hits into
 * a prompt that fits the token budget, then stream the model's answer. startPlaygroundQuery copies
 * the question, settings and ids out of the app state and hands them to a coroutine, which takes
 * either the agentic route or standardQuery. One PlaygroundResult is filled stage by stage, and
 * partial copies of it reach the index through a progress callback. The busy flag isAsking goes up
 * before the coroutine starts and comes down when it ends, on cancellation too, provided the state
 * still exists.
 */
#include "query/Playground.hpp"

#include <QObject>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <utility>

#include "lumisk/text/Text.hpp"
#include "model/AppState.hpp"
#include "query/AgenticQuery.hpp"
#include "query/ContextPacking.hpp"
#include "query/QueryContext.hpp"
#include "query/QueryTransforms.hpp"
#include "services/AsyncModelClient.hpp"
#include "services/ModelAccess.hpp"

namespace lumisk::query {

using knowledge::SearchHit;
using model::AppState;
using model::PlaygroundResult;
using model::RAGIndex;
using Clock = std::chrono::steady_clock;

namespace {

// The question task; parameters by value, since the caller's state may go away.
QCoro::Task<> askQuestion(QPointer<AppState> state, Uuid indexID, Uuid variantID, std::string question,
                          model::BuildSettings settings, CancelToken cancel)
{
    // Asked before the first suspension, while the state is there: the index as it is now.
    auto searcherTask = indexSearcher(*state, indexID, settings.index, cancel);
    // From this suspension on the state may be gone, so the code below works on its own parameters
    // and the searcher, and tests the pointer before each use.
    const std::shared_ptr<const knowledge::CompositeSearcher> searcher = co_await std::move(searcherTask);
    PlaygroundResult result;
    if (settings.transform == model::QueryTransform::tool) {
        result = agenticResult(question, co_await agenticRetrieval(question, searcher, settings, cancel));
        // standardQuery fills this field itself. The agentic route doesn't pass through it, so the
        // failure is collected here, once the retrieval has used the searcher.
        result.embeddingFailure = searcher->takeEmbeddingFailure();
    } else {
        auto progress = [state, indexID, cancel](const PlaygroundResult& sofar) {
            if (!state || cancel.isCancelled()) return;
            state->updateRAGIndex(indexID, [&](RAGIndex& index) {
                // Partial results are stored only while the index still counts as asking, so a
                // late report can't bring progress back after the question has ended.
                if (index.isAsking) index.playgroundProgress = sofar;
            });
        };
        result = co_await standardQuery(question, searcher, settings, cancel, progress);
    }
    if (!state) co_return;
    if (cancel.isCancelled()) {
        // Its answer would be the cancellation, not the model's: only the busy flag is put back.
        state->updateRAGIndex(indexID, [](RAGIndex& index) {
            index.isAsking = false;
            index.playgroundProgress.reset();
        });
        co_return;
    }

    // Must be computed before the result is moved into the index below.
    const double latency = playgroundLatency(result);
    state->updateRAGIndex(indexID, [&](RAGIndex& index) {
        index.playgroundResult = std::move(result);
        index.playgroundProgress.reset();
    });
    // The latency goes to the variant the question was asked with, even if another has been
    // selected meanwhile. A checkpoint is scheduled only when the update reports success.
    if (state->updateVariant(indexID, variantID,
                             [&](model::Variant& variant) { variant.recordedLatencies.push_back(latency); }))
        state->scheduleCheckpoint();
    // Lowered last, so whoever sees the flag down finds the result and the latency already
    // recorded.
    state->updateRAGIndex(indexID, [](RAGIndex& index) { index.isAsking = false; });
}

}  // namespace

// The remedy has to read as an instruction, because " to generate a real answer." is joined
// straight onto it.
std::string modelUnavailableAnswer(std::int64_t packedCount, std::string_view reason, std::string_view remedy)
{
    return "Retrieved " + std::to_string(packedCount) + " chunk(s). On-device model unavailable (" +
           std::string(reason) + ") — " + std::string(remedy) + " to generate a real answer.";
}

std::string modelFailedAnswer(std::int64_t packedCount, std::string_view description)
{
    return "Retrieved " + std::to_string(packedCount) +
           " chunk(s), but the on-device model failed to answer: " + std::string(description);
}

bool canAsk(const AppState& state)
{
    const RAGIndex& index = state.selectedIndex();
    // A Spotlight index is refused here even when its sources have chunks.
    if (index.currentVariant().settings.index == model::IndexKind::spotlight) return false;
    // Without building the chunk list: some listed source has chunks.
    return std::any_of(index.sources.begin(), index.sources.end(),
                       [&](const model::SourceDocument& source) { return !index.chunks(source.id).empty(); });
}

void runPlaygroundQuery(AppState& state)
{
    // The returned task is dropped, which doesn't stop the query: a QCoro task starts at once and
    // runs on without an awaiter.
    startPlaygroundQuery(state);
}

QCoro::Task<> startPlaygroundQuery(AppState& state)
{
    if (!canAsk(state)) return services::nothingStarted();
    const Uuid indexID = state.selectedIndex().id;
    const model::Variant& variant = state.currentVariant();
    const Uuid variantID = variant.id;
    // Settings and question are copies, so edits made while the query runs don't affect it. They
    // are taken before the update below, since `variant` refers into the state.
    model::BuildSettings settings = variant.settings;
    std::string question = state.selectedIndex().playgroundQuestion;
    state.updateRAGIndex(indexID, [](RAGIndex& index) {
        index.isAsking = true;
        index.warmUpStatus.reset();
    });
    CancelToken cancel = state.modelRequests().token(model::ModelOperation::playgroundQuestion, indexID);
    return askQuestion(QPointer<AppState>(&state), indexID, variantID, std::move(question),
                       std::move(settings), std::move(cancel));
}

QCoro::Task<PlaygroundResult> standardQuery(std::string question, std::vector<model::ChunkEntry> chunks,
                                            model::BuildSettings settings, CancelToken cancel)
{
    auto searcher = makeSearcher(settings.index, std::move(chunks), cancel);  // not timed
    return standardQuery(std::move(question), std::move(searcher), std::move(settings), std::move(cancel));
}

QCoro::Task<PlaygroundResult> standardQuery(std::string question,
                                            std::shared_ptr<const knowledge::CompositeSearcher> searcher,
                                            model::BuildSettings settings, CancelToken cancel,
                                            PlaygroundProgress progress)
{
    const std::int64_t k = wholeTopK(settings);
    const auto report = [&progress](const PlaygroundResult& sofar) {
        if (progress) progress(sofar);
    };

    PlaygroundResult result;
    result.question = question;

    // Transform stage. A transform value the pipeline doesn't run itself counts as Direct.
    std::string searchText = question;
    // Only the search uses the transformed text. Packing and the prompt further down keep to the
    // original question.
    std::vector<std::string> queries;
    const bool isMultiQuery = settings.transform == model::QueryTransform::multiQuery;
    Clock::time_point noted = Clock::now();
    if (settings.transform == model::QueryTransform::rewrite) {
        searchText = co_await rewriteQuery(question, cancel);
        result.rewriteMS = elapsedMS(noted);
    } else if (settings.transform == model::QueryTransform::hyde) {
        searchText = co_await hypotheticalPassage(question, cancel);
        result.rewriteMS = elapsedMS(noted);
    } else if (isMultiQuery) {
        queries = co_await searchQueries(question, kMultiQueryCount, cancel);
        searchText.clear();
        // The joined form is only for the result, as in "a | b" for the queries a and b; the
        // search takes the list itself. It must be built before the list is moved away.
        for (std::size_t i = 0; i < queries.size(); ++i) searchText += (i > 0 ? " | " : "") + queries[i];
        result.rewriteMS = elapsedMS(noted);
    }
    // Without a transform this equals the question.
    result.rewrittenQuery = searchText;
    report(result);

    // Search stage.
    noted = Clock::now();
    std::vector<SearchHit> hits;
    if (isMultiQuery) {
        hits = co_await searchAllFused(searcher, std::move(queries), k);
    } else {
        hits = co_await searchOffThread(searcher, searchText, k);
    }
    result.searchMS = elapsedMS(noted);
    result.embeddingFailure = searcher->takeEmbeddingFailure();
    report(result);

    // Packing.
    const std::int64_t available = availableContextTokens(wholeContextBudget(settings), question);
    // The clock restarts after the budget is worked out, so packMS covers packContext alone.
    noted = Clock::now();
    PackedContext packed = packContext(hits, available);
    result.packMS = elapsedMS(noted);

    result.fullPrompt = answerPrompt(packed.blocks, question);
    result.retrieved = std::move(packed.retrieved);
    result.instructionsTokens = text::estimateTokens(answerInstructions);
    result.contextTokens = packed.packedTokens;
    result.questionTokens = text::estimateTokens(question);
    result.answerReserveTokens = kAnswerReserveTokens;
    result.isLive = true;
    report(result);

    // Answer.
    const auto packedCount = static_cast<std::int64_t>(packed.blocks.size());
    noted = Clock::now();
    std::function<void(const std::string&)> onText;
    // Without a progress callback onText stays empty, and generateAnswer then asks for no steps.
    // The references captured here point into this coroutine's frame, which lives on while the
    // answer is awaited.
    if (progress)
        onText = [&result, &report, noted](const std::string& sofar) {
            result.answer = sofar;
            result.answerSeconds = std::chrono::duration<double>(Clock::now() - noted).count();
            report(result);
        };
    GeneratedAnswer answer =
        co_await generateAnswer(result.fullPrompt, packedCount > 0, packedCount, cancel, std::move(onText));
    result.answerSeconds = std::chrono::duration<double>(Clock::now() - noted).count();

    // The final text replaces whatever the steps had put there.
    result.answer = std::move(answer.text);
    result.answerBreakdown = answer.breakdown;
    co_return result;
}

QCoro::Task<GeneratedAnswer> generateAnswer(std::string prompt, bool hasContext, std::int64_t packedCount,
                                            CancelToken cancel,
                                            std::function<void(const std::string&)> onText)
{
    // With nothing packed the model isn't contacted at all. This and both failures below come back
    // as ordinary answer text without a breakdown, so callers have no error to handle.
    if (!hasContext) co_return GeneratedAnswer{std::string(kNothingMatchedAnswer), std::nullopt};

    const auto client = services::modelClient();
    const llm::Availability availability = co_await client->availability();
    if (!availability.isAvailable())
        co_return GeneratedAnswer{
            modelUnavailableAnswer(packedCount, availability.description(), availability.remedy()),
            std::nullopt};

    // The steps arrive on this (the GUI) thread through a context that lives as long as the call;
    // the finished stream's text is the answer, whatever the steps showed.
    QObject context;
    std::string sofar;
    std::function<void(const services::AsyncModelClient::StreamDelta&)> onDelta;
    if (onText)
        onDelta = [&sofar, &onText](const services::AsyncModelClient::StreamDelta& delta) {
            if (delta.text.empty()) return;
            // Deltas are pieces, while onText expects the whole text so far: "Par" then "is" is
            // reported as "Par", then "Paris".
            sofar += delta.text;
            onText(sofar);
        };
    auto outcome =
        co_await client->streamResponse(std::string(answerInstructions), std::move(prompt),
                                        onText ? &context : nullptr, std::move(onDelta), std::move(cancel));
    if (!outcome)
        co_return GeneratedAnswer{modelFailedAnswer(packedCount, outcome.error().message()), std::nullopt};

    model::AnswerBreakdown breakdown;
    const std::int64_t totalMS = wholeMS(outcome->totalTime);
    const bool hadOutput = outcome->snapshotCount > 0 && outcome->timeToFirstOutput.has_value();
    // With 1200 ms in total and first output at 300 ms, prompt time is 300 and generation 900.
    // With no output the whole 1200 counts as prompt time and generation is 0. The clamp below
    // keeps generation from going negative.
    breakdown.promptMS = hadOutput ? wholeMS(*outcome->timeToFirstOutput) : totalMS;
    breakdown.generationMS = std::max<std::int64_t>(totalMS - breakdown.promptMS, 0);
    if (hadOutput && outcome->usage) {
        breakdown.inputTokens = outcome->usage->inputTokens;
        breakdown.cachedInputTokens = outcome->usage->cachedInputTokens;
        breakdown.outputTokens = outcome->usage->outputTokens;
    }
    co_return GeneratedAnswer{hadOutput ? std::move(outcome->content) : std::string(), breakdown};
}

double playgroundLatency(const PlaygroundResult& result)
{
    // Stage times are in milliseconds and the answer's in seconds: 2.5 s with stages of 300, 150
    // and 50 ms gives 3.0 s.
    return result.answerSeconds +
           static_cast<double>(result.rewriteMS + result.searchMS + result.packMS) / 1000.0;
}

}  // namespace lumisk::query

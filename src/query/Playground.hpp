#pragma once
// The playground question: one question asked of the selected index end to end — the current
// variant's transform, retrieval, packing under the token budget, and an answer streamed from the
// model server with its timings and usage — kept as the index's playgroundResult, with one latency
// sample appended to the variant.
//
// A question keeps the ids of the index and variant it started on and writes its result, latency and
// cleared isAsking there; a write whose target is gone is dropped, and nothing is written once the
// AppState is destroyed. While it runs, the index's playgroundProgress follows it: each stage's
// figures as the stage ends, the ranked chunks once packed, and the answer text as the server
// streams it; the progress is cleared when the result is written. A question is not cancelled when the page
// is left or another starts (a second may start while one runs); its model requests are cancelled when the
// window closes, or through modelRequests() (playgroundQuestion, the index's id). A cancelled question writes
// no result or latency, only the cleared isAsking.
//
// GUI thread. Model requests and searches run on the model thread pool.

#include <QCoro/QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "knowledge/CompositeSearcher.hpp"
#include "lumisk/core/CancelToken.hpp"
#include "model/RAGIndex.hpp"

namespace lumisk::model {
class AppState;
}

namespace lumisk::query {

inline constexpr std::string_view kNothingMatchedAnswer =
    "Nothing in the indexed content matched this question closely enough to answer.";

// "Retrieved <n> chunk(s). On-device model unavailable (<reason>) — <remedy> to generate a real
// answer." The reason is the client's sentence naming the server and the cause, the remedy what to
// do about that cause (llm::Availability::remedy: "start the local model server" when none answered).
std::string modelUnavailableAnswer(std::int64_t packedCount, std::string_view reason,
                                   std::string_view remedy = "start the local model server");
// "Retrieved <n> chunk(s), but the on-device model failed to answer: <description>"
std::string modelFailedAnswer(std::int64_t packedCount, std::string_view description);

// True when the current variant's index kind is not Spotlight and the selected index has chunks.
bool canAsk(const model::AppState& state);

// Starts the question on the selected index unless canAsk is false; returns at once.
void runPlaygroundQuery(model::AppState& state);

// runPlaygroundQuery, returning a task that ends when the question's writes are done (a ready task
// when nothing started). Awaiting it is optional.
QCoro::Task<> startPlaygroundQuery(model::AppState& state);

// The result as far as a question has got, handed over on the GUI thread after each stage and each
// streamed step of the answer.
using PlaygroundProgress = std::function<void(const model::PlaygroundResult&)>;

// The non-agentic pipeline over copies of the question, the chunks and the settings. Never fails.
QCoro::Task<model::PlaygroundResult> standardQuery(std::string question,
                                                   std::vector<model::ChunkEntry> chunks,
                                                   model::BuildSettings settings, CancelToken cancel = {});
// The same with a searcher the caller made for the settings' index kind. REQUIRES: searcher is not null.
QCoro::Task<model::PlaygroundResult> standardQuery(
    std::string question, std::shared_ptr<const knowledge::CompositeSearcher> searcher,
    model::BuildSettings settings, CancelToken cancel = {}, PlaygroundProgress progress = {});

struct GeneratedAnswer {
    std::string text;
    std::optional<model::AnswerBreakdown> breakdown;  // absent for every fallback text
};

// The streamed answer to the prompt with the answering instructions; without context, with the
// server unavailable or with a failed stream, the fallback text (the model is not asked without
// context). `packedCount` is the number of packed blocks, named in the fallback texts. `onText`, when
// set, gets the answer's text so far on the GUI thread each time the stream adds to it.
QCoro::Task<GeneratedAnswer> generateAnswer(std::string prompt, bool hasContext, std::int64_t packedCount,
                                            CancelToken cancel = {},
                                            std::function<void(const std::string&)> onText = {});

// The latency sample of a result, in seconds: answerSeconds + (rewriteMS + searchMS + packMS) / 1000.
double playgroundLatency(const model::PlaygroundResult& result);

}  // namespace lumisk::query

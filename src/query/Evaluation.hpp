#pragma once
// Retrieval evaluation: scores the current variant of the selected index against its test
// questions. Each question is retrieved with the variant's transform and top-k; it passes when a
// hit's breadcrumb equals the expected one, and the variant records the share of passing questions
// (recallAt5, measured at the variant's top-k) and the mean reciprocal rank (mrr). Also the two
// small variant operations of the Settings page. GUI thread.
//
// A run is refused (nothing changes) for a Spotlight variant, an index without questions, an index
// already evaluating, or one without chunks. It takes copies of the settings, the chunks and the
// question ids when it starts, and builds one searcher for the whole run.
//
// - Direct transform over a Keyword index: at once, before runEvaluation returns, without
//   isEvaluating or progress. Every question is searched (spread over the work pool while the GUI
//   thread waits; a keyword search never waits on the model server), and all results and the metrics
//   are written in one change of the index (one notice, one undo step).
// - Any other transform, and Direct over a Vector or Hybrid index (whose queries are embedded by the
//   model server, so searching waits on the network): a coroutine with isEvaluating and progress
//   (k, n) after each question. Each question's result is written with its progress, in one change,
//   as it is scored, so the screens show it at once; what the question held before is kept in the
//   index's evaluationOverwritten, which a save or a checkpoint stores in its place until the run is
//   scored. The metrics are written once every question has been searched.
//
// A run keeps the ids of the index, the variant and the questions it started with and writes each
// result there; a question removed meanwhile is passed over, and writes to a removed index or
// variant are dropped. It holds the AppState through a QPointer and stops when it is destroyed.
//
// A run scores the variant only when it could search as the variant says. Before the first
// question it asks whether it can (SearchReadiness.hpp): the agentic transform needs the chat model,
// a Vector or Hybrid index the questions' embeddings, of a length some stored vector has; when it
// can't, or finds part-way that it can't (no server configured or reached, no listed model, a refused
// key, no embedding model, every chunk embedded by another model), it stops and puts back every
// result it wrote: the variant keeps its scores, every question its result, and the index's
// evaluationStop says what is missing and which setting blocks. A request refused for one question (an
// HTTP error answer, an unreadable reply) fails that question and the run goes on to its score; a
// refused embedding leaves a Hybrid question its keyword hits (fused with no vector hits, as the
// playground does), and the index's notice names the question. Query rewrite, HyDE and
// multi-query over a Keyword index need no model: they search the question as typed. Cancelled
// through modelRequests() (evaluation, the index's id) or by closing the window, a run stops the same
// way, without a reason.

#include <QCoro/QCoroTask>
#include <optional>
#include <vector>

#include "knowledge/CompositeSearcher.hpp"
#include "model/RagRecords.hpp"

namespace lumisk::model {
class AppState;
}

namespace lumisk::query {

// The 0-based position of the first hit whose chunk breadcrumb equals `expected`; none for a miss.
std::optional<std::size_t> matchPosition(const std::vector<knowledge::SearchHit>& hits,
                                         const std::vector<std::string>& expected);

// Starts an evaluation of the current variant (see above). Returns at once: after a Direct keyword
// run has written its results, before any result of another run is written.
void runEvaluation(model::AppState& state);

// runEvaluation, returning a task that ends with the run (a ready one when the run was refused).
// Dropping the task doesn't stop the run. What tests await.
QCoro::Task<> startEvaluation(model::AppState& state);

// Appends a copy of the current variant named "<name> copy" with a fresh id, no metrics and no
// latencies, selects it and schedules a checkpoint.
void duplicateVariant(model::AppState& state);

// False without chunks; otherwise true when every chunk has an embedding (an empty one counts).
bool allChunksHaveEmbeddings(const model::AppState& state);

}  // namespace lumisk::query

#pragma once
// The test questions of the selected index: the ground truth of retrieval evaluation, each a
// question and the breadcrumb of the chunk that ought to answer it. Adding, removing, clearing,
// the Evaluation page's two views, and drafting questions with the model from chunks that no
// question covers yet. GUI thread.
//
// A drafting run keeps the id of the index it started on and appends its questions, its progress
// and its busy flag there, dropping writes once that index is gone; it holds the AppState through
// a QPointer and stops when the window's state is destroyed. Model failures are never reported:
// an unavailable model, a failed request or a blank reply add nothing for that chunk.
//
// Removing and clearing are refused while the selected index is evaluating, since a run writes its
// results to the questions it started with.

#include <QCoro/QCoroTask>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lumisk/core/CancelToken.hpp"
#include "lumisk/core/Uuid.hpp"
#include "model/RagRecords.hpp"

namespace lumisk::model {
class AppState;
}

namespace lumisk::query {

// Same length and canonically equal texts position by position (case-sensitive).
bool sameBreadcrumb(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Appends a question (fresh id, not evaluated, not drafted) with the arguments as given, neither
// trimmed nor checked; duplicates are allowed. Schedules a checkpoint. A breadcrumb the user typed
// is split with TestQuestionImporter::splitBreadcrumb first.
void addTestQuestion(model::AppState& state, std::string question,
                     std::vector<std::string> expectedBreadcrumb);

// Removes every question with the id, keeping the others' order, clears selectedFailingQuestionID
// when it names the id, and schedules a checkpoint (also when no question had the id). Does
// nothing while the selected index is evaluating.
void removeTestQuestion(model::AppState& state, Uuid id);

// "Clear All": no questions, no selected failing question, one checkpoint. Does nothing while the
// selected index is evaluating.
void clearAllTestQuestions(model::AppState& state);

// The questions whose status is failing, in list order.
std::vector<model::TestQuestion> failingQuestions(const model::AppState& state);

// The first question whose id is selectedFailingQuestionID, whatever its status.
std::optional<model::TestQuestion> selectedFailingQuestion(const model::AppState& state);

// Drafts one question for each of the first `count` chunks whose breadcrumb no question expects
// (negative counts as 0), one model request after another, in chunk order. Returns at once; does
// nothing while the index is drafting or when no chunk is uncovered. Progress (k, n) after each
// chunk; one checkpoint at the end.
void draftTestQuestions(model::AppState& state, std::int64_t count);

// draftTestQuestions, returning a task that ends with the run (a ready one when nothing started).
// Dropping the task doesn't stop the run. What tests await.
QCoro::Task<> startDraftingTestQuestions(model::AppState& state, std::int64_t count);

// One short question the chunk's text answers, from the model (modelClient()), trimmed; absent
// when the model is unavailable, the request fails or the reply is blank.
QCoro::Task<std::optional<std::string>> draftQuestion(model::DocumentChunk chunk, CancelToken cancel = {});

}  // namespace lumisk::query

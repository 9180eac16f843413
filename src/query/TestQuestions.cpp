/*
 * Edits the selected index's test questions and drafts new ones with the model. The edits change
 * the index through AppState and then schedule a checkpoint. For drafting,
 * startDraftingTestQuestions picks the uncovered chunks and sets the busy flag, then runDrafting
 * awaits draftQuestion for one chunk after another and writes to the index by the id it was given.
 * Since the window's state can go away during a wait, the run tests its QPointer after each one
 * before using the state.
 */
#include "query/TestQuestions.hpp"

#include <QPointer>
#include <algorithm>
#include <set>
#include <string_view>

#include "lumisk/text/Text.hpp"
#include "model/AppState.hpp"
#include "services/AsyncModelClient.hpp"
#include "services/ModelAccess.hpp"

namespace lumisk::query {

using model::AppState;
using model::ChunkEntry;
using model::Progress;
using model::RAGIndex;
using model::TestQuestion;

namespace {

// The reply is only trimmed before it is stored as the question, so any preamble or quotation
// marks the model added would end up in the test question.
constexpr std::string_view kDraftInstructions =
    "Given a passage, write exactly one short, natural question that the passage directly answers. Reply "
    "with "
    "only the question text, no preamble or quotation marks.";

// A breadcrumb in the form two canonically equal breadcrumbs share.
std::vector<std::string> normalizedBreadcrumb(const std::vector<std::string>& breadcrumb)
{
    // Serves as the key in the set of covered breadcrumbs, which compares bytes: an "é" written as
    // one scalar or as "e" with a combining accent must give the same key.
    std::vector<std::string> normalized;
    normalized.reserve(breadcrumb.size());
    for (const auto& piece : breadcrumb) normalized.push_back(text::toNFC(piece));
    return normalized;
}

void setDrafting(AppState& state, Uuid indexID, bool drafting, std::optional<Progress> progress)
{
    // The flag and the progress change in one update, so the index never holds one without the
    // other.
    state.updateRAGIndex(indexID, [&](RAGIndex& index) {
        index.isDrafting = drafting;
        index.draftProgress = progress;
    });
}

// The run over the kept entries; parameters by value, since the caller's state may go away.
QCoro::Task<> runDrafting(QPointer<AppState> state, Uuid indexID, std::vector<ChunkEntry> entries,
                          CancelToken cancel)
{
    const auto total = static_cast<std::int64_t>(entries.size());
    for (std::int64_t k = 0; k < total; ++k) {
        // The reference stays valid across the wait because the entries are a by-value parameter
        // kept in the coroutine's frame.
        const ChunkEntry& entry = entries[static_cast<std::size_t>(k)];
        auto question = co_await draftQuestion(entry.chunk, cancel);
        if (!state) co_return;
        // Leaves the loop instead of returning, so the code below still clears the busy flag. A
        // plain return would leave isDrafting set, and every later start on this index would be
        // refused.
        if (cancel.isCancelled()) break;  // the questions drafted so far stay
        if (question) {
            TestQuestion drafted;
            drafted.question = std::move(*question);
            drafted.expectedBreadcrumb = entry.chunk.breadcrumb;
            drafted.isDrafted = true;
            state->writeBackToRAGIndex(
                indexID, [&](RAGIndex& index) { index.testQuestions.push_back(std::move(drafted)); });
        }
        // Progress counts chunks tried, not questions made: with three chunks of which the second
        // fails, it goes 1, 2, 3 of 3 while two questions are added.
        state->updateRAGIndex(indexID, [&](RAGIndex& index) {
            index.draftProgress = Progress{k + 1, total};
        });
    }
    if (!state) co_return;
    // Reached after a full run and after a cancel alike, so both end with the flag cleared and a
    // checkpoint for what was drafted.
    setDrafting(*state, indexID, false, std::nullopt);
    state->scheduleCheckpoint();
}

}  // namespace

bool sameBreadcrumb(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    if (a.size() != b.size()) return false;
    // The byte comparison comes first because equal bytes are always canonically equal; only
    // differing pieces need the Unicode comparison.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && !text::canonicallyEqual(a[i], b[i])) return false;
    return true;
}

void addTestQuestion(AppState& state, std::string question, std::vector<std::string> expectedBreadcrumb)
{
    TestQuestion added;
    added.question = std::move(question);
    added.expectedBreadcrumb = std::move(expectedBreadcrumb);
    state.updateSelectedIndex([&](RAGIndex& index) { index.testQuestions.push_back(std::move(added)); });
    state.scheduleCheckpoint();
}

void removeTestQuestion(AppState& state, Uuid id)
{
    if (state.selectedIndex().isEvaluating) return;
    state.updateSelectedIndex([&](RAGIndex& index) {
        std::erase_if(index.testQuestions, [&](const TestQuestion& question) { return question.id == id; });
        // Cleared in the same update as the removal, so the selection doesn't go on naming a
        // question that is gone.
        if (index.selectedFailingQuestionID == id) index.selectedFailingQuestionID.reset();
    });
    state.scheduleCheckpoint();
}

void clearAllTestQuestions(AppState& state)
{
    if (state.selectedIndex().isEvaluating) return;
    // Between this call and the next the selected id may name no question; selectedFailingQuestion
    // returns none in that case.
    state.setSelectedIndexField(&RAGIndex::testQuestions, std::vector<TestQuestion>());
    state.setSelectedIndexField(&RAGIndex::selectedFailingQuestionID, std::nullopt);
    state.scheduleCheckpoint();
}

// Returns copies, so the list stays usable after the index changes but doesn't follow later
// results.
std::vector<TestQuestion> failingQuestions(const AppState& state)
{
    std::vector<TestQuestion> failing;
    for (const auto& question : state.selectedIndex().testQuestions)
        if (question.status == model::QuestionStatus::failing) failing.push_back(question);
    return failing;
}

std::optional<TestQuestion> selectedFailingQuestion(const AppState& state)
{
    const auto& index = state.selectedIndex();
    if (!index.selectedFailingQuestionID) return std::nullopt;
    for (const auto& question : index.testQuestions)
        if (question.id == *index.selectedFailingQuestionID) return question;
    // An id that matches no question is treated like no selection.
    return std::nullopt;
}

// A plain function, not a coroutine: the choice of chunks and the busy flag are done before it
// returns, and the reference to the index isn't carried across a wait.
QCoro::Task<> startDraftingTestQuestions(AppState& state, std::int64_t count)
{
    const RAGIndex& index = state.selectedIndex();
    // Keeps a second run off the same index, where both would write one progress value and the
    // first to end would clear the flag for the other.
    if (index.isDrafting) return services::nothingStarted();

    std::set<std::vector<std::string>> covered;
    for (const auto& question : index.testQuestions)
        covered.insert(normalizedBreadcrumb(question.expectedBreadcrumb));
    // The set is not updated during the walk: two uncovered chunks sharing a breadcrumb both stay.
    std::vector<ChunkEntry> kept;
    // Clamped before the conversion, because -1 cast to an unsigned size would become a huge
    // number and take every uncovered chunk.
    const auto wanted = static_cast<std::size_t>(std::max<std::int64_t>(count, 0));
    for (auto& entry : state.currentChunks()) {
        // Tested before a chunk is added, so a count of 0 keeps none and a count of 2 stops once
        // two are kept.
        if (kept.size() >= wanted) break;
        if (!covered.count(normalizedBreadcrumb(entry.chunk.breadcrumb))) kept.push_back(std::move(entry));
    }
    // Returns before the busy flag is set, since no run would follow to clear it.
    if (kept.empty()) return services::nothingStarted();

    const Uuid indexID = index.id;
    // Must precede the call below, which moves the kept entries away, and marks the index busy
    // before the first request.
    setDrafting(state, indexID, true, Progress{0, static_cast<std::int64_t>(kept.size())});
    // The token belongs to this operation on this index, and the run gets the id, not the
    // selection, so selecting another index doesn't redirect its writes.
    return runDrafting(QPointer<AppState>(&state), indexID, std::move(kept),
                       state.modelRequests().token(model::ModelOperation::testQuestionDrafting, indexID));
}

void draftTestQuestions(AppState& state, std::int64_t count)
{
    startDraftingTestQuestions(state, count);
}

// Each way to fail gives the same empty optional, so runDrafting can't tell them apart and simply
// goes on to the next chunk.
QCoro::Task<std::optional<std::string>> draftQuestion(model::DocumentChunk chunk, CancelToken cancel)
{
    const auto client = services::modelClient();
    const auto availability = co_await client->availability();
    // Asked anew for each chunk, so a model that becomes available during a run is used for the
    // chunks still to come.
    if (!availability.isAvailable()) co_return std::optional<std::string>();
    auto reply = co_await client->respond(std::string(kDraftInstructions), "Passage:\n" + chunk.text,
                                          std::move(cancel));
    if (!reply) co_return std::optional<std::string>();
    const auto question = text::trimWhitespace(*reply);
    if (question.empty()) co_return std::optional<std::string>();
    // Makes a string of its own, because the trimmed text is a view into the reply, which ends
    // with this coroutine.
    co_return std::optional<std::string>(std::string(question));
}

}  // namespace lumisk::query

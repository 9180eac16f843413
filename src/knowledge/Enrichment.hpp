#pragma once
// The last steps of every change to an index's chunks: enrichment (parent sections, contextual notes,
// generated questions), then the build (Build.hpp). GUI thread.
//
// An enrichment run keeps the id of the index that was selected when it started and writes every
// result, its progress and its busy flag to that index, dropping writes once the index is gone; the
// build at its end builds that index. It holds the AppState through a QPointer and stops writing when
// the window's state is destroyed. Model failures are never reported: an unavailable model or a failed
// request gives no note and no questions for that chunk, and the run goes on.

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

namespace lumisk::knowledge {

// What enrichment derives from a variant's settings. Stored numbers may be NaN, infinite or huge:
// they are clamped before truncation (at most kMaxTargetChunkSize and kMaxQuestionsPerChunk).
struct EnrichmentSettings {
    static constexpr std::int64_t kMaxTargetChunkSize = 1'000'000'000;
    static constexpr std::int64_t kMaxQuestionsPerChunk = 1'000;

    bool wantsNotes = false;
    bool wantsQuestions = false;
    bool wantsParents = false;
    std::int64_t parentBudget = 1;       // whole target size × 4, at least 1
    std::int64_t questionsPerChunk = 1;  // whole questions per chunk, at least 1

    static EnrichmentSettings from(const model::BuildSettings& settings);
};

// Groups or clears parent sections and drops the notes and questions no longer wanted (with their
// embeddings) at once, then either builds or starts the enrichment run, which builds when it ends.
// Does nothing while the selected index is enriching. Returns as soon as the run is started. A run
// cancelled through modelRequests() (enrichment, the index's id) or by closing the window stops before
// the next chunk, keeps what it stored, clears isEnriching and doesn't build.
void applyEnrichments(model::AppState& state);

// applyEnrichments, returning a task that ends when everything it started (the run and the build)
// has finished; a ready task when it started nothing. Awaiting it is optional: dropping the task
// doesn't stop the work. What tests await.
QCoro::Task<> startEnrichments(model::AppState& state);
// The same for the index `indexID` (an operation that started on it while another one may be
// selected now): its current variant's settings, its chunks. A ready task when the index is gone.
QCoro::Task<> startEnrichments(model::AppState& state, Uuid indexID);

// Store a note (or replace the questions) of one chunk of a source in the index `indexID`, dropping
// the chunk's embedding. Nothing happens, and nothing is notified, when the index, the source's
// chunks or the chunk are gone.
void applyContextualNote(model::AppState& state, Uuid indexID, std::string note, Uuid chunkID,
                         Uuid documentID);
void applyGeneratedQuestions(model::AppState& state, Uuid indexID, std::vector<std::string> questions,
                             Uuid chunkID, Uuid documentID);

namespace DocumentIngestion {

// One short sentence placing the chunk in its document, from the model (modelClient()). Absent when
// the model is unavailable, the request fails or the reply is blank.
QCoro::Task<std::optional<std::string>> contextualNote(model::DocumentChunk chunk, std::string documentName,
                                                       CancelToken cancel = {});

// Up to `count` questions the chunk answers, one per non-blank reply line, trimmed of spaces and
// tabs. Empty when the model is unavailable or the request fails. REQUIRES: count >= 1.
QCoro::Task<std::vector<std::string>> generatedQuestions(model::DocumentChunk chunk, std::int64_t count,
                                                         CancelToken cancel = {});

}  // namespace DocumentIngestion

}  // namespace lumisk::knowledge

/*
 * Brings the chunks of an index in line with its enrichment settings, then builds the index. The
 * steps that need no model come first: parent texts are regrouped or cleared, and unwanted notes
 * and questions dropped. Chunks that still lack something are then collected and sent to the model
 * one after another in a coroutine, which writes each answer back as it arrives. Changing a note
 * or questions also drops the chunk's embedding. The busy flag on the index is raised before the
 * coroutine starts, keeps a second run from starting meanwhile, and is cleared before the build.
 */
#include "knowledge/Enrichment.hpp"

#include <QPointer>
#include <algorithm>
#include <map>
#include <utility>

#include "knowledge/Build.hpp"
#include "knowledge/DocumentIngestion.hpp"
#include "knowledge/IndexBusyFlag.hpp"
#include "model/AppState.hpp"
#include "services/AsyncModelClient.hpp"
#include "services/ModelAccess.hpp"

namespace lumisk::knowledge {

using model::AppState;
using model::ChunkEntry;
using model::ChunkList;
using model::DocumentChunk;
using model::Progress;
using model::RAGIndex;

namespace {

// A missing list and a short one count alike: with 3 per chunk, a chunk holding 2 is asked about
// again, while one holding 3 or more is left alone.
bool needsQuestions(const DocumentChunk& chunk, std::int64_t questionsPerChunk)
{
    return !chunk.generatedQuestions ||
           static_cast<std::int64_t>(chunk.generatedQuestions->size()) < questionsPerChunk;
}

// Whether the chunk holds a note or questions the settings no longer ask for, or more questions.
bool holdsUnwanted(const DocumentChunk& chunk, const EnrichmentSettings& settings)
{
    // These cases must match the resets in prepareChunks. One missing here would leave unwanted
    // content in place, and one missing there would have unchanged lists rewritten at every start.
    // An empty question list is not unwanted in either.
    const auto& questions = chunk.generatedQuestions;
    return (!settings.wantsNotes && chunk.contextualNote) ||
           (!settings.wantsQuestions && questions && !questions->empty()) ||
           (settings.wantsQuestions && questions &&
            questions->size() > static_cast<std::size_t>(settings.questionsPerChunk));
}

// The model-free steps for one source's chunks.
ChunkList prepareChunks(ChunkList chunks, const EnrichmentSettings& settings)
{
    // Regrouping or clearing parents leaves the embeddings to the code below, which resets them
    // only where a note or questions change.
    chunks = settings.wantsParents ? DocumentIngestion::groupParents(std::move(chunks), settings.parentBudget)
                                   : DocumentIngestion::clearParents(std::move(chunks));
    const auto perChunk = static_cast<std::size_t>(settings.questionsPerChunk);
    for (auto& chunk : chunks) {
        if (!settings.wantsNotes && chunk.contextualNote) {
            chunk.contextualNote.reset();
            chunk.embedding.reset();
        }
        auto& questions = chunk.generatedQuestions;
        if (!settings.wantsQuestions && questions && !questions->empty()) {
            questions.reset();
            chunk.embedding.reset();
        } else if (settings.wantsQuestions && questions && questions->size() > perChunk) {
            // The first questions are kept: with 3 per chunk, a list of 5 loses its last 2, and
            // the chunk its embedding.
            questions->resize(perChunk);
            chunk.embedding.reset();
        }
    }
    return chunks;
}

// Whether prepareChunks would change the chunks, seen without copying them.
bool needsPreparing(const ChunkList& chunks, const EnrichmentSettings& settings)
{
    const bool parentsAsWanted =
        settings.wantsParents ? DocumentIngestion::parentsGrouped(chunks, settings.parentBudget)
                              : std::none_of(chunks.begin(), chunks.end(),
                                             [](const DocumentChunk& chunk) { return chunk.parentText; });
    // Parents are tested first, so the walk over notes and questions is skipped when a rewrite is
    // already due.
    return !parentsAsWanted || std::any_of(chunks.begin(), chunks.end(), [&](const DocumentChunk& chunk) {
        return holdsUnwanted(chunk, settings);
    });
}

void setChunks(AppState& state, Uuid indexID, Uuid documentID, ChunkList chunks)
{
    // The lambda moves the list into the index, so it can do its work only once.
    state.writeBackToRAGIndex(
        indexID, [&](RAGIndex& index) { index.chunksByDocument[documentID] = std::move(chunks); });
}

void setEnriching(AppState& state, Uuid indexID, bool value)
{
    state.updateRAGIndex(indexID, [&](RAGIndex& index) { index.isEnriching = value; });
}

void setProgress(AppState& state, Uuid indexID, std::optional<Progress> value)
{
    state.updateRAGIndex(indexID, [&](RAGIndex& index) { index.enrichProgress = value; });
}

// Edits the first chunk with the id among the source's chunks of the index; nothing (and no
// notification) when any of them is gone.
template <class Change>
void updateChunk(AppState& state, Uuid indexID, Uuid chunkID, Uuid documentID, Change change)
{
    // Looked up anew at each call, because the index, the source or the chunk may have gone while
    // the model was answering.
    const RAGIndex* index = state.ragIndex(indexID);
    if (!index) return;
    const ChunkList& chunks = index->chunks(documentID);
    // A position is kept instead of a reference, since the edit below works on target and on the
    // list that edit() gives, not on the list searched here.
    std::size_t position = 0;
    while (position < chunks.size() && chunks[position].id != chunkID) ++position;
    if (position == chunks.size()) return;
    state.writeBackToRAGIndex(indexID, [&](RAGIndex& target) {
        DocumentChunk& chunk = target.chunksByDocument[documentID].edit()[position];
        change(chunk);
        // Dropped with every edit, so that an embedding made before the change isn't kept beside
        // the new note or questions.
        chunk.embedding.reset();
    });
}

// The run over the pending chunks; parameters by value, since the caller's state may go away.
QCoro::Task<> runEnrichment(QPointer<AppState> state, Uuid indexID, std::vector<ChunkEntry> pending,
                            bool wantsNotes, std::map<Uuid, std::string> sourceNames, bool wantsQuestions,
                            std::int64_t questionsPerChunk, CancelToken cancel)
{
    // Raised by startEnrichments; cleared before the build, or however the run ends.
    IndexBusyFlag flag(state, indexID, &RAGIndex::isEnriching, &RAGIndex::enrichProgress);
    const auto total = static_cast<std::int64_t>(pending.size());
    for (std::int64_t i = 0; i < total; ++i) {
        if (cancel.isCancelled()) co_return;  // the flag clears isEnriching
        // pending belongs to the coroutine, so this reference holds across the awaits below even
        // if the index changes meanwhile.
        const ChunkEntry& entry = pending[static_cast<std::size_t>(i)];
        std::optional<std::string> note;
        // A chunk may be pending for its questions alone; its present note is then kept and no
        // request is made for one.
        if (wantsNotes && !entry.chunk.contextualNote) {
            auto name = sourceNames.find(entry.document->id);
            note = co_await DocumentIngestion::contextualNote(
                entry.chunk, name != sourceNames.end() ? name->second : entry.document->name, cancel);
        }
        std::optional<std::vector<std::string>> questions;
        if (wantsQuestions && needsQuestions(entry.chunk, questionsPerChunk))
            questions =
                co_await DocumentIngestion::generatedQuestions(entry.chunk, questionsPerChunk, cancel);
        // Both are tested again because either may have changed during the awaits. Answers that
        // arrive after a cancel are dropped unwritten.
        if (!state || cancel.isCancelled()) co_return;
        if (note) applyContextualNote(*state, indexID, std::move(*note), entry.chunk.id, entry.document->id);
        // An empty answer is not stored, so the chunk still counts as needing questions and is
        // asked about again at the next start.
        if (questions && !questions->empty())
            applyGeneratedQuestions(*state, indexID, std::move(*questions), entry.chunk.id,
                                    entry.document->id);
        // Counts chunks dealt with, not answers received: with 4 pending it goes from 1 to 4 even
        // if the model gave nothing for some.
        setProgress(*state, indexID, Progress{i + 1, total});
    }
    if (!state) co_return;
    flag.clear();
    // Awaited, so whoever awaits the enrichment also waits for the build.
    co_await build(state, indexID);
}

}  // namespace

EnrichmentSettings EnrichmentSettings::from(const model::BuildSettings& settings)
{
    EnrichmentSettings s;
    s.wantsNotes = settings.enrichments.count(model::Enrichment::contextualNotes) > 0;
    s.wantsQuestions = settings.enrichments.count(model::Enrichment::generatedQuestions) > 0;
    s.wantsParents = settings.enrichments.count(model::Enrichment::parentChild) > 0;
    // Four times the target size: a truncated target of 400 gives 1600, and one of 0 gives 1
    // instead of an empty budget.
    s.parentBudget = std::max<std::int64_t>(
        1, model::truncatedSetting(settings.targetChunkSize, 0, kMaxTargetChunkSize) * 4);
    // The lower bound of 1 keeps the casts to size_t above from meeting a negative count.
    s.questionsPerChunk =
        model::truncatedSetting(settings.generatedQuestionsPerChunk, 1, kMaxQuestionsPerChunk);
    return s;
}

QCoro::Task<> startEnrichments(AppState& state)
{
    // The id is read once here, so a later change of the selection doesn't redirect the run.
    return startEnrichments(state, state.selectedIndex().id);
}

QCoro::Task<> startEnrichments(AppState& state, Uuid indexID)
{
    // This is a plain function, not a coroutine: the checks, the list writes and the raising of
    // the flag are done by the time it returns its task.
    const RAGIndex* index = state.ragIndex(indexID);
    if (!index || index->isEnriching) return services::nothingStarted();
    const auto settings = EnrichmentSettings::from(index->currentVariant().settings);

    // Lists left as they were are not written: after an import most sources are unchanged, and
    // rewriting them all would copy the whole index on the GUI thread and share none of it with the
    // search structures already built.
    std::vector<Uuid> documentIDs;
    // The ids are collected before anything is written, since writing inside this loop would
    // change the map it walks.
    for (const auto& [documentID, chunks] : index->chunksByDocument)
        if (needsPreparing(*chunks, settings)) documentIDs.push_back(documentID);
    // The index is fetched again for each source, because the write for the one before may have
    // replaced it.
    for (const auto& documentID : documentIDs)
        setChunks(state, indexID, documentID,
                  prepareChunks(state.ragIndex(indexID)->chunks(documentID), settings));
    index = state.ragIndex(indexID);  // the writes above replaced it

    QPointer<AppState> guarded(&state);
    // With neither notes nor questions wanted no model call is due, so the build follows directly
    // and isEnriching is never raised.
    if (!settings.wantsNotes && !settings.wantsQuestions) return build(guarded, indexID);

    std::map<Uuid, std::string> sourceNames;
    for (const auto& source : index->sources) sourceNames.emplace(source.id, source.name);
    std::vector<ChunkEntry> pending;
    for (auto& entry : index->currentChunks()) {
        const auto& chunk = entry.chunk;
        // runEnrichment repeats these tests for each part, so a chunk that is here for one missing
        // part doesn't have the other made again.
        if ((settings.wantsNotes && !chunk.contextualNote) ||
            (settings.wantsQuestions && needsQuestions(chunk, settings.questionsPerChunk)))
            pending.push_back(std::move(entry));
    }
    if (pending.empty()) return build(guarded, indexID);

    const auto total = static_cast<std::int64_t>(pending.size());
    // Raised before the coroutine exists, so that a second start finds isEnriching set and does
    // nothing. From then on the flag object in runEnrichment is responsible for clearing it.
    setEnriching(state, indexID, true);
    setProgress(state, indexID, Progress{0, total});
    return runEnrichment(guarded, indexID, std::move(pending), settings.wantsNotes, std::move(sourceNames),
                         settings.wantsQuestions, settings.questionsPerChunk,
                         state.modelRequests().token(model::ModelOperation::enrichment, indexID));
}

void applyEnrichments(AppState& state)
{
    // The task is dropped on purpose: a QCoro task starts at once and runs on without an owner, so
    // the caller isn't held up.
    startEnrichments(state);
}

void applyContextualNote(AppState& state, Uuid indexID, std::string note, Uuid chunkID, Uuid documentID)
{
    updateChunk(state, indexID, chunkID, documentID,
                [&](DocumentChunk& chunk) { chunk.contextualNote = std::move(note); });
}

void applyGeneratedQuestions(AppState& state, Uuid indexID, std::vector<std::string> questions, Uuid chunkID,
                             Uuid documentID)
{
    // The new list replaces the old one instead of adding to it: a chunk with 2 questions, asked
    // for 3, ends up with the new answer alone.
    updateChunk(state, indexID, chunkID, documentID,
                [&](DocumentChunk& chunk) { chunk.generatedQuestions = std::move(questions); });
}

}  // namespace lumisk::knowledge

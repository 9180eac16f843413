// AppState: snapshots of the persisted state, and the undo checkpoints built on them.

#include "model/AppState.hpp"

namespace lumisk::model {

namespace {

PersistedSourceDocument persisted(const SourceDocument& source)
{
    PersistedSourceDocument stored;
    stored.id = source.id;
    stored.name = source.name;
    stored.type = source.type;
    stored.pageCount = source.pageCount;
    stored.chunkCount = source.chunkCount;
    stored.tokenCount = source.tokenCount;
    stored.status = source.status;
    // Made afresh at every snapshot; a source whose location can't be bookmarked is stored without.
    if (source.fileURL) stored.bookmarkData = makeBookmark(*source.fileURL);
    stored.pastedText = source.pastedText;
    return stored;
}

SourceDocument restored(const PersistedSourceDocument& stored)
{
    SourceDocument source;
    source.id = stored.id;
    source.name = stored.name;
    source.type = stored.type;
    source.pageCount = stored.pageCount;
    source.chunkCount = stored.chunkCount;
    source.tokenCount = stored.tokenCount;
    source.status = stored.status;
    // A file that is missing now keeps its path (resolving doesn't check existence).
    if (stored.bookmarkData) source.fileURL = resolveBookmark(*stored.bookmarkData);
    source.pastedText = stored.pastedText;
    return source;
}

}  // namespace

PersistedProject AppState::makeSnapshot() const
{
    PersistedProject snapshot;
    snapshot.formatVersion = kProjectFormatVersion;
    snapshot.project = project_;
    snapshot.ragIndexes.reserve(ragIndexes_.size());
    for (const auto& index : ragIndexes_) {
        PersistedRAGIndex stored;
        stored.id = index.id;
        stored.name = index.name;
        stored.sources.reserve(index.sources.size());
        for (const auto& source : index.sources) stored.sources.push_back(persisted(source));
        stored.chunksByDocument = index.chunksByDocument;  // shares the chunk lists
        stored.variants = index.variants;
        stored.selectedVariantID = index.selectedVariantID;
        stored.selectedSourceID = index.selectedSourceID;
        stored.testQuestions = index.testQuestions;
        // A running evaluation's results are stored once it is scored: a save or an undo step taken
        // meanwhile keeps what the questions held before it.
        for (const QuestionResult& before : index.evaluationOverwritten)
            for (TestQuestion& question : stored.testQuestions)
                if (question.id == before.questionID) {
                    question.lastGotBreadcrumb = before.lastGotBreadcrumb;
                    question.lastRank = before.lastRank;
                    question.status = before.status;
                }
        stored.playgroundQuestion = index.playgroundQuestion;
        snapshot.ragIndexes.push_back(std::move(stored));
    }
    snapshot.selectedRAGIndexID = selectedRAGIndexID_;
    snapshot.agents = agents_;
    snapshot.tools = tools_;
    snapshot.selectedNavigatorItem = selectedNavigatorItem_;
    snapshot.flows = flows_;
    return snapshot;
}

void AppState::apply(const PersistedProject& snapshot)
{
    setProject(snapshot.project);

    std::vector<RAGIndex> indexes;
    indexes.reserve(snapshot.ragIndexes.size());
    for (const auto& stored : snapshot.ragIndexes) {
        RAGIndex index(stored.id, stored.name);  // transient state as in a new index
        index.variants = stored.variants;
        index.selectedVariantID = stored.selectedVariantID;
        index.selectedSourceID = stored.selectedSourceID;
        index.testQuestions = stored.testQuestions;
        index.playgroundQuestion = stored.playgroundQuestion;
        index.chunksByDocument = stored.chunksByDocument;
        index.sources.reserve(stored.sources.size());
        for (const auto& source : stored.sources) index.sources.push_back(restored(source));
        // Every index keeps a variant to fall back on.
        if (index.variants.empty()) index.variants = RAGIndex(index.id, index.name).variants;
        indexes.push_back(std::move(index));
    }
    setRAGIndexes(std::move(indexes));  // an empty list becomes one new "Default" index

    const Uuid selected =
        ragIndexPosition(snapshot.selectedRAGIndexID) ? snapshot.selectedRAGIndexID : ragIndexes_.front().id;
    setSelectedRAGIndexID(selected);
    setAgents(snapshot.agents);
    setTools(snapshot.tools);
    setFlows(snapshot.flows);
    setSelectedNavigatorItem(snapshot.selectedNavigatorItem.kind == NavigatorSelection::Case::rag
                                 ? NavigatorSelection::rag(selected)
                                 : snapshot.selectedNavigatorItem);
}

void AppState::apply(const PersistedProject& snapshot, const PersistedProject* /*previous*/)
{
    apply(snapshot);
    revision_ = lastSnapshotRevision_ = ++revisionsIssued_;
    setLastSnapshot(snapshot);
}

void AppState::apply(PersistedProject&& snapshot, const PersistedProject* /*previous*/)
{
    apply(snapshot);
    revision_ = lastSnapshotRevision_ = ++revisionsIssued_;
    setLastSnapshot(std::move(snapshot));
}

// ---- Checkpoints ----

void AppState::setUndoManager(UndoStack* stack)
{
    if (undoManager_ == stack) return;
    emit aboutToChange(Field::undoManager);
    if (undoManager_) disconnect(undoManager_, nullptr, this, nullptr);
    undoManager_ = stack;
    // Whoever triggers the undo, the pending edits become their own step first.
    if (stack)
        connect(stack, &UndoStack::aboutToUndo, this, [this] {
            if (checkpointTimer_.isActive()) checkpoint();
        });
    emit changed(Field::undoManager);
}

void AppState::scheduleCheckpoint()
{
    // Restarting the timer cancels the pending checkpoint.
    issueRevision(Field::checkpointTask, [this] { checkpointTimer_.start(); });
}

void AppState::issueRevision(Field field, const std::function<void()>& alongside)
{
    emit aboutToChange(field);
    revision_ = ++revisionsIssued_;
    if (alongside) alongside();
    emit changed(field);
}

void AppState::checkpoint()
{
    checkpointTimer_.stop();  // this is the pending checkpoint, taken now
    PersistedProject snapshot = makeSnapshot();
    pushBaselineUndo();
    lastSnapshotRevision_ = revision_;
    setLastSnapshot(std::move(snapshot));
}

void AppState::pushBaselineUndo()
{
    if (!lastSnapshot_ || !undoManager_) return;
    QPointer<AppState> target(this);
    undoManager_->push([target, previous = std::move(*lastSnapshot_), revision = lastSnapshotRevision_] {
        if (target) target->restore(previous, revision);
    });
}

void AppState::revert(const PersistedProject& snapshot)
{
    if (checkpointTimer_.isActive()) checkpoint();  // the latest edits become the baseline
    pushBaselineUndo();
    restore(snapshot);
}

void AppState::restore(const PersistedProject& snapshot)
{
    restore(snapshot, ++revisionsIssued_);
}

void AppState::restore(const PersistedProject& snapshot, quint64 revision)
{
    revision_ = lastSnapshotRevision_ = revision;
    setLastSnapshot(snapshot);
    apply(snapshot);
}

void AppState::undo()
{
    if (undoManager_) undoManager_->undo();
}

bool AppState::canUndo() const
{
    return undoManager_ && (undoManager_->canUndo() || checkpointTimer_.isActive());
}

}  // namespace lumisk::model

#pragma once
// The document object of one open project window: it owns the project's records, the selections,
// and the transient state of the operations running in the window. GUI thread only.
//
// Notification: every write of a field emits aboutToChange(field) before and changed(field) after.
// A whole-field write notifies only when the value differs, except `project`, `ragIndexes` and
// `lastSnapshot`, which notify on every write; a change made in place to part of a field (one
// index, one agent, appending an item) always notifies. Deletions also emit itemAboutToBeRemoved
// first so screens can drop the id. A change made in place to one item of a list (an index, an
// agent, a tool, a flow) also names the item: itemChanged(list, id) comes between the change and
// changed(list). Selection fields have their own signals besides changed(). A screen can take
// them through a ChangeWatcher, which filters and coalesces them.
//
// Undo: every operation that changes persisted state ends with scheduleCheckpoint(); after 0.4 s
// without another call one snapshot becomes one undo step on the window's UndoStack. Undoing puts
// back the previous snapshot and registers nothing. An undo first takes a pending checkpoint, so it
// undoes exactly the last burst of edits.
//
// Asynchronous write-backs go through updateRAGIndex/updateAgent/updateVariant, which find their
// target by id and drop the write when it is gone; writeBackToRAGIndex is the one for results that
// change the document without an undo step of their own.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "model/AgentRecords.hpp"
#include "model/AppTab.hpp"
#include "model/FlowRecords.hpp"
#include "model/FlowRunHighlight.hpp"
#include "model/ModelRequests.hpp"
#include "model/PersistedProject.hpp"
#include "model/RAGIndex.hpp"
#include "model/RunRecords.hpp"
#include "model/UndoStack.hpp"

namespace lumisk::model {

class AppState : public QObject {
    Q_OBJECT

public:
    enum class Field {
        project,
        ragIndexes,
        selectedRAGIndexID,
        selectedTab,
        agents,
        tools,
        flows,
        selectedNavigatorItem,
        canvasSelection,
        flowSampleInputValues,
        isRunningFlow,
        lastFlowRunOutcome,
        flowConsoleLines,
        flowRunPhase,
        flowRunStartedAt,
        flowRunHighlight,
        conversationMessages,
        undoManager,
        checkpointTask,
        lastSnapshot,
        revision,  // moved by a write-back that schedules no checkpoint
    };
    Q_ENUM(Field)

    static constexpr int kCheckpointDelayMS = 400;

    // A "New Project" ("Not built yet") with one index "Default" (one variant "Default"), selected
    // in the navigator, the Sources page shown; the undo baseline is a snapshot of this state.
    explicit AppState(QObject* parent = nullptr);

    // The cancel tokens of the document's model requests; all are cancelled when the state ends.
    ModelRequests& modelRequests() { return modelRequests_; }

    // ---- Fields ----
    const Project& project() const { return project_; }
    void setProject(Project value);
    const std::vector<RAGIndex>& ragIndexes() const { return ragIndexes_; }
    void setRAGIndexes(std::vector<RAGIndex> value);  // never empty
    const Uuid& selectedRAGIndexID() const { return selectedRAGIndexID_; }
    void setSelectedRAGIndexID(Uuid value);
    AppTab selectedTab() const { return selectedTab_; }
    void setSelectedTab(AppTab value);
    const std::vector<Agent>& agents() const { return agents_; }
    void setAgents(std::vector<Agent> value);
    const std::vector<ToolDefinition>& tools() const { return tools_; }
    void setTools(std::vector<ToolDefinition> value);
    const std::vector<Flow>& flows() const { return flows_; }
    void setFlows(std::vector<Flow> value);
    const NavigatorSelection& selectedNavigatorItem() const { return selectedNavigatorItem_; }
    void setSelectedNavigatorItem(NavigatorSelection value);
    const std::optional<CanvasSelection>& canvasSelection() const { return canvasSelection_; }
    void setCanvasSelection(std::optional<CanvasSelection> value);
    const std::map<std::string, std::string>& flowSampleInputValues() const { return flowSampleInputValues_; }
    void setFlowSampleInputValues(std::map<std::string, std::string> value);
    bool isRunningFlow() const { return isRunningFlow_; }
    void setIsRunningFlow(bool value);
    const std::optional<FlowRunOutcome>& lastFlowRunOutcome() const { return lastFlowRunOutcome_; }
    void setLastFlowRunOutcome(std::optional<FlowRunOutcome> value);
    const std::vector<FlowConsoleLine>& flowConsoleLines() const { return flowConsoleLines_; }
    void setFlowConsoleLines(std::vector<FlowConsoleLine> value);
    // Changes the console in place (a run appends its lines); always notifies.
    void updateFlowConsoleLines(const std::function<void(std::vector<FlowConsoleLine>&)>& change);
    const std::optional<std::string>& flowRunPhase() const { return flowRunPhase_; }
    void setFlowRunPhase(std::optional<std::string> value);
    const std::optional<Date>& flowRunStartedAt() const { return flowRunStartedAt_; }
    void setFlowRunStartedAt(std::optional<Date> value);
    const std::optional<FlowRunHighlight>& flowRunHighlight() const { return flowRunHighlight_; }
    void setFlowRunHighlight(std::optional<FlowRunHighlight> value);
    // Changes the highlight in place while a run streams; always notifies.
    void updateFlowRunHighlight(const std::function<void(std::optional<FlowRunHighlight>&)>& change);
    const std::map<Uuid, std::vector<std::string>>& conversationMessages() const
    {
        return conversationMessages_;
    }
    void setConversationMessages(std::map<Uuid, std::vector<std::string>> value);
    // Changes the conversations in place (a message appended, one removed); always notifies.
    void updateConversationMessages(
        const std::function<void(std::map<Uuid, std::vector<std::string>>&)>& change);

    // ---- Selected index ----
    // The first index whose id is selectedRAGIndexID, else the first index.
    const RAGIndex& selectedIndex() const { return ragIndexes_[selectedIndexPosition()]; }
    // Applies a change to the selected index in place; one notification of ragIndexes.
    void updateSelectedIndex(const std::function<void(RAGIndex&)>& change);
    // The one-field forms: setSelectedIndexField(&RAGIndex::isAsking, true).
    template <class T, class V>
    void setSelectedIndexField(T RAGIndex::*field, V&& value)
    {
        updateSelectedIndex([&](RAGIndex& index) { index.*field = std::forward<V>(value); });
    }

    // ---- Current variant and chunks of the selected index ----
    const Variant& currentVariant() const { return selectedIndex().currentVariant(); }
    std::vector<ChunkEntry> currentChunks() const { return selectedIndex().currentChunks(); }
    // Replaces the selected index's variant that has the given variant's id, then checkpoints;
    // nothing happens when the index has no such variant.
    void updateCurrentVariant(const Variant& variant);

    // ---- Write-back by id (for asynchronous operations) ----
    // Apply the change in place and return true when the target exists; otherwise do nothing.
    bool updateRAGIndex(Uuid indexID, const std::function<void(RAGIndex&)>& change);
    bool updateAgent(Uuid agentID, const std::function<void(Agent&)>& change);
    bool updateTool(Uuid toolID, const std::function<void(ToolDefinition&)>& change);
    bool updateFlow(Uuid flowID, const std::function<void(Flow&)>& change);
    bool updateVariant(Uuid indexID, Uuid variantID, const std::function<void(Variant&)>& change);
    // A result landing in the document without an undo step of its own (enrichment notes, drafted
    // questions, embeddings, imported sources before their checkpoint): the change is applied like
    // updateRAGIndex's and the document no longer matches its file, so closing asks.
    bool writeBackToRAGIndex(Uuid indexID, const std::function<void(RAGIndex&)>& change);

    // ---- Navigator items and lookups ----
    // Every kind of item (index, agent, tool, flow) is added, duplicated, deleted and renamed by one
    // implementation over its list; a kind differs only in its list, its names and the few rules
    // noted here. Each operation that changes the project ends with scheduleCheckpoint().
    void select(Uuid ragIndexID);
    // Selects an item of any kind: an index through select() (so it also becomes the selected
    // index), any other kind by the navigator selection alone.
    void selectItem(const NavigatorSelection& item);
    // A new item named "New Flow n", "New Agent n", "newTooln" or "New RAG n" (n = the count after
    // adding, so a name can repeat after a delete), appended and selected.
    Uuid addItem(NavigatorSelection::Case kind);
    Uuid addFlow();
    Uuid addAgent();
    Uuid addTool();
    Uuid addRAGIndex();
    // A copy with a fresh id (nested ids kept) named after the original plus " copy" ("Copy" for a
    // tool), appended and selected; nothing for an absent id. An index's copy starts with its
    // transient state cleared.
    std::optional<Uuid> duplicateItem(const NavigatorSelection& item);
    std::optional<Uuid> duplicateFlow(Uuid id);
    std::optional<Uuid> duplicateAgent(Uuid id);
    std::optional<Uuid> duplicateTool(Uuid id);
    std::optional<Uuid> duplicateRAGIndex(Uuid id);
    // False only for an index when it is the project's last one or no index has the id; a flow,
    // agent or tool delete always runs (for an absent id it notifies and checkpoints all the same).
    bool canDeleteItem(const NavigatorSelection& item) const;
    // Removes the item (a tool also leaves every agent's tool list, in one notice); a selection of
    // it falls back to the selected index. Does nothing when canDeleteItem() is false.
    void deleteItem(const NavigatorSelection& item);
    void deleteFlow(Uuid id);
    void deleteAgent(Uuid id);
    void deleteTool(Uuid id);
    void deleteRAGIndex(Uuid id);
    // Stores the name as given (not trimmed, an empty one too); nothing for an absent id. Fields call
    // it on every keystroke: the checkpoint's quiet period makes the burst one undo step.
    void renameItem(const NavigatorSelection& item, std::string name);
    void renameFlow(Uuid id, std::string name);
    void renameAgent(Uuid id, std::string name);
    void renameTool(Uuid id, std::string name);
    void renameRAGIndex(Uuid id, std::string name);
    // The project's name, as typed, on every keystroke.
    void renameProject(std::string name);
    void resetProject();

    // Lookups: the first element with the id; null for an absent id or no match. Valid until the
    // next write of the list.
    template <class T>
    static const T* item(const std::optional<Uuid>& id, const std::vector<T>& list)
    {
        if (!id) return nullptr;
        for (const auto& element : list)
            if (element.id == *id) return &element;
        return nullptr;
    }
    const Agent* agent(const std::optional<Uuid>& id) const { return item(id, agents_); }
    const ToolDefinition* tool(const std::optional<Uuid>& id) const { return item(id, tools_); }
    const Flow* flow(const std::optional<Uuid>& id) const { return item(id, flows_); }
    const RAGIndex* ragIndex(const std::optional<Uuid>& id) const { return item(id, ragIndexes_); }
    // The names of the flows with an agent node naming the agent, in flow order, each once.
    std::vector<std::string> flowNamesUsingAgent(Uuid id) const;

    // ---- Snapshots ----
    // The persisted state, with a fresh bookmark for every file source. Changes nothing.
    PersistedProject makeSnapshot() const;
    // Replaces the persisted state; the transient state of every index starts afresh. Registers no
    // undo step, schedules no checkpoint and leaves the baseline alone.
    void apply(const PersistedProject& snapshot);
    // Opening a file: applies the snapshot and makes it the undo baseline (`previous` is unused).
    void apply(const PersistedProject& snapshot, const PersistedProject* previous);
    // The same, the snapshot moved into the baseline rather than copied.
    void apply(PersistedProject&& snapshot, const PersistedProject* previous);
    // What a save writes.
    PersistedProject snapshot() const { return makeSnapshot(); }

    // ---- Undo checkpoints ----
    // The window's undo stack, handed over each time the window is shown. Not owned.
    UndoStack* undoManager() const { return undoManager_; }
    void setUndoManager(UndoStack* stack);
    const std::optional<PersistedProject>& lastSnapshot() const { return lastSnapshot_; }
    // Restarts the 0.4 s quiet period after which checkpoint() runs.
    void scheduleCheckpoint();
    bool isCheckpointPending() const { return checkpointTimer_.isActive(); }
    // Takes a snapshot and registers one undo step that puts back the previous baseline.
    void checkpoint();
    // The undo action: the snapshot becomes the baseline and is applied; registers nothing.
    void restore(const PersistedProject& snapshot);
    // Reverting to the file on disk: the snapshot becomes the baseline and is applied, and one undo
    // step puts back the state it replaced, edits not yet checkpointed included.
    void revert(const PersistedProject& snapshot);
    // Edit ▸ Undo: takes a pending checkpoint first, then undoes one step.
    void undo();
    bool canUndo() const;
    // Names the persisted state: every edit makes a new number, and undoing a step brings back the
    // number of the state it puts back, so a window can tell whether it is back at what it saved.
    quint64 revision() const { return revision_; }

signals:
    void aboutToChange(lumisk::model::AppState::Field field);
    void changed(lumisk::model::AppState::Field field);
    // Before a delete removes an item of the list field.
    void itemAboutToBeRemoved(lumisk::model::AppState::Field list, lumisk::Uuid id);
    // An in-place change of one item of a list field, just before changed(list).
    void itemChanged(lumisk::model::AppState::Field list, lumisk::Uuid id);
    void selectedRAGIndexChanged(lumisk::Uuid id);
    void selectedTabChanged(lumisk::model::AppTab tab);
    void selectedNavigatorItemChanged();
    void canvasSelectionChanged();

private:
    template <class T>
    void writeOnChange(T& field, T value, Field which);
    template <class T>
    void writeAlways(T& field, T value, Field which);
    void editInPlace(Field which, const std::function<void()>& change);
    void editItem(Field list, Uuid id, const std::function<void()>& change);
    // The first element with the id, changed in place; false when there is none.
    template <class T>
    bool updateItem(std::vector<T>& list, Field which, Uuid id, const std::function<void(T&)>& change)
    {
        for (auto& candidate : list) {
            if (candidate.id != id) continue;
            editItem(which, id, [&] { change(candidate); });
            return true;
        }
        return false;
    }
    void emitSelectionSignal(Field which);
    std::size_t selectedIndexPosition() const;
    std::optional<std::size_t> ragIndexPosition(Uuid id) const;
    void setLastSnapshot(std::optional<PersistedProject> value);
    // Registers an undo step that puts back the baseline, which the caller then replaces.
    void pushBaselineUndo();
    // A new revision of the project, announced as a change of `field`; `alongside` runs within it.
    void issueRevision(Field field, const std::function<void()>& alongside = {});
    void restore(const PersistedProject& snapshot, quint64 revision);
    template <class T>
    Uuid appendItem(std::vector<T>& list, Field which, T item);
    // The item operations, written once; ItemKind<T> holds a kind's list, names and rules.
    template <class T>
    struct ItemKind;
    template <class T>
    Uuid addItemOf();
    template <class T>
    std::optional<Uuid> duplicateItemOf(Uuid id);
    template <class T>
    bool mayDeleteItemOf(const Uuid& id) const;
    template <class T>
    void deleteItemOf(Uuid id);
    template <class T>
    void renameItemOf(Uuid id, std::string name);

    Project project_;
    std::vector<RAGIndex> ragIndexes_;
    Uuid selectedRAGIndexID_;
    AppTab selectedTab_ = AppTab::sources;
    std::vector<Agent> agents_;
    std::vector<ToolDefinition> tools_;
    std::vector<Flow> flows_;
    NavigatorSelection selectedNavigatorItem_;
    std::optional<CanvasSelection> canvasSelection_;
    std::map<std::string, std::string> flowSampleInputValues_;
    bool isRunningFlow_ = false;
    std::optional<FlowRunOutcome> lastFlowRunOutcome_;
    std::vector<FlowConsoleLine> flowConsoleLines_;
    std::optional<std::string> flowRunPhase_;
    std::optional<Date> flowRunStartedAt_;
    std::optional<FlowRunHighlight> flowRunHighlight_;
    std::map<Uuid, std::vector<std::string>> conversationMessages_;
    QPointer<UndoStack> undoManager_;
    QTimer checkpointTimer_;  // a child: a pending checkpoint dies with the document
    std::optional<PersistedProject> lastSnapshot_;
    quint64 revision_ = 0;
    quint64 lastSnapshotRevision_ = 0;  // the revision the baseline holds
    quint64 revisionsIssued_ = 0;
    ModelRequests modelRequests_;
};

}  // namespace lumisk::model

Q_DECLARE_METATYPE(lumisk::Uuid)
Q_DECLARE_METATYPE(lumisk::model::AppTab)

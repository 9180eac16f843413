/*
 * Keeps the studio's editable state and wraps each write in signals, so that listeners can act
 * before and after it. Whole-value setters go through writeOnChange, which is silent for equal
 * values, or writeAlways, which is not; edits to part of a value run a callback in place. Items
 * are found by id, and an unknown id leaves the state as it was, except that an unknown selected
 * index falls back to the first one. That fallback needs ragIndexes_ never to be empty, which the
 * constructor and setRAGIndexes see to.
 */
#include "model/AppState.hpp"

#include <array>

namespace lumisk::model {

AppState::AppState(QObject* parent) : QObject(parent)
{
    RAGIndex first(Uuid::make(), "Default");
    // The id is copied to both selections before first is moved into the list.
    selectedRAGIndexID_ = first.id;
    selectedNavigatorItem_ = NavigatorSelection::rag(first.id);
    ragIndexes_.push_back(std::move(first));

    // A single shot gives one checkpoint per started delay, not a repeating one.
    checkpointTimer_.setSingleShot(true);
    checkpointTimer_.setInterval(kCheckpointDelayMS);
    connect(&checkpointTimer_, &QTimer::timeout, this, &AppState::checkpoint);

    // Comes last so that the snapshot is made with the default index already in place.
    lastSnapshot_ = makeSnapshot();
}

// ---- Notification ----

template <class T>
void AppState::writeOnChange(T& field, T value, Field which)
{
    // An equal value is still stored, only without signals, so that any difference == doesn't see
    // is taken over too.
    if (field == value) {
        field = std::move(value);
        return;
    }
    // Sent before the assignment: a directly connected slot still reads the old value here and the
    // new one at changed.
    emit aboutToChange(which);
    field = std::move(value);
    emit changed(which);
    emitSelectionSignal(which);
}

// Makes no comparison, so writing an equal value signals too. It sends no selection signal; the
// fields written through it here have none.
template <class T>
void AppState::writeAlways(T& field, T value, Field which)
{
    emit aboutToChange(which);
    field = std::move(value);
    emit changed(which);
}

void AppState::editInPlace(Field which, const std::function<void()>& change)
{
    // The callback works on the member itself, so nothing is copied or compared, and a callback
    // that changes nothing still signals.
    emit aboutToChange(which);
    change();
    emit changed(which);
}

void AppState::editItem(Field list, Uuid id, const std::function<void()>& change)
{
    // The id is taken by value because updateSelectedIndex passes it from the very item that
    // change edits. Listeners hear which item changed before they hear that the list did.
    emit aboutToChange(list);
    change();
    emit itemChanged(list, id);
    emit changed(list);
}

void AppState::emitSelectionSignal(Field which)
{
    // These four fields have a signal of their own besides changed; for the others nothing more is
    // sent.
    switch (which) {
        case Field::selectedRAGIndexID:
            emit selectedRAGIndexChanged(selectedRAGIndexID_);
            break;
        case Field::selectedTab:
            emit selectedTabChanged(selectedTab_);
            break;
        case Field::selectedNavigatorItem:
            emit selectedNavigatorItemChanged();
            break;
        case Field::canvasSelection:
            emit canvasSelectionChanged();
            break;
        default:
            break;
    }
}

void AppState::setProject(Project value)
{
    writeAlways(project_, std::move(value), Field::project);
}

void AppState::renameProject(std::string name)
{
    // The new name goes into a copy, so that project_ still holds the old one when aboutToChange
    // is sent. setProject by itself schedules no checkpoint, hence the call at the end.
    Project renamed = project_;
    renamed.name = std::move(name);
    setProject(std::move(renamed));
    scheduleCheckpoint();
}

void AppState::setRAGIndexes(std::vector<RAGIndex> value)
{
    // An empty list gets a default index with a fresh id. The selected id isn't adjusted here; if
    // it matches no index in the new list, selectedIndexPosition gives 0.
    if (value.empty()) value.emplace_back(Uuid::make(), "Default");
    writeAlways(ragIndexes_, std::move(value), Field::ragIndexes);
}

void AppState::setSelectedRAGIndexID(Uuid value)
{
    writeOnChange(selectedRAGIndexID_, value, Field::selectedRAGIndexID);
}

void AppState::setSelectedTab(AppTab value)
{
    if (selectedTab_ == value) return;
    writeOnChange(selectedTab_, value, Field::selectedTab);
}

void AppState::setAgents(std::vector<Agent> value)
{
    writeOnChange(agents_, std::move(value), Field::agents);
}
void AppState::setTools(std::vector<ToolDefinition> value)
{
    writeOnChange(tools_, std::move(value), Field::tools);
}
void AppState::setFlows(std::vector<Flow> value)
{
    writeOnChange(flows_, std::move(value), Field::flows);
}

void AppState::setSelectedNavigatorItem(NavigatorSelection value)
{
    writeOnChange(selectedNavigatorItem_, value, Field::selectedNavigatorItem);
}

void AppState::setCanvasSelection(std::optional<CanvasSelection> value)
{
    writeOnChange(canvasSelection_, value, Field::canvasSelection);
}

void AppState::setFlowSampleInputValues(std::map<std::string, std::string> value)
{
    writeOnChange(flowSampleInputValues_, std::move(value), Field::flowSampleInputValues);
}

void AppState::setIsRunningFlow(bool value)
{
    writeOnChange(isRunningFlow_, value, Field::isRunningFlow);
}

void AppState::setLastFlowRunOutcome(std::optional<FlowRunOutcome> value)
{
    writeOnChange(lastFlowRunOutcome_, std::move(value), Field::lastFlowRunOutcome);
}

void AppState::setFlowConsoleLines(std::vector<FlowConsoleLine> value)
{
    writeOnChange(flowConsoleLines_, std::move(value), Field::flowConsoleLines);
}

void AppState::setFlowRunPhase(std::optional<std::string> value)
{
    writeOnChange(flowRunPhase_, std::move(value), Field::flowRunPhase);
}

void AppState::setFlowRunStartedAt(std::optional<Date> value)
{
    writeOnChange(flowRunStartedAt_, value, Field::flowRunStartedAt);
}

void AppState::setFlowRunHighlight(std::optional<FlowRunHighlight> value)
{
    writeOnChange(flowRunHighlight_, std::move(value), Field::flowRunHighlight);
}

void AppState::updateFlowRunHighlight(const std::function<void(std::optional<FlowRunHighlight>&)>& change)
{
    // Signals even if the callback leaves the highlight alone, unlike setFlowRunHighlight, which
    // compares first.
    editInPlace(Field::flowRunHighlight, [&] { change(flowRunHighlight_); });
}

void AppState::setConversationMessages(std::map<Uuid, std::vector<std::string>> value)
{
    writeOnChange(conversationMessages_, std::move(value), Field::conversationMessages);
}

void AppState::updateFlowConsoleLines(const std::function<void(std::vector<FlowConsoleLine>&)>& change)
{
    // Adding a line this way avoids building and comparing a whole new list, as
    // setFlowConsoleLines needs.
    editInPlace(Field::flowConsoleLines, [&] { change(flowConsoleLines_); });
}

void AppState::updateConversationMessages(
    const std::function<void(std::map<Uuid, std::vector<std::string>>&)>& change)
{
    editInPlace(Field::conversationMessages, [&] { change(conversationMessages_); });
}

void AppState::setLastSnapshot(std::optional<PersistedProject> value)
{
    writeAlways(lastSnapshot_, std::move(value), Field::lastSnapshot);
}

// ---- Selected index, current variant, write-back by id ----

std::optional<std::size_t> AppState::ragIndexPosition(Uuid id) const
{
    // Goes through the list in order, so the first of two equal ids would win.
    for (std::size_t i = 0; i < ragIndexes_.size(); ++i)
        if (ragIndexes_[i].id == id) return i;
    return std::nullopt;
}

std::size_t AppState::selectedIndexPosition() const
{
    // With indexes A and B, selecting B gives 1, while an id that is neither gives 0.
    return ragIndexPosition(selectedRAGIndexID_).value_or(0);
}

void AppState::updateSelectedIndex(const std::function<void(RAGIndex&)>& change)
{
    // The reference points into ragIndexes_ until the callback returns, so a slot on aboutToChange
    // must not replace or resize the list.
    RAGIndex& index = ragIndexes_[selectedIndexPosition()];
    editItem(Field::ragIndexes, index.id, [&] { change(index); });
}

void AppState::updateCurrentVariant(const Variant& variant)
{
    const RAGIndex& index = selectedIndex();
    auto found = std::find_if(index.variants.begin(), index.variants.end(),
                              [&](const Variant& v) { return v.id == variant.id; });
    // A variant that isn't in the selected index is dropped, without signals or a checkpoint.
    if (found == index.variants.end()) return;
    // The lookup is read-only, so its result is carried over as a position into the mutable index:
    // a match on the third variant gives 2.
    const auto position = static_cast<std::size_t>(found - index.variants.begin());
    updateSelectedIndex([&](RAGIndex& selected) { selected.variants[position] = variant; });
    scheduleCheckpoint();
}

bool AppState::updateRAGIndex(Uuid indexID, const std::function<void(RAGIndex&)>& change)
{
    return updateItem(ragIndexes_, Field::ragIndexes, indexID, change);
}

bool AppState::writeBackToRAGIndex(Uuid indexID, const std::function<void(RAGIndex&)>& change)
{
    // The revision is issued only after the edit has succeeded; an unknown index id ends here
    // without one.
    if (!updateRAGIndex(indexID, change)) return false;
    issueRevision(Field::revision);
    return true;
}

bool AppState::updateAgent(Uuid agentID, const std::function<void(Agent&)>& change)
{
    return updateItem(agents_, Field::agents, agentID, change);
}

bool AppState::updateTool(Uuid toolID, const std::function<void(ToolDefinition&)>& change)
{
    return updateItem(tools_, Field::tools, toolID, change);
}

bool AppState::updateFlow(Uuid flowID, const std::function<void(Flow&)>& change)
{
    return updateItem(flows_, Field::flows, flowID, change);
}

bool AppState::updateVariant(Uuid indexID, Uuid variantID, const std::function<void(Variant&)>& change)
{
    // Index and variant are both looked up before the edit starts, so a missing one returns false
    // before anything is signalled.
    const RAGIndex* index = ragIndex(indexID);
    if (!index) return false;
    auto found = std::find_if(index->variants.begin(), index->variants.end(),
                              [&](const Variant& v) { return v.id == variantID; });
    if (found == index->variants.end()) return false;
    const auto position = static_cast<std::size_t>(found - index->variants.begin());
    // The position found above is used again on the same index, now mutable. Unlike
    // updateCurrentVariant, this asks for no checkpoint itself.
    return updateRAGIndex(indexID, [&](RAGIndex& target) { change(target.variants[position]); });
}

}  // namespace lumisk::model

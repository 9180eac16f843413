#include "model/AppState.hpp"

#include <array>

namespace lumisk::model {

namespace {

constexpr std::array<std::pair<AppTab, std::string_view>, 7> kTabTexts{{{AppTab::project, "Project"},
                                                                        {AppTab::sources, "Sources"},
                                                                        {AppTab::settings, "Settings"},
                                                                        {AppTab::index, "Index"},
                                                                        {AppTab::evaluation, "Evaluation"},
                                                                        {AppTab::playground, "Playground"},
                                                                        {AppTab::export_, "Export"}}};

}  // namespace

std::string_view appTabText(AppTab tab)
{
    for (const auto& [value, text] : kTabTexts)
        if (value == tab) return text;
    return {};
}

std::optional<AppTab> appTabFromText(std::string_view text)
{
    for (const auto& [value, stored] : kTabTexts)
        if (stored == text) return value;
    return std::nullopt;
}

const std::vector<AppTab>& allAppTabs()
{
    static const std::vector<AppTab> tabs = [] {
        std::vector<AppTab> all;
        for (const auto& entry : kTabTexts) all.push_back(entry.first);
        return all;
    }();
    return tabs;
}

AppState::AppState(QObject* parent) : QObject(parent)
{
    RAGIndex first(Uuid::make(), "Default");
    selectedRAGIndexID_ = first.id;
    selectedNavigatorItem_ = NavigatorSelection::rag(first.id);
    ragIndexes_.push_back(std::move(first));

    checkpointTimer_.setSingleShot(true);
    checkpointTimer_.setInterval(kCheckpointDelayMS);
    connect(&checkpointTimer_, &QTimer::timeout, this, &AppState::checkpoint);

    lastSnapshot_ = makeSnapshot();
}

// ---- Notification ----

template <class T>
void AppState::writeOnChange(T& field, T value, Field which)
{
    if (field == value) {
        field = std::move(value);
        return;
    }
    emit aboutToChange(which);
    field = std::move(value);
    emit changed(which);
    emitSelectionSignal(which);
}

template <class T>
void AppState::writeAlways(T& field, T value, Field which)
{
    emit aboutToChange(which);
    field = std::move(value);
    emit changed(which);
}

void AppState::editInPlace(Field which, const std::function<void()>& change)
{
    emit aboutToChange(which);
    change();
    emit changed(which);
}

void AppState::emitSelectionSignal(Field which)
{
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

void AppState::setRAGIndexes(std::vector<RAGIndex> value)
{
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
    editInPlace(Field::flowRunHighlight, [&] { change(flowRunHighlight_); });
}

void AppState::setConversationMessages(std::map<Uuid, std::vector<std::string>> value)
{
    writeOnChange(conversationMessages_, std::move(value), Field::conversationMessages);
}

void AppState::setLastSnapshot(std::optional<PersistedProject> value)
{
    writeAlways(lastSnapshot_, std::move(value), Field::lastSnapshot);
}

// ---- Selected index, current variant, write-back by id ----

std::optional<std::size_t> AppState::ragIndexPosition(Uuid id) const
{
    for (std::size_t i = 0; i < ragIndexes_.size(); ++i)
        if (ragIndexes_[i].id == id) return i;
    return std::nullopt;
}

std::size_t AppState::selectedIndexPosition() const
{
    return ragIndexPosition(selectedRAGIndexID_).value_or(0);
}

void AppState::updateSelectedIndex(const std::function<void(RAGIndex&)>& change)
{
    const std::size_t position = selectedIndexPosition();
    editInPlace(Field::ragIndexes, [&] { change(ragIndexes_[position]); });
    emit ragIndexUpdated(ragIndexes_[position].id);
}

void AppState::updateCurrentVariant(const Variant& variant)
{
    const RAGIndex& index = selectedIndex();
    auto found = std::find_if(index.variants.begin(), index.variants.end(),
                              [&](const Variant& v) { return v.id == variant.id; });
    if (found == index.variants.end()) return;
    const auto position = static_cast<std::size_t>(found - index.variants.begin());
    updateSelectedIndex([&](RAGIndex& selected) { selected.variants[position] = variant; });
    scheduleCheckpoint();
}

bool AppState::updateRAGIndex(Uuid indexID, const std::function<void(RAGIndex&)>& change)
{
    auto position = ragIndexPosition(indexID);
    if (!position) return false;
    editInPlace(Field::ragIndexes, [&] { change(ragIndexes_[*position]); });
    emit ragIndexUpdated(indexID);
    return true;
}

bool AppState::updateAgent(Uuid agentID, const std::function<void(Agent&)>& change)
{
    for (auto& candidate : agents_) {
        if (candidate.id != agentID) continue;
        editInPlace(Field::agents, [&] { change(candidate); });
        return true;
    }
    return false;
}

bool AppState::updateVariant(Uuid indexID, Uuid variantID,
                             const std::function<void(Variant&)>& change)
{
    const RAGIndex* index = ragIndex(indexID);
    if (!index) return false;
    auto found = std::find_if(index->variants.begin(), index->variants.end(),
                              [&](const Variant& v) { return v.id == variantID; });
    if (found == index->variants.end()) return false;
    const auto position = static_cast<std::size_t>(found - index->variants.begin());
    return updateRAGIndex(indexID, [&](RAGIndex& target) { change(target.variants[position]); });
}

}  // namespace lumisk::model

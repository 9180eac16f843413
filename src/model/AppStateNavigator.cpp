// AppState: the navigator's operations (select, add, duplicate, delete, rename, reset) and lookups.
// Every operation that changes persisted state ends with a checkpoint; selecting doesn't.

#include <algorithm>

#include "model/AppState.hpp"

namespace lumisk::model {

namespace {

template <class T>
std::string numbered(std::string_view prefix, const std::vector<T>& list)
{
    return std::string(prefix) + std::to_string(list.size() + 1);
}

}  // namespace

void AppState::select(Uuid ragIndexID)
{
    if (!ragIndexPosition(ragIndexID)) return;
    setSelectedRAGIndexID(ragIndexID);
    setSelectedNavigatorItem(NavigatorSelection::rag(ragIndexID));
}

template <class T>
Uuid AppState::appendItem(std::vector<T>& list, Field which, T item)
{
    const Uuid id = item.id;
    editInPlace(which, [&] { list.push_back(std::move(item)); });
    return id;
}

Uuid AppState::addFlow()
{
    const Uuid id = appendItem(flows_, Field::flows, Flow::makeNew(numbered("New Flow ", flows_)));
    setSelectedNavigatorItem(NavigatorSelection::flow(id));
    scheduleCheckpoint();
    return id;
}

Uuid AppState::addAgent()
{
    const Uuid id = appendItem(agents_, Field::agents, Agent::makeNew(numbered("New Agent ", agents_)));
    setSelectedNavigatorItem(NavigatorSelection::agent(id));
    scheduleCheckpoint();
    return id;
}

Uuid AppState::addTool()
{
    const Uuid id = appendItem(tools_, Field::tools, ToolDefinition::makeNew(numbered("newTool", tools_)));
    setSelectedNavigatorItem(NavigatorSelection::tool(id));
    scheduleCheckpoint();
    return id;
}

Uuid AppState::addRAGIndex()
{
    const Uuid id =
        appendItem(ragIndexes_, Field::ragIndexes, RAGIndex(Uuid::make(), numbered("New RAG ", ragIndexes_)));
    setSelectedRAGIndexID(id);
    setSelectedNavigatorItem(NavigatorSelection::rag(id));
    scheduleCheckpoint();
    return id;
}

// Copies keep every nested id (nodes, edges, properties, sources, chunks, variants, questions).
std::optional<Uuid> AppState::duplicateFlow(Uuid id)
{
    const Flow* original = flow(id);
    if (!original) return std::nullopt;
    Flow copy = *original;
    copy.id = Uuid::make();
    copy.name += " copy";
    const Uuid copyID = appendItem(flows_, Field::flows, std::move(copy));
    setSelectedNavigatorItem(NavigatorSelection::flow(copyID));
    scheduleCheckpoint();
    return copyID;
}

std::optional<Uuid> AppState::duplicateAgent(Uuid id)
{
    const Agent* original = agent(id);
    if (!original) return std::nullopt;
    Agent copy = *original;
    copy.id = Uuid::make();
    copy.name += " copy";
    const Uuid copyID = appendItem(agents_, Field::agents, std::move(copy));
    setSelectedNavigatorItem(NavigatorSelection::agent(copyID));
    scheduleCheckpoint();
    return copyID;
}

std::optional<Uuid> AppState::duplicateTool(Uuid id)
{
    const ToolDefinition* original = tool(id);
    if (!original) return std::nullopt;
    ToolDefinition copy = *original;
    copy.id = Uuid::make();
    copy.name += "Copy";
    const Uuid copyID = appendItem(tools_, Field::tools, std::move(copy));
    setSelectedNavigatorItem(NavigatorSelection::tool(copyID));
    scheduleCheckpoint();
    return copyID;
}

std::optional<Uuid> AppState::duplicateRAGIndex(Uuid id)
{
    const RAGIndex* original = ragIndex(id);
    if (!original) return std::nullopt;
    RAGIndex copy = *original;
    copy.id = Uuid::make();
    copy.name += " copy";
    // No running operation belongs to the copy, so nothing would ever clear its busy flags.
    copy.clearTransientState();
    const Uuid copyID = appendItem(ragIndexes_, Field::ragIndexes, std::move(copy));
    setSelectedRAGIndexID(copyID);
    setSelectedNavigatorItem(NavigatorSelection::rag(copyID));
    scheduleCheckpoint();
    return copyID;
}

void AppState::deleteFlow(Uuid id)
{
    emit itemAboutToBeRemoved(Field::flows, id);
    editInPlace(Field::flows, [&] { std::erase_if(flows_, [&](const Flow& f) { return f.id == id; }); });
    if (selectedNavigatorItem_ == NavigatorSelection::flow(id))
        setSelectedNavigatorItem(NavigatorSelection::rag(selectedRAGIndexID_));
    scheduleCheckpoint();
}

void AppState::deleteAgent(Uuid id)
{
    emit itemAboutToBeRemoved(Field::agents, id);
    editInPlace(Field::agents, [&] { std::erase_if(agents_, [&](const Agent& a) { return a.id == id; }); });
    if (selectedNavigatorItem_ == NavigatorSelection::agent(id))
        setSelectedNavigatorItem(NavigatorSelection::rag(selectedRAGIndexID_));
    scheduleCheckpoint();
}

void AppState::deleteTool(Uuid id)
{
    emit itemAboutToBeRemoved(Field::tools, id);
    editInPlace(Field::tools,
                [&] { std::erase_if(tools_, [&](const ToolDefinition& t) { return t.id == id; }); });
    // One notice for every agent that loses the tool.
    const bool used = std::any_of(agents_.begin(), agents_.end(), [&](const Agent& a) {
        return std::find(a.toolIDs.begin(), a.toolIDs.end(), id) != a.toolIDs.end();
    });
    if (used)
        editInPlace(Field::agents, [&] {
            for (auto& each : agents_) std::erase(each.toolIDs, id);
        });
    if (selectedNavigatorItem_ == NavigatorSelection::tool(id))
        setSelectedNavigatorItem(NavigatorSelection::rag(selectedRAGIndexID_));
    scheduleCheckpoint();
}

void AppState::deleteRAGIndex(Uuid id)
{
    if (ragIndexes_.size() <= 1) return;
    auto position = ragIndexPosition(id);
    if (!position) return;
    emit itemAboutToBeRemoved(Field::ragIndexes, id);
    editInPlace(Field::ragIndexes,
                [&] { ragIndexes_.erase(ragIndexes_.begin() + static_cast<std::ptrdiff_t>(*position)); });
    if (selectedRAGIndexID_ == id) setSelectedRAGIndexID(ragIndexes_.front().id);
    if (selectedNavigatorItem_ == NavigatorSelection::rag(id))
        setSelectedNavigatorItem(NavigatorSelection::rag(selectedRAGIndexID_));
    scheduleCheckpoint();
}

void AppState::renameRAGIndex(Uuid id, std::string name)
{
    if (!updateRAGIndex(id, [&](RAGIndex& index) { index.name = std::move(name); })) return;
    scheduleCheckpoint();
}

void AppState::resetProject()
{
    RAGIndex fresh(Uuid::make(), "Default");
    const Uuid id = fresh.id;
    std::vector<RAGIndex> only;
    only.push_back(std::move(fresh));
    setRAGIndexes(std::move(only));
    setSelectedRAGIndexID(id);
    if (selectedNavigatorItem_.kind == NavigatorSelection::Case::rag)
        setSelectedNavigatorItem(NavigatorSelection::rag(id));
    Project cleared = project_;
    cleared.lastBuildFinishedAt.reset();
    cleared.lastBuiltDescription = "Not built yet";
    cleared.lastBuiltSettings.reset();
    setProject(std::move(cleared));
    scheduleCheckpoint();
}

std::vector<std::string> AppState::flowNamesUsingAgent(Uuid id) const
{
    std::vector<std::string> names;
    for (const auto& each : flows_) {
        const bool uses = std::any_of(each.nodes.begin(), each.nodes.end(), [&](const FlowNode& node) {
            const auto* agent = std::get_if<AgentNode>(&node.kind);
            return agent && agent->agentID == id;
        });
        if (uses) names.push_back(each.name);
    }
    return names;
}

}  // namespace lumisk::model

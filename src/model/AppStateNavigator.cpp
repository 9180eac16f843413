// AppState: the navigator's operations (select, add, duplicate, delete, rename, reset) and lookups.
// Add, duplicate, delete and rename are written once over the item lists; each kind's operation is
// that code with the kind's list, names and rules. Every operation that changes persisted state
// ends with a checkpoint; selecting doesn't.

#include <algorithm>
#include <type_traits>

#include "model/AppState.hpp"

namespace lumisk::model {

namespace {

using Case = NavigatorSelection::Case;

template <class T>
std::string numbered(std::string_view prefix, const std::vector<T>& list)
{
    return std::string(prefix) + std::to_string(list.size() + 1);
}

// What most kinds share: a copy is named with " copy", any id may be deleted (every element with
// it goes), and nothing else refers back to a deleted item.
struct CommonRules {
    static constexpr std::string_view copySuffix = " copy";
    static constexpr bool removesEveryMatch = true;
    template <class T>
    static void prepareCopy(T&)
    {
    }
};

// Runs `operation` with the record type of the navigator case.
template <class F>
decltype(auto) withItemType(Case kind, F&& operation)
{
    switch (kind) {
        case Case::flow:
            return operation(std::type_identity<Flow>{});
        case Case::agent:
            return operation(std::type_identity<Agent>{});
        case Case::tool:
            return operation(std::type_identity<ToolDefinition>{});
        case Case::rag:
            break;
    }
    return operation(std::type_identity<RAGIndex>{});
}

}  // namespace

// ---- The kinds ----

template <>
struct AppState::ItemKind<Flow> : CommonRules {
    static constexpr Field field = Field::flows;
    static constexpr Case selectionCase = Case::flow;
    static constexpr std::string_view newNamePrefix = "New Flow ";
    static std::vector<Flow>& list(AppState& state) { return state.flows_; }
    static Flow make(std::string name) { return Flow::makeNew(std::move(name)); }
    static void afterRemoval(AppState&, const Uuid&) {}
};

template <>
struct AppState::ItemKind<Agent> : CommonRules {
    static constexpr Field field = Field::agents;
    static constexpr Case selectionCase = Case::agent;
    static constexpr std::string_view newNamePrefix = "New Agent ";
    static std::vector<Agent>& list(AppState& state) { return state.agents_; }
    static Agent make(std::string name) { return Agent::makeNew(std::move(name)); }
    static void afterRemoval(AppState&, const Uuid&) {}
};

template <>
struct AppState::ItemKind<ToolDefinition> : CommonRules {
    static constexpr Field field = Field::tools;
    static constexpr Case selectionCase = Case::tool;
    static constexpr std::string_view newNamePrefix = "newTool";
    static constexpr std::string_view copySuffix = "Copy";
    static std::vector<ToolDefinition>& list(AppState& state) { return state.tools_; }
    static ToolDefinition make(std::string name) { return ToolDefinition::makeNew(std::move(name)); }
    // Agents stop listing the tool: one notice for all of them, none when no agent listed it.
    static void afterRemoval(AppState& state, const Uuid& id)
    {
        const bool used = std::any_of(state.agents_.begin(), state.agents_.end(), [&](const Agent& a) {
            return std::find(a.toolIDs.begin(), a.toolIDs.end(), id) != a.toolIDs.end();
        });
        if (used)
            state.editInPlace(Field::agents, [&] {
                for (auto& each : state.agents_) std::erase(each.toolIDs, id);
            });
    }
};

template <>
struct AppState::ItemKind<RAGIndex> : CommonRules {
    static constexpr Field field = Field::ragIndexes;
    static constexpr Case selectionCase = Case::rag;
    static constexpr std::string_view newNamePrefix = "New RAG ";
    static constexpr bool removesEveryMatch = false;  // the first index with the id
    static std::vector<RAGIndex>& list(AppState& state) { return state.ragIndexes_; }
    static RAGIndex make(std::string name) { return RAGIndex(Uuid::make(), std::move(name)); }
    // No running operation belongs to the copy, so nothing would ever clear its busy flags.
    static void prepareCopy(RAGIndex& copy) { copy.clearTransientState(); }
    static void afterRemoval(AppState& state, const Uuid& id)
    {
        if (state.selectedRAGIndexID_ == id) state.setSelectedRAGIndexID(state.ragIndexes_.front().id);
    }
};

// ---- The operations, once for every kind ----

template <class T>
Uuid AppState::appendItem(std::vector<T>& list, Field which, T item)
{
    const Uuid id = item.id;
    editInPlace(which, [&] { list.push_back(std::move(item)); });
    return id;
}

template <class T>
Uuid AppState::addItemOf()
{
    using Kind = ItemKind<T>;
    std::vector<T>& list = Kind::list(*this);
    const Uuid id = appendItem(list, Kind::field, Kind::make(numbered(Kind::newNamePrefix, list)));
    selectItem({Kind::selectionCase, id});
    scheduleCheckpoint();
    return id;
}

// Copies keep every nested id (nodes, edges, properties, sources, chunks, variants, questions).
template <class T>
std::optional<Uuid> AppState::duplicateItemOf(Uuid id)
{
    using Kind = ItemKind<T>;
    std::vector<T>& list = Kind::list(*this);
    const T* original = item(id, list);
    if (!original) return std::nullopt;
    T copy = *original;
    copy.id = Uuid::make();
    copy.name += Kind::copySuffix;
    Kind::prepareCopy(copy);
    const Uuid copyID = appendItem(list, Kind::field, std::move(copy));
    selectItem({Kind::selectionCase, copyID});
    scheduleCheckpoint();
    return copyID;
}

template <class T>
bool AppState::mayDeleteItemOf(const Uuid& id) const
{
    // The project always keeps an index.
    if constexpr (std::is_same_v<T, RAGIndex>)
        return ragIndexes_.size() > 1 && item(id, ragIndexes_) != nullptr;
    else
        return true;
}

// `id` is a copy: callers may pass the id of an element of the very list being edited.
template <class T>
void AppState::deleteItemOf(Uuid id)
{
    using Kind = ItemKind<T>;
    if (!mayDeleteItemOf<T>(id)) return;
    std::vector<T>& list = Kind::list(*this);
    const auto matches = [&](const T& element) { return element.id == id; };
    emit itemAboutToBeRemoved(Kind::field, id);
    editInPlace(Kind::field, [&] {
        if constexpr (Kind::removesEveryMatch) {
            std::erase_if(list, matches);
        } else {
            const auto found = std::find_if(list.begin(), list.end(), matches);
            if (found != list.end()) list.erase(found);
        }
    });
    Kind::afterRemoval(*this, id);
    if (selectedNavigatorItem_ == NavigatorSelection{Kind::selectionCase, id})
        setSelectedNavigatorItem(NavigatorSelection::rag(selectedRAGIndexID_));
    scheduleCheckpoint();
}

template <class T>
void AppState::renameItemOf(Uuid id, std::string name)
{
    using Kind = ItemKind<T>;
    if (!updateItem<T>(Kind::list(*this), Kind::field, id,
                       [&](T& element) { element.name = std::move(name); }))
        return;
    scheduleCheckpoint();
}

// ---- By kind ----

void AppState::select(Uuid ragIndexID)
{
    if (!ragIndexPosition(ragIndexID)) return;
    setSelectedRAGIndexID(ragIndexID);
    setSelectedNavigatorItem(NavigatorSelection::rag(ragIndexID));
}

void AppState::selectItem(const NavigatorSelection& item)
{
    if (item.kind == Case::rag)
        select(item.id);
    else
        setSelectedNavigatorItem(item);
}

Uuid AppState::addItem(Case kind)
{
    return withItemType(kind, [this]<class T>(std::type_identity<T>) { return addItemOf<T>(); });
}

std::optional<Uuid> AppState::duplicateItem(const NavigatorSelection& item)
{
    const Uuid id = item.id;
    return withItemType(item.kind, [&]<class T>(std::type_identity<T>) { return duplicateItemOf<T>(id); });
}

bool AppState::canDeleteItem(const NavigatorSelection& item) const
{
    return withItemType(item.kind,
                        [&]<class T>(std::type_identity<T>) { return mayDeleteItemOf<T>(item.id); });
}

void AppState::deleteItem(const NavigatorSelection& item)
{
    const Uuid id = item.id;
    withItemType(item.kind, [&]<class T>(std::type_identity<T>) { deleteItemOf<T>(id); });
}

void AppState::renameItem(const NavigatorSelection& item, std::string name)
{
    const Uuid id = item.id;
    withItemType(item.kind, [&]<class T>(std::type_identity<T>) { renameItemOf<T>(id, std::move(name)); });
}

Uuid AppState::addFlow()
{
    return addItemOf<Flow>();
}
Uuid AppState::addAgent()
{
    return addItemOf<Agent>();
}
Uuid AppState::addTool()
{
    return addItemOf<ToolDefinition>();
}
Uuid AppState::addRAGIndex()
{
    return addItemOf<RAGIndex>();
}

std::optional<Uuid> AppState::duplicateFlow(Uuid id)
{
    return duplicateItemOf<Flow>(id);
}
std::optional<Uuid> AppState::duplicateAgent(Uuid id)
{
    return duplicateItemOf<Agent>(id);
}
std::optional<Uuid> AppState::duplicateTool(Uuid id)
{
    return duplicateItemOf<ToolDefinition>(id);
}
std::optional<Uuid> AppState::duplicateRAGIndex(Uuid id)
{
    return duplicateItemOf<RAGIndex>(id);
}

void AppState::deleteFlow(Uuid id)
{
    deleteItemOf<Flow>(id);
}
void AppState::deleteAgent(Uuid id)
{
    deleteItemOf<Agent>(id);
}
void AppState::deleteTool(Uuid id)
{
    deleteItemOf<ToolDefinition>(id);
}
void AppState::deleteRAGIndex(Uuid id)
{
    deleteItemOf<RAGIndex>(id);
}

void AppState::renameFlow(Uuid id, std::string name)
{
    renameItemOf<Flow>(id, std::move(name));
}
void AppState::renameAgent(Uuid id, std::string name)
{
    renameItemOf<Agent>(id, std::move(name));
}
void AppState::renameTool(Uuid id, std::string name)
{
    renameItemOf<ToolDefinition>(id, std::move(name));
}
void AppState::renameRAGIndex(Uuid id, std::string name)
{
    renameItemOf<RAGIndex>(id, std::move(name));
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
    // Copied rather than moved: GCC 12 takes the move of the emptied settings for a read of unset memory.
    setProject(cleared);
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

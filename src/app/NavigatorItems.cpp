/*
 * Turns the document's four lists into uniform rows that a view can show without knowing the
 * record types. A constant table describes the tabs, and small mappings convert between tab,
 * stored text and selection kind. Rows are built afresh from the document on each call, then
 * narrowed by the filter; the choice of a neighbour after a deletion works on such a row list too.
 * Nothing here changes the document.
 */
#include "app/NavigatorItems.hpp"

#include "knowledge/IndexStatistics.hpp"
#include "model/AppState.hpp"
#include "ui/Colors.hpp"
#include "ui/Text.hpp"

namespace lumisk::app {

using namespace lumisk::ui;

using model::AppState;
using model::NavigatorSelection;

const std::array<NavigatorTab, 4>& navigatorTabs()
{
    // The entries must stand in the order of the Navigator enumerators, because navigatorTab uses
    // the enumerator's value as the index. The table is built on the first call and then kept, so
    // the tints stay what Colors returned at that moment.
    static const std::array<NavigatorTab, 4> tabs{{
        {Navigator::flows, QStringLiteral("flows"), QStringLiteral("Flows"),
         QStringLiteral("point.3.connected.trianglepath.dotted"),
         QStringLiteral("point.3.connected.trianglepath.dotted"), Colors::accent(),
         QStringLiteral("New Flow"),
         QStringLiteral("A flow wires agents, tools and branches into one runnable pipeline.")},
        {Navigator::agents, QStringLiteral("agents"), QStringLiteral("Agents"), QStringLiteral("sparkles"),
         QStringLiteral("sparkles"), Colors::purple(), QStringLiteral("New Agent"),
         QStringLiteral("An agent is a model with instructions, a typed input and a typed output.")},
        {Navigator::tools, QStringLiteral("tools"), QStringLiteral("Tools"),
         QStringLiteral("wrench.and.screwdriver"), QStringLiteral("wrench.and.screwdriver.fill"),
         Colors::pink(), QStringLiteral("New Tool"),
         QStringLiteral("A tool is a function an agent can call, with typed arguments.")},
        {Navigator::rags, QStringLiteral("rags"), QStringLiteral("RAGs"), QStringLiteral("books.vertical"),
         QStringLiteral("books.vertical.fill"), Colors::teal(), QStringLiteral("New RAG"),
         QStringLiteral("A RAG index holds your sources, chunked and embedded for retrieval.")},
    }};
    return tabs;
}

const NavigatorTab& navigatorTab(Navigator navigator)
{
    // No bounds check beyond the enum itself: agents has the value 1 and so reads the second
    // entry.
    return navigatorTabs()[static_cast<std::size_t>(navigator)];
}

Navigator navigatorFromRawValue(const QString& rawValue)
{
    // The comparison is case-sensitive: "agents" finds the Agents tab, while "Agents" or an empty
    // setting falls through to Flows.
    for (const NavigatorTab& tab : navigatorTabs())
        if (tab.rawValue == rawValue) return tab.navigator;
    return Navigator::flows;
}

Navigator navigatorFor(const NavigatorSelection& selection)
{
    switch (selection.kind) {
        case NavigatorSelection::Case::rag:
            return Navigator::rags;
        case NavigatorSelection::Case::agent:
            return Navigator::agents;
        case NavigatorSelection::Case::tool:
            return Navigator::tools;
        case NavigatorSelection::Case::flow:
            break;
    }
    return Navigator::flows;
}

// The inverse of navigatorFor; a new tab needs a case in both, or a created item would land under
// a different tab from the one showing.
NavigatorSelection::Case itemKind(Navigator navigator)
{
    switch (navigator) {
        case Navigator::flows:
            return NavigatorSelection::Case::flow;
        case Navigator::agents:
            return NavigatorSelection::Case::agent;
        case Navigator::tools:
            return NavigatorSelection::Case::tool;
        case Navigator::rags:
            break;
    }
    return NavigatorSelection::Case::rag;
}

namespace {

// Only a truly empty name gets the fallback; a name of blanks is shown as it is.
QString orFallback(const std::string& name, const char* fallback)
{
    return name.empty() ? QString::fromLatin1(fallback) : qs(name);
}

QString outputDetail(const model::AgentOutputKind& output)
{
    switch (output.kind()) {
        case model::AgentOutputKind::Kind::enumeration:
            return QStringLiteral("Enum");
        case model::AgentOutputKind::Kind::object:
            return QStringLiteral("Object");
        case model::AgentOutputKind::Kind::text:
            break;
    }
    return QStringLiteral("Text");
}

QString chunkDetail(const model::RAGIndex& index)
{
    // Singular for exactly one: 0 gives "0 chunks", 1 gives "1 chunk".
    const std::int64_t chunks = knowledge::totalChunkCount(index);
    return QString::number(chunks) + (chunks == 1 ? QStringLiteral(" chunk") : QStringLiteral(" chunks"));
}

}  // namespace

// Each row carries the element's id inside its selection, so a row still identifies its item after
// the list is filtered or reordered.
std::vector<NavigatorItem> navigatorItems(const AppState& state, Navigator navigator)
{
    std::vector<NavigatorItem> items;
    switch (navigator) {
        case Navigator::flows:
            for (const auto& flow : state.flows())
                items.push_back({NavigatorSelection::flow(flow.id), orFallback(flow.name, "Untitled Flow"),
                                 flow.kind == model::FlowKind::conversational
                                     ? QStringLiteral("Chat")
                                     : QStringLiteral("Single-shot")});
            break;
        case Navigator::agents:
            for (const auto& agent : state.agents())
                items.push_back({NavigatorSelection::agent(agent.id),
                                 orFallback(agent.name, "Untitled Agent"), outputDetail(agent.output)});
            break;
        case Navigator::tools:
            for (const auto& tool : state.tools())
                items.push_back({NavigatorSelection::tool(tool.id), orFallback(tool.name, "UntitledTool"),
                                 QStringLiteral("Mock")});
            break;
        case Navigator::rags:
            for (const auto& index : state.ragIndexes())
                items.push_back({NavigatorSelection::rag(index.id), orFallback(index.name, "Untitled RAG"),
                                 chunkDetail(index)});
            break;
    }
    return items;
}

// Reads the list size without building rows, and has to agree with the length of navigatorItems
// for the same tab, since the view shows both numbers.
int navigatorItemCount(const AppState& state, Navigator navigator)
{
    switch (navigator) {
        case Navigator::flows:
            return static_cast<int>(state.flows().size());
        case Navigator::agents:
            return static_cast<int>(state.agents().size());
        case Navigator::tools:
            return static_cast<int>(state.tools().size());
        case Navigator::rags:
            break;
    }
    return static_cast<int>(state.ragIndexes().size());
}

std::vector<NavigatorItem> filteredItems(const std::vector<NavigatorItem>& items, const QString& filterText)
{
    // Only blanks and tabs are trimmed; line breaks stay part of the query.
    qsizetype start = 0, end = filterText.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(filterText[start])) ++start;
    while (end > start && blank(filterText[end - 1])) --end;
    // For "  rag notes " start is 2 and end is 11, leaving "rag notes" with its inner blank. A
    // filter of blanks alone makes start meet end, so the query is empty and every row is kept.
    const QString query = filterText.mid(start, end - start);
    if (query.isEmpty()) return items;
    std::vector<NavigatorItem> kept;
    for (const NavigatorItem& item : items)
        if (item.title.contains(query, Qt::CaseInsensitive)) kept.push_back(item);
    return kept;
}

// Must be given the list as it was before the deletion, since the deleted row's place is what
// finds the neighbour. In A, B, C, deleting B gives C, and deleting C gives B.
std::optional<NavigatorSelection> replacementFor(const std::vector<NavigatorItem>& items,
                                                 const NavigatorSelection& deleted)
{
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!(items[i].selection == deleted)) continue;
        if (i + 1 < items.size()) return items[i + 1].selection;
        if (i > 0) return items[i - 1].selection;
        return std::nullopt;
    }
    // The item isn't in the list, so there is no place to take a neighbour from; the answer is the
    // same as for a sole item.
    return std::nullopt;
}

}  // namespace lumisk::app

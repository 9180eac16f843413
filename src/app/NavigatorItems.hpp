#pragma once
// What the navigator lists: its four tabs with their constant texts, symbols and tints, the rows of
// a tab built from the document, the filter, and the item that takes a deleted item's place.
// Plain functions over AppState; GUI thread.

#include <QColor>
#include <QString>
#include <array>
#include <optional>
#include <vector>

#include "model/AgentRecords.hpp"

namespace lumisk::model {
class AppState;
}

namespace lumisk::app {

enum class Navigator { flows, agents, tools, rags };

struct NavigatorTab {
    Navigator navigator;
    QString rawValue;   // "flows", also the settings value
    QString title;      // "Flows"
    QString symbol;     // of the tab button
    QString rowSymbol;  // of the rows and the empty state
    QColor tint;
    QString createLabel;       // "New Flow"
    QString emptyDescription;  // under "No flows yet"
};

const std::array<NavigatorTab, 4>& navigatorTabs();
const NavigatorTab& navigatorTab(Navigator navigator);

// The tab whose raw value is exactly `rawValue`; anything else is the Flows tab.
Navigator navigatorFromRawValue(const QString& rawValue);
// The tab that lists the selection's kind.
Navigator navigatorFor(const model::NavigatorSelection& selection);
// The kind of item the tab lists.
model::NavigatorSelection::Case itemKind(Navigator navigator);

struct NavigatorItem {
    model::NavigatorSelection selection;  // also the row's identity
    QString title;
    QString detail;
    friend bool operator==(const NavigatorItem&, const NavigatorItem&) = default;
};

// One row per element of the tab's list, in list order, with the fallback titles for empty names
// ("Untitled Flow", "Untitled Agent", "UntitledTool", "Untitled RAG").
std::vector<NavigatorItem> navigatorItems(const model::AppState& state, Navigator navigator);

// The number of elements of the tab's list.
int navigatorItemCount(const model::AppState& state, Navigator navigator);

// The rows whose title contains the filter (spaces and tabs trimmed at both ends), compared
// case-insensitively; every row for an empty filter.
std::vector<NavigatorItem> filteredItems(const std::vector<NavigatorItem>& items, const QString& filterText);

// The row selected after `deleted` goes: the next one, else the previous one, else none.
std::optional<model::NavigatorSelection> replacementFor(const std::vector<NavigatorItem>& items,
                                                        const model::NavigatorSelection& deleted);

}  // namespace lumisk::app

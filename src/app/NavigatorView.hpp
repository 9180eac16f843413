#pragma once
// The sidebar of a project window (240 wide): the project's name, four tabs (Flows, Agents, Tools,
// RAGs), the filtered list of the chosen kind, and the controls that create, duplicate and delete
// items. Choosing a row sets the document's navigator selection; every change to the project goes
// through an AppState operation. The shown tab is kept in the settings under
// "navigatorSelectedNavigator" and shared by every window; the filter lives with the view.

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string_view>
#include <vector>

#include "app/NavigatorItems.hpp"
#include "app/NavigatorViewParts.hpp"
#include "model/AppState.hpp"

class QMenu;

namespace lumisk::app {

class NavigatorView : public QWidget, private NavigatorViewParts {
    Q_OBJECT

public:
    using NavigatorViewParts::kWidth;

    explicit NavigatorView(model::AppState* state, QWidget* parent = nullptr);

    Navigator currentNavigator() const;
    const QString& filterText() const { return filterText_; }
    // The rows shown, after the filter.
    const std::vector<NavigatorItem>& keptItems() const { return kept_; }

    // The user's actions.
    void selectNavigator(Navigator navigator);
    void createItem();
    void duplicateItem(const NavigatorItem& item);
    // Asks to confirm, then deletes (nothing for the project's last RAG index).
    void requestDeletion(const NavigatorItem& item);
    // The list's delete command: the selected row, when it is shown.
    void deleteSelectedItem();
    // The row's context menu: "Duplicate", and "Delete" unless it is the only RAG index.
    QMenu* contextMenu(const NavigatorItem& item, QWidget* parent);

    // Parts, for tests and screenshots.
    QToolButton* tabButton(Navigator navigator) const
    {
        return tabButtons_[static_cast<std::size_t>(navigator)];
    }
    QListWidget* list() const { return list_; }
    QLineEdit* filterField() const { return filter_; }
    QToolButton* createButton() const { return plus_; }
    QLabel* emptyTitle() const { return emptyTitle_; }
    QLabel* noMatchLabel() const { return noMatch_; }
    QLabel* projectNameLabel() const { return projectName_; }

    static QString settingsKey();
    // The header's monogram: the name's first user-perceived character (a whole emoji sequence,
    // flag or letter with its marks), unchanged in case; empty for an empty name.
    static QString monogram(std::string_view name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Connects the parts' controls to the user's actions.
    void wireParts();
    void setNavigatorRawValue(const QString& rawValue);
    void handleSelectionChange();
    void refreshHeader();
    void refreshTabs();
    void refreshList();
    void refreshListSelection();
    void userSelectedRow();
    void confirmDeletion(const NavigatorItem& item);
    void setFilterText(const QString& text);

    QPointer<model::AppState> state_;
    QString filterText_;
    bool ignoreNextSelectionChange_ = false;
    bool syncingList_ = false;
    std::vector<NavigatorItem> kept_;
};

}  // namespace lumisk::app

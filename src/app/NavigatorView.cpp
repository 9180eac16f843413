/*
 * Shows one tab of the document's items at a time and turns clicks, keys and menu choices into
 * calls on AppState. Data flows one way: a change to the document or the selection comes back as a
 * signal, and the refresh methods redraw from the state. The current tab lives in QSettings rather
 * than in the view, so the views share it and are told of a switch through one common signal
 * object. kept_ mirrors the list widget row for row, and syncingList_ marks selection changes made
 * by the view itself, so that they aren't taken for the user's.
 */
#include "app/NavigatorView.hpp"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QScopedValueRollback>
#include <QSettings>
#include <QStackedWidget>
#include <QToolButton>

#include "app/NavigatorViewRoles.hpp"
#include "lumisk/text/Text.hpp"
#include "model/ChangeWatcher.hpp"
#include "ui/Alerts.hpp"
#include "ui/Colors.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/Text.hpp"

namespace lumisk::app {

using namespace lumisk::ui;

using model::AppState;
using model::NavigatorSelection;

namespace {

// Tells every window's navigator that the shared tab setting changed.
class NavigatorSetting : public QObject {
    Q_OBJECT
public:
    static NavigatorSetting& shared()
    {
        static NavigatorSetting instance;
        return instance;
    }
signals:
    void changed();
};

// Symbols without a ".fill" form in the icon set keep their plain form, so the current tab then
// stands out by colour alone.
QString filledVariant(const QString& symbol)
{
    const QString filled = symbol + QStringLiteral(".fill");
    return Icons::has(filled) ? filled : symbol;
}

}  // namespace

QString NavigatorView::settingsKey()
{
    return QStringLiteral("navigatorSelectedNavigator");
}

QString NavigatorView::monogram(std::string_view name)
{
    return qs(text::graphemePrefix(name, 1));
}

NavigatorView::NavigatorView(AppState* state, QWidget* parent) : QWidget(parent), state_(state)
{
    setFixedWidth(kWidth);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    // Tints the background with 3% of the text colour, channel by channel: a background channel of
    // 1.0 with ink at 0.0 gives 0.97.
    palette.setColor(QPalette::Window, [] {
        QColor blended = Colors::windowBackground();
        const QColor ink = Colors::primary();
        const double share = 0.03;
        blended.setRgbF(static_cast<float>(blended.redF() * (1 - share) + ink.redF() * share),
                        static_cast<float>(blended.greenF() * (1 - share) + ink.greenF() * share),
                        static_cast<float>(blended.blueF() * (1 - share) + ink.blueF() * share));
        return blended;
    }());
    setPalette(palette);
    // The widgets must exist before wireParts connects them and before any refresh writes to them.
    buildParts(this);
    wireParts();

    using Field = AppState::Field;
    new model::ChangeWatcher(
        state_, {Field::project, Field::flows, Field::agents, Field::tools, Field::ragIndexes},
        [this](const model::Changes& changes) {
            if (changes.has(Field::project)) refreshHeader();
            if (changes.has(Field::flows) || changes.has(Field::agents) || changes.has(Field::tools) ||
                changes.has(Field::ragIndexes)) {
                refreshTabs();
                refreshList();
            }
        },
        this);
    // The tab is settled before the row is marked: switching tabs rebuilds the list, and the row
    // to mark exists only in the right tab's list.
    connect(state_, &AppState::selectedNavigatorItemChanged, this, [this] {
        handleSelectionChange();
        refreshListSelection();
    });
    // The shared object outlives the windows; passing this as the context ends the connection when
    // the view is destroyed.
    connect(&NavigatorSetting::shared(), &NavigatorSetting::changed, this, [this] {
        refreshTabs();
        refreshList();
    });

    // First shown: the tab follows the window's selection.
    setNavigatorRawValue(navigatorTab(navigatorFor(state_->selectedNavigatorItem())).rawValue);
    // Called directly because the setter above emits nothing when the stored tab is already the
    // right one.
    refreshHeader();
    refreshTabs();
    refreshList();
}

void NavigatorView::wireParts()
{
    for (const NavigatorTab& tab : navigatorTabs())
        connect(tabButtons_[static_cast<std::size_t>(tab.navigator)], &QToolButton::clicked, this,
                [this, which = tab.navigator] { selectNavigator(which); });
    connect(emptyCreate_, &QToolButton::clicked, this, &NavigatorView::createItem);
    list_->installEventFilter(this);
    connect(list_, &QListWidget::itemSelectionChanged, this, &NavigatorView::userSelectedRow);
    connect(list_, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QListWidgetItem* row = list_->itemAt(at);
        if (!row) return;
        const int position = list_->row(row);
        // Row numbers index kept_, so a position outside it is ignored rather than read.
        if (position < 0 || position >= static_cast<int>(kept_.size())) return;
        QMenu* menu = contextMenu(kept_[static_cast<std::size_t>(position)], this);
        // Each right click makes a new menu parented to this view; without this attribute they
        // would pile up until the view goes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(list_->viewport()->mapToGlobal(at));
    });
    connect(plus_, &QToolButton::clicked, this, &NavigatorView::createItem);
    // textEdited fires for typing but not for setText, so setFilterText can write the text back
    // into the field without calling itself again.
    connect(filter_, &QLineEdit::textEdited, this, &NavigatorView::setFilterText);
    connect(clearFilter_, &QToolButton::clicked, this, [this] { setFilterText({}); });
}

// Read from the settings on each call, so it also reflects a switch made in another window; an
// absent or unknown value gives Flows.
Navigator NavigatorView::currentNavigator() const
{
    return navigatorFromRawValue(QSettings().value(settingsKey(), QStringLiteral("flows")).toString());
}

void NavigatorView::setNavigatorRawValue(const QString& rawValue)
{
    QSettings settings;
    // An absent key reads as an empty string, so contains is needed to tell it from a stored empty
    // one. Returning early when nothing changes spares every view a rebuild.
    if (settings.value(settingsKey()).toString() == rawValue && settings.contains(settingsKey())) return;
    settings.setValue(settingsKey(), rawValue);
    emit NavigatorSetting::shared().changed();
}

void NavigatorView::setFilterText(const QString& text)
{
    filterText_ = text;
    setTextIfChanged(filter_, text);
    refreshList();
}

// The filter belongs to the tab being left, so it is cleared; clicking the current tab clears it
// too.
void NavigatorView::selectNavigator(Navigator navigator)
{
    setNavigatorRawValue(navigatorTab(navigator).rawValue);
    setFilterText({});
}

// Follows a selection made elsewhere to the tab that lists it. Within the same tab it returns
// early, which leaves the user's filter in place.
void NavigatorView::handleSelectionChange()
{
    // Works once: confirmDeletion sets the flag when the deleted item has no neighbour, and the
    // selection change that follows is then kept from switching tabs.
    if (ignoreNextSelectionChange_) {
        ignoreNextSelectionChange_ = false;
        return;
    }
    const Navigator tab = navigatorFor(state_->selectedNavigatorItem());
    if (tab == currentNavigator()) return;
    setNavigatorRawValue(navigatorTab(tab).rawValue);
    setFilterText({});
}

void NavigatorView::refreshHeader()
{
    const QString name = qs(state_->project().name);
    setTextIfChanged(monogram_, monogram(state_->project().name));
    setTextIfChanged(projectName_, name);
    projectName_->setToolTip(plainToolTip(name));
}

void NavigatorView::refreshTabs()
{
    const Navigator current = currentNavigator();
    for (const NavigatorTab& tab : navigatorTabs()) {
        QToolButton* button = tabButtons_[static_cast<std::size_t>(tab.navigator)];
        const bool shown = tab.navigator == current;
        button->setIcon(Icons::icon(shown ? filledVariant(tab.symbol) : tab.symbol,
                                    shown ? Colors::accent() : Colors::secondary()));
        // The count is that of the whole list, unaffected by the filter, for example "Flows (3)".
        button->setToolTip(tab.title + QStringLiteral(" (") +
                           QString::number(navigatorItemCount(*state_, tab.navigator)) + QLatin1Char(')'));
        button->setAccessibleDescription(shown ? QStringLiteral("selected") : QString());
    }
}

// Safe to call after any change, since the rows are rebuilt only when they differ. The section
// count is taken before filtering: with 5 agents and 2 matches it still says 5.
void NavigatorView::refreshList()
{
    const NavigatorTab& tab = navigatorTab(currentNavigator());
    const std::vector<NavigatorItem> items = navigatorItems(*state_, tab.navigator);
    std::vector<NavigatorItem> kept = filteredItems(items, filterText_);

    setTextIfChanged(sectionTitle_, tab.title.toUpper());
    setTextIfChanged(sectionCount_, QString::number(items.size()));
    filterIcon_->setPixmap(Icons::pixmap(QStringLiteral("line.3.horizontal.decrease.circle"), 12,
                                         filterText_.isEmpty() ? Colors::secondary() : Colors::accent()));
    clearFilter_->setVisible(!filterText_.isEmpty());
    plus_->setToolTip(tab.createLabel);

    // An empty document list offers to create an item; a list with items but no match names the
    // filter instead. The index picks the page: 0 empty, 1 no match, 2 the rows.
    if (items.empty()) {
        emptySymbol_->setPixmap(Icons::pixmap(tab.rowSymbol, 26, Colors::faded(tab.tint, 0.8)));
        setTextIfChanged(emptyTitle_, QStringLiteral("No ") + tab.title.toLower() + QStringLiteral(" yet"));
        setTextIfChanged(emptyDescription_, tab.emptyDescription);
        emptyCreate_->setText(tab.createLabel);
        stack_->setCurrentIndex(0);
    } else if (kept.empty()) {
        setTextIfChanged(noMatch_, QStringLiteral("No ") + tab.title.toLower() +
                                       QStringLiteral(" match \u201c") + filterText_ +
                                       QStringLiteral("\u201d."));
        stack_->setCurrentIndex(1);
    } else {
        stack_->setCurrentIndex(2);
    }

    // Comparing selection, title and detail leaves the widget's rows, and with them the scroll
    // position, alone when an edit doesn't show here. The count check forces a rebuild if the
    // widget and kept_ have drifted apart.
    if (kept != kept_ || list_->count() != static_cast<int>(kept.size())) {
        kept_ = std::move(kept);
        // Clearing and filling the widget can emit itemSelectionChanged, which would otherwise run
        // userSelectedRow against a half-filled list.
        const QScopedValueRollback guard(syncingList_, true);
        list_->clear();
        for (const NavigatorItem& item : kept_) {
            auto* row = new QListWidgetItem(item.title, list_);
            row->setData(NavigatorRoles::kDetail, item.detail);
            row->setData(NavigatorRoles::kSymbol, tab.rowSymbol);
            row->setData(NavigatorRoles::kTint, tab.tint);
            row->setToolTip(plainToolTip(item.title));
        }
    }
    // Needed even without a rebuild from the caller's side, and essential after one, because
    // clear() dropped the marked row.
    refreshListSelection();
}

void NavigatorView::refreshListSelection()
{
    // The rollback restores the former value rather than false, so a call made while the guard is
    // already set doesn't lift it early.
    const QScopedValueRollback guard(syncingList_, true);
    const NavigatorSelection& selected = state_->selectedNavigatorItem();
    for (std::size_t i = 0; i < kept_.size(); ++i) {
        if (kept_[i].selection == selected) {
            QListWidgetItem* row = list_->item(static_cast<int>(i));
            if (!row->isSelected()) {
                list_->setCurrentItem(row);
                row->setSelected(true);
            }
            return;
        }
    }
    // Reached when the selected item belongs to another tab or is hidden by the filter; the
    // document's selection itself stays.
    list_->clearSelection();
}

// Handles the user's own choice: it updates the document, and the resulting signal brings the view
// in line.
void NavigatorView::userSelectedRow()
{
    if (syncingList_) return;
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    if (selected.isEmpty()) {
        refreshListSelection();  // a click on empty space keeps the selection
        return;
    }
    const int position = list_->row(selected.first());
    if (position < 0 || position >= static_cast<int>(kept_.size())) return;
    // Copied, not referenced, because selecting can lead to a refresh that replaces kept_ while
    // the call is still running.
    const NavigatorSelection selection = kept_[static_cast<std::size_t>(position)].selection;
    state_->selectItem(selection);
}

void NavigatorView::createItem()
{
    (void)state_->addItem(itemKind(currentNavigator()));
}

void NavigatorView::duplicateItem(const NavigatorItem& item)
{
    (void)state_->duplicateItem(item.selection);
}

// The actions capture the item by value, so they still act on the right one if the list is rebuilt
// while the menu is open. Delete is left out when the document refuses it.
QMenu* NavigatorView::contextMenu(const NavigatorItem& item, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->addAction(QStringLiteral("Duplicate"), this, [this, item] { duplicateItem(item); });
    if (state_->canDeleteItem(item.selection)) {
        menu->addSeparator();
        menu->addAction(QStringLiteral("Delete"), this, [this, item] { requestDeletion(item); });
    }
    return menu;
}

void NavigatorView::requestDeletion(const NavigatorItem& item)
{
    // Asked again here because the Delete key comes this way without passing through the menu.
    if (!state_->canDeleteItem(item.selection)) return;
    AlertSpec spec;
    spec.kind = AlertSpec::Kind::warning;
    spec.text = QStringLiteral("Delete \"") + item.title + QStringLiteral("\"?");
    spec.informativeText =
        QStringLiteral("You can undo this with ") + shortcutText("Ctrl+Z") + QLatin1Char('.');
    spec.buttons = {QStringLiteral("Delete"), QStringLiteral("Cancel")};
    spec.destructiveButton = 0;
    spec.cancelButton = 1;
    // The result is the index of the button pressed, so 0 is Delete and anything else leaves the
    // document untouched.
    if (Alerts::run(spec, window()) == 0) confirmDeletion(item);
}

void NavigatorView::confirmDeletion(const NavigatorItem& item)
{
    if (!state_) return;
    // Taken from the unfiltered list and before the deletion, while the item still has a place in
    // it. With A, B, C and a filter that shows only B, deleting B selects C although its row is
    // hidden.
    const std::vector<NavigatorItem> whole = navigatorItems(*state_, navigatorFor(item.selection));
    const bool wasSelected = state_->selectedNavigatorItem() == item.selection;
    const std::optional<NavigatorSelection> replacement = replacementFor(whole, item.selection);
    // Without a neighbour the document falls back to the selected index; the tab stays put.
    if (wasSelected && !replacement) ignoreNextSelectionChange_ = true;
    state_->deleteItem(item.selection);
    // Comes after the deletion, so that it overrides whatever selection the document fell back to.
    // Deleting an item that wasn't selected leaves the selection alone.
    if (wasSelected && replacement) state_->selectItem(*replacement);
}

// Searches the visible rows, so pressing Delete does nothing when the selected item is filtered
// out or on another tab.
void NavigatorView::deleteSelectedItem()
{
    for (const NavigatorItem& item : kept_)
        if (item.selection == state_->selectedNavigatorItem()) return requestDeletion(item);
}

// Installed on the list alone, so Backspace in the filter field still edits text. Returning true
// consumes the key even when nothing was deleted; other keys go on to the list.
bool NavigatorView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) {
            deleteSelectedItem();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace lumisk::app

#include "NavigatorView.moc"

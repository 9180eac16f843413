#include "app/NavigatorView.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QScopedValueRollback>
#include <QSettings>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/Alerts.hpp"
#include "app/Colors.hpp"
#include "app/ElidedLabel.hpp"
#include "app/Fonts.hpp"
#include "app/Icons.hpp"
#include "app/Labels.hpp"
#include "app/Text.hpp"

namespace lumisk::app {

using model::AppState;
using model::NavigatorSelection;

namespace {

constexpr int kSelectionRole = Qt::UserRole;
constexpr int kDetailRole = Qt::UserRole + 1;
constexpr int kSymbolRole = Qt::UserRole + 2;
constexpr int kTintRole = Qt::UserRole + 3;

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

// A row: the symbol in the tab's tint, the title truncated in the middle, the detail at the right.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return {NavigatorView::kWidth - 16, QFontMetrics(Fonts::bodySmall()).height() + 10};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect.adjusted(4, 1, -4, -1);
        const bool selected = option.state & QStyle::State_Selected;
        if (selected) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(Colors::faded(Colors::accent(), 0.18));
            painter->drawRoundedRect(r, 6, 6);
        }
        const QColor tint = index.data(kTintRole).value<QColor>();
        const QString symbol = index.data(kSymbolRole).toString();
        painter->drawPixmap(r.left() + 6 + 3, r.center().y() - 6, Icons::pixmap(symbol, 12, tint));

        const QString detail = index.data(kDetailRole).toString();
        const QFontMetrics detailMetrics(Fonts::captionText());
        const int detailWidth = detailMetrics.horizontalAdvance(detail);
        const QRect detailRect(r.right() - 8 - detailWidth, r.top(), detailWidth, r.height());
        painter->setFont(Fonts::captionText());
        painter->setPen(Colors::secondary());
        painter->drawText(detailRect, Qt::AlignVCenter | Qt::AlignRight, detail);

        const int titleLeft = r.left() + 6 + 18 + 6;
        const QRect titleRect(titleLeft, r.top(), detailRect.left() - 6 - titleLeft, r.height());
        painter->setFont(Fonts::bodySmall());
        painter->setPen(Colors::primary());
        const QString title = QFontMetrics(Fonts::bodySmall())
                                  .elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle,
                                              titleRect.width());
        painter->drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft, title);
        painter->restore();
    }
};

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(Colors::css(Colors::faded(Colors::primary(), 0.12))));
    return line;
}

QString filledVariant(const QString& symbol)
{
    const QString filled = symbol + QStringLiteral(".fill");
    return Icons::has(filled) ? filled : symbol;
}

QToolButton* plainButton(QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    return button;
}

}  // namespace

QString NavigatorView::settingsKey() { return QStringLiteral("navigatorSelectedNavigator"); }

NavigatorView::NavigatorView(AppState* state, QWidget* parent) : QWidget(parent), state_(state)
{
    setFixedWidth(kWidth);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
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
    build();

    connect(state_, &AppState::changed, this, [this](AppState::Field field) {
        switch (field) {
        case AppState::Field::project: refreshHeader(); break;
        case AppState::Field::flows:
        case AppState::Field::agents:
        case AppState::Field::tools:
        case AppState::Field::ragIndexes:
            refreshTabs();
            refreshList();
            break;
        default: break;
        }
    });
    connect(state_, &AppState::selectedNavigatorItemChanged, this, [this] {
        handleSelectionChange();
        refreshListSelection();
    });
    connect(&NavigatorSetting::shared(), &NavigatorSetting::changed, this, [this] {
        refreshTabs();
        refreshList();
    });

    // First shown: the tab follows the window's selection.
    setNavigatorRawValue(navigatorTab(navigatorFor(state_->selectedNavigatorItem())).rawValue);
    refreshHeader();
    refreshTabs();
    refreshList();
}

Navigator NavigatorView::currentNavigator() const
{
    return navigatorFromRawValue(QSettings().value(settingsKey(), QStringLiteral("flows")).toString());
}

void NavigatorView::setNavigatorRawValue(const QString& rawValue)
{
    QSettings settings;
    if (settings.value(settingsKey()).toString() == rawValue && settings.contains(settingsKey())) return;
    settings.setValue(settingsKey(), rawValue);
    emit NavigatorSetting::shared().changed();
}

void NavigatorView::build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(divider(this));
    column->addWidget(buildTabBar());
    column->addWidget(divider(this));
    column->addWidget(buildItemSection(), 1);
    column->addWidget(divider(this));
    column->addWidget(buildBottomBar());
}

QWidget* NavigatorView::buildHeader()
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(10);
    monogram_ = new QLabel(header);
    monogram_->setFixedSize(28, 28);
    monogram_->setAlignment(Qt::AlignCenter);
    monogram_->setFont(Fonts::headline());
    monogram_->setStyleSheet(QStringLiteral("QLabel { color: white; border-radius: 8px; background: "
                                            "qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 %1, stop:1 %2); }")
                                 .arg(Colors::css(Colors::accent()), Colors::css(Colors::faded(Colors::accent(), 0.7))));
    row->addWidget(monogram_);
    projectName_ = new ElidedLabel({}, Qt::ElideRight, header);
    projectName_->setFont(Fonts::withWeight(Fonts::bodySmall(), QFont::DemiBold));
    row->addWidget(projectName_, 1);
    return header;
}

QWidget* NavigatorView::buildTabBar()
{
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(0);
    for (const NavigatorTab& tab : navigatorTabs()) {
        QToolButton* button = plainButton(bar);
        button->setFixedHeight(28);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setIconSize(QSize(15, 15));
        button->setAccessibleName(tab.title);
        connect(button, &QToolButton::clicked, this, [this, which = tab.navigator] { selectNavigator(which); });
        tabButtons_[static_cast<std::size_t>(tab.navigator)] = button;
        row->addWidget(button, 1);
    }
    return bar;
}

QWidget* NavigatorView::buildItemSection()
{
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 10, 16, 4);
    header->setSpacing(6);
    sectionTitle_ = secondaryLabel({}, Fonts::withTracking(Fonts::labelSmall(), 0.4), section);
    sectionCount_ = coloredLabel({}, Fonts::captionText(), Colors::tertiary(), section);
    header->addWidget(sectionTitle_);
    header->addWidget(sectionCount_);
    header->addStretch(1);
    column->addLayout(header);

    stack_ = new QStackedWidget(section);
    // The empty state.
    auto* empty = new QWidget(stack_);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setContentsMargins(16, 16, 16, 16);
    emptyColumn->setSpacing(8);
    emptyColumn->addStretch(1);
    emptySymbol_ = new QLabel(empty);
    emptySymbol_->setAlignment(Qt::AlignCenter);
    emptyTitle_ = new QLabel(empty);
    emptyTitle_->setFont(Fonts::withWeight(Fonts::bodySmall(), QFont::DemiBold));
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptyDescription_ = secondaryLabel({}, Fonts::detailText(), empty);
    emptyDescription_->setAlignment(Qt::AlignCenter);
    emptyDescription_->setWordWrap(true);
    emptyCreate_ = new QToolButton(empty);
    emptyCreate_->setFont(Fonts::detailText());
    connect(emptyCreate_, &QToolButton::clicked, this, &NavigatorView::createItem);
    emptyColumn->addWidget(emptySymbol_);
    emptyColumn->addWidget(emptyTitle_);
    emptyColumn->addWidget(emptyDescription_);
    emptyColumn->addSpacing(4);
    emptyColumn->addWidget(emptyCreate_, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    stack_->addWidget(empty);
    // Nothing kept by the filter.
    noMatch_ = secondaryLabel({}, Fonts::detailText(), stack_);
    noMatch_->setAlignment(Qt::AlignCenter);
    noMatch_->setWordWrap(true);
    noMatch_->setTextFormat(Qt::PlainText);
    noMatch_->setContentsMargins(16, 16, 16, 16);
    stack_->addWidget(noMatch_);
    // The rows.
    list_ = new QListWidget(stack_);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setItemDelegate(new RowDelegate(list_));
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    list_->setTextElideMode(Qt::ElideMiddle);
    list_->installEventFilter(this);
    connect(list_, &QListWidget::itemSelectionChanged, this, &NavigatorView::userSelectedRow);
    connect(list_, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QListWidgetItem* row = list_->itemAt(at);
        if (!row) return;
        const int position = list_->row(row);
        if (position < 0 || position >= static_cast<int>(kept_.size())) return;
        QMenu* menu = contextMenu(kept_[static_cast<std::size_t>(position)], this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(list_->viewport()->mapToGlobal(at));
    });
    stack_->addWidget(list_);
    column->addWidget(stack_, 1);
    return section;
}

QWidget* NavigatorView::buildBottomBar()
{
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(6);
    plus_ = plainButton(bar);
    plus_->setFixedSize(22, 22);
    plus_->setIcon(Icons::icon(QStringLiteral("plus"), Colors::secondary()));
    plus_->setIconSize(QSize(12, 12));
    connect(plus_, &QToolButton::clicked, this, &NavigatorView::createItem);
    row->addWidget(plus_);

    auto* box = new QFrame(bar);
    box->setObjectName(QStringLiteral("filterBox"));
    box->setFixedHeight(22);
    box->setStyleSheet(QStringLiteral("#filterBox { background: %1; border-radius: 6px; }")
                           .arg(Colors::css(Colors::faded(Colors::primary(), 0.06))));
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(6, 0, 6, 0);
    boxRow->setSpacing(4);
    filterIcon_ = new QLabel(box);
    boxRow->addWidget(filterIcon_);
    filter_ = new QLineEdit(box);
    filter_->setPlaceholderText(QStringLiteral("Filter"));
    filter_->setFont(Fonts::detailText());
    filter_->setFrame(false);
    filter_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    connect(filter_, &QLineEdit::textEdited, this, &NavigatorView::setFilterText);
    boxRow->addWidget(filter_, 1);
    clearFilter_ = plainButton(box);
    clearFilter_->setIcon(Icons::icon(QStringLiteral("xmark.circle.fill"), Colors::secondary()));
    clearFilter_->setIconSize(QSize(11, 11));
    clearFilter_->setToolTip(QStringLiteral("Clear filter"));
    connect(clearFilter_, &QToolButton::clicked, this, [this] { setFilterText({}); });
    boxRow->addWidget(clearFilter_);
    row->addWidget(box, 1);
    return bar;
}

void NavigatorView::setFilterText(const QString& text)
{
    filterText_ = text;
    if (filter_->text() != text) filter_->setText(text);
    refreshList();
}

void NavigatorView::selectNavigator(Navigator navigator)
{
    setNavigatorRawValue(navigatorTab(navigator).rawValue);
    setFilterText({});
}

void NavigatorView::handleSelectionChange()
{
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
    setTextIfChanged(monogram_, name.isEmpty() ? QString() : name.left(name.at(0).isHighSurrogate() ? 2 : 1));
    setTextIfChanged(projectName_, name);
    projectName_->setToolTip(name);
}

void NavigatorView::refreshTabs()
{
    const Navigator current = currentNavigator();
    for (const NavigatorTab& tab : navigatorTabs()) {
        QToolButton* button = tabButtons_[static_cast<std::size_t>(tab.navigator)];
        const bool shown = tab.navigator == current;
        button->setIcon(Icons::icon(shown ? filledVariant(tab.symbol) : tab.symbol,
                                    shown ? Colors::accent() : Colors::secondary()));
        button->setToolTip(tab.title + QStringLiteral(" (") +
                           QString::number(navigatorItemCount(*state_, tab.navigator)) + QLatin1Char(')'));
        button->setAccessibleDescription(shown ? QStringLiteral("selected") : QString());
    }
}

void NavigatorView::refreshList()
{
    const NavigatorTab& tab = navigatorTab(currentNavigator());
    std::vector<NavigatorItem> items = navigatorItems(*state_, tab.navigator);
    std::vector<NavigatorItem> kept = filteredItems(items, filterText_);

    setTextIfChanged(sectionTitle_, tab.title.toUpper());
    setTextIfChanged(sectionCount_, QString::number(items.size()));
    filterIcon_->setPixmap(Icons::pixmap(QStringLiteral("line.3.horizontal.decrease.circle"), 12,
                                         filterText_.isEmpty() ? Colors::secondary() : Colors::accent()));
    clearFilter_->setVisible(!filterText_.isEmpty());
    plus_->setToolTip(tab.createLabel);

    if (items.empty()) {
        emptySymbol_->setPixmap(Icons::pixmap(tab.rowSymbol, 26, Colors::faded(tab.tint, 0.8)));
        setTextIfChanged(emptyTitle_, QStringLiteral("No ") + tab.title.toLower() + QStringLiteral(" yet"));
        setTextIfChanged(emptyDescription_, tab.emptyDescription);
        emptyCreate_->setText(tab.createLabel);
        stack_->setCurrentIndex(0);
    } else if (kept.empty()) {
        setTextIfChanged(noMatch_, QStringLiteral("No ") + tab.title.toLower() + QStringLiteral(" match \u201c") +
                                       filterText_ + QStringLiteral("\u201d."));
        stack_->setCurrentIndex(1);
    } else {
        stack_->setCurrentIndex(2);
    }

    items_ = std::move(items);
    if (kept != kept_ || list_->count() != static_cast<int>(kept.size())) {
        kept_ = std::move(kept);
        const QScopedValueRollback guard(syncingList_, true);
        list_->clear();
        for (const NavigatorItem& item : kept_) {
            auto* row = new QListWidgetItem(item.title, list_);
            row->setData(kDetailRole, item.detail);
            row->setData(kSymbolRole, tab.rowSymbol);
            row->setData(kTintRole, tab.tint);
            row->setToolTip(item.title);
        }
    }
    refreshListSelection();
}

void NavigatorView::refreshListSelection()
{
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
    list_->clearSelection();
}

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
    const NavigatorSelection selection = kept_[static_cast<std::size_t>(position)].selection;
    if (selection.kind == NavigatorSelection::Case::rag)
        state_->select(selection.id);
    else
        state_->setSelectedNavigatorItem(selection);
}

void NavigatorView::createItem()
{
    switch (currentNavigator()) {
    case Navigator::flows: state_->addFlow(); break;
    case Navigator::agents: state_->addAgent(); break;
    case Navigator::tools: state_->addTool(); break;
    case Navigator::rags: state_->addRAGIndex(); break;
    }
}

void NavigatorView::duplicateItem(const NavigatorItem& item)
{
    switch (item.selection.kind) {
    case NavigatorSelection::Case::flow: (void)state_->duplicateFlow(item.selection.id); break;
    case NavigatorSelection::Case::agent: (void)state_->duplicateAgent(item.selection.id); break;
    case NavigatorSelection::Case::tool: (void)state_->duplicateTool(item.selection.id); break;
    case NavigatorSelection::Case::rag: (void)state_->duplicateRAGIndex(item.selection.id); break;
    }
}

QMenu* NavigatorView::contextMenu(const NavigatorItem& item, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->addAction(QStringLiteral("Duplicate"), this, [this, item] { duplicateItem(item); });
    const bool onlyIndex = item.selection.kind == NavigatorSelection::Case::rag && state_->ragIndexes().size() < 2;
    if (!onlyIndex) {
        menu->addSeparator();
        menu->addAction(QStringLiteral("Delete"), this, [this, item] { requestDeletion(item); });
    }
    return menu;
}

void NavigatorView::requestDeletion(const NavigatorItem& item)
{
    if (item.selection.kind == NavigatorSelection::Case::rag && state_->ragIndexes().size() < 2) return;
    AlertSpec spec;
    spec.kind = AlertSpec::Kind::warning;
    spec.text = QStringLiteral("Delete \"") + item.title + QStringLiteral("\"?");
    spec.informativeText = QStringLiteral("You can undo this with ") + shortcutText("Ctrl+Z") + QLatin1Char('.');
    spec.buttons = {QStringLiteral("Delete"), QStringLiteral("Cancel")};
    spec.destructiveButton = 0;
    spec.cancelButton = 1;
    if (Alerts::run(spec, window()) == 0) confirmDeletion(item);
}

void NavigatorView::confirmDeletion(const NavigatorItem& item)
{
    if (!state_) return;
    const std::vector<NavigatorItem> whole = navigatorItems(*state_, navigatorFor(item.selection));
    const bool wasSelected = state_->selectedNavigatorItem() == item.selection;
    const std::optional<NavigatorSelection> replacement = replacementFor(whole, item.selection);
    // Without a neighbour the document falls back to the selected index; the tab stays put.
    if (wasSelected && !replacement) ignoreNextSelectionChange_ = true;
    switch (item.selection.kind) {
    case NavigatorSelection::Case::rag: state_->deleteRAGIndex(item.selection.id); break;
    case NavigatorSelection::Case::agent: state_->deleteAgent(item.selection.id); break;
    case NavigatorSelection::Case::tool: state_->deleteTool(item.selection.id); break;
    case NavigatorSelection::Case::flow: state_->deleteFlow(item.selection.id); break;
    }
    if (wasSelected && replacement) {
        if (replacement->kind == NavigatorSelection::Case::rag)
            state_->select(replacement->id);
        else
            state_->setSelectedNavigatorItem(*replacement);
    }
}

void NavigatorView::deleteSelectedItem()
{
    for (const NavigatorItem& item : kept_)
        if (item.selection == state_->selectedNavigatorItem()) return requestDeletion(item);
}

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

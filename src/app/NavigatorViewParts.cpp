/*
 * Lays out the navigator sidebar as one column and paints its rows. buildParts runs four builders
 * from top to bottom; each returns a container for the column and stores in member pointers the
 * widgets that are filled or connected later. Those pointers are null until buildParts has run,
 * and Qt's parent chain from the view owns what they point to. Row contents take another path: the
 * delegate reads title, detail, symbol and tint from the item's data roles at paint time, so
 * changing a row means changing its item data.
 */
#include "app/NavigatorViewParts.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/NavigatorItems.hpp"
#include "app/NavigatorViewRoles.hpp"
#include "ui/Colors.hpp"
#include "ui/Divider.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/TextLine.hpp"

namespace lumisk::app {

using namespace lumisk::ui;

namespace {

// A row: the symbol in the tab's tint, the title truncated in the middle, the detail at the right.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The height follows the font: one line of small body text plus 10 pixels. The width is 240 -
    // 16 = 224.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return {NavigatorViewParts::kWidth - 16, oneLineHeight(Fonts::bodySmall()) + 10};
    }

    // Places the symbol from the left edge and the detail from the right, then gives the title
    // what is left between them. The base class's paint isn't called, so a row shows no hover or
    // focus mark of its own.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The view paints its rows with one painter, so the pen, brush, font and render hint
        // changed here must be put back before the next row.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect.adjusted(4, 1, -4, -1);
        const bool selected = option.state & QStyle::State_Selected;
        if (selected) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(Colors::faded(Colors::accent(), 0.18));
            painter->drawRoundedRect(r, 6, 6);
        }
        const QColor tint = index.data(NavigatorRoles::kTint).value<QColor>();
        const QString symbol = index.data(NavigatorRoles::kSymbol).toString();
        // The 12-pixel symbol sits in an 18-pixel slot that starts 6 pixels in, which leaves 3
        // pixels on either side of it.
        painter->drawPixmap(r.left() + 6 + 3, r.center().y() - 6, Icons::pixmap(symbol, 12, tint));

        const QString detail = index.data(NavigatorRoles::kDetail).toString();
        const QFontMetrics detailMetrics(Fonts::captionText());
        const int detailWidth = detailMetrics.horizontalAdvance(detail);
        // The detail gets its full measured width, so a longer detail takes its space from the
        // title.
        const QRect detailRect(r.right() - 8 - detailWidth, r.top(), detailWidth, r.height());
        painter->setFont(Fonts::captionText());
        painter->setPen(Colors::secondary());
        drawOneLine(*painter, detailRect, Qt::AlignVCenter | Qt::AlignRight, detail);

        const int titleLeft = r.left() + 6 + 18 + 6;
        // In a row 224 wide at x = 0, r runs from 4 to 219. A 40-pixel detail starts at 219 - 8 -
        // 40 = 171, the title starts at 4 + 30 = 34, and its width is 171 - 6 - 34 = 131.
        const QRect titleRect(titleLeft, r.top(), detailRect.left() - 6 - titleLeft, r.height());
        painter->setFont(Fonts::bodySmall());
        painter->setPen(Colors::primary());
        // singleLine comes before the elision, so the text that is measured is the text that is
        // drawn.
        const QString title = QFontMetrics(Fonts::bodySmall())
                                  .elidedText(singleLine(index.data(Qt::DisplayRole).toString()),
                                              Qt::ElideMiddle, titleRect.width());
        drawOneLine(*painter, titleRect, Qt::AlignVCenter | Qt::AlignLeft, title);
        painter->restore();
    }
};

// The style sheet removes the border and background a tool button would draw, leaving just its
// content. The tabs, the create button and the clear button share this look; the empty state's
// button keeps the native one.
QToolButton* plainButton(QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    return button;
}

}  // namespace

// Call it once per view, before any part is used: it installs the view's layout, and Qt refuses a
// second layout on the same widget.
void NavigatorViewParts::buildParts(QWidget* view)
{
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader(view));
    column->addWidget(divider(Qt::Horizontal, view));
    column->addWidget(buildTabBar(view));
    column->addWidget(divider(Qt::Horizontal, view));
    // This section alone has a stretch factor, so it takes the height the bars above and below
    // leave.
    column->addWidget(buildItemSection(view), 1);
    column->addWidget(divider(Qt::Horizontal, view));
    column->addWidget(buildBottomBar(view));
}

QWidget* NavigatorViewParts::buildHeader(QWidget* view)
{
    auto* header = new QWidget(view);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(10);
    monogram_ = new QLabel(header);
    monogram_->setFixedSize(28, 28);
    monogram_->setAlignment(Qt::AlignCenter);
    monogram_->setFont(Fonts::headline());
    // The accent colour is written into the style sheet as text here, so the gradient keeps the
    // colour it had when the header was built.
    monogram_->setStyleSheet(
        QStringLiteral("QLabel { color: white; border-radius: 8px; background: "
                       "qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 %1, stop:1 %2); }")
            .arg(Colors::css(Colors::accent()), Colors::css(Colors::faded(Colors::accent(), 0.7))));
    row->addWidget(monogram_);
    projectName_ = new ElidedLabel({}, Qt::ElideRight, header);
    projectName_->setFont(Fonts::withWeight(Fonts::bodySmall(), QFont::DemiBold));
    row->addWidget(projectName_, 1);
    return header;
}

QWidget* NavigatorViewParts::buildTabBar(QWidget* view)
{
    auto* bar = new QWidget(view);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(0);
    // The buttons share the bar's width equally: four tabs get (240 - 16) / 4 = 56 pixels each.
    // They have no text, so the accessible name is what a screen reader can announce.
    for (const NavigatorTab& tab : navigatorTabs()) {
        QToolButton* button = plainButton(bar);
        button->setFixedHeight(28);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setIconSize(QSize(15, 15));
        button->setAccessibleName(tab.title);
        // Indexed by the enum's value, not by position in the bar, so tabs can be reordered
        // freely. The values must stay within 0 to 3, the bounds of the array.
        tabButtons_[static_cast<std::size_t>(tab.navigator)] = button;
        row->addWidget(button, 1);
    }
    return bar;
}

QWidget* NavigatorViewParts::buildItemSection(QWidget* view)
{
    auto* section = new QWidget(view);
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

    // The pages are added in the order empty state, no-match line, rows (indexes 0, 1 and 2). A
    // stacked widget shows its first page until told otherwise, so the empty state is current
    // after building.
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
    // By default a label guesses whether its text is markup; as plain text, characters such as <
    // and & appear as they are.
    noMatch_->setTextFormat(Qt::PlainText);
    noMatch_->setContentsMargins(16, 16, 16, 16);
    stack_->addWidget(noMatch_);
    // The rows.
    list_ = new QListWidget(stack_);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // The list doesn't take ownership of a delegate, so the parent given here is what deletes it.
    list_->setItemDelegate(new RowDelegate(list_));
    // With this policy a right-click emits customContextMenuRequested, and whoever connects to it
    // must show the menu.
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    list_->setTextElideMode(Qt::ElideMiddle);
    stack_->addWidget(list_);
    column->addWidget(stack_, 1);
    return section;
}

QWidget* NavigatorViewParts::buildBottomBar(QWidget* view)
{
    auto* bar = new QWidget(view);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(6);
    plus_ = plainButton(bar);
    plus_->setFixedSize(22, 22);
    plus_->setIcon(Icons::icon(QStringLiteral("plus"), Colors::secondary()));
    plus_->setIconSize(QSize(12, 12));
    row->addWidget(plus_);

    auto* box = new QFrame(bar);
    box->setObjectName(QStringLiteral("filterBox"));
    box->setFixedHeight(22);
    // The #filterBox selector limits the fill and rounding to the box; a rule without it would
    // also reach the widgets inside.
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
    // The field draws no frame or background of its own, so the box around it looks like the
    // field.
    filter_->setFrame(false);
    filter_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    boxRow->addWidget(filter_, 1);
    clearFilter_ = plainButton(box);
    clearFilter_->setIcon(Icons::icon(QStringLiteral("xmark.circle.fill"), Colors::secondary()));
    clearFilter_->setIconSize(QSize(11, 11));
    clearFilter_->setToolTip(QStringLiteral("Clear filter"));
    boxRow->addWidget(clearFilter_);
    row->addWidget(box, 1);
    return bar;
}

}  // namespace lumisk::app

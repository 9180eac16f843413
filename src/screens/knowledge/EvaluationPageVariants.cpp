/*
 * Shows the selected index's variants as a small table with a painted header. The model keeps the
 * variant ids as its rows and looks up the values in AppState whenever a cell is painted;
 * VariantTable::sync() refreshes the rows and, if their number changed, the table's height. Header
 * and rows both get their columns from VariantColumns::of(), which keeps titles and values in
 * line. A click only emits variantClicked with the id, and the highlight follows the state's
 * selected variant.
 */
#include "screens/knowledge/EvaluationPageVariants.hpp"

#include <QPainter>
#include <QVBoxLayout>

#include "ui/Colors.hpp"
#include "ui/Divider.hpp"
#include "ui/Fonts.hpp"
#include "ui/Text.hpp"
#include "ui/TextLine.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;

namespace {

constexpr int kInsetX = 10;
constexpr int kRowInsetY = 7;
constexpr int kHeaderInsetY = 6;
constexpr int kVisibleRows = 6;  // more rows scroll

// The current variant's label is heavier than the others; the numbers use the normal weight in
// every row.
QFont rowFont(bool current)
{
    return Fonts::systemFont(12, current ? QFont::DemiBold : QFont::Normal);
}

QFont headerFont()
{
    return Fonts::systemFont(11, QFont::DemiBold);
}

// Measured with the heavier font for all rows, so a row keeps its height when it becomes current.
// Both the delegate and fitHeight() rely on this value.
int rowHeight()
{
    return oneLineHeight(rowFont(true)) + 2 * kRowInsetY + 1;  // and the divider
}

// The header row: the column titles in the same geometry as the rows.
class VariantHeader : public QWidget {
public:
    explicit VariantHeader(QWidget* parent) : QWidget(parent)
    {
        setFixedHeight(oneLineHeight(headerFont()) + 2 * kHeaderInsetY);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setFont(headerFont());
        painter.setPen(Colors::secondary());
        const VariantColumns columns = VariantColumns::of(rect());
        const int leading = Qt::AlignVCenter | Qt::AlignLeft;
        const int trailing = Qt::AlignVCenter | Qt::AlignRight;
        drawOneLine(painter, columns.label, leading, QStringLiteral("VARIANT"));
        drawOneLine(painter, columns.recall, trailing, QStringLiteral("RECALL@5"));
        drawOneLine(painter, columns.mrr, trailing, QStringLiteral("MRR"));
        drawOneLine(painter, columns.latency, trailing, QStringLiteral("LATENCY"));
    }
};

// Paints one variant per row and keeps nothing between rows; save() and restore() stop one row's
// font and pen from reaching the next, as the view shares the painter.
class VariantDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return {0, rowHeight()};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        const bool current = index.data(VariantTableModel::currentRole).toBool();
        QRect row = option.rect;
        // Leaves out the bottom pixel, which belongs to the divider, so that the tint doesn't lie
        // under it and the text is centred in the space above it.
        row.setHeight(row.height() - 1);
        if (current) painter->fillRect(row, Colors::faded(Colors::accent(), 0.1));
        const VariantColumns columns = VariantColumns::of(row);
        const int trailing = Qt::AlignVCenter | Qt::AlignRight;
        painter->setPen(Colors::primary());
        painter->setFont(rowFont(current));
        const QString label = index.data(VariantTableModel::labelRole).toString();
        // fontMetrics() follows the painter's font, so the label's font has to be set before this
        // line, or the text would be cut to the wrong width.
        drawOneLine(*painter, columns.label, Qt::AlignVCenter | Qt::AlignLeft,
                    painter->fontMetrics().elidedText(label, Qt::ElideRight, columns.label.width()));
        painter->setFont(rowFont(false));
        drawOneLine(*painter, columns.recall, trailing, index.data(VariantTableModel::recallRole).toString());
        drawOneLine(*painter, columns.mrr, trailing, index.data(VariantTableModel::mrrRole).toString());
        drawOneLine(*painter, columns.latency, trailing,
                    index.data(VariantTableModel::latencyRole).toString());
        painter->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1),
                          Colors::faded(Colors::primary(), 0.12));
        painter->restore();
    }
};

}  // namespace

// Works from the right edge inwards and gives the label what is left, less a gap of 8. For a row
// 400 wide starting at 0, right is 390, latency starts at 300, MRR at 240 and recall at 160, and
// the label runs from 10 with a width of 142. At a width of 258 or less the label has no room and
// its width stays at 0.
VariantColumns VariantColumns::of(const QRect& row)
{
    VariantColumns columns;
    const int right = row.right() - kInsetX + 1;
    columns.latency = QRect(right - 90, row.top(), 90, row.height());
    columns.mrr = QRect(columns.latency.left() - 60, row.top(), 60, row.height());
    columns.recall = QRect(columns.mrr.left() - 80, row.top(), 80, row.height());
    const int left = row.left() + kInsetX;
    columns.label = QRect(left, row.top(), std::max(0, columns.recall.left() - left - 8), row.height());
    return columns;
}

VariantTableModel::VariantTableModel(model::AppState* state, QObject* parent)
    : QAbstractListModel(parent), state_(state)
{
    for (const auto& variant : state_->selectedIndex().variants) ids_.push_back(variant.id);
}

int VariantTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(ids_.size());
}

// Looks the row up by its id, not its position, so a row still finds its variant if the document
// was reordered before sync(). It gives null once the variant is gone, and data() then returns an
// empty value.
const model::Variant* VariantTableModel::variant(int row) const
{
    if (!state_ || row < 0 || row >= static_cast<int>(ids_.size())) return nullptr;
    for (const auto& variant : state_->selectedIndex().variants)
        if (variant.id == ids_[static_cast<std::size_t>(row)]) return &variant;
    return nullptr;
}

QVariant VariantTableModel::data(const QModelIndex& index, int role) const
{
    const model::Variant* variant = this->variant(index.row());
    if (!variant) return {};
    switch (role) {
        case labelRole:
            return qs(variant->label());
        case recallRole:
            return EvaluationTexts::score(variant->recallAt5);
        case mrrRole:
            return EvaluationTexts::score(variant->mrr);
        case latencyRole:
            return EvaluationTexts::latency(*variant);
        case currentRole:
            return variant->id == state_->selectedIndex().selectedVariantID;
        case idRole:
            return QVariant::fromValue(variant->id);
        default:
            return {};
    }
}

// Any added, removed or moved variant resets the model. With the same ids in the same order the
// rows are announced as changed, because scores, latency or the current variant may differ.
void VariantTableModel::sync()
{
    std::vector<Uuid> now;
    for (const auto& variant : state_->selectedIndex().variants) now.push_back(variant.id);
    if (now != ids_) {
        beginResetModel();
        ids_ = std::move(now);
        endResetModel();
    } else if (!ids_.empty()) {
        emit dataChanged(index(0), index(rowCount() - 1));
    }
}

VariantTable::VariantTable(model::AppState* state, QWidget* parent) : RoundedPanel(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    column->addWidget(new VariantHeader(this));
    column->addWidget(divider(Qt::Horizontal, this));
    model_ = new VariantTableModel(state, this);
    view_ = new QListView(this);
    view_->setModel(model_);
    view_->setItemDelegate(new VariantDelegate(view_));
    view_->setFrameShape(QFrame::NoFrame);
    // The current row is marked through currentRole, so Qt's selection is off; the clicked signal
    // used below still works without it.
    view_->setSelectionMode(QAbstractItemView::NoSelection);
    view_->setFocusPolicy(Qt::NoFocus);
    view_->setUniformItemSizes(true);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->viewport()->setAutoFillBackground(false);
    view_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    view_->setCursor(Qt::PointingHandCursor);
    column->addWidget(view_);
    // The id is checked because the variant may have left the document since the last sync(). The
    // table doesn't change the current variant itself; whoever receives the signal does.
    connect(view_, &QListView::clicked, this, [this](const QModelIndex& index) {
        const QVariant id = index.data(VariantTableModel::idRole);
        if (id.isValid()) emit variantClicked(id.value<Uuid>());
    });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Comes last because it needs both the model and the view.
    fitHeight();
}

void VariantTable::sync()
{
    const int before = model_->rowCount();
    model_->sync();
    // The height depends on the number of rows alone, so it is left as it is when only values
    // changed.
    if (model_->rowCount() != before) fitHeight();
}

QRect VariantTable::rowRect(int row) const
{
    return view_->visualRect(model_->index(row));
}

// Makes the view exactly as tall as its rows, within limits: 0 variants still take the space of 1
// row, 4 take 4, and 9 take 6 and scroll.
void VariantTable::fitHeight()
{
    const int rows = std::min(std::max(model_->rowCount(), 1), kVisibleRows);
    view_->setFixedHeight(rows * rowHeight());
}

}  // namespace lumisk::screens

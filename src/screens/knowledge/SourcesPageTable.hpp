#pragma once
// The Sources page's document table: a list model over the selected index's sources whose first
// row is the column header (it scrolls with the rows), a delegate that draws each row's columns,
// and the view. Only the rows on screen are ever drawn, so an index of thousands of sources costs
// a copy of its source list per refresh and nothing per row. GUI thread.

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <memory>
#include <optional>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "model/RagRecords.hpp"

namespace lumisk::screens {

class StatusBadge;

// The TYPE column: "PDF · 12 pp", "Pasted", or the type's text ("Markdown", "PDF", "Text").
QString sourceTypeLabel(const model::SourceDocument& source);

class SourceTableModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        SourceIDRole = Qt::UserRole + 1,  // QString: the source's id, empty for the header
        IsHeaderRole,
        IsSelectedRole,
        TypeRole,
        ChunksRole,
        TokensRole,
        StatusRole,  // QString: the badge's text
    };

    explicit SourceTableModel(QObject* parent = nullptr);

    // Takes the sources as they are now. Rows whose source kept its place are updated in place;
    // sources appended at the end, or one source removed, change only those rows, so the view
    // keeps its scroll position while an import adds sources one by one. Taken as copies: a view
    // that hears of a changed row may write to the document, which replaces the index they came from.
    void setSources(std::vector<model::SourceDocument> sources, std::optional<Uuid> selected);

    // The source of a table row; null for the header row or a row out of range.
    const model::SourceDocument* source(int row) const;
    // The table row of a source (the header is row 0); -1 when absent.
    int rowOf(const Uuid& id) const;
    int sourceCount() const { return static_cast<int>(sources_.size()); }
    // The TYPE column's width: kTypeWidth, or more when a label needs it ("PDF · 1235 pp"). Sized for
    // the widest label of that many digits, so rows of one index line up whatever their counts.
    int typeWidth() const { return typeWidth_; }
    // The CHUNKS and TOKENS columns' widths: their base width, or as wide as the longest count at its
    // widest digits.
    int chunksWidth() const { return chunksWidth_; }
    int tokensWidth() const { return tokensWidth_; }
    // The TYPE column's width for labels without a page count ("Markdown", "Pasted").
    static int plainTypeWidth();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void replaceSources(std::vector<model::SourceDocument> sources, std::optional<Uuid> selected);
    // Widens the TYPE, CHUNKS and TOKENS columns for the sources' texts; the view lays its rows out
    // again when they change.
    void fitColumns();

    std::vector<model::SourceDocument> sources_;
    std::optional<Uuid> selected_;
    int typeWidth_;
    int chunksWidth_;
    int tokensWidth_;
};

// Draws the header row and the source rows in fixed columns: DOCUMENT 180 (elided), TYPE 70, CHUNKS
// 60 and TOKENS 70 right-aligned (each wider when the model's texts need it), a flexible gap, STATUS
// 90 with the status badge, which takes the gap before it when its label is longer.
class SourceRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit SourceRowDelegate(QObject* parent = nullptr);
    ~SourceRowDelegate() override;

    static constexpr int kDocumentWidth = 180;
    static constexpr int kTypeWidth = 70;
    static constexpr int kChunksWidth = 60;
    static constexpr int kTokensWidth = 70;
    static constexpr int kStatusWidth = 90;
    static constexpr int kColumnGap = 8;
    static constexpr int kPadX = 10;

    // The narrowest a row can be without overlapping columns or cutting a status badge, with TYPE,
    // CHUNKS and TOKENS columns of the widths given.
    static int minimumRowWidth(int typeWidth, int chunksWidth = kChunksWidth, int tokensWidth = kTokensWidth);
    // The font of the rows' texts.
    static const QFont& rowFont();
    // The room the longest status badge takes, at least kStatusWidth.
    static int statusWidth();

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    std::unique_ptr<StatusBadge> badge_;  // drawn into each row's status cell
};

// The list itself, frameless on a clear background (the page draws the frame around it). Rows are
// laid out in one uniform height, only those in view are drawn, and the selection is the
// document's, drawn by the delegate: the view's own selection is off. Rows that their counts make
// wider than the view scroll sideways: the table never widens the window.
class SourceTableView : public QListView {
    Q_OBJECT

public:
    explicit SourceTableView(QWidget* parent = nullptr);

    // As wide as a row whose columns hold the plain type labels and counts of the base widths,
    // whatever the sources: wider rows scroll sideways.
    QSize minimumSizeHint() const override;
};

}  // namespace lumisk::screens

#pragma once
// How the Index page draws its chunk browser's rows: a source's header (name, status pill, chunk and
// token counts), a chunk card (number and breadcrumb, embedding pill, token count, contextual note,
// generated questions, the whole text, the parent line) or "No chunks yet.". Rows are painted, not
// built from widgets, and measured for the width the list gives them, keeping clear of the list's
// scroll bar. Each row is measured once per width and a painted card keeps its laid-out text for a
// while, so a scroll frame shapes only the text that comes into sight. GUI thread.

#include <QStyledItemDelegate>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lumisk::screens {

class ChunkBrowserModel;

class ChunkCardDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // `width` answers the width rows are laid out for (the list's viewport).
    ChunkCardDelegate(const ChunkBrowserModel* model, std::function<int()> width, QObject* parent = nullptr);
    ~ChunkCardDelegate() override;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // While the list lays its rows out, each row's size is the best known: measured, or, for a row
    // never measured, an estimate from its texts' lengths; the list is placed whole at once, so it is
    // never blank. Between layouts each row answers the size it was placed at.
    void setLayingOut(bool layingOut) { layingOut_ = layingOut; }
    // Measures the rows from `first` to `last` that were never measured or changed since; true when
    // one of them now differs from where the list placed it (the list is laid out again then).
    bool measureRows(int first, int last) const;
    // Measures rows never measured, from the top, for about `budgetNs`; `moved` is set when one of
    // them differs from where it was placed. True once every row is measured.
    bool measureSome(qint64 budgetNs, bool& moved) const;

    // How many rows from the first on have been measured for the present width, those forgotten since
    // included: all of them once the list has measured its way to its end.
    int rowsMeasuredFromTop() const;
    bool allMeasuredFromTop() const;
    // The first row that had been measured, and so placed, and changed since the last call: the
    // list is laid out again from there. Nothing when only rows not yet placed changed.
    std::optional<int> takeFirstPlacedForgotten();
    // How many rows were measured and painted so far: what the page's laziness is checked by.
    long long measuredRows() const { return measured_; }
    long long paintedRows() const { return painted_; }

    // The texts of a chunk row as drawn, in order (header, pill, tokens, note, questions…, text,
    // parent line); tests read the cards through this.
    static QStringList chunkTexts(const ChunkBrowserModel& model, int row);
    // The lines each wrapped text of a chunk row is drawn on, for a row `rowWidth` wide: the texts of
    // chunkTexts less the pill and the token count.
    static QList<QStringList> chunkLines(const ChunkBrowserModel& model, int row, int rowWidth);
    // The texts of a source row as drawn (name, status, counts).
    static QStringList sourceTexts(const ChunkBrowserModel& model, int row);

    // The width a row's card takes of the row's width: the rest keeps it clear of the scroll bar.
    static int cardWidth(int rowWidth);

private:
    struct PaintCache;

    void forget();
    // The other rows keep their sizes: the list lays them out again without measuring them.
    void forgetRows(int first, int last);
    // The rows' width, starting the heights afresh when it or the number of rows changed.
    int rowWidth() const;
    int exactHeight(int row, int rowWidth) const;
    int measure(int row, int width) const;
    int estimate(int row, int width) const;

    const ChunkBrowserModel* model_;
    std::function<int()> width_;
    // Per row for heightsWidth_: its height, or one of these until it is measured.
    static constexpr int kNeverMeasured = -1, kForgotten = -2;
    mutable std::vector<int> heights_;
    // Per row: the height the list last placed it at, or kNeverMeasured.
    mutable std::vector<int> placed_;
    mutable int heightsWidth_ = -1;
    mutable std::size_t nextToMeasure_ = 0;
    bool layingOut_ = false;
    std::optional<int> firstPlacedForgotten_;
    std::unique_ptr<PaintCache> cache_;
    mutable long long measured_ = 0;
    mutable long long painted_ = 0;
};

}  // namespace lumisk::screens

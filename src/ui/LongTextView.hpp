#pragma once
// A plain text shown whole: a model's reply, a run's value, a file's code. It can run to megabytes
// while a window shows a few thousand characters of it, so only what shows is laid out. The text is
// cut into pieces at its line breaks, and a paragraph longer than kLongTextPieceChars into pieces at
// a space near that length (or anywhere, in a run without one): a display-only break, the text and
// what is copied keep it as written. A piece wraps at word boundaries, a word wider than the line
// anywhere. A piece's height is estimated until it is first painted, then laid out once per width
// and font; the sizes a layout pass asks for read those heights, never a fresh layout.
//
// The text is shown whole up to kLongTextShownChars; past that a line at its top and at its end says
// how much is shown, and Copy takes the whole text. Selectable with the mouse (drag, shift-click,
// double-click a word) and the keyboard (arrows, Home, End with Shift; Ctrl+A). Copy (Ctrl+C and the
// context menu) copies the selection, or the whole text when nothing is selected; a selection that
// runs to the end of the shown part copies on to the end of the whole text. A long copy is made off
// the GUI thread. Undo and every other shortcut pass on to the window. GUI thread.

#include <QFont>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QTextLayout;

namespace lumisk::ui {

// Shown whole up to here: far more than anyone reads in a window, and still laid out in pieces.
inline constexpr qsizetype kLongTextShownChars = qsizetype{1} << 20;
// A paragraph is laid out in pieces of about this many characters.
inline constexpr qsizetype kLongTextPieceChars = 2048;

class LongTextView : public QWidget {
    Q_OBJECT

public:
    explicit LongTextView(QWidget* parent = nullptr);
    ~LongTextView() override;

    void setText(const QString& text);
    // A UTF-8 text, kept as given (moved in, it is not copied): only the shown part is converted
    // here, the rest when it is copied, off the GUI thread.
    void setUtf8Text(std::string utf8);
    // The same, shared with the caller.
    void setUtf8Text(std::shared_ptr<const std::string> utf8);
    // Whether the text was given as this UTF-8: a caller that redraws often sets it only when not.
    bool holdsUtf8(std::string_view utf8) const { return wholeUtf8_ && *wholeUtf8_ == utf8; }
    // The whole text (converted here when it was given as UTF-8).
    QString text() const;
    // The part shown, the whole text unless isCut().
    const QString& shownText() const { return shown_; }
    bool isCut() const { return wholeLength_ > shown_.size(); }
    // The text's length in UTF-16 units.
    qsizetype length() const { return wholeLength_; }
    // The note that says how much is shown; empty unless isCut().
    QString cutNote() const;

    void setTextColor(const QColor& color);
    // A rounded rectangle of `fill` behind the text and its margins.
    void setBackground(const QColor& fill, qreal radius);
    // The width sizeHint() asks for at most (the text wraps to it); 80 average characters unless set.
    void setPreferredTextWidth(int width);

    // The selection, as offsets into the shown text; equal when nothing is selected.
    qsizetype selectionStart() const { return std::min(anchor_, cursor_); }
    qsizetype selectionEnd() const { return std::max(anchor_, cursor_); }
    bool hasSelection() const { return anchor_ != cursor_; }
    void setSelection(qsizetype start, qsizetype end);
    void selectAll();
    QString selectedText() const;

    // Puts the selection (or the whole text) on the clipboard; copied() follows once it is there.
    void copy();
    // The context menu's items.
    QAction* copyAction() const { return copyAction_; }
    QAction* selectAllAction() const { return selectAllAction_; }
    // How many piece layouts were made since the width or the font last changed: what painting and
    // selecting have cost so far.
    int laidPieceCount() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

signals:
    void copied();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct Piece {
        qsizetype start = 0;
        qsizetype length = 0;
    };
    struct Laid;

    void setShown(QString shown, qsizetype wholeLength);
    void forgetLayout();
    // The pieces' heights at `textWidth`, estimated; the width and font laid out now keep theirs.
    void useWidth(int textWidth) const;
    int estimatedHeight(const Piece& piece, int textWidth) const;
    int estimatedTotal(int textWidth) const;
    QTextLayout& laidPiece(int index) const;
    int pieceAt(qreal y) const;
    int pieceHolding(qsizetype position) const;
    qreal pieceTop(int index) const;
    void refreshTops() const;
    int textWidthOf(int width) const;
    int noteHeight() const;
    int naturalTextWidth() const;
    qsizetype positionAt(QPointF point) const;
    QRectF cursorRect(qsizetype position) const;
    qsizetype lineMove(qsizetype from, int lines) const;
    qsizetype lineEdge(qsizetype from, bool end) const;
    void moveCursor(qsizetype to, bool extend);
    void ensureVisible(qsizetype position);

    QString whole_;                                 // the whole text, unless given as UTF-8
    std::shared_ptr<const std::string> wholeUtf8_;  // the whole text when given as UTF-8
    qsizetype wholeLength_ = 0;
    QString shown_;
    std::vector<Piece> pieces_;
    QColor color_;
    QColor fill_;
    qreal radius_ = 0;
    int preferredWidth_ = -1;

    // The layout at one width and font.
    mutable std::unique_ptr<Laid> laid_;
    // Recent estimated totals at other widths: a layout pass asks at a few.
    mutable std::vector<std::pair<int, int>> estimates_;
    mutable int natural_ = -1;

    qsizetype anchor_ = 0;
    qsizetype cursor_ = 0;
    bool selecting_ = false;
    QAction* copyAction_;
    QAction* selectAllAction_;
};

}  // namespace lumisk::ui

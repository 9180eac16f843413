#pragma once
// Plain text laid out as it was written, within a number of lines. Each line break (\n, \r\n or a
// lone \r) starts a new line; a line wider than the width wraps at word boundaries, or anywhere in a
// word wider than the line. When more rendered lines would follow than the limit lets through, the
// last shown line ends in "…". Lines sit at the leading edge, or at the trailing edge or the centre
// of the width when asked. ClampedText is the layout, for rows painted by hand; ClampedLabel draws
// one in a widget layout. GUI thread.

#include <QLabel>
#include <QStringList>
#include <array>
#include <memory>

class QPainter;

namespace lumisk::ui {

class ClampedText {
public:
    static constexpr int kAllLines = 0;

    ClampedText() = default;
    // `maxLines` of kAllLines (or below) shows the whole text; `horizontal` places the lines (left,
    // right or centre).
    ClampedText(const QString& text, const QFont& font, int width, int maxLines = kAllLines,
                Qt::Alignment horizontal = Qt::AlignLeft);

    const QString& text() const;  // as given
    int width() const;            // the width it was laid out for
    // The shown lines' height, in whole pixels; an empty text takes one line.
    int height() const;
    // The widest shown line, at most the width (a word wider than the line is broken).
    int naturalWidth() const;
    int lineCount() const;
    // Whether text was left out, so that the last line ends in "…".
    bool isCut() const;
    // How many of the shown lines, from the first, end within `height` (at least one).
    int linesWithin(int height) const;
    // Each shown line as drawn, without its line break and trailing spaces.
    QStringList lines() const;

    // Draws the lines in `color` with `topLeft` as the first line's top left.
    void draw(QPainter* painter, QPointF topLeft, const QColor& color) const;

private:
    struct Laid;
    std::shared_ptr<const Laid> laid_;  // shared by copies: one layout per text
};

// A plain-text label that shows at most `maxLines` lines of its text at its width (kAllLines: all of
// them), and no more lines than its height holds, the last ending in "…" when text is left out.
// text() stays the text as given; the label is as tall as its lines at the width a layout gives it.
// Its alignment's horizontal part places the lines; the vertical part places the block of them.
class ClampedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ClampedLabel(int maxLines, QWidget* parent = nullptr);
    ClampedLabel(const QString& text, int maxLines, QWidget* parent = nullptr);

    int maxLines() const { return maxLines_; }
    // The text as the label lays it out now, at its current size.
    ClampedText shown() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Laid {
        ClampedText text;
        int lines = -1;
        Qt::Alignment alignment;
    };

    ClampedText laidOut(int width, int maxLines, Qt::Alignment horizontal) const;
    Qt::Alignment horizontal() const { return alignment() & Qt::AlignHorizontal_Mask; }

    int maxLines_;
    // The recent layouts, reused while the text and font stay: a layout pass asks for the height at
    // a few widths, and painting for the lines at the current one, again and again.
    mutable std::array<Laid, 4> laid_;
    mutable std::size_t nextLaid_ = 0;
    mutable QString laidText_;
    mutable QFont laidFont_;
};

}  // namespace lumisk::ui

#pragma once
// A one-line label that gives up width when space is short: it draws its text cut with an ellipsis
// (at the end, or in the middle). Line breaks in the text are drawn as spaces. Cut, it shows the whole
// text in its tooltip (cutToolTip: as much as a tooltip holds, saying when it holds less), unless the
// caller has set a tooltip of its own. A label that shows a model's or a file's text also offers Copy
// of the whole text in its context menu. Only the part of a long text that a line can show is laid
// out.

#include <QLabel>

namespace lumisk::ui {

class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text = {}, Qt::TextElideMode mode = Qt::ElideRight,
                         QWidget* parent = nullptr);

    // As narrow as an ellipsis (or the whole text, when that is narrower); as wide as the whole text
    // when there is room; one line high.
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    // Whether the text is drawn cut at the current width (the same test the painting makes).
    bool isElided() const;
    // Copy in the context menu takes the whole text, and the tooltip of a cut text says so. Off, the
    // context menu is the parent's.
    void setOffersCopy(bool offers) { offersCopy_ = offers; }
    bool offersCopy() const { return offersCopy_; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The text as one line, bounded to what a line can show.
    QString shownLine() const;
    // One line's height with the label's margins.
    int lineHeight() const;

    Qt::TextElideMode mode_;
    bool offersCopy_ = false;
};

// An elided label in `font` and `color`: for a text that grows with the data (a count, a name, a
// path) in a row of controls that keep their width, so the row gives way instead of the window.
ElidedLabel* elidedLabel(const QString& text, const QFont& font, const QColor& color,
                         QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideRight);

}  // namespace lumisk::ui

#pragma once
// A check box whose label gives up width when space is short: the label is drawn cut with "…" while
// its kept tail (" · 42 chunks") stays whole, and the whole label shows in the tooltip. text() is
// always the whole label. As narrow as its box, an ellipsis and the tail; as wide as the whole label
// when there is room. The label is a name as the user typed it: an "&" is drawn, never a shortcut, and
// a line break is drawn as a space.

#include <QCheckBox>
#include <QStyleOptionButton>

namespace lumisk::ui {

class ElidedCheckBox : public QCheckBox {
    Q_OBJECT

public:
    explicit ElidedCheckBox(const QString& text, QWidget* parent = nullptr);

    // Hides the base's setText, which makes a shortcut of any "&" in the label.
    void setText(const QString& text);

    // The end of the label that is never cut (empty: the label is cut at its end).
    void setKeptTail(const QString& tail);
    // The label as drawn at the current width.
    QString shownText() const;
    bool isElided() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The room the label has beside the box at the current width.
    int labelRoom() const;
    // The style's option for drawing or measuring `shown`, a part of the label on one line.
    QStyleOptionButton optionFor(const QString& shown) const;
    void refreshToolTip();

    QString tail_;
};

}  // namespace lumisk::ui

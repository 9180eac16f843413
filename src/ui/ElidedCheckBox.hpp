#pragma once
// A check box whose label gives up width when space is short: the label is drawn cut with "…" while
// its kept tail (" · 42 chunks") stays whole, and the whole label shows in the tooltip. text() is
// always the whole label. As narrow as its box, an ellipsis and the tail; as wide as the whole label
// when there is room. The label is a name as the user typed it: an "&" is drawn, never a shortcut.

#include <QCheckBox>

namespace lumisk::ui {

class ElidedCheckBox : public QCheckBox {
    Q_OBJECT

public:
    explicit ElidedCheckBox(const QString& text, QWidget* parent = nullptr);

    // The end of the label that is never cut (empty: the label is cut at its end).
    void setKeptTail(const QString& tail);
    // The label as drawn at the current width.
    QString shownText() const;
    bool isElided() const { return shownText() != text(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The room the label has beside the box at the current width.
    int labelRoom() const;
    void refreshToolTip();

    QString tail_;
};

}  // namespace lumisk::ui

#pragma once
// A strip that scrolls its content sideways only, for a part of a card that may need more width than
// the card has (members nested to any depth). It is as tall as its content at the width it is given,
// plus the scroll bar while one shows; its content is never narrower than the content's minimum
// width. Its own minimum width is small, so it never widens the card around it. A text field or a
// wrapped text in it is never wider than its view, so that scrolled to, it shows whole however wide
// the content is. Turns of the wheel up and down pass on to the scroll area around it.

#include <QScrollArea>

namespace lumisk::ui {

class SidewaysScrollArea : public QScrollArea {
    Q_OBJECT

public:
    explicit SidewaysScrollArea(QWidget* content, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // Whether the content is wider than the strip, so that the scroll bar shows.
    bool scrolls() const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int contentMinimumWidth() const;
    void keepFieldsWithinView();
};

}  // namespace lumisk::ui

#pragma once
// The top bar's tab strip: six TabStripButtons in a row on a faint rounded background, always 460
// wide, so that nothing beside it moves its tabs. Its buttons share the width equally while every
// label fits its share; past that a long label keeps what it needs and the others share the rest. A
// font too wide for every symbol and title in 460 squeezes the padding, then leaves the symbols out,
// never the texts, and the pills never touch; only titles wider than 460 by themselves widen it.

#include <QFrame>
#include <vector>

namespace lumisk::ui {

class TabStripButton;

class TabStrip : public QFrame {
    Q_OBJECT

public:
    static constexpr int kWidth = 460, kInset = 3, kSpacing = 2;

    explicit TabStrip(QWidget* parent = nullptr);

    // Takes the button as a child and places it after the others.
    void addButton(TabStripButton* button);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The buttons' widths for labels `labelWidths` in `available` pixels: each label gets the same
    // padding on both sides (up to `maxPadding`), and the narrow ones widen to an equal share. The
    // widths add up to `available` whenever the labels fit in it.
    static std::vector<int> buttonWidths(const std::vector<int>& labelWidths, int available, int maxPadding);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeButtons();

    std::vector<TabStripButton*> buttons_;
};

}  // namespace lumisk::ui

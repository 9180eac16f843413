/*
 * Lays the tab buttons out in one row at whole-pixel widths. The size hints add up the titles'
 * minimum widths with the same insets and gaps that placeButtons takes off again, so a strip at
 * its hinted size has room for every title. Adding a button and resizing both end in placeButtons,
 * which picks symbols or titles alone for the row, has buttonWidths split the space, then moves
 * each button.
 */
#include "ui/TabStrip.hpp"

#include <algorithm>
#include <numeric>

#include "ui/Colors.hpp"
#include "ui/TabStripButton.hpp"

namespace lumisk::ui {

TabStrip::TabStrip(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("tabStrip"));
    setStyleSheet(QStringLiteral("#tabStrip { background: %1; border-radius: 8px; }")
                      .arg(Colors::css(Colors::faded(Colors::primary(), 0.06))));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TabStrip::addButton(TabStripButton* button)
{
    button->setParent(this);
    buttons_.push_back(button);
    setFixedSize(sizeHint());
    updateGeometry();
    // A new button can leave the fixed size as it was, and then no resize event comes to place the
    // row.
    placeButtons();
}

QSize TabStrip::minimumSizeHint() const
{
    // The cast comes before the subtraction: an unsigned size of 0 less 1 would wrap round. Six
    // buttons give 6 + 10 = 16 before any title.
    int width = 2 * kInset + kSpacing * std::max(0, static_cast<int>(buttons_.size()) - 1);
    int height = 0;
    for (const TabStripButton* button : buttons_) {
        width += button->minimumSizeHint().width();
        height = std::max(height, button->sizeHint().height());
    }
    return {width, height + 2 * kInset};
}

QSize TabStrip::sizeHint() const
{
    const QSize minimum = minimumSizeHint();
    return {std::max(kWidth, minimum.width()), minimum.height()};
}

std::vector<int> TabStrip::buttonWidths(const std::vector<int>& labelWidths, int available, int maxPadding)
{
    const int count = static_cast<int>(labelWidths.size());
    if (count == 0) return {};
    const int labels = std::accumulate(labelWidths.begin(), labelWidths.end(), 0);
    const int padding = std::clamp((available - labels) / (2 * count), 0, maxPadding);
    std::vector<int> widths(labelWidths.size());
    std::transform(labelWidths.begin(), labelWidths.end(), widths.begin(),
                   [padding](int label) { return label + 2 * padding; });
    if (std::accumulate(widths.begin(), widths.end(), 0) >= available) return widths;

    // Raise the narrow buttons to a common share; a button wider than the share keeps its width.
    std::vector<bool> keeps(widths.size(), false);
    int share = 0, rest = 0;
    // Each round takes the buttons wider than the share out and divides the remainder again.
    // Labels 50, 60 and 150 in 301 with padding 2 become 54, 64 and 154: the share starts at 100,
    // 154 is kept, and 147 over two gives 74 and 73. The row is narrower than `available` here, so
    // at least one button never exceeds the share and the divisor stays above 0.
    for (bool changed = true; changed;) {
        changed = false;
        int kept = 0, keeping = 0;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            if (!keeps[i]) continue;
            kept += widths[i];
            ++keeping;
        }
        share = (available - kept) / (count - keeping);
        rest = (available - kept) % (count - keeping);
        for (std::size_t i = 0; i < widths.size(); ++i) {
            if (!keeps[i] && widths[i] > share) {
                keeps[i] = true;
                changed = true;
            }
        }
    }
    for (std::size_t i = 0; i < widths.size(); ++i) {
        if (keeps[i]) continue;
        widths[i] = share + (rest > 0 ? 1 : 0);  // the odd pixels go to the first shared buttons
        rest = std::max(0, rest - 1);
    }
    return widths;
}

void TabStrip::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    placeButtons();
}

void TabStrip::placeButtons()
{
    const int available =
        width() - 2 * kInset - kSpacing * std::max(0, static_cast<int>(buttons_.size()) - 1);
    // With their symbols while they all fit, else the titles alone.
    // A button widened to a common share could have room for its symbol where its neighbours have
    // none: the row decides for every button.
    std::vector<int> labels;
    for (const TabStripButton* button : buttons_) labels.push_back(button->widthWithSymbol());
    const bool symbols = std::accumulate(labels.begin(), labels.end(), 0) <= available;
    if (!symbols) {
        labels.clear();
        for (const TabStripButton* button : buttons_) labels.push_back(button->minimumSizeHint().width());
    }
    // The labels already hold the least padding, so only the 5 - 3 = 2 above it is left to hand
    // out on each side.
    const std::vector<int> widths =
        buttonWidths(labels, available, TabStripButton::kPadding - TabStripButton::kMinPadding);
    int x = kInset;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        buttons_[i]->setShowsSymbol(symbols);
        buttons_[i]->setGeometry(x, kInset, widths[i], height() - 2 * kInset);
        x += widths[i] + kSpacing;
    }
}

}  // namespace lumisk::ui

#pragma once
// One button of the top bar's tab strip: the tab's symbol and title side by side, centred, white on
// the accent colour when selected, else in the text colour on nothing. Its size hint is what the
// symbol and title need with room on either side. Its minimum is the title alone with a little room on
// either side: where the strip is too narrow for the symbols they are left out, never the title, and
// a selected pill never runs into its neighbour.

#include <QAbstractButton>

namespace lumisk::ui {

class TabStripButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int kPadding = 5;     // on either side of the symbol and title, when there is room
    static constexpr int kMinPadding = 3;  // on either side, however narrow the strip

    TabStripButton(const QString& symbol, const QString& title, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return selected_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The symbol and title side by side, or the title alone when the strip leaves the symbols out.
    int contentWidth() const;
    // The strip shows every symbol of its row or none, so it decides for all of its buttons.
    void setShowsSymbol(bool shows);
    bool showsSymbol() const { return showsSymbol_; }
    // The symbol and title with the least room on either side.
    int widthWithSymbol() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    bool selected_ = false;
    bool showsSymbol_ = true;
};

}  // namespace lumisk::ui

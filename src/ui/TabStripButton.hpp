#pragma once
// One button of the top bar's tab strip: the tab's symbol and title side by side, centred, white on
// the accent colour when selected, else in the text colour on nothing. Its size hint is what the
// symbol and title need with room on either side; its minimum is the symbol and title alone.

#include <QAbstractButton>

namespace lumisk::ui {

class TabStripButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int kPadding = 5;  // on either side of the symbol and title, when there is room

    TabStripButton(const QString& symbol, const QString& title, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return selected_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    bool selected_ = false;
};

}  // namespace lumisk::ui

#pragma once
// One button of the top bar's tab strip: the tab's symbol and title side by side, centred, white on
// the accent colour when selected, else in the text colour on nothing. Its size hint is exactly what
// the symbol and title need, so the strip can tell whether its six buttons fit.

#include <QAbstractButton>

namespace lumisk::app {

class TabStripButton : public QAbstractButton {
    Q_OBJECT

public:
    TabStripButton(const QString& symbol, const QString& title, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return selected_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    bool selected_ = false;
};

}  // namespace lumisk::app

#pragma once
// A small spinning ring in the secondary colour for work under way; it turns only while shown and
// lets clicks through to what it sits on (a disabled button, for one).

#include <QTimer>
#include <QWidget>

namespace lumisk::ui {

class Spinner : public QWidget {
    Q_OBJECT

public:
    explicit Spinner(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer timer_;
    int step_ = 0;
};

}  // namespace lumisk::ui

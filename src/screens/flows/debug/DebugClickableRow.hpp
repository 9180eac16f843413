#pragma once
// A row of the Trace and Issues tabs whose whole area, its empty parts included, takes a click.

#include <QWidget>

namespace lumisk::screens::debug {

class DebugClickableRow : public QWidget {
    Q_OBJECT

public:
    explicit DebugClickableRow(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool pressed_ = false;
};

}  // namespace lumisk::screens::debug

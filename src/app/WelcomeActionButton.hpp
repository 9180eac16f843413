#pragma once
// A tile of the welcome window's left column: an accent icon tile, the action's title and subtitle,
// and the shortcut as a hint at the right. The whole rounded area is the button; it is faintly
// filled while the pointer is over it.

#include <QAbstractButton>

namespace lumisk::app {

class WelcomeActionButton : public QAbstractButton {
    Q_OBJECT

public:
    WelcomeActionButton(const QString& title, const QString& subtitle, const QString& systemImage,
                        const QString& shortcut, QWidget* parent = nullptr);

    bool isHovered() const { return hovered_; }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hovered_ = false;
};

}  // namespace lumisk::app

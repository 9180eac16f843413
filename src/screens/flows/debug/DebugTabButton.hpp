#pragma once
// One tab button of the debug area's header: the tab's symbol and title, and for a count of at
// least 1 a badge on a capsule of the count's tint. Drawn on a faint rounded fill when selected or
// hovered; the text is the primary colour when selected, else secondary.

#include <QAbstractButton>
#include <QColor>
#include <optional>

namespace lumisk::screens::debug {

class DebugTabButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int kHeight = 24;

    DebugTabButton(const QString& symbol, const QString& title, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    // No badge for none or for a count below 1.
    void setCount(std::optional<int> count, const QColor& tint);
    std::optional<int> count() const { return count_; }
    const QColor& countTint() const { return countTint_; }
    // The badge's text, empty when no badge is drawn.
    QString badgeText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QFont titleFont() const;
    int badgeWidth() const;

    QString symbol_;
    bool selected_ = false;
    bool hovered_ = false;
    std::optional<int> count_;
    QColor countTint_;
};

}  // namespace lumisk::screens::debug

#pragma once
// A rounded square filled with a gradient of the tint (full at the top-left, 72 % at the
// bottom-right) holding a white symbol, with a soft shadow of the tint under it.

#include <QColor>
#include <QWidget>
#include <optional>

namespace lumisk::ui {

class AccentIconTile : public QWidget {
    Q_OBJECT

public:
    // The symbol is 0.48 × size unless symbolSize is given; the corner radius is 0.32 × size.
    AccentIconTile(QString systemImage, QColor tint, int size, std::optional<qreal> symbolSize = {},
                   QWidget* parent = nullptr);

    qreal cornerRadius() const { return 0.32 * size_; }
    qreal symbolSize() const { return symbolSize_.value_or(0.48 * size_); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString systemImage_;
    QColor tint_;
    int size_;
    std::optional<qreal> symbolSize_;
};

}  // namespace lumisk::ui

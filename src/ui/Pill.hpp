#pragma once
// A tinted capsule label: an optional symbol and a short text in the tint, on the tint at 15 %
// with a 1-pixel border at 30 %.

#include <QColor>
#include <QString>
#include <QWidget>

namespace lumisk::ui {

class Pill : public QWidget {
    Q_OBJECT

public:
    Pill(QString text, QColor tint, QString systemImage = {}, QWidget* parent = nullptr);

    void setText(const QString& text);
    void setTint(const QColor& tint);
    const QString& text() const { return text_; }
    const QColor& tint() const { return tint_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor tint_;
    QString systemImage_;
};

}  // namespace lumisk::ui

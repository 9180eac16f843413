#pragma once
// A tinted capsule label: an optional symbol and a short text in the tint, on the tint at 15 %
// with a 1-pixel border at 30 %. StatusBadge and QuestionStatusBadge are pills with fixed texts.

#include <QColor>
#include <QString>
#include <QWidget>

#include "model/RagRecords.hpp"

namespace lumisk::app {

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

// "Ready" in green; "3 oversized", "1 empty page", "2 empty pages" in orange.
class StatusBadge : public Pill {
    Q_OBJECT
public:
    explicit StatusBadge(const model::SourceStatus& status, QWidget* parent = nullptr);
    void setStatus(const model::SourceStatus& status);
};

// "Not evaluated" in the secondary colour, "Passing" in green, "Failing" in red.
class QuestionStatusBadge : public Pill {
    Q_OBJECT
public:
    explicit QuestionStatusBadge(model::QuestionStatus status, QWidget* parent = nullptr);
    void setStatus(model::QuestionStatus status);
};

}  // namespace lumisk::app

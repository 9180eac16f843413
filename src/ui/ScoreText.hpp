#pragma once
// A labelled score: the label in the secondary colour, then the value with exactly two fraction
// digits in the current locale (semibold when emphasized), both in the caption style.

#include <QWidget>

class QLabel;

namespace lumisk::ui {

class ScoreText : public QWidget {
    Q_OBJECT

public:
    ScoreText(const QString& label, double value, bool emphasized, QWidget* parent = nullptr);

    void setValue(double value);
    QString valueText() const;

    // The value as shown: two fraction digits in the current locale ("0.50", or "0,50").
    static QString format(double value);

private:
    QLabel* value_;
};

}  // namespace lumisk::ui

#pragma once
// A setting's row in the flow inspector: its caption, a stepper (− and +) that moves the value by
// a step within a range, and the stored value. The stepper shows the stored value as it is, also
// one outside the range (a hand-edited file); a step lands inside the range.

#include <QWidget>
#include <cstdint>
#include <functional>

class QLabel;
class QToolButton;

namespace lumisk::screens {

class FlowStepper : public QWidget {
public:
    FlowStepper(const QString& caption, std::int64_t lowest, std::int64_t highest, std::int64_t step,
                std::function<void(std::int64_t)> write, QWidget* parent = nullptr);

    void sync(std::int64_t value);
    std::int64_t value() const { return value_; }

    QToolButton* decrementButton() const { return decrement_; }
    QToolButton* incrementButton() const { return increment_; }
    QLabel* valueLabel() const { return valueLabel_; }

private:
    void stepBy(std::int64_t direction);

    std::int64_t lowest_;
    std::int64_t highest_;
    std::int64_t step_;
    std::int64_t value_ = 0;
    std::function<void(std::int64_t)> write_;
    QToolButton* decrement_;
    QToolButton* increment_;
    QLabel* valueLabel_;
};

}  // namespace lumisk::screens

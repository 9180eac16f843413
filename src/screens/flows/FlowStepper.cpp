#include "screens/flows/FlowStepper.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <algorithm>

#include "ui/ElidedLabel.hpp"
#include "ui/Fonts.hpp"
#include "ui/Labels.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;

FlowStepper::FlowStepper(const QString& caption, std::int64_t lowest, std::int64_t highest, std::int64_t step,
                         std::function<void(std::int64_t)> write, QWidget* parent)
    : QWidget(parent), lowest_(lowest), highest_(highest), step_(step), write_(std::move(write))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* label = new QLabel(caption, this);
    label->setFont(Fonts::caption());
    row->addWidget(label);
    row->addStretch(1);

    const auto makeButton = [this](const QString& text, const QString& name) {
        auto* button = new QToolButton(this);
        button->setText(text);
        button->setAccessibleName(name);
        return button;
    };
    decrement_ = makeButton(QStringLiteral("\u2212"), QStringLiteral("Decrement"));
    increment_ = makeButton(QStringLiteral("+"), QStringLiteral("Increment"));
    connect(decrement_, &QToolButton::clicked, this, [this] { stepBy(-1); });
    connect(increment_, &QToolButton::clicked, this, [this] { stepBy(1); });
    row->addWidget(decrement_);
    row->addWidget(increment_);

    // A stored value may have any number of digits: past the room it keeps, it is cut with "…".
    valueLabel_ = new ElidedLabel({}, Qt::ElideRight, this);
    valueLabel_->setFont(Fonts::caption());
    valueLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Room for the widest value, so the row stays still while stepping.
    valueLabel_->setMinimumWidth(valueLabel_->fontMetrics().horizontalAdvance(QStringLiteral("00000")));
    row->addWidget(valueLabel_);
    sync(lowest_);
}

void FlowStepper::sync(std::int64_t value)
{
    value_ = value;
    setTextIfChanged(valueLabel_, QString::number(static_cast<long long>(value)));
    decrement_->setEnabled(value > lowest_);
    increment_->setEnabled(value < highest_);
}

void FlowStepper::stepBy(std::int64_t direction)
{
    // A stored value outside the range comes back inside it with the first step.
    const std::int64_t next = std::clamp(value_ + direction * step_, lowest_, highest_);
    if (next == value_) return;
    sync(next);
    write_(next);
}

}  // namespace lumisk::screens

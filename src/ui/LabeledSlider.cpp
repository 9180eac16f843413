/*
 * Maps a floating-point range onto an integer slider and back. The exact value is kept in value_
 * beside the slider's step: a user's move derives value_ from the step, while setValue stores the
 * value and derives the step.
 */
#include "ui/LabeledSlider.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ui/Fonts.hpp"
#include "ui/HelpButton.hpp"
#include "ui/Labels.hpp"
#include "ui/ValueControls.hpp"

namespace lumisk::ui {

LabeledSlider::LabeledSlider(const QString& label, double value, double minimum, double maximum,
                             const QString& displayValue, std::optional<GlossaryTopic> helpTopic,
                             QWidget* parent)
    : QWidget(parent), minimum_(minimum), maximum_(std::max(minimum, maximum)), value_(value)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    auto* name = new QLabel(label, this);
    name->setFont(Fonts::subheadline());
    row->addWidget(name);
    if (helpTopic) {
        help_ = new HelpButton(*helpTopic, this);
        row->addWidget(help_);
    }
    row->addStretch(1);
    display_ = secondaryLabel(displayValue, Fonts::subheadline(), this);
    row->addWidget(display_);
    column->addLayout(row);

    slider_ = new Slider(Qt::Horizontal, this);
    slider_->setRange(0, kSteps);
    // Set before the connection below, so the initial position neither emits valueEdited nor
    // rounds value_.
    slider_->setValue(position(value));
    column->addWidget(slider_);
    connect(slider_, &QSlider::valueChanged, this, [this](int step) {
        // With a range of 0 to 50, step 2500 gives 12.5. The product is a double, so the division
        // keeps its fraction.
        value_ = minimum_ + (maximum_ - minimum_) * step / kSteps;
        emit valueEdited(value_);
    });
}

int LabeledSlider::position(double value) const
{
    // An empty range would divide by zero, and NaN has no step to round to.
    if (maximum_ <= minimum_ || !std::isfinite(value)) return 0;
    const double share = std::clamp((value - minimum_) / (maximum_ - minimum_), 0.0, 1.0);
    return static_cast<int>(std::lround(share * kSteps));
}

void LabeledSlider::setValue(double value)
{
    value_ = value;
    // Without the blocker the handler would replace value_ with the rounded step: in a range of 0
    // to 3, the value 1 lands on step 3333 and would come back as 0.9999.
    const QSignalBlocker blocker(slider_);
    slider_->setValue(position(value));
}

void LabeledSlider::setDisplayValue(const QString& text)
{
    setTextIfChanged(display_, text);
}

}  // namespace lumisk::ui

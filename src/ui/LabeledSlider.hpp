#pragma once
// A labelled slider: the label (with the glossary button of its topic when one is given) and the
// caller's display value on one row, the slider under it. The slider has no step; the caller
// formats the value. valueEdited is emitted for the user's moves only, never for setValue.

#include <QWidget>
#include <optional>

#include "ui/GlossaryTopic.hpp"

class QLabel;
class QSlider;

namespace lumisk::ui {

class HelpButton;

class LabeledSlider : public QWidget {
    Q_OBJECT

public:
    LabeledSlider(const QString& label, double value, double minimum, double maximum,
                  const QString& displayValue, std::optional<GlossaryTopic> helpTopic = {},
                  QWidget* parent = nullptr);

    double value() const { return value_; }
    void setValue(double value);
    void setDisplayValue(const QString& text);
    QSlider* slider() const { return slider_; }
    HelpButton* helpButton() const { return help_; }  // null without a topic

signals:
    void valueEdited(double value);

private:
    static constexpr int kSteps = 10000;  // the slider's resolution over the range
    int position(double value) const;

    double minimum_;
    double maximum_;
    double value_;
    QSlider* slider_;
    QLabel* display_;
    HelpButton* help_ = nullptr;
};

}  // namespace lumisk::ui

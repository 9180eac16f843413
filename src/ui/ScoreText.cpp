/*
 * Builds a row of two labels. The number is turned into text by format() both at construction and
 * in setValue(), so equal values read alike in one locale.
 */
#include "ui/ScoreText.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>

#include "ui/Fonts.hpp"
#include "ui/Labels.hpp"

namespace lumisk::ui {

QString ScoreText::format(double value)
{
    // The default locale is read at each call; a value already shown keeps its text until
    // setValue() is called again.
    return QLocale().toString(value, 'f', 2);
}

ScoreText::ScoreText(const QString& label, double value, bool emphasized, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(secondaryLabel(label, Fonts::caption(), this));
    value_ = new QLabel(this);
    value_->setFont(Fonts::withWeight(Fonts::caption(), emphasized ? QFont::DemiBold : QFont::Normal));
    row->addWidget(value_);
    setValue(value);
}

void ScoreText::setValue(double value)
{
    setTextIfChanged(value_, format(value));
}

QString ScoreText::valueText() const
{
    return value_->text();
}

}  // namespace lumisk::ui

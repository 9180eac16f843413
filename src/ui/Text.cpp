/*
 * Leaves an unchanged field alone, since setText would move its cursor.
 */
#include "ui/Text.hpp"

#include <QLineEdit>

namespace lumisk::ui {

void setTextIfDifferent(QLineEdit* field, const QString& text)
{
    if (field->text() != text) field->setText(text);
}

}  // namespace lumisk::ui

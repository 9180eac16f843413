/*
 * Makes a plain QFrame into a line by fixing its thickness and filling it through a style sheet,
 * with the colour computed at creation.
 */
#include "ui/Divider.hpp"

#include <QFrame>

#include "ui/Colors.hpp"

namespace lumisk::ui {

QFrame* divider(Qt::Orientation orientation, QWidget* parent)
{
    auto* line = new QFrame(parent);
    if (orientation == Qt::Horizontal)
        line->setFixedHeight(1);
    else
        line->setFixedWidth(1);
    line->setStyleSheet(
        QStringLiteral("background: %1;").arg(Colors::css(Colors::faded(Colors::primary(), 0.12))));
    return line;
}

}  // namespace lumisk::ui

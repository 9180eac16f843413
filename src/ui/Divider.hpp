#pragma once
// The hairline the screens draw between their parts: one pixel of the text colour at 12 %.

#include <Qt>

class QFrame;
class QWidget;

namespace lumisk::ui {

// Horizontal: one pixel high, as wide as its layout gives it. Vertical: one pixel wide.
QFrame* divider(Qt::Orientation orientation, QWidget* parent = nullptr);

}  // namespace lumisk::ui

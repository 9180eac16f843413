#pragma once
// Symbols keyed by the names the screens use ("hammer.fill"), drawn as our own single-colour SVGs
// in the application's resources and tinted when they are drawn. An unknown name draws nothing.
// GUI thread only.

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace lumisk::ui::Icons {

// True when a drawing exists for the symbol.
bool has(const QString& symbol);

// The symbol as a square pixmap of `size` device-independent pixels in `color`.
QPixmap pixmap(const QString& symbol, int size, const QColor& color);

// The drawing in its own colours (the application's icon).
QPixmap original(const QString& symbol, int size);

// The symbol as an icon in `color` (disabled state drawn faded), made once per symbol and colour.
QIcon icon(const QString& symbol, const QColor& color);

}  // namespace lumisk::ui::Icons

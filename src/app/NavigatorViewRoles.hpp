#pragma once
// The data roles of the navigator's rows, shared by the view and its row painter.

#include <Qt>

namespace lumisk::app::NavigatorRoles {

inline constexpr int kDetail = Qt::UserRole + 1;
inline constexpr int kSymbol = Qt::UserRole + 2;
inline constexpr int kTint = Qt::UserRole + 3;

}  // namespace lumisk::app::NavigatorRoles

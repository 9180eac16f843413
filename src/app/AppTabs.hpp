#pragma once
// The pages of a knowledge index as the shell shows them: title (the tab's raw value) and symbol.

#include <QString>
#include <vector>

#include "model/AppState.hpp"

namespace lumisk::app {

QString tabTitle(model::AppTab tab);
QString tabSymbol(model::AppTab tab);
// Every tab but the Project page, in order: the top bar's buttons.
const std::vector<model::AppTab>& tabStripTabs();

}  // namespace lumisk::app

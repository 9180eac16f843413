#pragma once
// The question asked before a project's knowledge indexes are reset, from the Build menu and from
// the Project page: "Reset this project?" naming the project between straight double quotes.

#include "model/AppState.hpp"

class QWidget;

namespace lumisk::app {

// Asks; on "Reset Project" calls resetProject() (one undo step) and returns true.
bool confirmAndResetProject(model::AppState& state, QWidget* parent = nullptr);

}  // namespace lumisk::app

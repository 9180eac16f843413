#pragma once
// The titles the flow screens give a node: the canvas's card, the inspector's connection rows.

#include <string>

#include "model/AppState.hpp"

namespace lumisk::screens {

// "Start", the agent's name ("Deleted Agent" when it is gone), "Branch", the tool's name ("Deleted
// Tool"), or "." + the End's case name.
std::string nodeTitle(const model::FlowNode& node, const model::AppState& state);
// As nodeTitle, and "?" for a node that is missing.
std::string nodeLabel(const model::FlowNode* node, const model::AppState& state);

}  // namespace lumisk::screens

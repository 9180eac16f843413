#pragma once
// Registers the flow screens with the shell: the flow editor for a selected flow.

namespace lumisk::screens {

void registerFlowScreens();

}  // namespace lumisk::screens

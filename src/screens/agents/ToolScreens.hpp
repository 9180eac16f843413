#pragma once
// Registers the tool screens with the shell: the tool editor for a selected tool.

namespace lumisk::screens {

void registerToolScreens();

}  // namespace lumisk::screens

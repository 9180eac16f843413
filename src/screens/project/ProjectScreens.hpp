#pragma once
// Registers the Project page with the shell.

namespace lumisk::screens {

void registerProjectScreens();

}  // namespace lumisk::screens

#pragma once
// Every screen the studio has, registered with the shell in one call from main (and from the tests
// that open windows).

namespace lumisk::screens {

void registerAllScreens();

}  // namespace lumisk::screens

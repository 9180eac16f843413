#include "screens/Screens.hpp"

#include "screens/knowledge/KnowledgeScreens.hpp"
#include "screens/project/ProjectScreens.hpp"

namespace lumisk::screens {

void registerAllScreens()
{
    registerProjectScreens();
    registerKnowledgeScreens();
}

}  // namespace lumisk::screens

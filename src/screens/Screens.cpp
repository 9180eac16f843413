/*
 * Calls the registration function of each screen group in turn: project, knowledge, flow, the
 * agent builder page and the tool screens.
 */
#include "screens/Screens.hpp"

#include "screens/agents/AgentBuilderView.hpp"
#include "screens/agents/ToolScreens.hpp"
#include "screens/flows/FlowScreens.hpp"
#include "screens/knowledge/KnowledgeScreens.hpp"
#include "screens/project/ProjectScreens.hpp"

namespace lumisk::screens {

void registerAllScreens()
{
    registerProjectScreens();
    registerKnowledgeScreens();
    registerFlowScreens();
    registerAgentBuilderPage();
    registerToolScreens();
}

}  // namespace lumisk::screens

#include "screens/knowledge/KnowledgeScreens.hpp"

#include "app/PageFactory.hpp"
#include "screens/knowledge/RagWorkspace.hpp"

namespace lumisk::screens {

void registerKnowledgeScreens()
{
    app::PageFactory::registerItemPage(
        model::NavigatorSelection::Case::rag,
        [](model::AppState* state, const Uuid& id) -> QWidget* { return new RagWorkspace(state, id); });
}

}  // namespace lumisk::screens

/*
 * Maps the navigator's tool case to a function that makes a ToolEditorView without a parent, for
 * its caller to place.
 */
#include "screens/agents/ToolScreens.hpp"

#include "app/PageFactory.hpp"
#include "screens/agents/ToolEditorView.hpp"

namespace lumisk::screens {

void registerToolScreens()
{
    app::PageFactory::registerItemPage(
        model::NavigatorSelection::Case::tool,
        [](model::AppState* state, const Uuid& id) -> QWidget* { return new ToolEditorView(state, id); });
}

}  // namespace lumisk::screens

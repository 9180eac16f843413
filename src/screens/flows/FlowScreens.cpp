/*
 * Gives the page factory a function that builds a new FlowEditorView from the state and the
 * selected id.
 */
#include "screens/flows/FlowScreens.hpp"

#include "app/PageFactory.hpp"
#include "screens/flows/FlowEditorView.hpp"

namespace lumisk::screens {

void registerFlowScreens()
{
    app::PageFactory::registerItemPage(
        model::NavigatorSelection::Case::flow,
        [](model::AppState* state, const Uuid& id) -> QWidget* { return new FlowEditorView(state, id); });
}

}  // namespace lumisk::screens

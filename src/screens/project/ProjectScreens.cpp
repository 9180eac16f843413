/*
 * Gives the page factory a function that makes a new ProjectView on each call, for the Project
 * tab.
 */
#include "screens/project/ProjectScreens.hpp"

#include "app/PageFactory.hpp"
#include "screens/project/ProjectView.hpp"

namespace lumisk::screens {

void registerProjectScreens()
{
    app::PageFactory::registerPage(model::AppTab::project,
                                   [](model::AppState* state) -> QWidget* { return new ProjectView(state); });
}

}  // namespace lumisk::screens

/*
 * Hands PageFactory a small function for each knowledge screen, one keyed by the rag navigator
 * case and the others by app tab, so that no widget is built here and a page exists only once its
 * function is called with the state.
 */
#include "screens/knowledge/KnowledgeScreens.hpp"

#include "app/PageFactory.hpp"
#include "screens/knowledge/EvaluationPage.hpp"
#include "screens/knowledge/ExportPage.hpp"
#include "screens/knowledge/IndexPage.hpp"
#include "screens/knowledge/PlaygroundPage.hpp"
#include "screens/knowledge/RagWorkspace.hpp"
#include "screens/knowledge/SettingsPage.hpp"
#include "screens/knowledge/SourcesPage.hpp"

namespace lumisk::screens {

void registerKnowledgeScreens()
{
    // The one page registered by item: its function also takes an id, which goes to the workspace,
    // where the tab pages get the state alone.
    app::PageFactory::registerItemPage(
        model::NavigatorSelection::Case::rag,
        [](model::AppState* state, const Uuid& id) -> QWidget* { return new RagWorkspace(state, id); });
    app::PageFactory::registerPage(model::AppTab::evaluation, [](model::AppState* state) -> QWidget* {
        return new EvaluationPage(state);
    });
    app::PageFactory::registerPage(model::AppTab::playground, [](model::AppState* state) -> QWidget* {
        return new PlaygroundPage(state);
    });
    app::PageFactory::registerPage(model::AppTab::index,
                                   [](model::AppState* state) -> QWidget* { return new IndexPage(state); });
    // The trailing underscore is needed because export is a C++ keyword.
    app::PageFactory::registerPage(model::AppTab::export_,
                                   [](model::AppState* state) -> QWidget* { return new ExportPage(state); });
    app::PageFactory::registerPage(model::AppTab::sources,
                                   [](model::AppState* state) -> QWidget* { return new SourcesPage(state); });
    app::PageFactory::registerPage(
        model::AppTab::settings, [](model::AppState* state) -> QWidget* { return new SettingsPage(state); });
}

}  // namespace lumisk::screens

/*
 * Gives each tab its title and symbol name for display, and lists the tabs that the top bar
 * offers.
 */
#include "app/AppTabs.hpp"

#include "ui/Text.hpp"

namespace lumisk::app {

using namespace lumisk::ui;

using model::AppTab;

QString tabTitle(AppTab tab)
{
    return qs(model::appTabText(tab));
}

QString tabSymbol(AppTab tab)
{
    // Has no default case, so a compiler that checks enum switches can warn when a new tab lacks a
    // symbol.
    switch (tab) {
        case AppTab::project:
            return QStringLiteral("shippingbox.fill");
        case AppTab::sources:
            return QStringLiteral("doc.text.fill");
        case AppTab::settings:
            return QStringLiteral("slider.horizontal.3");
        case AppTab::index:
            return QStringLiteral("square.stack.3d.up.fill");
        case AppTab::evaluation:
            return QStringLiteral("checkmark.seal.fill");
        case AppTab::playground:
            return QStringLiteral("bubble.left.and.text.bubble.right.fill");
        case AppTab::export_:
            return QStringLiteral("square.and.arrow.up.fill");
    }
    // Reached only for a value that matches none of the cases; the name is then a null string.
    return {};
}

const std::vector<AppTab>& tabStripTabs()
{
    // Built on the first call and kept, so the returned reference stays valid.
    static const std::vector<AppTab> tabs{AppTab::sources,    AppTab::settings,   AppTab::index,
                                          AppTab::evaluation, AppTab::playground, AppTab::export_};
    return tabs;
}

}  // namespace lumisk::app

/*
 * Creates the detail area's screens from two process-wide tables of makers, one keyed by tab and
 * one by item kind. Registering fills a table; making a screen looks up its key and calls the
 * maker, or falls back to a placeholder. A maker registered later affects only screens made after
 * it.
 */
#include "app/PageFactory.hpp"

#include <QLabel>
#include <QVBoxLayout>
#include <map>

#include "app/AppTabs.hpp"
#include "ui/Colors.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"

namespace lumisk::app {

using namespace lumisk::ui;

using model::AppTab;
using model::NavigatorSelection;

namespace {

// A local static is built on first use, so registering works even while other static objects are
// still being initialised.
std::map<AppTab, PageFactory::PageMaker>& pageMakers()
{
    static std::map<AppTab, PageFactory::PageMaker> makers;
    return makers;
}

std::map<NavigatorSelection::Case, PageFactory::ItemMaker>& itemMakers()
{
    static std::map<NavigatorSelection::Case, PageFactory::ItemMaker> makers;
    return makers;
}

}  // namespace

void PageFactory::registerPage(AppTab tab, PageMaker maker)
{
    // Registering a tab again replaces its maker.
    pageMakers()[tab] = std::move(maker);
}

void PageFactory::registerItemPage(NavigatorSelection::Case kind, ItemMaker maker)
{
    itemMakers()[kind] = std::move(maker);
}

QWidget* PageFactory::makePage(AppTab tab, model::AppState* state)
{
    auto found = pageMakers().find(tab);
    // An empty std::function would throw when called, so it counts as unregistered. The
    // placeholder has no parent; the caller must take ownership.
    if (found != pageMakers().end() && found->second) return found->second(state);
    return new PlaceholderPage(tabSymbol(tab), tabTitle(tab));
}

QWidget* PageFactory::makeItemPage(NavigatorSelection::Case kind, model::AppState* state, const Uuid& id)
{
    auto found = itemMakers().find(kind);
    if (found != itemMakers().end() && found->second) return found->second(state, id);
    switch (kind) {
        case NavigatorSelection::Case::agent:
            return new PlaceholderPage(QStringLiteral("sparkles"), QStringLiteral("Agent Builder"));
        case NavigatorSelection::Case::tool:
            return new PlaceholderPage(QStringLiteral("wrench.and.screwdriver.fill"),
                                       QStringLiteral("Tool Editor"));
        case NavigatorSelection::Case::flow:
            return new PlaceholderPage(QStringLiteral("point.3.connected.trianglepath.dotted"),
                                       QStringLiteral("Flow Editor"));
        // RAG leaves the switch for the return below, which also gives any value outside the
        // enumerators a page.
        case NavigatorSelection::Case::rag:
            break;
    }
    return new PlaceholderPage(QStringLiteral("books.vertical"), QStringLiteral("RAG"));
}

PlaceholderPage::PlaceholderPage(const QString& symbol, const QString& title, QWidget* parent)
    : QWidget(parent), title_(title)
{
    auto* column = new QVBoxLayout(this);
    // Equal stretches here and at the end centre the symbol and title vertically.
    column->addStretch(1);
    auto* icon = new QLabel(this);
    icon->setPixmap(Icons::pixmap(symbol, 32, Colors::tertiary()));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    QLabel* name = secondaryLabel(title, Fonts::headline(), this);
    name->setAlignment(Qt::AlignCenter);
    column->addWidget(name);
    column->addStretch(1);
}

}  // namespace lumisk::app

#pragma once
// Where the detail area gets its screens: one maker per page of a knowledge index and one per kind
// of navigator item. Each screen is registered by the library that builds it (the shell includes
// none), and until then a placeholder naming the page stands in. A maker is called
// afresh each time the page is shown, with the window's document (and the item's id). GUI thread.

#include <QWidget>
#include <functional>

#include "lumisk/core/Uuid.hpp"
#include "model/AppState.hpp"

namespace lumisk::app {

// An item screen that keeps its own view state when another item of its kind is chosen (the
// agent builder, the tool editor) implements this; the detail area then hands it the new id
// instead of building a new screen.
class ItemPage {
public:
    virtual ~ItemPage() = default;
    virtual void showItem(const Uuid& id) = 0;
};

class PageFactory {
public:
    using PageMaker = std::function<QWidget*(model::AppState* state)>;
    using ItemMaker = std::function<QWidget*(model::AppState* state, const Uuid& id)>;

    static void registerPage(model::AppTab tab, PageMaker maker);
    static void registerItemPage(model::NavigatorSelection::Case kind, ItemMaker maker);

    static QWidget* makePage(model::AppTab tab, model::AppState* state);
    static QWidget* makeItemPage(model::NavigatorSelection::Case kind, model::AppState* state,
                                 const Uuid& id);
};

// The stand-in for a screen that isn't registered: its symbol and title, centred.
class PlaceholderPage : public QWidget, public ItemPage {
    Q_OBJECT

public:
    PlaceholderPage(const QString& symbol, const QString& title, QWidget* parent = nullptr);
    const QString& title() const { return title_; }
    void showItem(const Uuid&) override {}

private:
    QString title_;
};

}  // namespace lumisk::app

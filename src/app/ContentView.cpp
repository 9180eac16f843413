#include "app/ContentView.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QMenuBar>

#include "app/NavigatorView.hpp"
#include "app/PageFactory.hpp"
#include "ui/Divider.hpp"

namespace lumisk::app {

using namespace lumisk::ui;

using model::AppState;
using model::NavigatorSelection;

ContentView::ContentView(AppState* state, QWidget* parent) : QWidget(parent), state_(state)
{
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    navigator_ = new NavigatorView(state_, this);
    row_->addWidget(navigator_);
    row_->addWidget(divider(Qt::Vertical, this));
    connect(state_, &AppState::selectedNavigatorItemChanged, this, &ContentView::showDetail);
    showDetail();
}

QSize ContentView::minimumSizeHint() const
{
    // The window's smallest size is 1100 × 640 with its menu bar, which here lies inside the window:
    // the content gives way by the bar's height.
    int bar = 0;
    if (const auto* main = qobject_cast<const QMainWindow*>(parentWidget());
        main && main->centralWidget() == this)
        if (const QWidget* menus = main->menuWidget(); menus && !menus->isHidden()) {
            const auto* menuBar = qobject_cast<const QMenuBar*>(menus);
            if (!menuBar || !menuBar->isNativeMenuBar()) bar = menus->sizeHint().height();
        }
    return QWidget::minimumSizeHint().expandedTo(QSize(kMinimumWidth, kMinimumHeight - bar));
}

void ContentView::showDetail()
{
    const NavigatorSelection selection = state_->selectedNavigatorItem();
    const bool sameKind = detail_ && shown_.kind == selection.kind;
    shown_ = selection;
    // A screen that follows the selection within its kind keeps its view state and is handed the id.
    if (sameKind) {
        if (auto* page = dynamic_cast<ItemPage*>(detail_)) {
            page->showItem(selection.id);
            return;
        }
    }
    QWidget* next = PageFactory::makeItemPage(selection.kind, state_, selection.id);
    next->setParent(this);
    if (detail_) {
        delete row_->replaceWidget(detail_, next);  // the layout hands back the old item
        detail_->hide();
        detail_->deleteLater();
    } else {
        row_->addWidget(next, 1);
    }
    detail_ = next;
    detail_->show();
}

}  // namespace lumisk::app

/*
 * Scrolls one content widget sideways and reports a height that follows it. A layout request from
 * the content or a resize of the strip caps the fields' widths again; the content's request also
 * makes the surrounding layout ask for the height anew. The sizes are read from widget() at each
 * call, so a content widget must stay set.
 */
#include "ui/SidewaysScroll.hpp"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <algorithm>

namespace lumisk::ui {

SidewaysScrollArea::SidewaysScrollArea(QWidget* content, QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The content is resized with the view but not below its minimum width; what is then left over
    // is what scrolls.
    setWidgetResizable(true);
    setWidget(content);
    // The card's own fill shows through.
    viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    content->installEventFilter(this);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int SidewaysScrollArea::contentMinimumWidth() const
{
    const QWidget* content = widget();
    return std::max(content->minimumSizeHint().width(), content->minimumWidth());
}

bool SidewaysScrollArea::scrolls() const
{
    return contentMinimumWidth() > viewport()->width() || horizontalScrollBar()->isVisible();
}

int SidewaysScrollArea::heightForWidth(int width) const
{
    const QWidget* content = widget();
    // With 300 given and a content minimum of 500, the height is the content's at 500, plus the
    // scroll bar's.
    const int contentWidth = std::max(width, contentMinimumWidth());
    int height = content->heightForWidth(contentWidth);
    // A negative height means that the content's height doesn't depend on its width.
    if (height < 0) height = content->sizeHint().height();
    height = std::max({height, content->minimumSizeHint().height(), content->minimumHeight()});
    if (contentWidth > width) height += horizontalScrollBar()->sizeHint().height();
    return height;
}

QSize SidewaysScrollArea::sizeHint() const
{
    // At least the content's minimum width, so the height asked for here includes no scroll bar.
    const int width = std::max(widget()->sizeHint().width(), contentMinimumWidth());
    return {width, heightForWidth(width)};
}

QSize SidewaysScrollArea::minimumSizeHint() const
{
    // Narrow enough never to widen what holds it; as tall as the content is at its narrowest.
    const int width = std::min(contentMinimumWidth(), 4 * horizontalScrollBar()->sizeHint().height());
    return {width, heightForWidth(width)};
}

bool SidewaysScrollArea::event(QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::event(event);
}

bool SidewaysScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    // The content changed: the strip's height follows it, and new fields keep within the view.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        // The caps come before the new size request because they can change how texts wrap, and so
        // the height.
        keepFieldsWithinView();
        updateGeometry();
    }
    return QScrollArea::eventFilter(watched, event);
}

void SidewaysScrollArea::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    keepFieldsWithinView();
}

// Caps growing line edits and wrapped labels at any depth in the content to the view's width less
// 8, and at least 1: a view of 300 gives 292. This replaces a maximum width set on them elsewhere.
void SidewaysScrollArea::keepFieldsWithinView()
{
    const int most = std::max(viewport()->width() - 8, 1);
    const auto keep = [most](QWidget* field) {
        // A field that keeps its own width is left to it.
        if (!(field->sizePolicy().horizontalPolicy() & QSizePolicy::GrowFlag)) return;
        if (field->maximumWidth() != most) field->setMaximumWidth(most);
    };
    for (QLineEdit* field : widget()->findChildren<QLineEdit*>()) keep(field);
    // A label without word wrap can't get narrower without losing text, so it is left alone.
    for (QLabel* text : widget()->findChildren<QLabel*>())
        if (text->wordWrap()) keep(text);
}

}  // namespace lumisk::ui

#pragma once
// The squeeze checks of a laid-out window: text-bearing controls narrower or lower than their text
// needs, and neighbours of one row or column that overlap. Labels that elide on purpose (ignored
// size policy) and word-wrapped labels are left out. Also divider lines flush against a neighbour, and
// a list's rows drawn right up to its scroll bar; word-wrapped text whose lines run past the label's
// right edge; content cut at the right edge of a scroll area that scrolls only up and down; and
// controls that can't be brought inside their window. Also the sizes a window is checked at.

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QBoxLayout>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <array>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "ui/Text.hpp"

namespace lumisk::test {

// The window's smallest size and 1440 × 900, each with the name its screenshots carry.
inline std::array<std::pair<QSize, QString>, 2> reviewSizes(const QWidget* window)
{
    return {{{window->minimumSizeHint().expandedTo(window->minimumSize()), QStringLiteral("smallest")},
             {QSize(1440, 900), QStringLiteral("1440x900")}}};
}

// The scroll area that holds `widget`, nearest first; null when none does.
inline QScrollArea* enclosingScrollArea(QWidget* widget)
{
    for (QWidget* up = widget; up; up = up->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(up)) return area;
    return nullptr;
}

inline std::vector<std::string> squeezedControls(QWidget* root)
{
    std::vector<std::string> found;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(root) || widget->width() == 0) continue;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (label->wordWrap() || label->text().isEmpty() ||
                label->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
                continue;
            text = label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            if (button->text().isEmpty() || button->layout()) continue;  // a tile draws its own labels
            text = button->text();
        } else {
            continue;
        }
        const QSize needed = widget->minimumSizeHint();
        if (widget->width() < needed.width() || widget->height() < needed.height())
            found.push_back(ui::utf8(QStringLiteral("%1 (%2x%3 < %4x%5)")
                                         .arg(text)
                                         .arg(widget->width())
                                         .arg(widget->height())
                                         .arg(needed.width())
                                         .arg(needed.height())));
    }
    return found;
}

inline std::vector<std::string> overlappingNeighbours(QWidget* root)
{
    std::vector<std::string> found;
    for (QLayout* layout : root->findChildren<QLayout*>()) {
        auto* box = qobject_cast<QBoxLayout*>(layout);
        if (!box || !box->parentWidget() || !box->parentWidget()->isVisibleTo(root)) continue;
        QWidget* previous = nullptr;
        for (int i = 0; i < box->count(); ++i) {
            QWidget* widget = box->itemAt(i)->widget();
            if (!widget || !widget->isVisibleTo(root)) continue;
            if (previous && previous->geometry().intersects(widget->geometry()))
                found.push_back(ui::utf8(previous->metaObject()->className() + QStringLiteral(" / ") +
                                         widget->metaObject()->className()));
            previous = widget;
        }
    }
    return found;
}

// A label's text or a widget's class, to name a layout item; for a nested layout, its first or last
// row named by its first text (a row reads from its leading edge).
inline QString itemText(QLayoutItem* item, bool last)
{
    if (QWidget* widget = item->widget()) {
        if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
        return QString::fromLatin1(widget->metaObject()->className());
    }
    if (QLayout* layout = item->layout()) {
        const int count = layout->count();
        for (int i = 0; i < count; ++i) {
            QLayoutItem* inner = layout->itemAt(last ? count - 1 - i : i);
            if (inner->isEmpty()) continue;
            const QString text = itemText(inner, false);
            if (!text.isEmpty()) return text;
        }
    }
    return {};
}

// Text or a row of controls, as opposed to a pane that a separator line divides from the next one.
inline bool isContentRow(QLayoutItem* item)
{
    return item->layout() || qobject_cast<QLabel*>(item->widget()) ||
           qobject_cast<QAbstractButton*>(item->widget());
}

// One-pixel separator lines (plain QFrames) closer than `least` pixels to a text or a row of controls
// before or after them in their column or row: a line flush against a row reads as that row's
// underline. Lines between panes are meant to touch them and are left out.
inline std::vector<std::string> crowdedDividers(QWidget* root, int least = 4)
{
    std::vector<std::string> found;
    for (QLayout* layout : root->findChildren<QLayout*>()) {
        auto* box = qobject_cast<QBoxLayout*>(layout);
        if (!box || !box->parentWidget() || !box->parentWidget()->isVisibleTo(root)) continue;
        const bool vertical =
            box->direction() == QBoxLayout::TopToBottom || box->direction() == QBoxLayout::BottomToTop;
        std::vector<QLayoutItem*> items;
        for (int i = 0; i < box->count(); ++i)
            if (QLayoutItem* item = box->itemAt(i); !item->spacerItem() && !item->isEmpty())
                items.push_back(item);
        for (std::size_t i = 0; i < items.size(); ++i) {
            QWidget* line = items[i]->widget();
            if (!line || qstrcmp(line->metaObject()->className(), "QFrame") != 0) continue;
            const bool thin = vertical ? line->maximumHeight() == 1 : line->maximumWidth() == 1;
            if (!thin) continue;
            const QRect at = line->geometry();
            const auto gap = [&](const QRect& before, const QRect& after) {
                return vertical ? after.top() - before.bottom() - 1 : after.left() - before.right() - 1;
            };
            if (i > 0 && isContentRow(items[i - 1]) && gap(items[i - 1]->geometry(), at) < least)
                found.push_back(ui::utf8(QStringLiteral("divider %1 px after \"%2\"")
                                             .arg(gap(items[i - 1]->geometry(), at))
                                             .arg(itemText(items[i - 1], true))));
            if (i + 1 < items.size() && isContentRow(items[i + 1]) &&
                gap(at, items[i + 1]->geometry()) < least)
                found.push_back(ui::utf8(QStringLiteral("divider %1 px before \"%2\"")
                                             .arg(gap(at, items[i + 1]->geometry()))
                                             .arg(itemText(items[i + 1], false))));
        }
    }
    return found;
}

// Whether anything is drawn in the `clearance` pixel columns of `area`'s viewport next to its vertical
// scroll bar, in `shot`, a grab of `window`: those columns hold one flat colour when rows keep clear.
inline bool drawnBesideScrollBar(QAbstractScrollArea* area, QWidget* window, const QImage& shot,
                                 int clearance)
{
    if (!area->verticalScrollBar()->isVisibleTo(window)) return false;
    QWidget* viewport = area->viewport();
    const qreal scale = shot.devicePixelRatio();
    const QPoint topLeft = viewport->mapTo(window, QPoint(viewport->width() - clearance, 0));
    const QRect strip = QRect(QPointF(topLeft * scale).toPoint(),
                              QSizeF(QSize(clearance, viewport->height()) * scale).toSize())
                            .intersected(shot.rect());
    if (strip.isEmpty()) return false;
    const QRgb flat = shot.pixel(strip.topLeft());
    for (int y = strip.top(); y <= strip.bottom(); ++y)
        for (int x = strip.left(); x <= strip.right(); ++x)
            if (shot.pixel(x, y) != flat) return true;
    return false;
}

// Word-wrapped labels whose text, wrapped at the label's width, has a line wider than the label: a
// run without spaces is drawn past the right edge and cut there.
inline std::vector<std::string> textPastRightEdge(QWidget* root)
{
    std::vector<std::string> found;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->wordWrap() || label->text().isEmpty() || !label->isVisibleTo(root)) continue;
        const int width = label->contentsRect().width() - 2 * label->margin();
        const QRect needed =
            QFontMetrics(label->font())
                .boundingRect(QRect(0, 0, width, INT_MAX / 2),
                              Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, label->text());
        if (needed.width() > width)
            found.push_back(ui::utf8(
                QStringLiteral("%1… (%2 > %3)").arg(label->text().left(24)).arg(needed.width()).arg(width)));
    }
    return found;
}

// Scroll areas that scroll only up and down whose content is wider than their view: what sticks out
// is cut at the view's right edge, out of reach.
inline std::vector<std::string> contentWiderThanItsView(QWidget* root)
{
    std::vector<std::string> found;
    for (QScrollArea* area : root->findChildren<QScrollArea*>()) {
        QWidget* content = area->widget();
        if (!content || !area->isVisibleTo(root) ||
            area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
            continue;
        if (content->width() > area->viewport()->width())
            found.push_back(ui::utf8(
                QStringLiteral("%1 in %2 (%3 > %4)")
                    .arg(QString::fromLatin1(content->metaObject()->className()))
                    .arg(QString::fromLatin1(
                        area->parentWidget() ? area->parentWidget()->metaObject()->className() : "-"))
                    .arg(content->width())
                    .arg(area->viewport()->width())));
    }
    return found;
}

// Scrolls every scroll area around `control` to it, the way a user reaches it: the innermost first,
// and each one around it to the control itself (not to the whole of an inner area, which may be
// taller than the view).
inline void scrollTo(QWidget* control)
{
    for (QWidget* above = control->parentWidget(); above; above = above->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(above);
            area && area->widget() && area->widget()->isAncestorOf(control)) {
            // The whole widget, not only a field's cursor as ensureWidgetVisible would.
            const QRect at(control->mapTo(area->widget(), QPoint(0, 0)), control->size());
            area->ensureVisible(at.center().x(), at.center().y(), at.width() / 2 + 1, at.height() / 2 + 1);
        }
    }
}

// The named controls that, scrolled to, are not shown whole inside their window: hidden, of no size,
// or reaching past the window's edges or past the visible part of a scroll area around them.
inline std::vector<std::string> unreachableControls(
    const std::vector<std::pair<std::string, QWidget*>>& controls)
{
    std::vector<std::string> found;
    for (const auto& [name, control] : controls) {
        if (!control) {
            found.push_back(name + " (missing)");
            continue;
        }
        scrollTo(control);
        QWidget* window = control->window();
        const QRect at(control->mapTo(window, QPoint(0, 0)), control->size());
        bool inside = control->isVisible() && !at.isEmpty() && window->rect().contains(at);
        for (QWidget* above = control->parentWidget(); inside && above && above != window;
             above = above->parentWidget())
            if (auto* area = qobject_cast<QAbstractScrollArea*>(above))
                inside = QRect(area->viewport()->mapTo(window, QPoint(0, 0)), area->viewport()->size())
                             .contains(at);
        if (!inside)
            found.push_back(name + " at " + std::to_string(at.x()) + "," + std::to_string(at.y()) + " " +
                            std::to_string(at.width()) + "x" + std::to_string(at.height()) + " in " +
                            std::to_string(window->width()) + "x" + std::to_string(window->height()));
    }
    return found;
}

}  // namespace lumisk::test

#include "ui/DialogPlacement.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <algorithm>

namespace lumisk::ui {

namespace {

// The window a dialog belongs to, or null for one with no parent.
QWidget* ownerOf(const QWidget* dialog)
{
    return dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
}

// One axis of a move: a run of `length` from `start` goes inside [low, high) where it fits, else
// to its start.
void keepWithin(int& start, int length, int low, int high)
{
    start = length <= high - low ? std::clamp(start, low, high - length) : low;
}

}  // namespace

QRect availableArea(const QWidget* widget)
{
    const QScreen* screen = widget ? widget->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QSize sizeWithin(QSize wanted, QSize room, QSize least)
{
    if (room.isEmpty()) return wanted;
    return wanted.boundedTo(room).expandedTo(least);
}

QRect movedWithin(QRect rect, const QRect& bounds)
{
    if (bounds.isEmpty()) return rect;
    int left = rect.left();
    int top = rect.top();
    // QRect's right and bottom are the last pixel inside: the far edges are one past them.
    keepWithin(left, rect.width(), bounds.left(), bounds.left() + bounds.width());
    keepWithin(top, rect.height(), bounds.top(), bounds.top() + bounds.height());
    rect.moveTopLeft(QPoint(left, top));
    return rect;
}

QRect dialogRoom(const QWidget* dialog)
{
    // A sheet over a sheet: the window under the whole stack.
    const QWidget* base = ownerOf(dialog);
    while (base && qobject_cast<const QDialog*>(base) && ownerOf(base)) base = ownerOf(base);
    const QRect area = availableArea(base ? base : dialog);
    if (!base || !base->isVisible()) return area;
    const QRect room = base->frameGeometry().intersected(area);
    return room.isEmpty() ? area : room;
}

void placeOverOwner(QWidget* dialog)
{
    if (!dialog->isWindow()) return;
    const QRect frame = dialog->frameGeometry();
    const QWidget* owner = ownerOf(dialog);
    const QRect area = availableArea(owner ? owner : dialog);
    QRect wanted(QPoint(0, 0), frame.size());
    wanted.moveCenter(owner && owner->isVisible() ? owner->frameGeometry().center() : area.center());
    wanted = movedWithin(wanted, dialogRoom(dialog));
    wanted = movedWithin(wanted, area);  // last: the screen wins over the window
    if (wanted.topLeft() != frame.topLeft()) dialog->move(wanted.topLeft());
}

void giveKeyboardTo(QWidget* window)
{
    if (!window || !window->isVisible()) return;
    window->activateWindow();
    // The widget that had the keyboard before a dialog opened over it has it again.
    if (QWidget* focused = window->focusWidget())
        focused->setFocus(Qt::ActiveWindowFocusReason);
    else
        window->setFocus(Qt::ActiveWindowFocusReason);
}

bool holdsKeyboard(const QWidget* dialog)
{
    const QWidget* holder = QApplication::activeWindow();
    if (!holder) {
        const QWindow* focus = QGuiApplication::focusWindow();
        const QWidgetList windows = QApplication::topLevelWidgets();
        const auto found = std::find_if(windows.begin(), windows.end(), [focus](const QWidget* w) {
            return focus && w->windowHandle() == focus;
        });
        if (found != windows.end()) holder = *found;
    }
    for (; holder; holder = ownerOf(holder))
        if (holder == dialog) return true;
    return false;
}

namespace {

// Sees its dialog hidden while the window system's focus still names it: a dialog that closes
// loses its platform window, and the focus with it, before it says it has finished.
class KeyboardReturn : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Hidden by the window manager (minimised with its window), it has not closed.
        if (event->type() == QEvent::Hide && !event->spontaneous() && watched == parent())
            if (const auto* dialog = qobject_cast<const QWidget*>(watched); dialog->isWindow())
                returnFocusToOwner(dialog);
        return false;
    }
};

}  // namespace

void returnFocusToOwner(const QWidget* dialog)
{
    if (holdsKeyboard(dialog)) giveKeyboardTo(ownerOf(dialog));
}

void returnKeyboardWhenHidden(QWidget* dialog)
{
    dialog->installEventFilter(new KeyboardReturn(dialog));
}

Sheet::Sheet(QWidget* parent) : QDialog(parent)
{
    returnKeyboardWhenHidden(this);
}

void Sheet::setVisible(bool visible)
{
    // Only when it opens: one the user has moved stays where it is.
    const bool opening = visible && !isVisible();
    if (opening) fit();
    QDialog::setVisible(visible);
    if (opening) placeOverOwner(this);
}

void Sheet::fit()
{
    if (!ideal_.isValid()) ideal_ = testAttribute(Qt::WA_Resized) ? size() : sizeHint();
    // The frame is not known before the sheet is first mapped: its window's is the best guess.
    QSize frame = frameGeometry().size() - size();
    if (frame.isNull())
        if (const QWidget* owner = ownerOf(this)) frame = owner->frameGeometry().size() - owner->size();
    const QSize room = dialogRoom(this).size() - frame;
    resize(sizeWithin(ideal_, room, minimumSize().expandedTo(minimumSizeHint())));
}

}  // namespace lumisk::ui

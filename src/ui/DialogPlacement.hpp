#pragma once
// Where the studio's dialogs (alerts and sheets) and windows lie. A dialog keeps to the window it
// belongs to and always to the screen's available area: it is made no larger than they are, down to
// its least size, and placed once it has its size, centred over its owner. Without a window manager
// nothing else does this, and nothing gives the keyboard back to the window a dialog closed over, so
// its menus and shortcuts stayed dead until it was clicked. GUI thread only.

#include <QDialog>
#include <QRect>
#include <QSize>

namespace lumisk::ui {

// The available area of the screen `widget` is on (the primary screen's when it has none yet);
// empty when there is no screen at all.
QRect availableArea(const QWidget* widget);

// `wanted`, made no larger than `room` in either direction but never under `least`. An empty room
// leaves `wanted` as it is.
QSize sizeWithin(QSize wanted, QSize room, QSize least);

// `rect` moved inside `bounds` where it fits there; where it is larger, to their top or left edge
// (the title and the top of a dialog stay in reach). An empty `bounds` leaves it where it is.
QRect movedWithin(QRect rect, const QRect& bounds);

// The room a dialog has on screen: the frame of the window its stack of dialogs stands over (a
// sheet opened from a sheet still has its project window's room) within the screen's available
// area.
QRect dialogRoom(const QWidget* dialog);

// Moves a shown dialog so that its frame is centred over the window it belongs to, inside the room
// its window gives where it fits, and inside the screen's available area in any case.
void placeOverOwner(QWidget* dialog);

// Gives the keyboard to `window`: it is activated and its last focused widget takes the focus again.
void giveKeyboardTo(QWidget* window);

// Whether the keyboard is in `dialog` or in a window opened over it. Qt forgets the active window
// as soon as it is hidden; the window system's focus still names it until the next turn.
bool holdsKeyboard(const QWidget* dialog);

// Gives the keyboard back to the window `dialog` belongs to as the dialog goes, when the dialog had
// it: one that the program closes while the user works in another window leaves the keyboard there.
void returnFocusToOwner(const QWidget* dialog);

// From now on, each time `dialog` is hidden (closed, not minimised), returnFocusToOwner.
void returnKeyboardWhenHidden(QWidget* dialog);

// A sheet: a dialog over a window, opened at its ideal size (the size it was given before it was
// first shown, else its size hint), made smaller where its window and the screen have less room,
// never under its least size, and placed over its window once it has its size. When it closes, its
// window has the keyboard again if the sheet had it.
class Sheet : public QDialog {
    Q_OBJECT

public:
    explicit Sheet(QWidget* parent = nullptr);

    void setVisible(bool visible) override;

private:
    void fit();

    QSize ideal_;
};

}  // namespace lumisk::ui

#include "app/WindowUndo.hpp"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "app/CommandActions.hpp"

namespace lumisk::app {

namespace {

bool isUndoKey(const QKeyEvent* key)
{
    return key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo);
}

// The widget a context menu was made for: the field itself, or the viewport of a text area.
bool isTextField(const QWidget* widget)
{
    for (int level = 0; widget && level < 2; ++level, widget = widget->parentWidget()) {
        if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
            qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget))
            return true;
    }
    return false;
}

// Text areas name their menu's items; line edits (and so spin boxes) only title them.
bool isFieldItem(const QAction* action, const char* name, const QString& title)
{
    return action->objectName() == QLatin1String(name) ||
           action->text().section(QLatin1Char('\t'), 0, 0) == title;
}

}  // namespace

WindowUndo::WindowUndo(QWidget* window, QAction* undo) : QObject(window), window_(window), undo_(undo)
{
    qApp->installEventFilter(this);
}

bool WindowUndo::inWindow(const QObject* object) const
{
    const auto* widget = qobject_cast<const QWidget*>(object);
    return widget && widget->window() == window_;
}

bool WindowUndo::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
        case QEvent::ShortcutOverride:
            // Left unclaimed, the key goes to the window's shortcuts: Edit ▸ Undo. Claimed here, the
            // key passes no other filter, so Undo's enabling catches up with the document here.
            if (!isUndoKey(static_cast<QKeyEvent*>(event)) || !inWindow(watched)) return false;
            CommandActions::applyAllPending();
            event->ignore();
            return true;
        case QEvent::KeyPress:
            // What no shortcut took (Undo with nothing to undo, any Redo) must not reach a field.
            if (!isUndoKey(static_cast<QKeyEvent*>(event)) || !inWindow(watched)) return false;
            event->accept();
            return true;
        case QEvent::Show:
            if (auto* menu = qobject_cast<QMenu*>(watched);
                menu && isTextField(menu->parentWidget()) && inWindow(menu->parentWidget()))
                adoptFieldMenu(menu);
            return false;
        default:
            return false;
    }
}

void WindowUndo::adoptFieldMenu(QMenu* menu)
{
    CommandActions::applyAllPending();
    for (QAction* action : menu->actions()) {
        if (isFieldItem(action, "edit-undo", QLineEdit::tr("&Undo"))) {
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, undo_, &QAction::trigger);
            action->setEnabled(undo_->isEnabled());
        } else if (isFieldItem(action, "edit-redo", QLineEdit::tr("&Redo"))) {
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            action->setEnabled(false);
        }
    }
}

}  // namespace lumisk::app

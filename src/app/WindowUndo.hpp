#pragma once
// Makes the window's Undo the only undo inside one window. A text field (line edit, spin box, text
// area) otherwise keeps a history of its own: Ctrl+Z there would take back the field's text while the
// document still holds the edit, and the document's next undo would put it back. Here Ctrl+Z in any
// widget of the window reaches the window's Undo action, Redo keys do nothing (the document has no
// redo), and a field's context menu offers the window's Undo in place of its own. Installed on the
// application, so fields added later obey too. GUI thread only.

#include <QObject>

class QAction;
class QMenu;
class QWidget;

namespace lumisk::app {

class WindowUndo : public QObject {
    Q_OBJECT

public:
    // A child of `window`; stops acting when the window goes. `undo` is the window's Edit ▸ Undo.
    WindowUndo(QWidget* window, QAction* undo);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool inWindow(const QObject* object) const;
    void adoptFieldMenu(QMenu* menu);

    QWidget* window_;
    QAction* undo_;
};

}  // namespace lumisk::app

#pragma once
// The undo history of one window. Each step is a function that puts the document back; undoing
// pops and runs the top step. There is no redo: whatever a running step would register is dropped.
// Kept free of widgets so the model can use it; the window binds Edit ▸ Undo to undo() and
// canUndo(). GUI thread only.

#include <QObject>
#include <functional>
#include <vector>

namespace lumisk::model {

class UndoStack : public QObject {
    Q_OBJECT

public:
    using Step = std::function<void()>;

    explicit UndoStack(QObject* parent = nullptr) : QObject(parent) {}

    // Adds a step on top. Dropped while a step runs.
    void push(Step step);

    // Emits aboutToUndo() (a document takes its pending checkpoint there, which may push a step),
    // then pops the top step and runs it. Nothing happens when the stack is then empty.
    void undo();

    bool canUndo() const { return !steps_.empty(); }
    int count() const { return static_cast<int>(steps_.size()); }

signals:
    void aboutToUndo();
    void countChanged(int count);

private:
    std::vector<Step> steps_;
    bool undoing_ = false;
};

}  // namespace lumisk::model

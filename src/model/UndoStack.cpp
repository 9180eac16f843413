/*
 * Runs the newest undo step first and ignores pushes and nested undos while a step is running.
 */
#include "model/UndoStack.hpp"

namespace lumisk::model {

void UndoStack::push(Step step)
{
    if (undoing_) return;
    steps_.push_back(std::move(step));
    emit countChanged(count());
}

void UndoStack::undo()
{
    if (undoing_) return;
    emit aboutToUndo();
    if (steps_.empty()) return;
    // Taken off before it runs, so countChanged already reports the remaining steps.
    Step step = std::move(steps_.back());
    steps_.pop_back();
    emit countChanged(count());
    undoing_ = true;
    step();
    undoing_ = false;
}

}  // namespace lumisk::model

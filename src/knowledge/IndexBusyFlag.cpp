/*
 * Raises and lowers one bool member and one progress member of an index, both chosen by member
 * pointers, so the same code serves different operations. Each write finds the index again by its
 * id; set() arms the object anew, and the first clear() or handOver() after it disarms it.
 */
#include "knowledge/IndexBusyFlag.hpp"

#include <utility>

namespace lumisk::knowledge {

IndexBusyFlag::IndexBusyFlag(QPointer<model::AppState> state, Uuid indexID, Flag flag, ProgressField progress)
    : state_(std::move(state)), indexID_(indexID), flag_(flag), progress_(progress)
{
}

bool IndexBusyFlag::set(std::optional<model::Progress> progress)
{
    cleared_ = false;
    return state_ && state_->updateRAGIndex(indexID_, [&](model::RAGIndex& index) {
        index.*flag_ = true;
        index.*progress_ = progress;
    });
}

bool IndexBusyFlag::handOver(const std::function<void(model::RAGIndex&)>& also) noexcept
{
    return end(true, also);
}

bool IndexBusyFlag::clear(const std::function<void(model::RAGIndex&)>& also) noexcept
{
    return end(false, also);
}

bool IndexBusyFlag::end(bool keepFlag, const std::function<void(model::RAGIndex&)>& also) noexcept
{
    if (cleared_ || !state_) return false;
    // Marked before the write, so a clear() that runs during it, or the destructor after it threw,
    // finds nothing left to do.
    cleared_ = true;
    try {
        return state_->updateRAGIndex(indexID_, [&](model::RAGIndex& index) {
            if (!keepFlag) index.*flag_ = false;
            (index.*progress_).reset();
            if (also) also(index);
        });
    } catch (...) {
        // Also runs while an exception unwinds the operation: a throwing slot must not end the process.
        return false;
    }
}

}  // namespace lumisk::knowledge

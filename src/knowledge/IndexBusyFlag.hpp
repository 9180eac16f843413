#pragma once
// The busy flag and progress of one long operation (reading sources, enriching, building) on the
// index it started on. Cleared with the progress however the operation ends — finished, stopped,
// or something thrown — so an index never stays busy. Writes nothing once the window's state or the
// index is gone. GUI thread.

#include <QPointer>
#include <functional>
#include <optional>

#include "lumisk/core/Uuid.hpp"
#include "model/AppState.hpp"

namespace lumisk::knowledge {

class IndexBusyFlag {
public:
    using Flag = bool model::RAGIndex::*;
    using ProgressField = std::optional<model::Progress> model::RAGIndex::*;

    IndexBusyFlag(QPointer<model::AppState> state, Uuid indexID, Flag flag, ProgressField progress);
    ~IndexBusyFlag() { clear(); }
    IndexBusyFlag(const IndexBusyFlag&) = delete;
    IndexBusyFlag& operator=(const IndexBusyFlag&) = delete;

    // Raises the flag with this progress; false when the state or the index is gone.
    bool set(std::optional<model::Progress> progress);
    // Lowers the flag and clears the progress, once; `also` changes the index in the same write.
    // Whether this call wrote it (false when already cleared, or the state or the index is gone).
    bool clear(const std::function<void(model::RAGIndex&)>& also = {}) noexcept;
    // Ends this operation with the flag left raised for the one that follows it on the index, which
    // sets and clears it in turn: clears the progress and applies `also` in one write. Whether
    // this call wrote it.
    bool handOver(const std::function<void(model::RAGIndex&)>& also = {}) noexcept;
    bool isCleared() const { return cleared_; }

private:
    // Clears the progress, lowers the flag unless `keepFlag`, and applies `also`, in one write, once.
    bool end(bool keepFlag, const std::function<void(model::RAGIndex&)>& also) noexcept;

    QPointer<model::AppState> state_;
    Uuid indexID_;
    Flag flag_;
    ProgressField progress_;
    bool cleared_ = false;
};

}  // namespace lumisk::knowledge

#pragma once
// A flag that the side that started some work raises to stop it (the user left the page, started
// another run or closed the window) and that the work checks: copies share one flag. A default token
// is never cancelled and costs nothing.
//
// Thread-safety: cancel() and isCancelled() may be called from any thread.

#include <atomic>
#include <memory>

namespace lumisk {

class CancelToken {
public:
    CancelToken() = default;

    // A token that cancel() can raise.
    static CancelToken make()
    {
        CancelToken token;
        token.flag_ = std::make_shared<std::atomic<bool>>(false);
        return token;
    }

    // Raises the flag for every copy; nothing for a default token.
    void cancel() const
    {
        if (flag_) flag_->store(true, std::memory_order_relaxed);
    }

    bool isCancelled() const { return flag_ && flag_->load(std::memory_order_relaxed); }

    // The flag itself, for readers that take one; nothing for a default token.
    const std::atomic<bool>* flag() const { return flag_.get(); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace lumisk

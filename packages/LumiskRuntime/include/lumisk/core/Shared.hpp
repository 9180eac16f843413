#pragma once
// Shared<T>: an immutable T shared between copies, copied only when one copy is edited
// (copy-on-write). Snapshots of a large project share their unchanged chunk lists this way.
// Copies may be read from several threads; edit() must only be called by the copy's owner.

#include <memory>
#include <utility>

namespace lumisk {

template <class T>
class Shared {
public:
    Shared() : ptr_(std::make_shared<const T>()) {}
    Shared(T value) : ptr_(std::make_shared<const T>(std::move(value))) {}

    const T& get() const { return *ptr_; }
    const T& operator*() const { return *ptr_; }
    const T* operator->() const { return ptr_.get(); }

    // A T that this copy alone holds, copied first when others share it.
    T& edit()
    {
        if (ptr_.use_count() != 1) ptr_ = std::make_shared<const T>(*ptr_);
        return const_cast<T&>(*ptr_);
    }

    // True when both copies share one T (no copy happened since).
    bool sharesWith(const Shared& other) const { return ptr_ == other.ptr_; }

    // Equal when shared, else by contents (as array equality does for shared buffers).
    friend bool operator==(const Shared& a, const Shared& b)
    {
        return a.ptr_ == b.ptr_ || *a.ptr_ == *b.ptr_;
    }

private:
    std::shared_ptr<const T> ptr_;
};

}  // namespace lumisk

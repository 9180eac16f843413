#pragma once
// Box<T>: one heap-held T with value semantics (copying copies the T), for recursive value types
// such as an array type whose element type is again a type.

#include <memory>
#include <utility>

namespace lumisk {

template <class T>
class Box {
public:
    Box() : ptr_(std::make_unique<T>()) {}
    Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
    Box(const Box& other) : ptr_(std::make_unique<T>(*other)) {}
    Box(Box&& other) noexcept = default;
    Box& operator=(const Box& other)
    {
        if (this != &other) ptr_ = std::make_unique<T>(*other);
        return *this;
    }
    Box& operator=(Box&& other) noexcept = default;
    ~Box() = default;

    // False once moved from.
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

    // REQUIRES: not moved from.
    const T& operator*() const { return *ptr_; }
    T& operator*() { return *ptr_; }
    const T* operator->() const { return ptr_.get(); }
    T* operator->() { return ptr_.get(); }

    friend bool operator==(const Box& a, const Box& b) { return *a == *b; }

private:
    std::unique_ptr<T> ptr_;
};

}  // namespace lumisk

#pragma once
// An allocator for the search structures' large arrays (postings, vector blocks): from 4 MiB on, memory
// is aligned to 2 MiB and offered to the kernel as huge pages where it allows them on request. Filling
// hundreds of MiB page by page spent most of an index build in page faults; small arrays are allocated
// as usual. Elements are default-initialised: resize() leaves plain values to be written.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace lumisk::search {

void* allocateLarge(std::size_t bytes);  // bytes ≥ kLargeBytes; throws std::bad_alloc
void releaseLarge(void* p) noexcept;

inline constexpr std::size_t kLargeBytes = std::size_t{4} << 20;

template <class T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n)
    {
        if (n * sizeof(T) >= kLargeBytes) return static_cast<T*>(allocateLarge(n * sizeof(T)));
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (n * sizeof(T) >= kLargeBytes)
            releaseLarge(p);
        else
            std::allocator<T>().deallocate(p, n);
    }
    // Left uninitialised by resize(), not zeroed: the threads that fill such an array touch it first,
    // instead of one thread clearing hundreds of MiB before them.
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U>
    friend bool operator==(const LargeAllocator&, const LargeAllocator<U>&) noexcept
    {
        return true;
    }
};

}  // namespace lumisk::search

#include "HeapPeak.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

std::atomic<std::size_t> heapHeld{0};
std::atomic<std::size_t> heapPeak{0};

void countAllocated(void* p)
{
    const std::size_t held =
        heapHeld.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    std::size_t peak = heapPeak.load(std::memory_order_relaxed);
    while (held > peak && !heapPeak.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
    }
}

}  // namespace

// The other forms (arrays, sized and nothrow) come here through the standard library's own.
void* operator new(std::size_t size)
{
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) throw std::bad_alloc();
    countAllocated(p);
    return p;
}

void operator delete(void* p) noexcept
{
    if (!p) return;
    heapHeld.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}

namespace lumisk::test {

std::size_t heapPeakDuring(const std::function<void()>& work)
{
    // One measure at a time: the peak is the program's.
    static std::mutex measuring;
    const std::lock_guard lock(measuring);
    const std::size_t before = heapHeld.load();
    heapPeak.store(before);
    work();
    return heapPeak.load() - before;
}

}  // namespace lumisk::test

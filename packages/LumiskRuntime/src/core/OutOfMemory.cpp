#include "lumisk/core/OutOfMemory.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace lumisk {
namespace {

// Address space held back for the moment an allocation fails. Unwinding then frees what the failed
// reading built, and some of that freeing allocates (the JSON library moves a container's values
// onto a list of its own, in a destructor, where a failure ends the program): the reserve goes first,
// so that there is room for it. Its pages are never touched, so it costs address space only.
constexpr std::size_t kReserveBytes = std::size_t{16} << 20;

std::atomic<void*> reserve{nullptr};

void releaseReserveAndFail()
{
    if (void* held = reserve.exchange(nullptr)) std::free(held);
    throw std::bad_alloc();
}

}  // namespace

void keepMemoryReserve()
{
    static const bool installed = [] {
        // Only where no one else handles a failed allocation: a handler of the program's own stays.
        if (std::get_new_handler() != nullptr) return false;
        std::set_new_handler(releaseReserveAndFail);
        return true;
    }();
    if (!installed || reserve.load(std::memory_order_relaxed) != nullptr) return;
    void* block = std::malloc(kReserveBytes);
    void* none = nullptr;
    if (block && !reserve.compare_exchange_strong(none, block)) std::free(block);
}

}  // namespace lumisk

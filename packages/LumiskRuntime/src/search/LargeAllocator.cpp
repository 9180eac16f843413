#include "lumisk/search/LargeAllocator.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace lumisk::search {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

void* allocateLarge(std::size_t bytes)
{
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (!p) throw std::bad_alloc();
#if defined(__linux__)
    madvise(p, rounded, MADV_HUGEPAGE);  // advice only: without huge pages the memory works the same
#endif
    return p;
}

void releaseLarge(void* p) noexcept
{
    std::free(p);
}

}  // namespace lumisk::search

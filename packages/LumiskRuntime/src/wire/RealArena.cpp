/*
 * Hands out memory from large blocks by advancing a pointer, and frees those blocks together when
 * the arena is destroyed. Each allocation adds a holder and each drop() removes one; the call that
 * removes the last deletes the arena, so it must live on the heap, as make() arranges.
 */
#include "lumisk/wire/RealArena.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "lumisk/search/LargeAllocator.hpp"

namespace lumisk::wire {

RealArena* RealArena::make()
{
    return new RealArena();
}

RealArena::~RealArena() = default;

void RealArena::Free::operator()(unsigned char* p) const noexcept
{
    std::free(p);
}

void* RealArena::do_allocate(std::size_t bytes, std::size_t alignment)
{
    if (alignment > kAlignment) throw std::bad_alloc();
    // Rounding up keeps next_ aligned for the following request: were kAlignment 64, 100 bytes
    // would take 128, and 0 bytes would still take 64.
    const std::size_t size =
        std::max<std::size_t>((bytes + kAlignment - 1) / kAlignment * kAlignment, kAlignment);
    std::lock_guard lock(mutex_);
    // Whatever is left of the current block is given up here, since next_ and left_ follow one
    // block only.
    if (size > left_) {
        const std::size_t blockBytes = std::max(size, nextBlockBytes_);
        // Full-size blocks are huge pages: a large project's embeddings then fault in a few hundred
        // times instead of tens of thousands.
        auto* block = static_cast<unsigned char*>(blockBytes == kLargestBlockBytes
                                                      ? search::allocateLarge(blockBytes)
                                                      : std::aligned_alloc(kAlignment, blockBytes));
        if (!block) throw std::bad_alloc();
        blocks_.emplace_back(block);
        next_ = block;
        left_ = blockBytes;
        nextBlockBytes_ = std::min(nextBlockBytes_ * 2, kLargestBlockBytes);
    }
    void* p = next_;
    next_ += size;
    left_ -= size;
    holders_.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void RealArena::drop() noexcept
{
    if (holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

}  // namespace lumisk::wire

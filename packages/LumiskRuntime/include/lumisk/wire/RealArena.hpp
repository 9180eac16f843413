#pragma once
// Storage for many RealArrays side by side: each vector's reals start on a cache line, one after the
// other, so that a scan over the embeddings of a whole index streams memory instead of hopping
// between one heap allocation per vector (a chunk's text lies between two of them otherwise).
//
// Made by a reader that decodes many embeddings at once; the vectors it makes allocate from it
// (std::pmr). Space is never reused: the arena frees its blocks when its maker has released it and
// the last vector allocated from it is gone, whichever comes last, on whichever thread.

#include <atomic>
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <vector>

namespace lumisk::wire {

class RealArena final : public std::pmr::memory_resource {
public:
    // A new arena held by its maker until release().
    static RealArena* make();
    void release() noexcept { drop(); }

    RealArena(const RealArena&) = delete;
    RealArena& operator=(const RealArena&) = delete;

    // Blocks grow from the first size to the largest; a larger request gets a block of its own.
    static constexpr std::size_t kFirstBlockBytes = std::size_t{64} << 10;
    static constexpr std::size_t kLargestBlockBytes = std::size_t{2} << 20;
    static constexpr std::size_t kAlignment = 64;

private:
    RealArena() = default;
    ~RealArena() override;

    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void*, std::size_t, std::size_t) noexcept override { drop(); }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override
    {
        return this == &other;
    }
    void drop() noexcept;

    struct Free {
        void operator()(unsigned char* p) const noexcept;
    };
    std::mutex mutex_;
    std::vector<std::unique_ptr<unsigned char, Free>> blocks_;
    unsigned char* next_ = nullptr;
    std::size_t left_ = 0;
    std::size_t nextBlockBytes_ = kFirstBlockBytes;
    std::atomic<std::size_t> holders_{1};  // the maker, and every live allocation
};

// A maker's hold on an arena, made on first use and released when the holder goes.
class RealArenaHold {
public:
    RealArenaHold() = default;
    RealArenaHold(const RealArenaHold&) = delete;
    RealArenaHold& operator=(const RealArenaHold&) = delete;
    ~RealArenaHold()
    {
        if (arena_) arena_->release();
    }
    RealArena* get()
    {
        if (!arena_) arena_ = RealArena::make();
        return arena_;
    }

private:
    RealArena* arena_ = nullptr;
};

}  // namespace lumisk::wire

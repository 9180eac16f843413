#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "heap/Heap.hpp"

#ifdef LUMISK_JEMALLOC
#include <jemalloc/jemalloc.h>
#endif

namespace {

// jemalloc skips a setting it can't parse with no more than a line on stderr: the studio would lose
// its huge pages and nothing else would tell.
TEST(Heap, TheStudiosHeapIsJemallocOnHugePages)
{
#ifndef LUMISK_JEMALLOC
    GTEST_SKIP() << "sanitizer builds keep the sanitizer's allocator";
#else
    const char* thp = nullptr;
    std::size_t size = sizeof thp;
    ASSERT_EQ(mallctl("opt.thp", &thp, &size, nullptr, 0), 0);
    EXPECT_STREQ(thp, "always");

    // Memory from new and from malloc is jemalloc's, whoever frees it.
    const auto fromNew = std::make_unique<char[]>(1 << 20);
    void* fromMalloc = std::malloc(100);
    EXPECT_GE(sallocx(fromNew.get(), 0), std::size_t{1} << 20);
    EXPECT_GE(sallocx(fromMalloc, 0), std::size_t{100});
    std::free(fromMalloc);
#endif
}

TEST(Heap, FreedMemoryCanBeHandedBack)
{
    auto* block = static_cast<char*>(std::malloc(64 << 20));
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, 64 << 20);
    std::free(block);
    lumisk::heap::returnFreedMemory();
    void* again = std::malloc(16);
    EXPECT_NE(again, nullptr);
    std::free(again);
}

}  // namespace

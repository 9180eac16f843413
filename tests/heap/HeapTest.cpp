#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

// The benchmarks label their figures with it: it must name the heap that really serves malloc.
TEST(Heap, DescriptionNamesTheHeapInUse)
{
#ifdef LUMISK_JEMALLOC
    EXPECT_EQ(lumisk::heap::description().rfind("jemalloc 5.", 0), 0u) << lumisk::heap::description();
    EXPECT_NE(lumisk::heap::description().find("thp:always, narenas:2"), std::string::npos)
        << lumisk::heap::description();
#else
    EXPECT_EQ(lumisk::heap::description(), "the system allocator");
#endif
}

// Resident memory in pages, as the benchmarks weigh it.
long residentPages()
{
    long size = 0, resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return -1;
    const int read = std::fscanf(statm, "%ld %ld", &size, &resident);
    std::fclose(statm);
    return read == 2 ? resident : -1;
}

// The heap keeps freed pages for a while; handing them back is what lets a benchmark weigh only what
// is held. A misspelt control name would do nothing and say nothing.
TEST(Heap, FreedMemoryIsHandedBack)
{
#ifndef LUMISK_JEMALLOC
    GTEST_SKIP() << "sanitizer builds keep the sanitizer's allocator";
#else
    const long page = sysconf(_SC_PAGESIZE);
    constexpr std::size_t kBlock = 1 << 20, kBlocks = 64;  // below the size jemalloc frees at once
    std::vector<void*> blocks;
    for (std::size_t i = 0; i < kBlocks; ++i) {
        blocks.push_back(std::malloc(kBlock));
        ASSERT_NE(blocks.back(), nullptr);
        std::memset(blocks.back(), 1, kBlock);
    }
    const long held = residentPages();
    for (void* block : blocks) std::free(block);
    lumisk::heap::returnFreedMemory();
    const long after = residentPages();
    ASSERT_GT(held, 0);
    EXPECT_LT(after, held - static_cast<long>(kBlocks * kBlock / 2) / page) << held << " -> " << after;
#endif
}

}  // namespace

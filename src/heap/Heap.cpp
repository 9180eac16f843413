#include "heap/Heap.hpp"

#include <cstdint>
#include <cstdlib>

#ifdef LUMISK_JEMALLOC
#include <jemalloc/jemalloc.h>

#define LUMISK_STRINGIFY_(x) #x
#define LUMISK_STRINGIFY(x) LUMISK_STRINGIFY_(x)

// Read by jemalloc before its first allocation. Two arenas, not one per four cores: each arena's
// first huge pages are resident from the start, and the threads' caches already keep the arenas' locks
// out of the way (eight threads decode a project as fast on two as on thirty-two).
const char* malloc_conf = "thp:always,narenas:2";
#else
#include <malloc.h>
#endif

namespace lumisk::heap {

void returnFreedMemory()
{
#ifdef LUMISK_JEMALLOC
    mallctl("arena." LUMISK_STRINGIFY(MALLCTL_ARENAS_ALL) ".purge", nullptr, nullptr, nullptr, 0);
#else
    malloc_trim(0);
#endif
}

std::string description()
{
#ifdef LUMISK_JEMALLOC
    // Linked is not enough: malloc must resolve to jemalloc's, so one allocation has to count in
    // its tally for this thread.
    std::uint64_t before = 0, after = 0;
    std::size_t size = sizeof before;
    if (mallctl("thread.allocated", &before, &size, nullptr, 0) == 0) {
        static void* volatile probe;
        probe = std::malloc(4096);
        size = sizeof after;
        mallctl("thread.allocated", &after, &size, nullptr, 0);
        std::free(probe);
    }
    if (after > before) {
        const char* version = "";
        const char* thp = "";
        unsigned arenas = 0;
        size = sizeof version;
        mallctl("version", &version, &size, nullptr, 0);
        size = sizeof thp;
        mallctl("opt.thp", &thp, &size, nullptr, 0);
        size = sizeof arenas;
        mallctl("opt.narenas", &arenas, &size, nullptr, 0);
        const std::string full = version;
        return "jemalloc " + full.substr(0, full.find('-')) + " (thp:" + thp +
               ", narenas:" + std::to_string(arenas) + ")";
    }
#endif
    return "the system allocator";
}

}  // namespace lumisk::heap

#include "heap/Heap.hpp"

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

}  // namespace lumisk::heap

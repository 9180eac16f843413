#pragma once
// The heap of the programs that link lumisk_heap (the studio, and the benchmarks that measure it).
//
// Opening a large project allocates hundreds of megabytes at once: chunk texts, records and their
// embeddings. Taken 4 KiB page by page, every new page is a fault, and on virtual machines a fault
// costs tens of microseconds, more than decoding what goes in it. Linking lumisk_heap replaces the
// system allocator with jemalloc set to back its memory with huge pages: decoding a project of
// 100,000 chunks then faults about 6,000 times instead of about 93,000.

#include <string>

namespace lumisk::heap {

// Hands the heap's freed pages back to the system, so that resident memory counts what is held.
void returnFreedMemory();

// What serves this program's allocations, seen by allocating, for a benchmark to say what its figures
// were measured on: "jemalloc <version> (thp:<mode>, narenas:<n>)", or "the system allocator".
std::string description();

}  // namespace lumisk::heap

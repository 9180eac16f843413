#pragma once
// Reading a stretch of an open file whole, through the short reads and interrupted calls pread has.

#include <cstddef>
#include <cstdint>

namespace lumisk::detail {

// Reads up to `size` bytes of `fd` from `offset` into `to`: fewer only at the file's end or when a read
// fails, which sets `*error` (when given) to its errno and leaves it alone otherwise.
std::size_t preadAll(int fd, std::uint64_t offset, unsigned char* to, std::size_t size, int* error);

}  // namespace lumisk::detail

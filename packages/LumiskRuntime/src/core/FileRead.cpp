/*
 * Loops over pread, which leaves the descriptor's own file position where it was.
 */
#include "core/FileRead.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace lumisk::detail {

std::size_t preadAll(int fd, std::uint64_t offset, unsigned char* to, std::size_t size, int* error)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, to + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (error) *error = errno;
            break;
        }
        // End of file: done would stop growing here and the loop would never end.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace lumisk::detail

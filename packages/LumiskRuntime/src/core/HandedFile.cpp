/*
 * Takes ownership of an open file whose descriptor number arrives in an environment variable, and
 * deletes that file when finished. The constructor adopts the descriptor only if it and the path
 * lead to the same regular file; remove, which the destructor also calls, compares them again
 * before unlinking.
 */
#include "lumisk/core/HandedFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace lumisk {

namespace {

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The descriptor the variable names: digits only, past standard input, output and error (a file
// redirected there is the user's).
std::optional<int> namedDescriptor(const char* text)
{
    if (!text || !*text) return std::nullopt;
    const char* end = text + std::strlen(text);
    int number = -1;
    const auto [last, error] = std::from_chars(text, end, number);
    // The whole text must be the number: "7" passes, "7x" stops early and "2" is too low.
    if (error != std::errc() || last != end || number <= STDERR_FILENO) return std::nullopt;
    return number;
}

}  // namespace

HandedFile::HandedFile(std::filesystem::path path) : path_(std::move(path))
{
    // Parsed before unsetenv, which may invalidate the pointer getenv returned.
    const std::optional<int> named = namedDescriptor(std::getenv(kHandedDescriptorVariable));
    ::unsetenv(kHandedDescriptorVariable);
    if (!named) return;
    struct stat open {};
    struct stat file {};
    if (::fstat(*named, &open) != 0 || !S_ISREG(open.st_mode) || path_.empty() ||
        ::stat(path_.c_str(), &file) != 0 || !sameFile(open, file))
        return;
    // This process's children don't inherit it.
    ::fcntl(*named, F_SETFD, FD_CLOEXEC);
    descriptor_ = *named;
}

HandedFile::~HandedFile()
{
    remove();
}

void HandedFile::remove()
{
    // Nothing held, or already removed: a second call does nothing.
    if (descriptor_ < 0) return;
    struct stat held {};
    struct stat named {};
    // Another file now standing at the path is left there.
    if (::fstat(descriptor_, &held) == 0 && ::stat(path_.c_str(), &named) == 0 && sameFile(held, named))
        ::unlink(path_.c_str());
    ::close(descriptor_);
    descriptor_ = -1;
}

}  // namespace lumisk

#include "lumisk/core/HandedFile.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace lumisk {

namespace {

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

HandedFile::HandedFile(std::filesystem::path path) : path_(std::move(path))
{
    struct stat named {};
    if (::stat(path_.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return;
    DIR* descriptors = ::opendir("/proc/self/fd");
    if (!descriptors) return;
    const int listing = ::dirfd(descriptors);
    // Standard input, output and error are never handed over: a file redirected there is the user's.
    while (const dirent* entry = ::readdir(descriptors)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || number <= STDERR_FILENO || number == listing) continue;
        struct stat open {};
        if (::fstat(static_cast<int>(number), &open) == 0 && sameFile(open, named)) {
            descriptor_ = static_cast<int>(number);
            break;
        }
    }
    ::closedir(descriptors);
}

HandedFile::~HandedFile()
{
    remove();
}

void HandedFile::remove()
{
    if (descriptor_ < 0) return;
    struct stat held {};
    struct stat named {};
    if (::fstat(descriptor_, &held) == 0 && ::stat(path_.c_str(), &named) == 0 && sameFile(held, named))
        ::unlink(path_.c_str());
    ::close(descriptor_);
    descriptor_ = -1;
}

}  // namespace lumisk

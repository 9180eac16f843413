#pragma once
// A folder under the system temp folder that is removed with everything in it when the value dies.

#include <filesystem>
#include <string>
#include <string_view>

namespace lumisk::test {

class TempDir {
public:
    TempDir();
    // One under `base` instead, when that is a folder (tmpfs at /dev/shm, say).
    explicit TempDir(const std::filesystem::path& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(std::string_view name) const { return path_ / name; }

    // Writes bytes to a file in the folder and returns its path.
    std::filesystem::path write(std::string_view name, std::string_view bytes) const;

private:
    std::filesystem::path path_;
};

// The whole contents of a file; empty when it can't be read.
std::string readFile(const std::filesystem::path& path);

}  // namespace lumisk::test

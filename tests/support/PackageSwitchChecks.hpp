#pragma once
// Checks of an export's switch-over (lumisk/core/PackageSwitch.hpp): a folder's whole tree as one
// value to compare, and a move that takes a copy of the folder as a kill at that moment would leave
// it, so that the next export's recovery can be run on what a dead export leaves behind.

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "lumisk/core/PackageSwitch.hpp"

namespace lumisk::test {

// Everything below `folder`, by relative path: a file's bytes, "<folder>" for a folder, "<link to X>"
// for a symbolic link (never followed).
inline std::map<std::string, std::string> folderTree(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string relative = it->path().lexically_relative(folder).generic_string();
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) {
            tree[relative] = "<link to " + fs::read_symlink(it->path()).string() + ">";
        } else if (fs::is_directory(status)) {
            tree[relative] = "<folder>";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            tree[relative] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return tree;
}

// A move for PackageStaging::switchIn that, at its `killAt`-th call (from 1), copies `folder` into
// `snapshot` before the move would happen, as a kill right then would leave it, and fails that move
// (the live export then rolls back; the copy is what counts). Every other call moves.
inline RenameFunction killedAtMove(int killAt, const std::filesystem::path& folder,
                                   const std::filesystem::path& snapshot, int& calls)
{
    namespace fs = std::filesystem;
    calls = 0;
    return [killAt, folder, snapshot, &calls](const fs::path& from, const fs::path& to) {
        if (++calls == killAt) {
            fs::remove_all(snapshot);
            fs::copy(folder, snapshot, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            return EIO;
        }
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    };
}

// A move whose `failAt`-th call (from 1) fails with `error`; the others move.
inline RenameFunction failingAtMove(int failAt, int error = EIO)
{
    return [failAt, error, calls = std::make_shared<int>(0)](const std::filesystem::path& from,
                                                             const std::filesystem::path& to) {
        if (++*calls == failAt) return error;
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    };
}

// A move that fails with EACCES into or out of `folder`, as a folder without write permission
// refuses it; the others move.
inline RenameFunction refusedIn(const std::filesystem::path& folder)
{
    return [folder](const std::filesystem::path& from, const std::filesystem::path& to) {
        if (from.parent_path() == folder || to.parent_path() == folder) return EACCES;
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    };
}

// Whether this process is refused a file in a folder without write permission (root is not: a test
// of such a folder then plays it with refusedIn, and says so).
inline bool writePermissionsAreEnforced(const std::filesystem::path& scratch)
{
    namespace fs = std::filesystem;
    fs::create_directories(scratch);
    fs::permissions(scratch, fs::perms::owner_read | fs::perms::owner_exec);
    const bool refused = !std::ofstream(scratch / "probe");
    fs::permissions(scratch, fs::perms::owner_all);
    fs::remove_all(scratch);
    if (!refused)
        std::cout << "[   NOTE   ] permissions are not enforced for this user (root): the folder that "
                     "can't be written is played by moves into and out of it failing with EACCES\n";
    return refused;
}

// Puts a copy taken by killedAtMove back in place of `folder`, its staging folders dated as an
// earlier process would have left them.
inline void restoreKilledState(const std::filesystem::path& snapshot, const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    fs::remove_all(folder);
    fs::copy(snapshot, folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    for (const auto& entry : fs::directory_iterator(folder))
        if (isStagingFolderName(entry.path().filename().string()))
            fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
}

}  // namespace lumisk::test

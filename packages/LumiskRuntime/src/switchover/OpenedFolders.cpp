/*
 * Does the file work of a switch-over from folders that are already open, walking each relative
 * path part by part with openat instead of resolving a full path anew. Most helpers split off the
 * last name, reach its parent through openBelow, and then act on the name in that parent. Helpers
 * that return a plain error number give 0 for success, and those that return a Status carry a
 * message for the user. The seam's hooks run ahead of changes and after successful syncs, and the
 * recursive walks stop at kMaxDepth.
 */
#include "switchover/OpenedFolders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "lumisk/core/AtomicFile.hpp"
#include "lumisk/text/Text.hpp"

namespace lumisk::switchover {

std::string errnoText(int number)
{
    return std::strerror(number);
}

std::string quoted(const fs::path& path)
{
    return text::quotedPath(path.string());
}

std::string moveFailureText(int number, const fs::path& packageFolder)
{
    std::string why = errnoText(number);
    // The staging folder lies beside the package folder: moves across a mount point can't be made.
    if (number == EXDEV)
        why += " \u2014 " + quoted(packageFolder) +
               " is a mount point, on another file system than the folder it is in, and the export moves "
               "its files in from beside it: export into a folder inside it, or into one that isn't a mount "
               "point.";
    return why;
}

// Empty parts are dropped, so "a//b/" gives "a" and "b", and an empty path gives no parts. "." and
// ".." pass through: isPlainRelativePath is what refuses them.
std::vector<std::string> partsOf(std::string_view relative)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        if (end > start) parts.emplace_back(relative.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Opens the folder `relative` under `root`, one part at a time. With `make`, missing folders are
// made on the way. On failure errno holds the reason, and `stoppedAt` the path up to the part that
// couldn't be opened or made.
Fd openBelow(int root, std::string_view relative, bool make, std::vector<std::string>* madeFolders,
             const std::function<void()>* beforeMake, std::string* stoppedAt)
{
    // Starts from a duplicate, so that an empty `relative` gives the root folder itself under a
    // descriptor of its own, and the caller's `root` stays open.
    Fd folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    std::string walked;
    // The string copy may change errno, which callers read after a failure, so it is put back.
    const auto stopped = [&] {
        const int failed = errno;
        if (stoppedAt) *stoppedAt = walked;
        errno = failed;
    };
    for (const std::string& part : partsOf(relative)) {
        if (!folder.ok()) break;
        walked += walked.empty() ? part : "/" + part;
        int next = ::openat(folder.get(), part.c_str(), kFolderFlags);
        if (next < 0 && errno == ENOENT && make) {
            if (beforeMake && *beforeMake) (*beforeMake)();
            if (::mkdirat(folder.get(), part.c_str(), 0777) == 0) {
                // Only folders made by this call are listed, parents first: where "a" exists,
                // "a/b/c" adds "a/b" and then "a/b/c".
                if (madeFolders) madeFolders->push_back(walked);
            } else if (errno != EEXIST) {
                // EEXIST doesn't come here: someone else made the folder between the two calls,
                // and it is opened below like one that was there before.
                stopped();
                return Fd();
            }
            next = ::openat(folder.get(), part.c_str(), kFolderFlags);
        }
        folder = Fd(next);
        if (!folder.ok()) stopped();
    }
    return folder;
}

// "a/b/c" gives "a/b" and "c"; a lone "c" gives an empty parent, which openBelow takes as the root
// itself.
std::pair<std::string, std::string> splitLast(std::string_view relative)
{
    const std::size_t slash = relative.rfind('/');
    if (slash == std::string_view::npos) return {std::string(), std::string(relative)};
    return {std::string(relative.substr(0, slash)), std::string(relative.substr(slash + 1))};
}

// Returns 0 or an error number. A link as the last part is described itself, not what it points
// to.
int statBelow(int root, std::string_view relative, struct stat& info)
{
    const auto [parent, leaf] = splitLast(relative);
    const Fd folder = openBelow(root, parent);
    if (!folder.ok()) return errno;
    return ::fstatat(folder.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// An inode number is unique only within one file system, so the device must match too.
bool sameNode(int fd, const struct stat& info)
{
    struct stat held {};
    return ::fstat(fd, &held) == 0 && held.st_dev == info.st_dev && held.st_ino == info.st_ino;
}

// A link whose target is missing still counts as present. Any failure to look, not just a missing
// name, counts as absent.
bool presentBelow(int root, std::string_view relative)
{
    struct stat info {};
    return statBelow(root, relative, info) == 0;
}

// A link as the last part isn't followed: the open fails with ELOOP.
Fd openFileBelow(int root, std::string_view relative)
{
    const auto [parent, leaf] = splitLast(relative);
    const Fd folder = openBelow(root, parent);
    if (!folder.ok()) return Fd();
    return Fd(::openat(folder.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
}

// An empty file gives an empty string, and nullopt stands for a file that is missing, unreadable,
// not a regular file or too large.
std::optional<std::string> readBelow(int root, std::string_view relative, std::size_t maxBytes)
{
    const Fd file = openFileBelow(root, relative);
    struct stat info {};
    if (!file.ok() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > maxBytes)
        return std::nullopt;
    std::string bytes;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return bytes;
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
        // Checked again while reading, since the file may have grown after fstat gave its size.
        if (bytes.size() > maxBytes) return std::nullopt;
    }
}

// Returns 0 or an error number, which is EEXIST when `to` is already taken.
int renameNoReplace(int fromFolder, const std::string& from, int toFolder, const std::string& to)
{
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // ENOSYS and EINVAL are how a kernel or a file system says it doesn't know the call or the
    // flag; other errors are the answer itself.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a plain rename would replace an empty folder, so look first.
    struct stat info {};
    if (::fstatat(toFolder, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0 ? 0 : errno;
}

// The whole listing is read before it is returned, so removeTree can delete entries without
// changing a folder that is still being read.
std::vector<std::string> namesIn(int folder, const SwitchSeam& seam)
{
    std::vector<std::string> names;
    // closedir closes the descriptor given to fdopendir, so it gets a duplicate and `folder` stays
    // open. The two share one reading position, hence the rewind before the first entry.
    const int fd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    if (seam.listing) seam.listing(names);
    return names;
}

// Moves a file or folder to the same relative path under another root, and returns 0 or an error
// number. Without `replace`, a name already taken gives EEXIST.
int moveBelow(int fromRoot, std::string_view relative, int toRoot, bool replace, bool makeParents)
{
    const auto [parent, leaf] = splitLast(relative);
    // The source's folder is opened first, so that a missing one ends the call before any parent
    // is made on the target side.
    const Fd from = openBelow(fromRoot, parent);
    if (!from.ok()) return errno;
    const Fd to = openBelow(toRoot, parent, makeParents);
    if (!to.ok()) return errno;
    if (replace) return ::renameat(from.get(), leaf.c_str(), to.get(), leaf.c_str()) == 0 ? 0 : errno;
    return renameNoReplace(from.get(), leaf, to.get(), leaf);
}

// Adds the files under `relative` to `files`, as paths from `root`; empty folders leave no trace.
// After a failure `files` may already hold part of the list.
Status filesBelow(int root, const std::string& relative, const fs::path& shown,
                  std::vector<std::string>& files, int depth)
{
    if (depth > kMaxDepth)
        return Error::io("Couldn't read the folder " + quoted(shown) + ": it holds folders more than " +
                         std::to_string(kMaxDepth) + " deep");
    // Each level is reached from `root` again by its whole relative path, so `p` serves both for
    // the walk and as the entry in the list.
    const Fd folder = openBelow(root, relative);
    if (!folder.ok())
        return Error::io("Couldn't read the folder " + quoted(relative.empty() ? shown : shown / relative) +
                         ": " + errnoText(errno));
    for (const std::string& name : namesIn(folder.get(), {})) {
        const std::string p = relative.empty() ? name : relative + "/" + name;
        struct stat info {};
        if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return Error::io("Couldn't read " + quoted(shown / p) + ": " + errnoText(errno));
        // An export writes only files and folders: anything else was put in its place while it wrote.
        if (S_ISREG(info.st_mode))
            files.push_back(p);
        else if (!S_ISDIR(info.st_mode))
            return Error::refused("Couldn't write " + quoted(shown / p) +
                                  ": a link, or something else that isn't a file or a folder, was put in its "
                                  "place while the export wrote it, and the export writes nothing through a "
                                  "link \u2014 export again.");
        else if (Status listed = filesBelow(root, p, shown, files, depth + 1); !listed)
            return listed;
    }
    return {};
}

// Belongs directly ahead of a change on disk. moveBelow makes no such call itself.
void beforeChange(const SwitchSeam& seam)
{
    if (seam.beforeChange) seam.beforeChange();
}

// Removes a file, a link or a whole folder, contents first. A name that is already gone counts as
// removed, both here and at the unlink below. A link is removed itself, and its target is left
// alone.
Status removeTree(int parent, const std::string& name, const fs::path& shown, const SwitchSeam& seam,
                  int depth)
{
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Status()
                               : Error::io("Couldn't remove " + quoted(shown) + ": " + errnoText(errno));
    if (S_ISDIR(info.st_mode)) {
        if (depth > kMaxDepth)
            return Error::io("Couldn't remove " + quoted(shown) + ": it holds folders more than " +
                             std::to_string(kMaxDepth) + " deep");
        const Fd folder(::openat(parent, name.c_str(), kFolderFlags));
        if (!folder.ok()) return Error::io("Couldn't remove " + quoted(shown) + ": " + errnoText(errno));
        // Goes on after an entry that fails, so that as much as possible is removed, and keeps the
        // first failure to report.
        Status first;
        for (const std::string& entry : namesIn(folder.get(), seam))
            if (Status removed = removeTree(folder.get(), entry, shown / entry, seam, depth + 1);
                !removed && first)
                first = removed;
        // Something is still inside, so removing the folder would fail as well, with a less useful
        // message.
        if (!first) return first;
    }
    beforeChange(seam);
    if (::unlinkat(parent, name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
        return Error::io("Couldn't remove " + quoted(shown) + ": " + errnoText(errno));
    return {};
}

// Syncing a folder makes its entries last: without it, a file made or renamed there may be missing
// after a power cut although its bytes were synced. The hook hears of successful syncs only.
Status syncFolder(int folder, const fs::path& shown, const SwitchSeam& seam)
{
    if (::fsync(folder) != 0)
        return Error::io("Couldn't sync the folder " + quoted(shown) + ": " + errnoText(errno));
    if (seam.synced) seam.synced(shown);
    return {};
}

// `path` serves the message and the hook; the file is reached through `root` and `relative`. An
// empty `relative` with `isFolder` syncs the root itself.
Status syncBelow(int root, std::string_view relative, bool isFolder, const fs::path& path,
                 const SwitchSeam& seam)
{
    Fd fd;
    if (isFolder) {
        fd = openBelow(root, relative);
    } else {
        const auto [parent, leaf] = splitLast(relative);
        if (const Fd folder = openBelow(root, parent); folder.ok())
            fd = Fd(::openat(folder.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!fd.ok() || ::fsync(fd.get()) != 0)
        return Error::io("Couldn't sync " + quoted(path) + ": " + errnoText(errno));
    if (seam.synced) seam.synced(path);
    return {};
}

// Starts writing the file's changed pages without waiting for them to finish; a length of 0 means
// up to the end. It only gives a later fsync a head start and promises nothing about what is on
// disk, so failures are passed over.
void startWriteback(int root, std::string_view relative)
{
    const auto [parent, leaf] = splitLast(relative);
    if (const Fd folder = openBelow(root, parent); folder.ok())
        if (const Fd file(::openat(folder.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)); file.ok())
            ::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

// With `startOnly` it starts the writing of each regular file and syncs nothing; a later call
// without it does the waiting. Entries that are neither files nor folders are passed over.
Status syncTree(int root, const fs::path& path, const SwitchSeam& seam, bool startOnly, int depth)
{
    if (depth > kMaxDepth)
        return Error::io("Couldn't sync " + quoted(path) + ": it holds folders more than " +
                         std::to_string(kMaxDepth) + " deep");
    for (const std::string& name : namesIn(root, {})) {
        struct stat info {};
        if (::fstatat(root, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return Error::io("Couldn't sync " + quoted(path / name) + ": " + errnoText(errno));
        if (S_ISDIR(info.st_mode)) {
            const Fd inner(::openat(root, name.c_str(), kFolderFlags));
            if (!inner.ok())
                return Error::io("Couldn't sync " + quoted(path / name) + ": " + errnoText(errno));
            if (Status synced = syncTree(inner.get(), path / name, seam, startOnly, depth + 1); !synced)
                return synced;
        } else if (S_ISREG(info.st_mode) && startOnly) {
            startWriteback(root, name);
        } else if (S_ISREG(info.st_mode)) {
            if (Status synced = syncBelow(root, name, false, path / name, seam); !synced) return synced;
        }
    }
    // A folder is synced after everything in it.
    return startOnly ? Status() : syncBelow(root, "", true, path, seam);
}

// Writes under a temporary name, syncs the bytes, renames, then syncs the folder. So `name` shows
// either its earlier content or all of `bytes`, also after a power cut.
Status writeSynced(int folder, const fs::path& folderPath, const std::string& name, std::string_view bytes,
                   const SwitchSeam& seam)
{
    const fs::path path = folderPath / name;
    // "switching" is written as ".switching.part"; one left by an earlier run is emptied by
    // O_TRUNC and used again.
    const std::string temp = "." + name + ".part";
    beforeChange(seam);
    // Takes the error number as an argument, because the unlink may change errno before the
    // message is made.
    const auto fail = [&](int number) -> Status {
        ::unlinkat(folder, temp.c_str(), 0);
        return Error::io("Couldn't write " + quoted(path) + ": " + errnoText(number));
    };
    {
        const Fd file(
            ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file.ok()) return fail(errno);
        std::size_t done = 0;
        // write may take fewer bytes than asked, so it goes on from `done`.
        while (done < bytes.size()) {
            const ssize_t wrote = ::write(file.get(), bytes.data() + done, bytes.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            // A write of 0 bytes sets no errno, so EIO stands in for it; going on could loop
            // forever.
            if (wrote <= 0) return fail(wrote < 0 ? errno : EIO);
            done += static_cast<std::size_t>(wrote);
        }
        if (::fsync(file.get()) != 0) return fail(errno);
        if (seam.synced) seam.synced(path);
    }
    beforeChange(seam);
    // The bytes have to be synced before this rename, or a power cut could leave the final name on
    // an empty or partial file.
    if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) return fail(errno);
    return syncFolder(folder, folderPath, seam);
}

// Returns the open folder's descriptor, which holds the lock until the caller closes it, or -1
// when the folder can't be opened or locked. It doesn't wait for another holder.
int lockFolder(int beside, const std::string& name)
{
    const int fd = ::openat(beside, name.c_str(), kFolderFlags);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when both are regular files with the same permission bits and the same bytes. Whatever
// can't be opened or read counts as different.
bool sameFile(int rootA, std::string_view a, int rootB, std::string_view b)
{
    const Fd fa = openFileBelow(rootA, a);
    const Fd fb = openFileBelow(rootB, b);
    struct stat sa {
    }, sb{};
    if (!fa.ok() || !fb.ok() || ::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0) return false;
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode)) return false;
    if (sa.st_size != sb.st_size || (sa.st_mode & 07777) != (sb.st_mode & 07777)) return false;
    std::array<char, 65536> ba{}, bb{};
    for (;;) {
        const ssize_t na = ::read(fa.get(), ba.data(), ba.size());
        if (na < 0 && errno == EINTR) continue;
        if (na < 0) return false;
        ssize_t nb = 0;
        // Reads may come up short, so `bb` is filled until it holds as many bytes as `ba`: with
        // 65536 wanted and 4096 read, the next read asks for 61440.
        while (nb < na) {
            const ssize_t got = ::read(fb.get(), bb.data() + nb, static_cast<std::size_t>(na - nb));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            nb += got;
        }
        // The first file has ended; the second must end here too, since it may have grown after
        // the sizes were compared.
        if (na == 0) return ::read(fb.get(), bb.data(), 1) == 0;
        if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) return false;
    }
}

// Tells whether anything but folders lies below: a folder holding just empty folders gives false.
// A link counts as a file, and so does an entry that can't be examined or opened, or one nested
// too deep.
bool holdsFiles(int folder, int depth)
{
    if (depth > kMaxDepth) return true;
    for (const std::string& name : namesIn(folder, {})) {
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
            return true;
        const Fd inner(::openat(folder, name.c_str(), kFolderFlags));
        if (!inner.ok() || holdsFiles(inner.get(), depth + 1)) return true;
    }
    return false;
}

// ELOOP and ENOTDIR are what opening gives when a link or a file stands where a folder was
// expected; other errors get the general text. Without `stoppedAt` the message can't name the
// folder.
std::string movedText(int failed, const fs::path& packageFolder, const fs::path& stoppedAt)
{
    if (failed != ELOOP && failed != ENOTDIR) return moveFailureText(failed, packageFolder);
    if (!stoppedAt.empty())
        return quoted(stoppedAt) +
               " was replaced by a link or a file while the export ran, and the export writes nothing "
               "through a "
               "link \u2014 put the folder back, and export again";
    return "a folder on its way was replaced by a link or a file while the export ran, and the export writes "
           "nothing through a link \u2014 put the folder back, and export again";
}

}  // namespace lumisk::switchover

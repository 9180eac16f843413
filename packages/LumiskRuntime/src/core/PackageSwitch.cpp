#include "lumisk/core/PackageSwitch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "lumisk/core/AtomicFile.hpp"
#include "lumisk/core/Uuid.hpp"
#include "lumisk/text/Text.hpp"

namespace lumisk {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStagingNameInfix = ".exporting-";
constexpr std::size_t kStagingUuidBytes = 36;
constexpr std::string_view kLockSuffix = ".export-lock";
// A journal names each path escaped (a line feed in a name can't break its line); version 2 named them
// as they are, and is still read.
constexpr std::string_view kJournalHeading = "lumisk-package-switch 3";
constexpr std::string_view kRawJournalHeading = "lumisk-package-switch 2";
constexpr std::string_view kKeptNameInfix = ".earlier-";
constexpr const char* kJournal = "switching";
constexpr const char* kDone = "switched";
// A marker or journal lists a package's files: far below this for any package.
constexpr std::size_t kMaxListBytes = std::size_t{16} << 20;
constexpr std::size_t kMaxListedPathBytes = 4096;
// Folders below a package folder or a staging folder that are looked into: far deeper than any
// package's.
constexpr int kMaxDepth = 64;

std::string errnoText(int number)
{
    return std::strerror(number);
}

// A path as a message names it.
std::string quoted(const fs::path& path)
{
    return text::quotedPath(path.string());
}

// Why a move into or out of `packageFolder` failed, and what to do where the cause alone doesn't say.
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

// A descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The parts of a relative path.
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

// The folder `relative` below the folder `root`, opened without following any link on the way
// (ELOOP or ENOTDIR when one is there). `make` makes the folders that are missing, and adds each one
// it made to `madeFolders` (relative to `root`) when given; `beforeMake`, when given, is called right
// before each is made.
Fd openBelow(int root, std::string_view relative, bool make = false,
             std::vector<std::string>* madeFolders = nullptr,
             const std::function<void()>* beforeMake = nullptr)
{
    Fd folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    std::string walked;
    for (const std::string& part : partsOf(relative)) {
        if (!folder.ok()) break;
        walked += walked.empty() ? part : "/" + part;
        int next = ::openat(folder.get(), part.c_str(), kFolderFlags);
        if (next < 0 && errno == ENOENT && make) {
            if (beforeMake && *beforeMake) (*beforeMake)();
            if (::mkdirat(folder.get(), part.c_str(), 0777) == 0) {
                if (madeFolders) madeFolders->push_back(walked);
            } else if (errno != EEXIST) {
                return Fd();
            }
            next = ::openat(folder.get(), part.c_str(), kFolderFlags);
        }
        folder = Fd(next);
    }
    return folder;
}

std::pair<std::string, std::string> splitLast(std::string_view relative)
{
    const std::size_t slash = relative.rfind('/');
    if (slash == std::string_view::npos) return {std::string(), std::string(relative)};
    return {std::string(relative.substr(0, slash)), std::string(relative.substr(slash + 1))};
}

// lstat of `relative` below `root`, no link followed on the way; 0 or an errno value.
int statBelow(int root, std::string_view relative, struct stat& info)
{
    const auto [parent, leaf] = splitLast(relative);
    const Fd folder = openBelow(root, parent);
    if (!folder.ok()) return errno;
    return ::fstatat(folder.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// Whether `fd` is the very folder or file that `info` describes.
bool sameNode(int fd, const struct stat& info)
{
    struct stat held {};
    return ::fstat(fd, &held) == 0 && held.st_dev == info.st_dev && held.st_ino == info.st_ino;
}

bool presentBelow(int root, std::string_view relative)
{
    struct stat info {};
    return statBelow(root, relative, info) == 0;
}

// The file `relative` below `root` opened for reading, no link followed on the way.
Fd openFileBelow(int root, std::string_view relative)
{
    const auto [parent, leaf] = splitLast(relative);
    const Fd folder = openBelow(root, parent);
    if (!folder.ok()) return Fd();
    return Fd(::openat(folder.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
}

// The bytes of the regular file `relative` below `root`, when it is one of at most `maxBytes`.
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
        if (bytes.size() > maxBytes) return std::nullopt;
    }
}

// Renames `from` in the open folder `fromFolder` to `to` in `toFolder` only when nothing is at `to`;
// 0 when done, else an errno value.
int renameNoReplace(int fromFolder, const std::string& from, int toFolder, const std::string& to)
{
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a plain rename would replace an empty folder, so look first.
    struct stat info {};
    if (::fstatat(toFolder, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0 ? 0 : errno;
}

// The names in an open folder, as the seam orders them.
std::vector<std::string> namesIn(int folder, const SwitchSeam& seam)
{
    std::vector<std::string> names;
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

// Moves `relative` below `fromRoot` to the same path below `toRoot`, following no link on the way;
// `replace` lets it take the place of a file there. 0 or an errno value.
int moveBelow(int fromRoot, std::string_view relative, int toRoot, bool replace, bool makeParents)
{
    const auto [parent, leaf] = splitLast(relative);
    const Fd from = openBelow(fromRoot, parent);
    if (!from.ok()) return errno;
    const Fd to = openBelow(toRoot, parent, makeParents);
    if (!to.ok()) return errno;
    if (replace) return ::renameat(from.get(), leaf.c_str(), to.get(), leaf.c_str()) == 0 ? 0 : errno;
    return renameNoReplace(from.get(), leaf, to.get(), leaf);
}

// The files below `relative` in the open folder `root` (`shown` names root), no link followed: their
// paths relative to root, into `files`. Refused when something else than a file or a folder is there.
Status filesBelow(int root, const std::string& relative, const fs::path& shown,
                  std::vector<std::string>& files, int depth = 0)
{
    if (depth > kMaxDepth)
        return Error::io("Couldn't read the folder " + quoted(shown) + ": it holds folders more than " +
                         std::to_string(kMaxDepth) + " deep");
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

void beforeChange(const SwitchSeam& seam)
{
    if (seam.beforeChange) seam.beforeChange();
}

// Removes `name` in the open folder `parent` and all below it, following no link: a link goes, what
// it leads to stays. The error names the whole path of what couldn't be removed.
Status removeTree(int parent, const std::string& name, const fs::path& shown, const SwitchSeam& seam,
                  int depth = 0)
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
        Status first;
        for (const std::string& entry : namesIn(folder.get(), seam))
            if (Status removed = removeTree(folder.get(), entry, shown / entry, seam, depth + 1);
                !removed && first)
                first = removed;
        if (!first) return first;
    }
    beforeChange(seam);
    if (::unlinkat(parent, name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
        return Error::io("Couldn't remove " + quoted(shown) + ": " + errnoText(errno));
    return {};
}

// Removes the staging folder `name` in the open folder `beside` (`staging` names it): its journal
// first, so that a kill part-way leaves nothing to undo.
Status removeStaging(int beside, const std::string& name, const fs::path& staging, const SwitchSeam& seam)
{
    if (const Fd folder(::openat(beside, name.c_str(), kFolderFlags)); folder.ok()) {
        struct stat info {};
        if (::fstatat(folder.get(), kJournal, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            beforeChange(seam);
            if (::unlinkat(folder.get(), kJournal, 0) != 0)
                return Error::io("Couldn't remove " + quoted(staging / kJournal) + ": " + errnoText(errno));
            ::fsync(folder.get());
        }
    }
    return removeTree(beside, name, staging, seam);
}

// Syncs the open folder `folder` (`shown` names it).
Status syncFolder(int folder, const fs::path& shown, const SwitchSeam& seam = {})
{
    if (::fsync(folder) != 0)
        return Error::io("Couldn't sync the folder " + quoted(shown) + ": " + errnoText(errno));
    if (seam.synced) seam.synced(shown);
    return {};
}

// Syncs the file, or the folder when `isFolder`, at `relative` below the open folder `root` (root
// itself when empty), following no link; `path` names it.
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

// Starts writing the file at `relative` below the open folder `root` to disk, without waiting: the
// syncs that follow then wait for all the files at once rather than for one after another.
void startWriteback(int root, std::string_view relative)
{
    const auto [parent, leaf] = splitLast(relative);
    if (const Fd folder = openBelow(root, parent); folder.ok())
        if (const Fd file(::openat(folder.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)); file.ok())
            ::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

// Syncs every file and folder below the open folder `root` (`path` names it), and root itself; no link
// is followed. With `startOnly`, only starts writing the files.
Status syncTree(int root, const fs::path& path, const SwitchSeam& seam, bool startOnly = false, int depth = 0)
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
    return startOnly ? Status() : syncBelow(root, "", true, path, seam);
}

// Folders below open folders that moves touched, synced once each before a journal's step is taken
// as done.
class TouchedFolders {
public:
    void add(int root, const fs::path& shownRoot, std::string_view relative)
    {
        folders_.insert({root, shownRoot, splitLast(relative).first});
    }
    void addFolder(int root, const fs::path& shownRoot, std::string_view relative)
    {
        folders_.insert({root, shownRoot, std::string(relative)});
    }
    // A folder gone since (a folder made, removed again) is passed over: its parent is among them; so
    // is one that something else took the place of, where no move went through.
    Status sync(const SwitchSeam& seam) const
    {
        for (const auto& [root, shownRoot, relative] : folders_) {
            const fs::path path = relative.empty() ? shownRoot : shownRoot / relative;
            const Fd folder = openBelow(root, relative);
            if (!folder.ok() && (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)) continue;
            if (!folder.ok() || ::fsync(folder.get()) != 0)
                return Error::io("Couldn't sync the folder " + quoted(path) + ": " + errnoText(errno));
            if (seam.synced) seam.synced(path);
        }
        return {};
    }

private:
    std::set<std::tuple<int, fs::path, std::string>> folders_;
};

// Writes the small file `name` of the open folder `folder` whole and synced: a temporary file renamed
// into place, both in that folder. `folderPath` names the folder.
Status writeSynced(int folder, const fs::path& folderPath, const std::string& name, std::string_view bytes,
                   const SwitchSeam& seam)
{
    const fs::path path = folderPath / name;
    const std::string temp = "." + name + ".part";
    beforeChange(seam);
    const auto fail = [&](int number) -> Status {
        ::unlinkat(folder, temp.c_str(), 0);
        return Error::io("Couldn't write " + quoted(path) + ": " + errnoText(number));
    };
    {
        const Fd file(
            ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file.ok()) return fail(errno);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t wrote = ::write(file.get(), bytes.data() + done, bytes.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) return fail(wrote < 0 ? errno : EIO);
            done += static_cast<std::size_t>(wrote);
        }
        if (::fsync(file.get()) != 0) return fail(errno);
        if (seam.synced) seam.synced(path);
    }
    beforeChange(seam);
    if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) return fail(errno);
    return syncFolder(folder, folderPath, seam);
}

// An exclusive flock on the folder `name` in the open folder `beside`: it stays with the folder when
// the folder is renamed, and goes when its process dies, however it dies. The descriptor, or -1 when
// someone else holds it.
int lockFolder(int beside, const std::string& name)
{
    const int fd = ::openat(beside, name.c_str(), kFolderFlags);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A relative path that stays inside its folder: no "..", ".", empty or absolute part.
bool isPlainRelativePath(std::string_view path)
{
    if (path.empty() || path.size() > kMaxListedPathBytes || path.front() == '/') return false;
    if (path.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// The lines of a small list file, the first one apart; nullopt when it isn't there or readable, or
// its first line isn't `heading` (nor `otherHeading`, when given: then `tookOther` says which).
std::optional<std::vector<std::string>> listLines(int folder, const std::string& name,
                                                  std::string_view heading,
                                                  std::string_view otherHeading = {},
                                                  bool* tookOther = nullptr)
{
    const std::optional<std::string> text = readBelow(folder, name, kMaxListBytes);
    if (!text) return std::nullopt;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text->size()) {
        const std::size_t end = std::min(text->find('\n', start), text->size());
        lines.emplace_back(*text, start, end - start);
        start = end + 1;
    }
    if (lines.empty()) return std::nullopt;
    const bool other = !otherHeading.empty() && lines.front() == otherHeading;
    if (lines.front() != heading && !other) return std::nullopt;
    if (tookOther) *tookOther = other;
    lines.erase(lines.begin());
    return lines;
}

// The files an earlier export wrote, as its marker in the open package folder lists them: relative
// paths that stay inside the folder. Empty when there is no marker, or one without a list (an export
// made before markers listed their files).
std::vector<std::string> filesOfEarlierExport(int package, const PackageKind& kind)
{
    std::optional<std::vector<std::string>> lines = listLines(package, kind.markerName, kind.markerHeading);
    if (!lines) return {};
    std::vector<std::string> files;
    for (std::string& line : *lines)
        if (isPlainRelativePath(line)) files.push_back(std::move(line));
    return files;
}

// What a switch-over does, written before its first change.
struct SwitchJournal {
    std::string folder;  // the package folder's name, beside the staging folder
    // Moved in from new/, with the file's inode number and time: only that very file, as it was
    // written, is ever moved back (one the user has written to since stays).
    struct MovedIn {
        ino_t inode;
        std::optional<std::int64_t> time;  // nanoseconds; not in a version 2 journal
        std::string path;
    };
    std::vector<MovedIn> in;
    // Moved out into earlier/: an earlier file of a name moved in, an earlier export's file that this
    // one doesn't write, what a folder replaced whole held and the new one doesn't.
    std::vector<std::string> out;
    std::vector<std::string> made;  // folders made in the package folder, parents first
    std::optional<ino_t> marker;    // the new marker's inode when it replaces the earlier one
};

std::int64_t timeOf(const struct stat& info)
{
    return std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// A path on one journal line: a backslash, a line feed and a carriage return escaped.
std::string journalEscaped(std::string_view path)
{
    std::string out;
    for (const char c : path) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::optional<std::string> journalUnescaped(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

std::string journalText(const SwitchJournal& journal)
{
    std::string text = std::string(kJournalHeading) + "\nfolder " + journalEscaped(journal.folder) + "\n";
    for (const auto& moved : journal.in)
        text += "in " + std::to_string(moved.inode) + " " + std::to_string(moved.time.value_or(0)) + " " +
                journalEscaped(moved.path) + "\n";
    for (const std::string& p : journal.out) text += "out " + journalEscaped(p) + "\n";
    for (const std::string& p : journal.made) text += "made " + journalEscaped(p) + "\n";
    if (journal.marker) text += "marker " + std::to_string(*journal.marker) + "\n";
    return text;
}

std::optional<ino_t> inodeText(std::string_view text)
{
    ino_t inode = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), inode);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return inode;
}

std::optional<SwitchJournal> readJournal(int staging)
{
    bool raw = false;
    const std::optional<std::vector<std::string>> lines =
        listLines(staging, kJournal, kJournalHeading, kRawJournalHeading, &raw);
    if (!lines) return std::nullopt;
    SwitchJournal journal;
    for (const std::string& line : *lines) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) return std::nullopt;
        const std::string_view key = std::string_view(line).substr(0, space);
        std::string value = line.substr(space + 1);
        if (key == "marker") {
            journal.marker = inodeText(value);
            if (!journal.marker) return std::nullopt;
            continue;
        }
        std::optional<ino_t> inode;
        std::optional<std::int64_t> time;
        if (key == "in") {
            for (int field = 0; field < (raw ? 1 : 2); ++field) {
                const std::size_t end = value.find(' ');
                if (end == std::string::npos) return std::nullopt;
                const std::optional<ino_t> number = inodeText(std::string_view(value).substr(0, end));
                if (!number) return std::nullopt;
                if (field == 0)
                    inode = number;
                else
                    time = static_cast<std::int64_t>(*number);
                value.erase(0, end + 1);
            }
        }
        if (!raw) {
            std::optional<std::string> path = journalUnescaped(value);
            if (!path) return std::nullopt;
            value = std::move(*path);
        }
        if (key == "folder" && value.find('/') == std::string::npos && isPlainRelativePath(value))
            journal.folder = std::move(value);
        else if (!isPlainRelativePath(value))
            return std::nullopt;
        else if (key == "in")
            journal.in.push_back({*inode, time, std::move(value)});
        else if (key == "out")
            journal.out.push_back(std::move(value));
        else if (key == "made")
            journal.made.push_back(std::move(value));
        else
            return std::nullopt;
    }
    if (journal.folder.empty()) return std::nullopt;
    return journal;
}

// Whether two regular files, `a` below `rootA` and `b` below `rootB`, hold the same bytes and
// permissions; no link is followed on the way.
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
        while (nb < na) {
            const ssize_t got = ::read(fb.get(), bb.data() + nb, static_cast<std::size_t>(na - nb));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            nb += got;
        }
        if (na == 0) return ::read(fb.get(), bb.data(), 1) == 0;
        if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) return false;
    }
}

// The marker names of a kind of package and of the others: whichever kind's export a journal was
// written by, a recovery finds its marker.
std::vector<std::string> markersOf(const PackageKind& kind)
{
    std::vector<std::string> names = {kind.markerName};
    for (const OtherPackageKind& other : kind.others) names.push_back(other.markerName);
    return names;
}

// Refused when the package folder (open as `package`) holds the marker of another kind of package.
Status checkNotOtherKind(int package, const fs::path& folder, const PackageKind& kind)
{
    for (const OtherPackageKind& other : kind.others) {
        struct stat info {};
        if (::fstatat(package, other.markerName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            return Error::refused(
                quoted(folder) + " already exists and was made by " + other.madeBy +
                ", so it is left as it is \u2014 choose another folder, or move it away and "
                "export again.");
    }
    return {};
}

// Whether an open folder holds anything but empty folders (deeper than kMaxDepth counts as holding).
bool holdsFiles(int folder, int depth = 0)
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

// A move back that what the user did since stands in the way of: a file of theirs in its place, or the
// folder it goes into gone, or no longer a folder.
bool placeTakenSince(int failed)
{
    return failed == EEXIST || failed == ENOTEMPTY || failed == ENOENT || failed == ENOTDIR ||
           failed == ELOOP;
}

// The marker's part of a rollback: the new marker (of any kind `markers` names), when it is the one
// the journal names, gives way to the earlier one's copy, or goes back into new/.
void rollBackMarker(int staging, int package, const SwitchJournal& journal,
                    const std::vector<std::string>& markers, const SwitchSeam& seam)
{
    if (!journal.marker) return;
    for (const std::string& markerName : markers) {
        struct stat info {};
        if (::fstatat(package, markerName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || info.st_ino != *journal.marker)
            continue;
        const Fd earlier = openBelow(staging, "earlier");
        beforeChange(seam);
        if (earlier.ok() && presentBelow(earlier.get(), markerName)) {
            ::renameat(earlier.get(), markerName.c_str(), package, markerName.c_str());
        } else if (const Fd fresh = openBelow(staging, "new", true); fresh.ok()) {
            moveBelow(package, markerName, fresh.get(), false, true);
        }
    }
}

// Why a move in the package folder failed; one whose folder isn't a folder any more (a link put in
// its place while the export ran) says what to do.
std::string movedText(int failed, const fs::path& packageFolder)
{
    if (failed != ELOOP && failed != ENOTDIR) return moveFailureText(failed, packageFolder);
    return "a folder on its way was replaced by a link or a file while the export ran, and the export writes "
           "nothing through a link \u2014 put the folder back, and export again";
}

// What a rollback says beside its own line about the earlier files it kept: what that folder holds,
// so that removing it is the user's informed choice.
std::string keptNote(const fs::path& kept)
{
    if (kept.empty()) return {};
    return ". Some of the earlier export's files couldn't go back, as a file that differs from them is in "
           "their place now or their folder is gone: they are kept, as they were before this export with "
           "any edits made to them, in " +
           quoted(kept) + " \u2014 you may remove that folder once you have what you need from it";
}

// The folders a switch-over or a rollback works in, opened once: the package folder's parent, the
// staging folder in it, and the package folder (-1 when it is gone or no longer a folder). Every
// change goes through these, so a folder swapped for a link after they were opened is never followed;
// the paths only name them in messages.
struct SwitchFolders {
    int beside = -1;
    fs::path besidePath;
    int staging = -1;
    fs::path stagingPath;
    int package = -1;
    fs::path packagePath;
    int earlier = -1;  // earlier/ of the staging folder, once a switch-over opened it
    int fresh = -1;    // new/ of the staging folder, while the package is in it whole
};

// Refused unless the folders a switch-over opened are still the ones at their paths: the package
// folder's parent (a link on the way followed, as when it was opened), and the staging folder and
// the package folder in it (not followed). `done` says the switch-over went through in the folders
// it opened.
Status checkInPlace(const SwitchFolders& at, bool done)
{
    struct stat info {};
    fs::path swapped;
    if (::stat(at.besidePath.c_str(), &info) != 0 || !sameNode(at.beside, info))
        swapped = at.besidePath;
    else if (::fstatat(at.beside, at.stagingPath.filename().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
             !sameNode(at.staging, info))
        swapped = at.stagingPath;
    else if (at.fresh >= 0 &&
             (::fstatat(at.staging, "new", &info, AT_SYMLINK_NOFOLLOW) != 0 || !sameNode(at.fresh, info)))
        swapped = at.stagingPath / "new";
    else if (at.package >= 0 &&
             (::fstatat(at.beside, at.packagePath.filename().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
              !sameNode(at.package, info)))
        swapped = at.packagePath;
    if (swapped.empty()) return {};
    const std::string why = quoted(swapped) +
                            " was replaced by a link or moved while the export ran, and the export writes "
                            "nothing through a link — put the folder back, and export again";
    if (!done) return Error::refused("Couldn't export into " + quoted(at.packagePath) + ": " + why + ".");
    return Error::refused("The package went into the folder that was at " + quoted(at.packagePath) +
                          " when the export began, but " + why + ".");
}

// Settles what earlier/`relative` (below the open folder `earlier`) holds against the same path below
// `into`: with `moveMissing`, what has no file there moves back; a file the same as the one there goes
// from earlier/ (nothing of it needs keeping), and so does a folder all of whose files are the same;
// what differs stays. `dropped` hears that something went. 0, or the first failed move's errno value
// that what the user did since doesn't explain.
int settle(int earlier, const std::string& relative, int into, bool moveMissing, const SwitchSeam& seam,
           bool& dropped, int depth = 0)
{
    struct stat mine {
    }, there{};
    if (statBelow(earlier, relative, mine) != 0) return 0;
    const int placed = statBelow(into, relative, there);
    if (placed == ENOENT && moveMissing) {
        beforeChange(seam);
        const int failed = moveBelow(earlier, relative, into, false, false);
        return failed && !placeTakenSince(failed) ? failed : 0;
    }
    if (placed != 0) return 0;
    const auto [parent, leaf] = splitLast(relative);
    if (S_ISREG(mine.st_mode) && S_ISREG(there.st_mode) && sameFile(earlier, relative, into, relative)) {
        beforeChange(seam);
        if (const Fd folder = openBelow(earlier, parent);
            folder.ok() && ::unlinkat(folder.get(), leaf.c_str(), 0) == 0)
            dropped = true;
        return 0;
    }
    if (!S_ISDIR(mine.st_mode) || !S_ISDIR(there.st_mode) || depth >= kMaxDepth) return 0;
    int first = 0;
    if (const Fd folder = openBelow(earlier, relative); folder.ok())
        for (const std::string& name : namesIn(folder.get(), seam))
            if (const int failed =
                    settle(earlier, relative + "/" + name, into, moveMissing, seam, dropped, depth + 1);
                failed && !first)
                first = failed;
    if (const Fd inner = openBelow(earlier, relative); inner.ok() && !holdsFiles(inner.get()))
        if (const Fd folder = openBelow(earlier, parent); folder.ok())
            (void)removeTree(folder.get(), leaf, {}, seam);
    return first;
}

// The folders beside the package folder that earlier rollbacks kept files in, by name.
std::vector<std::string> keptFoldersOf(int beside, const std::string& packageName)
{
    const std::string prefix = "." + packageName + std::string(kKeptNameInfix);
    std::vector<std::string> found;
    for (const std::string& name : namesIn(beside, {})) {
        struct stat info {};
        if (name.starts_with(prefix) && name.size() == prefix.size() + kStagingUuidBytes &&
            Uuid::parse(std::string_view(name).substr(prefix.size())).has_value() &&
            ::fstatat(beside, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
            found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Puts the package folder back as the journal found it: the new files the journal names back into
// new/ (one the user has written to since stays), the folders made removed when empty, the earlier
// files in; then every folder a move touched is synced, the journal goes, and the staging folder. An
// earlier file that can't go back, as a file that differs from it is in its place now or its folder
// (the package folder too) is gone, is kept: earlier/ moves beside the package folder as "." + NAME +
// ".earlier-" + a UUID, returned (empty when nothing is kept). A file the user put back byte for byte,
// or one an earlier rollback kept already, isn't kept again (that folder is returned then). Follows
// no link and moves only what is below the package folder or the staging folder. Never through the
// rename seam: a restore must not fail as the move it undoes did.
Result<fs::path> rollBack(const SwitchFolders& at, const SwitchJournal& journal,
                          const std::vector<std::string>& markers, const SwitchSeam& seam)
{
    const fs::path& staging = at.stagingPath;
    const fs::path& packageFolder = at.packagePath;
    const auto cantRestore = [&](const std::string& why) {
        return Error::io("Couldn't restore the earlier export in " + quoted(packageFolder) + ": " + why +
                         " \u2014 its files are kept in " + quoted(staging) +
                         ". Once that can be done (is the folder writable?), export again; or remove " +
                         quoted(staging) + " to leave " + quoted(packageFolder) + " as it is now.");
    };
    const int package = at.package;
    if (package >= 0) rollBackMarker(at.staging, package, journal, markers, seam);
    const Fd fresh = openBelow(at.staging, "new", true);
    const Fd earlier =
        at.earlier >= 0 ? Fd(::fcntl(at.earlier, F_DUPFD_CLOEXEC, 0)) : openBelow(at.staging, "earlier");
    std::string failure;
    const auto note = [&failure](int failed, const fs::path& from, const fs::path& to) {
        if (failed && failure.empty())
            failure = "Couldn't move " + quoted(from) + " back to " + quoted(to) + ": " + errnoText(failed);
    };
    if (!fresh.ok()) note(errno, staging / "new", staging / "new");
    TouchedFolders touched;
    const auto isNew = [&](const SwitchJournal::MovedIn& moved) {
        struct stat info {};
        return statBelow(package, moved.path, info) == 0 && S_ISREG(info.st_mode) &&
               info.st_ino == moved.inode && (!moved.time || timeOf(info) == *moved.time);
    };
    for (auto it = journal.in.rbegin(); package >= 0 && fresh.ok() && it != journal.in.rend(); ++it) {
        if (presentBelow(fresh.get(), it->path) || !isNew(*it)) continue;
        beforeChange(seam);
        const int failed = moveBelow(package, it->path, fresh.get(), false, true);
        note(failed, packageFolder / it->path, staging / "new" / it->path);
        touched.add(package, packageFolder, it->path);
        touched.add(fresh.get(), staging / "new", it->path);
    }
    for (auto it = journal.made.rbegin(); package >= 0 && it != journal.made.rend(); ++it) {
        const auto [parent, leaf] = splitLast(*it);
        const Fd folder = openBelow(package, parent);
        if (!folder.ok() || !presentBelow(package, *it)) continue;
        beforeChange(seam);
        // Only when empty: nothing of the user's goes.
        if (::unlinkat(folder.get(), leaf.c_str(), AT_REMOVEDIR) == 0)
            touched.add(package, packageFolder, *it);
    }
    bool dropped = false;
    for (const std::string& p : journal.out) {
        if (package < 0 || !earlier.ok()) continue;
        // What the user put back byte for byte (from version control, a copy) needs no keeping.
        const int failed = settle(earlier.get(), p, package, true, seam, dropped);
        note(failed, staging / "earlier" / p, packageFolder / p);
        touched.add(package, packageFolder, p);
        touched.add(earlier.get(), staging / "earlier", p);
    }
    if (!failure.empty()) return cantRestore(failure);
    // A copy of the earlier marker left here, or a part of one, is of what is in place (the earlier
    // marker, or the user's).
    for (const std::string& markerName : markers)
        for (const std::string& copy : {markerName, "." + markerName + ".part"}) {
            if (!earlier.ok() || !presentBelow(earlier.get(), copy)) continue;
            beforeChange(seam);
            ::unlinkat(earlier.get(), copy.c_str(), 0);
        }
    const fs::path& beside = at.besidePath;
    const std::string packageName = packageFolder.filename().string();
    fs::path kept;
    // A file that an earlier rollback kept as it is here is kept there already.
    for (const std::string& name : keptFoldersOf(at.beside, packageName)) {
        const Fd keptBefore(::openat(at.beside, name.c_str(), kFolderFlags));
        if (!earlier.ok() || !keptBefore.ok() || !holdsFiles(earlier.get())) break;
        bool inIt = false;
        for (const std::string& entry : namesIn(earlier.get(), seam))
            (void)settle(earlier.get(), entry, keptBefore.get(), false, seam, inIt);
        if (inIt) kept = beside / name;
    }
    if (earlier.ok() && holdsFiles(earlier.get())) {
        kept = beside / ("." + packageName + std::string(kKeptNameInfix) + Uuid::make().toString());
        // earlier/ goes by its name: only while that name is still the folder the files are in.
        struct stat named {};
        if (::fstatat(at.staging, "earlier", &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !sameNode(earlier.get(), named))
            return cantRestore(quoted(staging / "earlier") +
                               " was replaced by a link or moved while the export ran; the earlier files "
                               "in the folder that was there are the ones to put back");
        beforeChange(seam);
        if (::renameat(at.staging, "earlier", at.beside, kept.filename().c_str()) != 0)
            return cantRestore("Couldn't move " + quoted(staging / "earlier") + " to " + quoted(kept) + ": " +
                               errnoText(errno));
        touched.addFolder(at.beside, beside, "");
    }
    touched.addFolder(at.staging, staging, "");
    if (package >= 0) touched.addFolder(package, packageFolder, "");
    if (Status synced = touched.sync(seam); !synced) return synced.error();
    if (Status removed = removeStaging(at.beside, staging.filename().string(), staging, seam); !removed)
        return Error::io(removed.error().message() + " \u2014 the earlier export is back in place in " +
                         quoted(packageFolder) + "; remove " + quoted(staging) + " by hand" + keptNote(kept) +
                         ".");
    return kept;
}

struct Recovered {
    enum { none, removed, finished, restored, gone, leftAlone } what = none;
    std::string note;  // for the progress line
    fs::path kept;     // where the earlier files that couldn't go back are kept
};

// Puts right the staging folder `name` in the open folder `beside` (`besidePath`), of the package
// folder `packageFolder` in it, that a dead export left: rolled back unless its switch-over was done,
// then removed. One that isn't a real folder, or whose new/ or earlier/ isn't, is left alone.
Result<Recovered> recoverStaging(int beside, const fs::path& besidePath, const std::string& name,
                                 const fs::path& packageFolder, const PackageKind& kind,
                                 const SwitchSeam& seam)
{
    const fs::path staging = besidePath / name;
    const Fd folder(::openat(beside, name.c_str(), kFolderFlags));
    if (!folder.ok()) return Recovered{Recovered::leftAlone, quoted(staging) + " isn't a folder", {}};
    for (const char* inner : {"new", "earlier"}) {
        struct stat info {};
        if (::fstatat(folder.get(), inner, &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode))
            return Recovered{Recovered::leftAlone, quoted(staging / inner) + " isn't a folder", {}};
    }
    struct stat info {};
    const bool journaled = ::fstatat(folder.get(), kJournal, &info, AT_SYMLINK_NOFOLLOW) == 0;
    const bool done = ::fstatat(folder.get(), kDone, &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (!journaled || done) {
        if (Status removed = removeStaging(beside, name, staging, seam); !removed)
            return Recovered{Recovered::leftAlone, removed.error().message(), {}};
        return Recovered{done ? Recovered::finished : Recovered::removed, {}, {}};
    }
    const std::string packageName = packageFolder.filename().string();
    const std::optional<SwitchJournal> journal = readJournal(folder.get());
    if (!journal || journal->folder != packageName)
        return Error::io("Couldn't read " + quoted(staging / kJournal) +
                         ", left by an export that was stopped while it moved its files: it is damaged "
                         "or names another folder than " +
                         text::quotedFileName(packageName) + " \u2014 check " + quoted(packageFolder) +
                         ", remove " + quoted(staging) + " and export again.");
    const Fd package(::openat(beside, packageName.c_str(), kFolderFlags));
    if (!package.ok() && !placeTakenSince(errno))
        return Error::io("Couldn't restore the earlier export in " + quoted(packageFolder) + ": " +
                         errnoText(errno) + " \u2014 its files are kept in " + quoted(staging) +
                         ". Once that can be done (is the folder readable?), export again; or remove " +
                         quoted(staging) + " to leave " + quoted(packageFolder) + " as it is now.");
    const SwitchFolders at{beside, besidePath, folder.get(), staging, package.get(), packageFolder};
    Result<fs::path> kept = rollBack(at, *journal, markersOf(kind), seam);
    if (!kept) return kept.error();
    return Recovered{package.ok() ? Recovered::restored : Recovered::gone, {}, std::move(*kept)};
}

}  // namespace

StagedFolder::~StagedFolder()
{
    if (fd_ >= 0) ::close(fd_);
}

void StagedFolder::open(int fd, fs::path path, std::function<void()> beforeChange)
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    path_ = std::move(path);
    beforeChange_ = std::move(beforeChange);
}

Status StagedFolder::makeFolder(std::string_view relative) const
{
    if (openBelow(fd_, relative, true, nullptr, &beforeChange_).ok()) return {};
    return Error::io("Couldn't create the folder " + quoted(path_ / relative) + ": " +
                     movedText(errno, path_));
}

Status StagedFolder::write(std::string_view relative, const BlockProducer& produce, unsigned mode) const
{
    const fs::path shown = path_ / relative;
    const auto failed = [&](int number) {
        return Error::io("Couldn't write " + quoted(shown) + ": " + movedText(number, path_));
    };
    const auto [parent, leaf] = splitLast(relative);
    if (beforeChange_) beforeChange_();
    const Fd folder = openBelow(fd_, parent);
    if (!folder.ok()) return failed(errno);
    // A new file of its own: nothing that is there already, a link least of all, is written through.
    Fd file(::openat(folder.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file.ok()) return failed(errno);
    int error = 0;
    try {
        error = writeBlocks(file.get(), produce);
    } catch (...) {
        ::unlinkat(folder.get(), leaf.c_str(), 0);
        throw;
    }
    // Some file systems report a full disk only when the file is closed.
    if (::close(file.release()) != 0 && error == 0) error = errno;
    if (error == 0) return {};
    ::unlinkat(folder.get(), leaf.c_str(), 0);
    return failed(error);
}

Status StagedFolder::write(std::string_view relative, std::string_view bytes, unsigned mode) const
{
    return write(
        relative, [bytes](const BlockSink& sink) { sink(bytes); }, mode);
}

bool isStagingFolderName(std::string_view name)
{
    constexpr std::size_t tail = kStagingNameInfix.size() + kStagingUuidBytes;
    return name.size() > 1 + tail && name[0] == '.' &&
           name.substr(name.size() - tail, kStagingNameInfix.size()) == kStagingNameInfix &&
           Uuid::parse(name.substr(name.size() - kStagingUuidBytes)).has_value();
}

PackageStaging::PackageStaging(fs::path packageFolder, std::string packageName, PackageKind kind,
                               SwitchSeam seam)
    : packageFolder_(std::move(packageFolder)),
      packageName_(std::move(packageName)),
      kind_(std::move(kind)),
      seam_(std::move(seam))
{
}

PackageStaging::~PackageStaging()
{
    if (!staging_.empty() && !keep_ && beside_ >= 0) {
        if (lock_ >= 0) ::close(std::exchange(lock_, -1));
        (void)removeStaging(beside_, staging_.filename().string(), staging_, seam_);
    }
    if (lock_ >= 0) ::close(lock_);
    if (packageLock_ >= 0) {
        // Gone before it is let go: an export waiting on it looks again and finds a new one.
        ::unlinkat(beside_, lockFile_.filename().c_str(), 0);
        ::close(packageLock_);
    }
    if (beside_ >= 0) ::close(beside_);
}

Status PackageStaging::open(const SwitchProgress& progress)
{
    progress_ = progress;
    std::error_code error;
    // A link to a folder stands for that folder: the files go there, and the staging folder beside it,
    // so that every move stays on its file system.
    if (fs::is_symlink(fs::symlink_status(packageFolder_, error)) &&
        fs::is_directory(packageFolder_, error)) {
        const fs::path target = fs::canonical(packageFolder_, error);
        if (error)
            return Error::io("Couldn't follow the link " + quoted(packageFolder_) + ": " + error.message());
        packageFolder_ = target;
        // The staging folder is named after the folder its journal names.
        packageName_ = target.filename().string();
    }
    packageName_ = packageFolder_.filename().string();
    const fs::path beside = packageFolder_.parent_path();
    // Every file and folder beside the package folder is reached through this one descriptor: a link
    // put in the place of a folder on the way while the export runs is never followed.
    beside_ = ::open(beside.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (beside_ < 0) return Error::io("Couldn't read the folder " + quoted(beside) + ": " + errnoText(errno));
    const std::string lockName = "." + packageName_ + std::string(kLockSuffix);

    // One export into a package folder at a time. The lock file is removed by the export holding it, so
    // one taken on a file that is gone already is taken again.
    lockFile_ = beside / ("." + packageName_ + std::string(kLockSuffix));
    for (int attempt = 0; packageLock_ < 0; ++attempt) {
        Fd fd(::openat(beside_, lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd.ok()) {
            const int failed = errno;
            struct stat taken {};
            if (::fstatat(beside_, lockName.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0 &&
                !S_ISREG(taken.st_mode))
                return Error::io("Couldn't create the export's lock file " + quoted(lockFile_) + ": " +
                                 errnoText(failed) + " \u2014 a " +
                                 (S_ISDIR(taken.st_mode)   ? "folder"
                                  : S_ISLNK(taken.st_mode) ? "link"
                                                           : "file") +
                                 " that isn't the lock file has its name: move it away or remove it, then "
                                 "export again.");
            return Error::io("Couldn't create " + quoted(lockFile_) + ": " + errnoText(failed) +
                             " \u2014 check that " + quoted(beside) + " is writable.");
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK)
                return Error::io("Couldn't lock " + quoted(lockFile_) + ": " + errnoText(errno));
            return Error::refused("Another export into " + quoted(packageFolder_) +
                                  " is running \u2014 wait for it to finish, then export again.");
        }
        struct stat named {};
        if (::fstatat(beside_, lockName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameNode(fd.get(), named)) {
            packageLock_ = ::dup(fd.get());
            if (packageLock_ < 0)
                return Error::io("Couldn't lock " + quoted(lockFile_) + ": " + errnoText(errno));
            ::fcntl(packageLock_, F_SETFD, FD_CLOEXEC);
        } else if (attempt > 100) {
            return Error::refused("Another export into " + quoted(packageFolder_) +
                                  " is running \u2014 wait for it to finish, then export again.");
        }
    }

    // Only a staging folder that an export of this package folder could have left.
    const std::string prefix = "." + packageName_ + std::string(kStagingNameInfix);
    for (const std::string& name : namesIn(beside_, seam_)) {
        if (!name.starts_with(prefix) || name.size() != prefix.size() + kStagingUuidBytes ||
            !isStagingFolderName(name))
            continue;
        const fs::path staging = beside / name;
        struct stat info {};
        if (::fstatat(beside_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
            continue;
        const Fd held(::openat(beside_, name.c_str(), kFolderFlags));
        if (!held.ok()) continue;
        // Its export is alive (a stopped one too) though the lock file beside the package folder was
        // taken: the lock file was removed while it ran.
        if (::flock(held.get(), LOCK_EX | LOCK_NB) != 0)
            return Error::refused("Another export into " + quoted(packageFolder_) +
                                  " is running (it writes " + quoted(staging) +
                                  ") \u2014 wait for it to finish, or end it, then export again.");
        const Result<Recovered> recovered =
            recoverStaging(beside_, beside, name, packageFolder_, kind_, seam_);
        if (!recovered) return recovered.error();
        switch (recovered->what) {
            case Recovered::removed:
                progress("Removed " + quoted(staging) + ", left by an export that was stopped");
                break;
            case Recovered::finished:
                progress("Removed " + quoted(staging) + ", left by an earlier export that finished");
                break;
            case Recovered::restored:
                progress("Put the earlier export back in " + quoted(packageFolder_) +
                         ": an export into it was stopped while it moved its files. Removed " +
                         quoted(staging) + keptNote(recovered->kept) + (recovered->kept.empty() ? "" : "."));
                break;
            case Recovered::gone:
                progress(
                    "Removed " + quoted(staging) + ", left by an export into " + quoted(packageFolder_) +
                    " that was stopped while it moved its files; that folder was moved or removed since" +
                    keptNote(recovered->kept) + ".");
                break;
            case Recovered::leftAlone:
                progress("Left " + quoted(staging) + " as it is (" + recovered->note +
                         ") \u2014 remove that folder by hand.");
                break;
            case Recovered::none:
                break;
        }
    }

    // A folder of another kind of package is left as it is.
    if (const Fd package(::openat(beside_, packageName_.c_str(), kFolderFlags)); package.ok())
        if (Status ours = checkNotOtherKind(package.get(), packageFolder_, kind_); !ours) return ours;

    const std::string stagingName = prefix + Uuid::make().toString();
    const fs::path staging = beside / stagingName;
    if (::mkdirat(beside_, stagingName.c_str(), 0777) != 0)
        return Error::io("Couldn't create the folder " + quoted(staging) + ": " + errnoText(errno));
    staging_ = staging;
    lock_ = lockFolder(beside_, stagingName);
    newFolder_ = staging_ / "new";
    if (lock_ < 0 || ::mkdirat(lock_, "new", 0777) != 0)
        return Error::io("Couldn't create the folder " + quoted(newFolder_) + ": " + errnoText(errno));
    const int fresh = ::openat(lock_, "new", kFolderFlags);
    if (fresh < 0)
        return Error::io("Couldn't read the folder " + quoted(newFolder_) + ": " + errnoText(errno));
    staged_.open(fresh, newFolder_, [this] { beforeChange(seam_); });
    return {};
}

Status PackageStaging::switchIn(const RenameFunction& seam)
{
    const RenameFunction& chosen = seam ? seam : seam_.rename;
    const fs::path& folder = packageFolder_;
    const fs::path earlier = staging_ / "earlier";
    const fs::path beside = folder.parent_path();
    const std::string stagingName = staging_.filename().string();
    if (beside_ < 0 || lock_ < 0 || staged_.fd_ < 0)
        return Error::io("Couldn't read the folder " + quoted(staging_) + ": the export didn't open it");
    // The moves go through these folders, opened once: a link put in a folder's place after the checks
    // below is never followed. The package went into new/ as open() opened it: nothing moves when that
    // folder, or one on its way, was swapped since.
    const int stagingFd = lock_;
    if (Status inPlace = checkInPlace(
            SwitchFolders{beside_, beside, stagingFd, staging_, -1, folder, -1, staged_.fd_}, false);
        !inPlace)
        return inPlace;
    const Fd fresh(::fcntl(staged_.fd_, F_DUPFD_CLOEXEC, 0));
    if (!fresh.ok())
        return Error::io("Couldn't read the folder " + quoted(newFolder_) + ": " + errnoText(errno));

    const auto inWhole = [this](const std::string& p) {
        for (const std::string& whole : kind_.wholeFolders)
            if (p == whole || p.starts_with(whole + "/")) return true;
        return false;
    };
    // What this export writes: every file, those of folders replaced whole too; the marker apart.
    std::vector<std::string> written;
    if (Status listed = filesBelow(fresh.get(), "", newFolder_, written); !listed) return listed;
    std::erase(written, kind_.markerName);
    std::sort(written.begin(), written.end());
    // The marker lists each file, and each folder replaced whole by its name.
    std::string marker = kind_.markerHeading + "\n";
    {
        std::set<std::string> listed;
        for (const std::string& p : written) {
            std::string entry = p;
            for (const std::string& whole : kind_.wholeFolders)
                if (p.starts_with(whole + "/")) entry = whole;
            if (listed.insert(entry).second) marker += entry + "\n";
        }
    }
    SwitchSeam syncsOnly;
    syncsOnly.synced = seam_.synced;
    if (Status ok = writeSynced(fresh.get(), newFolder_, kind_.markerName, marker, syncsOnly); !ok) return ok;

    struct stat place {};
    if (::fstatat(beside_, packageName_.c_str(), &place, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return Error::io("Couldn't read the folder " + quoted(folder) + ": " + errnoText(errno));
        // No package folder yet: the new one goes in whole, every file of it on disk first.
        if (Status started = syncTree(fresh.get(), newFolder_, seam_, true); !started) return started;
        if (Status synced = syncTree(fresh.get(), newFolder_, seam_); !synced) return synced;
        beforeChange(seam_);
        const int failed =
            chosen ? chosen(newFolder_, folder) : renameNoReplace(stagingFd, "new", beside_, packageName_);
        if (failed)
            return Error::io("Couldn't move the package into place at " + quoted(folder) + ": " +
                             errnoText(failed));
        if (Status synced = syncFolder(beside_, beside, seam_); !synced) return synced;
        const Status inPlace =
            checkInPlace(SwitchFolders{beside_, beside, stagingFd, staging_, fresh.get(), folder}, true);
        if (Status removed = removeStaging(beside_, stagingName, staging_, seam_); !removed && progress_)
            progress_(removed.error().message() + " \u2014 the package is in place; remove " +
                      quoted(staging_) + " by hand.");
        staging_.clear();
        return inPlace;
    }
    if (!S_ISDIR(place.st_mode)) {
        struct stat followed {};
        if (S_ISLNK(place.st_mode) && ::fstatat(beside_, packageName_.c_str(), &followed, 0) == 0 &&
            S_ISDIR(followed.st_mode))
            return Error::refused("Couldn't write " + quoted(folder) + ": " + movedText(ELOOP, folder));
        return Error::io("Couldn't create the folder " + quoted(folder) +
                         ": something that isn't a folder is in its place");
    }
    const Fd package(::openat(beside_, packageName_.c_str(), kFolderFlags));
    if (!package.ok())
        return Error::io("Couldn't read the folder " + quoted(folder) + ": " + errnoText(errno));
    if (Status ours = checkNotOtherKind(package.get(), folder, kind_); !ours) return ours;

    SwitchJournal journal;
    journal.folder = packageName_;
    std::set<std::string> outSet;  // moved out, to be made again as folders where needed
    std::set<std::string> unchanged;
    // A folder replaced whole: what it holds that the new copy lacks, or holds otherwise, goes out
    // (a folder as a whole); a file of the same bytes stays as it is.
    const std::function<Status(const std::string&, int)> walkWhole = [&](const std::string& p,
                                                                         int depth) -> Status {
        if (depth > kMaxDepth)
            return Error::io("Couldn't replace " + quoted(folder / p) + ": it holds folders more than " +
                             std::to_string(kMaxDepth) + " deep");
        struct stat old {
        }, now{};
        if (statBelow(package.get(), p, old) != 0) return {};
        const bool nowThere = statBelow(fresh.get(), p, now) == 0;
        if (S_ISDIR(old.st_mode) && nowThere && S_ISDIR(now.st_mode)) {
            const Fd dir = openBelow(package.get(), p);
            if (!dir.ok())
                return Error::io("Couldn't read the folder " + quoted(folder / p) + ": " + errnoText(errno));
            std::vector<std::string> names = namesIn(dir.get(), {});
            std::sort(names.begin(), names.end());
            for (const std::string& name : names)
                if (Status ok = walkWhole(p + "/" + name, depth + 1); !ok) return ok;
            return {};
        }
        if (nowThere && S_ISREG(now.st_mode) && sameFile(package.get(), p, fresh.get(), p)) {
            unchanged.insert(p);
            return {};
        }
        journal.out.push_back(p);
        outSet.insert(p);
        return {};
    };
    for (const std::string& whole : kind_.wholeFolders)
        if (Status ok = walkWhole(whole, 0); !ok) return ok;

    // Every folder on the way to a file is a folder, or is made; a link on the way is refused, since a
    // move through it would leave the package folder; a folder where a file goes stays.
    std::set<std::string> made;
    for (const std::string& p : written) {
        if (unchanged.count(p)) continue;
        const fs::path relative(p);
        fs::path ancestor;
        bool onMadeFolder = false;  // nothing of the earlier package is below it
        for (auto part = relative.begin(); std::next(part) != relative.end(); ++part) {
            ancestor /= *part;
            const std::string a = ancestor.generic_string();
            struct stat info {};
            const int there =
                onMadeFolder || outSet.count(a) || made.count(a) ? ENOENT : statBelow(package.get(), a, info);
            if (there == ENOENT) {
                onMadeFolder = true;
                if (made.insert(a).second) journal.made.push_back(a);
            } else if (there != 0) {
                return Error::io("Couldn't write " + quoted(folder / p) + ": " + movedText(there, folder));
            } else if (S_ISLNK(info.st_mode)) {
                return Error::refused("Couldn't write " + quoted(folder / p) + ": " +
                                      quoted(folder / ancestor) +
                                      " is a link, and the export writes nothing through a link \u2014 put a "
                                      "folder in its place and export again, or export into another "
                                      "folder.");
            } else if (!S_ISDIR(info.st_mode)) {
                return Error::io("Couldn't write " + quoted(folder / p) + ": " + quoted(folder / ancestor) +
                                 " isn't a folder");
            }
        }
        struct stat there {};
        const bool present = !onMadeFolder && !outSet.count(p) && statBelow(package.get(), p, there) == 0;
        if (present && S_ISDIR(there.st_mode))
            return Error::io("Couldn't write " + quoted(folder / p) + ": " + errnoText(EISDIR));
        if (present && !inWhole(p) && sameFile(package.get(), p, fresh.get(), p)) {
            unchanged.insert(p);
            continue;
        }
        struct stat writtenInfo {};
        if (const int failed = statBelow(fresh.get(), p, writtenInfo); failed != 0)
            return Error::io("Couldn't read " + quoted(newFolder_ / p) + ": " + errnoText(failed));
        journal.in.push_back({writtenInfo.st_ino, timeOf(writtenInfo), p});
        if (present) journal.out.push_back(p);
    }
    // What the earlier export wrote and this one doesn't: regular files only (an export writes no
    // links), and only where every folder on the way is a real one (statBelow follows none), so that
    // nothing outside the package folder is ever moved.
    const std::set<std::string> writtenNow(written.begin(), written.end());
    for (const std::string& p : filesOfEarlierExport(package.get(), kind_)) {
        if (writtenNow.count(p) || inWhole(p) || p == kind_.markerName) continue;
        struct stat info {};
        if (statBelow(package.get(), p, info) == 0 && S_ISREG(info.st_mode)) journal.out.push_back(p);
    }
    // The marker stays in place throughout: a copy of the earlier one is kept, and the new one takes
    // its place in one rename at the end.
    struct stat oldMarker {};
    const bool hadMarker =
        ::fstatat(package.get(), kind_.markerName.c_str(), &oldMarker, AT_SYMLINK_NOFOLLOW) == 0;
    if (hadMarker && !S_ISREG(oldMarker.st_mode))
        return Error::io("Couldn't write " + quoted(folder / kind_.markerName) +
                         ": something that isn't a file is in its place");
    const bool markerChanges =
        !hadMarker || !sameFile(package.get(), kind_.markerName, fresh.get(), kind_.markerName);
    if (markerChanges) {
        struct stat writtenInfo {};
        if (::fstatat(fresh.get(), kind_.markerName.c_str(), &writtenInfo, AT_SYMLINK_NOFOLLOW) != 0)
            return Error::io("Couldn't read " + quoted(newFolder_ / kind_.markerName) + ": " +
                             errnoText(errno));
        journal.marker = writtenInfo.st_ino;
    }

    // Every file moved in is on disk before the journal names it: a power loss must not leave an empty
    // or partial file in the package once "switched" is written.
    for (const auto& moved : journal.in) startWriteback(fresh.get(), moved.path);
    for (const auto& moved : journal.in)
        if (Status synced = syncBelow(fresh.get(), moved.path, false, newFolder_ / moved.path, seam_);
            !synced)
            return synced;
    // The staging folder holds the journal and, once files move out, the earlier ones: its own entry
    // beside the package folder is on disk before either.
    if (Status synced = syncFolder(beside_, beside, seam_); !synced) return synced;
    if (Status ok = writeSynced(stagingFd, staging_, kJournal, journalText(journal), seam_); !ok) return ok;
    TouchedFolders touched;
    touched.addFolder(package.get(), folder, "");
    touched.addFolder(stagingFd, staging_, "");
    Fd earlierFd;
    const auto fail = [&](const Error& failure) -> Status {
        // "switched" may be there when only its sync failed: a recovery must not take the rollback for
        // a finished switch-over.
        if (::unlinkat(stagingFd, kDone, 0) == 0) (void)syncFolder(stagingFd, staging_);
        const SwitchFolders at{beside_, beside, stagingFd, staging_, package.get(), folder, earlierFd.get()};
        const Result<fs::path> kept = rollBack(at, journal, markersOf(kind_), seam_);
        if (!kept) {
            keep_ = true;
            return Error::io(failure.message() + ". " + kept.error().message());
        }
        staging_.clear();
        if (!kept->empty()) return Error(failure.category(), failure.message() + keptNote(*kept) + ".");
        return failure;
    };
    // Folders made in the staging folder are synced with their parents: a folder made there holds an
    // earlier file until "switched" is written.
    const auto openEarlier = [&](const std::string& below) -> Status {
        const std::string relative = below.empty() ? std::string("earlier") : "earlier/" + below;
        if (!earlierFd.ok() || !openBelow(earlierFd.get(), below).ok()) {
            beforeChange(seam_);
            std::vector<std::string> madeHere;
            const int root = earlierFd.ok() ? earlierFd.get() : stagingFd;
            const fs::path& shown = earlierFd.ok() ? earlier : staging_;
            if (!openBelow(root, earlierFd.ok() ? below : relative, true, &madeHere).ok())
                return Error::io("Couldn't create the folder " + quoted(staging_ / relative) + ": " +
                                 errnoText(errno));
            for (const std::string& m : madeHere) {
                touched.add(root, shown, m);
                touched.addFolder(root, shown, m);
            }
        }
        if (!earlierFd.ok()) earlierFd = openBelow(stagingFd, "earlier");
        if (!earlierFd.ok())
            return Error::io("Couldn't read the folder " + quoted(earlier) + ": " + errnoText(errno));
        return {};
    };
    const std::set<std::string> replaced = [&] {
        std::set<std::string> names;
        for (const auto& moved : journal.in) names.insert(moved.path);
        return names;
    }();
    for (const std::string& p : journal.out) {
        if (Status opened = openEarlier(splitLast(p).first); !opened) return fail(opened.error());
        beforeChange(seam_);
        const int failed = chosen ? chosen(folder / p, earlier / p)
                                  : moveBelow(package.get(), p, earlierFd.get(), false, false);
        if (failed)
            return fail(Error::io((replaced.count(p) ? "Couldn't write " : "Couldn't remove ") +
                                  quoted(folder / p) + ": " + movedText(failed, folder)));
        touched.add(package.get(), folder, p);
        touched.add(earlierFd.get(), earlier, p);
    }
    if (journal.marker && hadMarker) {
        const std::optional<std::string> bytes = readBelow(package.get(), kind_.markerName, kMaxListBytes);
        if (!bytes) return fail(Error::io("Couldn't read " + quoted(folder / kind_.markerName)));
        if (Status opened = openEarlier(""); !opened) return fail(opened.error());
        if (Status kept = writeSynced(earlierFd.get(), earlier, kind_.markerName, *bytes, seam_); !kept)
            return fail(kept.error());
    }
    for (const std::string& p : journal.made) {
        const auto [parent, leaf] = splitLast(p);
        beforeChange(seam_);
        const Fd at = openBelow(package.get(), parent);
        if (!at.ok() || ::mkdirat(at.get(), leaf.c_str(), 0777) != 0)
            return fail(
                Error::io("Couldn't create the folder " + quoted(folder / p) + ": " + errnoText(errno)));
        touched.add(package.get(), folder, p);
    }
    for (const auto& moved : journal.in) {
        const std::string& p = moved.path;
        beforeChange(seam_);
        const int failed = chosen ? chosen(newFolder_ / p, folder / p)
                                  : moveBelow(fresh.get(), p, package.get(), false, false);
        if (failed)
            return fail(Error::io("Couldn't write " + quoted(folder / p) + ": " + movedText(failed, folder)));
        touched.add(package.get(), folder, p);
        touched.add(fresh.get(), newFolder_, p);
    }
    if (journal.marker) {
        beforeChange(seam_);
        if (::renameat(fresh.get(), kind_.markerName.c_str(), package.get(), kind_.markerName.c_str()) != 0)
            return fail(Error::io("Couldn't write " + quoted(folder / kind_.markerName) + ": " +
                                  moveFailureText(errno, folder)));
    }
    // Every move durable before the switch-over is marked done: a power loss must not leave "switched"
    // with moves lost.
    if (Status synced = touched.sync(seam_); !synced) return fail(synced.error());
    // "switched" goes only into the staging folder this export opened, beside the package folder it
    // moved files into: with a folder on the way swapped for a link since, the switch-over is undone.
    const SwitchFolders at{beside_, beside, stagingFd, staging_, package.get(), folder};
    if (Status inPlace = checkInPlace(at, false); !inPlace) return fail(inPlace.error());
    if (Status ok = writeSynced(stagingFd, staging_, kDone, "", seam_); !ok) return fail(ok.error());
    const Status inPlace = checkInPlace(at, true);
    if (Status removed = removeStaging(beside_, stagingName, staging_, seam_); !removed && progress_)
        progress_(removed.error().message() + " \u2014 the package is in place; remove " + quoted(staging_) +
                  " by hand.");
    staging_.clear();
    return inPlace;
}

}  // namespace lumisk

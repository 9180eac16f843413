#pragma once
// Opened folders: the descriptor layer of a switch-over. Every file and folder is reached from a
// folder opened once, one part at a time, without following a link (O_NOFOLLOW, AT_SYMLINK_NOFOLLOW):
// a link put in a folder's place after it was opened is never written through, and a walk that meets
// one fails with ELOOP or ENOTDIR. Paths are relative, '/' between parts; absolute paths only name
// things in messages.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "lumisk/core/Error.hpp"
#include "lumisk/switchover/PackageSwitch.hpp"

namespace lumisk::switchover {

namespace fs = std::filesystem;

// Folders below a package folder or a staging folder that are looked into: far deeper than any
// package's.
inline constexpr int kMaxDepth = 64;

std::string errnoText(int number);

// A path as a message names it.
std::string quoted(const fs::path& path);

// Why a move into or out of `packageFolder` failed, and what to do where the cause alone doesn't say.
std::string moveFailureText(int number, const fs::path& packageFolder);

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

inline constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The parts of a relative path.
std::vector<std::string> partsOf(std::string_view relative);

// The folder `relative` below the folder `root`, opened without following any link on the way
// (ELOOP or ENOTDIR when one is there). `make` makes the folders that are missing, and adds each one
// it made to `madeFolders` (relative to `root`) when given; `beforeMake`, when given, is called right
// before each is made. `stoppedAt`, when given, hears the path of the folder that couldn't be opened.
Fd openBelow(int root, std::string_view relative, bool make = false,
             std::vector<std::string>* madeFolders = nullptr,
             const std::function<void()>* beforeMake = nullptr, std::string* stoppedAt = nullptr);

std::pair<std::string, std::string> splitLast(std::string_view relative);

// lstat of `relative` below `root`, no link followed on the way; 0 or an errno value.
int statBelow(int root, std::string_view relative, struct stat& info);

// Whether `fd` is the very folder or file that `info` describes.
bool sameNode(int fd, const struct stat& info);

bool presentBelow(int root, std::string_view relative);

// The file `relative` below `root` opened for reading, no link followed on the way.
Fd openFileBelow(int root, std::string_view relative);

// The bytes of the regular file `relative` below `root`, when it is one of at most `maxBytes`.
std::optional<std::string> readBelow(int root, std::string_view relative, std::size_t maxBytes);

// Renames `from` in the open folder `fromFolder` to `to` in `toFolder` only when nothing is at `to`;
// 0 when done, else an errno value.
int renameNoReplace(int fromFolder, const std::string& from, int toFolder, const std::string& to);

// The names in an open folder, as the seam orders them.
std::vector<std::string> namesIn(int folder, const SwitchSeam& seam);

// Moves `relative` below `fromRoot` to the same path below `toRoot`, following no link on the way;
// `replace` lets it take the place of a file there. 0 or an errno value.
int moveBelow(int fromRoot, std::string_view relative, int toRoot, bool replace, bool makeParents);

// The files below `relative` in the open folder `root` (`shown` names root), no link followed: their
// paths relative to root, into `files`. Refused when something else than a file or a folder is there.
Status filesBelow(int root, const std::string& relative, const fs::path& shown,
                  std::vector<std::string>& files, int depth = 0);

void beforeChange(const SwitchSeam& seam);

// Removes `name` in the open folder `parent` and all below it, following no link: a link goes, what
// it leads to stays. The error names the whole path of what couldn't be removed.
Status removeTree(int parent, const std::string& name, const fs::path& shown, const SwitchSeam& seam,
                  int depth = 0);

// Syncs the open folder `folder` (`shown` names it).
Status syncFolder(int folder, const fs::path& shown, const SwitchSeam& seam = {});

// Syncs the file, or the folder when `isFolder`, at `relative` below the open folder `root` (root
// itself when empty), following no link; `path` names it.
Status syncBelow(int root, std::string_view relative, bool isFolder, const fs::path& path,
                 const SwitchSeam& seam);

// Starts writing the file at `relative` below the open folder `root` to disk, without waiting: the
// syncs that follow then wait for all the files at once rather than for one after another.
void startWriteback(int root, std::string_view relative);

// Syncs every file and folder below the open folder `root` (`path` names it), and root itself; no link
// is followed. With `startOnly`, only starts writing the files.
Status syncTree(int root, const fs::path& path, const SwitchSeam& seam, bool startOnly = false,
                int depth = 0);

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
                   const SwitchSeam& seam);

// An exclusive flock on the folder `name` in the open folder `beside`: it stays with the folder when
// the folder is renamed, and goes when its process dies, however it dies. The descriptor, or -1 when
// someone else holds it.
int lockFolder(int beside, const std::string& name);

// Whether two regular files, `a` below `rootA` and `b` below `rootB`, hold the same bytes and
// permissions; no link is followed on the way.
bool sameFile(int rootA, std::string_view a, int rootB, std::string_view b);

// Whether an open folder holds anything but empty folders (deeper than kMaxDepth counts as holding).
bool holdsFiles(int folder, int depth = 0);

// Why a move in the package folder failed; one whose folder isn't a folder any more (a link put in
// its place while the export ran) says what to do, naming that folder when `stoppedAt` does.
std::string movedText(int failed, const fs::path& packageFolder, const fs::path& stoppedAt = {});

}  // namespace lumisk::switchover

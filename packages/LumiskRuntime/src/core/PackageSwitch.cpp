#include "lumisk/core/PackageSwitch.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include "lumisk/core/AtomicFile.hpp"
#include "lumisk/core/Uuid.hpp"

namespace lumisk {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStagingNameInfix = ".exporting-";
constexpr std::size_t kStagingUuidBytes = 36;
constexpr std::string_view kJournalHeading = "lumisk-package-switch 1";
// A marker or journal lists a package's files: far below this for any package.
constexpr std::size_t kMaxListBytes = std::size_t{16} << 20;
constexpr std::size_t kMaxListedPathBytes = 4096;

// Set when the library loads: a staging folder last written before this was left by an earlier
// process.
const fs::file_time_type switchProcessStart = fs::file_time_type::clock::now();

bool isPresent(const fs::path& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// An exclusive flock on a folder: it stays with the folder when the folder is renamed, and goes when
// its process dies, however it dies. The descriptor, or -1 when someone else holds it.
int lockFolder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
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
// its first line isn't `heading`.
std::optional<std::vector<std::string>> listLines(const fs::path& file, std::string_view heading)
{
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(file, error))) return std::nullopt;
    Result<std::string> text = readRegularFile(file, kMaxListBytes);
    if (!text) return std::nullopt;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text->size()) {
        const std::size_t end = std::min(text->find('\n', start), text->size());
        lines.emplace_back(*text, start, end - start);
        start = end + 1;
    }
    if (lines.empty() || lines.front() != heading) return std::nullopt;
    lines.erase(lines.begin());
    return lines;
}

// What a switch-over does, written before its first move.
struct SwitchJournal {
    std::string folder;             // the package folder's name, beside the staging folder
    std::vector<std::string> in;    // moved in from new/, an earlier file of the name moved out first
    std::vector<std::string> out;   // an earlier export's files that this one doesn't write
    std::vector<std::string> made;  // folders made in the package folder, parents first
};

std::string journalText(const SwitchJournal& journal)
{
    std::string text = std::string(kJournalHeading) + "\nfolder " + journal.folder + "\n";
    for (const std::string& p : journal.in) text += "in " + p + "\n";
    for (const std::string& p : journal.out) text += "out " + p + "\n";
    for (const std::string& p : journal.made) text += "made " + p + "\n";
    return text;
}

std::optional<SwitchJournal> readJournal(const fs::path& file)
{
    const std::optional<std::vector<std::string>> lines = listLines(file, kJournalHeading);
    if (!lines) return std::nullopt;
    SwitchJournal journal;
    for (const std::string& line : *lines) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) return std::nullopt;
        const std::string_view key = std::string_view(line).substr(0, space);
        std::string value = line.substr(space + 1);
        if (key == "folder" && value.find('/') == std::string::npos && isPlainRelativePath(value))
            journal.folder = std::move(value);
        else if (!isPlainRelativePath(value))
            return std::nullopt;
        else if (key == "in")
            journal.in.push_back(std::move(value));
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

std::string errnoText(int number)
{
    return std::strerror(number);
}

// Whether every folder on the way from `folder` to `relative` is a real folder, not a link: a move
// along such a path stays inside `folder`.
bool onRealFolders(const fs::path& folder, const fs::path& relative)
{
    fs::path ancestor;
    for (auto part = relative.begin(); part != relative.end() && std::next(part) != relative.end(); ++part) {
        ancestor /= *part;
        std::error_code error;
        if (!fs::is_directory(fs::symlink_status(folder / ancestor, error))) return false;
    }
    return true;
}

// Puts the package folder back as the journal found it: new files back into new/, the earlier ones
// in, the folders made removed; then the staging folder goes. Never through the test seam: a
// restore must not fail as the move it undoes did.
Status rollBack(const fs::path& staging, const fs::path& packageFolder, const SwitchJournal& journal)
{
    const fs::path fresh = staging / "new";
    const fs::path earlier = staging / "earlier";
    std::string failure;
    const auto put = [&failure](const fs::path& from, const fs::path& to) {
        std::error_code error;
        fs::create_directories(to.parent_path(), error);
        const int failed = renameNoReplace(from, to);
        if (failed && failure.empty())
            failure = "Couldn't move " + from.string() + " back to " + to.string() + ": " + errnoText(failed);
    };
    // A journal is read from disk: a path through a link would move a file from outside the package.
    for (auto it = journal.in.rbegin(); it != journal.in.rend(); ++it)
        if (onRealFolders(packageFolder, *it) && !isPresent(fresh / *it) && isPresent(packageFolder / *it))
            put(packageFolder / *it, fresh / *it);
    for (const std::vector<std::string>* list : {&journal.in, &journal.out})
        for (const std::string& p : *list)
            if (onRealFolders(packageFolder, p) && isPresent(earlier / p))
                put(earlier / p, packageFolder / p);
    for (auto it = journal.made.rbegin(); it != journal.made.rend(); ++it)
        ::rmdir((packageFolder / *it).c_str());  // only when empty: nothing of the user's goes
    if (!failure.empty())
        return Error::io("Couldn't restore the earlier export in " + packageFolder.string() + ": " + failure +
                         " \u2014 its files are kept in " + staging.string());
    std::error_code error;
    fs::remove_all(staging, error);
    return {};
}

// Puts right a staging folder that a dead export left: rolled back unless its switch-over was done,
// then removed.
Status recoverStaging(const fs::path& staging)
{
    std::error_code error;
    if (!isPresent(staging / "switched") && isPresent(staging / "switching")) {
        // The journal may name only the package its staging folder is named after.
        const std::string name = staging.filename().string();
        const std::string package =
            name.substr(1, name.size() - 1 - kStagingNameInfix.size() - kStagingUuidBytes);
        const std::optional<SwitchJournal> journal = readJournal(staging / "switching");
        if (!journal || journal->folder != package)
            return Error::io("Couldn't read " + (staging / "switching").string() +
                             ", left by an export that was stopped while it moved its files: it is damaged "
                             "or names another folder than " +
                             package + " \u2014 check that folder, remove " + staging.string() +
                             " and export again.");
        return rollBack(staging, staging.parent_path() / journal->folder, *journal);
    }
    fs::remove_all(staging, error);
    if (error) return Error::io("Couldn't remove " + staging.string() + ": " + error.message());
    return {};
}

}  // namespace

int renameNoReplace(const fs::path& from, const fs::path& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a plain rename would replace an empty folder, so look first.
    if (isPresent(to)) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool isStagingFolderName(std::string_view name)
{
    constexpr std::size_t tail = kStagingNameInfix.size() + kStagingUuidBytes;
    return name.size() > 1 + tail && name[0] == '.' &&
           name.substr(name.size() - tail, kStagingNameInfix.size()) == kStagingNameInfix &&
           Uuid::parse(name.substr(name.size() - kStagingUuidBytes)).has_value();
}

std::vector<std::string> filesOfEarlierExport(const fs::path& packageFolder, const PackageKind& kind)
{
    std::optional<std::vector<std::string>> lines =
        listLines(packageFolder / kind.markerName, kind.markerHeading);
    if (!lines) return {};
    std::vector<std::string> files;
    for (std::string& line : *lines)
        if (isPlainRelativePath(line)) files.push_back(std::move(line));
    return files;
}

PackageStaging::PackageStaging(fs::path packageFolder, std::string packageName, PackageKind kind)
    : packageFolder_(std::move(packageFolder)), packageName_(std::move(packageName)), kind_(std::move(kind))
{
}

PackageStaging::~PackageStaging()
{
    std::error_code error;
    if (!staging_.empty() && !keep_) fs::remove_all(staging_, error);
    if (lock_ >= 0) ::close(lock_);
}

Status PackageStaging::open(const SwitchProgress& progress)
{
    std::error_code error;
    // A link to a folder stands for that folder: the files go there, and the staging folder beside it,
    // so that every move stays on its file system.
    if (fs::is_symlink(fs::symlink_status(packageFolder_, error)) &&
        fs::is_directory(packageFolder_, error)) {
        const fs::path target = fs::canonical(packageFolder_, error);
        if (error)
            return Error::io("Couldn't follow the link " + packageFolder_.string() + ": " + error.message());
        packageFolder_ = target;
        // The staging folder is named after the folder its journal names.
        packageName_ = target.filename().string();
    }
    const fs::path beside = packageFolder_.parent_path();

    for (fs::directory_iterator it(beside, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code entryError;
        if (!isStagingFolderName(name) || it->is_symlink(entryError) || !it->is_directory(entryError))
            continue;
        const fs::file_time_type written = it->last_write_time(entryError);
        if (entryError || written >= switchProcessStart) continue;
        const int held = lockFolder(it->path());
        if (held < 0) continue;
        const Status recovered = recoverStaging(it->path());
        ::close(held);
        if (!recovered) return recovered;
        progress("Removed " + name + ", left by an export that was stopped");
    }

    const fs::path staging =
        beside / ("." + packageName_ + std::string(kStagingNameInfix) + Uuid::make().toString());
    if (!fs::create_directory(staging, error) || error)
        return Error::io("Couldn't create the folder " + staging.string() + ": " +
                         (error ? error.message() : std::string("it exists already")));
    staging_ = staging;
    lock_ = lockFolder(staging_);
    newFolder_ = staging_ / "new";
    if (!fs::create_directory(newFolder_, error) || error)
        return Error::io("Couldn't create the folder " + newFolder_.string() + ": " +
                         (error ? error.message() : std::string("it exists already")));
    return {};
}

Status PackageStaging::switchIn(const RenameFunction& seam)
{
    const RenameFunction move = seam ? seam : [](const fs::path& from, const fs::path& to) {
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    };
    const fs::path& folder = packageFolder_;
    std::error_code error;

    // What this export writes: each file, and each folder replaced whole; the marker last.
    const auto isWhole = [this](const std::string& p) {
        return std::find(kind_.wholeFolders.begin(), kind_.wholeFolders.end(), p) != kind_.wholeFolders.end();
    };
    std::vector<std::string> written;
    for (auto it = fs::recursive_directory_iterator(newFolder_, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string p = it->path().lexically_relative(newFolder_).generic_string();
        std::error_code kindError;
        if (it->is_directory(kindError)) {
            if (isWhole(p)) {
                it.disable_recursion_pending();
                written.push_back(p);
            }
            continue;
        }
        if (p != kind_.markerName) written.push_back(p);
    }
    if (error) return Error::io("Couldn't read the folder " + newFolder_.string() + ": " + error.message());
    std::sort(written.begin(), written.end());
    std::string marker = kind_.markerHeading + "\n";
    for (const std::string& p : written) marker += p + "\n";
    if (Status ok = writeFileAtomically(newFolder_ / kind_.markerName, marker); !ok) return ok;
    written.push_back(kind_.markerName);

    const fs::file_status place = fs::status(folder, error);
    if (!fs::exists(place)) {
        // No package folder yet: the new one goes in whole.
        const int failed = seam ? seam(newFolder_, folder) : renameNoReplace(newFolder_, folder);
        if (failed)
            return Error::io("Couldn't move the package into place at " + folder.string() + ": " +
                             errnoText(failed));
        return {};
    }
    if (!fs::is_directory(place))
        return Error::io("Couldn't create the folder " + folder.string() +
                         ": something that isn't a folder is in its place");

    SwitchJournal journal;
    journal.folder = folder.filename().string();
    journal.in = written;
    // Every folder on the way to a file is a folder, or is made; a folder where a file goes stays.
    std::set<std::string> made;
    for (const std::string& p : written) {
        const fs::path relative(p);
        fs::path ancestor;
        for (auto part = relative.begin(); std::next(part) != relative.end(); ++part) {
            ancestor /= *part;
            const fs::file_status status = fs::status(folder / ancestor, error);
            if (!fs::exists(status)) {
                if (made.insert(ancestor.generic_string()).second)
                    journal.made.push_back(ancestor.generic_string());
            } else if (!fs::is_directory(status)) {
                return Error::io("Couldn't write " + (folder / p).string() + ": " +
                                 (folder / ancestor).string() + " isn't a folder");
            }
        }
        const fs::file_status there = fs::symlink_status(folder / p, error);
        if (fs::is_directory(there) && !isWhole(p))
            return Error::io("Couldn't write " + (folder / p).string() + ": " + errnoText(EISDIR));
        if (fs::exists(there) && !fs::is_directory(there) && isWhole(p))
            return Error::io("Couldn't write " + (folder / p).string() + ": " + errnoText(ENOTDIR));
    }
    // What the earlier export wrote and this one doesn't: regular files only (an export writes no
    // links), and only where every folder on the way is a real one, so that nothing outside the package
    // folder is ever moved.
    const std::set<std::string> writtenNow(written.begin(), written.end());
    for (const std::string& p : filesOfEarlierExport(folder, kind_)) {
        if (writtenNow.count(p)) continue;
        const fs::file_status status = fs::symlink_status(folder / p, error);
        if (onRealFolders(folder, p) && fs::is_regular_file(status)) journal.out.push_back(p);
    }

    if (Status ok = writeFileAtomically(staging_ / "switching", journalText(journal), 0666, nullptr); !ok)
        return ok;
    const fs::path earlier = staging_ / "earlier";
    const auto fail = [&](Error failure) -> Status {
        if (Status restored = rollBack(staging_, folder, journal); !restored) {
            keep_ = true;
            return Error::io(failure.message() + ". " + restored.error().message());
        }
        return failure;
    };
    for (const std::string& p : journal.made)
        if (::mkdir((folder / p).c_str(), 0777) != 0)
            return fail(
                Error::io("Couldn't create the folder " + (folder / p).string() + ": " + errnoText(errno)));
    for (const std::vector<std::string>* list : {&journal.in, &journal.out}) {
        for (const std::string& p : *list) {
            if (!isPresent(folder / p)) continue;
            fs::create_directories((earlier / p).parent_path(), error);
            if (error)
                return fail(Error::io("Couldn't create the folder " + (earlier / p).parent_path().string() +
                                      ": " + error.message()));
            if (const int failed = move(folder / p, earlier / p))
                return fail(Error::io((list == &journal.in ? "Couldn't write " : "Couldn't remove ") +
                                      (folder / p).string() + ": " + errnoText(failed)));
        }
    }
    for (const std::string& p : journal.in)
        if (const int failed = move(newFolder_ / p, folder / p))
            return fail(Error::io("Couldn't write " + (folder / p).string() + ": " + errnoText(failed)));
    if (Status ok = writeFileAtomically(staging_ / "switched", "", 0666, nullptr); !ok)
        return fail(ok.error());
    return {};
}

}  // namespace lumisk

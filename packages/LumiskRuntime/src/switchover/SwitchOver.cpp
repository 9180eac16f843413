#include "switchover/SwitchOver.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lumisk/text/Text.hpp"
#include "switchover/Journal.hpp"
#include "switchover/OpenedFolders.hpp"
#include "switchover/Recovery.hpp"

namespace lumisk::switchover {
namespace {

// Why a folder the switch-over opened is no longer the one at its path.
std::string swappedText(const fs::path& swapped)
{
    return quoted(swapped) +
           " was replaced by a link or moved while the export ran, and the export writes nothing through a "
           "link \u2014 put the folder back, and export again";
}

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
    const std::string why = swappedText(swapped);
    if (!done) return Error::refused("Couldn't export into " + quoted(at.packagePath) + ": " + why + ".");
    return Error::refused("The package went into the folder that was at " + quoted(at.packagePath) +
                          " when the export began, but " + why + ".");
}

// One switch-over, step by step: what new/ holds is listed and the marker written; with no package
// folder yet, new/ goes in whole; else the plan (what moves in, what moves out, what folders are made)
// is journaled, carried out, synced, and marked done with "switched". A failure after the journal is
// written rolls back.
class SwitchOver {
public:
    explicit SwitchOver(SwitchSetting setting) : at_(std::move(setting)) {}

    Status run()
    {
        // The package went into new/ as the staging opened it: nothing moves when that folder, or one on
        // its way, was swapped since.
        if (Status inPlace = checkInPlace(opened(-1, at_.fresh), false); !inPlace) return inPlace;
        fresh_ = Fd(::fcntl(at_.fresh, F_DUPFD_CLOEXEC, 0));
        if (!fresh_.ok())
            return Error::io("Couldn't read the folder " + quoted(at_.newPath) + ": " + errnoText(errno));
        if (Status listed = listWritten(); !listed) return listed;
        if (Status marked = writeMarker(); !marked) return marked;
        struct stat place {};
        if (::fstatat(at_.beside, at_.packageName.c_str(), &place, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                return Error::io("Couldn't read the folder " + quoted(at_.packagePath) + ": " +
                                 errnoText(errno));
            return moveInWhole();
        }
        if (Status opened = openPackage(place); !opened) return opened;
        if (Status planned = planWholeFolders(); !planned) return planned;
        if (Status planned = planWrittenFiles(); !planned) return planned;
        planDroppedFiles();
        if (Status planned = planMarker(); !planned) return planned;
        if (Status journaled = writeJournal(); !journaled) return journaled;
        for (const auto& step :
             {&SwitchOver::moveEarlierOut, &SwitchOver::keepEarlierMarker, &SwitchOver::makeFolders,
              &SwitchOver::moveNewIn, &SwitchOver::placeMarker, &SwitchOver::syncTouched})
            if (Status done = (this->*step)(); !done) return rollBackFor(done.error());
        return markSwitched();
    }

    // The staging folder is gone (removed, or its earlier files kept beside the package folder).
    bool stagingGone() const { return stagingGone_; }
    // The earlier export couldn't be restored: its files are in the staging folder, which stays.
    bool keepStaging() const { return keepStaging_; }

private:
    SwitchFolders opened(int package, int fresh = -1, int earlier = -1) const
    {
        return {at_.beside, at_.besidePath,  at_.staging, at_.stagingPath,
                package,    at_.packagePath, earlier,     fresh};
    }
    bool inWhole(const std::string& p) const
    {
        for (const std::string& whole : at_.kind.wholeFolders)
            if (p == whole || p.starts_with(whole + "/")) return true;
        return false;
    }
    const fs::path& folder() const { return at_.packagePath; }
    fs::path earlierPath() const { return at_.stagingPath / "earlier"; }
    int earlierFolder() const
    {
        const auto held = earlierFolders_.find("");
        return held == earlierFolders_.end() ? -1 : held->second.get();
    }

    // What this export writes: every file, those of folders replaced whole too; the marker apart.
    Status listWritten()
    {
        if (Status listed = filesBelow(fresh_.get(), "", at_.newPath, written_); !listed) return listed;
        std::erase(written_, at_.kind.markerName);
        std::sort(written_.begin(), written_.end());
        return {};
    }

    // The marker lists each file, and each folder replaced whole by its name.
    Status writeMarker()
    {
        std::string marker = at_.kind.markerHeading + "\n";
        std::set<std::string> listed;
        for (const std::string& p : written_) {
            std::string entry = p;
            for (const std::string& whole : at_.kind.wholeFolders)
                if (p.starts_with(whole + "/")) entry = whole;
            if (listed.insert(entry).second) marker += entry + "\n";
        }
        SwitchSeam syncsOnly;
        syncsOnly.synced = at_.seam.synced;
        return writeSynced(fresh_.get(), at_.newPath, at_.kind.markerName, marker, syncsOnly);
    }

    // No package folder yet: the new one goes in whole, every file of it on disk first.
    Status moveInWhole()
    {
        if (Status started = syncTree(fresh_.get(), at_.newPath, at_.seam, true); !started) return started;
        if (Status synced = syncTree(fresh_.get(), at_.newPath, at_.seam); !synced) return synced;
        for (const std::string& p : written_) {
            struct stat info {};
            if (const int failed = statBelow(fresh_.get(), p, info); failed != 0)
                return Error::io("Couldn't read " + quoted(at_.newPath / p) + ": " + errnoText(failed));
            expected_[p] = info.st_ino;
        }
        struct stat marker {};
        if (::fstatat(fresh_.get(), at_.kind.markerName.c_str(), &marker, AT_SYMLINK_NOFOLLOW) != 0)
            return Error::io("Couldn't read " + quoted(at_.newPath / at_.kind.markerName) + ": " +
                             errnoText(errno));
        expected_[at_.kind.markerName] = marker.st_ino;
        beforeChange(at_.seam);
        if (!at_.rename && at_.seam.beforeMove) at_.seam.beforeMove(folder());
        const int failed = at_.rename ? at_.rename(at_.newPath, folder())
                                      : renameNoReplace(at_.staging, "new", at_.beside, at_.packageName);
        if (failed)
            return Error::io("Couldn't move the package into place at " + quoted(folder()) + ": " +
                             errnoText(failed));
        if (Status synced = syncFolder(at_.beside, at_.besidePath, at_.seam); !synced) return synced;
        // new/ is the package folder now.
        Status inPlace = checkInPlace(opened(fresh_.get()), true);
        if (inPlace) inPlace = verifyPlaced();
        cleanUp();
        return inPlace;
    }

    // The package folder is a real folder, of this kind of package.
    Status openPackage(const struct stat& place)
    {
        if (!S_ISDIR(place.st_mode)) {
            struct stat followed {};
            if (S_ISLNK(place.st_mode) && ::fstatat(at_.beside, at_.packageName.c_str(), &followed, 0) == 0 &&
                S_ISDIR(followed.st_mode))
                return Error::refused("Couldn't write " + quoted(folder()) + ": " +
                                      movedText(ELOOP, folder()));
            return Error::io("Couldn't create the folder " + quoted(folder()) +
                             ": something that isn't a folder is in its place");
        }
        package_ = Fd(::openat(at_.beside, at_.packageName.c_str(), kFolderFlags));
        if (!package_.ok())
            return Error::io("Couldn't read the folder " + quoted(folder()) + ": " + errnoText(errno));
        if (Status ours = checkNotOtherKind(package_.get(), folder(), at_.kind); !ours) return ours;
        journal_.folder = at_.packageName;
        return {};
    }

    // A folder replaced whole: what it holds that the new copy lacks, or holds otherwise, goes out
    // (a folder as a whole); a file of the same bytes stays as it is.
    Status planWhole(const std::string& p, int depth)
    {
        if (depth > kMaxDepth)
            return Error::io("Couldn't replace " + quoted(folder() / p) + ": it holds folders more than " +
                             std::to_string(kMaxDepth) + " deep");
        struct stat old {
        }, now{};
        if (statBelow(package_.get(), p, old) != 0) return {};
        const bool nowThere = statBelow(fresh_.get(), p, now) == 0;
        if (S_ISDIR(old.st_mode) && nowThere && S_ISDIR(now.st_mode)) {
            const Fd dir = openBelow(package_.get(), p);
            if (!dir.ok())
                return Error::io("Couldn't read the folder " + quoted(folder() / p) + ": " +
                                 errnoText(errno));
            std::vector<std::string> names = namesIn(dir.get(), {});
            std::sort(names.begin(), names.end());
            for (const std::string& name : names)
                if (Status ok = planWhole(p + "/" + name, depth + 1); !ok) return ok;
            return {};
        }
        if (nowThere && S_ISREG(now.st_mode) && sameFile(package_.get(), p, fresh_.get(), p)) {
            unchanged_.insert(p);
            expected_[p] = old.st_ino;
            return {};
        }
        journal_.out.push_back(p);
        outSet_.insert(p);
        return {};
    }
    Status planWholeFolders()
    {
        for (const std::string& whole : at_.kind.wholeFolders)
            if (Status ok = planWhole(whole, 0); !ok) return ok;
        return {};
    }

    // Every folder on the way to a file is a folder, or is made; a link on the way is refused, since a
    // move through it would leave the package folder; a folder where a file goes stays. A changed file
    // moves in, the earlier one of its name out.
    Status planWrittenFiles()
    {
        std::set<std::string> made;
        for (const std::string& p : written_) {
            if (unchanged_.count(p)) continue;
            const fs::path relative(p);
            fs::path ancestor;
            bool onMadeFolder = false;  // nothing of the earlier package is below it
            for (auto part = relative.begin(); std::next(part) != relative.end(); ++part) {
                ancestor /= *part;
                const std::string a = ancestor.generic_string();
                struct stat info {};
                const int there = onMadeFolder || outSet_.count(a) || made.count(a)
                                      ? ENOENT
                                      : statBelow(package_.get(), a, info);
                if (there == ENOENT) {
                    onMadeFolder = true;
                    if (made.insert(a).second) journal_.made.push_back(a);
                } else if (there != 0) {
                    return Error::io("Couldn't write " + quoted(folder() / p) + ": " +
                                     movedText(there, folder()));
                } else if (S_ISLNK(info.st_mode)) {
                    return Error::refused(
                        "Couldn't write " + quoted(folder() / p) + ": " + quoted(folder() / ancestor) +
                        " is a link, and the export writes nothing through a link \u2014 put "
                        "a folder in its place and export again, or export into another "
                        "folder.");
                } else if (!S_ISDIR(info.st_mode)) {
                    return Error::io("Couldn't write " + quoted(folder() / p) + ": " +
                                     quoted(folder() / ancestor) + " isn't a folder");
                }
            }
            struct stat there {};
            const bool present =
                !onMadeFolder && !outSet_.count(p) && statBelow(package_.get(), p, there) == 0;
            if (present && S_ISDIR(there.st_mode))
                return Error::io("Couldn't write " + quoted(folder() / p) + ": " + errnoText(EISDIR));
            if (present && !inWhole(p) && sameFile(package_.get(), p, fresh_.get(), p)) {
                unchanged_.insert(p);
                expected_[p] = there.st_ino;
                continue;
            }
            struct stat writtenInfo {};
            if (const int failed = statBelow(fresh_.get(), p, writtenInfo); failed != 0)
                return Error::io("Couldn't read " + quoted(at_.newPath / p) + ": " + errnoText(failed));
            journal_.in.push_back({writtenInfo.st_ino, timeOf(writtenInfo), p});
            expected_[p] = writtenInfo.st_ino;
            if (present) journal_.out.push_back(p);
        }
        return {};
    }

    // What the earlier export wrote and this one doesn't: regular files only (an export writes no
    // links), and only where every folder on the way is a real one (statBelow follows none), so that
    // nothing outside the package folder is ever moved.
    void planDroppedFiles()
    {
        const std::set<std::string> writtenNow(written_.begin(), written_.end());
        for (const std::string& p : filesOfEarlierExport(package_.get(), at_.kind)) {
            if (writtenNow.count(p) || inWhole(p) || p == at_.kind.markerName) continue;
            struct stat info {};
            if (statBelow(package_.get(), p, info) == 0 && S_ISREG(info.st_mode)) journal_.out.push_back(p);
        }
    }

    // The marker stays in place throughout: a copy of the earlier one is kept, and the new one takes
    // its place in one rename at the end.
    Status planMarker()
    {
        const std::string& name = at_.kind.markerName;
        struct stat oldMarker {};
        hadMarker_ = ::fstatat(package_.get(), name.c_str(), &oldMarker, AT_SYMLINK_NOFOLLOW) == 0;
        if (hadMarker_ && !S_ISREG(oldMarker.st_mode))
            return Error::io("Couldn't write " + quoted(folder() / name) +
                             ": something that isn't a file is in its place");
        if (hadMarker_ && sameFile(package_.get(), name, fresh_.get(), name)) {
            expected_[name] = oldMarker.st_ino;
            return {};
        }
        struct stat writtenInfo {};
        if (::fstatat(fresh_.get(), name.c_str(), &writtenInfo, AT_SYMLINK_NOFOLLOW) != 0)
            return Error::io("Couldn't read " + quoted(at_.newPath / name) + ": " + errnoText(errno));
        journal_.marker = writtenInfo.st_ino;
        expected_[name] = writtenInfo.st_ino;
        return {};
    }

    // Every file moved in is on disk before the journal names it: a power loss must not leave an empty
    // or partial file in the package once "switched" is written. The staging folder holds the journal
    // and, once files move out, the earlier ones: its own entry beside the package folder is on disk
    // before either.
    Status writeJournal()
    {
        for (const auto& moved : journal_.in) startWriteback(fresh_.get(), moved.path);
        for (const auto& moved : journal_.in)
            if (Status synced =
                    syncBelow(fresh_.get(), moved.path, false, at_.newPath / moved.path, at_.seam);
                !synced)
                return synced;
        if (Status synced = syncFolder(at_.beside, at_.besidePath, at_.seam); !synced) return synced;
        if (Status ok = writeSynced(at_.staging, at_.stagingPath, kJournal, journalText(journal_), at_.seam);
            !ok)
            return ok;
        touched_.addFolder(package_.get(), folder(), "");
        touched_.addFolder(at_.staging, at_.stagingPath, "");
        for (const auto& moved : journal_.in) replaced_.insert(moved.path);
        return {};
    }

    // A folder below the staging folder, as a message names it.
    fs::path inEarlier(const std::string& relative) const
    {
        return relative.empty() ? earlierPath() : earlierPath() / relative;
    }

    // earlier/ of the staging folder and `below` in it, made where missing and held open: an earlier
    // file goes only into a folder this switch-over made, still the one at its path, and a rollback
    // finds it through that folder wherever it went since. Folders made in the staging folder are
    // synced with their parents: a folder made there holds an earlier file until "switched" is
    // written.
    Result<int> openEarlier(const std::string& below)
    {
        std::vector<std::string> parts = partsOf(below);
        parts.insert(parts.begin(), "earlier");
        int parent = at_.staging;
        fs::path parentPath = at_.stagingPath;
        std::string relative;  // below earlier/
        bool announced = false;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const std::string& name = parts[i];
            if (i > 1) relative += "/";
            if (i > 0) relative += name;
            const fs::path shown = inEarlier(relative);
            if (const auto held = earlierFolders_.find(relative); held != earlierFolders_.end()) {
                struct stat info {};
                if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                    !sameNode(held->second.get(), info))
                    return swappedAway(shown);
                parent = held->second.get();
                parentPath = shown;
                continue;
            }
            Fd next(::openat(parent, name.c_str(), kFolderFlags));
            if (!next.ok() && errno == ENOENT) {
                if (!announced) beforeChange(at_.seam);
                announced = true;
                if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)
                    return Error::io("Couldn't create the folder " + quoted(shown) + ": " + errnoText(errno));
                touched_.addFolder(parent, parentPath, "");
                next = Fd(::openat(parent, name.c_str(), kFolderFlags));
            }
            if (!next.ok()) {
                const int failed = errno;
                earlierBlocked_.push_back(relative);
                if (failed == ELOOP || failed == ENOTDIR) return swappedAway(shown);
                return Error::io("Couldn't read the folder " + quoted(shown) + ": " + errnoText(failed));
            }
            touched_.addFolder(next.get(), shown, "");
            parent = next.get();
            parentPath = shown;
            earlierFolders_.emplace(relative, std::move(next));
        }
        return parent;
    }

    Error swappedAway(const fs::path& shown) const
    {
        return Error::refused("Couldn't move the earlier files into " + quoted(shown) + ": " +
                              swappedText(shown) + ".");
    }

    // Moves each earlier file out, through the folders opened for it.
    Status moveEarlierOut()
    {
        for (const std::string& p : journal_.out) {
            const auto [parent, leaf] = splitLast(p);
            const Result<int> into = openEarlier(parent);
            if (!into) return into.error();
            beforeChange(at_.seam);
            int failed = 0;
            std::string stopped;
            fs::path stoppedAt;
            if (at_.rename) {
                failed = at_.rename(folder() / p, earlierPath() / p);
            } else if (const Fd from = openBelow(package_.get(), parent, false, nullptr, nullptr, &stopped);
                       !from.ok()) {
                failed = errno;
                stoppedAt = folder() / stopped;
            } else {
                if (at_.seam.beforeMove) at_.seam.beforeMove(earlierPath() / p);
                failed = renameNoReplace(from.get(), leaf, *into, leaf);
            }
            if (failed)
                return Error::io((replaced_.count(p) ? "Couldn't write " : "Couldn't remove ") +
                                 quoted(folder() / p) + ": " + movedText(failed, folder(), stoppedAt));
            touched_.add(package_.get(), folder(), p);
            touched_.addFolder(*into, inEarlier(parent), "");
        }
        return {};
    }

    Status keepEarlierMarker()
    {
        if (!journal_.marker || !hadMarker_) return {};
        const std::string& name = at_.kind.markerName;
        const std::optional<std::string> bytes = readBelow(package_.get(), name, kMaxListBytes);
        if (!bytes) return Error::io("Couldn't read " + quoted(folder() / name));
        const Result<int> into = openEarlier("");
        if (!into) return into.error();
        return writeSynced(*into, earlierPath(), name, *bytes, at_.seam);
    }

    Status makeFolders()
    {
        for (const std::string& p : journal_.made) {
            const auto [parent, leaf] = splitLast(p);
            beforeChange(at_.seam);
            std::string stopped;
            const Fd into = openBelow(package_.get(), parent, false, nullptr, nullptr, &stopped);
            if (!into.ok())
                return Error::io("Couldn't create the folder " + quoted(folder() / p) + ": " +
                                 movedText(errno, folder(), folder() / stopped));
            if (::mkdirat(into.get(), leaf.c_str(), 0777) != 0)
                return Error::io("Couldn't create the folder " + quoted(folder() / p) + ": " +
                                 errnoText(errno));
            touched_.add(package_.get(), folder(), p);
        }
        return {};
    }

    Status moveNewIn()
    {
        for (const auto& moved : journal_.in) {
            const std::string& p = moved.path;
            const auto [parent, leaf] = splitLast(p);
            beforeChange(at_.seam);
            int failed = 0;
            std::string stopped;
            fs::path stoppedAt;
            if (at_.rename) {
                failed = at_.rename(at_.newPath / p, folder() / p);
            } else {
                const Fd from = openBelow(fresh_.get(), parent, false, nullptr, nullptr, &stopped);
                if (!from.ok()) stoppedAt = at_.newPath / stopped;
                const Fd into =
                    from.ok() ? openBelow(package_.get(), parent, false, nullptr, nullptr, &stopped) : Fd();
                if (from.ok() && !into.ok()) stoppedAt = folder() / stopped;
                if (!into.ok()) {
                    failed = errno;
                } else {
                    if (at_.seam.beforeMove) at_.seam.beforeMove(folder() / p);
                    failed = renameNoReplace(from.get(), leaf, into.get(), leaf);
                }
            }
            if (failed)
                return Error::io("Couldn't write " + quoted(folder() / p) + ": " +
                                 movedText(failed, folder(), stoppedAt));
            touched_.add(package_.get(), folder(), p);
            touched_.add(fresh_.get(), at_.newPath, p);
        }
        return {};
    }

    Status placeMarker()
    {
        if (!journal_.marker) return {};
        const std::string& name = at_.kind.markerName;
        beforeChange(at_.seam);
        if (at_.seam.beforeMove) at_.seam.beforeMove(folder() / name);
        if (::renameat(fresh_.get(), name.c_str(), package_.get(), name.c_str()) != 0)
            return Error::io("Couldn't write " + quoted(folder() / name) + ": " +
                             moveFailureText(errno, folder()));
        return {};
    }

    // Every move durable before the switch-over is marked done: a power loss must not leave "switched"
    // with moves lost.
    Status syncTouched() { return touched_.sync(at_.seam); }

    // "switched" goes only into the staging folder this export opened, beside the package folder it
    // moved files into: with a folder on the way swapped for a link since, the switch-over is undone.
    Status markSwitched()
    {
        const SwitchFolders folders = opened(package_.get());
        if (Status inPlace = checkInPlace(folders, false); !inPlace) return rollBackFor(inPlace.error());
        if (Status ok = writeSynced(at_.staging, at_.stagingPath, kDone, "", at_.seam); !ok)
            return rollBackFor(ok.error());
        Status inPlace = checkInPlace(folders, true);
        if (inPlace) inPlace = verifyPlaced();
        cleanUp();
        return inPlace;
    }

    // The package at its path, walked from the package folder's parent without following a link, holds
    // each file the marker lists as the very file the switch-over put or left there, every folder on
    // the way a folder: a move that went through a folder opened before it was swapped for a link, or
    // for another folder, fails the export naming that folder.
    Status verifyPlaced() const
    {
        const auto notWhole = [this](const std::string& why) {
            return Error::refused("The package went into the folder that was at " + quoted(folder()) +
                                  " when the export began, but " + why + ".");
        };
        std::map<std::string, Fd> folders;
        folders.emplace("", Fd(::openat(at_.beside, at_.packageName.c_str(), kFolderFlags)));
        if (!folders.at("").ok()) return notWhole(swappedText(folder()));
        for (const auto& [p, inode] : expected_) {
            const auto [parent, leaf] = splitLast(p);
            int in = folders.at("").get();
            std::string walked;
            for (const std::string& part : partsOf(parent)) {
                walked += walked.empty() ? part : "/" + part;
                auto it = folders.find(walked);
                if (it == folders.end())
                    it = folders.emplace(walked, Fd(::openat(in, part.c_str(), kFolderFlags))).first;
                if (!it->second.ok()) return notWhole(swappedText(folder() / walked));
                in = it->second.get();
            }
            struct stat info {};
            if (::fstatat(in, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
                info.st_ino != inode)
                return notWhole(
                    quoted(folder() / p) +
                    " isn't the file the export put there: it, or a folder on its way, was replaced "
                    "or moved while the export ran, and the export writes nothing through a link "
                    "\u2014 put it back, and export again");
        }
        return {};
    }

    // The switch-over is done: the staging folder goes.
    void cleanUp()
    {
        if (Status removed =
                removeStaging(at_.beside, at_.stagingPath.filename().string(), at_.stagingPath, at_.seam);
            !removed && at_.progress)
            at_.progress(removed.error().message() + " \u2014 the package is in place; remove " +
                         quoted(at_.stagingPath) + " by hand.");
        stagingGone_ = true;
    }

    // The switch-over failed part-way: it is undone from its journal.
    Status rollBackFor(const Error& failure)
    {
        // "switched" may be there when only its sync failed: a recovery must not take the rollback for
        // a finished switch-over.
        if (::unlinkat(at_.staging, kDone, 0) == 0) (void)syncFolder(at_.staging, at_.stagingPath);
        SwitchFolders folders = opened(package_.get(), -1, earlierFolder());
        for (const auto& [relative, held] : earlierFolders_)
            if (!relative.empty()) folders.earlierFolders.emplace_back(relative, held.get());
        folders.earlierBlocked = earlierBlocked_;
        const Result<fs::path> kept = rollBack(folders, journal_, markersOf(at_.kind), at_.seam);
        if (!kept) {
            keepStaging_ = true;
            return Error::io(failure.message() + ". " + kept.error().message());
        }
        stagingGone_ = true;
        if (!kept->empty()) return Error(failure.category(), failure.message() + keptNote(*kept) + ".");
        return failure;
    }

    SwitchSetting at_;
    Fd fresh_;    // new/
    Fd package_;  // the package folder, once it is known to be one
    // earlier/ ("") and the folders below it this switch-over made, by their paths in it, held open;
    // where it found something else than its folder.
    std::map<std::string, Fd> earlierFolders_;
    std::vector<std::string> earlierBlocked_;
    // Every file the package holds once switched in, the marker too, and its inode number.
    std::map<std::string, ino_t> expected_;
    std::vector<std::string> written_;
    SwitchJournal journal_;
    std::set<std::string> outSet_;  // moved out, to be made again as folders where needed
    std::set<std::string> unchanged_;
    std::set<std::string> replaced_;  // moved in over an earlier file of the name
    bool hadMarker_ = false;
    TouchedFolders touched_;
    bool stagingGone_ = false;
    bool keepStaging_ = false;
};

}  // namespace

SwitchOutcome switchOver(SwitchSetting setting)
{
    SwitchOver over(std::move(setting));
    Status done = over.run();
    return {std::move(done), over.stagingGone(), over.keepStaging()};
}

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

}  // namespace lumisk::switchover

#include "switchover/Recovery.hpp"

#include <algorithm>
#include <map>

#include "lumisk/core/Uuid.hpp"
#include "lumisk/text/Text.hpp"

namespace lumisk::switchover {

std::vector<std::string> markersOf(const PackageKind& kind)
{
    std::vector<std::string> names = {kind.markerName};
    for (const OtherPackageKind& other : kind.others) names.push_back(other.markerName);
    return names;
}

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

std::string keptNote(const fs::path& kept)
{
    if (kept.empty()) return {};
    return ". Some of the earlier export's files couldn't go back, as a file that differs from them is in "
           "their place now or their folder is gone: they are kept, as they were before this export with "
           "any edits made to them, in " +
           quoted(kept) + " \u2014 you may remove that folder once you have what you need from it";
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

Fd restoreEarlierFolders(const SwitchFolders& at, Fd earlier, const SwitchSeam& seam)
{
    if (!earlier.ok() || at.staging < 0) return earlier;
    std::vector<Fd> fresh;  // the folders made in the place of swapped ones, held while they are filled
    // The folder `held` back at `name` in the open folder `parent`: the descriptor at its path, or -1
    // when what is there now is a folder of someone else's (left as it is).
    const auto restore = [&](int parent, const std::string& name, int held) {
        struct stat info {};
        const bool there = ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        if (there && sameNode(held, info)) return held;
        if (there && !S_ISLNK(info.st_mode)) return -1;
        beforeChange(seam);
        if ((there && ::unlinkat(parent, name.c_str(), 0) != 0) || ::mkdirat(parent, name.c_str(), 0777) != 0)
            return -1;
        Fd made(::openat(parent, name.c_str(), kFolderFlags));
        if (!made.ok()) return -1;
        for (const std::string& entry : namesIn(held, seam)) {
            beforeChange(seam);
            (void)renameNoReplace(held, entry, made.get(), entry);
        }
        fresh.push_back(std::move(made));
        return fresh.back().get();
    };
    std::map<std::string, int> now;  // each folder's descriptor at its path, by its path below earlier/
    now[""] = restore(at.staging, "earlier", earlier.get());
    std::vector<std::pair<std::string, int>> folders = at.earlierFolders;
    std::sort(folders.begin(), folders.end());  // parents first
    for (const auto& [relative, held] : folders) {
        const auto [parent, leaf] = splitLast(relative);
        const auto above = now.find(parent);
        now[relative] = above == now.end() || above->second < 0 ? -1 : restore(above->second, leaf, held);
    }
    for (const std::string& relative : at.earlierBlocked) {
        const auto [parent, leaf] = splitLast(relative);
        const auto above = now.find(parent);
        struct stat info {};
        if (above == now.end() || above->second < 0 ||
            ::fstatat(above->second, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode))
            continue;
        beforeChange(seam);
        ::unlinkat(above->second, leaf.c_str(), 0);
    }
    if (now[""] < 0) return earlier;
    return Fd(::fcntl(now[""], F_DUPFD_CLOEXEC, 0));
}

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
    // Earlier files are looked for below earlier/ at its path: a folder of it swapped since the
    // switch-over opened it is put back first.
    const Fd earlier = restoreEarlierFolders(
        at, at.earlier >= 0 ? Fd(::fcntl(at.earlier, F_DUPFD_CLOEXEC, 0)) : openBelow(at.staging, "earlier"),
        seam);
    if (package >= 0) rollBackMarker(at.staging, package, journal, markers, seam);
    const Fd fresh = openBelow(at.staging, "new", true);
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

}  // namespace lumisk::switchover

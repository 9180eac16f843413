// The switch-over of an exported package on a package of a few files: a kill before any change of
// the switch-over, its clean-up, a recovery or the recovery's clean-up, with folders listed in either
// order; staging folders that no export of the package wrote; a link inside the package; two exports
// at once; unchanged files kept as they were.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "lumisk/switchover/PackageSwitch.hpp"
#include "lumisk/text/Text.hpp"
#include "support/PackageSwitchChecks.hpp"
#include "support/TempDir.hpp"

namespace lumisk::test {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

const PackageKind kKind{".test-package", "test package", {"Runtime"}, {}};

// The earlier export and the new one: a file unchanged, files changed, one gone and one new, a folder
// made, and in the folder replaced whole a file unchanged, one changed, a folder gone and one new.
const Files kEarlier = {{"CMakeLists.txt", "same\n"}, {"src/A.cpp", "a1\n"},
                        {"src/B.cpp", "b\n"},         {"include/Pkg/Pkg.hpp", "h1\n"},
                        {"Runtime/x.cpp", "x1\n"},    {"Runtime/same.cpp", "same\n"},
                        {"Runtime/old/y.cpp", "y\n"}};
const Files kLater = {{"CMakeLists.txt", "same\n"},
                      {"src/A.cpp", "a2\n"},
                      {"src/C.cpp", "c\n"},
                      {"include/Pkg/Pkg.hpp", "h2\n"},
                      {"include/Pkg/more/D.hpp", "d\n"},
                      {"Runtime/x.cpp", "x2\n"},
                      {"Runtime/same.cpp", "same\n"},
                      {"Runtime/new/z.cpp", "z\n"}};

void writeFiles(const fs::path& folder, const Files& files)
{
    for (const auto& [p, text] : files) {
        fs::create_directories((folder / p).parent_path());
        std::ofstream(folder / p, std::ios::binary) << text;
    }
}

Status exportPackage(const fs::path& out, const Files& files, const SwitchSeam& seam = {},
                     std::vector<std::string>* progress = nullptr, const PackageKind& kind = kKind)
{
    PackageStaging staging(out / "Pkg", "Pkg", kind, seam);
    if (Status opened = staging.open([&](const std::string& line) {
            if (progress) progress->push_back(line);
        });
        !opened)
        return opened;
    writeFiles(staging.folder(), files);
    return staging.switchIn();
}

// What the next export does first: puts right what a dead one left.
Status recover(const fs::path& out, const SwitchSeam& seam = {}, std::vector<std::string>* progress = nullptr)
{
    PackageStaging next(out / "Pkg", "Pkg", kKind, seam);
    return next.open([&](const std::string& line) {
        if (progress) progress->push_back(line);
    });
}

// The earlier export with the user's files beside its own.
void exportEarlier(const fs::path& out)
{
    fs::remove_all(out);
    fs::create_directories(out);
    ASSERT_TRUE(exportPackage(out, kEarlier));
    writeFiles(out / "Pkg", {{"notes.txt", "mine\n"}, {"src/Mine.cpp", "int mine;\n"}});
}

// A seam that copies `out` as a kill would leave it right before the `killAt`-th change, and counts.
SwitchSeam killedAt(int killAt, const fs::path& out, const fs::path& snapshot, int& changes, bool reversed)
{
    changes = 0;
    SwitchSeam seam;
    seam.beforeChange = [killAt, out, snapshot, &changes] {
        if (++changes == killAt) linkedCopy(out, snapshot);
    };
    if (reversed)
        seam.listing = [](std::vector<std::string>& names) { std::sort(names.rbegin(), names.rend()); };
    else
        seam.listing = [](std::vector<std::string>& names) { std::sort(names.begin(), names.end()); };
    return seam;
}

// A kill right before any change of a switch-over or its clean-up, with folders listed in either
// order: the next export's recovery leaves the earlier export byte for byte or the new one whole, the
// user's files kept, and the export after it goes through. The recovery itself killed right before any
// of its changes, of a rollback from half-way, from the last move, and of a clean-up once the switch-over
// was done, leaves the same.
TEST(PackageSwitchTest, AKillBeforeAnyChangeIsPutRightByTheNextExport)
{
    // On tmpfs where there is one: the table is about the order of changes, not their durability, and
    // thousands of synced writes on a busy disk take minutes.
    TempDir dir("/dev/shm");
    const fs::path out = dir.path() / "out";
    const fs::path killed = dir.path() / "killed";
    exportEarlier(out);
    const auto earlier = folderTree(out);
    ASSERT_TRUE(exportPackage(out, kLater));
    const auto later = folderTree(out);
    ASSERT_NE(earlier, later);

    // The folder as a kill right before change `killAt` of an export leaves it, in `killed`; false once
    // the export makes fewer changes.
    const auto killExport = [&](int killAt, bool reversed) {
        exportEarlier(out);
        int changes = 0;
        EXPECT_TRUE(exportPackage(out, kLater, killedAt(killAt, out, killed, changes, reversed)));
        return changes >= killAt;
    };
    // The recovery from `killed`, killed right before each of its changes in turn, then the next export.
    const auto killEachRecoveryChange = [&](bool reversed) {
        int recoveryKill = 1;
        for (;; ++recoveryKill) {
            SCOPED_TRACE("recovery killed before change " + std::to_string(recoveryKill));
            linkedCopy(killed, out);
            const fs::path killedAgain = dir.path() / "killed-again";
            int changes = 0;
            EXPECT_TRUE(recover(out, killedAt(recoveryKill, out, killedAgain, changes, reversed)));
            if (changes < recoveryKill) break;
            linkedCopy(killedAgain, out);
            EXPECT_TRUE(recover(out));
            const auto recovered = folderTree(out);
            EXPECT_TRUE(recovered == earlier || recovered == later);
            EXPECT_TRUE(exportPackage(out, kLater));
            EXPECT_EQ(folderTree(out), later);
        }
        return recoveryKill - 1;
    };

    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "listed backwards" : "listed in order");
        std::vector<int> rolledBack;  // kills the recovery undid
        int lastKill = 0;
        for (int killAt = 1; killExport(killAt, reversed); ++killAt) {
            SCOPED_TRACE("killed before change " + std::to_string(killAt));
            lastKill = killAt;
            linkedCopy(killed, out);
            std::vector<std::string> progress;
            ASSERT_TRUE(recover(out, {}, &progress));
            const auto recovered = folderTree(out);
            EXPECT_TRUE(recovered == earlier || recovered == later);
            if (!progress.empty() && progress.front().starts_with("Put the earlier export back in " +
                                                                  text::quotedPath((out / "Pkg").string()))) {
                EXPECT_EQ(recovered, earlier);
                rolledBack.push_back(killAt);
            }
            ASSERT_TRUE(exportPackage(out, kLater));
            EXPECT_EQ(folderTree(out), later);
        }
        // The table reached the journal, every move and the clean-up.
        ASSERT_GT(rolledBack.size(), 10u);
        EXPECT_GT(lastKill, rolledBack.back() + 10);

        for (const int killAt :
             {rolledBack[rolledBack.size() / 2], rolledBack.back(), rolledBack.back() + 2}) {
            SCOPED_TRACE("killed before change " + std::to_string(killAt));
            ASSERT_TRUE(killExport(killAt, reversed));
            EXPECT_GT(killEachRecoveryChange(reversed), 5);
        }
    }
}

// The names beside the package folder that start with `prefix`.
std::vector<fs::path> besideNamed(const fs::path& out, const std::string& prefix)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(out))
        if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    return found;
}

// Writes each file as a new one, as git does when it puts a file back.
void writeAnew(const fs::path& folder, const Files& files)
{
    for (const auto& [p, text] : files) {
        fs::create_directories((folder / p).parent_path());
        fs::remove(folder / p);
        std::ofstream(folder / p, std::ios::binary) << text;
    }
}

// What the user does to the package folder after a kill, before exporting again, with any kill of a
// switch-over: puts back the earlier export from version control (git checkout -- . leaves the files
// it doesn't know; git stash -u takes them away), edits the files the export moved in, removes the
// folder or moves it away. The recovery keeps what the user put in place, keeps each earlier file that
// can't go back in a folder it names and says may be removed, and the export after it goes through. A
// line feed in a name of the folder replaced whole doesn't break the journal.
TEST(PackageSwitchTest, WhatTheUserDoesAfterAKillLeavesAFolderTheNextExportGoesInto)
{
    TempDir dir("/dev/shm");
    const fs::path out = dir.path() / "out";
    const fs::path killed = dir.path() / "killed";
    const fs::path moved = dir.path() / "moved";
    Files earlierFiles = kEarlier, laterFiles = kLater;
    earlierFiles["Runtime/line\nfeed.cpp"] = "e\n";
    laterFiles["Runtime/line\nfeed.cpp"] = "l\n";
    const auto exportEarlierFiles = [&] {
        fs::remove_all(out);
        fs::create_directories(out);
        ASSERT_TRUE(exportPackage(out, earlierFiles));
        writeFiles(out / "Pkg", {{"notes.txt", "mine\n"}, {"src/Mine.cpp", "int mine;\n"}});
    };
    exportEarlierFiles();
    const auto earlier = folderTree(out / "Pkg");
    Files earlierTracked;  // the earlier export as the user's version control holds it
    for (const auto& [p, text] : earlier)
        if (text != "<folder>") earlierTracked[p] = text;

    struct Step {
        std::string what;
        std::function<void()> apply;
    };
    std::map<std::string, std::string> edited;  // what "edited" left, by path
    const std::vector<Step> steps = {
        {"git checkout -- .", [&] { writeAnew(out / "Pkg", earlierTracked); }},
        {"git stash -u",
         [&] {
             writeAnew(out / "Pkg", earlierTracked);
             for (const auto& [p, text] : folderTree(out / "Pkg"))
                 if (!earlier.count(p)) fs::remove_all(out / "Pkg" / p);
         }},
        {"the files moved in edited",
         [&] {
             edited.clear();
             for (const auto& [p, text] : folderTree(out / "Pkg"))
                 if (laterFiles.count(p) && laterFiles.at(p) == text &&
                     (!earlierFiles.count(p) || earlierFiles.at(p) != text)) {
                     std::ofstream(out / "Pkg" / p, std::ios::app) << "// mine\n";
                     edited[p] = text + "// mine\n";
                 }
         }},
        {"the folder removed", [&] { fs::remove_all(out / "Pkg"); }},
        {"the folder moved away",
         [&] {
             fs::remove_all(moved);
             fs::rename(out / "Pkg", moved);
         }},
    };
    int kills = 0, kept = 0;
    for (int killAt = 1;; ++killAt) {
        exportEarlierFiles();
        int changes = 0;
        ASSERT_TRUE(exportPackage(out, laterFiles, killedAt(killAt, out, killed, changes, false)));
        if (changes < killAt) break;
        ++kills;
        for (const Step& step : steps) {
            SCOPED_TRACE("killed before change " + std::to_string(killAt) + ", then " + step.what);
            linkedCopy(killed, out);
            step.apply();
            const auto movedAway = folderTree(moved);
            std::vector<std::string> progress;
            const Status recovered = recover(out, {}, &progress);
            ASSERT_TRUE(recovered) << recovered.error().message();
            EXPECT_TRUE(besideNamed(out, ".Pkg.exporting-").empty());
            const auto now = fs::exists(out / "Pkg") ? folderTree(out / "Pkg") : decltype(earlier){};
            // What the user put in place stays.
            const auto at = [&](const std::string& p) { return now.count(p) ? now.at(p) : "<none>"; };
            if (step.what.starts_with("git")) {
                for (const auto& [p, text] : earlierTracked) EXPECT_EQ(at(p), text) << p;
            }
            if (step.what == "the files moved in edited") {
                for (const auto& [p, text] : edited) EXPECT_EQ(at(p), text) << p;
            }
            if (step.what == "the folder removed" || step.what == "the folder moved away") {
                EXPECT_TRUE(now.empty());
            }
            EXPECT_EQ(folderTree(moved), movedAway);
            // What couldn't go back is kept, as the earlier export had it, in the folder a line names.
            const std::vector<fs::path> keptFolders = besideNamed(out, ".Pkg.earlier-");
            ASSERT_LE(keptFolders.size(), 1u);
            // A folder put back byte for byte, a whole one too, keeps nothing.
            if (step.what.starts_with("git")) {
                EXPECT_TRUE(keptFolders.empty()) << (progress.empty() ? std::string() : progress.front());
            }
            if (!keptFolders.empty()) {
                ++kept;
                for (const auto& [p, text] : folderTree(keptFolders.front())) {
                    if (text != "<folder>") {
                        EXPECT_EQ(text, earlier.count(p) ? earlier.at(p) : "<none>") << p;
                    }
                }
                EXPECT_EQ(std::count_if(progress.begin(), progress.end(),
                                        [&](const std::string& line) {
                                            return line.find("with any edits made to them, in " +
                                                             text::quotedPath(keptFolders.front().string()) +
                                                             " \u2014 you may remove that folder") !=
                                                   std::string::npos;
                                        }),
                          1)
                    << (progress.empty() ? std::string() : progress.front());
                fs::remove_all(keptFolders.front());
            }
            const Status exported = exportPackage(out, laterFiles);
            ASSERT_TRUE(exported) << exported.error().message();
            for (const auto& [p, text] : laterFiles) EXPECT_EQ(readFile(out / "Pkg" / p), text) << p;
        }
    }
    EXPECT_GT(kills, 20);
    EXPECT_GT(kept, 10);
}

// A link put into the package while the export wrote it, in the place of a file or a folder, is
// refused: nothing moves into the package, and what the link leads to stays as it was.
TEST(PackageSwitchTest, ALinkInTheWrittenPackageIsRefused)
{
    TempDir dir;
    const fs::path out = dir.path() / "out";
    const fs::path elsewhere = dir.path() / "elsewhere";
    for (const std::string p : {"src", "src/C.cpp"}) {
        SCOPED_TRACE(p + " a link");
        exportEarlier(out);
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        std::ofstream(elsewhere / "theirs.cpp") << "theirs\n";
        const auto before = folderTree(out);
        {
            PackageStaging staging(out / "Pkg", "Pkg", kKind);
            ASSERT_TRUE(staging.open({}));
            writeFiles(staging.folder(), kLater);
            fs::remove_all(staging.folder() / p);
            fs::create_symlink(elsewhere, staging.folder() / p);
            const Status refused = staging.switchIn();
            ASSERT_FALSE(refused);
            EXPECT_NE(refused.error().message().find(text::quotedPath((staging.folder() / p).string()) +
                                                     ": a link"),
                      std::string::npos)
                << refused.error().message();
        }
        EXPECT_EQ(folderTree(elsewhere), (std::map<std::string, std::string>{{"theirs.cpp", "theirs\n"}}));
        EXPECT_EQ(folderTree(out), before);
    }
}

// Kills in a row, each followed by the package folder removed and the earlier export made again: the
// earlier files that couldn't go back are kept once, in the one folder each recovery's line names.
TEST(PackageSwitchTest, KillsInARowKeepTheSameFilesOnce)
{
    TempDir dir("/dev/shm");
    const fs::path out = dir.path() / "out";
    const fs::path killed = dir.path() / "killed";
    // The change right before "switched": every move made.
    int changes = 0;
    int atSwitched = 0;
    SwitchSeam counting;
    counting.beforeChange = [&] { ++changes; };
    counting.synced = [&](const fs::path& p) {
        if (p.filename() == "switched" && !atSwitched) atSwitched = changes;
    };
    exportEarlier(out);
    ASSERT_TRUE(exportPackage(out, kLater, counting));
    ASSERT_GT(atSwitched, 0);
    exportEarlier(out);
    for (int kill = 1; kill <= 10; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        int killChanges = 0;
        ASSERT_TRUE(exportPackage(out, kLater, killedAt(atSwitched, out, killed, killChanges, false)));
        linkedCopy(killed, out);
        fs::remove_all(out / "Pkg");
        std::vector<std::string> progress;
        ASSERT_TRUE(recover(out, {}, &progress));
        const std::vector<fs::path> kept = besideNamed(out, ".Pkg.earlier-");
        ASSERT_EQ(kept.size(), 1u);
        ASSERT_EQ(progress.size(), 1u);
        EXPECT_NE(progress.front().find(text::quotedPath(kept.front().string())), std::string::npos)
            << progress.front();
        for (const std::string p :
             {"src/A.cpp", "src/B.cpp", "include/Pkg/Pkg.hpp", "Runtime/x.cpp", "Runtime/old/y.cpp"})
            EXPECT_EQ(readFile(kept.front() / p), kEarlier.at(p)) << p;
        ASSERT_TRUE(exportPackage(out, kEarlier));
    }
}

// Every file moved in is synced before the journal, and every folder a move touched before "switched"
// is written; a first export syncs every file and folder of the package before it moves it in. A
// recovery syncs every folder it touched before its journal goes.
TEST(PackageSwitchTest, EveryFileAndFolderAMoveTouchedIsSyncedFirst)
{
    TempDir dir;
    const fs::path out = dir.path() / "out";
    const fs::path pkg = out / "Pkg";
    std::vector<fs::path> synced;
    int changes = 0;
    int changesAtSwitched = 0;
    SwitchSeam seam;
    seam.synced = [&](const fs::path& p) {
        synced.push_back(p);
        if (p.filename() == "switched" && !changesAtSwitched) changesAtSwitched = changes;
    };
    seam.beforeChange = [&] { ++changes; };
    const auto stagingOf = [&](const std::string& leaf) {
        for (const fs::path& p : synced)
            if (p.filename() == leaf) return p.parent_path();
        return fs::path();
    };

    fs::create_directories(out);
    ASSERT_TRUE(exportPackage(out, kEarlier, seam));
    {
        const fs::path fresh = stagingOf(kKind.markerName);
        const std::set<fs::path> all(synced.begin(), synced.end());
        for (const auto& [p, text] : kEarlier) {
            EXPECT_TRUE(all.count(fresh / p)) << p;
            EXPECT_TRUE(all.count((fresh / p).parent_path())) << p;
        }
        EXPECT_TRUE(all.count(out));
    }

    exportEarlier(out);
    synced.clear();
    changes = 0;
    ASSERT_TRUE(exportPackage(out, kLater, seam));
    const fs::path staging = stagingOf("switched");
    ASSERT_FALSE(staging.empty());
    const auto switchedAt = std::find(synced.begin(), synced.end(), staging / "switched");
    const std::set<fs::path> before(synced.begin(), switchedAt);
    const auto journalAt = std::find(synced.begin(), synced.end(), staging / "switching");
    const std::set<fs::path> beforeJournal(synced.begin(), journalAt);
    EXPECT_TRUE(beforeJournal.count(out));  // the staging folder's entry
    for (const auto& [p, text] : kLater) {
        if (kEarlier.count(p) && kEarlier.at(p) == text) continue;
        SCOPED_TRACE(p);
        EXPECT_TRUE(beforeJournal.count(staging / "new" / p));
        EXPECT_TRUE(before.count((pkg / p).parent_path()));
        EXPECT_TRUE(before.count((staging / "new" / p).parent_path()));
    }
    for (const std::string p :
         {"src/A.cpp", "src/B.cpp", "include/Pkg/Pkg.hpp", "Runtime/x.cpp", "Runtime/old"}) {
        SCOPED_TRACE(p);
        EXPECT_TRUE(before.count((pkg / p).parent_path()));
        EXPECT_TRUE(before.count((staging / "earlier" / p).parent_path()));
    }
    EXPECT_TRUE(before.count(pkg));
    // Every folder the export made is synced before "switched": those of earlier/ hold earlier files.
    for (const std::string p :
         {"earlier", "earlier/include", "earlier/include/Pkg", "earlier/src", "earlier/Runtime"})
        EXPECT_TRUE(before.count(staging / p)) << p;
    EXPECT_TRUE(before.count(pkg / "include/Pkg/more"));

    // Killed right before "switched": every move made, none of them undone yet.
    const fs::path killed = dir.path() / "killed";
    exportEarlier(out);
    const auto earlierTree = folderTree(pkg);
    int killChanges = 0;
    ASSERT_TRUE(exportPackage(out, kLater, killedAt(changesAtSwitched, out, killed, killChanges, false)));
    linkedCopy(killed, out);
    const std::vector<fs::path> left = besideNamed(out, ".Pkg.exporting-");
    ASSERT_EQ(left.size(), 1u);
    synced.clear();
    std::set<fs::path> beforeJournalGoes;
    SwitchSeam recovery;
    recovery.synced = seam.synced;
    recovery.beforeChange = [&] {
        if (fs::exists(left.front() / "switching")) beforeJournalGoes = {synced.begin(), synced.end()};
    };
    std::vector<std::string> progress;
    ASSERT_TRUE(recover(out, recovery, &progress));
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(progress.front().starts_with("Put the earlier export back in")) << progress.front();
    EXPECT_EQ(folderTree(pkg), earlierTree);
    for (const std::string p : {"", "src", "include/Pkg", "Runtime"})
        EXPECT_TRUE(beforeJournalGoes.count(p.empty() ? pkg : pkg / p)) << p;
}

// A link put in the place of src/ right before any change of a switch-over is never written through:
// what it leads to stays as it was; once the folder is back, the next export goes through.
TEST(PackageSwitchTest, ALinkSwappedInAfterTheChecksIsNotFollowed)
{
    TempDir dir;
    const fs::path out = dir.path() / "out";
    const fs::path elsewhere = dir.path() / "elsewhere";
    int swaps = 0;
    for (int swapAt = 1;; ++swapAt) {
        SCOPED_TRACE("src/ swapped for a link before change " + std::to_string(swapAt));
        exportEarlier(out);
        fs::remove_all(elsewhere);
        int changes = 0;
        std::map<std::string, std::string> atSwap;
        SwitchSeam seam;
        seam.beforeChange = [&] {
            if (++changes != swapAt) return;
            linkFolderFrom(out / "Pkg/src", elsewhere);
            atSwap = folderTree(elsewhere);
        };
        std::vector<std::string> progress;
        (void)exportPackage(out, kLater, seam, &progress);
        if (changes < swapAt) break;
        ++swaps;
        if (!atSwap.empty()) {
            EXPECT_EQ(folderTree(elsewhere), atSwap);
        }
        if (fs::is_symlink(out / "Pkg/src")) unlinkFolder(out / "Pkg/src", elsewhere);
        for (const fs::path& keptFolder : besideNamed(out, ".Pkg.earlier-")) fs::remove_all(keptFolder);
        const Status again = exportPackage(out, kLater);
        ASSERT_TRUE(again) << again.error().message();
        EXPECT_EQ(readFile(out / "Pkg/src/A.cpp"), "a2\n");
        EXPECT_EQ(readFile(out / "Pkg/src/Mine.cpp"), "int mine;\n");
    }
    EXPECT_GT(swaps, 10);
}

// src/ swapped for a link to a copy of itself right before the last move into it, once the move holds
// the folder open: the file goes into the folder that was there, so the export fails naming src/
// rather than claim a package that the path doesn't hold; once src/ is back, the next export succeeds.
TEST(PackageSwitchTest, AFolderSwappedUnderTheLastMoveIntoItFailsTheExportNamingIt)
{
    TempDir dir;
    const fs::path out = dir.path() / "out";
    const fs::path src = out / "Pkg/src";
    exportEarlier(out);
    int moves = 0, lastIntoSrc = 0;
    SwitchSeam counting;
    counting.beforeMove = [&](const fs::path& to) {
        ++moves;
        if (to.parent_path() == src) lastIntoSrc = moves;
    };
    ASSERT_TRUE(exportPackage(out, kLater, counting));
    ASSERT_GT(lastIntoSrc, 0);

    exportEarlier(out);
    moves = 0;
    SwitchSeam seam;
    seam.beforeMove = [&](const fs::path&) {
        if (++moves != lastIntoSrc) return;
        fs::rename(src, dir.path() / "moved");
        fs::copy(dir.path() / "moved", dir.path() / "copy", fs::copy_options::recursive);
        fs::create_directory_symlink(dir.path() / "copy", src);
    };
    const Status exported = exportPackage(out, kLater, seam);
    ASSERT_FALSE(exported) << "success claimed while " << src << " lacks " << kLater.rbegin()->first;
    EXPECT_NE(exported.error().message().find(text::quotedPath(src.string()) + " was replaced by a link"),
              std::string::npos)
        << exported.error().message();

    fs::remove(src);
    fs::rename(dir.path() / "moved", src);
    const Status again = exportPackage(out, kLater);
    ASSERT_TRUE(again) << again.error().message();
    for (const auto& [p, text] : kLater) EXPECT_EQ(readFile(out / "Pkg" / p), text) << p;
    EXPECT_EQ(readFile(out / "Pkg/src/Mine.cpp"), "int mine;\n");
}

// Each folder the switch-over works in, earlier/src/ and earlier/include/ where it keeps earlier
// files, and the package's include/Pkg/, swapped for a link at each change and each move: the export
// succeeds whole or fails naming the folder, no earlier file is lost, and the next export succeeds.
TEST(PackageSwitchTest, AFolderSwappedAtAnyMomentFailsNamingItAndLosesNoEarlierFile)
{
    TempDir dir("/dev/shm");
    checkFolderSwaps(
        {dir.path(),
         "Pkg",
         kKind.markerName,
         [](const fs::path& out) {
             ASSERT_TRUE(exportPackage(out, kEarlier));
             writeFiles(out / "Pkg", {{"notes.txt", "mine\n"}, {"src/Mine.cpp", "int mine;\n"}});
         },
         [](const fs::path& out, const SwitchSeam& seam) { return exportPackage(out, kLater, seam); },
         {"src", "include", "include/Pkg"},
         {"include/Pkg"}});
}

// A folder that holds the marker of the other kind of package is refused by either export, naming
// the folder, and left as it is; a recovery by an export of the other kind puts the marker of the
// export that was stopped back with its files.
TEST(PackageSwitchTest, AFolderOfTheOtherKindOfPackageIsRefused)
{
    TempDir dir("/dev/shm");
    const fs::path out = dir.path() / "out";
    const fs::path killed = dir.path() / "killed";
    const PackageKind flowKind{std::string(kFlowPackageMarkerName),
                               "flow",
                               {"Runtime"},
                               {{std::string(kKnowledgePackageMarkerName), "a knowledge package export"}}};
    const PackageKind knowledgeKind{std::string(kKnowledgePackageMarkerName),
                                    "knowledge",
                                    {"Runtime"},
                                    {{std::string(kFlowPackageMarkerName), "a flow export"}}};
    const auto exportKind = [&](const PackageKind& kind, const Files& files, const SwitchSeam& seam = {}) {
        return exportPackage(out, files, seam, nullptr, kind);
    };
    const auto refusal = [&](const std::string& madeBy) {
        return text::quotedPath((out / "Pkg").string()) + " already exists and was made by " + madeBy +
               ", so it is left as it is \u2014 choose another folder, or move it away and export again.";
    };
    for (const bool flowFirst : {true, false}) {
        SCOPED_TRACE(flowFirst ? "knowledge over flow" : "flow over knowledge");
        const PackageKind& first = flowFirst ? flowKind : knowledgeKind;
        const PackageKind& second = flowFirst ? knowledgeKind : flowKind;
        fs::remove_all(out);
        fs::create_directories(out);
        ASSERT_TRUE(exportKind(first, kEarlier));
        const auto before = folderTree(out);
        const Status refused = exportKind(second, kLater);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(),
                  refusal(flowFirst ? "a flow export" : "a knowledge package export"));
        EXPECT_EQ(folderTree(out), before);
    }
    // Both markers: neither export goes in.
    std::ofstream(out / "Pkg" / flowKind.markerName) << "flow\n";
    for (const PackageKind* kind : {&flowKind, &knowledgeKind}) EXPECT_FALSE(exportKind(*kind, kLater));

    // A flow re-export killed before any change, put right by a knowledge export: the flow package is
    // back whole, its own marker with it, and the knowledge export is refused.
    int kills = 0;
    for (int killAt = 1;; ++killAt) {
        SCOPED_TRACE("killed before change " + std::to_string(killAt));
        fs::remove_all(out);
        fs::create_directories(out);
        ASSERT_TRUE(exportKind(flowKind, kEarlier));
        const auto earlier = folderTree(out);
        int changes = 0;
        ASSERT_TRUE(exportKind(flowKind, kLater, killedAt(killAt, out, killed, changes, false)));
        const auto later = folderTree(out);
        if (changes < killAt) break;
        ++kills;
        linkedCopy(killed, out);
        const Status refused = exportKind(knowledgeKind, kEarlier);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), refusal("a flow export"));
        const auto now = folderTree(out);
        EXPECT_TRUE(now == earlier || now == later);
    }
    EXPECT_GT(kills, 10);
}

// A failure at any move leaves the earlier export byte for byte and no staging folder; a link on the
// way to a file the export writes is refused before anything changes, naming the link.
TEST(PackageSwitchTest, AFailureOrALinkInsideThePackageLeavesTheEarlierExport)
{
    TempDir dir;
    const fs::path out = dir.path() / "out";
    const fs::path elsewhere = dir.path() / "elsewhere";
    struct Case {
        std::string what;
        std::function<void()> arrange;
        SwitchSeam seam;
        std::string named;
    };
    const auto linked = [&](const std::string& p) {
        return [&, p] {
            fs::remove_all(elsewhere);
            fs::rename(out / "Pkg" / p, elsewhere);
            fs::create_directory_symlink(elsewhere, out / "Pkg" / p);
        };
    };
    std::vector<Case> cases = {
        {"src/ a link to a folder elsewhere",
         linked("src"),
         {},
         text::quotedPath((out / "Pkg/src").string()) + " is a link"},
        {"include/Pkg/ a link to a folder elsewhere",
         linked("include/Pkg"),
         {},
         text::quotedPath((out / "Pkg/include/Pkg").string()) + " is a link"},
    };
    for (int failAt = 1; failAt <= 40; ++failAt)
        cases.push_back({"move " + std::to_string(failAt) + " failing", [] {}, failingAtMove(failAt),
                         "Input/output error"});
    int failedMoves = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exportEarlier(out);
        c.arrange();
        const auto before = folderTree(out);
        const auto outside = folderTree(elsewhere);
        const Status failed = exportPackage(out, kLater, c.seam);
        if (failed && c.what.starts_with("move ")) break;
        ASSERT_FALSE(failed);
        failedMoves += c.what.starts_with("move ");
        EXPECT_NE(failed.error().message().find(c.named), std::string::npos) << failed.error().message();
        EXPECT_EQ(folderTree(out), before);
        EXPECT_EQ(folderTree(elsewhere), outside);
    }
    EXPECT_GT(failedMoves, 10);
    EXPECT_LT(failedMoves, 40);
}

// Staging folders that no export of this package folder could have left, or that aren't what one
// leaves, are left alone, and whatever their journals name, nothing outside the package folder moves.
TEST(PackageSwitchTest, CraftedStagingFoldersMoveNothingOutsideThePackage)
{
    TempDir dir;
    const fs::path out = dir.path() / "out";
    const fs::path outside = dir.path() / "outside";
    const auto inode = [](const fs::path& p) {
        struct stat info {};
        ::lstat(p.c_str(), &info);
        return std::to_string(info.st_ino);
    };
    const auto staging = [&](const std::string& name) {
        return out / ("." + name + ".exporting-" + Uuid::make().toString());
    };
    const auto journal = [&](const fs::path& folder, const std::string& lines) {
        fs::create_directories(folder);
        std::ofstream(folder / "switching") << "lumisk-package-switch 2\n" << lines;
    };
    struct Case {
        std::string what;
        std::function<void()> craft;
        bool leftAlone;  // the staging folder stays, named in a progress line
    };
    const std::vector<Case> cases = {
        {"named after a link to the user's documents",
         [&] {
             journal(staging("Docs"),
                     "folder Docs\nin " + inode(outside / "Documents/thesis.docx") + " thesis.docx\n");
         },
         false},
        {"named after another package",
         [&] {
             journal(staging("Other"), "folder Other\nin " + inode(out / "Other/CMakeLists.txt") +
                                           " CMakeLists.txt\nin " + inode(out / "Other/src/ChunkTable.cpp") +
                                           " src/ChunkTable.cpp\n");
         },
         false},
        {"named after a plain folder of the user's",
         [&] {
             journal(staging("Mine"), "folder Mine\nin " + inode(out / "Mine/letter.txt") + " letter.txt\n");
         },
         false},
        {"earlier/ a link to an outside folder",
         [&] {
             const fs::path folder = staging("Pkg");
             journal(folder, "folder Pkg\nout elsewhere.txt\n");
             fs::create_directory_symlink(outside / "Elsewhere", folder / "earlier");
         },
         true},
        {"new/ a link to an outside folder",
         [&] {
             const fs::path folder = staging("Pkg");
             journal(folder, "folder Pkg\nin " + inode(out / "Pkg/src/A.cpp") + " src/A.cpp\n");
             fs::create_directory_symlink(outside / "Sink", folder / "new");
         },
         true},
        {"the staging folder a link to an outside folder",
         [&] {
             journal(outside / "Staged", "folder Pkg\nin " + inode(out / "Pkg/src/A.cpp") + " src/A.cpp\n");
             fs::create_directory_symlink(outside / "Staged", staging("Pkg"));
         },
         false},
        {"a journal through a link inside the package",
         [&] {
             journal(staging("Pkg"), "folder Pkg\nin " + inode(outside / "Documents/thesis.docx") +
                                         " lnk/thesis.docx\nmade lnk/empty\n");
         },
         false},
        {"a journal naming the user's file in the package",
         [&] { journal(staging("Pkg"), "folder Pkg\nin 1 notes.txt\n"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(outside);
        writeFiles(outside,
                   {{"Documents/thesis.docx", "thesis\n"}, {"Elsewhere/elsewhere.txt", "outside\n"}});
        fs::create_directories(outside / "Sink");
        fs::create_directories(outside / "Documents/empty");
        exportEarlier(out);
        fs::create_directory_symlink(outside / "Documents", out / "Docs");
        fs::create_directory_symlink(outside / "Documents", out / "Pkg/lnk");
        writeFiles(out / "Other", {{"CMakeLists.txt", "other\n"}, {"src/ChunkTable.cpp", "table\n"}});
        writeFiles(out / "Mine", {{"letter.txt", "dear\n"}});
        c.craft();
        std::set<std::string> stagingFolders;
        for (const auto& entry : fs::directory_iterator(out))
            if (isStagingFolderName(entry.path().filename().string()))
                stagingFolders.insert(entry.path().filename());
        const auto outsideBefore = folderTree(outside);
        const auto otherBefore = folderTree(out / "Other");
        const auto mineBefore = folderTree(out / "Mine");

        std::vector<std::string> progress;
        const Status exported = exportPackage(out, kLater, {}, &progress);
        ASSERT_TRUE(exported) << exported.error().message();
        EXPECT_EQ(folderTree(outside), outsideBefore);
        EXPECT_EQ(folderTree(out / "Other"), otherBefore);
        EXPECT_EQ(folderTree(out / "Mine"), mineBefore);
        EXPECT_EQ(readFile(out / "Pkg/notes.txt"), "mine\n");
        EXPECT_EQ(readFile(out / "Pkg/src/A.cpp"), "a2\n");
        for (const std::string& name : stagingFolders) {
            const bool ours = name.starts_with(".Pkg.");
            const bool stays = !ours || c.leftAlone || fs::is_symlink(out / name);
            EXPECT_EQ(fs::exists(fs::symlink_status(out / name)), stays) << name;
            if (ours && c.leftAlone) {
                EXPECT_EQ(std::count_if(progress.begin(), progress.end(),
                                        [&](const std::string& line) {
                                            return line.starts_with(
                                                       "Left " + text::quotedPath((out / name).string())) &&
                                                   line.ends_with("remove that folder by hand.");
                                        }),
                          1);
            }
        }
        for (const auto& entry : fs::directory_iterator(out))
            if (isStagingFolderName(entry.path().filename().string())) fs::remove_all(entry.path());
        fs::remove(out / "Docs");
    }
}

// A second export into the package folder while one runs is refused, saying so; the folder ends as the
// first export whole, and only that one reports success.
TEST(PackageSwitchTest, ASecondExportIntoTheFolderWhileOneRunsIsRefused)
{
    TempDir dir;
    const fs::path out = dir.path() / "out";
    // With the lock file removed while the first one runs (or is stopped), its staging folder's lock
    // keeps the second out.
    for (const bool lockFileRemoved : {false, true}) {
        SCOPED_TRACE(lockFileRemoved ? "lock file removed" : "lock file kept");
        exportEarlier(out);
        Status second;
        int changes = 0;
        SwitchSeam seam;
        seam.beforeChange = [&] {
            if (++changes != 3) return;
            if (lockFileRemoved) fs::remove(out / ".Pkg.export-lock");
            std::thread([&] { second = exportPackage(out, kEarlier); }).join();
        };
        ASSERT_TRUE(exportPackage(out, kLater, seam));
        ASSERT_FALSE(second);
        EXPECT_TRUE(second.error().message().starts_with(
            "Another export into " + text::quotedPath((out / "Pkg").string()) + " is running"))
            << second.error().message();
        EXPECT_TRUE(second.error().message().ends_with("then export again.")) << second.error().message();
        EXPECT_EQ(readFile(out / "Pkg/src/A.cpp"), "a2\n");
        EXPECT_EQ(readFile(out / "Pkg/src/Mine.cpp"), "int mine;\n");
        // The lock goes with the export: the next one goes through, and nothing is left beside the folder.
        ASSERT_TRUE(exportPackage(out, kEarlier));
        EXPECT_EQ(readFile(out / "Pkg/src/A.cpp"), "a1\n");
        std::set<std::string> beside;
        for (const auto& entry : fs::directory_iterator(out)) beside.insert(entry.path().filename());
        EXPECT_EQ(beside, std::set<std::string>{"Pkg"});
    }
}

// A re-export leaves a file whose content is unchanged as it was, time included, in the folder replaced
// whole too; what the new copy of that folder lacks goes.
TEST(PackageSwitchTest, UnchangedFilesKeepTheirTimes)
{
    TempDir dir;
    const fs::path out = dir.path() / "out";
    exportEarlier(out);
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const auto& [p, text] : kEarlier) fs::last_write_time(out / "Pkg" / p, past);
    fs::last_write_time(out / "Pkg" / kKind.markerName, past);

    ASSERT_TRUE(exportPackage(out, kEarlier));
    for (const auto& [p, text] : kEarlier) EXPECT_EQ(fs::last_write_time(out / "Pkg" / p), past) << p;
    EXPECT_EQ(fs::last_write_time(out / "Pkg" / kKind.markerName), past);

    ASSERT_TRUE(exportPackage(out, kLater));
    for (const std::string p : {"CMakeLists.txt", "Runtime/same.cpp"})
        EXPECT_EQ(fs::last_write_time(out / "Pkg" / p), past) << p;
    for (const std::string p : {"src/A.cpp", "Runtime/x.cpp"})
        EXPECT_NE(fs::last_write_time(out / "Pkg" / p), past) << p;
    EXPECT_FALSE(fs::exists(out / "Pkg/Runtime/old"));
    EXPECT_FALSE(fs::exists(out / "Pkg/src/B.cpp"));
    EXPECT_EQ(readFile(out / "Pkg/Runtime/new/z.cpp"), "z\n");
}

// A staging folder that can't be removed doesn't stop the next export: it goes in, and its output
// names the folder to remove by hand by its whole path.
TEST(PackageSwitchTest, AStagingFolderThatCantBeRemovedIsNamedAndPassedOver)
{
    TempDir dir;
    const fs::path out = dir.path() / "out";
    exportEarlier(out);
    const fs::path left = out / (".Pkg.exporting-" + Uuid::make().toString());
    writeFiles(left, {{"new/Runtime/stuck.cpp", "stuck\n"}});
    const WriteRefusal refusal = writeRefusalHere(dir.path() / "probe");
    if (refusal == WriteRefusal::none) GTEST_SKIP() << "no folder can be made to refuse removals here";
    std::vector<std::string> progress;
    {
        const RefusedWrites refused(left / "new/Runtime", refusal);
        ASSERT_TRUE(exportPackage(out, kLater, {}, &progress));
    }
    EXPECT_EQ(readFile(out / "Pkg/src/A.cpp"), "a2\n");
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_TRUE(progress.front().starts_with("Left " + text::quotedPath(left.string()) +
                                             " as it is (Couldn't remove " +
                                             text::quotedPath((left / "new/Runtime/stuck.cpp").string())))
        << progress.front();
    EXPECT_TRUE(progress.front().ends_with("remove that folder by hand.")) << progress.front();
}

// The staged folder an export writes its package into: a file or folder goes only where every folder
// on the way is the one there, and a failed write leaves no file behind and names the file and why.
TEST(StagedFolderTest, WritesNothingThroughALinkAndNamesTheFileThatFailed)
{
    TempDir dir;
    const fs::path out = dir.path() / "out";
    const fs::path elsewhere = dir.path() / "elsewhere";
    const struct {
        std::string what;
        std::function<void(const fs::path& folder)> arrange;  // on new/, once src/ is made
        std::function<Status(const StagedFolder& folder)> act;
        std::string left;  // where nothing may be once it failed, relative to new/
        std::string says;
    } cases[] = {
        {"src/ swapped for a link before a file goes into it",
         [&](const fs::path& folder) { linkFolderFrom(folder / "src", elsewhere); },
         [](const StagedFolder& folder) { return folder.write("src/A.cpp", "a\n"); }, "src/A.cpp",
         "was replaced by a link or a file while the export ran, and the export writes nothing through a "
         "link"},
        {"src/ swapped for a link before a folder is made in it",
         [&](const fs::path& folder) { linkFolderFrom(folder / "src", elsewhere); },
         [](const StagedFolder& folder) { return folder.makeFolder("src/specs"); }, "src/specs",
         "the export writes nothing through a link"},
        {"src/ swapped for a file",
         [](const fs::path& folder) {
             fs::remove(folder / "src");
             std::ofstream(folder / "src") << "a file\n";
         },
         [](const StagedFolder& folder) { return folder.write("src/A.cpp", "a\n"); }, "", "a link or a file"},
        {"a link at the file's name",
         [&](const fs::path& folder) {
             fs::create_directories(elsewhere);
             std::ofstream(elsewhere / "theirs.cpp") << "theirs\n";
             fs::create_symlink(elsewhere / "theirs.cpp", folder / "src/A.cpp");
         },
         [](const StagedFolder& folder) { return folder.write("src/A.cpp", "a\n"); }, "",
         std::strerror(EEXIST)},
        {"the file's folder missing", [](const fs::path&) {},
         [](const StagedFolder& folder) { return folder.write("include/A.hpp", "a\n"); }, "include",
         std::strerror(ENOENT)},
        {"a write past what the disk takes", [](const fs::path&) {},
         [](const StagedFolder& folder) {
             // A file size limit fails the write part-way, as a full disk does.
             struct rlimit before {};
             ::getrlimit(RLIMIT_FSIZE, &before);
             const auto signal = std::signal(SIGXFSZ, SIG_IGN);
             struct rlimit small = before;
             small.rlim_cur = 4096;
             ::setrlimit(RLIMIT_FSIZE, &small);
             const Status written = folder.write("src/Big.cpp", std::string(65536, 'x'));
             ::setrlimit(RLIMIT_FSIZE, &before);
             std::signal(SIGXFSZ, signal);
             return written;
         },
         "src/Big.cpp", std::strerror(EFBIG)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        fs::remove_all(elsewhere);
        fs::create_directories(out);
        PackageStaging staging(out / "Pkg", "Pkg", kKind);
        const Status opened = staging.open({});
        EXPECT_TRUE(opened);
        if (!opened) continue;
        const StagedFolder& folder = staging.staged();
        const Status made = folder.makeFolder("src");
        EXPECT_TRUE(made);
        if (!made) continue;
        c.arrange(staging.folder());
        const auto theirs = folderTree(elsewhere);
        const Status failed = c.act(folder);
        EXPECT_FALSE(failed);
        if (failed) continue;
        const std::string& message = failed.error().message();
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_EQ(message.find("Couldn't "), 0u) << message;
        EXPECT_NE(message.find("\"" + staging.folder().string() + "/"), std::string::npos) << message;
        EXPECT_EQ(folderTree(elsewhere), theirs);
        if (!c.left.empty()) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(staging.folder() / c.left)));
            EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere / fs::path(c.left).filename())));
        }
    }
}

}  // namespace
}  // namespace lumisk::test

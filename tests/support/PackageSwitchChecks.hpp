#pragma once
// Checks of an export's switch-over (lumisk/switchover/PackageSwitch.hpp): a folder's whole tree as one
// value to compare, and a move that takes a copy of the folder as a kill at that moment would leave
// it, so that the next export's recovery can be run on what a dead export leaves behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lumisk/switchover/PackageSwitch.hpp"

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

// A copy of `from` at `to` that is the same files: each file a hard link to the original (same inode
// and time; a switch-over never writes a file in place), folders made, links copied as links.
inline void linkedCopy(const std::filesystem::path& from, const std::filesystem::path& to)
{
    namespace fs = std::filesystem;
    fs::remove_all(to);
    fs::create_directories(to);
    for (fs::recursive_directory_iterator it(from), end; it != end; ++it) {
        const fs::path target = to / it->path().lexically_relative(from);
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status))
            fs::copy_symlink(it->path(), target);
        else if (fs::is_directory(status))
            fs::create_directory(target);
        else
            fs::create_hard_link(it->path(), target);
    }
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
            linkedCopy(folder, snapshot);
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

// How a test makes a folder refuse new and removed entries: its permission bits where they are
// enforced; else (root) its immutable attribute, where the file system has one; else not at all, and
// the test plays such a folder with refusedIn.
enum class WriteRefusal { permissions, immutable, none };

inline bool setImmutable(const std::filesystem::path& folder, bool on)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

// A folder that refuses new and removed entries while this lives.
class RefusedWrites {
public:
    RefusedWrites(std::filesystem::path folder, WriteRefusal how) : folder_(std::move(folder)), how_(how)
    {
        namespace fs = std::filesystem;
        if (how_ == WriteRefusal::permissions)
            fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
        else if (how_ == WriteRefusal::immutable)
            setImmutable(folder_, true);
    }
    RefusedWrites(const RefusedWrites&) = delete;
    RefusedWrites& operator=(const RefusedWrites&) = delete;
    ~RefusedWrites()
    {
        if (how_ == WriteRefusal::permissions)
            std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
        else if (how_ == WriteRefusal::immutable)
            setImmutable(folder_, false);
    }

private:
    std::filesystem::path folder_;
    WriteRefusal how_;
};

// The way folders can be made to refuse writes here, tried on `scratch`; says so when it is not the
// permission bits.
inline WriteRefusal writeRefusalHere(const std::filesystem::path& scratch)
{
    namespace fs = std::filesystem;
    fs::create_directories(scratch);
    WriteRefusal how = WriteRefusal::none;
    for (const WriteRefusal tried : {WriteRefusal::permissions, WriteRefusal::immutable}) {
        const RefusedWrites refused(scratch, tried);
        if (!std::ofstream(scratch / "probe")) {
            how = tried;
            break;
        }
        fs::remove(scratch / "probe");
    }
    fs::remove_all(scratch);
    if (how == WriteRefusal::immutable)
        std::cout << "[   NOTE   ] permissions are not enforced for this user (root): the folder that "
                     "can't be written is made immutable instead\n";
    if (how == WriteRefusal::none)
        std::cout << "[   NOTE   ] neither permissions nor the immutable attribute hold for this user here: "
                     "the folder that can't be written is played by moves into and out of it failing "
                     "with EACCES\n";
    return how;
}

// Dates the staging folders in `folder` as an earlier process would have left them.
inline void dateStagingFoldersBack(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(folder))
        if (isStagingFolderName(entry.path().filename().string()))
            fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
}

// Puts a copy taken by killedAtMove back in place of `folder`, as an earlier process left it.
inline void restoreKilledState(const std::filesystem::path& snapshot, const std::filesystem::path& folder)
{
    linkedCopy(snapshot, folder);
    dateStagingFoldersBack(folder);
}

// Puts a link in the place of `folder`, to the same folder moved to `elsewhere`; undone by
// unlinkFolder.
inline void linkFolderFrom(const std::filesystem::path& folder, const std::filesystem::path& elsewhere)
{
    std::filesystem::rename(folder, elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, folder);
}

inline void unlinkFolder(const std::filesystem::path& folder, const std::filesystem::path& elsewhere)
{
    std::filesystem::remove(folder);
    std::filesystem::rename(elsewhere, folder);
}

// The paths where two folder trees differ, one a line: a short message where the trees are long.
inline std::string differingPaths(const std::map<std::string, std::string>& a,
                                  const std::map<std::string, std::string>& b)
{
    std::string differ;
    for (const auto& [p, text] : a)
        if (!b.count(p) || b.at(p) != text)
            differ += p + (b.count(p) ? " differs\n" : " only in the first\n");
    for (const auto& [p, text] : b)
        if (!a.count(p)) differ += p + " only in the second\n";
    return differ;
}

// An export over an earlier one into `root`/out/NAME, for checkFolderSwaps.
struct SwapTarget {
    std::filesystem::path root;  // a scratch folder of the check's own
    std::string packageName;
    std::string markerName;
    std::function<void(const std::filesystem::path& out)> exportEarlier;  // into a fresh out/
    std::function<Status(const std::filesystem::path& out, const SwitchSeam& seam)> exportLater;
    // Folders below earlier/ of the staging folder that the switch-over keeps earlier files in, and
    // folders of the package that it moves files into, swapped as well.
    std::vector<std::string> earlierFolders = {};
    std::vector<std::string> packageFolders = {};
};

// Everything below `folder` as the user sees it, a link to a folder followed.
inline std::map<std::string, std::string> followedTree(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::follow_directory_symlink, error),
         end;
         !error && it != end; it.increment(error)) {
        const std::string relative = it->path().lexically_relative(folder).generic_string();
        if (fs::is_directory(it->status())) {
            tree[relative] = "<folder>";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            tree[relative] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return tree;
}

// Each folder an export writes into or switches over in (the package folder's parent, its staging
// folder, earlier/ and the target's folders in it, new/ and new/src/ of that, src/ and the target's
// folders of the package) swapped for a link to a copy of it or to another package of the kind, as
// another program might while it runs: right before each change of the export in turn (each file and
// folder written into new/, each change of the switch-over), and right before each move once the
// folders it goes through are open. Nothing is written through the link: what it leads to stays as it
// was. The export succeeds with the package at its path whole (a swap after "switched" apart, which
// nothing after it looks at), or fails naming the folder, that it writes nothing through a link and to
// export again; no earlier file is lost (each is in its place, replaced by the new export's, or in
// the folder a rollback keeps earlier files in, which holds no link); once the folder is back, the
// next export succeeds and leaves the package as an export without a swap does, marker and all.
inline void checkFolderSwaps(const SwapTarget& target)
{
    namespace fs = std::filesystem;
    const fs::path out = target.root / "out";
    const fs::path package = out / target.packageName;
    const fs::path moved = target.root / "moved";
    const fs::path copy = target.root / "copy";
    const fs::path other = target.root / "other";  // holds another package of the name
    const auto fresh = [&] {
        for (const fs::path& p : {out, moved, copy, other}) fs::remove_all(p);
        fs::create_directories(out);
        target.exportEarlier(out);
        fs::create_directories(other / target.packageName / "src");
        std::ofstream(other / target.packageName / target.markerName) << "another package\n";
        std::ofstream(other / target.packageName / "src" / "Other.cpp") << "int other;\n";
    };
    // The package an export without a swap leaves; a file whose bytes differ from one export to the next
    // (one that records when it was written) is compared by its presence alone.
    std::map<std::string, std::string> later;
    for (int round = 0; round < 2; ++round) {
        fresh();
        ASSERT_TRUE(target.exportLater(out, {}));
        auto tree = folderTree(package);
        for (auto& [p, text] : tree)
            if (round == 1 && later.count(p) && later.at(p) != text) text = "<varies>";
        later = std::move(tree);
    }
    ASSERT_TRUE(later.count(target.markerName));
    const auto asExported = [&later](std::map<std::string, std::string> tree) {
        for (auto& [p, text] : tree)
            if (later.count(p) && later.at(p) == "<varies>") text = "<varies>";
        return tree;
    };
    const auto inStaging = [&](const std::string& inner) {
        for (const auto& entry : fs::directory_iterator(out))
            if (isStagingFolderName(entry.path().filename().string()))
                return inner.empty() ? entry.path() : entry.path() / inner;
        return fs::path();
    };
    struct Place {
        std::string what;
        std::function<fs::path()> folder;
    };
    std::vector<Place> places = {
        {"the package folder's parent", [&] { return out; }},
        {"the staging folder", [&] { return inStaging(""); }},
        {"earlier/", [&] { return inStaging("earlier"); }},
        {"new/", [&] { return inStaging("new"); }},
        {"new/src/", [&] { return inStaging("new/src"); }},
        {"src/", [&] { return package / "src"; }},
    };
    for (const std::string& inner : target.earlierFolders)
        places.push_back({"earlier/" + inner + "/", [&, inner] { return inStaging("earlier/" + inner); }});
    for (const std::string& inner : target.packageFolders)
        places.push_back({inner + "/", [&, inner] { return package / inner; }});
    for (const auto& place : places) {
        for (const bool atMove : {false, true})
            for (const bool toOtherPackage : {false, true}) {
                int swaps = 0;
                for (int swapAt = 1;; ++swapAt) {
                    SCOPED_TRACE(place.what + " swapped for a link to " +
                                 (toOtherPackage ? "another package" : "a copy of it") + " before " +
                                 (atMove ? "move " : "change ") + std::to_string(swapAt));
                    fresh();
                    const auto earlierFiles = folderTree(package);
                    int changes = 0;
                    bool switched = false, swappedBeforeSwitched = false;
                    fs::path swapped, leadsTo;
                    std::map<std::string, std::string> atSwap;
                    SwitchSeam seam;
                    seam.synced = [&](const fs::path& p) {
                        if (p.filename() == "switched") switched = true;
                    };
                    const auto swap = [&] {
                        if (++changes != swapAt) return;
                        swappedBeforeSwitched = !switched;
                        const fs::path folder = place.folder();
                        if (folder.empty() || !fs::is_directory(fs::symlink_status(folder))) return;
                        fs::rename(folder, moved);
                        if (toOtherPackage) {
                            leadsTo = folder == out ? other : other / target.packageName;
                        } else {
                            linkedCopy(moved, copy);
                            leadsTo = copy;
                        }
                        fs::create_directory_symlink(leadsTo, folder);
                        swapped = folder;
                        atSwap = folderTree(leadsTo);
                    };
                    if (atMove)
                        seam.beforeMove = [&](const fs::path&) { swap(); };
                    else
                        seam.beforeChange = swap;
                    const Status exported = target.exportLater(out, seam);
                    if (changes < swapAt) break;
                    if (swapped.empty()) continue;
                    ++swaps;
                    EXPECT_EQ(folderTree(leadsTo), atSwap);
                    if (exported && swappedBeforeSwitched) {
                        EXPECT_EQ(differingPaths(asExported(followedTree(package)), later), "")
                            << "success claimed for a package that isn't whole";
                    }
                    if (!exported) {
                        const std::string& message = exported.error().message();
                        EXPECT_NE(message.find("the export writes nothing through a link"), std::string::npos)
                            << message;
                        EXPECT_NE(message.find("export again"), std::string::npos) << message;
                        EXPECT_NE(message.find(swapped.string()), std::string::npos) << message;
                    }
                    // The folder put back where it still has a place (a staging folder may be gone).
                    fs::remove(swapped);
                    if (fs::is_directory(swapped.parent_path()))
                        fs::rename(moved, swapped);
                    else
                        fs::remove_all(moved);
                    std::vector<std::map<std::string, std::string>> keptTrees;
                    for (const auto& entry : fs::directory_iterator(out))
                        if (entry.path().filename().string().starts_with("." + target.packageName +
                                                                         ".earlier-"))
                            keptTrees.push_back(folderTree(entry.path()));
                    for (const auto& kept : keptTrees)
                        for (const auto& [p, text] : kept)
                            EXPECT_FALSE(text.starts_with("<link")) << "kept " << p;
                    if (!exported && !switched) {
                        const auto now = folderTree(package);
                        for (const auto& [p, text] : earlierFiles) {
                            if (text == "<folder>") continue;
                            const auto has = [&p = p](const std::map<std::string, std::string>& tree,
                                                      const std::string& bytes) {
                                return tree.count(p) && tree.at(p) == bytes;
                            };
                            bool found = has(now, text) || (later.count(p) && now.count(p) &&
                                                            asExported(now).at(p) == later.at(p));
                            for (const auto& kept : keptTrees) found = found || has(kept, text);
                            EXPECT_TRUE(found) << "the earlier " << p << " is lost";
                        }
                    }
                    for (const auto& entry : fs::directory_iterator(out))
                        if (entry.path().filename().string().starts_with("." + target.packageName +
                                                                         ".earlier-"))
                            fs::remove_all(entry.path());
                    const Status again = target.exportLater(out, {});
                    ASSERT_TRUE(again) << again.error().message();
                    EXPECT_EQ(differingPaths(asExported(folderTree(package)), later), "");
                    EXPECT_TRUE(inStaging("").empty());
                }
                EXPECT_GT(swaps, 0);
            }
    }
}

}  // namespace lumisk::test

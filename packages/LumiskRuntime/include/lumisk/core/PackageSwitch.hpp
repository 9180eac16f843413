#pragma once
// Putting an exported package into its folder all or nothing, over an earlier export, while every
// file in the folder that the export does not write stays as it is.
//
// An export writes its package whole into a staging folder beside the package folder,
// "." + NAME + ".exporting-" + a UUID, which holds:
//   new/        the package as written
//   earlier/    while switching over: the files the switch-over moved out of the package folder
//   switching   the journal, written before the first move: the files moved in, the files an
//               earlier export wrote that this one doesn't (moved out), the folders made
//   switched    written once every move is done
// A marker file in the package folder lists what the export wrote, so that the next one removes
// only what this one wrote and it doesn't.
//
// Invariant, whatever moment the process dies at: without a journal the package folder is as it
// was; with a journal and no "switched", each file of the earlier export is in its place or in
// earlier/ and each new file is in new/ or in its place, so moving the new ones back and the earlier
// ones in restores the earlier export byte for byte; with "switched" the package folder holds the
// new export whole. The next export of any package into the same folder puts a staging folder that
// a dead export left right (PackageStaging::open) and removes it.
//
// Blocks the calling thread; one export at a time per package folder.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lumisk/core/Error.hpp"

namespace lumisk {

// Renames `from` to `to` as rename(2) does; 0 when done, else an errno value. A test seam for the
// moves of a switch-over.
using RenameFunction = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;

// Receives a progress line.
using SwitchProgress = std::function<void(const std::string& line)>;

// What kind of package is switched in.
struct PackageKind {
    std::string markerName;     // the marker file in the package folder
    std::string markerHeading;  // its first line; the files follow, one relative path a line
    // Folders of the package replaced whole (a file the earlier copy had must not stay).
    std::vector<std::string> wholeFolders;
};

// The files an earlier export wrote, as its marker in `packageFolder` lists them: relative paths
// that stay inside the folder. Empty when there is no marker, or one without a list (an export made
// before markers listed their files).
std::vector<std::string> filesOfEarlierExport(const std::filesystem::path& packageFolder,
                                              const PackageKind& kind);

// Whether `name` is the name of a staging folder (of any package).
bool isStagingFolderName(std::string_view name);

// The staging of one export.
class PackageStaging {
public:
    // `packageFolder` is destination/NAME; a symbolic link to a folder there stands for that folder.
    PackageStaging(std::filesystem::path packageFolder, std::string packageName, PackageKind kind);
    PackageStaging(const PackageStaging&) = delete;
    PackageStaging& operator=(const PackageStaging&) = delete;
    // Removes what is left of the staging folder.
    ~PackageStaging();

    // Puts right and removes the staging folders that dead exports left beside the package folder
    // (written before this process started, locked by no live export), then makes this export's own,
    // locked until it ends. Fails when a left staging folder can't be put right: the package folder
    // would not be an export's.
    Status open(const SwitchProgress& progress);

    // Where the package is written: new/ of the staging folder.
    const std::filesystem::path& folder() const { return newFolder_; }
    // The package folder the export goes to, a link to it followed.
    const std::filesystem::path& packageFolder() const { return packageFolder_; }

    // Moves the package in: the whole of new/ when there is no package folder yet; else each file
    // over the one of its name, an earlier export's files that this one doesn't write moved out, and
    // the marker written. On a failure the package folder is as it was, and the error names the file
    // that failed. `rename` (a test seam) makes the moves; ::rename when empty.
    Status switchIn(const RenameFunction& rename = {});

private:
    std::filesystem::path packageFolder_;
    std::string packageName_;
    PackageKind kind_;
    std::filesystem::path staging_;
    std::filesystem::path newFolder_;
    int lock_ = -1;      // the staging folder's flock, held while the export lives
    bool keep_ = false;  // the earlier export couldn't be restored: its files are in the staging folder
};

// Renames `from` to `to` only when nothing is at `to`; 0 when done, else an errno value.
int renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace lumisk

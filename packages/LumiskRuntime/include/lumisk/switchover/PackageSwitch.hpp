#pragma once
// Putting an exported package into its folder all or nothing, over an earlier export, while every
// file in the folder that the export does not write stays as it is.
//
// An export writes its package whole into a staging folder beside the package folder,
// "." + NAME + ".exporting-" + a UUID, which holds:
//   new/        the package as written
//   earlier/    while switching over: the files the switch-over moved out of the package folder
//   switching   the journal, written before the first move: the files moved in (with their inode
//               numbers), the files moved out, the folders made
//   switched    written once every move is done and synced
// A marker file in the package folder lists what the export wrote, so that the next one removes
// only what this one wrote and it doesn't. A file whose content is unchanged isn't moved at all.
//
// Invariant, whatever moment the process dies at: without a journal the package folder is as it
// was; with a journal and no "switched", each file of the earlier export is in its place or in
// earlier/ and each new file is in new/ or in its place, so moving the new ones back (those whose
// inode the journal names) and the earlier ones in restores the earlier export byte for byte; with
// "switched" the package folder holds the new export whole. The journal goes before anything else
// of a staging folder is removed, so a kill while it is removed leaves nothing to undo.
//
// The next export into the same package folder puts right a staging folder that a dead export of
// that folder left (PackageStaging::open) and removes it; staging folders named after other folders,
// or whose new/ or earlier/ isn't a real folder, are left alone. Nothing follows a link while doing
// so. What the user put in the package folder since (a file restored, edited, the folder removed or
// moved away) stays: an earlier file that can't go back, and that differs from what is in its place
// now, is kept in "." + NAME + ".earlier-" + a UUID beside the package folder, which the progress line
// names (a file put back byte for byte, or kept so by an earlier recovery already, isn't kept again).
// A lock file beside the package folder, and the staging folder's own lock, keep a second export into
// it out while one runs.
//
// Every file moved in is synced before the journal is written, and every folder a move touched or the
// switch-over made before "switched" is written (in a recovery, before the journal goes). Every
// change goes through folders opened once without following links (the package folder's parent, the
// staging folder, new/, earlier/, the package folder), the export's own writing of its files into new/
// included (StagedFolder), so a link put in a folder's place after they were opened is never
// followed; "switched" is written only while those folders are still the ones at their paths, and an
// export reports success only once, after it, the package at its path, walked from the parent without
// following a link, holds every file its marker lists as the switch-over moved in or left there. The
// folders earlier files go to are held open too: a rollback finds those files wherever such a folder
// was moved, and what it keeps beside the package folder holds them, never a link in their place.
//
// Blocks the calling thread.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lumisk/core/Error.hpp"
#include "lumisk/switchover/StagedFolder.hpp"
#include "lumisk/switchover/SwitchSeam.hpp"

namespace lumisk {

// Receives a progress line.
using SwitchProgress = std::function<void(const std::string& line)>;

// The markers of the two kinds of package the studio exports: a folder is the kind its marker says.
inline constexpr std::string_view kFlowPackageMarkerName = ".lumisk-flow-package";
inline constexpr std::string_view kKnowledgePackageMarkerName = ".lumisk-knowledge-package";

// A package of another kind, known by its marker: a folder that holds it isn't exported into.
struct OtherPackageKind {
    std::string markerName;
    std::string madeBy;  // "a flow export", as the refusal says it
};

// What kind of package is switched in.
struct PackageKind {
    std::string markerName;     // the marker file in the package folder
    std::string markerHeading;  // its first line; the files follow, one relative path a line
    // Folders of the package replaced whole (a file the earlier copy had must not stay).
    std::vector<std::string> wholeFolders;
    std::vector<OtherPackageKind> others;
};

// Whether `name` is the name of a staging folder (of any package).
bool isStagingFolderName(std::string_view name);

// The staging of one export.
class PackageStaging {
public:
    // `packageFolder` is destination/NAME; a symbolic link to a folder there stands for that folder.
    PackageStaging(std::filesystem::path packageFolder, std::string packageName, PackageKind kind,
                   SwitchSeam seam = {});
    PackageStaging(const PackageStaging&) = delete;
    PackageStaging& operator=(const PackageStaging&) = delete;
    // Removes what is left of the staging folder and lets the next export in.
    ~PackageStaging();

    // Takes the package folder's lock (refused while another export into it runs, or holds one of its
    // staging folders), puts right and removes the staging folders that dead exports of this package
    // folder left, then makes this export's own. Refused when the package folder holds the marker of
    // another kind of package (kind.others), naming the folder. Fails when a left staging folder can't
    // be put right, saying what to do. A left folder that only can't be removed, and a folder that
    // keeps earlier files which couldn't go back, are named in a progress line.
    Status open(const SwitchProgress& progress);

    // Where the package is written: new/ of the staging folder.
    const std::filesystem::path& folder() const { return newFolder_; }
    // The same folder as open() opened it: the export writes every file and folder of the package
    // through it.
    const StagedFolder& staged() const { return staged_; }
    // The package folder the export goes to, a link to it followed.
    const std::filesystem::path& packageFolder() const { return packageFolder_; }

    // Moves the package in from new/ as open() opened it: the whole of it when there is no package
    // folder yet; else each changed file over the one of its name, an earlier export's files that this
    // one doesn't write moved out, and the marker written. Refused before anything changes when new/,
    // the staging folder or the package folder's parent is no longer the folder at its path, when a
    // folder on the way to a file the export writes is a link, or new/ holds one. On a failure the
    // package folder is as it was, and the error names the file that failed. Succeeds only when the
    // folders it opened (the package folder's parent, the staging folder, the package folder) are
    // still the ones at their paths once it is done, and the package at its path holds every file of
    // it as moved in or left (no folder on the way a link); else it undoes the switch-over, or says that
    // the package went into the folder that was there, naming the folder, and asks for it to be put back.
    // `rename`, when given, makes the moves in place of the seam's (by path: a test seam).
    Status switchIn(const RenameFunction& rename = {});

private:
    std::filesystem::path packageFolder_;
    std::string packageName_;
    PackageKind kind_;
    SwitchSeam seam_;
    SwitchProgress progress_;
    std::filesystem::path lockFile_;
    std::filesystem::path staging_;
    std::filesystem::path newFolder_;
    StagedFolder staged_;
    int beside_ = -1;       // the package folder's parent, through which every change goes
    int packageLock_ = -1;  // flock on the lock file beside the package folder
    int lock_ = -1;         // the staging folder, flocked while the export lives
    bool keep_ = false;     // the earlier export couldn't be restored: its files are in the staging folder
};

}  // namespace lumisk

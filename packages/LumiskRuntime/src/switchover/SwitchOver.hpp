#pragma once
// The switch: the package written into new/ goes into the package folder. Before its first change
// the journal names every move it makes; every file moved in is on disk before the journal, every
// folder a move touched before "switched"; a failure part-way rolls back. "switched" is written only
// while the folders it opened are still the ones at their paths, and success is claimed only once
// the package at its path, walked without following a link, is the one the marker lists.

#include <filesystem>
#include <string>

#include "lumisk/core/Error.hpp"
#include "lumisk/switchover/PackageSwitch.hpp"

namespace lumisk::switchover {

namespace fs = std::filesystem;

// What a switch-over works with: the folders the staging opened (every change goes through them; the
// paths only name them in messages), what kind of package goes in, and the seams.
struct SwitchSetting {
    int beside;
    fs::path besidePath;
    int staging;
    fs::path stagingPath;
    int fresh;  // new/ as the staging opened it
    fs::path newPath;
    fs::path packagePath;
    std::string packageName;
    const PackageKind& kind;
    const SwitchSeam& seam;
    RenameFunction rename;  // by path, in place of the moves through the opened folders: a test seam
    const SwitchProgress& progress;
};

// How a switch-over ended.
struct SwitchOutcome {
    Status status;
    bool stagingGone = false;  // removed, or its earlier files kept beside the package folder
    bool keepStaging = false;  // the earlier export couldn't be restored: its files are in it
};

// Switches the package in (PackageStaging::switchIn).
SwitchOutcome switchOver(SwitchSetting setting);

// Refused when the package folder (open as `package`) holds the marker of another kind of package.
Status checkNotOtherKind(int package, const fs::path& folder, const PackageKind& kind);

}  // namespace lumisk::switchover

#pragma once
// Rollback and recovery: a switch-over that failed, or that a dead export left with a journal and no
// "switched", is undone from its journal. Only the very files the journal names move back (one the
// user has written to since stays), earlier files go back where nothing differs stands in their
// place, and every earlier file that can't go back is kept in one folder beside the package folder
// that a line names; no earlier file is dropped unless the same bytes are in its place. Nothing
// outside the package folder and the staging folder is moved, and no link is followed.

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
#include "switchover/Journal.hpp"
#include "switchover/OpenedFolders.hpp"

namespace lumisk::switchover {

namespace fs = std::filesystem;

// The marker names of a kind of package and of the others: whichever kind's export a journal was
// written by, a recovery finds its marker.
std::vector<std::string> markersOf(const PackageKind& kind);

// A move back that what the user did since stands in the way of: a file of theirs in its place, or the
// folder it goes into gone, or no longer a folder.
bool placeTakenSince(int failed);

// What a rollback says beside its own line about the earlier files it kept: what that folder holds,
// so that removing it is the user's informed choice.
std::string keptNote(const fs::path& kept);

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
    // The folders below earlier/ that a switch-over made and holds open, by their paths in it, and the
    // paths where it found something else than its folder.
    std::vector<std::pair<std::string, int>> earlierFolders = {};
    std::vector<std::string> earlierBlocked = {};
};

// earlier/ (`earlier`, as a switch-over opened it) and the folders below it that the switch-over
// made: one that isn't at its path any more (a link put in its place, the folder moved away) gets a
// fresh folder there, and what the opened one holds moves into it; a link where the switch-over
// found one in the place of a folder goes. The earlier files are then all below earlier/ at its path,
// to go back or be kept like the others, and what is kept holds no link of anyone else's. Returns
// earlier/ as it is at its path now (the one given when it wasn't opened).
Fd restoreEarlierFolders(const SwitchFolders& at, Fd earlier, const SwitchSeam& seam);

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
                          const std::vector<std::string>& markers, const SwitchSeam& seam);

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
                                 const SwitchSeam& seam);

}  // namespace lumisk::switchover

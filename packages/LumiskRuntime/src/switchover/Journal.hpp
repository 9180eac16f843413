#pragma once
// The journal of a switch-over ("switching" in the staging folder) and the lists a package folder's
// marker holds. The journal is written whole and synced before the switch-over's first change, and
// names every file moved in (with its inode number and time), every file moved out and every folder
// made, so that a recovery undoes exactly those; "switched" beside it says the switch-over is done. A
// list read back is bounded and holds only relative paths that stay inside their folder.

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

// Beside the package folder NAME: "." + NAME + kStagingNameInfix + a UUID, a staging folder;
// "." + NAME + kKeptNameInfix + a UUID, the earlier files a rollback couldn't put back.
inline constexpr std::string_view kStagingNameInfix = ".exporting-";
inline constexpr std::string_view kKeptNameInfix = ".earlier-";
inline constexpr std::size_t kStagingUuidBytes = 36;
// In a staging folder: the journal, and the word that the switch-over is done.
inline constexpr const char* kJournal = "switching";
inline constexpr const char* kDone = "switched";

// A marker or journal lists a package's files: far below this for any package.
inline constexpr std::size_t kMaxListBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxListedPathBytes = 4096;

// A relative path that stays inside its folder: no "..", ".", empty or absolute part.
bool isPlainRelativePath(std::string_view path);

// The lines of a small list file, the first one apart; nullopt when it isn't there or readable, or
// its first line isn't `heading` (nor `otherHeading`, when given: then `tookOther` says which).
std::optional<std::vector<std::string>> listLines(int folder, const std::string& name,
                                                  std::string_view heading,
                                                  std::string_view otherHeading = {},
                                                  bool* tookOther = nullptr);

// The files an earlier export wrote, as its marker in the open package folder lists them: relative
// paths that stay inside the folder. Empty when there is no marker, or one without a list (an export
// made before markers listed their files).
std::vector<std::string> filesOfEarlierExport(int package, const PackageKind& kind);

// What a switch-over does, written before its first change.
struct SwitchJournal {
    std::string folder;  // the package folder's name, beside the staging folder
    // Moved in from new/, with the file's inode number and time: only that very file, as it was
    // written, is ever moved back (one the user has written to since stays).
    struct MovedIn {
        ino_t inode;
        std::optional<std::int64_t> time;  // nanoseconds; not in a version 2 journal
        std::string path;
    };
    std::vector<MovedIn> in;
    // Moved out into earlier/: an earlier file of a name moved in, an earlier export's file that this
    // one doesn't write, what a folder replaced whole held and the new one doesn't.
    std::vector<std::string> out;
    std::vector<std::string> made;  // folders made in the package folder, parents first
    std::optional<ino_t> marker;    // the new marker's inode when it replaces the earlier one
};

std::int64_t timeOf(const struct stat& info);

std::string journalText(const SwitchJournal& journal);

std::optional<SwitchJournal> readJournal(int staging);

// Removes the staging folder `name` in the open folder `beside` (`staging` names it): its journal
// first, so that a kill part-way leaves nothing to undo.
Status removeStaging(int beside, const std::string& name, const fs::path& staging, const SwitchSeam& seam);

}  // namespace lumisk::switchover

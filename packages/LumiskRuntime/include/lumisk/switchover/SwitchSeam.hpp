#pragma once
// The test seams of a switch-over and of a recovery: every change to the file system they make can be
// watched, reordered or made to fail, so that tests can stop or disturb them at each moment.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lumisk {

// Renames `from` to `to` as rename(2) does; 0 when done, else an errno value. A test seam for the
// moves of a switch-over.
using RenameFunction = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;

// Test seams of a switch-over and of a recovery.
struct SwitchSeam {
    SwitchSeam() = default;
    SwitchSeam(RenameFunction move) : rename(std::move(move)) {}  // NOLINT: a move alone is a seam
    // Makes the switch-over's moves into and out of the package folder; ::rename when empty.
    RenameFunction rename;
    // Called right before each change to the file system the export's writing into new/, a
    // switch-over, a recovery or either's clean-up makes (a write, a move, a folder made, a file or
    // folder removed).
    std::function<void()> beforeChange;
    // Called right before each move of a switch-over into or out of the package folder, once the
    // folders it goes through are open, with where it goes: a folder swapped for a link here is one
    // the move holds already, so only what the switch-over checks afterwards can find it.
    std::function<void(const std::filesystem::path& to)> beforeMove;
    // Reorders the names of a folder's entries as listed, before they are removed or looked at.
    std::function<void(std::vector<std::string>& names)> listing;
    // Hears each file or folder a switch-over or a recovery has synced to disk, right after its sync.
    std::function<void(const std::filesystem::path& synced)> synced;
};

}  // namespace lumisk

#pragma once
// A file that a parent process hands to its child for good: the child is started with an open
// descriptor on the very file that its command line names, inherited by that child alone, and the
// descriptor's number in the environment variable kHandedDescriptorVariable. The studio hands each
// run request to the runner so: the runner may outlive the studio, and then nobody else is left to
// remove a file that can be hundreds of megabytes in a temporary folder held in memory.
//
// Only that variable makes a file handed. A file named by hand stays, even while a descriptor on
// it is open in the process (`flock request.json StudioCLI request.json`, a shell that holds it).

#include <filesystem>

namespace lumisk {

// The variable that names the handed descriptor, as a decimal number.
inline constexpr const char* kHandedDescriptorVariable = "LUMISK_HANDED_DESCRIPTOR";

class HandedFile {
public:
    // Reads and clears kHandedDescriptorVariable, so that no process started later takes it for
    // its own; the file is handed when the descriptor it names is open on the file at `path`. Call
    // it first thing, before this process opens the file or starts anything. The descriptor is kept
    // open (and closed on exec), so the file it names can't be mistaken for a new one of the same name.
    explicit HandedFile(std::filesystem::path path);
    ~HandedFile();
    HandedFile(const HandedFile&) = delete;
    HandedFile& operator=(const HandedFile&) = delete;

    bool isHanded() const { return descriptor_ >= 0; }

    // Removes the file when it was handed over and its path still names that file; once. Failures
    // are ignored: the parent may have removed it already.
    void remove();

private:
    std::filesystem::path path_;
    int descriptor_ = -1;
};

}  // namespace lumisk

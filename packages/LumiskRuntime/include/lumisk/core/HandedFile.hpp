#pragma once
// A file that a parent process hands to its child for good: the child is started with an open
// descriptor on the very file that its command line names (inherited by that child alone). The
// studio hands each run request to the runner so: the runner may outlive the studio, and then nobody
// else is left to remove a file that can be hundreds of megabytes in a temporary folder held in
// memory. A file named by hand comes with no such descriptor and is left alone.

#include <filesystem>

namespace lumisk {

class HandedFile {
public:
    // Looks for an inherited descriptor on the file at `path`; call it before this process opens the
    // file itself. The descriptor found is kept open, so the file it names can't be mistaken for a
    // new one of the same name.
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

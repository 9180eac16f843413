/*
 * Writes the files and folders of an export below one folder held open by descriptor, with the
 * path kept beside it for messages. A caller hands over the descriptor with open, then makes
 * folders before the files that go in them. Each path is walked from that descriptor, and a failed
 * write removes the partial file.
 */
#include "lumisk/switchover/StagedFolder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "switchover/OpenedFolders.hpp"

namespace lumisk {

using namespace switchover;

StagedFolder::~StagedFolder()
{
    if (fd_ >= 0) ::close(fd_);
}

// Takes ownership of `fd`, which must not be the one already held, as that one is closed first.
void StagedFolder::open(int fd, fs::path path, std::function<void()> beforeChange)
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    path_ = std::move(path);
    beforeChange_ = std::move(beforeChange);
}

Status StagedFolder::makeFolder(std::string_view relative) const
{
    std::string stopped;
    if (openBelow(fd_, relative, true, nullptr, &beforeChange_, &stopped).ok()) return {};
    return Error::io("Couldn't create the folder " + quoted(path_ / relative) + ": " +
                     movedText(errno, path_, stopped.empty() ? fs::path() : path_ / stopped));
}

Status StagedFolder::write(std::string_view relative, const BlockProducer& produce, unsigned mode) const
{
    const fs::path shown = path_ / relative;
    std::string stopped;
    const auto failed = [&](int number) {
        return Error::io("Couldn't write " + quoted(shown) + ": " +
                         movedText(number, path_, stopped.empty() ? fs::path() : path_ / stopped));
    };
    const auto [parent, leaf] = splitLast(relative);
    // Called here once, before the file is created; the walk below makes no folders, so it gets no
    // hook.
    if (beforeChange_) beforeChange_();
    // The parent must exist already: unlike makeFolder, this walk isn't asked to create it.
    const Fd folder = openBelow(fd_, parent, false, nullptr, nullptr, &stopped);
    if (!folder.ok()) return failed(errno);
    // A new file of its own: nothing that is there already, a link least of all, is written through.
    Fd file(::openat(folder.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file.ok()) return failed(errno);
    int error = 0;
    try {
        error = writeBlocks(file.get(), produce);
    } catch (...) {
        ::unlinkat(folder.get(), leaf.c_str(), 0);
        throw;
    }
    // Some file systems report a full disk only when the file is closed.
    if (::close(file.release()) != 0 && error == 0) error = errno;
    if (error == 0) return {};
    ::unlinkat(folder.get(), leaf.c_str(), 0);
    // `error` holds the number because unlinkat may overwrite errno.
    return failed(error);
}

Status StagedFolder::write(std::string_view relative, std::string_view bytes, unsigned mode) const
{
    return write(
        relative, [bytes](const BlockSink& sink) { sink(bytes); }, mode);
}

}  // namespace lumisk

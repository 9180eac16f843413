#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "lumisk/switchover/PackageSwitch.hpp"
#include "lumisk/text/Text.hpp"
#include "switchover/Journal.hpp"
#include "switchover/OpenedFolders.hpp"
#include "switchover/Recovery.hpp"
#include "switchover/SwitchOver.hpp"

namespace lumisk {

using namespace switchover;

namespace {

constexpr std::string_view kLockSuffix = ".export-lock";

}  // namespace

bool isStagingFolderName(std::string_view name)
{
    constexpr std::size_t tail = kStagingNameInfix.size() + kStagingUuidBytes;
    return name.size() > 1 + tail && name[0] == '.' &&
           name.substr(name.size() - tail, kStagingNameInfix.size()) == kStagingNameInfix &&
           Uuid::parse(name.substr(name.size() - kStagingUuidBytes)).has_value();
}

PackageStaging::PackageStaging(fs::path packageFolder, std::string packageName, PackageKind kind,
                               SwitchSeam seam)
    : packageFolder_(std::move(packageFolder)),
      packageName_(std::move(packageName)),
      kind_(std::move(kind)),
      seam_(std::move(seam))
{
}

PackageStaging::~PackageStaging()
{
    if (!staging_.empty() && !keep_ && beside_ >= 0) {
        if (lock_ >= 0) ::close(std::exchange(lock_, -1));
        (void)removeStaging(beside_, staging_.filename().string(), staging_, seam_);
    }
    if (lock_ >= 0) ::close(lock_);
    if (packageLock_ >= 0) {
        // Gone before it is let go: an export waiting on it looks again and finds a new one.
        ::unlinkat(beside_, lockFile_.filename().c_str(), 0);
        ::close(packageLock_);
    }
    if (beside_ >= 0) ::close(beside_);
}

Status PackageStaging::open(const SwitchProgress& progress)
{
    progress_ = progress;
    std::error_code error;
    // A link to a folder stands for that folder: the files go there, and the staging folder beside it,
    // so that every move stays on its file system.
    if (fs::is_symlink(fs::symlink_status(packageFolder_, error)) &&
        fs::is_directory(packageFolder_, error)) {
        const fs::path target = fs::canonical(packageFolder_, error);
        if (error)
            return Error::io("Couldn't follow the link " + quoted(packageFolder_) + ": " + error.message());
        packageFolder_ = target;
        // The staging folder is named after the folder its journal names.
        packageName_ = target.filename().string();
    }
    packageName_ = packageFolder_.filename().string();
    const fs::path beside = packageFolder_.parent_path();
    // Every file and folder beside the package folder is reached through this one descriptor: a link
    // put in the place of a folder on the way while the export runs is never followed.
    beside_ = ::open(beside.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (beside_ < 0) return Error::io("Couldn't read the folder " + quoted(beside) + ": " + errnoText(errno));
    const std::string lockName = "." + packageName_ + std::string(kLockSuffix);

    // One export into a package folder at a time. The lock file is removed by the export holding it, so
    // one taken on a file that is gone already is taken again.
    lockFile_ = beside / ("." + packageName_ + std::string(kLockSuffix));
    for (int attempt = 0; packageLock_ < 0; ++attempt) {
        Fd fd(::openat(beside_, lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd.ok()) {
            const int failed = errno;
            struct stat taken {};
            if (::fstatat(beside_, lockName.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0 &&
                !S_ISREG(taken.st_mode))
                return Error::io("Couldn't create the export's lock file " + quoted(lockFile_) + ": " +
                                 errnoText(failed) + " \u2014 a " +
                                 (S_ISDIR(taken.st_mode)   ? "folder"
                                  : S_ISLNK(taken.st_mode) ? "link"
                                                           : "file") +
                                 " that isn't the lock file has its name: move it away or remove it, then "
                                 "export again.");
            return Error::io("Couldn't create " + quoted(lockFile_) + ": " + errnoText(failed) +
                             " \u2014 check that " + quoted(beside) + " is writable.");
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK)
                return Error::io("Couldn't lock " + quoted(lockFile_) + ": " + errnoText(errno));
            return Error::refused("Another export into " + quoted(packageFolder_) +
                                  " is running \u2014 wait for it to finish, then export again.");
        }
        struct stat named {};
        if (::fstatat(beside_, lockName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameNode(fd.get(), named)) {
            packageLock_ = ::dup(fd.get());
            if (packageLock_ < 0)
                return Error::io("Couldn't lock " + quoted(lockFile_) + ": " + errnoText(errno));
            ::fcntl(packageLock_, F_SETFD, FD_CLOEXEC);
        } else if (attempt > 100) {
            return Error::refused("Another export into " + quoted(packageFolder_) +
                                  " is running \u2014 wait for it to finish, then export again.");
        }
    }

    // Only a staging folder that an export of this package folder could have left.
    const std::string prefix = "." + packageName_ + std::string(kStagingNameInfix);
    for (const std::string& name : namesIn(beside_, seam_)) {
        if (!name.starts_with(prefix) || name.size() != prefix.size() + kStagingUuidBytes ||
            !isStagingFolderName(name))
            continue;
        const fs::path staging = beside / name;
        struct stat info {};
        if (::fstatat(beside_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
            continue;
        const Fd held(::openat(beside_, name.c_str(), kFolderFlags));
        if (!held.ok()) continue;
        // Its export is alive (a stopped one too) though the lock file beside the package folder was
        // taken: the lock file was removed while it ran.
        if (::flock(held.get(), LOCK_EX | LOCK_NB) != 0)
            return Error::refused("Another export into " + quoted(packageFolder_) +
                                  " is running (it writes " + quoted(staging) +
                                  ") \u2014 wait for it to finish, or end it, then export again.");
        const Result<Recovered> recovered =
            recoverStaging(beside_, beside, name, packageFolder_, kind_, seam_);
        if (!recovered) return recovered.error();
        switch (recovered->what) {
            case Recovered::removed:
                progress("Removed " + quoted(staging) + ", left by an export that was stopped");
                break;
            case Recovered::finished:
                progress("Removed " + quoted(staging) + ", left by an earlier export that finished");
                break;
            case Recovered::restored:
                progress("Put the earlier export back in " + quoted(packageFolder_) +
                         ": an export into it was stopped while it moved its files. Removed " +
                         quoted(staging) + keptNote(recovered->kept) + (recovered->kept.empty() ? "" : "."));
                break;
            case Recovered::gone:
                progress(
                    "Removed " + quoted(staging) + ", left by an export into " + quoted(packageFolder_) +
                    " that was stopped while it moved its files; that folder was moved or removed since" +
                    keptNote(recovered->kept) + ".");
                break;
            case Recovered::leftAlone:
                progress("Left " + quoted(staging) + " as it is (" + recovered->note +
                         ") \u2014 remove that folder by hand.");
                break;
            case Recovered::none:
                break;
        }
    }

    // A folder of another kind of package is left as it is.
    if (const Fd package(::openat(beside_, packageName_.c_str(), kFolderFlags)); package.ok())
        if (Status ours = checkNotOtherKind(package.get(), packageFolder_, kind_); !ours) return ours;

    const std::string stagingName = prefix + Uuid::make().toString();
    const fs::path staging = beside / stagingName;
    if (::mkdirat(beside_, stagingName.c_str(), 0777) != 0)
        return Error::io("Couldn't create the folder " + quoted(staging) + ": " + errnoText(errno));
    staging_ = staging;
    lock_ = lockFolder(beside_, stagingName);
    newFolder_ = staging_ / "new";
    if (lock_ < 0 || ::mkdirat(lock_, "new", 0777) != 0)
        return Error::io("Couldn't create the folder " + quoted(newFolder_) + ": " + errnoText(errno));
    const int fresh = ::openat(lock_, "new", kFolderFlags);
    if (fresh < 0)
        return Error::io("Couldn't read the folder " + quoted(newFolder_) + ": " + errnoText(errno));
    staged_.open(fresh, newFolder_, [this] { beforeChange(seam_); });
    return {};
}

Status PackageStaging::switchIn(const RenameFunction& seam)
{
    if (beside_ < 0 || lock_ < 0 || staged_.fd_ < 0)
        return Error::io("Couldn't read the folder " + quoted(staging_) + ": the export didn't open it");
    SwitchOutcome over =
        switchOver({beside_, packageFolder_.parent_path(), lock_, staging_, staged_.fd_, newFolder_,
                    packageFolder_, packageName_, kind_, seam_, seam ? seam : seam_.rename, progress_});
    if (over.stagingGone) staging_.clear();
    if (over.keepStaging) keep_ = true;
    return over.status;
}

}  // namespace lumisk

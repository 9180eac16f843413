// Where the runtime packages are taken from, the install into the data folder with its stamps and
// kept build folder, the toolchain probe and the readiness messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "runner/PackageLocator.hpp"
#include "support/TempDir.hpp"

namespace lumisk::runner {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;

// Lays out package folders in a temporary directory and checks which copy the locator picks and
// what it copies. The text of src/a.cpp tells the copies apart: "old" for the one already
// installed, "new" for the carried one in the tests that compare them. Folders prepares both
// sides, ScopedVariable and Unwritable change the surroundings for a scope, and the later tests
// cover the readiness messages and the toolchain probe. Those that replace the probe commands with
// resetPackageLocatorForTesting change state shared by the process, so they call it again at their
// end.
void writeFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A resources folder with a carried copy of one package, and a data folder to install into.
struct Folders {
    // Must stay ahead of folders, whose initialiser uses its path; members are initialised in the
    // order they are declared.
    TempDir temp;
    PackageFolders folders{temp.path() / "resources", temp.path() / "data", temp.path() / "defaults"};
    fs::path carried() const { return *folders.resources / "LumiskRuntime"; }
    fs::path installed() const { return *folders.dataHome / "Lumisk/Packages/LumiskRuntime"; }

    // Without a stamp no stamp file is written, which is a different case from a file with empty
    // text. The manifest is always written, so a test for a missing one writes its files by hand.
    void carry(const std::optional<std::string>& stamp, const std::string& source = "int x;")
    {
        writeFile(carried() / "CMakeLists.txt", "project(LumiskRuntime)");
        writeFile(carried() / "src/a.cpp", source);
        if (stamp) writeFile(carried() / ".lumisk-bundle-stamp", *stamp);
    }
    // Puts down an earlier install: old source, a stamp and a file in .build that stands for build
    // results worth keeping. Without the manifest it is a damaged copy.
    void install(const std::string& stamp, bool withManifest = true)
    {
        if (withManifest) writeFile(installed() / "CMakeLists.txt", "project(LumiskRuntime)");
        writeFile(installed() / "src/a.cpp", "old");
        writeFile(installed() / ".lumisk-bundle-stamp", stamp);
        writeFile(installed() / ".build/debug/libold.a", "built");
    }
};

// Sets an environment variable for the scope of a test.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        // The old value is copied into a string because the pointer from getenv may no longer be
        // valid after setenv.
        if (const char* old = std::getenv(name)) old_ = old;
        // A null value removes the variable, while an empty string sets it to empty. The locator
        // tells these two apart, so the tests need both.
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Puts back the earlier value, or removes the variable if there was none, also when a failed
    // assertion leaves the test early.
    ~ScopedVariable()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Kept as a pointer, not copied, so the name must outlive the object; string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

struct InstallCase {
    const char* name;
    std::optional<std::string> carriedStamp;
    std::optional<std::string> installedStamp;  // nothing: no installed copy
    // Read only when there is an installed stamp, since otherwise no installed copy is made.
    bool installedHasManifest;
    bool expectReinstall;
};

TEST(PackageLocatorTest, InstallsWhenTheStampsDifferAndKeepsTheBuildFolder)
{
    // Stamps are compared exactly, so a trailing line feed is enough to cause a reinstall. A
    // missing carried stamp never counts as equal, not even to an installed stamp that is empty.
    // Equal stamps don't help either when the installed manifest is gone.
    const InstallCase cases[] = {
        {"equal stamps: nothing is copied", "v2", "v2", true, false},
        {"stamp changed: reinstall keeping .build", "v2", "v1", true, true},
        {"equal stamps, manifest lost: reinstall", "v2", "v2", false, true},
        {"no carried stamp: reinstall every time", std::nullopt, "", true, true},
        {"stamps differ only by a trailing line feed", "v2\n", "v2", true, true},
        {"nothing installed yet", "v2", std::nullopt, true, true},
    };
    for (const InstallCase& c : cases) {
        SCOPED_TRACE(c.name);
        Folders f;
        f.carry(c.carriedStamp, "new");
        if (c.installedStamp) f.install(*c.installedStamp, c.installedHasManifest);

        const auto path = installedPackagePath("LumiskRuntime", f.folders);
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(*path, f.installed().string());
        EXPECT_EQ(readFile(f.installed() / "src/a.cpp"), c.expectReinstall ? "new" : "old");
        EXPECT_TRUE(fs::exists(f.installed() / "CMakeLists.txt"));
        // The .build folder has to survive both outcomes, the untouched copy and the reinstall.
        if (c.installedStamp) {
            EXPECT_EQ(readFile(f.installed() / ".build/debug/libold.a"), "built");
        }
        // After a reinstall the stamp file mirrors the carried side. With no carried stamp there
        // is none here either, so the next call installs again.
        if (c.expectReinstall) {
            EXPECT_EQ(fs::exists(f.installed() / ".lumisk-bundle-stamp"), c.carriedStamp.has_value());
        }
        // No staging folder is left behind.
        int entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(f.installed().parent_path()))
            ++entries;
        // The single entry is the package's own folder.
        EXPECT_EQ(entries, 1);
    }
}

TEST(PackageLocatorTest, GivesNothingWithoutACarriedPackageOrDataFolder)
{
    Folders f;
    EXPECT_EQ(installedPackagePath("LumiskRuntime", f.folders), std::nullopt);  // nothing carried
    // Source files alone don't make a package; CMakeLists.txt is what has to be there.
    writeFile(f.carried() / "src/a.cpp", "no manifest");
    EXPECT_EQ(installedPackagePath("LumiskRuntime", f.folders), std::nullopt);
    // From here the carried package is complete, so the two refusals below come from the missing
    // folder and not from the package.
    f.carry("v1");
    PackageFolders noData = f.folders;
    noData.dataHome.reset();
    EXPECT_EQ(installedPackagePath("LumiskRuntime", noData), std::nullopt);
    PackageFolders noResources = f.folders;
    noResources.resources.reset();
    EXPECT_EQ(installedPackagePath("LumiskRuntime", noResources), std::nullopt);
}

// Makes a folder unwritable, for root too (the immutable flag), and undoes it at the end.
class Unwritable {
public:
    explicit Unwritable(const fs::path& folder) : folder_(folder)
    {
        // Taking away write permission is enough for an ordinary user, but root passes over the
        // mode bits and needs the flag set below.
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        if (geteuid() != 0) {
            ok_ = true;
            return;
        }
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        // The current flags are read first so that the others are kept, and the new bit is added
        // only if that read succeeded. If a step fails, as on a file system without these flags,
        // ok_ is false and the test skips.
        ok_ = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
              (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        if (fd >= 0) ::close(fd);
    }
    ~Unwritable()
    {
        // The flag has to go before the permissions are restored, because an immutable folder
        // refuses a change of mode even from root.
        if (geteuid() == 0) {
            const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) ::close(fd);
        }
        fs::permissions(folder_, fs::perms::owner_all);
    }
    bool ok() const { return ok_; }

private:
    fs::path folder_;
    bool ok_ = false;
};

TEST(PackageLocatorTest, AnUnwritableInstallFolderGivesTheOlderCopy)
{
    Folders f;
    f.carry("v2", "new");
    f.install("v1");
    {
        // The parent is locked, not the copy itself, so no new entry can be made beside the old
        // install. The inner scope ends the lock before the second half begins.
        Unwritable locked(f.installed().parent_path());
        if (!locked.ok()) GTEST_SKIP() << "this file system can't make a folder unwritable for root";
        EXPECT_EQ(installedPackagePath("LumiskRuntime", f.folders), f.installed().string());
        EXPECT_EQ(readFile(f.installed() / "src/a.cpp"), "old");
    }
    // Without an older copy with a manifest there is nothing to give.
    Folders g;
    g.carry("v2");
    fs::create_directories(g.installed().parent_path());
    // Declared after g and so destroyed before it, which makes the folder writable again before
    // g's temporary directory goes.
    Unwritable locked(g.installed().parent_path());
    if (!locked.ok()) GTEST_SKIP();
    EXPECT_EQ(installedPackagePath("LumiskRuntime", g.folders), std::nullopt);
}

TEST(PackageLocatorTest, PackagePathTakesTheVariableUnchangedThenTheInstallThenTheDefault)
{
    Folders f;
    {
        // A value that is set wins and comes back untouched: the spaces stay, and a relative path
        // to nothing is neither resolved nor checked.
        ScopedVariable variable("LUMISK_RUNTIME_PATH", " relative/not-there ");
        EXPECT_EQ(packagePath("LUMISK_RUNTIME_PATH", "LumiskRuntime", f.folders), " relative/not-there ");
    }
    {
        // Set but empty still counts as set, so neither the install nor the default is used.
        ScopedVariable variable("LUMISK_RUNTIME_PATH", "");
        EXPECT_EQ(packagePath("LUMISK_RUNTIME_PATH", "LumiskRuntime", f.folders), "");
    }
    // Stays unset for the rest of the test. Nothing is carried at first, which leaves the default;
    // once a package is carried, the same call installs it and gives that path.
    ScopedVariable unset("LUMISK_RUNTIME_PATH", nullptr);
    EXPECT_EQ(packagePath("LUMISK_RUNTIME_PATH", "LumiskRuntime", f.folders),
              (f.temp.path() / "defaults/LumiskRuntime").string());
    f.carry("v1");
    EXPECT_EQ(packagePath("LUMISK_RUNTIME_PATH", "LumiskRuntime", f.folders), f.installed().string());
}

TEST(PackageLocatorTest, ReadinessMessagesComeInOrder)
{
    TempDir temp;
    // Any existing folder will do as a package path here, since the message depends only on
    // whether the path exists.
    const std::string there = temp.path().string();
    const std::string missing = (temp.path() / "missing").string();
    // Everything is wrong at first and each call puts one thing right, so each message shows which
    // problem is reported ahead of the rest.
    EXPECT_EQ(readinessMessage(false, missing, missing),
              "Running and exporting flows needs CMake and a C++20 compiler. Install them with your package "
              "manager (for example `sudo apt install cmake g++`), then try again.");
    EXPECT_EQ(readinessMessage(true, missing, missing),
              "LumiskRuntime not found at " + missing +
                  ". The app's bundled copy may be missing — rebuild the app, or set LUMISK_RUNTIME_PATH.");
    EXPECT_EQ(
        readinessMessage(true, there, missing),
        "LumiskStudioCore not found at " + missing +
            ". The app's bundled copy may be missing — rebuild the app, or set LUMISK_STUDIO_CORE_PATH.");
    EXPECT_EQ(readinessMessage(true, there, there), std::nullopt);
}

TEST(PackageLocatorTest, TheReadinessCheckReportsAnOverriddenPathThatDoesNotExist)
{
    ScopedVariable runtime("LUMISK_RUNTIME_PATH", "/nonexistent/LumiskRuntime");
    // A probe that always succeeds lets the check get past the toolchain on a machine without
    // CMake, so that the missing path is what it reports.
    resetPackageLocatorForTesting(std::vector<ProbeCommand>{{"true", {}}});
    EXPECT_EQ(
        readinessCheck(),
        "LumiskRuntime not found at /nonexistent/LumiskRuntime. The app's bundled copy may be missing — "
        "rebuild the app, or set LUMISK_RUNTIME_PATH.");
    EXPECT_EQ(runtimePackagePath(), "/nonexistent/LumiskRuntime");
    resetPackageLocatorForTesting();
}

TEST(PackageLocatorTest, ProbeNeedsEveryCommandToStartAndSucceed)
{
    // One failing command is enough for a no, and a command that can't be started counts as
    // failed.
    EXPECT_TRUE(probeToolchain({{"true", {}}, {"true", {"--version"}}}));
    EXPECT_FALSE(probeToolchain({{"true", {}}, {"false", {}}}));
    EXPECT_FALSE(probeToolchain({{"/nonexistent/cmake", {"--version"}}}));
    // A command writing far more than a pipe holds does not block the probe.
    EXPECT_TRUE(probeToolchain({{"head", {"-c", "4000000", "/dev/zero"}}}));
}

TEST(PackageLocatorTest, ANegativeProbeIsAskedAgainAndAPositiveOneKept)
{
    TempDir temp;
    const fs::path tools = temp.file("tools-installed");
    // The probe's answer follows the existence of a file, so the test can switch the toolchain on
    // and off between calls.
    resetPackageLocatorForTesting(std::vector<ProbeCommand>{{"test", {"-e", tools.string()}}});
    EXPECT_FALSE(isToolchainAvailable());
    writeFile(tools, "");
    EXPECT_TRUE(isToolchainAvailable());  // "then try again" works without a restart
    fs::remove(tools);
    EXPECT_TRUE(isToolchainAvailable());  // yes is kept
    resetPackageLocatorForTesting();
}

}  // namespace
}  // namespace lumisk::runner

// What a switch-over's messages say where the cause alone doesn't tell the user what to do: the lock
// file's name taken, a package folder that is a mount point, the leftover of an export that finished.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "lumisk/switchover/PackageSwitch.hpp"
#include "lumisk/text/Text.hpp"
#include "support/PackageSwitchChecks.hpp"
#include "support/TempDir.hpp"

namespace lumisk::test {
namespace {

namespace fs = std::filesystem;

const PackageKind kOneFileKind{".test-package", "test package", {}, {}};

// One export of a file with `contents` into out/Pkg; the progress lines go into `progress`.
Status exportOnce(const fs::path& out, const std::string& contents = "a\n", const RenameFunction& move = {},
                  std::vector<std::string>* progress = {})
{
    PackageStaging staging(out / "Pkg", "Pkg", kOneFileKind);
    if (Status opened = staging.open([&](const std::string& line) {
            if (progress) progress->push_back(line);
        });
        !opened)
        return opened;
    std::ofstream(staging.folder() / "A.cpp") << contents;
    return staging.switchIn(move);
}

TEST(PackageSwitchMessages, ALockFileNameTakenSaysWhatToMove)
{
    const struct {
        const char* what;
        std::function<void(const fs::path&)> take;
    } rows[] = {
        {"a folder", [](const fs::path& lock) { fs::create_directory(lock); }},
        {"a link", [](const fs::path& lock) { fs::create_symlink("/etc/hostname", lock); }},
        {"a dangling link", [](const fs::path& lock) { fs::create_symlink("nowhere", lock); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const fs::path lock = dir.path() / ".Pkg.export-lock";
        row.take(lock);
        const Status exported = exportOnce(dir.path());
        ASSERT_FALSE(exported);
        const std::string& message = exported.error().message();
        EXPECT_NE(message.find(text::quotedPath(lock.string())), std::string::npos) << message;
        EXPECT_TRUE(message.ends_with("has its name: move it away or remove it, then export again."))
            << message;
        EXPECT_FALSE(fs::exists(dir.path() / "Pkg"));
    }
}

TEST(PackageSwitchMessages, AMountPointSaysToExportInsideIt)
{
    TempDir dir;
    ASSERT_TRUE(exportOnce(dir.path()));
    const Status exported = exportOnce(dir.path(), "b\n", failingAtMove(1, EXDEV));
    ASSERT_FALSE(exported);
    EXPECT_NE(exported.error().message().find("Invalid cross-device link \u2014 " +
                                              text::quotedPath((dir.path() / "Pkg").string()) +
                                              " is a mount point"),
              std::string::npos)
        << exported.error().message();
}

// An export that finished but couldn't remove its staging folder isn't called stopped.
TEST(PackageSwitchMessages, AFinishedExportsLeftoverIsCalledSo)
{
    TempDir dir;
    ASSERT_TRUE(exportOnce(dir.path()));
    const fs::path left = dir.path() / (".Pkg.exporting-" + Uuid::make().toString());
    fs::create_directories(left / "earlier");
    std::ofstream(left / "switching") << "lumisk-package-switch 2\nfolder Pkg\n";
    std::ofstream(left / "switched");
    std::vector<std::string> progress;
    ASSERT_TRUE(exportOnce(dir.path(), "b\n", {}, &progress));
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0],
              "Removed " + text::quotedPath(left.string()) + ", left by an earlier export that finished");
    EXPECT_FALSE(fs::exists(left));
}

}  // namespace
}  // namespace lumisk::test

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "knowledge/DocumentIngestion.hpp"
#include "support/TempDir.hpp"

namespace lumisk::knowledge::DocumentIngestion {
namespace {

namespace fs = std::filesystem;

std::set<std::string> discovered(const fs::path& path)
{
    const auto found = discoverFiles(path.string());
    return {found.begin(), found.end()};
}

TEST(DiscoverFiles, WalksFoldersSkippingHiddenItems)
{
    const test::TempDir dir;
    const fs::path root = dir.path();
    fs::create_directories(root / "sub");
    fs::create_directories(root / ".hidden" / "inner");
    fs::create_directories(root / "e.md");
    for (const char* name : {"a.MD", "b.txt", ".hidden.md", "img.png", "sub/c.pdf", ".hidden/d.md",
                             ".hidden/inner/f.txt", "noextension", "g."})
        dir.write(name, "x");
    fs::create_directory_symlink(root, root / "sub" / "loop");  // must not be followed
    fs::create_symlink(root / "b.txt", root / "sub" / "link.markdown");

    EXPECT_EQ(discovered(root), (std::set<std::string>{(root / "a.MD").string(), (root / "b.txt").string(),
                                                        (root / "sub" / "c.pdf").string(),
                                                        (root / "sub" / "link.markdown").string(),
                                                        (root / "e.md").string()}));
}

TEST(DiscoverFiles, SinglePathsAndMissingOnes)
{
    const test::TempDir dir;
    const fs::path notes = dir.write("notes.markdown", "# Notes");
    const fs::path image = dir.write("photo.PNG", "x");
    fs::create_directories(dir.path() / "empty");

    EXPECT_EQ(discoverFiles(notes.string()), std::vector<std::string>{notes.string()});
    EXPECT_TRUE(discoverFiles(image.string()).empty());
    EXPECT_TRUE(discoverFiles((dir.path() / "missing.md").string()).empty());
    EXPECT_TRUE(discoverFiles((dir.path() / "empty").string()).empty());
    EXPECT_TRUE(discoverFiles("").empty());
}

TEST(DiscoverFiles, RelativePathsComeBackAbsolute)
{
    const test::TempDir dir;
    dir.write("a.txt", "x");
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    const auto found = discoverFiles(".");
    fs::current_path(previous);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(fs::path(found[0]).is_absolute());
    EXPECT_TRUE(fs::equivalent(found[0], dir.path() / "a.txt"));
}

}  // namespace
}  // namespace lumisk::knowledge::DocumentIngestion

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

    EXPECT_EQ(discovered(root),
              (std::set<std::string>{(root / "a.MD").string(), (root / "b.txt").string(),
                                     (root / "sub" / "c.pdf").string(),
                                     (root / "sub" / "link.markdown").string(), (root / "e.md").string()}));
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

// A big tree with names too long to live inside a path object: each walk must find every file, so
// no entry may be taken for hidden by a name read after it was freed.
TEST(DiscoverFiles, FindsEveryFileOfALargeTreeOnEveryWalk)
{
    const test::TempDir dir;
    const fs::path root = dir.path();
    std::set<std::string> expected;
    for (int part = 0; part < 8; ++part) {
        const fs::path partFolder = root / ("part-" + std::to_string(part) + "-reference-material");
        for (int chapter = 0; chapter < 12; ++chapter) {
            const fs::path chapterFolder = partFolder /
                                           ("chapter-" + std::to_string(chapter) + "-with-a-long-name") /
                                           (chapter % 2 ? "nested-section-folder" : "n");
            fs::create_directories(chapterFolder);
            for (int page = 0; page < 32; ++page) {
                const std::string name = page % 4 == 0
                                             ? std::to_string(page) + ".md"
                                             : "page-" + std::to_string(page) + "-of-the-chapter.md";
                const fs::path file = chapterFolder / name;
                dir.write(fs::relative(file, root).string(), "x");
                expected.insert(file.string());
            }
        }
        dir.write(fs::relative(partFolder / ".hidden-notes-of-this-part.md", root).string(), "x");
    }
    ASSERT_EQ(expected.size(), 3072u);

    for (int walk = 0; walk < 5; ++walk) {
        const auto found = discoverFiles(root.string());
        std::set<std::string> missing = expected;
        for (const std::string& path : found) missing.erase(path);
        EXPECT_EQ(found.size(), expected.size()) << "walk " << walk;
        EXPECT_TRUE(missing.empty()) << "walk " << walk << ": " << missing.size() << " missing, such as "
                                     << *missing.begin();
    }
}

}  // namespace
}  // namespace lumisk::knowledge::DocumentIngestion

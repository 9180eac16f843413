/*
 * Lays out folder trees in temporary directories, runs discoverFiles on them and compares the
 * files and problems it reports with paths built from the same root. One helper gathers the files
 * into a set and expects no problems; the other tests read the result directly. Folder permissions
 * and the process's working directory are changed along the way, and each has to be put back
 * before its test ends.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "knowledge/DocumentIngestion.hpp"
#include "support/TempDir.hpp"

namespace lumisk::knowledge::DocumentIngestion {
namespace {

namespace fs = std::filesystem;

// A set makes the comparison independent of the order in which the walk meets the files. A
// reported problem fails the calling test, but the files are still returned for it to compare.
std::set<std::string> discovered(const fs::path& path)
{
    const auto found = discoverFiles(path.string());
    EXPECT_EQ(found.problems, std::vector<std::string>{});
    return {found.files.begin(), found.files.end()};
}

TEST(DiscoverFiles, WalksFoldersSkippingHiddenItems)
{
    const test::TempDir dir;
    const fs::path root = dir.path();
    fs::create_directories(root / "sub");
    fs::create_directories(root / ".hidden" / "inner");
    fs::create_directories(root / "e.md");
    // Covers an extension in capitals, an unsupported one, none at all and a bare dot. f.txt isn't
    // hidden by its own name but lies two levels below .hidden, so skipping a folder has to leave
    // out everything beneath it.
    for (const char* name : {"a.MD", "b.txt", ".hidden.md", "img.png", "sub/c.pdf", ".hidden/d.md",
                             ".hidden/inner/f.txt", "noextension", "g."})
        dir.write(name, "x");
    fs::create_directory_symlink(root, root / "sub" / "loop");  // must not be followed
    // A link to a file is listed under its own name, so b.txt is expected twice: as itself and as
    // link.markdown.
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

    EXPECT_EQ(discoverFiles(notes.string()).files, std::vector<std::string>{notes.string()});
    for (const fs::path& nothing : {image, dir.path() / "missing.md", dir.path() / "empty", fs::path()}) {
        const DiscoveredFiles found = discoverFiles(nothing.string());
        EXPECT_TRUE(found.files.empty()) << nothing;
        EXPECT_TRUE(found.problems.empty()) << nothing;
    }
}

// What the walk couldn't read is named, so that an import that finds nothing says why: a folder
// without read permission (root reads every folder, so that row needs another user) and links that
// lead back to themselves.
TEST(DiscoverFiles, NamesWhatItCouldNotRead)
{
    const test::TempDir dir;
    const fs::path root = dir.path();
    fs::create_directories(root / "locked");
    fs::create_directories(root / "tree" / "shut");
    dir.write("tree/open.md", "x");
    dir.write("tree/shut/hidden-from-us.md", "x");
    fs::create_symlink(root / "loop-b", root / "loop-a");
    fs::create_symlink(root / "loop-a", root / "loop-b");
    // Has to follow the writes above: an ordinary user can't create files in a folder that has no
    // permissions.
    fs::permissions(root / "locked", fs::perms::none);
    fs::permissions(root / "tree" / "shut", fs::perms::none);

    struct Case {
        const char* name;
        fs::path path;
        std::vector<std::string> files;
        std::vector<std::string> problems;
        bool needsPermissions;
    };
    // With a closing slash a path's filename() is empty, yet the message still has to name the
    // folder. In the "tree" row open.md is expected together with the problem, so one unreadable
    // folder must not end the walk.
    const Case cases[] = {
        {"unreadable folder",
         root / "locked",
         {},
         {"Couldn't open the folder \u201Clocked\u201D: you don't have permission to read it"},
         true},
        {"unreadable folder, named with a slash",
         (root / "locked").string() + "/",
         {},
         {"Couldn't open the folder \u201Clocked\u201D: you don't have permission to read it"},
         true},
        {"unreadable folder inside",
         root / "tree",
         {(root / "tree" / "open.md").string()},
         {"Couldn't open the folder \u201Cshut\u201D: you don't have permission to read it"},
         true},
        {"symbolic link loop",
         root / "loop-a",
         {},
         {"Couldn't import \u201Cloop-a\u201D: its symbolic links lead back to themselves, so it never "
          "reaches "
          "a file or a folder"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsPermissions && ::geteuid() == 0) continue;
        const DiscoveredFiles found = discoverFiles(c.path.string());
        EXPECT_EQ(found.files, c.files);
        EXPECT_EQ(found.problems, c.problems);
    }
    // An ordinary user can't list or empty a folder without permissions, so they are given back
    // before the temporary directory goes. The loop uses EXPECT, so a failed row still gets here.
    fs::permissions(root / "locked", fs::perms::owner_all);
    fs::permissions(root / "tree" / "shut", fs::perms::owner_all);
}

TEST(DiscoverFiles, RelativePathsComeBackAbsolute)
{
    const test::TempDir dir;
    dir.write("a.txt", "x");
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    const auto found = discoverFiles(".").files;
    // The working directory belongs to the whole process, so it is restored before the ASSERT
    // below, which can leave the test early, and before the temporary directory goes.
    fs::current_path(previous);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(fs::path(found[0]).is_absolute());
    // Compares the file itself, not the spelling, since two absolute paths to one file can differ
    // in their text.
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
    // 8 parts of 12 chapters of 32 pages make 3072. The one hidden file in each part isn't
    // counted, so listing it would make a walk's result too large.
    ASSERT_EQ(expected.size(), 3072u);

    for (int walk = 0; walk < 5; ++walk) {
        const auto found = discoverFiles(root.string()).files;
        // Erasing ignores paths that weren't expected, so the comparison of sizes is what shows
        // extra or repeated files.
        std::set<std::string> missing = expected;
        for (const std::string& path : found) missing.erase(path);
        EXPECT_EQ(found.size(), expected.size()) << "walk " << walk;
        // The message is built only when the check fails, and then there is a first element to
        // dereference.
        EXPECT_TRUE(missing.empty()) << "walk " << walk << ": " << missing.size() << " missing, such as "
                                     << *missing.begin();
    }
}

}  // namespace
}  // namespace lumisk::knowledge::DocumentIngestion

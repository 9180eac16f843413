// The knowledge package over an earlier export: all or nothing whatever fails or kills the export
// part-way, files the export doesn't write kept, and a link to a folder taken as that folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "KnowledgePackageFixture.hpp"
#include "lumisk/flow/FlowExport.hpp"
#include "lumisk/text/Text.hpp"
#include "query/KnowledgePackageWriter.hpp"
#include "support/PackageSwitchChecks.hpp"
#include "support/TempDir.hpp"

namespace lumisk::query {
namespace {

namespace fs = std::filesystem;
using testing::packageChunks;
using testing::runtimeSource;

// The earlier export: the three chunks in one slice, hybrid search. The new one: two slices, keyword
// search and another top-k, so that every file it writes differs.
Result<fs::path> exportEarlier(const fs::path& out)
{
    model::BuildSettings settings;
    settings.index = model::IndexKind::hybrid;
    return writeRAGPackage("NotesRAG", out, settings, packageChunks(), runtimeSource());
}

Result<fs::path> exportNew(const fs::path& out, const RenameFunction& move = {})
{
    model::BuildSettings settings;
    settings.index = model::IndexKind::keyword;
    settings.topK = 3;
    return writeRAGPackage("NotesRAG", out, settings, packageChunks(), runtimeSource(),
                           ChunkSlicing{.chunks = 2}, move);
}

// A failure part-way over an earlier export leaves it byte for byte, no staging folder beside it,
// and a message that names the file that failed; the export then goes through once the cause is gone.
TEST(KnowledgePackageSwitchTest, AFailurePartWayLeavesTheEarlierExportByteForByte)
{
    test::TempDir dir;
    const fs::path out = dir.path() / "out";
    const fs::path package = out / "NotesRAG";
    const fs::path header = package / "include/NotesRAG/NotesRAG.hpp";
    const test::WriteRefusal refusal = test::writeRefusalHere(dir.path() / "probe");
    std::optional<test::RefusedWrites> refused;

    struct Case {
        std::string what;
        std::function<void()> arrange;  // run over the earlier export
        RenameFunction move;
        std::string named;  // the file the message names, and why
        std::function<void()> undo;
    };
    std::vector<Case> cases = {
        {"a folder where the second slice goes",
         [&] { fs::create_directories(package / "src/Chunks2.cpp"); },
         {},
         text::quotedPath((package / "src/Chunks2.cpp").string()) + ": Is a directory",
         [&] { fs::remove(package / "src/Chunks2.cpp"); }},
        {"a folder that can't be written", [&] { refused.emplace(header.parent_path(), refusal); },
         refusal != test::WriteRefusal::none ? RenameFunction() : test::refusedIn(header.parent_path()),
         text::quotedPath(header.string()) +
             (refusal == test::WriteRefusal::immutable ? ": Operation not permitted" : ": Permission denied"),
         [&] { refused.reset(); }},
        {"src/ a link to a folder elsewhere",
         [&] { test::linkFolderFrom(package / "src", dir.path() / "elsewhere"); },
         {},
         text::quotedPath((package / "src").string()) + " is a link",
         [&] { test::unlinkFolder(package / "src", dir.path() / "elsewhere"); }},
    };
    // A move that fails, at every move of the switch-over in turn (far fewer than 100).
    for (int failAt = 1; failAt <= 100; ++failAt)
        cases.push_back({"move " + std::to_string(failAt) + " failing", [] {}, test::failingAtMove(failAt),
                         "Input/output error", [] {}});

    bool passedTheLastMove = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        ASSERT_TRUE(exportEarlier(out));
        c.arrange();
        const auto before = test::folderTree(out);
        const Result<fs::path> failed = exportNew(out, c.move);
        if (failed && c.what.starts_with("move ")) {
            passedTheLastMove = c.what != "move 1 failing";  // the table reached past the last move
            break;
        }
        ASSERT_FALSE(failed);
        EXPECT_NE(failed.error().message().find("Couldn't "), std::string::npos) << failed.error().message();
        EXPECT_NE(failed.error().message().find(c.named), std::string::npos) << failed.error().message();
        EXPECT_NE(failed.error().message().find(package.string()), std::string::npos)
            << failed.error().message();
        EXPECT_EQ(test::folderTree(out), before);
        c.undo();
        ASSERT_TRUE(exportNew(out));
    }
    EXPECT_TRUE(passedTheLastMove) << "the table of moves ended before the export's last move";
}

// A kill at any move of the switch-over leaves what the next export puts right: the earlier export
// byte for byte (every move comes before the switch-over is marked done), and no staging folder.
TEST(KnowledgePackageSwitchTest, AKillAtAnyMoveIsPutRightByTheNextExport)
{
    test::TempDir dir;
    const fs::path out = dir.path() / "out";
    ASSERT_TRUE(exportEarlier(out));
    const auto earlier = test::folderTree(out);
    ASSERT_TRUE(exportNew(out));
    const auto later = test::folderTree(out);
    ASSERT_NE(earlier, later);

    int calls = 0;
    int killedAt = 0;
    for (int killAt = 1; killAt <= 100; ++killAt) {
        SCOPED_TRACE("killed at move " + std::to_string(killAt));
        fs::remove_all(out);
        ASSERT_TRUE(exportEarlier(out));
        const fs::path snapshot = dir.path() / "killed";
        const bool done = exportNew(out, test::killedAtMove(killAt, out, snapshot, calls)).ok();
        if (done) break;
        killedAt = killAt;
        test::restoreKilledState(snapshot, out);
        {
            // What the next export does first: the staging folder that the dead one left is put right.
            PackageStaging next(out / "NotesRAG", "NotesRAG", {".lumisk-knowledge-package", "", {}, {}});
            ASSERT_TRUE(next.open([](const std::string&) {}));
        }
        EXPECT_EQ(test::folderTree(out), earlier);
        ASSERT_TRUE(exportNew(out));
        EXPECT_EQ(test::folderTree(out), later);
    }
    EXPECT_GT(killedAt, 10);  // the earlier files moved out and the new ones in
    EXPECT_LT(killedAt, 100);
}

// A knowledge export that died leaves its staging folder; the next export into the folder removes it.
TEST(KnowledgePackageSwitchTest, TheNextExportRemovesStagingThatAKilledExportLeft)
{
    test::TempDir dir;
    const fs::path out = dir.path() / "out";
    ASSERT_TRUE(exportEarlier(out));
    const fs::path snapshot = dir.path() / "killed";
    int calls = 0;
    // Killed while it wrote, before any move: the staging folder holds a whole package.
    ASSERT_FALSE(exportNew(out, test::killedAtMove(1, out, snapshot, calls)));
    test::restoreKilledState(snapshot, out);
    std::size_t stagings = 0;
    for (const auto& entry : fs::directory_iterator(out))
        stagings += isStagingFolderName(entry.path().filename().string());
    ASSERT_EQ(stagings, 1u);
    ASSERT_TRUE(exportNew(out));
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(out)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>{"NotesRAG"});
}

// A staging folder that a dead export left is put right by what it holds: without a journal (killed
// while writing) or once its switch-over was marked done, it only goes; a journal that can't be read
// stops the next export with a message that names it, and nothing is touched.
TEST(KnowledgePackageSwitchTest, WhatADeadExportLeftIsPutRightByWhatItHolds)
{
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;  // in the staging folder
        bool exports;
    };
    const Case cases[] = {
        {"killed while writing", {{"new/src/Chunks.cpp", "half"}}, true},
        {"killed after the switch-over",
         {{"switching", "lumisk-package-switch 1\nfolder NotesRAG\nin CMakeLists.txt\n"},
          {"switched", ""},
          {"earlier/CMakeLists.txt", "the earlier one"}},
         true},
        {"a journal that can't be read",
         {{"switching", "lumisk-package-switch 1\nfolder ../elsewhere\n"}},
         false},
        {"a journal of another kind", {{"switching", "something else\n"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path out = dir.path() / "out";
        ASSERT_TRUE(exportEarlier(out));
        const fs::path staging = out / ".NotesRAG.exporting-0A0A0A0A-0000-4000-8000-00000000000A";
        for (const auto& [file, text] : c.files) {
            fs::create_directories((staging / file).parent_path());
            std::ofstream(staging / file) << text;
        }
        const auto before = test::folderTree(out / "NotesRAG");
        test::dateStagingFoldersBack(out);
        const Result<fs::path> next = exportNew(out);
        EXPECT_EQ(next.ok(), c.exports);
        if (c.exports) {
            EXPECT_FALSE(fs::exists(staging));
            continue;
        }
        EXPECT_NE(next.error().message().find("Couldn't read " +
                                              text::quotedPath((staging / "switching").string())),
                  std::string::npos)
            << next.error().message();
        EXPECT_EQ(test::folderTree(out / "NotesRAG"), before);
        EXPECT_TRUE(fs::exists(staging));
    }
}

// A journal is read from disk: one that names another folder than its staging folder's package, or a
// path through a link inside the package, never moves a file from outside the package.
TEST(KnowledgePackageSwitchTest, AJournalNeverReachesOutsideItsPackage)
{
    test::TempDir dir;
    const fs::path out = dir.path() / "out";
    ASSERT_TRUE(exportEarlier(out));
    const fs::path documents = out / "Documents";
    fs::create_directories(documents);
    std::ofstream(documents / "thesis.txt") << "the user's\n";
    fs::create_directory_symlink(documents, out / "NotesRAG" / "lnk");
    struct Case {
        const char* what;
        const char* journal;
        bool exports;
    };
    const Case cases[] = {
        {"a journal naming another folder", "lumisk-package-switch 1\nfolder Documents\nin thesis.txt\n",
         false},
        {"a path through a link", "lumisk-package-switch 2\nfolder NotesRAG\nin 1 lnk/thesis.txt\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path staging = out / ".NotesRAG.exporting-0A0A0A0A-0000-4000-8000-00000000000A";
        fs::create_directories(staging);
        std::ofstream(staging / "switching") << c.journal;
        test::dateStagingFoldersBack(out);
        const Result<fs::path> next = exportNew(out);
        EXPECT_EQ(next.ok(), c.exports) << (next.ok() ? std::string() : next.error().message());
        EXPECT_TRUE(fs::exists(documents / "thesis.txt"));
        std::error_code error;
        fs::remove_all(staging, error);
    }
}

// A re-export keeps every file it doesn't write: one beside the package's, one inside src/, and one
// named like a slice that no export wrote; slices an earlier export wrote past this one's last go.
TEST(KnowledgePackageSwitchTest, ExportingAgainKeepsTheUsersFiles)
{
    test::TempDir dir;
    const fs::path out = dir.path() / "out";
    const fs::path package = out / "NotesRAG";
    model::BuildSettings settings;
    ASSERT_TRUE(writeRAGPackage("NotesRAG", out, settings, packageChunks(), runtimeSource(),
                                ChunkSlicing{.chunks = 1}));
    ASSERT_TRUE(fs::exists(package / "src/Chunks3.cpp"));
    std::ofstream(package / "my-notes.txt") << "mine\n";
    std::ofstream(package / "src/Mine.cpp") << "int mine;\n";
    std::ofstream(package / "src/Chunks4.cpp") << "int mySlice;\n";

    ASSERT_TRUE(writeRAGPackage("NotesRAG", out, settings, packageChunks(), runtimeSource()));
    EXPECT_EQ(test::readFile(package / "my-notes.txt"), "mine\n");
    EXPECT_EQ(test::readFile(package / "src/Mine.cpp"), "int mine;\n");
    EXPECT_EQ(test::readFile(package / "src/Chunks4.cpp"), "int mySlice;\n");
    EXPECT_FALSE(fs::exists(package / "src/Chunks2.cpp"));
    EXPECT_FALSE(fs::exists(package / "src/Chunks3.cpp"));
    EXPECT_EQ(test::readFile(package / "CMakeLists.txt"), packageManifest("NotesRAG", 1));
    // The marker lists what this export wrote, the user's files not among them.
    const std::string marker = test::readFile(package / ".lumisk-knowledge-package");
    EXPECT_NE(marker.find("\nsrc/Chunks.cpp\n"), std::string::npos) << marker;
    EXPECT_EQ(marker.find("Chunks4"), std::string::npos) << marker;
    EXPECT_EQ(marker.find("my-notes"), std::string::npos) << marker;
}

// The marker is read as outside input: a line that leads out of the package folder, by "..", as an
// absolute path or through a link inside it, removes nothing.
TEST(KnowledgePackageSwitchTest, AMarkerNeverLeadsOutOfThePackageFolder)
{
    test::TempDir dir;
    const fs::path out = dir.path() / "out";
    const fs::path package = out / "NotesRAG";
    ASSERT_TRUE(exportEarlier(out));
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "victim.txt") << "keep\n";
    std::ofstream(out / "beside.txt") << "keep\n";
    fs::create_directory_symlink(outside, package / "link");
    const std::string marker = test::readFile(package / std::string(kKnowledgePackageMarker));
    const std::string heading = marker.substr(0, marker.find('\n') + 1);
    std::ofstream(package / std::string(kKnowledgePackageMarker), std::ios::trunc)
        << heading << "../beside.txt\n"
        << (outside / "victim.txt").string() << "\nlink/victim.txt\n"
        << "src/../../beside.txt\n./link/victim.txt\nlink\n";
    ASSERT_TRUE(exportNew(out));
    EXPECT_EQ(test::readFile(outside / "victim.txt"), "keep\n");
    EXPECT_EQ(test::readFile(out / "beside.txt"), "keep\n");
    EXPECT_TRUE(fs::is_symlink(package / "link"));
}

// A package folder that is a link to a folder is that folder: the export goes into it, the link
// stays, and a re-export replaces the files there.
TEST(KnowledgePackageSwitchTest, ALinkToAFolderIsAFolder)
{
    test::TempDir dir;
    const fs::path out = dir.path() / "out";
    const fs::path elsewhere = dir.path() / "elsewhere" / "Package";
    fs::create_directories(elsewhere);
    fs::create_directories(out);
    fs::create_directory_symlink(elsewhere, out / "NotesRAG");
    std::ofstream(elsewhere / "my-notes.txt") << "mine\n";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const Result<fs::path> folder = round == 0 ? exportEarlier(out) : exportNew(out);
        ASSERT_TRUE(folder) << folder.error().message();
        EXPECT_TRUE(fs::is_symlink(out / "NotesRAG"));
        EXPECT_TRUE(fs::exists(elsewhere / "src/Chunks.cpp"));
        EXPECT_EQ(fs::exists(elsewhere / "src/Chunks2.cpp"), round == 1);
        EXPECT_EQ(test::readFile(elsewhere / "my-notes.txt"), "mine\n");
        std::set<std::string> beside;
        for (const auto& entry : fs::directory_iterator(elsewhere.parent_path()))
            beside.insert(entry.path().filename().string());
        EXPECT_EQ(beside, std::set<std::string>{"Package"});
    }
    // A link to something that isn't a folder is refused, and stays.
    fs::remove(out / "NotesRAG");
    std::ofstream(dir.path() / "file.txt") << "a file\n";
    fs::create_symlink(dir.path() / "file.txt", out / "NotesRAG");
    const Result<fs::path> refused = exportNew(out);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("something that isn't a folder is in its place"),
              std::string::npos);
    EXPECT_TRUE(fs::is_symlink(out / "NotesRAG"));
}

// A flow package of the package's name is refused as the flow export refuses a knowledge package:
// the message names the folder, and every file stays as it is.
TEST(KnowledgePackageSwitchTest, AFlowPackageOfTheNameIsRefused)
{
    test::TempDir dir;
    const fs::path out = dir.path() / "out";
    const fs::path package = out / "NotesRAG";
    fs::create_directories(package / "src/specs");
    fs::create_directories(package / "include/NotesRAG");
    std::ofstream(package / std::string(flow::kFlowPackageMarker)) << "flow\nCMakeLists.txt\n";
    std::ofstream(package / "CMakeLists.txt") << "project(NotesRAG)\n";
    std::ofstream(package / "src/FlowSpecs.hpp") << "// flows\n";
    std::ofstream(package / "include/NotesRAG/NotesRAG.hpp") << "// flows\n";
    const auto before = test::folderTree(out);
    const Result<fs::path> refused = exportEarlier(out);
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().message(),
        text::quotedPath(package.string()) +
            " already exists and was made by a flow export, so it is left as it is \u2014 choose another "
            "folder, or move it away and export again.");
    EXPECT_EQ(test::folderTree(out), before);
}

// A folder the switch-over works in swapped for a link at any moment of a re-export: nothing goes
// through the link, and once the folder is back the next export leaves the package whole.
TEST(KnowledgePackageSwitchTest, AFolderSwappedForALinkIsNeverWrittenThrough)
{
    test::TempDir dir("/dev/shm");
    // A runtime of two files: the switch-over is what is looked at, not the copy.
    const fs::path runtime = dir.path() / "runtime";
    fs::create_directories(runtime / "src");
    std::ofstream(runtime / "CMakeLists.txt") << "project(LumiskRuntime)\n";
    std::ofstream(runtime / "src/A.cpp") << "int a;\n";
    test::checkFolderSwaps(
        {dir.path() / "swaps",
         "NotesRAG",
         std::string(kKnowledgePackageMarker),
         [&](const fs::path& out) {
             model::BuildSettings settings;
             settings.index = model::IndexKind::hybrid;
             ASSERT_TRUE(writeRAGPackage("NotesRAG", out, settings, packageChunks(), runtime));
             std::ofstream(out / "NotesRAG/my-notes.txt") << "mine\n";
         },
         [&](const fs::path& out, const SwitchSeam& seam) {
             model::BuildSettings settings;
             settings.index = model::IndexKind::keyword;
             settings.topK = 3;
             const Result<fs::path> done = writeRAGPackage("NotesRAG", out, settings, packageChunks(),
                                                           runtime, ChunkSlicing{.chunks = 2}, seam);
             return done ? Status() : Status(done.error());
         },
         {"src"}});
}

}  // namespace
}  // namespace lumisk::query

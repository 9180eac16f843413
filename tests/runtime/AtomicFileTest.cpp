// Whole-file writes: written in blocks or at once, a failure part-way leaves the old file whole; a
// document's replacement goes through symlinks, keeps the file's permissions and group, and leaves a
// file another program changed alone, even when the writer is killed part-way.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lumisk/core/AtomicFile.hpp"
#include "support/TempDir.hpp"

namespace lumisk {
namespace {

TEST(AtomicFile, BlocksAreWrittenInOrder)
{
    test::TempDir folder;
    const auto path = folder.file("out.txt");
    const Status written = writeFileAtomically(path, [](const BlockSink& sink) {
        for (const char* block : {"one ", "two ", "three"}) ASSERT_TRUE(sink(block));
    });
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(test::readFile(path), "one two three");
}

TEST(AtomicFile, AFailurePartWayKeepsTheOldFileAndStopsTheBlocks)
{
    test::TempDir folder;
    const auto path = folder.write("out.txt", "old contents");
    const WriteFault fault{5};
    for (bool blocks : {true, false}) {
        std::vector<bool> answers;
        const Status written = blocks
                                   ? writeFileAtomically(
                                         path,
                                         [&](const BlockSink& sink) {
                                             for (const char* block : {"abc", "defg", "hij"})
                                                 answers.push_back(sink(block));
                                         },
                                         0666, &fault)
                                   : writeFileAtomically(path, std::string_view("abcdefghij"), 0666, &fault);
        ASSERT_FALSE(written);
        EXPECT_NE(written.error().message().find("Couldn't save \"" + path.string() + "\""),
                  std::string::npos);
        EXPECT_EQ(test::readFile(path), "old contents");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);  // no temp left
        if (blocks) {
            EXPECT_EQ(answers, (std::vector<bool>{true, false, false}));
        }
    }
}

// Saves cut short by a killed process leave temporary files as large as the file; the next save of
// that file removes those an earlier process left, and nothing else.
TEST(AtomicFile, ASaveRemovesTemporaryFilesThatEarlierSavesLeft)
{
    namespace fs = std::filesystem;
    test::TempDir folder;
    const auto path = folder.write("notes.lumisk", "old");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    // File times are coarser than the clock: "now" is set a little ahead so that a file written
    // this instant never counts as older than the process.
    const auto leave = [&](const std::string& name, bool fromEarlierProcess) {
        const auto file = folder.write(name, std::string(1000, 'x'));
        fs::last_write_time(
            file, fromEarlierProcess ? old : fs::file_time_type::clock::now() + std::chrono::seconds(1));
        return file;
    };
    const auto stale = leave(".notes.lumisk.saving-1B4E28BA-2FA1-11D2-883F-0016D3CCA427", true);
    const auto staleToo = leave(".notes.lumisk.saving-x", true);
    const auto inProgress = leave(".notes.lumisk.saving-0A0B", false);  // another process, saving now
    const auto otherFile = leave(".other.lumisk.saving-1B4E", true);
    const auto lookalike = leave("notes.lumisk.saving-1B4E", true);

    ASSERT_TRUE(writeFileAtomically(path, std::string_view("new")));
    EXPECT_EQ(test::readFile(path), "new");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(staleToo));
    EXPECT_TRUE(fs::exists(inProgress));
    EXPECT_TRUE(fs::exists(otherFile));
    EXPECT_TRUE(fs::exists(lookalike));
}

TEST(AtomicFile, AProducerThatThrowsLeavesNoTemporaryFile)
{
    test::TempDir folder;
    const auto path = folder.write("out.txt", "old contents");
    EXPECT_THROW((void)writeFileAtomically(path,
                                           [](const BlockSink& sink) {
                                               sink("partial");
                                               throw std::runtime_error("cut short");
                                           }),
                 std::runtime_error);
    EXPECT_EQ(test::readFile(path), "old contents");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

// Room reserved for blocks is filled from several threads at once, among blocks appended in order.
// The file holds every block in its place, and the identity of a small file carries the checksum of
// what it holds, though its blocks came out of order.
TEST(AtomicFile, ReservedRoomFilledFromSeveralThreadsHoldsTheBlocksInTheirPlaces)
{
    struct Case {
        const char* name;
        std::vector<std::size_t> blocks;  // the sizes of the blocks written side by side
    };
    const std::vector<Case> cases = {
        {"no room", {}},
        {"empty blocks", {0, 0}},
        {"small room", {1, 700, 3, 4096}},
        {"large room", {std::size_t{1} << 20, 5, 300'001, 0, 77}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> blocks;
        for (std::size_t k = 0; k < c.blocks.size(); ++k) {
            std::string block(c.blocks[k], '\0');
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>('a' + (i * 7 + k) % 26);
            blocks.push_back(std::move(block));
        }
        std::string expected = "head,";
        for (const std::string& block : blocks) expected += block;
        expected += ",middle,";
        for (const std::string& block : blocks) expected += block;
        expected += ",tail";

        test::TempDir folder;
        const auto path = folder.write("out.txt", "old contents");
        ReplaceOptions options;
        options.durability = Durability::unsynced;
        const auto fillSideBySide = [&](const BlockSink& sink) {
            std::size_t size = 0;
            for (const std::string& block : blocks) size += block.size();
            const std::optional<std::uint64_t> room = sink.reserve(size);
            ASSERT_TRUE(room);
            std::vector<std::thread> writers;
            std::uint64_t at = *room;
            // Backwards, so that no block can land in its place by following the one before.
            std::vector<std::uint64_t> offsets;
            for (const std::string& block : blocks) {
                offsets.push_back(at);
                at += block.size();
            }
            for (std::size_t k = blocks.size(); k-- > 0;)
                writers.emplace_back([&, k] { EXPECT_TRUE(sink.writeAt(offsets[k], blocks[k])); });
            for (std::thread& writer : writers) writer.join();
        };
        const Replacement replaced = replaceFile(
            path,
            [&](const BlockSink& sink) {
                ASSERT_TRUE(sink("head,"));
                fillSideBySide(sink);
                ASSERT_TRUE(sink(",middle,"));
                fillSideBySide(sink);
                ASSERT_TRUE(sink(",tail"));
            },
            options);
        ASSERT_TRUE(replaced.status) << replaced.status.error().message();
        EXPECT_TRUE(test::readFile(path) == expected) << "the blocks are not in their places";
        EXPECT_EQ(replaced.written.size, expected.size());
        EXPECT_EQ(replaced.written.checksum, smallFileChecksum(expected));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
    }
}

// Room that would take the file past a full disk is refused when it is reserved: nothing more is
// written, the old file stays and no temporary file is left.
TEST(AtomicFile, RoomPastAFullDiskIsRefusedAndKeepsTheOldFile)
{
    test::TempDir folder;
    const auto path = folder.write("out.txt", "old contents");
    const WriteFault fault{std::size_t{1} << 20};
    std::vector<bool> answers;
    const Status written = writeFileAtomically(
        path,
        [&](const BlockSink& sink) {
            answers.push_back(sink("head"));
            answers.push_back(sink.reserve(std::size_t{2} << 20).has_value());
            answers.push_back(sink.writeAt(4, "block"));
            answers.push_back(sink("tail"));
        },
        0666, &fault);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().message().find("Couldn't save \"" + path.string() + "\""), std::string::npos);
    EXPECT_EQ(answers, (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(test::readFile(path), "old contents");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

// ---- Identity of a file ----

TEST(ContentChecksum, IsTheSameHoweverTheBytesAreSplitIntoBlocks)
{
    for (std::size_t length : {0, 1, 7, 8, 9, 31, 32, 33, 64, 100, 1000}) {
        SCOPED_TRACE(length);
        std::string bytes(length, '\0');
        for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 37 % 256);
        const std::uint64_t whole = *smallFileChecksum(bytes);
        for (std::size_t block : {1, 5, 31, 32, 33}) {
            ContentChecksum pieces;
            for (std::size_t at = 0; at < length; at += block)
                pieces.add(std::string_view(bytes).substr(at, block));
            EXPECT_EQ(pieces.value(), whole) << "blocks of " << block;
        }
        // One byte changed anywhere, a stripe's lanes and the tail alike, changes the sum; so does
        // a zero byte more.
        for (std::size_t at = 0; at < length; ++at) {
            std::string changed = bytes;
            changed[at] = static_cast<char>(changed[at] ^ 1);
            EXPECT_NE(*smallFileChecksum(changed), whole) << "byte " << at;
        }
        EXPECT_NE(*smallFileChecksum(bytes + '\0'), whole);
    }
}

// A file's size, one past the checksummed limit, without writing its bytes.
std::filesystem::path sparseFile(const test::TempDir& folder, const char* name, std::uintmax_t size)
{
    const auto path = folder.write(name, "");
    std::filesystem::resize_file(path, size);
    return path;
}

TEST(FileIdentity, OnlyASmallFileCarriesAChecksumAndAMissingOneHasNoIdentity)
{
    test::TempDir folder;
    const auto small = folder.write("small.bin", "contents");
    const auto large = sparseFile(folder, "large.bin", kChecksummedFileBytes + 1);
    const auto smallIdentity = identifyFile(small);
    ASSERT_TRUE(smallIdentity && *smallIdentity);
    EXPECT_EQ((*smallIdentity)->checksum, smallFileChecksum("contents"));
    EXPECT_EQ((*smallIdentity)->size, 8u);
    const auto largeIdentity = identifyFile(large);
    ASSERT_TRUE(largeIdentity && *largeIdentity);
    EXPECT_FALSE((*largeIdentity)->checksum);
    const auto missing = identifyFile(folder.file("missing.bin"));
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

// Sets a file's modification time, as a program that writes a file and then restores its time does.
void setModified(const std::filesystem::path& path, std::int64_t seconds, std::int64_t nanoseconds)
{
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Replaces a file as another program saving it would: a new file renamed over it.
void replaceByRename(const test::TempDir& folder, const std::filesystem::path& path, std::string_view bytes)
{
    std::filesystem::rename(folder.write("elsewhere.tmp", bytes), path);
}

Replacement replaceWith(const std::filesystem::path& path, std::string_view bytes,
                        const ReplaceOptions& options)
{
    return replaceFile(
        path, [bytes](const BlockSink& sink) { sink(bytes); }, options);
}

// What another program may have done to the file since it was written: the save goes ahead exactly
// when nothing it would overwrite differs from what was written.
TEST(ReplaceFile, ASaveLeavesAFileThatAnotherProgramChangedAloneAndSaysWhatItFound)
{
    struct Case {
        const char* name;
        std::function<void(const test::TempDir&, const std::filesystem::path&, const FileIdentity&)> change;
        bool changed;
    };
    const Case cases[] = {
        {"nothing", [](auto&, auto&, auto&) {}, false},
        {"replaced by a rename",
         [](auto& folder, auto& path, auto&) { replaceByRename(folder, path, "theirs!"); }, true},
        {"rewritten in place, longer",
         [](auto& folder, auto&, auto&) { folder.write("doc.txt", "theirs, longer"); }, true},
        // Same size, and the time put back: only the contents tell.
        {"rewritten in place within the same clock tick",
         [](auto& folder, auto& path, auto& written) {
             folder.write("doc.txt", "MINE v1");
             setModified(path, written.modifiedSeconds, written.modifiedNanoseconds);
         },
         true},
        {"replaced by a rename with the same bytes",
         [](auto& folder, auto& path, auto&) { replaceByRename(folder, path, "mine v1"); }, false},
        {"touched",
         [](auto&, auto& path, auto& written) { setModified(path, written.modifiedSeconds + 60, 5); }, false},
        {"removed", [](auto&, auto& path, auto&) { std::filesystem::remove(path); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        const auto path = folder.file("doc.txt");
        const Replacement first = replaceWith(path, "mine v1", {});
        ASSERT_TRUE(first.status.ok()) << first.status.error().message();
        EXPECT_FALSE(first.found);
        c.change(folder, path, first.written);
        const std::string before = test::readFile(path);

        ReplaceOptions options;
        options.expected = first.written;
        const Replacement second = replaceWith(path, "mine v2", options);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);  // no temp left
        if (!c.changed) {
            ASSERT_TRUE(second.status.ok()) << second.status.error().message();
            EXPECT_FALSE(second.found);
            EXPECT_EQ(test::readFile(path), "mine v2");
            continue;
        }
        ASSERT_FALSE(second.status.ok());
        EXPECT_EQ(second.status.error().message(),
                  "\"" + path.string() + "\" has been changed by another application.");
        EXPECT_EQ(test::readFile(path), before);
        ASSERT_TRUE(second.found);
        EXPECT_EQ(second.found, *identifyFile(path));
        // Told to go ahead over what it found, it does; had that changed once more, it would ask again.
        options.expected = second.found;
        EXPECT_TRUE(replaceWith(path, "mine v2", options).status.ok());
        EXPECT_EQ(test::readFile(path), "mine v2");
    }
}

// A file too large to read again is judged by which file it is and its time alone.
TEST(ReplaceFile, ALargeFileIsJudgedByItsIdentityAndTime)
{
    test::TempDir folder;
    const auto path = sparseFile(folder, "large.bin", kChecksummedFileBytes + 1);
    const auto read = identifyFile(path);
    ASSERT_TRUE(read && *read);
    const FileIdentity known = **read;
    EXPECT_TRUE(holdsTheSameFile(known, **identifyFile(path)));
    setModified(path, known.modifiedSeconds + 1, known.modifiedNanoseconds);  // same bytes, a new time
    EXPECT_FALSE(holdsTheSameFile(known, **identifyFile(path)));
    FileIdentity elsewhere = known;
    elsewhere.inode += 1;
    EXPECT_FALSE(holdsTheSameFile(elsewhere, known));
    EXPECT_TRUE(holdsTheSameFile(known, known));
}

// ---- Symlinks ----

TEST(ReplaceFile, ASaveThroughASymlinkReplacesTheFileItLeadsToAndKeepsTheLink)
{
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        // Makes the link "doc.txt" in `links` and returns the file it leads to.
        std::function<fs::path(const fs::path& links, const fs::path& files)> make;
        bool targetExists = true;
    };
    const Case cases[] = {
        {"relative, same folder",
         [](const fs::path& links, const fs::path&) {
             fs::create_symlink("real.txt", links / "doc.txt");
             return links / "real.txt";
         }},
        {"relative, other folder",
         [](const fs::path& links, const fs::path& files) {
             fs::create_symlink(fs::path("..") / files.filename() / "real.txt", links / "doc.txt");
             return files / "real.txt";
         }},
        {"absolute",
         [](const fs::path& links, const fs::path& files) {
             fs::create_symlink(files / "real.txt", links / "doc.txt");
             return files / "real.txt";
         }},
        {"a link to a link",
         [](const fs::path& links, const fs::path& files) {
             fs::create_symlink(files / "real.txt", files / "middle.txt");
             fs::create_symlink(files / "middle.txt", links / "doc.txt");
             return files / "real.txt";
         }},
        {"dangling",
         [](const fs::path& links, const fs::path& files) {
             fs::create_symlink(files / "new.txt", links / "doc.txt");
             return files / "new.txt";
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir root;
        const fs::path links = root.file("links");
        const fs::path files = root.file("files");
        fs::create_directories(links);
        fs::create_directories(files);
        const fs::path target = c.make(links, files);
        if (c.targetExists) std::ofstream(target) << "old";
        const fs::path link = links / "doc.txt";
        const fs::path linkText = fs::read_symlink(link);

        ReplaceOptions options;
        options.throughLinks = true;
        options.keepPermissions = true;
        for (const char* contents : {"first save", "second save"}) {
            const Replacement saved = replaceWith(link, contents, options);
            ASSERT_TRUE(saved.status.ok()) << saved.status.error().message();
            ASSERT_TRUE(fs::is_symlink(link));
            EXPECT_EQ(fs::read_symlink(link), linkText);
            EXPECT_EQ(test::readFile(target), contents);
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        }
        // No temporary file is left anywhere.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root.path()))
            EXPECT_EQ(entry.path().filename().string().find(".saving-"), std::string::npos) << entry.path();
    }
}

TEST(ReplaceFile, WithoutFollowingLinksASaveReplacesTheLinkItself)
{
    namespace fs = std::filesystem;
    test::TempDir folder;
    const auto target = folder.write("real.txt", "old");
    fs::create_symlink("real.txt", folder.file("doc.txt"));
    ASSERT_TRUE(writeFileAtomically(folder.file("doc.txt"), std::string_view("new")));
    EXPECT_FALSE(fs::is_symlink(folder.file("doc.txt")));
    EXPECT_EQ(test::readFile(target), "old");
}

TEST(ReplaceFile, ALoopOfLinksIsRefusedAndNothingIsWritten)
{
    namespace fs = std::filesystem;
    test::TempDir folder;
    fs::create_symlink("b.txt", folder.file("a.txt"));
    fs::create_symlink("a.txt", folder.file("b.txt"));
    ReplaceOptions options;
    options.throughLinks = true;
    const Replacement saved = replaceWith(folder.file("a.txt"), "x", options);
    ASSERT_FALSE(saved.status.ok());
    EXPECT_NE(saved.status.error().message().find("Couldn't save \"" + folder.file("a.txt").string() + "\""),
              std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), {}), 2);
}

// ---- Permissions ----

mode_t modeOf(const std::filesystem::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

// Sets the process's umask while it lives.
class Umask {
public:
    explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
    ~Umask() { ::umask(previous_); }

private:
    mode_t previous_;
};

TEST(ReplaceFile, ASaveKeepsTheFilesPermissionsAndANewFileFollowsTheUmask)
{
    ReplaceOptions keeping;
    keeping.keepPermissions = true;
    for (mode_t mode : {0600, 0640, 0664, 0444}) {
        SCOPED_TRACE(mode);
        const Umask umask(022);  // would make 0644 of a new file
        test::TempDir folder;
        const auto path = folder.write("doc.txt", "old");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        for (const char* contents : {"first", "second"}) {
            ASSERT_TRUE(replaceWith(path, contents, keeping).status.ok());
            EXPECT_EQ(modeOf(path), mode);
            EXPECT_EQ(test::readFile(path), contents);
        }
    }
    for (mode_t mask : {000, 022, 027, 077}) {
        SCOPED_TRACE(mask);
        const Umask umask(mask);
        test::TempDir folder;
        ASSERT_TRUE(replaceWith(folder.file("new.txt"), "new", keeping).status.ok());
        EXPECT_EQ(modeOf(folder.file("new.txt")), 0666 & ~mask);
    }
}

// A group other than the user's own that this user may give a file: any for root, else one of the
// user's other groups.
std::optional<gid_t> anotherGroup()
{
    if (::geteuid() == 0) return ::getegid() + 4242;
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<std::size_t>(i)] != ::getegid()) return groups[static_cast<std::size_t>(i)];
    return std::nullopt;
}

TEST(ReplaceFile, ASaveKeepsTheFilesGroup)
{
    const std::optional<gid_t> group = anotherGroup();
    if (!group) GTEST_SKIP() << "this user belongs to one group only";
    test::TempDir folder;
    const auto path = folder.write("doc.txt", "old");
    ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), *group), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
    ReplaceOptions keeping;
    keeping.keepPermissions = true;
    ASSERT_TRUE(replaceWith(path, "new", keeping).status.ok());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, *group);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
}

// ---- A writer killed part-way ----

// The writer runs in a child process, which stops at `where` and is killed there with SIGKILL; with
// every check of a document's save in place (through a link, keeping the mode, expecting the file it
// read), the file is then whole: the old one or the new one, never a mix, with its mode and its link.
TEST(ReplaceFile, AWriterKilledPartWayLeavesTheOldOrTheNewFileWhole)
{
    namespace fs = std::filesystem;
    enum class Where { whileWriting, beforeTheRename, afterTheRename };
    struct Case {
        const char* name;
        Where where;
        bool newFile;
    };
    const Case cases[] = {
        {"while writing", Where::whileWriting, false},
        {"before the rename", Where::beforeTheRename, false},
        {"after the rename", Where::afterTheRename, true},
    };
    const std::string oldContents(100000, 'o');
    const std::string newContents(300000, 'n');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        const auto target = folder.write("real.lumisk", oldContents);
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        fs::create_symlink("real.lumisk", folder.file("doc.lumisk"));
        const auto read = identifyFile(target);
        ASSERT_TRUE(read && *read);

        int stopped[2];  // the child says where it stopped
        ASSERT_EQ(::pipe(stopped), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(stopped[0]);
            const auto stopHere = [&] {
                const char here = 'x';
                (void)!::write(stopped[1], &here, 1);
                for (;;) ::pause();
            };
            ReplaceOptions options;
            options.throughLinks = true;
            options.keepPermissions = true;
            options.expected = **read;
            if (c.where == Where::beforeTheRename) options.beforeRename = stopHere;
            const Replacement saved = replaceFile(
                folder.file("doc.lumisk"),
                [&](const BlockSink& sink) {
                    sink(std::string_view(newContents).substr(0, 1000));
                    if (c.where == Where::whileWriting) stopHere();
                    sink(std::string_view(newContents).substr(1000));
                },
                options);
            if (!saved.status.ok()) ::_exit(1);
            stopHere();
        }
        ::close(stopped[1]);
        char here = 0;
        ASSERT_EQ(::read(stopped[0], &here, 1), 1);
        ::close(stopped[0]);
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        EXPECT_TRUE(fs::is_symlink(folder.file("doc.lumisk")));
        EXPECT_TRUE(test::readFile(target) == (c.newFile ? newContents : oldContents));
        EXPECT_EQ(modeOf(target), 0640u);
        // What a writer killed mid-write leaves is readable by the owner alone.
        if (c.where == Where::whileWriting) {
            int left = 0;
            for (const fs::directory_entry& entry : fs::directory_iterator(folder.path())) {
                if (entry.path().filename().string().find(".saving-") == std::string::npos) continue;
                ++left;
                EXPECT_EQ(modeOf(entry.path()) & 077, 0u) << entry.path();
            }
            EXPECT_EQ(left, 1);
        }
        // The next save replaces the file as it was left, and goes ahead only over the file it read.
        ReplaceOptions next;
        next.throughLinks = true;
        next.expected = **read;
        EXPECT_EQ(replaceWith(folder.file("doc.lumisk"), "next", next).status.ok(), !c.newFile);
    }
}

TEST(ReadRegularFile, ReadsAFileOfSeveralBlocksWhole)
{
    test::TempDir folder;
    std::string bytes(3 * (std::size_t{1} << 20) + 5, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    const auto path = folder.write("big.bin", bytes);
    const auto read = readRegularFile(path);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_TRUE(*read == bytes);
}

// Another program writing the file while it is read: each change ends in an error that says so.
TEST(ReadRegularFile, AFileThatChangesWhileItIsReadIsRefused)
{
    const std::string contents(4096, 'x');
    struct Case {
        const char* name;
        std::size_t afterBytes;
        std::function<void(const std::filesystem::path&)> change;
    };
    const auto resize = [](std::uintmax_t size) {
        return [size](const std::filesystem::path& path) { std::filesystem::resize_file(path, size); };
    };
    const auto append = [](const std::filesystem::path& path) {
        std::ofstream(path, std::ios::binary | std::ios::app) << "more";
    };
    const Case cases[] = {
        {"cut short before the first read", 0, resize(1000)},
        {"cut short half way", 2048, resize(1000)},
        {"emptied half way", 2048, resize(0)},
        {"extended half way", 2048, append},
        {"extended after the last byte", 4096, append},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        const auto path = folder.write("data.bin", contents);
        const ReadFault fault{c.afterBytes, [&] { c.change(path); }};
        const auto read = readRegularFile(path, contents.size() * 2, &fault);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message(), "Couldn't read \"" + path.string() +
                                              "\": it changed while it was read \u2014 another program is "
                                              "writing it; try again once it is done.");
    }
}

TEST(ReadRegularFile, AFileReplacedWhileItIsReadIsReadAsItWasOpened)
{
    test::TempDir folder;
    const std::string contents(4096, 'a');
    const auto path = folder.write("data.bin", contents);
    const auto replacement = folder.write("new.bin", "short");
    const ReadFault fault{100, [&] { std::filesystem::rename(replacement, path); }};
    const auto read = readRegularFile(path, contents.size(), &fault);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, contents);
    EXPECT_EQ(test::readFile(path), "short");
}

}  // namespace
}  // namespace lumisk

// Whole-file writes: written in blocks or at once, a failure part-way leaves the old file whole.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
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
        EXPECT_NE(written.error().message().find("Couldn't save \"out.txt\""), std::string::npos);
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
        EXPECT_EQ(
            read.error().message(),
            "Couldn't read \"data.bin\": it changed while it was read \u2014 another program is writing it; "
            "try again once it is done.");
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

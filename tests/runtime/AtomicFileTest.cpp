// Whole-file writes: written in blocks or at once, a failure part-way leaves the old file whole.
#include <gtest/gtest.h>

#include <filesystem>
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
        const Status written =
            blocks ? writeFileAtomically(
                         path,
                         [&](const BlockSink& sink) {
                             for (const char* block : {"abc", "defg", "hij"}) answers.push_back(sink(block));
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

}  // namespace
}  // namespace lumisk

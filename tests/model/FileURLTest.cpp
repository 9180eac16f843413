// A source's fileURL: a path that is UTF-8 as it stands, any other as a percent-encoded file URL
// that stays text, saves as a bookmark and leads back to the very bytes of the path.
#include <gtest/gtest.h>

#include "lumisk/text/Text.hpp"
#include "model/ProjectFile.hpp"
#include "model/RagRecords.hpp"

namespace lumisk::model {
namespace {

TEST(FileURL, UTF8PathsStandAsTheyAre)
{
    for (const std::string path : {"/tmp/notes/ünïcode.md", "/a b/100%.md", "/file:/x.md"}) {
        EXPECT_EQ(fileURLForPath(path), path);
        EXPECT_EQ(pathOfFileURL(path), path);
    }
}

TEST(FileURL, OtherPathsBecomeTextThatLeadsBack)
{
    EXPECT_EQ(fileURLForPath("/tmp/caf\xFF.md"), "file:///tmp/caf%FF.md");
    // Every byte but NUL and "/" may stand in a name.
    std::string name;
    for (int byte = 1; byte < 256; ++byte)
        if (byte != '/') name += static_cast<char>(byte);
    const std::string path = "/tmp/" + name;
    const std::string url = fileURLForPath(path);
    EXPECT_TRUE(text::isValidUtf8(url));
    EXPECT_EQ(pathOfFileURL(url), path);
    // Saved as a bookmark and read back.
    const auto bookmark = makeBookmark(url);
    ASSERT_TRUE(bookmark);
    EXPECT_EQ(resolveBookmark(*bookmark), url);
}

TEST(FileURL, RefusesWhatNamesNoAbsolutePath)
{
    for (const std::string& bad :
         {std::string(), std::string("relative.md"), std::string("file://relative.md"),
          std::string("file:///a%0"), std::string("file:///a%zz"), std::string("file:///a%00b"),
          std::string("file://"), std::string("/a\0b", 4)}) {
        EXPECT_FALSE(pathOfFileURL(bad)) << bad;
        EXPECT_FALSE(makeBookmark(bad)) << bad;
        EXPECT_FALSE(resolveBookmark(wire::Bytes(bad.begin(), bad.end()))) << bad;
    }
}

}  // namespace
}  // namespace lumisk::model

// Cutting a child's output into lines as it arrives, and keeping all of it.
#include <gtest/gtest.h>

#include <QProcess>
#include <string>
#include <vector>

#include "runner/ChildProcess.hpp"
#include "runner/StreamingLineCollector.hpp"
#include "support/Await.hpp"

namespace lumisk::runner {
namespace {

struct Recorder {
    std::vector<std::string> lines;
    StreamingLineCollector collector{[this](const std::string& line) { lines.push_back(line); }};
};

TEST(StreamingLineCollectorTest, CutsLinesOnLineFeedsOnly)
{
    Recorder r;
    r.collector.append("a\r\nb");
    EXPECT_EQ(r.lines, (std::vector<std::string>{"a\r"}));
    r.collector.flushPending();
    EXPECT_EQ(r.lines, (std::vector<std::string>{"a\r", "b"}));
    EXPECT_EQ(r.collector.text(), "a\r\nb");

    Recorder empties;
    empties.collector.append("x\n\ny\n");
    empties.collector.flushPending();  // a final line feed gives no extra line
    EXPECT_EQ(empties.lines, (std::vector<std::string>{"x", "", "y"}));
}

TEST(StreamingLineCollectorTest, ALineSplitBetweenChunksIsDeliveredWhole)
{
    Recorder r;
    r.collector.append("hel");
    EXPECT_TRUE(r.lines.empty());
    r.collector.append("lo\nwor");
    EXPECT_EQ(r.lines, (std::vector<std::string>{"hello"}));
    // A character split between chunks decodes whole: "é" is C3 A9.
    r.collector.append("ld \xC3");
    r.collector.append("\xA9\n");
    EXPECT_EQ(r.lines, (std::vector<std::string>{"hello", "world \xC3\xA9"}));
}

TEST(StreamingLineCollectorTest, InvalidBytesBecomeReplacementCharacters)
{
    Recorder r;
    r.collector.append("ok \xFF here\n\xEF\xBF\xBD kept\n");
    EXPECT_EQ(r.lines, (std::vector<std::string>{"ok \xEF\xBF\xBD here", "\xEF\xBF\xBD kept"}));
    EXPECT_EQ(r.collector.text(), "ok \xEF\xBF\xBD here\n\xEF\xBF\xBD kept\n");
    EXPECT_EQ(decodeWithReplacement("\xC3"), "\xEF\xBF\xBD");
}

TEST(StreamingLineCollectorTest, WithoutACallbackItOnlyKeepsTheBytes)
{
    StreamingLineCollector silent;
    EXPECT_EQ(silent.text(), "");
    silent.append("a\nb");
    silent.flushPending();
    EXPECT_EQ(silent.text(), "a\nb");
}

// The collectors drained on a real child: a silent one, one with lines and no final line feed.
TEST(StreamingLineCollectorTest, DrainsAChildToItsEnd)
{
    struct Case {
        const char* script;
        std::vector<std::string> lines;
        std::string text;
    };
    const Case cases[] = {
        {"true", {}, ""},
        {"printf 'one\\ntwo'", {"one", "two"}, "one\ntwo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Recorder r;
        StreamingLineCollector silent;
        QProcess* process = newChildProcess("sh", {"-c", c.script});
        r.collector.drain(*process, QProcess::StandardOutput);
        silent.drain(*process, QProcess::StandardError);
        const ProcessEnd end = test::wait(runToEnd(process));
        EXPECT_TRUE(end.launched);
        EXPECT_EQ(r.lines, c.lines);
        EXPECT_EQ(r.collector.text(), c.text);
        EXPECT_EQ(silent.text(), "");
    }
}

}  // namespace
}  // namespace lumisk::runner

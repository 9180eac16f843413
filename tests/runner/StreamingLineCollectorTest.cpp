// Cutting a child's output into lines as it arrives, and keeping all of it.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <chrono>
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

// The collectors drained on a real child: a silent one, one with lines and no final line feed, one
// whose background process writes after the child has exited (it waits until the child is gone and
// reaped), and standard error merged into standard output.
TEST(StreamingLineCollectorTest, DrainsAChildToItsEnd)
{
    struct Case {
        const char* script;
        bool merged;
        std::vector<std::string> lines;
        std::string text;
    };
    const Case cases[] = {
        {"true", false, {}, ""},
        {"printf 'one\\ntwo'", false, {"one", "two"}, "one\ntwo"},
        {"echo early; (while kill -0 $$ 2>/dev/null; do sleep 0.05; done; sleep 0.2; echo late) &",
         false,
         {"early", "late"},
         "early\nlate\n"},
        {"echo out; echo err >&2; (while kill -0 $$ 2>/dev/null; do sleep 0.05; done; echo late >&2) &",
         true,
         {"out", "err", "late"},
         "out\nerr\nlate\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Recorder r;
        StreamingLineCollector silent;
        QProcess* process = newChildProcess("sh", {"-c", c.script});
        if (c.merged) process->setProcessChannelMode(QProcess::MergedChannels);
        r.collector.drain(*process, QProcess::StandardOutput);
        if (!c.merged) silent.drain(*process, QProcess::StandardError);
        const ProcessEnd end = test::wait(runToEnd(process));
        EXPECT_TRUE(end.launched);
        EXPECT_EQ(end.exitStatus, 0);
        EXPECT_EQ(r.lines, c.lines);
        EXPECT_EQ(r.collector.text(), c.text);
        EXPECT_EQ(silent.text(), "");
    }
}

// A background process that holds the output open and never closes it doesn't hold the run: reading
// ends a while after the child has exited, with what was written, while that process still runs.
TEST(StreamingLineCollectorTest, ReadingEndsAfterTheChildWhateverHoldsTheOutput)
{
    Recorder r;
    ChildOptions options;
    options.outputAfterExit = std::chrono::milliseconds(200);
    QProcess* process = newChildProcess("sh", {"-c", "echo before; sleep 60 & echo $!"}, options);
    r.collector.drain(*process, QProcess::StandardOutput);
    const ProcessEnd end = test::wait(runToEnd(process));
    EXPECT_TRUE(end.launched);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0], "before");
    const pid_t holder = static_cast<pid_t>(std::stol(r.lines[1]));
    ASSERT_GT(holder, 1);
    EXPECT_EQ(::kill(holder, 0), 0);  // still holding the output
    ::kill(holder, SIGTERM);
}

}  // namespace
}  // namespace lumisk::runner

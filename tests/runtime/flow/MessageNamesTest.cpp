// A name that would hide something or break a line, through the runner's console lines: the step that
// names the agent, and the failure that names it and quotes the server's reply.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "FlowFixture.hpp"
#include "support/MessageNames.hpp"

namespace lumisk::flow::testing {
namespace {

using test::ScriptedReply;

class MessageNamesTest : public FlowFixture {};

TEST_F(MessageNamesTest, TheRunnersLinesShowNamesAndServerRepliesEscapedAndCut)
{
    for (const test::HidingName& row : test::hidingNames()) {
        SCOPED_TRACE(row.shown);
        // The server's reply names the agent too.
        const nlohmann::json body = {{"error", {{"message", row.name}}}};
        server.enqueue(ScriptedReply::httpStatus(500, body.dump()));
        WireFlowSpec spec = flowSpec(agentSpec(row.name, "Answer."), single(endAt("done", true)));
        ASSERT_EQ(run(runRequest(std::move(spec), R"({"message":"hi"})")), RunExit::failed);

        ASSERT_FALSE(sink.console.empty());
        EXPECT_EQ(sink.console.front(), "\u25B8 Running \u201C" + row.shown + "\u201D\u2026");
        const std::string& failure = sink.console.back();
        EXPECT_EQ(failure.rfind("\u2717 \u201C" + row.shown + "\u201D: ", 0), 0u) << failure;
        // A server's text has its control characters as spaces, and is cut later than a name.
        std::string reply = test::uncut(row.shown);
        for (std::size_t at = reply.find("\\n"); at != std::string::npos; at = reply.find("\\n"))
            reply.replace(at, 2, " ");
        EXPECT_NE(failure.find("Internal Server Error: " + reply), std::string::npos) << failure;
        for (const std::string& line : sink.console) EXPECT_FALSE(test::holdsHiddenCharacters(line)) << line;
    }
}

}  // namespace
}  // namespace lumisk::flow::testing

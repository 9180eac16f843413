// A name or a value that would hide something or break a line, through every line the runner prints: each
// console line shows it escaped (and a name or a value cut), the result line and the trace events carry
// it whole, and the trace reads back as the very text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "FlowFixture.hpp"
#include "support/MessageNames.hpp"

namespace lumisk::flow::testing {
namespace {

using test::ScriptedReply;
using Op = wire::WireBranchOperator;

class MessageNamesTest : public FlowFixture {};

// A hostile text, how a console line names it (escaped, cut), and how a whole line prints it.
struct Hostile {
    std::string text;
    std::string shown;
    std::string printed;
};

std::vector<Hostile> hostileTexts()
{
    std::vector<Hostile> rows;
    for (const test::HidingName& row : test::hidingNames())
        if (row.name.find('\n') == std::string::npos) rows.push_back({row.name, row.shown, row.printed});
    // A line break prints as U+2028 where the whole text goes; a separator the text holds is escaped.
    // (The names with a line break are left to this row: a console line's output splits there.)
    rows.push_back({"two\nlines\u2029", "two\\nlines\\u2029", "two\u2028lines\\u2029"});
    rows.push_back({std::string(10000, 'n'), std::string(100, 'n') + "\u2026", std::string(10000, 'n')});
    return rows;
}

TEST_F(MessageNamesTest, EveryLineOfARunShowsNamesAndValuesEscapedAndTheTraceCarriesThemWhole)
{
    for (const Hostile& row : hostileTexts()) {
        SCOPED_TRACE(row.shown);
        const std::string& h = row.text;
        const std::string reply = nlohmann::json(h).dump();
        // An enumeration agent routes by the case h to an object agent, whose field is branched on; the
        // tool and the writer named h lead to the End named h.
        WireAgentSpec router =
            agentSpec(h, "Sort.", AgentOutputKind::enumeration({enumCase(h), enumCase("other")}));
        WireAgentSpec reader = agentSpec(h, "Read.", AgentOutputKind::object({property("status")}));
        WireAgentSpec writer = agentSpec(h, "Write.");
        WireFlowDestination tool = toolThen(h, h, agentThen(writer, single(endAt(h, true))));
        std::map<std::string, WireFlowDestination> routes;
        routes.emplace(h, agentThen(reader, single(branchOn("status", Op::equals, h, std::move(tool),
                                                            endAt("other", false)))));
        routes.emplace("other", endAt("other", false));
        server.enqueue(ScriptedReply::text(reply));
        server.enqueue(ScriptedReply::text(nlohmann::json{{"status", h}}.dump()));
        server.enqueue(ScriptedReply::text(h));
        EXPECT_EQ(
            run(runRequest(flowSpec(std::move(router), byCase(std::move(routes))), R"({"message":"hi"})")),
            RunExit::completed);

        const std::string running = "\u25B8 Running \u201C" + row.shown + "\u201D\u2026";
        EXPECT_EQ(sink.console.size(), 10u);
        if (sink.console.size() != 10u) continue;
        EXPECT_EQ(sink.console[0], running);
        EXPECT_EQ(sink.console[1], row.printed);  // the case the model chose, as its output
        EXPECT_EQ(sink.console[2], "\u25B8 Route \u201C" + row.shown + "\u201D");
        EXPECT_EQ(sink.console[3], running);
        // The object output is printed as its JSON, which reads back as the object.
        EXPECT_FALSE(test::printedLineHides(sink.console[4])) << sink.console[4];
        EXPECT_EQ(nlohmann::json::parse(sink.console[4], nullptr, false), (nlohmann::json{{"status", h}}));
        EXPECT_EQ(sink.console[5],
                  "\u25B8 Branch: status equals " + row.shown + " (got " + row.shown + ") -> true");
        EXPECT_EQ(sink.console[6], "\u25B8 Called \u201C" + row.shown + "\u201D");
        EXPECT_EQ(sink.console[7], running);
        EXPECT_EQ(sink.console[8], row.printed);  // the writer's text output, whole
        EXPECT_EQ(sink.console[9], "\u25B8 Finished at End (." + row.shown + ")");

        // The result line carries the output whole; every other standard-output line is an event that
        // reads back as the text it carried.
        EXPECT_EQ(results(), std::vector<std::string>{row.printed});
        for (const std::string& line : sink.output) {
            if (!line.starts_with("RESULT: ")) {
                EXPECT_FALSE(test::printedLineHides(line)) << line;
            }
        }
        std::vector<std::string> nodes;
        for (const Event& event : events())
            if (event.node) nodes.push_back(*event.node);
        EXPECT_EQ(nodes, std::vector<std::string>(nodes.size(), h));
        // Each event once at least; its first (the last output's, last) carries the text whole.
        const auto detailOf = [&](const std::string& kind, bool last = false) {
            const std::vector<Event> found = eventsOf(kind);
            EXPECT_FALSE(found.empty()) << kind;
            return found.empty() ? std::string("<no " + kind + " event>")
                                 : (last ? found.back() : found.front()).detail;
        };
        EXPECT_EQ(detailOf("routeTaken"), h);
        EXPECT_EQ(detailOf("toolCalled"), h);
        EXPECT_EQ(detailOf("outputReceived", true), h);
        EXPECT_EQ(detailOf("flowFinished"), h);
        EXPECT_EQ(detailOf("branch"), "status equals " + h + " (got " + h + ") -> true");
    }
}

TEST_F(MessageNamesTest, AMadeUpCaseAndAServersReplyAreShownEscapedAndCut)
{
    for (const test::HidingName& row : test::hidingNames()) {
        SCOPED_TRACE(row.shown);
        // The model answers with a case the agent doesn't have.
        server.enqueue(ScriptedReply::text(nlohmann::json(row.name).dump()));
        WireAgentSpec router = agentSpec("Router", "Sort.", AgentOutputKind::enumeration({enumCase("a")}));
        EXPECT_EQ(
            run(runRequest(flowSpec(std::move(router), single(endAt("done", true))), R"({"message":"hi"})")),
            RunExit::failed);
        EXPECT_FALSE(sink.console.empty());
        if (!sink.console.empty()) {
            EXPECT_NE(
                sink.console.back().find("isn't one of the output's cases: \"" + test::uncut(row.shown)),
                std::string::npos)
                << sink.console.back();
        }
        for (const std::string& line : sink.console) EXPECT_FALSE(test::holdsHiddenCharacters(line)) << line;
        for (const std::string& line : sink.output) EXPECT_FALSE(test::holdsHiddenCharacters(line)) << line;

        // The server's reply names the agent too.
        const nlohmann::json body = {{"error", {{"message", row.name}}}};
        server.enqueue(ScriptedReply::httpStatus(500, body.dump()));
        WireFlowSpec spec = flowSpec(agentSpec(row.name, "Answer."), single(endAt("done", true)));
        EXPECT_EQ(run(runRequest(std::move(spec), R"({"message":"hi"})")), RunExit::failed);

        EXPECT_FALSE(sink.console.empty());
        if (sink.console.empty()) continue;
        EXPECT_EQ(sink.console.front(), "\u25B8 Running \u201C" + row.shown + "\u201D\u2026");
        const std::string& failure = sink.console.back();
        EXPECT_EQ(failure.rfind("\u2717 \u201C" + row.shown + "\u201D: ", 0), 0u) << failure;
        // A server's text has its control characters as spaces, and is cut later than a name.
        std::string said = test::uncut(row.shown);
        for (std::size_t at = said.find("\\n"); at != std::string::npos; at = said.find("\\n"))
            said.replace(at, 2, " ");
        EXPECT_NE(failure.find("Internal Server Error: " + said), std::string::npos) << failure;
        for (const std::string& line : sink.console) EXPECT_FALSE(test::holdsHiddenCharacters(line)) << line;
    }
}

}  // namespace
}  // namespace lumisk::flow::testing

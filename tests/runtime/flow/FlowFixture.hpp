/*
 * Builds flow specs in memory, runs them, and lets a test ask what was printed. The builder
 * functions nest from the inside out: an end goes into an agent, tool or branch step, steps go
 * into a routing, and flowSpec and runRequest wrap the whole. FlowFixture::run hands the request
 * to a new engine that prints into the shared sink, and events() and results() then split the
 * sink's output lines between them. They read whatever the sink holds at that moment, so a run has
 * to come first.
 */
#pragma once
// Compiled flows written by hand, and runs of the flow engine against the scripted stand-in server
// whose printed lines are kept for the test to read as the studio reads them.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "lumisk/flow/FlowEngine.hpp"
#include "lumisk/flow/FlowOutput.hpp"
#include "lumisk/wire/WireRecords.hpp"
#include "runtime/llm/ModelFixture.hpp"

namespace lumisk::flow::testing {

using wire::AgentOutputKind;
using wire::WireAgentSpec;
using wire::WireFlowDestination;
using wire::WireFlowRouting;
using wire::WireFlowRunRequest;
using wire::WireFlowSpec;

// Keeps every line a run prints.
class RecordingSink final : public FlowSink {
public:
    // Copies the view into a string of the sink's own, so a kept line outlives the buffer it was
    // printed from.
    void outputLine(std::string_view line) override { output.emplace_back(line); }
    void consoleLine(std::string_view line) override { console.emplace_back(line); }

    // Trace events and results share this list in print order; a result is told apart by its
    // "RESULT: " prefix.
    std::vector<std::string> output;
    std::vector<std::string> console;
};

inline WireAgentSpec agentSpec(std::string name, std::string instructions,
                               AgentOutputKind output = AgentOutputKind::text())
{
    WireAgentSpec agent;
    agent.name = std::move(name);
    agent.instructions = std::move(instructions);
    agent.output = std::move(output);
    return agent;
}

inline wire::AgentEnumCase enumCase(std::string name)
{
    wire::AgentEnumCase c;
    c.name = std::move(name);
    return c;
}

inline wire::AgentProperty property(std::string name, wire::PropertyKind kind = wire::PropertyKind::string())
{
    wire::AgentProperty p;
    p.name = std::move(name);
    p.kind = std::move(kind);
    return p;
}

inline WireFlowDestination endAt(std::string caseName, bool carriesOutput)
{
    // The inner braces pick the kind of step and the outer ones wrap it as a destination; the
    // builders below repeat this shape for their own kinds.
    return {WireFlowDestination::End{std::move(caseName), carriesOutput}};
}

inline WireFlowRouting single(WireFlowDestination destination)
{
    return {WireFlowRouting::Single{std::move(destination)}};
}

inline WireFlowRouting byCase(std::map<std::string, WireFlowDestination> destinations)
{
    return {WireFlowRouting::ByCase{std::move(destinations)}};
}

inline WireFlowDestination agentThen(WireAgentSpec agent, WireFlowRouting next)
{
    return {WireFlowDestination::Agent{std::move(agent), std::move(next)}};
}

inline WireFlowDestination toolThen(std::string name, std::string mockResponse, WireFlowDestination next)
{
    return {WireFlowDestination::Tool{wire::WireToolSpec{std::move(name), std::move(mockResponse)},
                                      std::move(next)}};
}

inline WireFlowDestination branchOn(std::string field, wire::WireBranchOperator op, std::string value,
                                    WireFlowDestination then, WireFlowDestination otherwise)
{
    return {WireFlowDestination::Branch{std::move(field), op, std::move(value), std::move(then),
                                        std::move(otherwise)}};
}

inline WireFlowSpec flowSpec(WireAgentSpec first, WireFlowRouting routing, std::int64_t maxHops = 10)
{
    WireFlowSpec spec;
    spec.name = "Test flow";
    spec.maxHops = maxHops;
    spec.maxHistoryTokens = 2000;
    spec.firstAgent = std::move(first);
    spec.routing = std::move(routing);
    return spec;
}

inline WireFlowRunRequest runRequest(WireFlowSpec spec, std::string inputJSON,
                                     std::string packageDirectory = {})
{
    WireFlowRunRequest request;
    request.flow = std::move(spec);
    request.runtimePath = "/nowhere/LumiskRuntime";
    request.packageDirectory = std::move(packageDirectory);
    request.inputJSON = std::move(inputJSON);
    return request;
}

// A trace event as the studio reads it back.
struct Event {
    std::string kind;
    // Empty when the event's JSON has no "node" key; tokenEstimate follows the same rule.
    std::optional<std::string> node;
    std::string detail;
    std::optional<std::int64_t> tokenEstimate;
};

class FlowFixture : public test::ModelFixture {
protected:
    using test::ModelFixture::ModelFixture;

    RunExit run(const WireFlowRunRequest& request)
    {
        return run(request, test::standInConfiguration(server));
    }

    RunExit run(const WireFlowRunRequest& request, llm::ModelConfiguration configuration)
    {
        // Drops the lines of an earlier run, so the readers below see only the latest one; copy
        // what you need before running again.
        sink = RecordingSink();
        FlowEngine engine(client(std::move(configuration)), sink);
        // Passed as it is set at the time of the call, null included, so a test sets tools before
        // run().
        engine.useTools(tools);
        return engine.run(request);
    }

    const ToolBinding* tools = nullptr;  // a program's functions of the tools, for the runs

    // The trace events printed, in order; a line that is neither an event nor a result fails the test.
    std::vector<Event> events() const
    {
        std::vector<Event> out;
        for (const std::string& line : sink.output) {
            EXPECT_EQ(line.find('\n'), std::string::npos) << line;
            if (line.rfind("RESULT: ", 0) == 0) continue;
            // With exceptions off, a text that isn't JSON gives a discarded value, which is no
            // object, so it ends in the failure below instead of throwing out of the test.
            const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
            // The order matters: each contains() guards the operator[] after it, because looking
            // up a missing key on a const value is undefined.
            if (!j.is_object() || !j.contains("kind") || !j["kind"].is_string() || !j.contains("detail") ||
                !j["detail"].is_string() || !j.contains("elapsedMS") || !j["elapsedMS"].is_number_integer()) {
                ADD_FAILURE() << "not a trace event: " << line;
                continue;
            }
            Event e{j["kind"], std::nullopt, j["detail"], std::nullopt};
            if (j.contains("node")) e.node = j["node"].get<std::string>();
            if (j.contains("tokenEstimate")) e.tokenEstimate = j["tokenEstimate"].get<std::int64_t>();
            out.push_back(std::move(e));
        }
        return out;
    }

    std::vector<std::string> kinds() const
    {
        std::vector<std::string> out;
        for (const Event& e : events()) out.push_back(e.kind);
        return out;
    }

    std::vector<Event> eventsOf(std::string_view kind) const
    {
        std::vector<Event> out;
        // events() returns a new vector, which the loop keeps alive to its end, so moving the
        // matches out of it leaves the sink untouched.
        for (Event& e : events())
            if (e.kind == kind) out.push_back(std::move(e));
        return out;
    }

    std::vector<std::string> results() const
    {
        std::vector<std::string> out;
        // Eight is the length of "RESULT: ", so "RESULT: 42" gives "42".
        for (const std::string& line : sink.output)
            if (line.rfind("RESULT: ", 0) == 0) out.push_back(line.substr(8));
        return out;
    }

    RecordingSink sink;
};

}  // namespace lumisk::flow::testing

#pragma once
// Compiles one flow of the project, with the project's agents, tools and indexes, into the
// self-contained WireFlowSpec that the flow runner executes and the export tool packages: the graph
// is walked from Start and every node reference is replaced by a copy of what the node stands for,
// every agent carrying the chunks of the indexes it searches.
//
// It does not validate (validation is FlowValidation.hpp; callers compile only flows without error
// findings) but reports the structural problems it meets as a FlowSpecBuilderError. Any flow read
// from a file compiles to a runnable flow or to an error: a walk that comes back to a node on its own path
// or that copies more than kMaxCompiledSteps steps stops with `nodeNotConnected`, one that runs deeper
// than kMaxPathLength steps with `chainTooLong` (what validation says of such a flow), on the node where
// it stopped.
//
// Threads: pure functions of their arguments, which they only read; may run on any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "lumisk/wire/WireRecords.hpp"
#include "model/AgentRecords.hpp"
#include "model/FlowRecords.hpp"
#include "model/RAGIndex.hpp"

namespace lumisk::flows {

// Why compiling a flow failed: one fixed sentence per case, shown to the user unchanged.
struct FlowSpecBuilderError {
    enum class Case {
        missingAgent,
        missingTool,
        nodeNotConnected,
        noStartNode,
        startNotConnected,
        missingNode,
        chainTooLong,
        noStack
    };

    Case kind = Case::noStartNode;
    std::optional<Uuid> nodeID;  // the node concerned, for the first three cases and chainTooLong
    int errorNumber = 0;         // why the system gave no stack deep enough, for noStack

    static FlowSpecBuilderError missingAgent(Uuid node) { return {Case::missingAgent, node}; }
    static FlowSpecBuilderError missingTool(Uuid node) { return {Case::missingTool, node}; }
    static FlowSpecBuilderError nodeNotConnected(Uuid node) { return {Case::nodeNotConnected, node}; }
    static FlowSpecBuilderError noStartNode() { return {Case::noStartNode, std::nullopt}; }
    static FlowSpecBuilderError startNotConnected() { return {Case::startNotConnected, std::nullopt}; }
    static FlowSpecBuilderError missingNode() { return {Case::missingNode, std::nullopt}; }
    static FlowSpecBuilderError chainTooLong(Uuid node) { return {Case::chainTooLong, node}; }
    // No thread with a stack deep enough for the chain could be had, and the caller's stack is too
    // small for it (lumisk/core/DeepStack.hpp); `error` is the system's reason.
    static FlowSpecBuilderError noStack(int error) { return {Case::noStack, std::nullopt, error}; }

    // "A node references a deleted agent.", "This flow has no Start node.", ...
    std::string description() const;

    friend bool operator==(const FlowSpecBuilderError&, const FlowSpecBuilderError&) = default;
};

// A compiled flow, or why it could not be compiled.
using FlowSpecBuildResult = std::variant<wire::WireFlowSpec, FlowSpecBuilderError>;

namespace FlowSpecBuilder {

// The longest chain of agent, branch and tool steps compiled from Start, which validation also holds
// a flow to. A request nests about four levels per step (an agent's routing, its case and its next
// destination); its writer takes any nesting and its readers up to wire::kMaxNesting levels, and this
// bounds what one run or export costs them.
inline constexpr std::size_t kMaxPathLength = 10'000;
// The most steps one compilation copies. A flow whose nodes each have one incoming connection copies
// each node once; only shapes that validation refuses multiply copies.
inline constexpr std::size_t kMaxCompiledSteps = 100'000;

// What validation and the compiler say of a flow whose chain from Start is longer than kMaxPathLength.
std::string chainTooLongDescription();

// What a compiled flow carries beyond what runs need.
struct BuildOptions {
    // Each tool's declared arguments (an export's program fills them) and its id (tools that share a
    // name get a function each).
    bool toolArguments = false;
};

// Compiles `flow`. Agents and tools are found by id (the first of a repeated id); an attachment of
// an index that no longer exists is left out. An index's chunks are composed from its chunk lists when
// the flow is written, embeddings included whenever a chunk has one; the lists are shared with the
// records (reference counted: the compiled flow stays whole when the records change or go).
FlowSpecBuildResult build(const model::Flow& flow, const std::vector<model::Agent>& agents,
                          const std::vector<model::ToolDefinition>& tools,
                          const std::vector<model::RAGIndex>& ragIndexes, BuildOptions options = {});

}  // namespace FlowSpecBuilder

}  // namespace lumisk::flows

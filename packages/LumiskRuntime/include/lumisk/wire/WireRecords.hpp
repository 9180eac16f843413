#pragma once
// The records the studio hands to its two command-line tools: a compiled flow (WireFlowSpec) and
// the run and export requests that carry compiled flows. A compiled flow is a finite tree: every
// agent, tool, branch and End it can reach is copied into it (a step that two paths reach is copied
// onto each), with the chunks of every index an agent on the way searches. The tools know of a flow
// only what these records say. Their JSON form is WireCoding.hpp.
//
// Plain values, safe to copy and to read from several threads. Chunk lists and embeddings are
// shared between copies rather than copied, and never changed in place.

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "lumisk/core/Box.hpp"
#include "lumisk/core/Shared.hpp"
#include "lumisk/core/Uuid.hpp"
#include "lumisk/wire/AgentTypes.hpp"
#include "lumisk/wire/EnumText.hpp"
#include "lumisk/wire/Value.hpp"

namespace lumisk::wire {

// How a compiled flow searches one index: the effective search kind, never Spotlight.
enum class WireRAGIndexKind { keyword, vector, hybrid };

// One chunk, ready to search and to pack.
struct WireRAGChunk {
    Uuid id;
    std::string breadcrumb;      // joined by " > "
    std::string searchableText;  // what keyword search and embeddings work on
    std::string packableText;    // what goes into the prompt when the chunk is retrieved
    // Shared with the chunk it was compiled from. REQUIRES: not null when present.
    std::optional<RealArray> embedding;

    // Embeddings compare by their values.
    friend bool operator==(const WireRAGChunk&, const WireRAGChunk&);
};

// The chunks of one index: held, as a request read back holds them, or composed one at a time as
// they are written, so that compiling a flow over a large index copies none of its texts.
class WireRAGChunks {
public:
    // Makes the chunks of a composed list; called from several threads at once.
    class Composer {
    public:
        virtual ~Composer() = default;
        virtual std::size_t size() const = 0;
        // Chunk `i` into `out`, reusing the storage of its strings.
        virtual void compose(std::size_t i, WireRAGChunk& out) const = 0;
    };

    WireRAGChunks() = default;
    WireRAGChunks(std::vector<WireRAGChunk> held) : held_(std::move(held)) {}
    WireRAGChunks(Shared<std::vector<WireRAGChunk>> held) : held_(std::move(held)) {}
    // REQUIRES: composer not null.
    explicit WireRAGChunks(std::shared_ptr<const Composer> composer) : composer_(std::move(composer)) {}

    std::size_t size() const { return composer_ ? composer_->size() : held_->size(); }
    bool empty() const { return size() == 0; }
    bool composed() const { return composer_ != nullptr; }

    // Chunk `i`: the one held, or one composed into `scratch`.
    const WireRAGChunk& at(std::size_t i, WireRAGChunk& scratch) const;
    // Every chunk; composing them copies all their texts.
    std::vector<WireRAGChunk> all() const;

    // The chunks held. REQUIRES: !composed().
    const std::vector<WireRAGChunk>& operator*() const;
    const std::vector<WireRAGChunk>* operator->() const { return &**this; }

    // True when both share one list or one composer.
    bool sharesWith(const WireRAGChunks& other) const
    {
        return composer_ ? composer_ == other.composer_ : !other.composer_ && held_.sharesWith(other.held_);
    }
    // Equal when shared, else by their chunks.
    friend bool operator==(const WireRAGChunks&, const WireRAGChunks&);

private:
    Shared<std::vector<WireRAGChunk>> held_;
    std::shared_ptr<const Composer> composer_;
};

// One index attached to an agent, with every chunk it searches.
struct WireRAGAttachment {
    WireRAGIndexKind indexKind = WireRAGIndexKind::keyword;
    std::int64_t topK = 0;
    double threshold = 0;  // the lowest fused score kept
    // For each source of the index in order, its chunks in stored order. Shared by every attachment
    // of one index in one compiled flow.
    WireRAGChunks chunks;

    friend bool operator==(const WireRAGAttachment&, const WireRAGAttachment&) = default;
};

// One agent as the runner needs it.
struct WireAgentSpec {
    std::string name;  // names the agent in trace events
    std::string instructions;
    std::vector<AgentProperty> input;
    AgentOutputKind output = AgentOutputKind::text();
    std::vector<std::string> contextFields;
    std::vector<WireRAGAttachment> ragAttachments;

    friend bool operator==(const WireAgentSpec&, const WireAgentSpec&) = default;
};

// One mocked tool.
struct WireToolSpec {
    std::string name;
    std::string mockResponseJSON;  // passed on as written, never parsed by the studio
    // The tool's declared arguments, which an exported package fills for a program's own function of
    // the tool; export requests carry them, run requests and older export requests don't.
    std::optional<std::vector<AgentProperty>> arguments = std::nullopt;
    // The tool's id: export requests carry it, so that two tools that share a name each get their own
    // function in the package.
    std::optional<std::string> id = std::nullopt;

    friend bool operator==(const WireToolSpec&, const WireToolSpec&) = default;
};

struct WireFlowRouting;

// The next step of a flow: one of four cases, each owning what follows it.
struct WireFlowDestination {
    // Run this agent, then route its output.
    struct Agent {
        WireAgentSpec agent;
        Box<WireFlowRouting> next;
        friend bool operator==(const Agent&, const Agent&);
    };
    // Test a field of the previous output; go on at `then` when the test holds, else at `otherwise`.
    struct Branch {
        std::string field;
        WireBranchOperator op = WireBranchOperator::equals;  // its `operator`
        std::string value;
        Box<WireFlowDestination> then;
        Box<WireFlowDestination> otherwise;
        friend bool operator==(const Branch&, const Branch&);
    };
    // Call this mocked tool, then go on.
    struct Tool {
        WireToolSpec tool;
        Box<WireFlowDestination> next;
        friend bool operator==(const Tool&, const Tool&);
    };
    // Finish the flow at the End of this name.
    struct End {
        std::string caseName;
        bool carriesOutput = false;
        friend bool operator==(const End&, const End&) = default;
    };

    // Alternatives in case order. The default is an End, so that making an empty step allocates
    // nothing further.
    std::variant<Agent, Branch, Tool, End> value = End{};

    WireFlowDestination() = default;
    template <class Step>
    requires(!std::same_as<std::remove_cvref_t<Step>, WireFlowDestination> &&
             std::is_constructible_v<decltype(value), Step&&>) WireFlowDestination(Step&& step)
        : value(std::forward<Step>(step))
    {
    }
    // A chain of thousands of steps is copied, compared and destroyed step by step in a loop, never by
    // one nested call per step: the stack would not hold them.
    WireFlowDestination(const WireFlowDestination& other);
    WireFlowDestination(WireFlowDestination&&) = default;
    WireFlowDestination& operator=(const WireFlowDestination& other);
    WireFlowDestination& operator=(WireFlowDestination&&) = default;
    ~WireFlowDestination();

    friend bool operator==(const WireFlowDestination&, const WireFlowDestination&);
};

// Where an agent's output goes.
struct WireFlowRouting {
    // Every output goes to the same destination.
    struct Single {
        WireFlowDestination destination;
        friend bool operator==(const Single&, const Single&) = default;
    };
    // The output is one case of an enumeration; each case name leads to its own destination.
    struct ByCase {
        std::map<std::string, WireFlowDestination> destinations;
        friend bool operator==(const ByCase&, const ByCase&) = default;
    };

    // Alternatives in case order; the default (an empty map) allocates nothing.
    std::variant<Single, ByCase> value = ByCase{};

    friend bool operator==(const WireFlowRouting&, const WireFlowRouting&) = default;
};

// One compiled flow.
struct WireFlowSpec {
    std::string name;
    FlowKind kind = FlowKind::singleShot;
    std::int64_t maxHops = 0;
    std::int64_t maxHistoryTokens = 0;
    std::vector<AgentProperty> startInput;
    std::vector<AgentProperty> contextFields;
    WireAgentSpec firstAgent;  // the agent the Start node leads to
    WireFlowRouting routing;   // where the first agent's output goes

    friend bool operator==(const WireFlowSpec&, const WireFlowSpec&) = default;
};

// The most steps on one path through the flow, the first agent included. Each step nests a request
// a few levels deeper.
std::size_t longestPath(const WireFlowSpec& spec);

// One run of the flow runner.
struct WireFlowRunRequest {
    WireFlowSpec flow;
    std::string runtimePath;       // the runtime package folder
    std::string packageDirectory;  // absolute path of the flow's package folder
    // The start-input object of a single run, or the whole conversation as an array of texts.
    std::string inputJSON;

    friend bool operator==(const WireFlowRunRequest&, const WireFlowRunRequest&) = default;
};

// One export of the export tool.
struct WireProjectExportRequest {
    std::vector<WireFlowSpec> flows;  // in project order, without the flows left out
    std::string packageName;
    std::string destinationDirectory;  // absolute path of the folder the user chose
    std::string runtimeSourcePath;     // the runtime package folder

    friend bool operator==(const WireProjectExportRequest&, const WireProjectExportRequest&) = default;
};

template <>
struct EnumTexts<WireRAGIndexKind> {
    using E = WireRAGIndexKind;
    static constexpr std::array<std::pair<E, std::string_view>, 3> table{
        {{E::keyword, "keyword"}, {E::vector, "vector"}, {E::hybrid, "hybrid"}}};
};

}  // namespace lumisk::wire

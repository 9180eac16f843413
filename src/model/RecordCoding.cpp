#include "model/RecordCoding.hpp"

#include <array>
#include <utility>

#include "lumisk/core/Overloaded.hpp"

namespace lumisk::model {

using wire::CaseChoice;
using wire::chooseCase;
using wire::DecodeFailure;
using wire::encodeCase;
using wire::encodeCase0;
using wire::Fields;
using wire::ObjectWriter;
// Bring the runtime's overloads into this namespace so the templates below find them all.
using wire::decode;
using wire::encode;

namespace {

constexpr std::array<std::string_view, 3> kSourceStatusCases{"ready", "oversized", "emptyPage"};
constexpr std::array<std::string_view, 4> kNavigatorCases{"rag", "agent", "tool", "flow"};
constexpr std::array<std::string_view, 5> kNodeKindCases{"start", "agent", "branch", "tool", "end"};

Node payloadNode(const Node& n, const CaseChoice& choice) { return Node(*choice.payload, n, choice.name); }

}  // namespace

// --- knowledge index records ---------------------------------------------------------------------

Value encode(const SourceStatus& value)
{
    const auto name = kSourceStatusCases[static_cast<std::size_t>(value.kind)];
    if (value.kind == SourceStatus::Case::ready) return encodeCase(name);
    return encodeCase0(name, Value(value.count));
}

void decode(const Node& n, SourceStatus& out)
{
    const CaseChoice choice = chooseCase(n, kSourceStatusCases);
    out.kind = static_cast<SourceStatus::Case>(choice.index);
    out.count = 0;
    if (out.kind != SourceStatus::Case::ready) Fields(payloadNode(n, choice)).required("_0", out.count);
}

Value encode(const Embedding& value) { return Value(value.shared()); }

void decode(const Node& n, Embedding& out)
{
    if (n.value().type() == Value::Type::realArray) {
        out = Embedding(n.value().asRealArray());
        return;
    }
    std::vector<double> values;
    decode(n, values);
    out = Embedding(std::move(values));
}

Value encode(const DocumentChunk& value)
{
    return ObjectWriter()
        .put("id", value.id)
        .put("index", value.index)
        .put("breadcrumb", value.breadcrumb)
        .put("tokenCount", value.tokenCount)
        .putOptional("contextualNote", value.contextualNote)
        .put("text", value.text)
        .putOptional("generatedQuestions", value.generatedQuestions)
        .putOptional("parentText", value.parentText)
        .putOptional("embedding", value.embedding)
        .finish();
}

void decode(const Node& n, DocumentChunk& out)
{
    const Fields f(n);
    f.required("id", out.id);
    f.required("index", out.index);
    f.required("breadcrumb", out.breadcrumb);
    f.required("tokenCount", out.tokenCount);
    f.optional("contextualNote", out.contextualNote);
    f.required("text", out.text);
    f.optional("generatedQuestions", out.generatedQuestions);
    f.optional("parentText", out.parentText);
    f.optional("embedding", out.embedding);
}

Value encode(const ChunksByDocument& value)
{
    wire::Object object;
    object.reserve(value.size());
    for (const auto& [id, chunks] : value) object.emplace_back(id.toString(), encode(chunks.get()));
    return Value(std::move(object));
}

void decode(const Node& n, ChunksByDocument& out)
{
    out.clear();
    if (n.value().isObject()) {
        for (const auto& [key, list] : n.value().asObject()) {
            const Node listNode(list, n, key);
            const auto id = Uuid::parse(key);
            if (!id) listNode.fail(DecodeFailure::Kind::dataCorrupted, "A chunk list's key is not a source id.");
            ChunkList chunks;
            decode(listNode, chunks);
            out[*id] = Shared<ChunkList>(std::move(chunks));
        }
        return;
    }
    // The general form for maps whose keys are not texts: key, value, key, value, ...
    if (n.arraySize() % 2 != 0)
        n.fail(DecodeFailure::Kind::dataCorrupted, "Expected an even number of elements (keys and values).");
    std::optional<Uuid> pendingKey;
    n.forEachElement([&](const Node& element) {
        if (!pendingKey) {
            Uuid id;
            decode(element, id);
            pendingKey = id;
            return;
        }
        ChunkList chunks;
        decode(element, chunks);
        out[*pendingKey] = Shared<ChunkList>(std::move(chunks));
        pendingKey.reset();
    });
}

Value encode(const BuildSettings& value)
{
    return ObjectWriter()
        .put("chunking", value.chunking)
        .put("targetChunkSize", value.targetChunkSize)
        .put("overlapPercent", value.overlapPercent)
        .put("index", value.index)
        .put("enrichments", value.enrichments)
        .put("generatedQuestionsPerChunk", value.generatedQuestionsPerChunk)
        .put("transform", value.transform)
        .put("rerank", value.rerank)
        .put("topK", value.topK)
        .put("contextBudget", value.contextBudget)
        .finish();
}

void decode(const Node& n, BuildSettings& out)
{
    const Fields f(n);
    f.required("chunking", out.chunking);
    f.required("targetChunkSize", out.targetChunkSize);
    f.required("overlapPercent", out.overlapPercent);
    f.required("index", out.index);
    f.required("enrichments", out.enrichments);
    f.required("generatedQuestionsPerChunk", out.generatedQuestionsPerChunk);
    f.required("transform", out.transform);
    f.required("rerank", out.rerank);
    f.required("topK", out.topK);
    f.required("contextBudget", out.contextBudget);
}

Value encode(const Variant& value)
{
    return ObjectWriter()
        .put("id", value.id)
        .put("name", value.name)
        .put("settings", value.settings)
        .putOptional("recallAt5", value.recallAt5)
        .putOptional("mrr", value.mrr)
        .put("recordedLatencies", value.recordedLatencies)
        .finish();
}

void decode(const Node& n, Variant& out)
{
    const Fields f(n);
    f.required("id", out.id);
    f.required("name", out.name);
    f.required("settings", out.settings);
    f.optional("recallAt5", out.recallAt5);
    f.optional("mrr", out.mrr);
    f.required("recordedLatencies", out.recordedLatencies);
}

Value encode(const TestQuestion& value)
{
    return ObjectWriter()
        .put("id", value.id)
        .put("question", value.question)
        .put("expectedBreadcrumb", value.expectedBreadcrumb)
        .putOptional("lastGotBreadcrumb", value.lastGotBreadcrumb)
        .putOptional("lastRank", value.lastRank)
        .put("status", value.status)
        .put("isDrafted", value.isDrafted)
        .finish();
}

void decode(const Node& n, TestQuestion& out)
{
    const Fields f(n);
    f.required("id", out.id);
    f.required("question", out.question);
    f.required("expectedBreadcrumb", out.expectedBreadcrumb);
    f.optional("lastGotBreadcrumb", out.lastGotBreadcrumb);
    f.optional("lastRank", out.lastRank);
    f.required("status", out.status);
    f.required("isDrafted", out.isDrafted);
}

Value encode(const Project& value)
{
    return ObjectWriter()
        .put("name", value.name)
        .put("lastBuiltDescription", value.lastBuiltDescription)
        .putOptional("lastBuildFinishedAt", value.lastBuildFinishedAt)
        .putOptional("lastBuiltSettings", value.lastBuiltSettings)
        .finish();
}

void decode(const Node& n, Project& out)
{
    const Fields f(n);
    f.required("name", out.name);
    f.required("lastBuiltDescription", out.lastBuiltDescription);
    f.optional("lastBuildFinishedAt", out.lastBuildFinishedAt);
    f.optional("lastBuiltSettings", out.lastBuiltSettings);
}

// --- agents and tools -----------------------------------------------------------------------------

Value encode(const AgentRAGAttachment& value)
{
    return ObjectWriter()
        .put("id", value.id)
        .put("ragIndexID", value.ragIndexID)
        .put("topK", value.topK)
        .put("threshold", value.threshold)
        .finish();
}

void decode(const Node& n, AgentRAGAttachment& out)
{
    const Fields f(n);
    f.required("id", out.id);
    f.required("ragIndexID", out.ragIndexID);
    f.required("topK", out.topK);
    f.required("threshold", out.threshold);
}

Value encode(const AgentEvaluationCase& value)
{
    return ObjectWriter()
        .put("id", value.id)
        .put("input", value.input)
        .put("expectedEnumCase", value.expectedEnumCase)
        .put("expectedObjectFields", value.expectedObjectFields)
        .putOptional("lastOutput", value.lastOutput)
        .putOptional("lastPassed", value.lastPassed)
        .finish();
}

void decode(const Node& n, AgentEvaluationCase& out)
{
    const Fields f(n);
    f.required("id", out.id);
    f.required("input", out.input);
    f.withDefault("expectedEnumCase", out.expectedEnumCase, std::string());
    f.withDefault("expectedObjectFields", out.expectedObjectFields, std::map<std::string, std::string>());
    f.optional("lastOutput", out.lastOutput);
    f.optional("lastPassed", out.lastPassed);
}

Value encode(const Agent& value)
{
    return ObjectWriter()
        .put("id", value.id)
        .put("name", value.name)
        .put("summary", value.summary)
        .put("instructions", value.instructions)
        .put("input", value.input)
        .put("output", value.output)
        .put("toolIDs", value.toolIDs)
        .put("contextFieldNames", value.contextFieldNames)
        .put("ragAttachments", value.ragAttachments)
        .put("evaluationCases", value.evaluationCases)
        .finish();
}

void decode(const Node& n, Agent& out)
{
    const Fields f(n);
    f.required("id", out.id);
    f.required("name", out.name);
    f.required("summary", out.summary);
    f.required("instructions", out.instructions);
    f.required("input", out.input);
    f.required("output", out.output);
    f.required("toolIDs", out.toolIDs);
    f.required("contextFieldNames", out.contextFieldNames);
    f.withDefault("ragAttachments", out.ragAttachments, {});
    f.withDefault("evaluationCases", out.evaluationCases, {});
}

Value encode(const ToolDefinition& value)
{
    return ObjectWriter()
        .put("id", value.id)
        .put("name", value.name)
        .put("description", value.description)
        .put("arguments", value.arguments)
        .put("output", value.output)
        .put("mockResponseJSON", value.mockResponseJSON)
        .finish();
}

void decode(const Node& n, ToolDefinition& out)
{
    const Fields f(n);
    f.required("id", out.id);
    f.required("name", out.name);
    f.required("description", out.description);
    f.required("arguments", out.arguments);
    f.required("output", out.output);
    f.required("mockResponseJSON", out.mockResponseJSON);
}

Value encode(const NavigatorSelection& value)
{
    return encodeCase0(kNavigatorCases[static_cast<std::size_t>(value.kind)], encode(value.id));
}

void decode(const Node& n, NavigatorSelection& out)
{
    const CaseChoice choice = chooseCase(n, kNavigatorCases);
    out.kind = static_cast<NavigatorSelection::Case>(choice.index);
    Fields(payloadNode(n, choice)).required("_0", out.id);
}

// --- flows ----------------------------------------------------------------------------------------

Value encode(const Point& value) { return Value(wire::Array{Value(value.x), Value(value.y)}); }

void decode(const Node& n, Point& out)
{
    if (!n.value().isArray() || n.value().arraySize() != 2)
        n.fail(DecodeFailure::Kind::dataCorrupted, "A position must be an array of two numbers.");
    std::vector<double> xy;
    decode(n, xy);
    out = Point{xy[0], xy[1]};
}

Value encode(const FlowNodeKind& value)
{
    const auto name = kNodeKindCases[value.index()];
    return std::visit(Overloaded{
                          [&](const StartNode&) { return encodeCase(name); },
                          [&](const AgentNode& node) { return encodeCase0(name, encode(node.agentID)); },
                          [&](const BranchNode& node) {
                              return encodeCase(name, ObjectWriter()
                                                          .put("field", node.field)
                                                          .put("operator", node.op)
                                                          .put("value", node.value)
                                                          .finish());
                          },
                          [&](const ToolNode& node) { return encodeCase0(name, encode(node.toolID)); },
                          [&](const EndNode& node) {
                              return encodeCase(name, ObjectWriter()
                                                          .put("caseName", node.caseName)
                                                          .put("carriesOutput", node.carriesOutput)
                                                          .finish());
                          },
                      },
                      value);
}

namespace {

// The node kind whose stored case is `index` (the alternatives are in stored order).
template <std::size_t... I>
FlowNodeKind nodeKindAt(std::size_t index, std::index_sequence<I...>)
{
    FlowNodeKind kind;
    ((index == I ? (kind.emplace<I>(), true) : false) || ...);
    return kind;
}

}  // namespace

void decode(const Node& n, FlowNodeKind& out)
{
    static_assert(std::variant_size_v<FlowNodeKind> == std::size(kNodeKindCases));
    const CaseChoice choice = chooseCase(n, kNodeKindCases);
    const Node payload = payloadNode(n, choice);
    out = nodeKindAt(choice.index, std::make_index_sequence<std::variant_size_v<FlowNodeKind>>());
    const Fields f(payload);
    std::visit(Overloaded{
                   [](StartNode&) {},
                   [&](AgentNode& node) { f.required("_0", node.agentID); },
                   [&](BranchNode& node) {
                       f.required("field", node.field);
                       f.required("operator", node.op);
                       f.required("value", node.value);
                   },
                   [&](ToolNode& node) { f.required("_0", node.toolID); },
                   [&](EndNode& node) {
                       f.required("caseName", node.caseName);
                       f.required("carriesOutput", node.carriesOutput);
                   },
               },
               out);
}

Value encode(const FlowNode& value)
{
    return ObjectWriter().put("id", value.id).put("kind", value.kind).put("position", value.position).finish();
}

void decode(const Node& n, FlowNode& out)
{
    const Fields f(n);
    f.required("id", out.id);
    f.required("kind", out.kind);
    f.required("position", out.position);
}

Value encode(const FlowEdge& value)
{
    return ObjectWriter()
        .put("id", value.id)
        .put("fromNodeID", value.fromNodeID)
        .putOptional("fromPort", value.fromPort)
        .put("toNodeID", value.toNodeID)
        .finish();
}

void decode(const Node& n, FlowEdge& out)
{
    const Fields f(n);
    f.required("id", out.id);
    f.required("fromNodeID", out.fromNodeID);
    f.optional("fromPort", out.fromPort);
    f.required("toNodeID", out.toNodeID);
}

Value encode(const Flow& value)
{
    return ObjectWriter()
        .put("id", value.id)
        .put("name", value.name)
        .put("kind", value.kind)
        .put("maxHops", value.maxHops)
        .put("maxHistoryTokens", value.maxHistoryTokens)
        .put("startInput", value.startInput)
        .put("contextFields", value.contextFields)
        .put("nodes", value.nodes)
        .put("edges", value.edges)
        .finish();
}

void decode(const Node& n, Flow& out)
{
    const Fields f(n);
    f.required("id", out.id);
    f.required("name", out.name);
    f.required("kind", out.kind);
    f.required("maxHops", out.maxHops);
    f.withDefault("maxHistoryTokens", out.maxHistoryTokens, std::int64_t{2000});
    f.required("startInput", out.startInput);
    f.required("contextFields", out.contextFields);
    f.required("nodes", out.nodes);
    f.required("edges", out.edges);
}

}  // namespace lumisk::model

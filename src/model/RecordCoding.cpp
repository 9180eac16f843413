/*
 * Turns the model's records into wire value trees and reads them back. A record with named
 * properties lists them once in a fieldsOf template, which encodeFields and decodeFields apply, so
 * both directions share one set of keys. A choice is stored under a case name taken from the
 * tables below, whose order has to follow the enum or variant they describe. Chunk maps take a
 * longer path: their lists may decode on the work pool, and a live ConsumingTree makes the decoder
 * free the tree as it goes.
 */
#include "model/RecordCoding.hpp"

#include <array>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "lumisk/core/Overloaded.hpp"
#include "lumisk/search/WorkPool.hpp"

namespace lumisk::model {

using wire::CaseChoice;
using wire::chooseCase;
using wire::DecodeFailure;
using wire::decodeFields;
using wire::encodeCase;
using wire::encodeCase0;
using wire::encodeFields;
using wire::Fields;
using wire::RecordOf;
// Bring the runtime's overloads into this namespace so the templates below find them all.
using wire::decode;
using wire::encode;

namespace {

// Encoding indexes this table by the enum's value and decoding casts the found index back, so the
// order must match SourceStatus::Case. The texts are part of the stored form.
constexpr std::array<std::string_view, 3> kSourceStatusCases{"ready", "oversized", "emptyPage"};
constexpr std::array<std::string_view, 4> kNavigatorCases{"rag", "agent", "tool", "flow"};
// Follows the order of FlowNodeKind's alternatives, because encode looks the name up by
// value.index(). The static_assert in decode catches a differing count but not two swapped names.
constexpr std::array<std::string_view, 5> kNodeKindCases{"start", "agent", "branch", "tool", "end"};

// Gives a case's payload a node of its own, below n and under the case's name. The payload is
// dereferenced unchecked, so choice has to come from a chooseCase that found one.
Node payloadNode(const Node& n, const CaseChoice& choice)
{
    return Node(*choice.payload, n, choice.name);
}

}  // namespace

// --- knowledge index records ---------------------------------------------------------------------

Value encode(const SourceStatus& value)
{
    const auto name = kSourceStatusCases[static_cast<std::size_t>(value.kind)];
    // ready is stored without a number, and the other cases carry their count as the unnamed value
    // that decode reads under "_0". With kind oversized and count 3, the name is "oversized" and
    // "_0" is 3.
    if (value.kind == SourceStatus::Case::ready) return encodeCase(name);
    return encodeCase0(name, Value(value.count));
}

void decode(const Node& n, SourceStatus& out)
{
    const CaseChoice choice = chooseCase(n, kSourceStatusCases);
    out.kind = static_cast<SourceStatus::Case>(choice.index);
    // Reset first, because out may hold the count of an earlier value and the ready case reads
    // none.
    out.count = 0;
    if (out.kind != SourceStatus::Case::ready) Fields(payloadNode(n, choice)).required("_0", out.count);
}

Value encode(const Embedding& value)
{
    return Value(value.shared());
}

void decode(const Node& n, Embedding& out)
{
    // Two stored forms are accepted: a real array, which is taken whole, and otherwise whatever
    // the decoder for a list of doubles reads.
    if (n.value().type() == Value::Type::realArray) {
        out = Embedding(n.value().asRealArray());
        return;
    }
    // Read into a local first, so out keeps its old value if an element fails to decode.
    std::vector<double> values;
    decode(n, values);
    out = Embedding(std::move(values));
}

// The same list serves a chunk being written and one being filled, so a property added here is
// handled in both directions. The quoted names are the stored keys: renaming a member is harmless,
// while changing a key changes the stored form.
void fieldsOf(RecordOf<DocumentChunk> auto& r, auto& f)
{
    f.required("id", r.id);
    f.required("index", r.index);
    f.required("breadcrumb", r.breadcrumb);
    f.required("tokenCount", r.tokenCount);
    f.optional("contextualNote", r.contextualNote);
    f.required("text", r.text);
    f.optional("generatedQuestions", r.generatedQuestions);
    f.optional("parentText", r.parentText);
    f.optional("embedding", r.embedding);
}

Value encode(const DocumentChunk& value)
{
    return encodeFields(value);
}

void decode(const Node& n, DocumentChunk& out)
{
    decodeFields(n, out);
}

// Writes the ids as key texts, which decode turns back with Uuid::parse. Entries follow the map's
// iteration order.
Value encode(const ChunksByDocument& value)
{
    wire::Object object;
    object.reserve(value.size());
    for (const auto& [id, chunks] : value) object.emplace_back(id.toString(), encode(chunks.get()));
    return Value(std::move(object));
}

namespace {

// Below this many chunks in all, the lists of a map decode on the calling thread.
constexpr std::size_t kChunksToSplit = 512;

// Carries the ConsumingTree setting to the chunk map decoder, as the decode overloads have no
// parameter for it. Being per thread, it leaves decoding on other threads alone.
thread_local bool consumingTree = false;

}  // namespace

// Remembers the earlier setting so that guards can nest: an inner guard puts back true when it
// ends, and the outermost puts back what was there before it. A guard has to end on the thread
// that made it.
ConsumingTree::ConsumingTree() : before_(consumingTree)
{
    consumingTree = true;
}

ConsumingTree::~ConsumingTree()
{
    consumingTree = before_;
}

void decode(const Node& n, ChunksByDocument& out)
{
    out.clear();
    if (n.value().isObject()) {
        const wire::Object& lists = n.value().asObject();
        // Each list decodes on its own, on the work pool when there are many chunks; the first failure
        // in key order is the one thrown, as when they decode one after the other.
        std::vector<std::optional<std::pair<Uuid, ChunkList>>> decoded(lists.size());
        // One slot per list, sized before any job starts: a job writes to its own index alone, so
        // the two vectors need no lock.
        std::vector<std::exception_ptr> failures(lists.size());
        // Copied on the calling thread because the flag is thread_local: a pool thread would read
        // its own flag, which starts as false, and would not free the lists.
        const bool consume = consumingTree;
        // Decodes list i into its slot or keeps the exception there. Nothing is thrown out of the
        // job, so the merge below decides which failure the caller sees.
        const auto decodeList = [&](std::size_t i) {
            try {
                const auto& [key, list] = lists[i];
                // Made before the key is parsed, so that a bad key is reported at its own entry
                // and not at the whole map.
                const Node listNode = Node::entry(list, n, key);
                const auto id = Uuid::parse(key);
                if (!id)
                    listNode.fail(DecodeFailure::Kind::dataCorrupted,
                                  "A chunk list's key is not a source id.");
                ChunkList chunks;
                decode(listNode, chunks);
                decoded[i].emplace(*id, std::move(chunks));
                // The caller owns the tree (ConsumingTree): the list's values are no longer needed.
                if (consume) const_cast<Value&>(list) = Value();
            } catch (...) {
                failures[i] = std::current_exception();
            }
        };
        // Decides between pool and calling thread. Three lists of 200 chunks make 600, which
        // reaches 512 and is split; a single list of 600 stays on this thread, because the work is
        // divided by list and not within one.
        std::size_t chunkCount = 0;
        for (const auto& entry : lists) chunkCount += entry.second.arraySize();
        if (chunkCount >= kChunksToSplit && lists.size() > 1) {
            // The job refers to locals of this function and the merge reads its results, so run
            // has to return after the last job has ended.
            search::WorkPool::shared().run(lists.size(), decodeList);
        } else {
            for (std::size_t i = 0; i < lists.size(); ++i) {
                decodeList(i);
                // Later lists need no decoding: the merge rethrows at this index before it gets to
                // their empty slots.
                if (failures[i]) break;
            }
        }
        // Merges on the calling thread, in key order. The failure check has to come before the
        // slot is read, since a failed list left it empty. A failure at index 2 is thrown after
        // lists 0 and 1 have gone into out, so a caller that catches it finds a partly filled map.
        // If two keys parse to the same id, the later list replaces the earlier.
        for (std::size_t i = 0; i < lists.size(); ++i) {
            if (failures[i]) std::rethrow_exception(failures[i]);
            out[decoded[i]->first] = Shared<ChunkList>(std::move(decoded[i]->second));
        }
        return;
    }
    // The general form for maps whose keys are not texts: key, value, key, value, ...
    if (n.arraySize() % 2 != 0)
        n.fail(DecodeFailure::Kind::dataCorrupted, "Expected an even number of elements (keys and values).");
    // Holds the id between two calls of the lambda: elements 0, 2 and 4 are ids, and 1, 3 and 5
    // are the lists that belong to them. The even count checked above means no id is left without
    // a list. This form does not free lists under a ConsumingTree.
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
        // A repeated id keeps its last list.
        out[*pendingKey] = Shared<ChunkList>(std::move(chunks));
        pendingKey.reset();
    });
}

void fieldsOf(RecordOf<BuildSettings> auto& r, auto& f)
{
    f.required("chunking", r.chunking);
    f.required("targetChunkSize", r.targetChunkSize);
    f.required("overlapPercent", r.overlapPercent);
    f.required("index", r.index);
    f.required("enrichments", r.enrichments);
    f.required("generatedQuestionsPerChunk", r.generatedQuestionsPerChunk);
    f.required("transform", r.transform);
    f.required("rerank", r.rerank);
    f.required("topK", r.topK);
    f.required("contextBudget", r.contextBudget);
}

Value encode(const BuildSettings& value)
{
    return encodeFields(value);
}

void decode(const Node& n, BuildSettings& out)
{
    decodeFields(n, out);
}

void fieldsOf(RecordOf<Variant> auto& r, auto& f)
{
    f.required("id", r.id);
    f.required("name", r.name);
    f.required("settings", r.settings);
    // A variant can be stored without these two measures, unlike its settings and latencies.
    f.optional("recallAt5", r.recallAt5);
    f.optional("mrr", r.mrr);
    f.required("recordedLatencies", r.recordedLatencies);
}

Value encode(const Variant& value)
{
    return encodeFields(value);
}

void decode(const Node& n, Variant& out)
{
    decodeFields(n, out);
}

void fieldsOf(RecordOf<TestQuestion> auto& r, auto& f)
{
    f.required("id", r.id);
    f.required("question", r.question);
    f.required("expectedBreadcrumb", r.expectedBreadcrumb);
    f.optional("lastGotBreadcrumb", r.lastGotBreadcrumb);
    f.optional("lastRank", r.lastRank);
    f.required("status", r.status);
    f.required("isDrafted", r.isDrafted);
}

Value encode(const TestQuestion& value)
{
    return encodeFields(value);
}

void decode(const Node& n, TestQuestion& out)
{
    decodeFields(n, out);
}

void fieldsOf(RecordOf<Project> auto& r, auto& f)
{
    f.required("name", r.name);
    f.required("lastBuiltDescription", r.lastBuiltDescription);
    f.optional("lastBuildFinishedAt", r.lastBuildFinishedAt);
    f.optional("lastBuiltSettings", r.lastBuiltSettings);
}

Value encode(const Project& value)
{
    return encodeFields(value);
}

void decode(const Node& n, Project& out)
{
    decodeFields(n, out);
}

// --- agents and tools -----------------------------------------------------------------------------

void fieldsOf(RecordOf<AgentRAGAttachment> auto& r, auto& f)
{
    f.required("id", r.id);
    f.required("ragIndexID", r.ragIndexID);
    f.required("topK", r.topK);
    f.required("threshold", r.threshold);
}

Value encode(const AgentRAGAttachment& value)
{
    return encodeFields(value);
}

void decode(const Node& n, AgentRAGAttachment& out)
{
    decodeFields(n, out);
}

void fieldsOf(RecordOf<AgentEvaluationCase> auto& r, auto& f)
{
    f.required("id", r.id);
    f.required("input", r.input);
    // This key and the next have fallbacks, so a case stored without them still decodes, with an
    // empty text and an empty map.
    f.withDefault("expectedEnumCase", r.expectedEnumCase, std::string());
    f.withDefault("expectedObjectFields", r.expectedObjectFields, std::map<std::string, std::string>());
    f.optional("lastOutput", r.lastOutput);
    f.optional("lastPassed", r.lastPassed);
}

Value encode(const AgentEvaluationCase& value)
{
    return encodeFields(value);
}

void decode(const Node& n, AgentEvaluationCase& out)
{
    decodeFields(n, out);
}

void fieldsOf(RecordOf<Agent> auto& r, auto& f)
{
    f.required("id", r.id);
    f.required("name", r.name);
    f.required("summary", r.summary);
    f.required("instructions", r.instructions);
    f.required("input", r.input);
    f.required("output", r.output);
    f.required("toolIDs", r.toolIDs);
    f.required("contextFieldNames", r.contextFieldNames);
    // An agent stored without this key or the next decodes with empty lists instead of failing.
    f.withDefault("ragAttachments", r.ragAttachments, {});
    f.withDefault("evaluationCases", r.evaluationCases, {});
}

Value encode(const Agent& value)
{
    return encodeFields(value);
}

void decode(const Node& n, Agent& out)
{
    decodeFields(n, out);
}

void fieldsOf(RecordOf<ToolDefinition> auto& r, auto& f)
{
    f.required("id", r.id);
    f.required("name", r.name);
    f.required("description", r.description);
    f.required("arguments", r.arguments);
    f.required("output", r.output);
    f.required("mockResponseJSON", r.mockResponseJSON);
}

Value encode(const ToolDefinition& value)
{
    return encodeFields(value);
}

void decode(const Node& n, ToolDefinition& out)
{
    decodeFields(n, out);
}

Value encode(const NavigatorSelection& value)
{
    // Every navigator case carries an id, so no case needs a branch of its own. A kind with the
    // value 1 is stored as "agent" with the id under "_0".
    return encodeCase0(kNavigatorCases[static_cast<std::size_t>(value.kind)], encode(value.id));
}

void decode(const Node& n, NavigatorSelection& out)
{
    const CaseChoice choice = chooseCase(n, kNavigatorCases);
    out.kind = static_cast<NavigatorSelection::Case>(choice.index);
    Fields(payloadNode(n, choice)).required("_0", out.id);
}

// --- flows ----------------------------------------------------------------------------------------

Value encode(const Point& value)
{
    return Value(wire::Array{Value(value.x), Value(value.y)});
}

void decode(const Node& n, Point& out)
{
    // Checked before decoding because xy[0] and xy[1] below are read without a bounds check. An
    // array of one or three numbers is refused.
    if (!n.value().isArray() || n.value().arraySize() != 2)
        n.fail(DecodeFailure::Kind::dataCorrupted, "A position must be an array of two numbers.");
    std::vector<double> xy;
    decode(n, xy);
    out = Point{xy[0], xy[1]};
}

// Has no encode or decode of its own: the FlowNodeKind overloads apply this list straight to the
// case's payload. The member is called op because the stored key, operator, is a C++ keyword.
void fieldsOf(RecordOf<BranchNode> auto& r, auto& f)
{
    f.required("field", r.field);
    f.required("operator", r.op);
    f.required("value", r.value);
}

void fieldsOf(RecordOf<EndNode> auto& r, auto& f)
{
    f.required("caseName", r.caseName);
    f.required("carriesOutput", r.carriesOutput);
}

// Writes three payload shapes: start has no fields, agent and tool carry a single id under "_0",
// and branch and end carry their named fields. decode has to mirror this choice for each
// alternative.
Value encode(const FlowNodeKind& value)
{
    const auto name = kNodeKindCases[value.index()];
    return std::visit(Overloaded{
                          [&](const StartNode&) { return encodeCase(name); },
                          [&](const AgentNode& node) { return encodeCase0(name, encode(node.agentID)); },
                          [&](const BranchNode& node) { return encodeCase(name, encodeFields(node)); },
                          [&](const ToolNode& node) { return encodeCase0(name, encode(node.toolID)); },
                          [&](const EndNode& node) { return encodeCase(name, encodeFields(node)); },
                      },
                      value);
}

namespace {

// The node kind whose stored case is `index` (the alternatives are in stored order).
template <std::size_t... I>
FlowNodeKind nodeKindAt(std::size_t index, std::index_sequence<I...>)
{
    FlowNodeKind kind;
    (void)((index == I ? (kind.emplace<I>(), true) : false) || ...);
    return kind;
}

}  // namespace

void decode(const Node& n, FlowNodeKind& out)
{
    static_assert(std::variant_size_v<FlowNodeKind> == std::size(kNodeKindCases));
    const CaseChoice choice = chooseCase(n, kNodeKindCases);
    const Node payload = payloadNode(n, choice);
    // The stored alternative has to be in out before the visit, which fills whichever alternative
    // it finds. Replacing the whole value also drops fields left from an earlier one.
    out = nodeKindAt(choice.index, std::make_index_sequence<std::variant_size_v<FlowNodeKind>>());
    std::visit(Overloaded{
                   [](StartNode&) {},
                   [&](AgentNode& node) { Fields(payload).required("_0", node.agentID); },
                   [&](BranchNode& node) { decodeFields(payload, node); },
                   [&](ToolNode& node) { Fields(payload).required("_0", node.toolID); },
                   [&](EndNode& node) { decodeFields(payload, node); },
               },
               out);
}

void fieldsOf(RecordOf<FlowNode> auto& r, auto& f)
{
    f.required("id", r.id);
    f.required("kind", r.kind);
    f.required("position", r.position);
}

Value encode(const FlowNode& value)
{
    return encodeFields(value);
}

void decode(const Node& n, FlowNode& out)
{
    decodeFields(n, out);
}

void fieldsOf(RecordOf<FlowEdge> auto& r, auto& f)
{
    f.required("id", r.id);
    f.required("fromNodeID", r.fromNodeID);
    // An edge may come without a port, but both node ids are required. Whether those nodes exist
    // in the flow is not checked here.
    f.optional("fromPort", r.fromPort);
    f.required("toNodeID", r.toNodeID);
}

Value encode(const FlowEdge& value)
{
    return encodeFields(value);
}

void decode(const Node& n, FlowEdge& out)
{
    decodeFields(n, out);
}

void fieldsOf(RecordOf<Flow> auto& r, auto& f)
{
    f.required("id", r.id);
    f.required("name", r.name);
    f.required("kind", r.kind);
    f.required("maxHops", r.maxHops);
    // A flow stored without this key decodes with the fallback of 2000.
    f.withDefault("maxHistoryTokens", r.maxHistoryTokens, std::int64_t{2000});
    f.required("startInput", r.startInput);
    f.required("contextFields", r.contextFields);
    f.required("nodes", r.nodes);
    f.required("edges", r.edges);
}

Value encode(const Flow& value)
{
    return encodeFields(value);
}

void decode(const Node& n, Flow& out)
{
    decodeFields(n, out);
}

}  // namespace lumisk::model

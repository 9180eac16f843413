/*
 * Checks how the model records are written to and read from JSON: round trips must return an equal
 * record, and faulty input must fail with a particular error message and path. The usual pattern
 * is to encode a valid record, drop or replace one key with the small helpers below, decode again
 * and look at the result. Because a single key differs from a record known to decode, the expected
 * error can be tied to that key. Records are built fresh inside each test, so the tests share no
 * state beyond one constant string. The last test fills the larger records with nested and awkward
 * values and sends them through JSON text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lumisk/wire/Json.hpp"
#include "model/RecordCoding.hpp"

namespace lumisk::model {
namespace {

using wire::decodeValue;

// The colon straight after "Type mismatch" means the error carries no path, so this text matches a
// union that fails at the root. A failure deeper down reads "Type mismatch at ready" instead and
// does not contain this string.
const std::string kInvalidKeys = "Type mismatch: " + std::string(wire::kInvalidNumberOfKeys);

// Text that does not parse is recorded as a test failure and yields a default Value, so the
// calling test carries on instead of reading a missing result.
Value json(const std::string& text)
{
    auto parsed = wire::parseJson(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? *parsed : Value();
}

// A decoding failure is handed back to the caller, since many tests expect one; bad JSON syntax,
// by contrast, already fails the test inside json().
template <class T>
Result<T> fromJson(const std::string& text)
{
    return decodeValue<T>(json(text));
}

// Encodes, prints as JSON, parses and decodes again: the path of the runner's request files.
template <class T>
T throughJson(const T& value)
{
    auto parsed = wire::parseJson(wire::toJson(encode(value)));
    EXPECT_TRUE(parsed.ok());
    auto decoded = decodeValue<T>(*parsed);
    EXPECT_TRUE(decoded.ok()) << (decoded.ok() ? "" : decoded.error().message());
    // A failed decode falls back to a default T, so T must be constructible from empty braces. The
    // failure is already recorded by then, and a comparison in the caller may add a second one.
    return decoded.ok() ? *decoded : T{};
}

// A stored object with one key taken out or replaced.
Value without(Value object, std::string_view key)
{
    auto& fields = object.asObject();
    std::erase_if(fields, [&](const auto& field) { return field.first == key; });
    return object;
}
// The old field is removed before the new one is appended, so the key never occurs twice. The
// replaced key therefore moves to the end of the object.
Value with(Value object, std::string_view key, Value value)
{
    object = without(std::move(object), key);
    object.asObject().emplace_back(std::string(key), std::move(value));
    return object;
}

// The message need only contain the given part, so a case can pin the full text or just a quoted
// key. Failures must also be of the badInput category.
template <class T>
void expectFailure(const Result<T>& result, const std::string& part, const char* name = "")
{
    // A fatal assertion leaves this helper but not the calling test; it keeps the lines below from
    // asking a successful result for its error.
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error().category(), Error::Category::badInput) << name;
    EXPECT_NE(result.error().message().find(part), std::string::npos)
        << name << ": " << result.error().message();
}

// --- knowledge index records -------------------------------------------------------------------

TEST(RagCoding, SourceStatusIsAOneKeyUnion)
{
    EXPECT_EQ(wire::toJson(encode(SourceStatus::ready())), R"({"ready":{}})");
    EXPECT_EQ(wire::toJson(encode(SourceStatus::emptyPage(2))), R"({"emptyPage":{"_0":2}})");
    EXPECT_EQ(throughJson(SourceStatus::oversized(7)), SourceStatus::oversized(7));

    struct Case {
        const char* name;
        std::string json;
        // An empty optional marks a case that must fail, and only then is the error text used.
        std::optional<SourceStatus> decoded;
        std::string error;
    };
    // The key count concerns recognised cases only. With "emptyPage" plus "note" one known key
    // remains and decoding succeeds, while "Ready" is not recognised and fails just like an empty
    // object. Once the case is chosen, errors carry its name in the path, as in emptyPage._0.
    const std::vector<Case> cases = {
        {"ready", R"({"ready":{}})", SourceStatus::ready(), ""},
        {"extra key ignored", R"({"emptyPage":{"_0":1},"note":"x"})", SourceStatus::emptyPage(1), ""},
        {"empty object", "{}", std::nullopt, kInvalidKeys},
        {"two cases", R"({"ready":{},"oversized":{"_0":1}})", std::nullopt, kInvalidKeys},
        {"wrong case spelling", R"({"Ready":{}})", std::nullopt, kInvalidKeys},
        {"count missing", R"({"oversized":{}})", std::nullopt, "Key not found at oversized"},
        {"count as text", R"({"emptyPage":{"_0":"3"}})", std::nullopt, "Type mismatch at emptyPage._0"},
        {"payload not an object", R"({"ready":[]})", std::nullopt, "Type mismatch at ready"},
    };
    for (const auto& c : cases) {
        auto result = fromJson<SourceStatus>(c.json);
        if (c.decoded) {
            ASSERT_TRUE(result.ok()) << c.name;
            EXPECT_EQ(*result, *c.decoded) << c.name;
        } else {
            expectFailure(result, c.error, c.name);
        }
    }
}

TEST(RagCoding, BuildSettingsNeedEveryKeyAndKnownTexts)
{
    const Value stored = encode(BuildSettings{});
    // The untouched record must decode first; otherwise the failures expected below could have
    // another cause than the altered key.
    ASSERT_TRUE(decodeValue<BuildSettings>(stored).ok());

    // Tries the two texts in both orders, for example ["Contextual notes","Parent–child"], and
    // expects the same set. The first text is spelled with an en dash, U+2013, not a hyphen.
    for (const char* first : {"Parent\u2013child", "Contextual notes"}) {
        const std::string second =
            std::string(first) == "Contextual notes" ? "Parent\u2013child" : "Contextual notes";
        auto result = decodeValue<BuildSettings>(
            with(stored, "enrichments", json(R"([")" + std::string(first) + R"(",")" + second + R"("])")));
        ASSERT_TRUE(result.ok()) << first;
        EXPECT_EQ(result->enrichments,
                  (std::set<Enrichment>{Enrichment::parentChild, Enrichment::contextualNotes}));
    }

    struct Case {
        const char* name;
        Value stored;
        std::string error;
    };
    // Stored texts must match exactly: "hybrid" in lower case is refused, and so is "Parent-child"
    // with a plain hyphen, whose error path includes the array position. Unknown text counts as
    // corrupted data, whereas text in place of a number is a type mismatch, so "400" is not
    // converted.
    const std::vector<Case> cases = {
        {"no rerank", without(stored, "rerank"), "Key not found: No value associated with key \"rerank\"."},
        {"no topK", without(stored, "topK"), "\"topK\""},
        {"unknown index kind", with(stored, "index", Value("Semantic")),
         "Data corrupted at index: Cannot initialize from invalid value \"Semantic\""},
        {"index kind in other case", with(stored, "index", Value("hybrid")), "Data corrupted at index"},
        {"enrichment with a hyphen", with(stored, "enrichments", json(R"(["Parent-child"])")),
         "Data corrupted at enrichments[0]"},
        {"transform by case name", with(stored, "transform", Value("rewrite")),
         "Data corrupted at transform"},
        {"size as text", with(stored, "targetChunkSize", Value("400")), "Type mismatch at targetChunkSize"},
    };
    for (const auto& c : cases) expectFailure(decodeValue<BuildSettings>(c.stored), c.error, c.name);
}

TEST(RagCoding, ProjectKeepsItsOptionalBuildRecord)
{
    Project project;
    project.name = "Handbook";
    project.lastBuiltDescription = "Build Succeeded";
    // The fraction .25 has an exact binary form, so the equality check below can show that the
    // part after the decimal point is kept.
    project.lastBuildFinishedAt = Date{760000000.25};
    BuildSettings settings;
    settings.index = IndexKind::keyword;
    settings.enrichments = {Enrichment::generatedQuestions, Enrichment::parentChild};
    project.lastBuiltSettings = settings;

    const Project back = throughJson(project);
    EXPECT_EQ(back.name, project.name);
    EXPECT_EQ(back.lastBuiltDescription, project.lastBuiltDescription);
    EXPECT_EQ(back.lastBuildFinishedAt, project.lastBuildFinishedAt);
    EXPECT_EQ(back.lastBuiltSettings, project.lastBuiltSettings);

    const Value stored = encode(project);
    auto noSettings =
        decodeValue<Project>(without(without(stored, "lastBuiltSettings"), "lastBuildFinishedAt"));
    ASSERT_TRUE(noSettings.ok());
    // The negated "or" requires both optionals to be empty.
    EXPECT_FALSE(noSettings->lastBuiltSettings || noSettings->lastBuildFinishedAt);
    // An unset optional is left out of the object, not written as null.
    EXPECT_EQ(encode(Project{}).find("lastBuiltSettings"), nullptr);

    expectFailure(decodeValue<Project>(without(stored, "name")), "\"name\"");
    expectFailure(decodeValue<Project>(without(stored, "lastBuiltDescription")), "\"lastBuiltDescription\"");
}

// The map can be stored as an object keyed by UUID text, or as a flat array that alternates key
// and chunk list. Both must decode to the same map.
TEST(RagCoding, ChunksByDocumentReadsBothMapForms)
{
    const Uuid first = Uuid::make();
    const Uuid second = Uuid::make();
    DocumentChunk chunk;
    chunk.text = "alpha";
    chunk.breadcrumb = {"Guide", "Intro"};
    // The second document has a default-constructed list. It must compare equal to one decoded
    // from an empty array, which the alternating form below relies on.
    const ChunksByDocument map{{first, Shared<ChunkList>({chunk})}, {second, Shared<ChunkList>()}};
    auto decode = [](const Value& v) {
        return wire::decodeRoot<ChunksByDocument>(
            v, [](const Node& n, ChunksByDocument& out) { model::decode(n, out); });
    };

    auto keyed = decode(json(wire::toJson(encode(map))));
    ASSERT_TRUE(keyed.ok()) << keyed.error().message();
    EXPECT_EQ(*keyed, map);

    const Value alternating(wire::Array{Value(first.toString()), wire::encode(map.at(first).get()),
                                        Value(second.toString()), Value(wire::Array{})});
    auto pairs = decode(alternating);
    ASSERT_TRUE(pairs.ok()) << pairs.error().message();
    EXPECT_EQ(*pairs, map);

    // An array of length one has a key without a value and must be refused, not read as an empty
    // list.
    expectFailure(decode(Value(wire::Array{Value(first.toString())})), "Data corrupted");
    expectFailure(decode(json(R"({"not-a-uuid":[]})")), "Data corrupted at \"not-a-uuid\"");
}

// --- agents and tools --------------------------------------------------------------------------

TEST(AgentRecordCoding, MissingListsAndOptionalsTakeTheirDefaults)
{
    Agent agent = Agent::makeNew("a");
    const Value bare = without(without(encode(agent), "ragAttachments"), "evaluationCases");
    auto decoded = decodeValue<Agent>(bare);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    // Equality with the original shows that the two removed lists come back empty, as they are in
    // a newly made agent.
    EXPECT_EQ(*decoded, agent);
    // Reading tolerates the missing lists, but writing puts them back as explicit empty arrays, so
    // a record gains both keys once it is saved again.
    const Value reencoded = encode(*decoded);
    for (const char* key : {"ragAttachments", "evaluationCases"}) {
        ASSERT_NE(reencoded.find(key), nullptr) << key;
        EXPECT_EQ(*reencoded.find(key), Value(wire::Array{})) << key;
    }
    // The input lacks three list keys here, yet the error must name contextFieldNames, the one
    // that has no default.
    expectFailure(decodeValue<Agent>(without(bare, "contextFieldNames")), "\"contextFieldNames\"");

    AgentEvaluationCase evaluation;
    evaluation.input = "hello";
    const Value stored = encode(evaluation);
    EXPECT_EQ(stored.find("lastOutput"), nullptr);
    EXPECT_EQ(stored.find("lastPassed"), nullptr);
    auto minimal = decodeValue<AgentEvaluationCase>(
        without(without(stored, "expectedEnumCase"), "expectedObjectFields"));
    ASSERT_TRUE(minimal.ok());
    EXPECT_EQ(minimal->expectedEnumCase, "");
    EXPECT_TRUE(minimal->expectedObjectFields.empty());
    EXPECT_FALSE(minimal->lastOutput || minimal->lastPassed);

    // An empty string and false are real results and must not collapse into "no result". The
    // checks below compare against filled optionals for that reason.
    evaluation.lastOutput = "";
    evaluation.lastPassed = false;
    const AgentEvaluationCase back = throughJson(evaluation);
    EXPECT_EQ(back.lastOutput, std::optional<std::string>(""));
    EXPECT_EQ(back.lastPassed, std::optional<bool>(false));
    expectFailure(decodeValue<AgentEvaluationCase>(without(stored, "input")), "\"input\"");
}

TEST(AgentRecordCoding, ToolAndSelectionForms)
{
    const Value tool = encode(ToolDefinition::makeNew("lookup"));
    // A missing key at the top level gives "Key not found:" without a path.
    expectFailure(decodeValue<ToolDefinition>(without(tool, "mockResponseJSON")),
                  "Key not found: No value associated with key \"mockResponseJSON\".");
    // An output of {} names no output kind, so the union rule fails one level down and the error
    // path says "output".
    expectFailure(decodeValue<ToolDefinition>(with(tool, "output", json("{}"))), "Type mismatch at output");

    const Uuid id = Uuid::make();
    EXPECT_EQ(wire::toJson(encode(NavigatorSelection::agent(id))),
              R"({"agent":{"_0":")" + id.toString() + R"("}})");
    for (const auto& selection : {NavigatorSelection::rag(id), NavigatorSelection::agent(id),
                                  NavigatorSelection::tool(id), NavigatorSelection::flow(id)})
        EXPECT_EQ(throughJson(selection), selection);
    // The payload "x" is not a UUID either, but the expected error is about the number of keys, so
    // the count has to be checked before a payload is decoded.
    expectFailure(fromJson<NavigatorSelection>(R"({"agent":{"_0":"x"},"tool":{"_0":"x"}})"), kInvalidKeys);
}

// --- flows -------------------------------------------------------------------------------------

TEST(FlowCoding, KeysWithDefaultsAndRequiredKeys)
{
    const Value stored = encode(Flow::makeNew("f"));
    // The inner call sets 50 and the outer one removes the key again, so the decoder sees no
    // maxHistoryTokens and must supply its default of 2000.
    auto noHistory =
        decodeValue<Flow>(without(with(stored, "maxHistoryTokens", Value(50)), "maxHistoryTokens"));
    ASSERT_TRUE(noHistory.ok());
    EXPECT_EQ(noHistory->maxHistoryTokens, 2000);

    for (const char* key : {"id", "name", "kind", "maxHops", "startInput", "contextFields", "nodes", "edges"})
        expectFailure(decodeValue<Flow>(without(stored, key)),
                      "No value associated with key \"" + std::string(key), key);
    // The flow kind is plain text, unlike the one-key unions used elsewhere: unknown text is
    // corrupted data, and an object in its place is a type mismatch.
    expectFailure(decodeValue<Flow>(with(stored, "kind", Value("single-shot"))),
                  "Data corrupted at kind: Cannot initialize from invalid value \"single-shot\"");
    expectFailure(decodeValue<Flow>(with(stored, "kind", json(R"({"singleShot":{}})"))),
                  "Type mismatch at kind");

    // The start node is written with its position as [80, 160].
    EXPECT_EQ(wire::toJson(*stored.find("nodes")->asArray()[0].find("position")), "[80,160]");
}

TEST(FlowCoding, EdgePortIsOptional)
{
    // The third initialiser is fromPort, left empty here so that the key must be absent from the
    // encoded edge.
    FlowEdge edge{Uuid::make(), Uuid::make(), std::nullopt, Uuid::make()};
    EXPECT_EQ(encode(edge).find("fromPort"), nullptr);
    EXPECT_EQ(throughJson(edge), edge);
    // A port is text even when it reads like a boolean, so "true" must come back as a string.
    edge.fromPort = "true";
    EXPECT_EQ(throughJson(edge).fromPort, std::optional<std::string>("true"));
}

TEST(FlowCoding, NodeKindUnionRules)
{
    const std::string id = Uuid::make().toString();
    struct Case {
        const char* name;
        std::string json;
        std::string error;  // empty when decoding succeeds
    };
    const std::vector<Case> cases = {
        {"start", R"({"start":{}})", ""},
        {"agent", R"({"agent":{"_0":")" + id + R"("}})", ""},
        {"branch", R"({"branch":{"field":"f","operator":"isEmpty","value":""}})", ""},
        {"end", R"({"end":{"caseName":"ok","carriesOutput":false}})", ""},
        {"start and end", R"({"start":{},"end":{"caseName":"ok","carriesOutput":true}})", kInvalidKeys},
        {"end without carriesOutput", R"({"end":{"caseName":"ok"}})",
         "Key not found at end: No value associated with key \"carriesOutput\"."},
        {"branch without operator", R"({"branch":{"field":"f","value":"v"}})", "Key not found at branch"},
        {"unknown operator", R"({"branch":{"field":"f","operator":"Equals","value":"v"}})",
         "Data corrupted at branch.operator"},
        {"tool without id", R"({"tool":{}})", "Key not found at tool"},
        {"agent id not a UUID", R"({"agent":{"_0":"agent-1"}})", "Data corrupted at agent._0"},
    };
    for (const auto& c : cases) {
        auto result = fromJson<FlowNodeKind>(c.json);
        if (c.error.empty()) {
            ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().message();
            // Both sides are compared as parsed values, so spacing in the text does not matter.
            // The check also shows that an empty branch value and a false carriesOutput are
            // written out, since dropping them would make the two differ.
            EXPECT_EQ(json(wire::toJson(encode(*result))), json(c.json)) << c.name;
        } else {
            expectFailure(result, c.error, c.name);
        }
    }
}

TEST(FlowCoding, PositionIsAnArrayOfTwoNumbers)
{
    auto ok = fromJson<Point>("[80,160.5]");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok, (Point{80, 160.5}));
    // Too few or too many elements, an object form, text and null are all refused; none of them is
    // padded, cut or converted.
    for (const char* text :
         {"[1]", "[1,2,3]", "[]", R"("1,2")", R"({"x":1,"y":2})", R"([1,"2"])", "[1,null]"})
        EXPECT_FALSE(fromJson<Point>(text).ok()) << text;
}

// --- every record survives the trip through JSON text ------------------------------------------

AgentProperty property(std::string name, PropertyKind kind,
                       std::optional<std::string> description = std::nullopt)
{
    AgentProperty p;
    p.name = std::move(name);
    p.kind = std::move(kind);
    p.description = std::move(description);
    return p;
}

AgentEnumCase enumCase(std::string name, std::optional<std::string> description = std::nullopt)
{
    AgentEnumCase c;
    c.name = std::move(name);
    c.description = std::move(description);
    return c;
}

TEST(RecordCoding, FullyPopulatedRecordsRoundTrip)
{
    DocumentChunk chunk;
    chunk.index = 4;
    chunk.breadcrumb = {"Manual", "Page 3"};
    chunk.tokenCount = 120;
    chunk.contextualNote = "";
    // Covers a two-byte UTF-8 character, one beyond the 16-bit range, and quotes and a newline,
    // which JSON text has to escape.
    chunk.text = "Unicode \u00e9\U0001F600 and \"quotes\"\n";
    chunk.generatedQuestions = std::vector<std::string>{"Why?", "How?"};
    chunk.parentText = "Parent section";
    // The comparison is exact, so printing must keep enough digits for 1e-8, which has no exact
    // binary form, as well as for the simpler values.
    chunk.embedding = Embedding({0.125, -2.0, 2.0, 1e-8});
    EXPECT_EQ(throughJson(chunk), chunk);

    Variant variant;
    variant.name = "Fast";
    variant.settings.chunking = ChunkingStrategy::paragraph;
    variant.settings.enrichments = {Enrichment::contextualNotes, Enrichment::generatedQuestions,
                                    Enrichment::parentChild};
    variant.settings.transform = QueryTransform::tool;
    variant.settings.rerank = true;
    variant.settings.topK = 2.5;
    variant.recallAt5 = 0.8;
    // Zero is a recorded score here and must survive as such.
    variant.mrr = 0.0;
    variant.recordedLatencies = {1.25, 0.5};
    EXPECT_EQ(throughJson(variant), variant);

    TestQuestion question;
    question.question = "Where?";
    question.expectedBreadcrumb = {"A", "B"};
    question.lastGotBreadcrumb = std::vector<std::string>{};
    question.lastRank = 3;
    question.status = QuestionStatus::failing;
    question.isDrafted = true;
    EXPECT_EQ(throughJson(question), question);

    // Kinds nest inside one another: an object holds an array of enumerations and an array of
    // arrays, so encoding and decoding must recurse through both containers.
    const PropertyKind nested = PropertyKind::object(
        {property("tags",
                  PropertyKind::array(PropertyKind::enumeration({enumCase("a", "first"), enumCase("b")}))),
         property("grid", PropertyKind::array(PropertyKind::array(PropertyKind::int_())), ""),
         property("flag", PropertyKind::bool_()), property("ratio", PropertyKind::double_())});
    Agent agent = Agent::makeNew("Classifier");
    agent.summary = "Sorts tickets";
    agent.instructions = "Use {{context.customer}}.";
    agent.input = {property("ticket", PropertyKind::string(), "The ticket"), property("details", nested)};
    agent.input[0].isOptional = true;
    agent.toolIDs = {Uuid::make(), Uuid::make()};
    agent.contextFieldNames = {"customer"};
    agent.ragAttachments = {AgentRAGAttachment{Uuid::make(), Uuid::make(), 5, 0.25}};
    AgentEvaluationCase evaluation;
    evaluation.input = "refund please";
    evaluation.expectedEnumCase = "billing";
    evaluation.expectedObjectFields = {{"priority", "high"}, {"team", "B"}};
    evaluation.lastOutput = "billing";
    evaluation.lastPassed = true;
    agent.evaluationCases = {evaluation};
    // Reuses the one agent and swaps its output, so the three output forms are each tested with
    // the same filled-in lists. The nested kind then occurs in the input and, in the last round,
    // in the output too.
    for (const auto& output :
         {AgentOutputKind::text(),
          AgentOutputKind::enumeration({enumCase("billing", "Money"), enumCase("other")}),
          AgentOutputKind::object({property("result", nested)})}) {
        agent.output = output;
        EXPECT_EQ(throughJson(agent), agent);
    }

    ToolDefinition tool = ToolDefinition::makeNew("search");
    tool.description = "Finds orders";
    tool.arguments = {property("query", PropertyKind::string()),
                      property("limit", PropertyKind::int_(), "max")};
    // This field holds JSON as a plain string, so its quotes are escaped on writing and it must
    // return as the same text, not as a parsed object.
    tool.mockResponseJSON = R"({"orders":[1,2]})";
    EXPECT_EQ(throughJson(tool), tool);

    Flow flow = Flow::makeNew("Support");
    flow.kind = FlowKind::conversational;
    flow.maxHops = 12;
    flow.maxHistoryTokens = 500;
    flow.contextFields = {property("customer", PropertyKind::string(), "Who asks")};
    // A new flow already has its start node at index 0. The id is copied before the insert below,
    // which may move the nodes in memory.
    const Uuid start = flow.nodes[0].id;
    const FlowNode agentNode{Uuid::make(), AgentNode{agent.id}, {240.5, -10}};
    const FlowNode branchNode{
        Uuid::make(), BranchNode{"priority", WireBranchOperator::contains, "hi"}, {400, 160}};
    const FlowNode toolNode{Uuid::make(), ToolNode{tool.id}, {560, 80}};
    const FlowNode endNode{Uuid::make(), EndNode{"resolved", true}, {720, 160}};
    flow.nodes.insert(flow.nodes.end(), {agentNode, branchNode, toolNode, endNode});
    // Links the nodes in a chain: start, agent, branch, tool, end. Edges leaving the agent and the
    // branch name a port, "billing" and "true", while the other two have none, so both edge forms
    // pass through one flow.
    flow.edges = {FlowEdge{Uuid::make(), start, std::nullopt, agentNode.id},
                  FlowEdge{Uuid::make(), agentNode.id, "billing", branchNode.id},
                  FlowEdge{Uuid::make(), branchNode.id, "true", toolNode.id},
                  FlowEdge{Uuid::make(), toolNode.id, std::nullopt, endNode.id}};
    EXPECT_EQ(throughJson(flow), flow);
}

}  // namespace
}  // namespace lumisk::model

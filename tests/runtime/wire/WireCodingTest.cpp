/*
 * Builds flow specs, run requests and export requests in memory, sends them through the JSON
 * writer and reader, as text and as files, and compares what comes back with what went in. Small
 * builders make the records, while the with... helpers splice a piece of raw JSON into an
 * otherwise valid request, so that an error can be traced to that piece. The file writers are held
 * to the exact text encodeJson gives. Writes are made to fail by numbers that aren't finite, types
 * nested too deep, an injected fault and a file size limit, and each time the folder must end up
 * empty. The size limit and its signal handler belong to the whole process, not to one test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "lumisk/wire/Json.hpp"
#include "lumisk/wire/WireCoding.hpp"
#include "runtime/WireValues.hpp"
#include "support/TempDir.hpp"

namespace lumisk::wire {
namespace {

using wire::testing::json;

using Destination = WireFlowDestination;
using Routing = WireFlowRouting;

// Ids for the tests that compare written text or splice an id into JSON, where a fresh one from
// Uuid::make() wouldn't do. The results of parse are dereferenced unchecked, so both texts must
// stay valid UUIDs.
const Uuid kChunkID = *Uuid::parse("5B0E3C2A-8D1F-4E6A-9C7B-2F4D6A8E0B13");
const Uuid kPropertyID = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// The encoded text of a value, failing the test when it can't be encoded.
template <class T>
std::string encoded(const T& value)
{
    // ASSERT macros can't be used in a function that returns a value, so a failure is recorded
    // with EXPECT and the caller goes on with an empty text. The error is asked for only when
    // there is one.
    auto text = encodeJson(value);
    EXPECT_TRUE(text.ok()) << (text.ok() ? "" : text.error().message());
    return text.ok() ? *text : std::string();
}

// An embedding of nullopt leaves the field unset, while an empty vector stores a list with no
// numbers. The two are different records and are written differently. The id is new on each call,
// so a test that needs a known one overwrites it.
WireRAGChunk chunk(std::string text, std::optional<std::vector<double>> embedding)
{
    WireRAGChunk c;
    c.id = Uuid::make();
    c.breadcrumb = "Guide > Setup";
    // Has to come before the next line, which moves the text away.
    c.searchableText = text + "\nA note";
    c.packableText = std::move(text);
    if (embedding) c.embedding = wire::makeRealArray(*embedding);
    return c;
}

WireRAGAttachment attachment(WireRAGIndexKind kind, std::vector<WireRAGChunk> chunks)
{
    WireRAGAttachment a;
    a.indexKind = kind;
    a.topK = 4;
    // 1/64, a power of two, which a double holds exactly.
    a.threshold = 0.015625;
    a.chunks = Shared<std::vector<WireRAGChunk>>(std::move(chunks));
    return a;
}

WireAgentSpec agent(std::string name, AgentOutputKind output = AgentOutputKind::text())
{
    WireAgentSpec a;
    a.name = std::move(name);
    // The quotes and the line break make the writer escape something in every agent built here.
    a.instructions = "Answer \"briefly\".\nUse {{context.topic}}.";
    a.output = std::move(output);
    return a;
}

Destination end(std::string caseName, bool carriesOutput)
{
    return {Destination::End{std::move(caseName), carriesOutput}};
}

Destination agentStep(WireAgentSpec spec, Routing next)
{
    // A new step already holds a routing in `next`. The assignment through the pointer replaces
    // that content instead of attaching a new box.
    Destination::Agent step;
    step.agent = std::move(spec);
    *step.next = std::move(next);
    return {std::move(step)};
}

Destination branch(WireBranchOperator op, Destination then, Destination otherwise)
{
    // The field and the value are the same for every branch, so two branches with equal
    // continuations differ by their operator alone.
    Destination::Branch step;
    step.field = "score";
    step.op = op;
    step.value = "3";
    *step.then = std::move(then);
    *step.otherwise = std::move(otherwise);
    return {std::move(step)};
}

Destination toolStep(Destination next)
{
    Destination::Tool step;
    // The reply is JSON text carried as a string. Its inner quotes must be escaped, and the space
    // after its colon must survive, since the reply is not parsed into the tree around it.
    step.tool = {"lookup", R"({"status": "ok"})"};
    *step.next = std::move(next);
    return {std::move(step)};
}

Routing single(Destination destination)
{
    return {Routing::Single{std::move(destination)}};
}

// A flow that uses every destination and routing case, every branch operator, every index kind,
// chunks with, without and with an empty embedding, and properties with and without descriptions.
WireFlowSpec everyCase()
{
    AgentProperty request;
    request.id = kPropertyID;
    request.name = "request";
    request.description = "The flow's input";
    // Its type is a list of an enumeration, so the coding of types has to go through one type
    // inside another.
    AgentProperty topic;
    topic.name = "topic";
    topic.kind =
        PropertyKind::array(PropertyKind::enumeration({AgentEnumCase{Uuid::make(), "a", std::nullopt}}));

    AgentEnumCase yes{Uuid::make(), "yes", "Agreed"};
    AgentEnumCase no{Uuid::make(), "no", std::nullopt};
    // The names of these cases, "yes" and "no", are the keys of the by-case routing built further
    // down.
    WireAgentSpec router = agent("Router", AgentOutputKind::enumeration({yes, no}));
    router.input = {request};
    router.contextFields = {"topic", "history"};
    router.ragAttachments = {
        attachment(WireRAGIndexKind::keyword, {chunk("plain", std::nullopt)}),
        attachment(WireRAGIndexKind::vector, {chunk("vec", std::vector<double>{0.1, -2.5e-7, 1e300}),
                                              chunk("empty", std::vector<double>{})}),
        attachment(WireRAGIndexKind::hybrid, {}),
    };

    // One branch for each operator. Their "low" ends are placeholders that the loop below
    // replaces.
    std::vector<Destination> operators;
    for (WireBranchOperator op : allCases<WireBranchOperator>())
        operators.push_back(branch(op, end("high", true), end("low", false)));
    // The chain is built from its end backwards: it starts as the "done" end, and each branch
    // takes the chain so far as its `otherwise` and becomes the new chain. With two operators A
    // and B the result is B, otherwise A, otherwise "done", so the last operator is the outermost.
    Destination chain = end("done", true);
    for (auto& step : operators) {
        // `chain` is moved into the box first and refilled from `step` on the next line. The other
        // way round, the chain built so far would be lost.
        std::get<Destination::Branch>(step.value).otherwise = Box<Destination>(std::move(chain));
        chain = std::move(step);
    }

    Routing byCase;
    // "yes" runs through a tool and an agent into the chain of branches. "no" leads to an agent
    // whose enumeration has no cases at all and whose routing is left as built by default.
    byCase.value = Routing::ByCase{{
        {"yes", toolStep(agentStep(agent("Writer"), single(std::move(chain))))},
        {"no", agentStep(agent("Empty cases", AgentOutputKind::enumeration({})), Routing{})},
    }};

    WireFlowSpec spec;
    // The dash and the curly quotes take several bytes each in UTF-8 and must come back unchanged.
    spec.name = "Triage — “quoted”";
    spec.kind = FlowKind::conversational;
    spec.maxHops = 12;
    spec.maxHistoryTokens = 2000;
    spec.startInput = {request};
    spec.contextFields = {topic};
    spec.firstAgent = std::move(router);
    spec.routing = std::move(byCase);
    return spec;
}

WireFlowRunRequest runRequest(WireFlowSpec spec)
{
    // The last value is JSON text carried as a string, so its quotes are escaped once more when
    // the request is written.
    return {std::move(spec), "/opt/lumisk/LumiskRuntime", "/home/u/.cache/Lumisk/Builds/X",
            R"({"request":"hi"})"};
}

// --- round trips ---------------------------------------------------------------------------------

TEST(WireCoding, EveryCaseSurvivesEncodingAndDecoding)
{
    // Built once and kept, because everyCase() makes new ids on each call: a second call would not
    // equal what was read back.
    const WireFlowRunRequest request = runRequest(everyCase());
    auto back = decodeFlowRunRequest(encoded(request));
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, request);

    // The second flow is left entirely at its defaults, which must be readable too.
    const WireProjectExportRequest exportRequest{
        {everyCase(), WireFlowSpec{}}, "Triage", "/tmp/out", "/opt/rt"};
    auto exportBack = decodeProjectExportRequest(encoded(exportRequest));
    ASSERT_TRUE(exportBack.ok()) << exportBack.error().message();
    EXPECT_EQ(*exportBack, exportRequest);
}

TEST(WireCoding, EachDestinationAndIndexKindRoundTripsOnItsOwn)
{
    // Each destination stands alone in a flow of its own, so a failure prints one short record
    // instead of the whole of everyCase(). An end with an empty case name is among them.
    std::vector<Destination> destinations = {end("x", false), end("", true), toolStep(end("t", true)),
                                             agentStep(agent("A"), single(end("a", true))),
                                             agentStep(agent("B"), Routing{})};
    for (WireBranchOperator op : allCases<WireBranchOperator>())
        destinations.push_back(branch(op, end("t", true), end("f", false)));
    for (const Destination& destination : destinations) {
        WireFlowSpec spec;
        spec.routing = single(destination);
        auto back = decodeFlowSpec(encoded(spec));
        ASSERT_TRUE(back.ok()) << encoded(spec) << ": " << back.error().message();
        EXPECT_EQ(*back, spec) << encoded(spec);
    }
    for (WireRAGIndexKind kind : allCases<WireRAGIndexKind>()) {
        WireFlowSpec spec;
        spec.firstAgent.ragAttachments = {attachment(kind, {chunk("c", std::vector<double>{1, 2})})};
        auto back = decodeFlowSpec(encoded(spec));
        ASSERT_TRUE(back.ok()) << back.error().message();
        EXPECT_EQ(*back, spec);
    }
}

TEST(WireCoding, RealsReadBackToTheSameBits)
{
    // Values whose text easily loses something: 0.1 and 1/3 have no exact binary form and need
    // enough digits, 5e-324 is the smallest double above zero, 1e-310 is subnormal as well, and
    // the last is the smallest normal magnitude, negated.
    const std::vector<double> reals = {0.1,
                                       1.0 / 3,
                                       -0.0,
                                       5e-324,
                                       std::numeric_limits<double>::max(),
                                       1e-310,
                                       123456789.125,
                                       -2.2250738585072014e-308};
    WireFlowSpec spec;
    spec.firstAgent.ragAttachments = {attachment(WireRAGIndexKind::vector, {chunk("c", reals)})};
    auto back = decodeFlowSpec(encoded(spec));
    ASSERT_TRUE(back.ok()) << back.error().message();
    // One dereference opens the optional, the other the list of numbers it holds.
    const auto& read = **back->firstAgent.ragAttachments[0].chunks->at(0).embedding;
    // An ASSERT, since the loop below indexes both lists by the length of the first.
    ASSERT_EQ(read.size(), reals.size());
    // -0.0 == 0.0 is true, so the comparison of values that follows would not notice a lost sign.
    // With no NaN in the list, equal signs and equal values together mean equal bits.
    for (std::size_t i = 0; i < reals.size(); ++i)
        EXPECT_EQ(std::signbit(read[i]), std::signbit(reals[i])) << i;
    EXPECT_TRUE(std::ranges::equal(read, reals));
}

// Embeddings are written in blocks: a negative zero or an odd value in any block, at any place,
// writes as it would alone.
TEST(WireCoding, LongEmbeddingsWriteEachNumberAsAlone)
{
    std::vector<double> reals;
    std::string expected = "[";
    for (int i = 0; i < 200; ++i) {
        // The small second term keeps apart numbers that share i % 7: i = 0 gives about
        // -0.0370370367 and i = 7 about -0.0370370297. A number written at the wrong place
        // therefore changes the text. At i = 3 the first term is zero and 3e-9 is left.
        double value = (i % 7 - 3) * 0.0123456789 + i * 1e-9;
        if (i == 70) value = -0.0;
        // 199 is the last place of the list, so an odd value is met there as well as further in.
        if (i == 64 || i == 199) value = 5e-324;
        if (i == 128) value = 1e21;
        reals.push_back(value);
        // Large enough for any double: the shortest form that reads back exactly has at most 24
        // characters, as in -2.2250738585072014e-308.
        char text[32];
        // The writer uses the shortest text, as std::to_chars gives it, except for negative zero:
        // to_chars would give "-0", while the written form is "-0.0". Index 70 is therefore
        // spelled out.
        expected +=
            (i > 0 ? "," : "") +
            (i == 70 ? std::string("-0.0") : std::string(text, std::to_chars(text, text + 32, value).ptr));
    }
    expected += "]";
    WireFlowSpec spec;
    spec.firstAgent.ragAttachments = {attachment(WireRAGIndexKind::vector, {chunk("c", reals)})};
    const std::string text = encoded(spec);
    // Looks for the whole list together with its key, so one wrong character at any place fails
    // the test.
    EXPECT_NE(text.find("\"embedding\":" + expected), std::string::npos) << text;
    auto back = decodeFlowSpec(text);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, spec);
}

// --- written forms -------------------------------------------------------------------------------

TEST(WireCoding, WrittenFormFollowsTheRecordRules)
{
    WireFlowSpec spec;
    spec.name = "Ask";
    AgentProperty noDescription;
    noDescription.id = kPropertyID;
    noDescription.name = "request";
    // Copied from the first property, id included, so the two differ only in having no description
    // and having an empty one.
    AgentProperty emptyDescription = noDescription;
    emptyDescription.description = "";
    spec.startInput = {noDescription, emptyDescription};
    WireRAGChunk bare = chunk("t", std::nullopt);
    // Replaces the fresh id with the known one, which is looked for in the text below.
    bare.id = kChunkID;
    WireRAGChunk empty = chunk("t", std::vector<double>{});
    spec.firstAgent = agent("Ask");
    spec.firstAgent.ragAttachments = {attachment(WireRAGIndexKind::hybrid, {bare, empty}),
                                      attachment(WireRAGIndexKind::keyword, {})};
    spec.routing = single(branch(WireBranchOperator::isEmpty, end("a", true), end("b", false)));

    const std::string text = encoded(spec);
    const Value tree = json(text);
    // Parsing and writing again gives the same text only if the writer adds no white space and the
    // tree keeps keys in the order they were read.
    EXPECT_EQ(text, toJson(tree)) << "compact: no added white space";
    // find gives a null pointer for an absent key. It is dereferenced here only for keys the
    // writer puts in every record; where a key may be left out, the pointer itself is compared.
    const Value& first = *tree.find("firstAgent");
    // A case without a payload is still written as an object under its name, here an empty one,
    // and not as a bare string.
    EXPECT_EQ(toJson(*first.find("output")), R"({"text":{}})");
    const Value& attachments = *first.find("ragAttachments");
    const Value& chunks = *attachments.asArray()[0].find("chunks");
    EXPECT_EQ(chunks.asArray()[0].find("embedding"), nullptr) << "an absent embedding has no key";
    EXPECT_EQ(toJson(*chunks.asArray()[1].find("embedding")), "[]");
    EXPECT_EQ(toJson(*chunks.asArray()[0].find("id")), "\"" + kChunkID.toString() + "\"");
    EXPECT_EQ(toJson(*attachments.asArray()[0].find("indexKind")), R"("hybrid")");
    EXPECT_EQ(toJson(*attachments.asArray()[1].find("chunks")), "[]");
    // The spec never sets its kind, so this is the default one. Its written text is "Single-shot",
    // not the enumerator's name singleShot.
    EXPECT_EQ(toJson(*tree.find("kind")), R"("Single-shot")");
    const Value& input = *tree.find("startInput");
    EXPECT_EQ(input.asArray()[0].find("description"), nullptr);
    EXPECT_EQ(toJson(*input.asArray()[1].find("description")), R"("")");
    // Compared as text, so the order of the keys counts too. A payload without a name of its own
    // goes under "_0", as in single, while the branch's values stand under their own names.
    EXPECT_EQ(toJson(*tree.find("routing")),
              R"({"single":{"_0":{"branch":{"field":"score","operator":"isEmpty","value":"3",)"
              R"("then":{"end":{"caseName":"a","carriesOutput":true}},)"
              R"("otherwise":{"end":{"caseName":"b","carriesOutput":false}}}}}})");

    // A by-case routing without destinations still writes its "_0", holding an empty object,
    // because the reader refuses a case whose payload key is missing.
    WireFlowSpec noCases;
    noCases.routing.value = Routing::ByCase{};
    EXPECT_EQ(toJson(*json(encoded(noCases)).find("routing")), R"({"byCase":{"_0":{}}})");
    // Tool and agent steps mix both forms: the spec goes under "_0" and the continuation beside it
    // under "next".
    WireFlowSpec toolAndAgent;
    toolAndAgent.routing = single(toolStep(agentStep(agent("B"), single(end("e", false)))));
    const Value routing = json(encoded(toolAndAgent));
    const Value& tool = *routing.find("routing")->find("single")->find("_0")->find("tool");
    EXPECT_EQ(toJson(*tool.find("_0")), R"({"name":"lookup","mockResponseJSON":"{\"status\": \"ok\"}"})");
    ASSERT_NE(tool.find("next")->find("agent"), nullptr);
    EXPECT_NE(tool.find("next")->find("agent")->find("_0"), nullptr);
    EXPECT_NE(tool.find("next")->find("agent")->find("next")->find("single"), nullptr);
}

TEST(WireCoding, TheSameRecordEncodesToTheSameText)
{
    // The two calls make different ids, so their texts can agree in length only. One record
    // encoded twice must agree in every character.
    EXPECT_EQ(encoded(everyCase()).size(), encoded(everyCase()).size());
    const WireFlowSpec spec = everyCase();
    EXPECT_EQ(encoded(spec), encoded(spec));
}

// --- reading bad input -----------------------------------------------------------------------------

struct BadInput {
    const char* name;
    std::string json;
    std::optional<std::string> error;  // a part of the message; nothing when it reads
};

// A complete run request with the given text as its routing. The text goes in unchecked, so it may
// be wrong on purpose, and since the rest is valid, an error comes from the routing.
std::string withRouting(const std::string& routing)
{
    return R"({"flow":{"name":"F","kind":"Single-shot","maxHops":6,"maxHistoryTokens":2000,"startInput":[],)"
           R"("contextFields":[],"firstAgent":{"name":"A","instructions":"","input":[],"output":{"text":{}},)"
           R"("contextFields":[],"ragAttachments":[]},"routing":)" +
           routing + R"(},"runtimePath":"/r","packageDirectory":"/p","inputJSON":"{}"})";
}

// Starts from a request whose routing is the empty by-case one and puts the attachment into the
// agent's empty list, so that only the attachment can be at fault.
std::string withAttachment(const std::string& attachment)
{
    std::string text = withRouting(R"({"byCase":{"_0":{}}})");
    const std::string from = R"("ragAttachments":[])";
    // `from` has to match what withRouting writes character by character. If it weren't found,
    // replace would get npos as its position and throw std::out_of_range.
    return text.replace(text.find(from), from.size(), R"("ragAttachments":[)" + attachment + "]");
}

// The attachment around the chunk is valid, and its list holds this chunk alone, so places in the
// errors read chunks[0].
std::string withChunk(const std::string& chunk)
{
    return withAttachment(R"({"indexKind":"vector","topK":3,"threshold":0.5,"chunks":[)" + chunk + "]}");
}

TEST(WireCoding, BadRequestsFailWithThePlaceAndTheCause)
{
    // The message for an object that doesn't name exactly one case. Only known names count:
    // "agent" with "end" names two and "finish" names none, so both fail, while "end" beside
    // "note" names one and reads.
    const std::string keys = std::string(kInvalidNumberOfKeys);
    const std::string chunkID = kChunkID.toString();
    // Places start at the request's root and give list positions in brackets. A key that comes
    // from the data is quoted, as in byCase._0."a".end, which tells it from a field name. An error
    // at the root has no place at all.
    const std::vector<BadInput> cases = {
        {"a well-formed request",
         withRouting(R"({"single":{"_0":{"end":{"caseName":"x","carriesOutput":true}}}})"), std::nullopt},
        {"destination with agent and end", withRouting(R"({"single":{"_0":{"agent":{},"end":{}}}})"),
         "Type mismatch at flow.routing.single._0: " + keys},
        {"destination without a case name", withRouting(R"({"single":{"_0":{"finish":{}}}})"),
         "Type mismatch at flow.routing.single._0: " + keys},
        {"end beside a key that names no case",
         withRouting(R"({"single":{"_0":{"end":{"caseName":"x","carriesOutput":false},"note":1}}})"),
         std::nullopt},
        {"routing with both cases", withRouting(R"({"single":{},"byCase":{}})"),
         "Type mismatch at flow.routing: " + keys},
        {"routing payload without _0", withRouting(R"({"single":{}})"),
         R"(Key not found at flow.routing.single: No value associated with key "_0".)"},
        {"end without carriesOutput", withRouting(R"({"byCase":{"_0":{"a":{"end":{"caseName":"a"}}}}})"),
         R"(Key not found at flow.routing.byCase._0."a".end: No value associated with key "carriesOutput".)"},
        {"branch operator outside its list",
         withRouting(R"({"single":{"_0":{"branch":{"field":"f","operator":"Equals","value":"",)"
                     R"("then":{"end":{"caseName":"a","carriesOutput":true}},)"
                     R"("otherwise":{"end":{"caseName":"b","carriesOutput":true}}}}}})"),
         "Data corrupted at flow.routing.single._0.branch.operator"},
        {"branch without otherwise",
         withRouting(R"({"single":{"_0":{"branch":{"field":"f","operator":"equals","value":"",)"
                     R"("then":{"end":{"caseName":"a","carriesOutput":true}}}}}})"),
         R"(Key not found at flow.routing.single._0.branch: No value associated with key "otherwise".)"},
        {"tool without its spec", withRouting(R"({"single":{"_0":{"tool":{"next":{"end":{}}}}}})"),
         R"(Key not found at flow.routing.single._0.tool: No value associated with key "_0".)"},
        {"case payload that is no object", withRouting(R"({"single":{"_0":{"end":true}}})"),
         "Type mismatch at flow.routing.single._0.end: Expected an object"},
        {"routing that is a string", withRouting(R"("single")"),
         "Type mismatch at flow.routing: Expected an object but found a string instead."},
        {"index kind outside its list",
         withAttachment(R"({"indexKind":"Keyword","topK":3,"threshold":0.5,"chunks":[]})"),
         "Data corrupted at flow.firstAgent.ragAttachments[0].indexKind"},
        {"topK with a fraction",
         withAttachment(R"({"indexKind":"keyword","topK":2.5,"threshold":0.5,"chunks":[]})"),
         "Data corrupted at flow.firstAgent.ragAttachments[0].topK"},
        {"threshold as text",
         withAttachment(R"({"indexKind":"keyword","topK":2,"threshold":"0.5","chunks":[]})"),
         "Type mismatch at flow.firstAgent.ragAttachments[0].threshold"},
        {"chunk id that is no UUID",
         withChunk(R"({"id":"chunk-1","breadcrumb":"","searchableText":"","packableText":""})"),
         "Data corrupted at flow.firstAgent.ragAttachments[0].chunks[0].id"},
        {"embedding with a text in it",
         withChunk(R"({"id":")" + chunkID +
                   R"(","breadcrumb":"","searchableText":"","packableText":"","embedding":[0.5,"x"]})"),
         "Type mismatch at flow.firstAgent.ragAttachments[0].chunks[0].embedding[1]"},
        {"embedding of null",
         withChunk(R"({"id":")" + chunkID +
                   R"(","breadcrumb":"","searchableText":"","packableText":"","embedding":null})"),
         "Type mismatch at flow.firstAgent.ragAttachments[0].chunks[0].embedding"},
        {"chunk without packable text",
         withChunk(R"({"id":")" + chunkID + R"(","breadcrumb":"","searchableText":""})"),
         R"(Key not found at flow.firstAgent.ragAttachments[0].chunks[0]: No value associated with key "packableText".)"},
        {"flow kind outside its list",
         [] {
             std::string text = withRouting(R"({"byCase":{"_0":{}}})");
             // 11 is the length of "Single-shot". Only the first letter changes, which shows that
             // the written names are matched with their case.
             return text.replace(text.find("Single-shot"), 11, "single-shot");
         }(),
         "Data corrupted at flow.kind: Cannot initialize from invalid value \"single-shot\""},
        {"missing flow", R"({"runtimePath":"/r","packageDirectory":"/p","inputJSON":"{}"})",
         R"(Key not found: No value associated with key "flow".)"},
        {"input JSON that is an object",
         [] {
             std::string text = withRouting(R"({"byCase":{"_0":{}}})");
             // 16 is the length of the replaced text, key, colon and value together. The string
             // "{}" becomes a real object, which the reader must not accept in its place.
             return text.replace(text.find(R"("inputJSON":"{}")"), 16, R"("inputJSON":{})");
         }(),
         "Type mismatch at inputJSON"},
        {"root that is an array", "[]", "Type mismatch: Expected an object but found an array instead."},
        {"malformed text", R"({"flow":)", "Malformed JSON"},
        {"empty text", "", "Malformed JSON"},
        {"deep nesting of no request", std::string(5000, '[') + std::string(5000, ']'),
         "Type mismatch: Expected an object but found an array instead."},
    };
    // Each row is read with the same function, the good ones too, which guards the helpers: if
    // their frame were broken, those rows would fail. The row of 5,000 nested lists must get the
    // plain type error for its root.
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = decodeFlowRunRequest(c.json);
        if (!c.error) {
            EXPECT_TRUE(read.ok()) << read.error().message();
            continue;
        }
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().category(), Error::Category::badInput);
        // Only a part is compared, since several rows give the place and the kind of fault but not
        // the rest of the message.
        EXPECT_NE(read.error().message().find(*c.error), std::string::npos) << read.error().message();
    }
}

TEST(WireCoding, ExportRequestNeedsEveryField)
{
    // Everything but runtimeSourcePath is there, so the whole message can be compared. The key is
    // missing at the root, so no place is named.
    auto read = decodeProjectExportRequest(R"({"flows":[],"packageName":"P","destinationDirectory":"/d"})");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), R"(Key not found: No value associated with key "runtimeSourcePath".)");
    // The flow is an empty object. Its error has to give the position in the list of flows, not
    // just that some flow is incomplete.
    auto flows = decodeProjectExportRequest(
        R"({"flows":[{}],"packageName":"P","destinationDirectory":"/d","runtimeSourcePath":"/r"})");
    ASSERT_FALSE(flows.ok());
    EXPECT_NE(flows.error().message().find("at flows[0]"), std::string::npos) << flows.error().message();
}

// --- writing -------------------------------------------------------------------------------------

TEST(WireCoding, NumbersThatAreNotFiniteAreRefusedWithTheirPlace)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        WireFlowSpec spec;
        std::string place;
    };
    std::vector<Case> cases;
    {
        // The list of chunks is empty, so the threshold is the only number that can be refused
        // here.
        WireFlowSpec spec;
        spec.firstAgent.ragAttachments = {attachment(WireRAGIndexKind::keyword, {})};
        spec.firstAgent.ragAttachments[0].threshold = nan;
        cases.push_back({"threshold", spec, "(at firstAgent.ragAttachments[0].threshold)"});
    }
    {
        WireFlowSpec spec;
        spec.routing = single(agentStep(agent("Deep"), Routing{}));
        // Reaches into the routing just built to give the nested agent an attachment. Its place
        // then runs through single, _0, agent and _0 before it gets to the list.
        auto& deep =
            std::get<Destination::Agent>(std::get<Routing::Single>(spec.routing.value).destination.value);
        deep.agent.ragAttachments = {
            attachment(WireRAGIndexKind::vector, {chunk("a", std::vector<double>{1, 2, -inf})})};
        cases.push_back(
            {"embedding", spec, "(at routing.single._0.agent._0.ragAttachments[0].chunks[0].embedding[2])"});
    }
    {
        // 150 numbers with the bad one at 130, so the place must count from the start of the list
        // and not from the start of a block. The underscore is there because `long` is a keyword.
        std::vector<double> long_(150, 0.125);
        long_[130] = nan;
        WireFlowSpec spec;
        spec.firstAgent.ragAttachments = {attachment(WireRAGIndexKind::vector, {chunk("a", long_)})};
        cases.push_back({"embedding past its first block", spec,
                         "(at firstAgent.ragAttachments[0].chunks[0].embedding[130])"});
    }
    {
        // Past the size where chunk lists are written in parts on the work pool.
        std::vector<WireRAGChunk> many;
        // Only chunk 1234 has a NaN, as its second number. Whichever part of the list meets it,
        // the error must name the position in the whole list.
        for (int i = 0; i < 2000; ++i)
            many.push_back(chunk("c", std::vector<double>{0.5, i == 1234 ? nan : 0.25}));
        WireFlowSpec spec;
        spec.firstAgent.ragAttachments = {attachment(WireRAGIndexKind::vector, std::move(many))};
        cases.push_back({"embedding in a large list", spec,
                         "(at firstAgent.ragAttachments[0].chunks[1234].embedding[1])"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = encodeJson(c.spec);
        ASSERT_FALSE(text.ok());
        EXPECT_NE(text.error().message().find("isn't finite"), std::string::npos) << text.error().message();
        EXPECT_NE(text.error().message().find(c.place), std::string::npos) << text.error().message();

        // The same record goes through the file writers. The checks look at the whole folder and
        // not just at `path`, so a partial file left under another name fails them too.
        const test::TempDir folder;
        const auto path = folder.file("LumiskRunRequest-A.json");
        const Status written = writeRequestFile(path, runRequest(c.spec));
        ASSERT_FALSE(written.ok());
        // The record is at fault and not the disk, so the category is badInput. The tests of
        // failing writes further down expect io.
        EXPECT_EQ(written.error().category(), Error::Category::badInput);
        EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "nothing of the request is left";
        // A package's flow file likewise.
        const Status spec = writeFlowSpecFile(folder.file("Flow.json"), c.spec);
        ASSERT_FALSE(spec.ok());
        EXPECT_EQ(spec.error().category(), Error::Category::badInput);
        EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "nothing of the flow is left";
    }
}

// A request holds the property types the runner reads, to the bound and not past it: the writer
// refuses what the reader would, and leaves nothing of the request behind.
TEST(WireCoding, RequestsHoldTypesToTheNestingTheRunnerReads)
{
    // `levels` counts the string at the core: 1 gives a plain string, 3 a list of lists of
    // strings, and 64 has 63 lists around the string. That is why the loop starts at 1.
    const auto nested = [](std::size_t levels) {
        PropertyKind kind = PropertyKind::string();
        for (std::size_t i = 1; i < levels; ++i) kind = PropertyKind::array(std::move(kind));
        return AgentProperty{Uuid::make(), "matrix", std::move(kind), std::nullopt, false};
    };
    struct Case {
        const char* name;
        // Puts the property into one of the places where a flow holds property types, so that the
        // bound is tried at each.
        std::function<void(WireFlowSpec&, AgentProperty)> put;
    };
    const std::vector<Case> places = {
        {"start input", [](WireFlowSpec& s, AgentProperty p) { s.startInput.push_back(std::move(p)); }},
        {"agent input", [](WireFlowSpec& s, AgentProperty p) { s.firstAgent.input.push_back(std::move(p)); }},
        {"agent output",
         [](WireFlowSpec& s, AgentProperty p) {
             s.firstAgent.output = AgentOutputKind::object({std::move(p)});
         }},
    };
    for (const Case& place : places) {
        // The deepest type that is accepted and the first that is refused. An error of one in
        // either direction fails one of the two.
        for (const std::size_t levels : {kMaxPropertyKindDepth, kMaxPropertyKindDepth + 1}) {
            SCOPED_TRACE(std::string(place.name) + ", " + std::to_string(levels) + " levels");
            WireFlowSpec spec;
            place.put(spec, nested(levels));
            const test::TempDir folder;
            const auto path = folder.file("LumiskRunRequest-A.json");
            const Status written = writeRequestFile(path, runRequest(spec));
            if (levels <= kMaxPropertyKindDepth) {
                ASSERT_TRUE(written.ok()) << written.error().message();
                // Reads the file back as well, so that the writer's bound and the reader's can't
                // drift apart unnoticed.
                const auto read = readFlowRunRequest(path);
                ASSERT_TRUE(read.ok()) << read.error().message();
                EXPECT_EQ(read->flow, spec);
                continue;
            }
            ASSERT_FALSE(written.ok());
            // The message names the property, not its place. The 64 is spelled out here and isn't
            // taken from kMaxPropertyKindDepth.
            EXPECT_EQ(written.error().message(),
                      "The type of \u201cmatrix\u201d nests deeper than 64 levels.");
            EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "nothing of the request is left";
            // Encoding to text keeps the same bound as writing a file.
            EXPECT_FALSE(encodeJson(spec).ok());
        }
    }
}

TEST(WireCoding, LargeChunkListsWriteTheSameTextInOrder)
{
    std::vector<WireRAGChunk> many;
    // Every chunk has its own number in its text and, where it has one, its embedding, so parts
    // joined in the wrong order can't give the same list. Chunk 1 holds 0.5 and -0.5, chunk 2
    // holds 1 and about -0.333, and every seventh has none.
    for (int i = 0; i < 3000; ++i)
        many.push_back(
            chunk("chunk " + std::to_string(i),
                  i % 7 == 0 ? std::nullopt : std::optional(std::vector<double>{i * 0.5, -1.0 / (i + 1)})));
    WireFlowSpec spec;
    // The second list repeats the first three chunks, so a short list follows the long one.
    spec.firstAgent.ragAttachments = {attachment(WireRAGIndexKind::hybrid, many),
                                      attachment(WireRAGIndexKind::hybrid, {many.begin(), many.begin() + 3})};
    const std::string text = encoded(spec);
    auto back = decodeFlowSpec(text);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, spec);

    // One list written in parts reads the same as the parts written one after the other.
    std::string joined = "[";
    // Encodes each chunk alone in a flow and cuts its text out to build what the long list should
    // look like.
    for (std::size_t i = 0; i < many.size(); ++i) {
        WireFlowSpec one;
        one.firstAgent.ragAttachments = {attachment(WireRAGIndexKind::hybrid, {many[i]})};
        const std::string part = encoded(one);
        // 10 is the length of "chunks":[ with its quotes, so the cut starts at the chunk itself.
        // It ends where the list, the attachment, the attachments and the agent close in a row
        // before the routing, which relies on chunks and ragAttachments being the last keys of
        // their objects.
        const std::size_t from = part.find("\"chunks\":[") + 10;
        joined += (i ? "," : "") + part.substr(from, part.find("]}]},\"routing\"", from) - from);
    }
    joined += "]";
    // 9 and not 10 here, so the opening bracket stays in, as `joined` starts with one. The search
    // finds the first list, the long one.
    const std::size_t from = text.find("\"chunks\":[") + 9;
    EXPECT_EQ(text.substr(from, joined.size()), joined);

    // A package's flow file, streamed, holds the same text.
    const test::TempDir folder;
    ASSERT_TRUE(writeFlowSpecFile(folder.file("Flow.json"), spec).ok());
    EXPECT_EQ(test::readFile(folder.file("Flow.json")), text);
}

// A package's program carries each flow's JSON in its read-only data, mapped from its file: read in
// place, its pages given back as they are read. Text in a buffer of its own is never given back.
TEST(WireCoding, AFlowCarriedInTheProgramReadsInPlaceAndABufferStaysWhole)
{
    std::vector<WireRAGChunk> many;
    std::vector<double> embedding(64);
    for (int i = 0; i < 3000; ++i) {
        // 64 numbers for each of 3,000 chunks, many with a long decimal form such as
        // 0.3333333333333333 for the first, bring the text past the size asserted below.
        for (std::size_t d = 0; d < embedding.size(); ++d)
            embedding[d] = 1.0 / static_cast<double>(i + d + 3);
        many.push_back(chunk("chunk " + std::to_string(i), embedding));
    }
    WireFlowSpec spec;
    spec.firstAgent.ragAttachments = {attachment(WireRAGIndexKind::hybrid, many)};
    const std::string text = encoded(spec);
    ASSERT_GT(text.size(), std::size_t{2} << 20);  // large enough to be given back as it is read

    const test::TempDir folder;
    ASSERT_TRUE(writeFlowSpecFile(folder.file("Flow.json"), spec).ok());
    const int fd = ::open(folder.file("Flow.json").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A read-only mapping of a file behaves as the program's read-only data does: a page that was
    // given back is filled from the file when it is next touched. The mapping stays valid after
    // the descriptor is closed.
    void* mapped = ::mmap(nullptr, text.size(), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    ASSERT_NE(mapped, MAP_FAILED);
    const std::string_view carried(static_cast<const char*>(mapped), text.size());
    for (int reading = 0; reading < 2; ++reading) {  // the second reads the pages the first gave back
        auto back = decodeEmbeddedFlowSpec(carried);
        ASSERT_TRUE(back.ok()) << back.error().message();
        EXPECT_EQ(*back, spec);
    }
    ::munmap(mapped, text.size());

    // A string's memory has no file behind it, so a page given back here would lose its text for
    // good. The comparison with `text` at the end would show that.
    std::string buffer = text;
    auto back = decodeEmbeddedFlowSpec(buffer);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, spec);
    // Compared inside EXPECT_TRUE, so that a failure doesn't print megabytes of text.
    EXPECT_TRUE(buffer == text) << "the buffer was changed";
}

TEST(WireCoding, RequestFileIsTheEncodedTextReadableByItsOwnerOnly)
{
    const test::TempDir folder;
    const auto path = folder.file("LumiskRunRequest-B.json");
    // With a file already under that name, the checks below cover replacing it: nothing of the old
    // text may remain.
    folder.write("LumiskRunRequest-B.json", "an older file of that name");
    const WireFlowRunRequest request = runRequest(everyCase());
    const Status written = writeRequestFile(path, request);
    ASSERT_TRUE(written.ok()) << written.error().message();
    EXPECT_EQ(test::readFile(path), encoded(request));

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the bits for the file's type. 0600 lets the owner read and write and gives
    // nobody else access, as a request carries the user's texts and input.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto read = readFlowRunRequest(path);
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(*read, request);
    // Exactly one entry, so no helper file stays beside the request. This has to be counted before
    // the export request is written into the same folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

    const auto exportPath = folder.file("LumiskExportRequest-C.json");
    const WireProjectExportRequest exportRequest{{everyCase()}, "Triage", "/tmp/out", "/opt/rt"};
    ASSERT_TRUE(writeRequestFile(exportPath, exportRequest).ok());
    auto exportRead = readProjectExportRequest(exportPath);
    ASSERT_TRUE(exportRead.ok()) << exportRead.error().message();
    EXPECT_EQ(*exportRead, exportRequest);
}

TEST(WireCoding, FailedWriteLeavesNoPartOfTheRequest)
{
    // A chunk takes about 830 bytes: its text of 300 characters twice, 97 for the numbers, and the
    // rest for the keys, the id and the breadcrumb. The 4,000 chunks come to some 3.3 million
    // bytes, just past the largest fault of 3 << 20 = 3,145,728.
    std::vector<WireRAGChunk> many;
    for (int i = 0; i < 4000; ++i)
        many.push_back(chunk(std::string(300, 'x'), std::vector<double>(16, 0.125)));
    WireFlowSpec spec;
    spec.firstAgent.ragAttachments = {attachment(WireRAGIndexKind::vector, std::move(many))};
    // The faults strike at the first byte, within the opening fields and near the end of the chunk
    // list, when most of the file has been written.
    for (const std::size_t failAfter : {std::size_t{0}, std::size_t{100}, std::size_t{3} << 20}) {
        SCOPED_TRACE(failAfter);
        const test::TempDir folder;
        const auto path = folder.file("LumiskRunRequest-D.json");
        const WriteFault full{failAfter};
        const Status written = writeRequestFile(path, runRequest(spec), &full);
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error().category(), Error::Category::io);
        EXPECT_NE(written.error().message().find("LumiskRunRequest-D.json"), std::string::npos);
        EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    }
}

// Chunks of about a kilobyte, of uneven lengths, some without an embedding.
std::vector<WireRAGChunk> chunksOf(int count)
{
    std::vector<WireRAGChunk> chunks;
    // Chunks whose index divides by 5 have no embedding, and the others have i % 16 numbers: chunk
    // 16 has one that is present but empty, chunk 31 has fifteen. The texts vary from chunk to
    // chunk, so parts with equal counts of chunks differ in bytes.
    for (int i = 0; i < count; ++i)
        chunks.push_back(
            chunk("Chunk " + std::to_string(i) + " \"quoted\"\n" + std::string(400 + i % 37, 'w'),
                  i % 5 == 0 ? std::nullopt : std::optional(std::vector<double>(i % 16, -1.0 / (i + 3)))));
    return chunks;
}

// A request file holds the very text encoded in one piece, however its chunk lists are cut into parts
// and waves written side by side, and whatever is written before, between and after them.
TEST(WireCoding, RequestFilesHoldTheTextEncodedInOnePiece)
{
    struct Case {
        const char* name;
        std::vector<int> lists;  // the chunk counts of the attachments
    };
    const std::vector<Case> cases = {
        {"no chunk lists", {}},
        {"an empty chunk list", {0}},
        {"a small list", {3}},
        {"a list of two parts, the last one short", {300}},
        {"lists of many waves around a small one", {9001, 2, 5000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's lists are added after the three attachments that everyCase() already has, and
        // the routing follows them all.
        WireFlowSpec spec = everyCase();
        for (const int count : c.lists)
            spec.firstAgent.ragAttachments.push_back(attachment(WireRAGIndexKind::hybrid, chunksOf(count)));
        const WireFlowRunRequest request = runRequest(spec);
        const test::TempDir folder;
        const auto path = folder.file("LumiskRunRequest-E.json");
        const Status written = writeRequestFile(path, request);
        ASSERT_TRUE(written.ok()) << written.error().message();
        // As texts this long would swamp the output, the comparison is made inside EXPECT_TRUE.
        EXPECT_TRUE(test::readFile(path) == encoded(request)) << "the file differs from the encoded text";

        // A whole second flow follows the large lists, so text after them must land at the right
        // place too.
        const WireProjectExportRequest exportRequest{{spec, everyCase()}, "Triage", "/tmp/out", "/opt/rt"};
        const auto exportPath = folder.file("LumiskExportRequest-E.json");
        ASSERT_TRUE(writeRequestFile(exportPath, exportRequest).ok());
        EXPECT_TRUE(test::readFile(exportPath) == encoded(exportRequest))
            << "the file differs from the encoded text";
    }
}

// The system refuses a file past a size limit, as it refuses one on a full disk: wherever the request
// meets it (before, at or inside a wave of parts written side by side), the error names the file and
// nothing is left in the folder.
TEST(WireCoding, ASystemWriteFailureLeavesNoPartOfTheRequest)
{
    WireFlowSpec spec;
    spec.firstAgent.ragAttachments = {attachment(WireRAGIndexKind::vector, chunksOf(6000))};
    // The exact length of the request, from which the limits below are worked out.
    const std::size_t size = encoded(runRequest(spec)).size();
    struct rlimit before {};
    // Kept so that the old limit can be put back after each write.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Past the limit a write fails with EFBIG instead of ending the process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // 0 refuses the first byte, 100 stops in the opening fields, size / 2 falls among the chunks,
    // and size - 1 lets through all but the last byte, so that even a failure at the very end has
    // to be noticed.
    for (const rlim_t limit : {rlim_t{0}, rlim_t{100}, rlim_t{size / 2}, rlim_t{size - 1}}) {
        SCOPED_TRACE(limit);
        const test::TempDir folder;
        const auto path = folder.file("LumiskRunRequest-F.json");
        struct rlimit small = before;
        // Only the soft limit is lowered. A process without privileges can't raise its hard limit
        // again, so lowering that one too would make the change permanent.
        small.rlim_cur = limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const Status written = writeRequestFile(path, runRequest(spec));
        // Put back before the outcome is checked: a failed ASSERT leaves the test at once, and the
        // small limit would then stay in force for every later write of this process.
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error().category(), Error::Category::io);
        EXPECT_NE(written.error().message().find("LumiskRunRequest-F.json"), std::string::npos)
            << written.error().message();
        EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    }
    std::signal(SIGXFSZ, oldHandler);
}

TEST(WireCoding, UnreadableRequestFilesNameTheFileAndTheCause)
{
    const test::TempDir folder;
    auto missing = readFlowRunRequest(folder.file("LumiskRunRequest-none.json"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().category(), Error::Category::io);
    EXPECT_NE(missing.error().message().find("LumiskRunRequest-none.json"), std::string::npos);

    // A path that exists but is a folder. Only the failure is checked, not its category or
    // wording.
    auto folderRead = readFlowRunRequest(folder.path());
    ASSERT_FALSE(folderRead.ok());

    // The first 500 characters of a valid request, which end in the middle of it. The file itself
    // can be read, so the fault is in its content and the category is badInput, unlike the missing
    // file above.
    const auto half =
        folder.write("LumiskRunRequest-half.json", encoded(runRequest(everyCase())).substr(0, 500));
    auto truncated = readFlowRunRequest(half);
    ASSERT_FALSE(truncated.ok());
    EXPECT_EQ(truncated.error().category(), Error::Category::badInput);
    EXPECT_NE(truncated.error().message().find(
                  "\"LumiskRunRequest-half.json\" isn't a readable run request: Malformed JSON"),
              std::string::npos)
        << truncated.error().message();

    // Well-formed JSON of the other kind of request. The name of the file doesn't decide anything:
    // the reader fails on the first key it needs and can't find.
    const auto other = folder.write("LumiskExportRequest-x.json", encoded(runRequest(everyCase())));
    auto wrongKind = readProjectExportRequest(other);
    ASSERT_FALSE(wrongKind.ok());
    EXPECT_NE(wrongKind.error().message().find(R"(No value associated with key "flows".)"),
              std::string::npos);
}

// A request nests about four levels deeper with every step of a path: chains of any length a flow may
// have are written, read back whole, copied, compared and destroyed without running out of stack.
TEST(WireCoding, ChainsOfAnyLengthRoundTrip)
{
    // Builds from the end outwards in a loop, without recursion: each round wraps what is there in
    // one more agent. With 2 steps the path is A1, then A0, then "done".
    auto chainOf = [](std::size_t steps) {
        Destination destination = end("done", true);
        for (std::size_t i = 0; i < steps; ++i) {
            WireAgentSpec step = agent("A" + std::to_string(i));
            destination = agentStep(std::move(step), single(std::move(destination)));
        }
        WireFlowSpec spec;
        spec.routing = single(std::move(destination));
        return runRequest(std::move(spec));
    };
    // 10,001: one past the longest chain the studio compiles, within the readers' bound on nesting.
    for (const std::size_t steps : {255, 256, 5000, 10'001}) {
        SCOPED_TRACE(std::to_string(steps) + " steps");
        const WireFlowRunRequest request = chainOf(steps);
        // One more than the steps, because the flow's first agent, left at its defaults here,
        // counts as well and the end does not.
        EXPECT_EQ(longestPath(request.flow), steps + 1);
        auto text = encodeJson(request);
        ASSERT_TRUE(text.ok()) << text.error().message();
        auto back = decodeFlowRunRequest(*text);
        ASSERT_TRUE(back.ok()) << back.error().message();
        EXPECT_EQ(*back, request);

        // Copying, comparing and, at the end of each round, destroying the chain all have to
        // manage its full depth.
        const WireFlowRunRequest copy = *back;
        EXPECT_EQ(copy, request);
        WireFlowRunRequest changed = copy;
        const Destination* last = &std::get<WireFlowRouting::Single>(changed.flow.routing.value).destination;
        // Walks down agent by agent until it meets a destination that is none, which is the end of
        // the chain.
        while (const auto* step = std::get_if<Destination::Agent>(&last->value))
            last = &std::get<WireFlowRouting::Single>(step->next->value).destination;
        // The cast is allowed because `changed` itself isn't const; only the pointer used for the
        // walk is. The new end differs in nothing but its name, so the comparison has to get to
        // the deepest step to tell the two apart.
        const_cast<Destination*>(last)->value = Destination::End{"other", true};
        EXPECT_FALSE(changed == request) << "the last step differs";

        const test::TempDir folder;
        ASSERT_TRUE(writeRequestFile(folder.file("r.json"), request).ok());
        auto read = readFlowRunRequest(folder.file("r.json"));
        ASSERT_TRUE(read.ok()) << read.error().message();
        EXPECT_EQ(*read, request);
    }
}

// --- the golden request ----------------------------------------------------------------------------

TEST(WireCoding, GoldenRunRequestReads)
{
    // The build defines the directory of the test support code; the fixtures lie in a folder
    // beside it.
    const auto path =
        std::filesystem::path(LUMISK_TEST_SUPPORT_DIR) / ".." / "fixtures" / "flows" / "run-request.json";
    auto request = readFlowRunRequest(path);
    ASSERT_TRUE(request.ok()) << request.error().message();
    EXPECT_EQ(request->flow.name, "Support triage");
    EXPECT_EQ(request->flow.kind, FlowKind::singleShot);
    EXPECT_EQ(request->inputJSON, R"({"request":"My order never arrived"})");
    const WireAgentSpec& first = request->flow.firstAgent;
    EXPECT_EQ(first.name, "Classifier");
    // The sizes are asserted before anything is indexed, so a changed fixture fails here with a
    // message.
    ASSERT_EQ(first.ragAttachments.size(), 1u);
    EXPECT_EQ(first.ragAttachments[0].indexKind, WireRAGIndexKind::hybrid);
    ASSERT_EQ(first.ragAttachments[0].chunks->size(), 2u);
    EXPECT_TRUE(first.ragAttachments[0].chunks->at(0).embedding.has_value());
    const auto* byCase = std::get_if<Routing::ByCase>(&request->flow.routing.value);
    ASSERT_NE(byCase, nullptr);
    ASSERT_EQ(byCase->destinations.size(), 2u);
    // std::get_if gives a null pointer when the destination is of another kind, which the ASSERT
    // reports. The std::get calls further down would throw std::bad_variant_access instead.
    const auto* checker = std::get_if<Destination::Agent>(&byCase->destinations.at("refund").value);
    ASSERT_NE(checker, nullptr);
    EXPECT_EQ(checker->agent.name, "Refund checker");
    // The "refund" path goes from the checker to a branch: above the limit it passes through a
    // tool to "escalated", otherwise it ends in "approved".
    const auto& next = std::get<Routing::Single>(checker->next->value).destination;
    const auto* branch = std::get_if<Destination::Branch>(&next.value);
    ASSERT_NE(branch, nullptr);
    EXPECT_EQ(branch->op, WireBranchOperator::greaterThan);
    EXPECT_EQ(*branch->otherwise, end("approved", true));
    EXPECT_EQ(*std::get<Destination::Tool>(branch->then->value).next, end("escalated", true));
    EXPECT_EQ(byCase->destinations.at("other"), end("other", false));
    // Written again, it is the same text.
    EXPECT_EQ(encoded(*request), test::readFile(path));
}

}  // namespace
}  // namespace lumisk::wire

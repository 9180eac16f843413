// Request files are outside input: each that can't be read or doesn't fit ends the run as unreadable,
// with an error event and a "✗ " line naming the cause, without a result and without a model request.
#include <gtest/gtest.h>

#include <filesystem>

#include "FlowFixture.hpp"
#include "lumisk/text/Text.hpp"
#include "lumisk/wire/WireCoding.hpp"
#include "support/TempDir.hpp"

namespace lumisk::flow::testing {
namespace {

using Json = nlohmann::ordered_json;

class FlowRequestTest : public FlowFixture {
protected:
    // Encodes real wire structs and parses the text back, so the JSON that tests alter has the
    // member names and layout of the encoder itself and follows it when the format changes. The
    // ordered Json type keeps members in the order they were written. The input isn't checked
    // against the kind here, which ConversationInputMustBeMessages relies on.
    static Json validRequest(wire::FlowKind kind = wire::FlowKind::singleShot,
                             std::string input = R"({"q":"Hi"})")
    {
        WireFlowSpec spec = flowSpec(agentSpec("Helper", "Help."), single(endAt("done", true)));
        spec.kind = kind;
        Result<std::string> text = wire::encodeJson(runRequest(spec, std::move(input), "/tmp/lumisk-none"));
        EXPECT_TRUE(text);
        return Json::parse(*text);
    }

    // Runs the file and checks the lines of an unreadable request; returns the error's detail.
    std::string runUnreadable(const std::filesystem::path& file)
    {
        // Table tests call this once per case within a single test, so each run needs an empty
        // sink: with the events of an earlier case still in it, the count of exactly one event
        // would fail.
        sink = RecordingSink();
        FlowEngine engine(client(), sink);
        EXPECT_EQ(engine.runRequestFile(file), RunExit::unreadable);
        const std::vector<Event> trace = events();
        EXPECT_EQ(trace.size(), 1u);
        EXPECT_TRUE(results().empty());
        EXPECT_TRUE(chats().empty());
        // An ASSERT can't stand here, because it returns without a value and this function returns
        // a string. The checks that would index into an empty trace or console are guarded by hand
        // instead, and the EXPECT before has already recorded the failure.
        if (trace.empty()) return {};
        EXPECT_EQ(trace[0].kind, "error");
        // The request is refused before any agent is entered, so the error belongs to no node.
        EXPECT_EQ(trace[0].node, std::nullopt);
        EXPECT_FALSE(sink.console.empty());
        if (!sink.console.empty()) {
            // The trace carries the detail raw while the console line goes through printedLine, so
            // the two are compared after the same escaping, not byte for byte.
            EXPECT_EQ(sink.console.back(), "\u2717 " + text::printedLine(trace[0].detail));
        }
        return trace[0].detail;
    }

    // GoogleTest builds a new fixture for each test, so files aren't shared between tests. Within
    // a table the cases reuse the name request.json, which is also the text several of them look
    // for in the error.
    test::TempDir dir;
};

TEST_F(FlowRequestTest, ValidRequestFileRuns)
{
    // The reply has to be queued before the run starts, as the engine asks for it while
    // runRequestFile is still working.
    server.enqueue(test::ScriptedReply::text("Hello."));
    FlowEngine engine(client(), sink);
    EXPECT_EQ(engine.runRequestFile(dir.write("request.json", validRequest().dump())), RunExit::completed);
    EXPECT_EQ(results(), std::vector<std::string>{"Hello."});
}

TEST_F(FlowRequestTest, BadRequestFilesAreUnreadable)
{
    const std::string valid = validRequest().dump();
    Json wrongType = validRequest();
    // The member stays in place with text where a number belongs, so the error has to come from
    // its type and should name the member.
    wrongType["flow"]["maxHops"] = "six";
    Json unknownKind = validRequest();
    // Routing is encoded as an object whose one key is the case name, holding its value under
    // "_0". This keeps that shape and changes only the name, so no known key is found.
    unknownKind["flow"]["routing"] = Json::parse(R"({"teleport":{"_0":{}}})");
    Json twoCases = validRequest();
    // The destination already holds "end"; adding "agent" beside it gives two keys where one is
    // expected. The message is the same as for an unknown case, since both break the rule of
    // exactly one known key.
    twoCases["flow"]["routing"]["single"]["_0"]["agent"] = Json::object();
    Json unknownOperator = validRequest();
    // The branch is complete, with both destinations well formed, so "roughly" is the only thing
    // left to refuse.
    unknownOperator["flow"]["routing"]["single"]["_0"] = Json::parse(
        R"({"branch":{"field":"a","operator":"roughly","value":"1","then":{"end":{"caseName":"a","carriesOutput":true}},)"
        R"("otherwise":{"end":{"caseName":"b","carriesOutput":true}}}})");
    Json missingField = validRequest();
    missingField["flow"].erase("firstAgent");
    Json notJsonInput = validRequest();
    // inputJSON is a string that holds JSON of its own. The file around it still parses, and the
    // fault shows only when the inner text is read.
    notJsonInput["inputJSON"] = "{\"q\": ";
    std::string nested(3000, '[');

    struct Case {
        const char* name;
        std::string bytes;
        const char* mentions;  // part of the error's detail
    } const cases[] = {
        {"empty", "", "request.json"},
        {"truncated", valid.substr(0, valid.size() / 2), "request.json"},
        {"not an object", "[1,2,3]", "request.json"},
        {"wrong type", wrongType.dump(), "maxHops"},
        {"unknown routing case", unknownKind.dump(), "Invalid number of keys found, expected one."},
        {"two routing cases", twoCases.dump(), "Invalid number of keys found, expected one."},
        {"unknown operator", unknownOperator.dump(), "roughly"},
        {"missing field", missingField.dump(), "firstAgent"},
        {"nested too deep", nested, "request.json"},
        {"input not JSON", notJsonInput.dump(), "The run's input isn't JSON"},
        {"not UTF-8", "{\"flow\":\"\xFF\"}", "request.json"},
    };
    // Only a part of each detail is matched, so wording around it may change freely. Where the
    // text is broken as a whole, the part is the file's name; where one member is wrong, it is
    // mostly that member or its value.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string detail = runUnreadable(dir.write("request.json", c.bytes));
        EXPECT_NE(detail.find(c.mentions), std::string::npos) << detail;
    }
}

// Mistakes a person makes editing a request by hand are named as such, not as a bad number at byte 0;
// and a key given twice is refused, where the reader would otherwise take one of the values unsaid.
TEST_F(FlowRequestTest, HandEditingMistakesAreNamed)
{
    // The text begins with "{", so splitting it after one character and putting something between
    // the parts places the mistake at byte 1. In the case with a key given twice, the text's own
    // brace is dropped by substr(1), and the new first key therefore starts at byte 1 as well.
    const std::string valid = validRequest().dump();
    std::string utf16 = "\xFF\xFE";
    // Following each byte with a NUL gives little-endian UTF-16 as long as the request is plain
    // ASCII. Without the two mark bytes the text starts "{", NUL, which is why the unmarked case
    // expects the NUL at byte 1.
    for (char c : valid) utf16 += std::string{c, '\0'};
    // The UTF-32 little-endian mark is FF FE 00 00 and so begins with the whole UTF-16 mark. A
    // reader that tested for the two-byte mark first would name the wrong encoding.
    std::string utf32 = "\xFF\xFE";
    // Built by count, because a string made from a literal would end at its first NUL.
    utf32 += std::string(2, '\0');
    for (char c : valid) utf32 += std::string{c, '\0', '\0', '\0'};
    // The big-endian mark starts with two NULs. It has to be recognised before the search for
    // stray NUL bytes, or the error would speak of a NUL at byte 0.
    std::string utf32BigEndian = std::string(2, '\0') + "\xFE\xFF";
    for (char c : valid) utf32BigEndian += std::string{'\0', '\0', '\0', c};
    struct Case {
        const char* name;
        std::string bytes;
        std::string mentions;
    } const cases[] = {
        {"saved as UTF-16", utf16, "Malformed JSON at byte 0: the text starts with a UTF-16 byte order mark"},
        {"saved as UTF-32", utf32, "Malformed JSON at byte 0: the text starts with a UTF-32 byte order mark"},
        {"saved as big-endian UTF-32", utf32BigEndian,
         "Malformed JSON at byte 0: the text starts with a UTF-32 byte order mark: it was saved as UTF-32"},
        {"saved as UTF-16 without a mark", utf16.substr(2), "Malformed JSON at byte 1: a NUL byte"},
        {"a NUL byte", valid.substr(0, 1) + std::string(1, '\0') + valid.substr(1),
         "Malformed JSON at byte 1: a NUL byte"},
        {"a line comment", "// the triage flow\n" + valid,
         "Malformed JSON at byte 0: a comment, which JSON doesn't allow"},
        {"a comment between members", valid.substr(0, 1) + "/* first */" + valid.substr(1),
         "Malformed JSON at byte 1: a comment"},
        {"a key twice", R"({"inputJSON":"{}",)" + valid.substr(1),
         "the key \"inputJSON\" comes twice in one object (first at byte 1); remove one of them"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string detail = runUnreadable(dir.write("request.json", c.bytes));
        EXPECT_NE(detail.find(c.mentions), std::string::npos) << detail;
    }
}

// The kind decides what input fits: the object {"q":"Hi"} is what ValidRequestFileRuns uses with a
// single-shot flow, and here it is refused.
TEST_F(FlowRequestTest, ConversationInputMustBeMessages)
{
    // All of these are valid JSON, so the refusal must come from their shape: an object, an empty
    // list, a list with a number in it, a bare string and null.
    const char* inputs[] = {R"({"q":"Hi"})", "[]", R"(["Hi", 3])", R"("Hi")", "null"};
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        const std::string detail = runUnreadable(
            dir.write("request.json", validRequest(wire::FlowKind::conversational, input).dump()));
        EXPECT_NE(detail.find("list of one or more messages"), std::string::npos) << detail;
    }
}

// A large request starts running before its chunk lists are read. A list that can't be read ends the
// run as unreadable, with the error of the whole file, where the run first searches it, and at its End
// when the run never searched it.
TEST_F(FlowRequestTest, AChunkListThatCantBeReadEndsTheRunAsUnreadable)
{
    // Enough chunks for a file read in stages, with a chunk id that is no UUID in the middle.
    const auto listOf = [](int count) {
        // The text is 20 + 600 characters and is stored twice, about 1,240 bytes per chunk. With
        // 16,000 chunks that makes some 19.8 million bytes before ids and embeddings, above the 16
        // MiB (16,777,216 bytes) checked further down.
        std::vector<wire::WireRAGChunk> list;
        for (int i = 0; i < count; ++i) {
            wire::WireRAGChunk chunk;
            chunk.id = Uuid::make();
            chunk.breadcrumb = "Guide";
            chunk.searchableText = "Owls hunt at night. " + std::string(600, 'o');
            chunk.packableText = chunk.searchableText;
            chunk.embedding = wire::makeRealArray(std::vector<double>(64, 0.0625));
            list.push_back(std::move(chunk));
        }
        return list;
    };
    // Takes the agent by value and returns it with the list attached, so the call can be nested
    // where the flows are put together.
    const auto withList = [&](WireAgentSpec agent) {
        wire::WireRAGAttachment attachment;
        attachment.indexKind = wire::WireRAGIndexKind::keyword;
        attachment.topK = 2;
        attachment.chunks = Shared<std::vector<wire::WireRAGChunk>>(listOf(16000));
        agent.ragAttachments.push_back(std::move(attachment));
        return agent;
    };
    const auto corrupted = [&](const WireFlowSpec& spec) {
        Result<std::string> text = wire::encodeJson(runRequest(spec, R"({"q":"Hi"})", "/tmp/lumisk-none"));
        EXPECT_TRUE(text);
        std::string bytes = *text;
        // The search starts half way through the bytes, so the id that is spoiled lies deep in the
        // list and many good chunks come before it.
        const std::size_t at = bytes.find("\"id\":\"", bytes.size() / 2);
        // The pattern is six characters long, so the X lands just inside the opening quote of the
        // id. The text stays well-formed JSON and fails only when the id is read as a UUID.
        bytes.insert(at + 6, "X");
        return bytes;
    };

    struct Case {
        const char* name;
        WireFlowSpec spec;
        std::vector<const char*> replies;
        std::vector<std::string> kinds;
    };
    // In the first case the error comes before promptBuilt, so no reply is queued. In the second
    // the router answers "a" and goes to an End without entering the Helper that holds the list;
    // the error then takes the place of flowFinished.
    const std::vector<Case> cases = {
        {"searched by the first agent",
         flowSpec(withList(agentSpec("Helper", "Help.")), single(endAt("done", true))),
         {},
         {"flowStarted", "nodeEntered", "error"}},
        {"never searched",
         flowSpec(
             agentSpec("Router", "Route.", AgentOutputKind::enumeration({enumCase("a"), enumCase("b")})),
             byCase({{"a", endAt("a", false)},
                     {"b", agentThen(withList(agentSpec("Helper", "Help.")), single(endAt("b", true)))}})),
         {R"("a")"},
         {"flowStarted", "nodeEntered", "promptBuilt", "outputReceived", "routeTaken", "error"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* reply : c.replies) server.enqueue(test::ScriptedReply::text(reply));
        const auto file = dir.write("request.json", corrupted(c.spec));
        // Guards the premise of the test: if the chunks are ever made smaller, this stops the case
        // instead of letting it pass on a file too small for staged reading.
        ASSERT_GT(std::filesystem::file_size(file), std::uintmax_t{16} << 20);
        // Reading the same file in one go gives the reference error. The staged run must end with
        // that very message, wherever in the flow it meets the bad list.
        const Result<wire::WireFlowRunRequest> whole = wire::readFlowRunRequest(file);
        ASSERT_FALSE(whole.ok());

        sink = RecordingSink();
        FlowEngine engine(client(), sink);
        EXPECT_EQ(engine.runRequestFile(file), RunExit::unreadable);
        EXPECT_EQ(kinds(), c.kinds);
        EXPECT_TRUE(results().empty());
        const std::vector<Event> trace = events();
        // An ASSERT, because back() on an empty vector is undefined.
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(trace.back().detail, whole.error().message());
        EXPECT_EQ(trace.back().node, std::nullopt);
        ASSERT_FALSE(sink.console.empty());
        EXPECT_EQ(sink.console.back(), "\u2717 " + text::printedLine(whole.error().message()));
    }
}

TEST_F(FlowRequestTest, MissingOrSpecialFilesAreUnreadable)
{
    // A path with no file, the directory itself and a device. /dev/zero has no end, so a reader
    // that went on until end of file would hang here rather than fail.
    EXPECT_NE(runUnreadable(dir.path() / "absent.json").find("absent.json"), std::string::npos);
    EXPECT_FALSE(runUnreadable(dir.path()).empty());
    EXPECT_FALSE(runUnreadable("/dev/zero").empty());
}

}  // namespace
}  // namespace lumisk::flow::testing

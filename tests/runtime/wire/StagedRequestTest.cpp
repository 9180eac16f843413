// A large run request read in stages (its chunk lists after the rest) reads as the request read whole,
// and a request that can't be read whole can't be read in stages either, with the same error.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lumisk/wire/WireCoding.hpp"
#include "support/TempDir.hpp"

namespace lumisk::wire {
namespace {

using Destination = WireFlowDestination;
using Routing = WireFlowRouting;

// Texts dense with what a reader of the file must not take for structure: quotes, brackets and runs
// of backslashes of every length, written escaped, so that the file's fixed-size segments end inside
// escapes and strings at many places.
std::string trickyText(int i)
{
    std::string text = "Chunk " + std::to_string(i) + " ";
    for (int k = 0; text.size() < 1500; ++k) {
        text += std::string(static_cast<std::size_t>(1 + (i + k) % 9), '\\');
        text += "\"[[{";
        text += std::string(static_cast<std::size_t>((i * 7 + k) % 4), '\\');
        text += "\"] x} \u00e9\n\t";
    }
    // Backslashes right before the closing quote.
    return text + std::string(static_cast<std::size_t>(i % 3), '\\');
}

std::vector<WireRAGChunk> chunks(int count, bool tricky, double value)
{
    std::vector<WireRAGChunk> list;
    list.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        WireRAGChunk chunk;
        chunk.id = Uuid::make();
        chunk.breadcrumb = "Guide > Part " + std::to_string(i);
        chunk.packableText = tricky ? trickyText(i) : "Owls hunt at night. " + std::string(400 + i % 53, 'w');
        chunk.searchableText = chunk.packableText + " [note]";
        if (i % 7 != 3) chunk.embedding = makeRealArray(std::vector<double>(32, value / (1 + i % 5)));
        list.push_back(std::move(chunk));
    }
    return list;
}

WireRAGAttachment attachment(std::vector<WireRAGChunk> list)
{
    WireRAGAttachment a;
    a.indexKind = WireRAGIndexKind::hybrid;
    a.topK = 4;
    a.threshold = 0.25;
    a.chunks = Shared<std::vector<WireRAGChunk>>(std::move(list));
    return a;
}

WireAgentSpec agent(std::string name, std::vector<WireRAGAttachment> attachments,
                    AgentOutputKind output = AgentOutputKind::text())
{
    WireAgentSpec a;
    a.name = std::move(name);
    a.instructions = "Answer from the \"chunks\".";
    a.output = std::move(output);
    a.ragAttachments = std::move(attachments);
    return a;
}

Destination end(std::string caseName)
{
    return {Destination::End{std::move(caseName), true}};
}

// A router whose cases lead to an End and, under a case named "chunks", to an agent with lists of
// its own: lists both before and after the first agent's routing.
WireFlowRunRequest request(std::vector<WireRAGAttachment> first, std::vector<WireRAGAttachment> later)
{
    AgentEnumCase a{Uuid::make(), "chunks", std::nullopt};
    AgentEnumCase b{Uuid::make(), "done", std::nullopt};
    WireFlowRunRequest r;
    r.flow.name = "Staged";
    r.flow.maxHops = 5;
    r.flow.firstAgent = agent("Router", std::move(first), AgentOutputKind::enumeration({a, b}));
    Routing::ByCase cases;
    Destination::Agent writer;
    writer.agent = agent("Writer", std::move(later));
    *writer.next = Routing{Routing::Single{end("x")}};
    cases.destinations.emplace("chunks", Destination{std::move(writer)});
    cases.destinations.emplace("done", end("done"));
    r.flow.routing = {std::move(cases)};
    r.runtimePath = "/opt/rt";
    r.packageDirectory = "/tmp/p";
    r.inputJSON = R"({"q":"When do owls hunt? \"chunks\":[ ]"})";
    return r;
}

std::vector<const WireRAGAttachment*> attachmentsOf(const WireFlowRunRequest& r)
{
    std::vector<const WireRAGAttachment*> out;
    for (const WireRAGAttachment& a : r.flow.firstAgent.ragAttachments) out.push_back(&a);
    const auto& cases = std::get<Routing::ByCase>(r.flow.routing.value).destinations;
    for (const WireRAGAttachment& a :
         std::get<Destination::Agent>(cases.at("chunks").value).agent.ragAttachments)
        out.push_back(&a);
    return out;
}

TEST(StagedRequest, ReadsAsTheRequestReadWhole)
{
    struct Case {
        const char* name;
        WireFlowRunRequest request;
        bool pretty;  // written with spaces and line breaks, as another writer might
    };
    const std::vector<Case> cases = {
        {"one large list", request({attachment(chunks(24000, false, 0.125))}, {}), false},
        {"lists of texts full of quotes, backslashes and brackets, before and after the routing",
         request({attachment(chunks(2501, true, -0.5)), attachment({}), attachment(chunks(3, true, 2.0))},
                 {attachment(chunks(3967, true, 0.75))}),
         false},
        {"the same, pretty-printed",
         request({attachment(chunks(2003, true, -0.5))}, {attachment(chunks(3001, true, 0.75))}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempDir folder;
        const auto path = folder.file("LumiskRunRequest-S.json");
        if (c.pretty) {
            Result<std::string> text = encodeJson(c.request);
            ASSERT_TRUE(text.ok());
            folder.write("LumiskRunRequest-S.json", nlohmann::ordered_json::parse(*text).dump(1));
        } else {
            ASSERT_TRUE(writeRequestFile(path, c.request).ok());
        }
        ASSERT_GT(std::filesystem::file_size(path), std::uintmax_t{16} << 20) << "small enough to read whole";
        Result<WireFlowRunRequest> whole = readFlowRunRequest(path);
        ASSERT_TRUE(whole.ok()) << whole.error().message();
        EXPECT_EQ(*whole, c.request);

        Result<StagedRunRequest> staged = readFlowRunRequestInStages(path);
        ASSERT_TRUE(staged.ok()) << staged.error().message();
        ASSERT_NE(staged->pending, nullptr) << "read whole, not in stages";
        EXPECT_EQ(staged->request.inputJSON, c.request.inputJSON);
        // Each list, then all of them; the later lists are still being read when the first is asked.
        for (const WireRAGAttachment* a : attachmentsOf(staged->request)) {
            const Status read = staged->pending->waitFor(*a->chunks);
            EXPECT_TRUE(read.ok()) << read.error().message();
        }
        EXPECT_TRUE(staged->pending->waitForAll().ok());
        EXPECT_TRUE(staged->request == *whole) << "the staged request differs";
    }
}

// A request dropped before its lists are read stops reading them.
TEST(StagedRequest, DroppedBeforeItsListsAreRead)
{
    const test::TempDir folder;
    const auto path = folder.file("LumiskRunRequest-D.json");
    ASSERT_TRUE(writeRequestFile(path, request({attachment(chunks(30000, false, 0.5))}, {})).ok());
    Result<StagedRunRequest> staged = readFlowRunRequestInStages(path);
    ASSERT_TRUE(staged.ok()) << staged.error().message();
    EXPECT_NE(staged->pending, nullptr);
    staged = Error::badInput("dropped");
}

// Faults in the text, inside a list or outside every list: the staged reading fails with the whole
// reading's error, at once or when the list is waited for.
TEST(StagedRequest, FaultsGiveTheWholeReadingsError)
{
    const WireFlowRunRequest base =
        request({attachment(chunks(9000, false, 0.125))}, {attachment(chunks(9000, false, -0.375))});
    Result<std::string> encodedText = encodeJson(base);
    ASSERT_TRUE(encodedText.ok());
    const std::string text = *encodedText;
    const std::size_t firstList = text.find("\"chunks\":[");
    const std::size_t secondList = text.find("\"chunks\":[", text.find("\"Writer\""));
    ASSERT_NE(secondList, std::string::npos);

    // `text` with `from` replaced by `to` at its first place after `after`.
    const auto edited = [&](std::size_t after, const std::string& from, const std::string& to) {
        std::string copy = text;
        const std::size_t at = copy.find(from, after);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) copy.replace(at, from.size(), to);
        return copy;
    };
    const std::size_t middleOfFirst = firstList + (secondList - firstList) / 2;
    const std::size_t middleOfSecond = secondList + (text.size() - secondList) / 2;
    const std::string someID = "\"id\":\"";
    struct Case {
        const char* name;
        std::string bytes;
        bool startsFirst;  // the error shows only when the lists are read
    };
    const std::vector<Case> cases = {
        {"a number that isn't one in the first list", edited(middleOfFirst, "0.125", "0.1.5"), true},
        {"a chunk id that isn't one in the second list", edited(middleOfSecond, someID, someID + "X"), true},
        {"a text cut open in the second list", edited(middleOfSecond, "\"breadcrumb\":\"", "\"breadcrumb\":"),
         false},
        {"a bracket missing in the first list", edited(middleOfFirst, "],", ","), false},
        {"a list left open at the end", text.substr(0, middleOfSecond), false},
        {"a field of the wrong type outside the lists", edited(0, "\"maxHops\":5", "\"maxHops\":\"5\""),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempDir folder;
        const auto path = folder.write("LumiskRunRequest-M.json", c.bytes);
        Result<WireFlowRunRequest> whole = readFlowRunRequest(path);
        ASSERT_FALSE(whole.ok());
        Result<StagedRunRequest> staged = readFlowRunRequestInStages(path);
        if (c.startsFirst) {
            ASSERT_TRUE(staged.ok()) << staged.error().message();
        }
        if (!staged.ok()) {
            EXPECT_EQ(staged.error().message(), whole.error().message());
            continue;
        }
        ASSERT_NE(staged->pending, nullptr);
        const Status all = staged->pending->waitForAll();
        ASSERT_FALSE(all.ok());
        EXPECT_EQ(all.error().message(), whole.error().message());
        EXPECT_EQ(all.error().category(), Error::Category::badInput);
    }
}

}  // namespace
}  // namespace lumisk::wire

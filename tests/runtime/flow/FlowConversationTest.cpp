// Conversational runs: every message is one turn with the earlier turns as its trimmed history, and
// turns answered before, in the same conversation and by the same model, are replayed from the flow's
// package folder without asking the model again.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "FlowFixture.hpp"
#include "lumisk/flow/TurnCache.hpp"
#include "lumisk/text/Text.hpp"
#include "lumisk/wire/Json.hpp"
#include "lumisk/wire/WireCoding.hpp"
#include "support/TempDir.hpp"

namespace lumisk::flow::testing {
namespace {

using test::ScriptedReply;
namespace fs = std::filesystem;

// Token estimates (a quarter of the characters): turn 1 costs 6 + 5, turn 2 costs 4 + 5.
const std::string m1 = "Hello there, I need help.";
const std::string r1 = "Hi! What do you need?";
const std::string m2 = "My parcel is late.";
const std::string r2 = "Sorry, let me check.";
const std::string m3 = "It was due Monday.";
// The line break tells two outputs apart: results() gives it as U+2028, so a result stays on one
// line, while the flowFinished event keeps the plain "\n".
const std::string r3 = "It ships\ntomorrow.";

using Messages = std::vector<std::pair<std::string, std::string>>;  // role, content

// Keeps the order in which the messages were sent, so one comparison checks the roles, the texts
// and how much history went along.
Messages messagesOf(const test::RecordedRequest& request)
{
    Messages out;
    for (const auto& m : request.json["messages"]) out.emplace_back(m["role"], m["content"]);
    return out;
}

// The input of a conversational run is a JSON array of strings, oldest message first: {"a", "b"}
// becomes ["a","b"]. Going through toJson takes care of quotes and line breaks in a message.
std::string conversation(const std::vector<std::string>& messages)
{
    wire::Array array;
    for (const std::string& m : messages) array.emplace_back(m);
    return wire::toJson(wire::Value(std::move(array)));
}

// Each test gets its own server and package folder, and both outlive the single run. That is what
// lets a second send in the same test find the turns the first one kept, while no test sees the
// turns of another.
class FlowConversationTest : public FlowFixture {
protected:
    // The first model listed is the one used when none is configured.
    FlowConversationTest()
        : FlowFixture(test::StandInOptions{.models = {"stand-in", "stand-in-large"}, .apiKey = {}})
    {
    }

    // One agent that reads the history field, its answer carried to the End. A budget of 12 tokens
    // holds turn 1 or turn 2, not both.
    static WireFlowSpec chat(std::string instructions = "Be brief.\nSo far:\n{{context.history}}")
    {
        WireFlowSpec spec =
            flowSpec(agentSpec("Helper", std::move(instructions)), single(endAt("reply", true)));
        spec.kind = wire::FlowKind::conversational;
        // Turn 1 (11) and turn 2 (9) come to 20, over the 12 allowed, so a third message can take
        // only the later one along. Changing this number or the texts above changes which history
        // the tests expect.
        spec.maxHistoryTokens = 12;
        return spec;
    }

    // Uses the server's plain configuration, which names no model, so the first model the server
    // lists answers.
    RunExit send(const std::vector<std::string>& messages, const WireFlowSpec& spec = chat())
    {
        return send(messages, test::standInConfiguration(server), spec);
    }

    // Sends the whole conversation, as every run does: the messages before the last one are there
    // to be replayed or answered again. The package folder is the same for each call within a
    // test.
    RunExit send(const std::vector<std::string>& messages, llm::ModelConfiguration configuration,
                 const WireFlowSpec& spec = chat())
    {
        // Without this, chats() would also count the requests of earlier runs, and the tests that
        // expect one request for a new message would fail.
        server.clearRequests();
        return run(runRequest(spec, conversation(messages), packages.path().string()),
                   std::move(configuration));
    }

    // The console's step lines that announce an agent at work.
    std::size_t runningLines() const
    {
        std::size_t count = 0;
        // rfind with position 0 matches only at the start of the line, so a line that merely
        // mentions the words isn't counted. The comparison adds 1 or 0.
        for (const std::string& line : sink.console) count += line.rfind("\u25B8 Running ", 0) == 0;
        return count;
    }

    // Turns count from 0 and begin at their flowStarted event. For turn 1 the events are taken
    // while two starts have been seen; anything before the first start belongs to no turn, and a
    // turn that never started gives an empty list.
    std::vector<Event> turnEvents(std::size_t turn) const
    {
        std::vector<Event> out;
        std::size_t started = 0;
        for (Event& e : events()) {
            if (e.kind == "flowStarted") ++started;
            if (started == turn + 1) out.push_back(std::move(e));
        }
        return out;
    }

    test::TempDir packages;
};

// Three runs send one, two and three messages, with a single scripted reply queued for each run. A
// turn that asked the model again would take the reply meant for the new message, and the request
// count would be off too.
TEST_F(FlowConversationTest, ThreeMessagesAskTheModelOncePerNewMessage)
{
    // The budget of 12 only separates the turns if these sums hold, so they are checked before
    // anything depends on them.
    ASSERT_EQ(text::estimateTokens(m1) + text::estimateTokens(r1), 11);
    ASSERT_EQ(text::estimateTokens(m2) + text::estimateTokens(r2), 9);

    server.enqueue(ScriptedReply::text(r1));
    ASSERT_EQ(send({m1}), RunExit::completed);
    EXPECT_EQ(results(), std::vector<std::string>{r1});
    ASSERT_EQ(chats().size(), 1u);
    // There is no earlier turn yet, so the history field is filled with nothing and the
    // instructions end right after "So far:".
    EXPECT_EQ(messagesOf(chats()[0]), (Messages{{"system", "Be brief.\nSo far:\n"}, {"user", m1}}));
    const std::vector<Event> firstTurn = turnEvents(0);

    server.enqueue(ScriptedReply::text(r2));
    ASSERT_EQ(send({m1, m2}), RunExit::completed);
    EXPECT_EQ(results(), (std::vector<std::string>{r1, r2}));
    ASSERT_EQ(chats().size(), 1u) << "turn 1 asked the model again";
    // The replayed turn says so instead of announcing its agent at work.
    EXPECT_EQ(runningLines(), 1u) << ::testing::PrintToString(sink.console);
    EXPECT_EQ(sink.console.front(), "\u25B8 Message 1 was answered before: its turn is replayed");
    // The history is in the field and goes before the message as earlier turns.
    EXPECT_EQ(messagesOf(chats()[0]),
              (Messages{{"system", "Be brief.\nSo far:\nUser: " + m1 + "\nAssistant: " + r1},
                        {"user", m1},
                        {"assistant", r1},
                        {"user", m2}}));
    // The replayed turn prints what the first run printed.
    const std::vector<Event> replayed = turnEvents(0);
    // Stops the test on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(replayed.size(), firstTurn.size());
    for (std::size_t i = 0; i < replayed.size(); ++i) {
        EXPECT_EQ(replayed[i].kind, firstTurn[i].kind);
        EXPECT_EQ(replayed[i].node, firstTurn[i].node);
        EXPECT_EQ(replayed[i].detail, firstTurn[i].detail);
        EXPECT_EQ(replayed[i].tokenEstimate, firstTurn[i].tokenEstimate);
    }

    server.enqueue(ScriptedReply::text(r3));
    ASSERT_EQ(send({m1, m2, m3}), RunExit::completed);
    // Replayed turns emit their flowStarted as well, so the run shows three starts although the
    // model was asked once.
    EXPECT_EQ(eventsOf("flowStarted").size(), 3u);
    EXPECT_EQ(results(), (std::vector<std::string>{r1, r2, "It ships\u2028tomorrow."}));
    ASSERT_EQ(chats().size(), 1u) << "earlier turns asked the model again";

    // Turn 1 no longer fits next to turn 2: only turn 2 is history.
    const std::string instructions = "Be brief.\nSo far:\nUser: " + m2 + "\nAssistant: " + r2;
    // The trimming applies to both places: turn 1 is gone from the history field and from the
    // messages sent before the new one.
    EXPECT_EQ(messagesOf(chats()[0]),
              (Messages{{"system", instructions}, {"user", m2}, {"assistant", r2}, {"user", m3}}));
    const std::vector<Event> third = turnEvents(2);
    ASSERT_FALSE(third.empty());
    EXPECT_EQ(third.front().detail, m3);
    const Event prompt = eventsOf("promptBuilt").back();
    EXPECT_EQ(prompt.detail, "Instructions:\n" + instructions + "\n\nPrompt:\n" + m3);
    // History counts twice here, once inside the filled instructions and once as earlier messages.
    // The 9 is turn 2 alone: 4 for the message and 5 for the reply.
    EXPECT_EQ(prompt.tokenEstimate, text::estimateTokens(instructions) + 9 + text::estimateTokens(m3));
    EXPECT_EQ(eventsOf("flowFinished").back().detail, r3);
}

// With an empty package folder the history has to come from turns answered earlier in the same
// run, and the third request must look just as it does when those turns are replayed.
TEST_F(FlowConversationTest, WholeConversationWithoutKeptTurnsIsAnsweredInOrder)
{
    server.enqueue(ScriptedReply::text(r1));
    server.enqueue(ScriptedReply::text(r2));
    server.enqueue(ScriptedReply::text(r3));
    ASSERT_EQ(send({m1, m2, m3}), RunExit::completed);
    EXPECT_EQ(results(), (std::vector<std::string>{r1, r2, "It ships\u2028tomorrow."}));
    ASSERT_EQ(chats().size(), 3u);
    // System, message 1, its reply and message 2: turn 1 costs 11 and fits the budget of 12 on its
    // own.
    EXPECT_EQ(messagesOf(chats()[1]).size(), 4u);
    // Turn 1 doesn't fit next to turn 2.
    EXPECT_EQ(messagesOf(chats()[2]),
              (Messages{{"system", "Be brief.\nSo far:\nUser: " + m2 + "\nAssistant: " + r2},
                        {"user", m2},
                        {"assistant", r2},
                        {"user", m3}}));
    // One turn finishes before the next starts; the event groups don't interleave.
    EXPECT_EQ(kinds(), (std::vector<std::string>{
                           "flowStarted", "nodeEntered", "promptBuilt", "outputReceived", "flowFinished",
                           "flowStarted", "nodeEntered", "promptBuilt", "outputReceived", "flowFinished",
                           "flowStarted", "nodeEntered", "promptBuilt", "outputReceived", "flowFinished"}));
}

TEST_F(FlowConversationTest, OnlyTheFirstAgentOfATurnIsSentTheHistory)
{
    // Helper hands its answer to Polisher, whose answer goes to the End. Neither has a history
    // field in its instructions, so history can only show up as earlier messages.
    WireFlowSpec spec =
        flowSpec(agentSpec("Helper", "Be brief."),
                 single(agentThen(agentSpec("Polisher", "Polish."), single(endAt("reply", true)))));
    spec.kind = wire::FlowKind::conversational;
    // Replies are used in the order they are queued, and each turn asks twice: requests 0 and 1
    // belong to the first turn, 2 and 3 to the second.
    for (const std::string& reply : std::vector<std::string>{r1, "Polished 1", r2, "Polished 2"})
        server.enqueue(ScriptedReply::text(reply));
    ASSERT_EQ(send({m1, m2}, spec), RunExit::completed);
    EXPECT_EQ(results(), (std::vector<std::string>{"Polished 1", "Polished 2"}));
    ASSERT_EQ(chats().size(), 4u);
    // The earlier assistant message is the turn's final result, "Polished 1", and not r1, which
    // Helper answered on the way.
    EXPECT_EQ(messagesOf(chats()[2]),
              (Messages{{"system", "Be brief."}, {"user", m1}, {"assistant", "Polished 1"}, {"user", m2}}));
    EXPECT_EQ(messagesOf(chats()[3]), (Messages{{"system", "Polish."}, {"user", r2}}));
    // The second agent's prompt estimate has no history in it.
    EXPECT_EQ(eventsOf("promptBuilt").back().tokenEstimate,
              text::estimateTokens("Polish.") + text::estimateTokens(r2));
}

TEST_F(FlowConversationTest, ChangedFlowOrEditedMessageIsAnsweredAgain)
{
    server.enqueue(ScriptedReply::text(r1));
    ASSERT_EQ(send({m1}), RunExit::completed);

    server.enqueue(ScriptedReply::text("Other reply."));
    // Same message but other instructions: the flow's text is part of what a turn is kept under,
    // so nothing is replayed.
    ASSERT_EQ(send({m1}, chat("Be kind.")), RunExit::completed);
    EXPECT_EQ(results(), std::vector<std::string>{"Other reply."});
    EXPECT_EQ(chats().size(), 1u);

    server.enqueue(ScriptedReply::text("A reply to the edit."));
    // An edited message makes another conversation, even though the flow is unchanged.
    ASSERT_EQ(send({m1 + " Please."}), RunExit::completed);
    EXPECT_EQ(results(), std::vector<std::string>{"A reply to the edit."});
    EXPECT_EQ(chats().size(), 1u);

    // The first conversation's turn is still kept.
    server.enqueue(ScriptedReply::text(r2));
    // Only r2 is queued, so r1 can only come from the turn kept by the first run; the two
    // conversations in between haven't displaced it.
    ASSERT_EQ(send({m1, m2}), RunExit::completed);
    EXPECT_EQ(results(), (std::vector<std::string>{r1, r2}));
    EXPECT_EQ(chats().size(), 1u);
}

// A request file's turns are kept under the digest its reading takes of the flow's text and of its
// chunk lists' bytes: the same flow replays, and a chunk changed in the index is asked again.
TEST_F(FlowConversationTest, TurnsOfARequestFileAreKeptUnderItsChunkListsToo)
{
    WireFlowSpec spec = chat();
    wire::WireRAGAttachment attachment;
    attachment.topK = 1;
    std::vector<wire::WireRAGChunk> chunks(3);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        chunks[i].id = Uuid::make();
        chunks[i].breadcrumb = "Note " + std::to_string(i);
        chunks[i].searchableText = chunks[i].packableText = "Parcels leave on day " + std::to_string(i);
    }
    attachment.chunks = chunks;
    spec.firstAgent.ragAttachments = {attachment};
    // Does for a request file what send does for a request in memory. The sink is replaced by hand
    // so that results() covers this run alone, and each call writes the file anew at the same
    // path.
    const auto sendFile = [&](const std::vector<std::string>& messages, const WireFlowSpec& flow) {
        server.clearRequests();
        sink = RecordingSink();
        const std::filesystem::path path = packages.path() / "LumiskRunRequest.json";
        EXPECT_TRUE(
            wire::writeRequestFile(path, runRequest(flow, conversation(messages), packages.path().string())));
        FlowEngine engine(client(test::standInConfiguration(server)), sink);
        return engine.runRequestFile(path);
    };

    server.enqueue(ScriptedReply::text(r1));
    ASSERT_EQ(sendFile({m1}, spec), RunExit::completed);
    server.enqueue(ScriptedReply::text(r2));
    ASSERT_EQ(sendFile({m1, m2}, spec), RunExit::completed);
    EXPECT_EQ(results(), (std::vector<std::string>{r1, r2}));
    EXPECT_EQ(chats().size(), 1u);

    // Only the packable text of one chunk changes; its id, breadcrumb and searchable text stay.
    // That is enough to give the file another digest.
    chunks[1].packableText = "Parcels leave on Mondays";
    spec.firstAgent.ragAttachments[0].chunks = chunks;
    server.enqueue(ScriptedReply::text("Another first reply."));
    server.enqueue(ScriptedReply::text("Another second reply."));
    ASSERT_EQ(sendFile({m1, m2}, spec), RunExit::completed);
    EXPECT_EQ(results(), (std::vector<std::string>{"Another first reply.", "Another second reply."}));
    // The second message is new to the changed flow, and the first is no longer found, so both are
    // asked.
    EXPECT_EQ(chats().size(), 2u);
}

TEST_F(FlowConversationTest, AnotherServerOrModelAnswersAgain)
{
    test::StandInModelServer other{
        test::StandInOptions{.models = {"other-model"}, .apiKey = test::kTestApiKey}};
    ASSERT_TRUE(other.listening());
    // Each case first keeps a turn under the plain configuration, then applies change and sends a
    // second message. The flag says whether the first turn is expected to be replayed under the
    // changed settings.
    struct Case {
        const char* name;
        std::function<void(llm::ModelConfiguration&)> change;
        bool replays;
    };
    const Case cases[] = {
        {"the same configuration", [](llm::ModelConfiguration&) {}, true},
        {"longer timeouts", [](llm::ModelConfiguration& c) { c.idleTimeoutSeconds = 30; }, true},
        {"the served model named", [](llm::ModelConfiguration& c) { c.model = "stand-in"; }, true},
        {"another server", [&](llm::ModelConfiguration& c) { c.baseURL = other.baseURL(); }, false},
        {"another chat model", [](llm::ModelConfiguration& c) { c.model = "stand-in-large"; }, false},
        {"another embedding model", [](llm::ModelConfiguration& c) { c.defaultEmbeddingModel = "embed"; },
         false},
        {"a model for one language",
         [](llm::ModelConfiguration& c) { c.embeddingModelsByLanguage["de"] = "embed-de"; }, false},
        {"another embedding server",
         [&](llm::ModelConfiguration& c) { c.embeddingBaseURL = other.baseURL(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name makes the first message unique. With the same text in each case, a turn
        // kept by an earlier case could be replayed and hide a wrong result.
        const std::string first = m1 + " (" + c.name + ")";
        server.enqueue(ScriptedReply::text(r1));
        ASSERT_EQ(send({first}), RunExit::completed);

        llm::ModelConfiguration changed = test::standInConfiguration(server);
        c.change(changed);
        // The chat requests go to the other server only when baseURL was changed; with another
        // embedding server they still go to the first one.
        test::StandInModelServer& asked = changed.baseURL == other.baseURL() ? other : server;
        // send clears only the fixture's server, so requests left here by an earlier case have to
        // be cleared separately.
        other.clearRequests();
        // Must be queued before r2: when the first turn isn't replayed, its request comes first
        // and takes the first reply.
        if (!c.replays) asked.enqueue(ScriptedReply::text("A new first reply."));
        asked.enqueue(ScriptedReply::text(r2));
        ASSERT_EQ(send({first, m2}, changed), RunExit::completed);
        EXPECT_EQ(asked.requests("/v1/chat/completions").size(), c.replays ? 1u : 2u);
        EXPECT_EQ(results(), (std::vector<std::string>{c.replays ? r1 : "A new first reply.", r2}));
    }
    // No secret reaches a kept turn, nor its name.
    std::size_t kept = 0;
    for (const auto& entry : fs::recursive_directory_iterator(packages.path())) {
        // Checked before directories are skipped, so folder names are covered as well as file
        // names.
        EXPECT_EQ(entry.path().string().find(test::kTestApiKey), std::string::npos);
        if (!entry.is_regular_file()) continue;
        ++kept;
        std::ifstream in(entry.path());
        // The extra parentheses around the first iterator are needed: without them C++ reads the
        // line as a function declaration.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find(test::kTestApiKey), std::string::npos) << entry.path();
    }
    // Had no file been kept, the loop would have passed without checking a single one.
    EXPECT_GT(kept, 0u);
}

// With no chat model configured the server names it; when the server can't be asked, the turns it
// answered are found under the model it named then: they replay, and only the new message fails.
TEST_F(FlowConversationTest, KeptTurnsReplayWhenTheServerCantBeAsked)
{
    // The case depends on the model being left open, so that its name is known only from the
    // server.
    ASSERT_EQ(test::standInConfiguration(server).model, "");
    server.enqueue(ScriptedReply::text(r1));
    server.enqueue(ScriptedReply::text(r2));
    ASSERT_EQ(send({m1, m2}), RunExit::completed);
    ASSERT_EQ(chats().size(), 2u);

    server.stop();
    // Two turns replay without the server; the third needs it, and its failure makes the whole run
    // fail while the replayed results stay.
    EXPECT_EQ(send({m1, m2, m3}), RunExit::failed);
    EXPECT_EQ(results(), (std::vector<std::string>{r1, r2}));
    std::size_t replayed = 0;
    for (const std::string& line : sink.console)
        replayed += line.find("was answered before") != std::string::npos;
    EXPECT_EQ(replayed, 2u) << ::testing::PrintToString(sink.console);
    ASSERT_EQ(eventsOf("flowStarted").size(), 3u);
    // The failing turn has started before the server is missed, so its first event still carries
    // the message.
    EXPECT_EQ(turnEvents(2).front().detail, m3);
    EXPECT_EQ(events().back().kind, "error");
    EXPECT_EQ(events().back().node, "Helper");
    EXPECT_NE(events().back().detail.find("Couldn't reach the model server"), std::string::npos)
        << events().back().detail;
}

TEST_F(FlowConversationTest, ClearedConversationIsAskedAfresh)
{
    server.enqueue(ScriptedReply::text(r1));
    server.enqueue(ScriptedReply::text(r2));
    ASSERT_EQ(send({m1, m2}), RunExit::completed);
    ASSERT_EQ(chats().size(), 2u);

    // After "Clear conversation" the chat sends the first message alone: it is asked again.
    server.enqueue(ScriptedReply::text("Hello again."));
    // A turn for m1 is kept in the folder, yet as the last message of the list it is asked again,
    // and the new answer takes the place of the old one.
    ASSERT_EQ(send({m1}), RunExit::completed);
    EXPECT_EQ(results(), std::vector<std::string>{"Hello again."});
    EXPECT_EQ(chats().size(), 1u);

    // The second message follows the new first reply, not the one from before the clearing.
    server.enqueue(ScriptedReply::text("A new second reply."));
    ASSERT_EQ(send({m1, m2}), RunExit::completed);
    EXPECT_EQ(results(), (std::vector<std::string>{"Hello again.", "A new second reply."}));
    ASSERT_EQ(chats().size(), 1u);
    // Index 2 follows the system message and m1, so it is the reply that the model is shown for
    // the first turn.
    EXPECT_EQ(messagesOf(chats()[0])[2], (std::pair<std::string, std::string>{"assistant", "Hello again."}));
}

TEST_F(FlowConversationTest, DamagedKeptTurnIsAnsweredAgain)
{
    server.enqueue(ScriptedReply::text(r1));
    ASSERT_EQ(send({m1}), RunExit::completed);
    Result<std::string> specJson = wire::encodeJson(chat());
    ASSERT_TRUE(specJson);
    // The stand-in serves one model, which names the configuration when none is set.
    const TurnCache cache(packages.path(), sha256Hex(*specJson),
                          modelSettingText(test::standInConfiguration(server), "stand-in"));
    const fs::path kept = cache.fileOf(cache.key(std::vector<std::string>{m1}, ""));
    ASSERT_TRUE(fs::exists(kept));
    // A kept turn holds the text of a conversation, so the mode must be exactly 0600: read and
    // write for the owner, nothing for group or others.
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // In turn: JSON cut short, an array instead of an object, a number as the result, another
    // format number, no conversation, an event with only its kind, and a console line of an
    // unknown kind. Each must count as no kept turn and must not fail the run.
    const char* damaged[] = {
        "{\"format\":2,\"result\":",
        "[]",
        R"({"format":2,"conversation":"c","result":7,"events":[],"console":[]})",
        R"({"format":1,"conversation":"c","result":"x","events":[],"console":[]})",
        R"({"format":2,"result":"x","events":[],"console":[]})",
        R"({"format":2,"conversation":"c","result":"x","events":[{"kind":"a"}],"console":[]})",
        R"({"format":2,"conversation":"c","result":"x","events":[],"console":[{"kind":"shout","text":"x"}]})"};
    for (const char* bytes : damaged) {
        SCOPED_TRACE(bytes);
        {
            // "wb" empties the file first, so nothing of the former turn remains behind the
            // damaged bytes, and closing it writes them out before the run reads it.
            std::FILE* file = std::fopen(kept.c_str(), "wb");
            ASSERT_NE(file, nullptr);
            std::fputs(bytes, file);
            std::fclose(file);
        }
        server.enqueue(ScriptedReply::text(r1));
        server.enqueue(ScriptedReply::text(r2));
        ASSERT_EQ(send({m1, m2}), RunExit::completed);
        EXPECT_EQ(results(), (std::vector<std::string>{r1, r2}));
        // Message 1 is asked because its turn can't be read, and message 2 because it is the last
        // one.
        EXPECT_EQ(chats().size(), 2u);
        bool noted = false;
        for (const std::string& line : sink.console)
            noted = noted || line.find("message 1 is answered again.") != std::string::npos;
        EXPECT_TRUE(noted);
    }
}

TEST_F(FlowConversationTest, FailedTurnIsNotKeptAndEndsTheRun)
{
    server.enqueue(ScriptedReply::text(r1));
    server.enqueue(ScriptedReply::httpStatus(503, R"({"error":{"message":"busy"}})"));
    // Turn 2 gets the 503 and the run stops there: message 3 is never started, which is why only
    // two flowStarted events are expected.
    ASSERT_EQ(send({m1, m2, m3}), RunExit::failed);
    EXPECT_EQ(results(), std::vector<std::string>{r1});
    EXPECT_EQ(eventsOf("flowStarted").size(), 2u);
    EXPECT_EQ(events().back().kind, "error");
    EXPECT_EQ(events().back().node, "Helper");

    server.enqueue(ScriptedReply::text(r2));
    server.enqueue(ScriptedReply::text(r3));
    // Only two replies are queued. Turn 1 was kept before the failure and replays, while the
    // failed turn left nothing behind and is asked anew.
    ASSERT_EQ(send({m1, m2, m3}), RunExit::completed);
    EXPECT_EQ(chats().size(), 2u);
    EXPECT_EQ(results().size(), 3u);
}

TEST_F(FlowConversationTest, ConversationWithoutPackageFolderStillRuns)
{
    server.enqueue(ScriptedReply::text(r1));
    // A relative folder isn't used for keeping turns: the run completes as usual, and no such
    // folder appears under the working directory.
    ASSERT_EQ(run(runRequest(chat(), conversation({m1}), "relative/folder")), RunExit::completed);
    EXPECT_EQ(results(), std::vector<std::string>{r1});
    EXPECT_FALSE(fs::exists("relative/folder"));
}

}  // namespace
}  // namespace lumisk::flow::testing

// Enrichment: the model-free steps, the run over pending chunks with its progress and write-back to
// the index it started on, the two model requests and the parsing of their replies.
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <set>

#include "EnrichmentFixture.hpp"
#include "knowledge/Enrichment.hpp"

namespace lumisk::knowledge {
namespace {

using model::Enrichment;
using model::IndexKind;
using model::Progress;
using test::ScriptedReply;
using testing::EnrichmentFixture;
using testing::makeChunk;
using testing::wait;
using Questions = std::vector<std::string>;

// Kept whole so that the test of the exact prompts fails on any change of wording; a deliberate
// change to the prompt has to be made here too.
constexpr const char* kNoteInstructions =
    "Given a passage from a larger document, write one short sentence (max 20 words) describing what this "
    "specific passage is about and where it sits in the document. Reply with only that sentence, no preamble "
    "or quotation marks.";

// The parent budget is four times the truncated target size, raised to 1 at the end. A target of
// 0.5 becomes 0, then 0 * 4 = 0, then 1; truncating after the multiplication would give 2, and
// raising to 1 before it would give 4.
TEST(EnrichmentSettingsTest, StoredNumbersAreTruncatedAndClamped)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    struct Case {
        const char* name;
        double target;
        double questions;
        std::int64_t budget;
        std::int64_t perChunk;
    };
    // NaN and the infinities are here because converting a double that the integer type can't hold
    // is undefined in C++: the limits have to be applied before the cast. NaN ends at the lower
    // limit, like a negative number.
    const Case cases[] = {
        {"defaults", 400, 3, 1600, 3},
        {"fractions truncate", 0.5, 2.9, 1, 2},
        {"zero", 0, 0, 1, 1},
        {"negative", -20, -4, 1, 1},
        {"NaN", nan, nan, 1, 1},
        {"infinite", inf, inf, EnrichmentSettings::kMaxTargetChunkSize * 4,
         EnrichmentSettings::kMaxQuestionsPerChunk},
        {"huge", 1e300, 1e300, EnrichmentSettings::kMaxTargetChunkSize * 4,
         EnrichmentSettings::kMaxQuestionsPerChunk},
        {"minus infinity", -inf, -inf, 1, 1},
    };
    for (const auto& c : cases) {
        model::BuildSettings settings;
        settings.targetChunkSize = c.target;
        settings.generatedQuestionsPerChunk = c.questions;
        const auto derived = EnrichmentSettings::from(settings);
        EXPECT_EQ(derived.parentBudget, c.budget) << c.name;
        EXPECT_EQ(derived.questionsPerChunk, c.perChunk) << c.name;
    }
}

// Adds observers to the fixture that listen to itemChanged, since progress and the busy flag are
// gone again by the time a run has ended. Connect them before starting the run, or its first
// changes are missed.
class EnrichmentTest : public EnrichmentFixture {
protected:
    // Collects every distinct enrichProgress of the index in progress_, starting with its value now.
    void recordProgress(const Uuid& indexID)
    {
        progress_ = {state.ragIndex(indexID)->enrichProgress};
        QObject::connect(&state, &model::AppState::itemChanged, &state,
                         [this, indexID](model::AppState::Field, Uuid id) {
                             // The signal is also sent for other items, so anything that isn't
                             // about the watched index is dropped here.
                             if (id != indexID) return;
                             const auto value = state.ragIndex(indexID)->enrichProgress;
                             // Only repeats in a row are dropped, so the absent value can stand
                             // both at the start and at the end of a run.
                             if (progress_.back() != value) progress_.push_back(value);
                         });
    }

    // Sets sawEnriching_ once the index's busy flag is seen set.
    void watchEnriching(const Uuid& indexID)
    {
        QObject::connect(&state, &model::AppState::itemChanged, &state,
                         [this, indexID](model::AppState::Field, Uuid id) {
                             // The flag is only ever set here, never cleared, so it still tells of
                             // a run after isEnriching has gone back to false.
                             if (id == indexID && state.ragIndex(indexID)->isEnriching) sawEnriching_ = true;
                         });
    }

    // An absent entry means that no run is reporting progress at that moment.
    std::vector<std::optional<Progress>> progress_;
    bool sawEnriching_ = false;
};

// Parent grouping needs no model, so it is done without a run: the busy flag is never raised and
// no chat request goes out, yet the build still follows.
TEST_F(EnrichmentTest, ParentChildOnlyGroupsAndBuildsWithoutARun)
{
    changeSettings([](model::BuildSettings& s) { s.enrichments = {Enrichment::parentChild}; });
    const auto source = addSource(
        "a.md", {makeChunk("one", {"A"}, 700), makeChunk("two", {"A"}, 700), makeChunk("three", {"A"}, 300)});
    watchEnriching(state.selectedIndex().id);

    wait(startEnrichments(state));

    const auto& chunks = chunksOf(source);
    // With a budget of 1600, as a target size of 400 gives, 700 + 700 = 1400 tokens fit in one
    // parent. The next 300 would make 1700, so the third chunk starts a parent of its own. Each
    // chunk of a group stores the whole joined text.
    EXPECT_EQ(chunks[0].parentText, "one\n\ntwo");
    EXPECT_EQ(chunks[1].parentText, "one\n\ntwo");
    EXPECT_EQ(chunks[2].parentText, "three");
    EXPECT_FALSE(sawEnriching_);
    EXPECT_TRUE(chatRequests().empty());
    EXPECT_EQ(state.project().lastBuiltDescription, "Build Succeeded");
    EXPECT_TRUE(chunks[0].embedding);  // Hybrid: the build embedded them
}

TEST_F(EnrichmentTest, NoEnrichmentsStripNotesQuestionsParentsAndTheirEmbeddings)
{
    changeSettings([](model::BuildSettings& s) {
        s.enrichments = {};
        s.index = IndexKind::keyword;  // the build must not put embeddings back
    });
    auto noted = makeChunk("noted");
    noted.contextualNote = "A note.";
    auto asked = makeChunk("asked");
    asked.generatedQuestions = Questions{"Why?"};
    auto emptyList = makeChunk("empty list");
    // A present but empty list, as opposed to an absent one: the two are treated differently
    // below.
    emptyList.generatedQuestions = Questions{};
    model::ChunkList chunks{noted, asked, emptyList};
    for (auto& chunk : chunks) {
        chunk.parentText = "parent";
        chunk.embedding = model::Embedding({1.0, 0.0});
    }
    const auto source = addSource("a.md", chunks);

    wait(startEnrichments(state));

    const auto& after = chunksOf(source);
    for (const auto& chunk : after) EXPECT_FALSE(chunk.parentText) << chunk.text;
    EXPECT_FALSE(after[0].contextualNote);
    // An embedding made with the note no longer fits the chunk once the note is gone, so both are
    // removed together.
    EXPECT_FALSE(after[0].embedding);
    EXPECT_FALSE(after[1].generatedQuestions);
    EXPECT_FALSE(after[1].embedding);
    // An empty list counts as nothing to strip, so it stays, and so does the embedding. This chunk
    // did lose its parent text, which shows that parent text alone doesn't make an embedding
    // stale.
    EXPECT_EQ(after[2].generatedQuestions, Questions{});
    EXPECT_TRUE(after[2].embedding);
    EXPECT_TRUE(chatRequests().empty());
    EXPECT_EQ(state.project().lastBuiltDescription, "Build Succeeded");
}

// Lowering the count only cuts the stored list to its first entries. The chunk already has a note
// and enough questions, so nothing is pending and the server isn't even asked whether a model is
// available.
TEST_F(EnrichmentTest, FewerQuestionsPerChunkTrimsWithoutAskingTheModel)
{
    changeSettings([](model::BuildSettings& s) {
        s.enrichments = {Enrichment::contextualNotes, Enrichment::generatedQuestions};
        s.generatedQuestionsPerChunk = 3;
        s.index = IndexKind::keyword;
    });
    auto chunk = makeChunk("text");
    chunk.contextualNote = "Already noted.";
    chunk.generatedQuestions = Questions{"1?", "2?", "3?", "4?", "5?"};
    chunk.embedding = model::Embedding({1.0});
    const auto source = addSource("a.md", {chunk});

    wait(startEnrichments(state));

    EXPECT_EQ(chunksOf(source)[0].generatedQuestions, (Questions{"1?", "2?", "3?"}));
    EXPECT_EQ(chunksOf(source)[0].contextualNote, "Already noted.");
    // The trimmed list changes what the embedding stood for, so it is dropped. The keyword setting
    // keeps the build from writing a new one, which would hide this.
    EXPECT_FALSE(chunksOf(source)[0].embedding);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(state.selectedIndex().isEnriching);
    EXPECT_EQ(state.project().lastBuiltDescription, "Build Succeeded");
}

// A source whose chunks are already as the settings want them keeps its very list (not a copy):
// otherwise every import would rewrite the whole index on the GUI thread and leave nothing shared with
// the search structures built over it. Beside it, a source that needs the step still gets it.
TEST_F(EnrichmentTest, ListsAlreadyPreparedStaySharedWhileOthersChange)
{
    auto grouped = makeChunk("one", {"A"});
    // A chunk alone in its group has its own text as its parent, so this is what grouping would
    // produce.
    grouped.parentText = "one";
    auto enriched = makeChunk("two");
    enriched.contextualNote = "Noted.";
    enriched.generatedQuestions = Questions{"1?", "2?"};
    struct Case {
        const char* name;
        std::set<Enrichment> enrichments;
        model::DocumentChunk prepared;
    };
    const Case cases[] = {
        // First: later settings only take away, so no source of an earlier case asks the model.
        {"notes and questions, all there",
         {Enrichment::contextualNotes, Enrichment::generatedQuestions},
         enriched},
        {"no enrichments", {}, makeChunk("plain")},
        {"parents, already grouped", {Enrichment::parentChild}, grouped},
    };
    // All cases run on the same state, so the sources of earlier cases stay in the index and are
    // prepared again under the later settings.
    for (const Case& c : cases) {
        changeSettings([&](model::BuildSettings& s) {
            s.enrichments = c.enrichments;
            s.generatedQuestionsPerChunk = 2;
            s.index = IndexKind::keyword;  // no embeddings written by the build
        });
        const Uuid kept = addSource("kept.md", {c.prepared});
        auto stale = c.prepared;
        // One question more than the two allowed, and the parent text the other way round from the
        // prepared chunk, so each case has something to put right in this source.
        stale.generatedQuestions = Questions{"1?", "2?", "3?"};
        stale.parentText = stale.parentText ? std::nullopt : std::optional<std::string>("old parent");
        const Uuid changed = addSource("changed.md", {stale});
        // Copying the list shares its storage with the index. Any write to the indexed list would
        // have to part the two, and sharesWith then reports it.
        const auto before = state.selectedIndex().chunksByDocument.at(kept);

        wait(startEnrichments(state));

        EXPECT_TRUE(state.selectedIndex().chunksByDocument.at(kept).sharesWith(before)) << c.name;
        auto expected = c.prepared;
        expected.index = 1;  // as addSource numbers it
        // Checks the content as well as the sharing: the kept chunk differs from the prepared one
        // only in the number that addSource gave it.
        EXPECT_EQ(chunksOf(kept), model::ChunkList{expected}) << c.name;
        EXPECT_NE(chunksOf(changed)[0], stale) << c.name;
        EXPECT_EQ(chunksOf(changed)[0].parentText, c.prepared.parentText) << c.name;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(EnrichmentTest, DoesNothingWhileTheIndexIsEnriching)
{
    changeSettings([](model::BuildSettings& s) {
        s.enrichments = {Enrichment::parentChild, Enrichment::contextualNotes};
    });
    const auto source = addSource("a.md", {makeChunk("one")});
    // Set by hand to stand for a run already going on. The second call must leave everything to
    // that run: it skips even the grouping, which needs no model, starts no build, and doesn't
    // clear a flag it didn't set.
    state.setSelectedIndexField(&model::RAGIndex::isEnriching, true);

    wait(startEnrichments(state));

    EXPECT_FALSE(chunksOf(source)[0].parentText);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(state.project().lastBuiltDescription, "Not built yet");
    EXPECT_TRUE(state.selectedIndex().isEnriching);
}

TEST_F(EnrichmentTest, SendsTheExactPromptsNoteFirstAndStoresTheReplies)
{
    changeSettings([](model::BuildSettings& s) {
        s.enrichments = {Enrichment::contextualNotes, Enrichment::generatedQuestions,
                         Enrichment::parentChild};
        s.generatedQuestionsPerChunk = 3;
    });
    const auto source = addSource("guide.md", {makeChunk("Run the installer.", {"Guide", "Setup"}),
                                               makeChunk("Then reboot.", {"Guide", "Setup"})});
    // Replies are handed out in the order queued, so they have to follow the order of the
    // requests: note then questions for the first chunk, then the same for the second. A change in
    // that order would store notes as questions.
    server.enqueue(ScriptedReply::text("Installing the tool.\n"));
    server.enqueue(ScriptedReply::text("How do I install it?\nWhat runs first?\nWhich installer?"));
    server.enqueue(ScriptedReply::text("Rebooting after setup."));
    server.enqueue(ScriptedReply::text("What comes after installing?"));

    wait(startEnrichments(state));

    const auto chat = chatRequests();
    ASSERT_EQ(chat.size(), 4u);
    const auto& note = chat[0].json["messages"];
    EXPECT_EQ(note[0]["role"], "system");
    EXPECT_EQ(note[0]["content"], kNoteInstructions);
    EXPECT_EQ(note[1]["content"], "Document: guide.md\nSection: Guide > Setup\nPassage:\nRun the installer.");
    const auto& questions = chat[1].json["messages"];
    EXPECT_EQ(questions[0]["content"],
              "Given a passage, write up to 3 short, natural questions that the passage directly answers, "
              "each on its "
              "own line. Reply with only the questions, no numbering, no preamble.");
    // Only the note request names the document and section; the questions are asked from the
    // passage alone.
    EXPECT_EQ(questions[1]["content"], "Passage:\nRun the installer.");
    EXPECT_EQ(chat[2].json["messages"][1]["content"],
              "Document: guide.md\nSection: Guide > Setup\nPassage:\nThen reboot.");
    for (const auto& request : chat) EXPECT_EQ(test::openAIShapeProblems(request), "");

    // Availability is asked before each request.
    std::vector<std::string> paths;
    // Embedding requests are left out because the build that follows the run sends its own, and
    // they would mix with the sequence checked here.
    for (const auto& request : server.requests())
        if (request.path != "/v1/embeddings") paths.push_back(request.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/v1/models", "/v1/chat/completions", "/v1/models",
                                               "/v1/chat/completions", "/v1/models", "/v1/chat/completions",
                                               "/v1/models", "/v1/chat/completions"}));

    const auto& chunks = chunksOf(source);
    // The line break at the end of the reply is trimmed before the note is stored.
    EXPECT_EQ(chunks[0].contextualNote, "Installing the tool.");
    EXPECT_EQ(chunks[0].generatedQuestions,
              (Questions{"How do I install it?", "What runs first?", "Which installer?"}));
    // Fewer questions than the three allowed are accepted as they are; the count is only an upper
    // limit.
    EXPECT_EQ(chunks[1].generatedQuestions, Questions{"What comes after installing?"});
    // The build has to embed after the replies are stored: the vector belongs to the chunk's
    // search text as it is once enriched, not to the bare passage.
    EXPECT_EQ(chunks[0].embedding, testing::builtEmbeddingOf(chunks[0].searchText()));
}

TEST_F(EnrichmentTest, RunReportsProgressClearsTheFlagAndBuilds)
{
    changeSettings([](model::BuildSettings& s) { s.enrichments = {Enrichment::contextualNotes}; });
    // Has its note already, so it isn't pending and doesn't count towards the total.
    auto noted = makeChunk("Already noted.");
    noted.contextualNote = "kept";
    const auto source = addSource("a.md", {makeChunk("First passage."), noted, makeChunk("Second passage.")});
    recordProgress(state.selectedIndex().id);

    wait(startEnrichments(state));

    // The total is 2, not 3. Progress starts at 0 before the first reply, goes up by one per
    // pending chunk, and is removed when the run ends.
    EXPECT_EQ(progress_, (std::vector<std::optional<Progress>>{std::nullopt, Progress{0, 2}, Progress{1, 2},
                                                               Progress{2, 2}, std::nullopt}));
    EXPECT_FALSE(state.selectedIndex().isEnriching);
    EXPECT_EQ(chatRequests().size(), 2u);
    for (const auto& chunk : chunksOf(source)) {
        EXPECT_TRUE(chunk.contextualNote) << chunk.text;
        // Covers the chunk the run skipped as well: the build embeds all three, not just those
        // that got a new note.
        EXPECT_EQ(chunk.embedding, testing::builtEmbeddingOf(chunk.searchText())) << chunk.text;
    }
    EXPECT_EQ(state.project().lastBuiltDescription, "Build Succeeded");
}

// Bytes that aren't UTF-8 in a source's name and in a chunk: the run neither stops nor leaves the index
// "enriching"; the requests go out with U+FFFD in their place, and the build follows.
TEST_F(EnrichmentTest, TextThatIsNotUtf8NeitherStopsTheRunNorLeavesTheFlagSet)
{
    changeSettings([](model::BuildSettings& s) {
        s.enrichments = {Enrichment::contextualNotes, Enrichment::generatedQuestions};
    });
    // A hex escape takes in every hex digit that follows, so the stray byte has to be followed by
    // some other character, here a full stop and a space.
    const auto source = addSource(
        "caf\xE9.md", {makeChunk("First passage."), makeChunk("Caf\xE9 menu."), makeChunk("Last passage.")});
    recordProgress(state.selectedIndex().id);

    // Awaited here so that a run ended by an exception shows as one (waiting on it would never end).
    bool threw = false;
    // A coroutine lambda keeps its captures in the closure object, not in the coroutine frame. The
    // closure is a temporary that lives to the end of this statement, and wait returns within it,
    // so the references stay valid; storing the task and waiting later would leave them dangling.
    wait([&]() -> QCoro::Task<> {
        try {
            co_await startEnrichments(state);
        } catch (...) {
            threw = true;
        }
    }());

    EXPECT_FALSE(threw);
    EXPECT_FALSE(state.selectedIndex().isEnriching);
    EXPECT_EQ(progress_.back(), std::nullopt);
    EXPECT_EQ(progress_.size(), 6u);  // absent, (0, 3) … (3, 3), absent
    const auto& chunks = chunksOf(source);
    // The chunks on either side of the bad one have to be fully enriched, which shows that the run
    // went on past it.
    for (std::size_t i : {0u, 2u}) {
        EXPECT_TRUE(chunks[i].contextualNote) << chunks[i].text;
        EXPECT_TRUE(chunks[i].generatedQuestions) << chunks[i].text;
        EXPECT_TRUE(chunks[i].embedding) << chunks[i].text;
    }
    EXPECT_EQ(state.project().lastBuiltDescription, "Build Succeeded");

    const auto chat = chatRequests();
    ASSERT_EQ(chat.size(), 6u);
    // Two requests per chunk put the second chunk's note at position 2 and its questions at
    // position 3. The name and the passage each have their bad byte replaced.
    EXPECT_EQ(chat[2].json["messages"][1]["content"],
              "Document: caf\uFFFD.md\nSection: Doc\nPassage:\nCaf\uFFFD menu.");
    EXPECT_EQ(chat[3].json["messages"][1]["content"], "Passage:\nCaf\uFFFD menu.");
}

TEST_F(EnrichmentTest, UnavailableModelLeavesChunksAsTheyAreButStillAdvancesAndBuilds)
{
    // Takes the place of the fixture's client for this test, so both the run and the build after
    // it talk to a port where nothing listens.
    services::ScopedModelClient closed{testing::configurationFor(test::closedPortURL(), server)};
    changeSettings([](model::BuildSettings& s) {
        s.enrichments = {Enrichment::contextualNotes, Enrichment::generatedQuestions};
    });
    const auto source = addSource("a.md", {makeChunk("One."), makeChunk("Two.")});
    recordProgress(state.selectedIndex().id);

    wait(startEnrichments(state));

    // The same steps as in a run that succeeds: a chunk counts as done once it was tried, so a
    // missing model can't leave the progress stuck.
    EXPECT_EQ(progress_, (std::vector<std::optional<Progress>>{std::nullopt, Progress{0, 2}, Progress{1, 2},
                                                               Progress{2, 2}, std::nullopt}));
    for (const auto& chunk : chunksOf(source)) {
        EXPECT_FALSE(chunk.contextualNote);
        EXPECT_FALSE(chunk.generatedQuestions);
        // The build can't get embeddings from this client either, but it still reports success
        // below and leaves the field absent.
        EXPECT_FALSE(chunk.embedding);
    }
    EXPECT_FALSE(state.selectedIndex().isEnriching);
    EXPECT_EQ(state.project().lastBuiltDescription, "Build Succeeded");
}

TEST_F(EnrichmentTest, SelectingAnotherIndexMidRunLeavesItUntouched)
{
    changeSettings([](model::BuildSettings& s) { s.enrichments = {Enrichment::contextualNotes}; });
    const Uuid first = state.selectedIndex().id;
    const auto source = addSource("a.md", {makeChunk("One."), makeChunk("Two.")});
    auto slow = ScriptedReply::text("A slow note.");
    // Long enough for the index to be switched while the first chunk is still waiting for its
    // note.
    slow.delaySeconds = 0.3;
    server.enqueue(slow);

    // The task starts on the call and runs up to its first wait, so it has already settled on the
    // selected index before the next line selects another.
    auto run = startEnrichments(state);
    const Uuid second = state.addRAGIndex();  // selects the new index
    ASSERT_EQ(state.selectedIndex().id, second);
    // Connected before the event loop runs again, so any flag the resumed run put on the wrong
    // index would be seen.
    watchEnriching(second);
    wait(std::move(run));

    const auto* started = state.ragIndex(first);
    EXPECT_FALSE(started->isEnriching);
    EXPECT_FALSE(started->enrichProgress);
    // The reply came in after the switch and still went to the index the run was started on.
    EXPECT_EQ(started->chunks(source)[0].contextualNote, "A slow note.");
    EXPECT_TRUE(started->chunks(source)[1].contextualNote);
    // The build also covers the index of the run, not the one selected by then.
    EXPECT_TRUE(started->chunks(source)[1].embedding);
    const auto* other = state.ragIndex(second);
    EXPECT_FALSE(sawEnriching_);
    EXPECT_FALSE(other->enrichProgress);
    EXPECT_TRUE(other->chunksByDocument.empty());
    EXPECT_EQ(state.project().lastBuiltDescription, "Build Succeeded");
}

TEST_F(EnrichmentTest, ADocumentClosedMidRunIsLeftAlone)
{
    // A state of its own rather than the fixture's, because it has to be destroyed while the run
    // is waiting.
    auto closing = std::make_unique<model::AppState>();
    auto slow = ScriptedReply::text("A note nobody stores.");
    slow.delaySeconds = 0.2;
    server.enqueue(slow);
    closing->updateSelectedIndex([](model::RAGIndex& index) {
        model::SourceDocument source;
        index.sources.push_back(source);
        // Two chunks, so that a run which carried on after the close would show up as a second
        // chat request.
        index.chunksByDocument[source.id] = model::ChunkList{makeChunk("One."), makeChunk("Two.")};
    });

    auto run = startEnrichments(*closing);
    // Closed once the first chunk's request is out (closing cancels a request not yet sent).
    ASSERT_TRUE(test::holdsWithin(std::chrono::seconds(10), [&] { return !chatRequests().empty(); }));
    // The run is suspended at this point and resumes with the state gone, so it has to notice that
    // before it reads or writes anything in it.
    closing.reset();
    // The task still has to finish by itself; if it were left suspended for good, this wait would
    // not return.
    wait(std::move(run));
    EXPECT_EQ(chatRequests().size(), 1u);
}

// The two requests on their own: replies that are blank, padded, too long, or failures.
TEST_F(EnrichmentTest, ContextualNoteReplies)
{
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::optional<std::string> note;
    };
    // A blank reply gives an absent note, not an empty one, so a caller can't store an empty text
    // as if it were a note. A failed request gives the same result and throws nothing.
    const Case cases[] = {
        {"trimmed", ScriptedReply::text("\n  Where setup starts. \n"), "Where setup starts."},
        {"blank", ScriptedReply::text("  \n\t \r\n"), std::nullopt},
        {"empty", ScriptedReply::text(""), std::nullopt},
        {"failed request", ScriptedReply::httpStatus(500, R"({"error":{"message":"refused"}})"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        // One reply is queued for each case and has to be used up by it, as one left over would be
        // handed to the next case.
        server.enqueue(c.reply);
        EXPECT_EQ(wait(DocumentIngestion::contextualNote(makeChunk("Text."), "a.md")), c.note) << c.name;
    }
}

TEST_F(EnrichmentTest, GeneratedQuestionReplies)
{
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::int64_t count;
        Questions questions;
    };
    // Blank lines are dropped before the count is applied: the first reply has two between its
    // questions, and taking the first three lines as they come would lose the second question.
    // Lines also end at a carriage return with line feed and at U+2028. Numbers and bullets are
    // kept, since only the space around a line is trimmed.
    const Case cases[] = {
        {"blank lines between",
         ScriptedReply::text("What is it?\n\n  \nHow does it work?\n"),
         3,
         {"What is it?", "How does it work?"}},
        {"five lines for three", ScriptedReply::text("a?\nb?\nc?\nd?\ne?"), 3, {"a?", "b?", "c?"}},
        {"spaces and tabs only are trimmed",
         ScriptedReply::text("\t1. Why?  \r\n- When?\u2028 * Who? "),
         5,
         {"1. Why?", "- When?", "* Who?"}},
        {"blank reply", ScriptedReply::text(" \n\n\t"), 3, {}},
        {"failed request", ScriptedReply::httpStatus(503, "{}"), 3, {}},
    };
    for (const auto& c : cases) {
        server.enqueue(c.reply);
        EXPECT_EQ(wait(DocumentIngestion::generatedQuestions(makeChunk("Text."), c.count)), c.questions)
            << c.name;
    }
}

TEST_F(EnrichmentTest, RequestsGiveNothingWhenTheServerIsUnreachable)
{
    services::ScopedModelClient closed{testing::configurationFor(test::closedPortURL(), server)};
    EXPECT_EQ(wait(DocumentIngestion::contextualNote(makeChunk("Text."), "a.md")), std::nullopt);
    // Asking for questions gives an empty list on failure, where the note is absent. In a run with
    // the same closed port, the chunk's own question field stays absent rather than becoming an
    // empty list.
    EXPECT_EQ(wait(DocumentIngestion::generatedQuestions(makeChunk("Text."), 3)), Questions{});
}

}  // namespace
}  // namespace lumisk::knowledge

// The build: embeddings per source in the source's language, only for chunks without one (or with one
// of another model's length), written to the index it started on; then the project's build record.
#include <QDateTime>
#include <set>

#include "EnrichmentFixture.hpp"
#include "knowledge/Build.hpp"
#include "knowledge/Enrichment.hpp"

namespace lumisk::knowledge {
namespace {

using model::IndexKind;
using test::ScriptedReply;
using testing::builtEmbeddingOf;
using testing::EnrichmentFixture;
using testing::makeChunk;
using testing::wait;

constexpr const char* kEnglish[] = {
    "The installer copies the program into your home folder and asks where the settings should live.",
    "After the first start the application checks for updates and shows a short welcome tour.",
};
constexpr const char* kFrench[] = {
    "Le programme d'installation copie les fichiers dans votre dossier personnel et demande où garder les "
    "réglages.",
    "Après le premier démarrage, l'application vérifie les mises à jour et présente une courte visite "
    "guidée.",
};
constexpr const char* kGerman[] = {
    "Das Installationsprogramm kopiert die Dateien in Ihren persönlichen Ordner und fragt nach den "
    "Einstellungen.",
    "Nach dem ersten Start prüft die Anwendung, ob es Aktualisierungen gibt, und zeigt eine kurze "
    "Einführung.",
};

template <std::size_t N>
model::ChunkList chunksFrom(const char* const (&texts)[N])
{
    model::ChunkList chunks;
    for (const char* text : texts) chunks.push_back(makeChunk(text));
    return chunks;
}

class BuildTest : public EnrichmentFixture {
protected:
    // The inputs of every embedding request, by the model it named.
    std::multiset<std::pair<std::string, std::string>> embeddedTexts() const
    {
        std::multiset<std::pair<std::string, std::string>> texts;
        for (const auto& request : embeddingRequests())
            for (const auto& input : request.json["input"])
                texts.emplace(request.json["model"].get<std::string>(), input.get<std::string>());
        return texts;
    }
};

TEST_F(BuildTest, KeywordIndexComputesNoEmbeddingsButRecordsTheBuild)
{
    changeSettings([](model::BuildSettings& s) { s.index = IndexKind::keyword; });
    auto embedded = makeChunk(kEnglish[0]);
    embedded.embedding = model::Embedding({0.5, 0.5});
    const auto source = addSource("a.md", {embedded, makeChunk(kEnglish[1])});
    const double before = QDateTime::currentSecsSinceEpoch() - 978'307'200.0 - 1;

    wait(build(state));

    EXPECT_TRUE(embeddingRequests().empty());
    EXPECT_EQ(chunksOf(source)[0].embedding, model::Embedding({0.5, 0.5}));
    EXPECT_FALSE(chunksOf(source)[1].embedding);
    const auto& project = state.project();
    EXPECT_EQ(project.lastBuiltDescription, "Build Succeeded");
    ASSERT_TRUE(project.lastBuildFinishedAt);
    EXPECT_GE(project.lastBuildFinishedAt->secondsSinceReferenceDate, before);
    EXPECT_LE(project.lastBuildFinishedAt->secondsSinceReferenceDate, before + 60);
    EXPECT_EQ(project.lastBuiltSettings, state.currentVariant().settings);
    EXPECT_TRUE(state.isCheckpointPending());
}

TEST_F(BuildTest, EmbedsOnlyChunksWithoutOneAndLeavesFullyEmbeddedSourcesAlone)
{
    auto done = chunksFrom(kEnglish);
    for (auto& chunk : done) chunk.embedding = model::Embedding({1.0});
    const auto finished = addSource("done.md", done);
    const auto before = state.selectedIndex().chunksByDocument.at(finished);
    auto partly = chunksFrom(kEnglish);
    partly[0].embedding = model::Embedding({1.0});
    partly[1].contextualNote = "About updates.";
    const auto pending = addSource("partly.md", partly);

    wait(build(state));

    ASSERT_EQ(embeddingRequests().size(), 1u);
    EXPECT_EQ(embeddedTexts(), (std::multiset<std::pair<std::string, std::string>>{
                                   {"embed-en", std::string(kEnglish[1]) + "\nAbout updates."}}));
    EXPECT_TRUE(state.selectedIndex().chunksByDocument.at(finished).sharesWith(before));
    EXPECT_EQ(chunksOf(pending)[0].embedding, model::Embedding({1.0}));
    EXPECT_EQ(chunksOf(pending)[1].embedding, builtEmbeddingOf(chunksOf(pending)[1].searchText()));
}

TEST_F(BuildTest, EachSourceIsEmbeddedWithItsLanguagesModel)
{
    const auto english = addSource("en.md", chunksFrom(kEnglish));
    const auto french = addSource("fr.md", chunksFrom(kFrench));
    const auto german = addSource("de.md", chunksFrom(kGerman));  // no model configured for German

    wait(build(state));

    std::multiset<std::pair<std::string, std::string>> expected;
    for (const char* text : kEnglish) expected.emplace("embed-en", text);
    for (const char* text : kFrench) expected.emplace("embed-fr", text);
    EXPECT_EQ(embeddedTexts(), expected);
    for (const auto& source : {english, french})
        for (const auto& chunk : chunksOf(source)) EXPECT_EQ(chunk.embedding, builtEmbeddingOf(chunk.text));
    for (const auto& chunk : chunksOf(german)) EXPECT_FALSE(chunk.embedding);
    EXPECT_EQ(state.project().lastBuiltDescription, "Build Succeeded");
}

TEST_F(BuildTest, ANewNoteDropsTheEmbeddingAndTheNextBuildRecomputesIt)
{
    const auto source = addSource("a.md", chunksFrom(kEnglish));
    wait(build(state));
    const auto& chunk = chunksOf(source)[0];
    ASSERT_TRUE(chunk.embedding);
    server.clearRequests();

    applyContextualNote(state, state.selectedIndex().id, "Where the installer puts files.", chunk.id, source);
    EXPECT_FALSE(chunksOf(source)[0].embedding);
    wait(build(state));

    EXPECT_EQ(embeddedTexts(),
              (std::multiset<std::pair<std::string, std::string>>{
                  {"embed-en", std::string(kEnglish[0]) + "\nWhere the installer puts files."}}));
    EXPECT_EQ(chunksOf(source)[0].embedding, builtEmbeddingOf(chunksOf(source)[0].searchText()));
}

TEST_F(BuildTest, ASecondBuildWithoutChangesSendsNothingAndRefreshesTheRecord)
{
    addSource("a.md", chunksFrom(kEnglish));
    wait(build(state));
    const auto first = state.project().lastBuildFinishedAt;
    server.clearRequests();
    changeSettings([](model::BuildSettings& s) { s.topK = 9; });

    wait(build(state));

    EXPECT_TRUE(embeddingRequests().empty());
    EXPECT_GE(state.project().lastBuildFinishedAt->secondsSinceReferenceDate,
              first->secondsSinceReferenceDate);
    EXPECT_EQ(state.project().lastBuiltSettings->topK, 9);
}

// Vectors of another length than the model now gives were made by the model used before (the embedding
// model changed between sessions): once the client has seen the new length, the build embeds them again.
TEST_F(BuildTest, VectorsOfAnotherModelAreEmbeddedAgainOnceTheModelsLengthIsKnown)
{
    auto old = chunksFrom(kEnglish);
    for (auto& chunk : old) chunk.embedding = model::Embedding({0.6, 0.8, 0.0});
    const auto source = addSource("a.md", old);

    // Nothing has told the length yet: the build sends nothing, as for any embedded chunk.
    wait(build(state));
    EXPECT_TRUE(embeddingRequests().empty());

    // A question is embedded, as a vector search does first.
    ASSERT_TRUE(
        services::modelClient()->client()->sentenceEmbeddings({"Where do the settings live?"}, "en").ok());
    server.clearRequests();
    wait(build(state));
    EXPECT_EQ(embeddedTexts(), (std::multiset<std::pair<std::string, std::string>>{
                                   {"embed-en", kEnglish[0]}, {"embed-en", kEnglish[1]}}));
    for (const auto& chunk : chunksOf(source))
        EXPECT_EQ(chunk.embedding, builtEmbeddingOf(chunk.searchText()));

    server.clearRequests();
    wait(build(state));
    EXPECT_TRUE(embeddingRequests().empty());
}

// With a model per language, a source may send more chunks than a vector's length alone tells (one of
// another language's model's length is embedded again with its own) or none (no model for its
// language): the progress counts what is sent and ends at its total.
TEST_F(BuildTest, TheProgressOfABuildThatEmbedsAgainEndsAtItsTotal)
{
    // The English model gives 64 numbers, the French one 2; the build has seen both.
    ASSERT_TRUE(
        services::modelClient()->client()->sentenceEmbeddings({"Where do the settings live?"}, "en").ok());
    server.enqueue("/v1/embeddings",
                   ScriptedReply::httpStatus(200, R"({"data": [{"index": 0, "embedding": [0.6, 0.8]}]})"));
    ASSERT_TRUE(
        services::modelClient()->client()->sentenceEmbeddings({"Où vivent les réglages ?"}, "fr").ok());
    const model::Embedding fromNoModel({0.2, 0.4, 0.4, 0.4, 0.8});
    auto english = chunksFrom(kEnglish);
    english[0].embedding = fromNoModel;
    english[1].embedding = model::Embedding({0.6, 0.8});  // the French model's length
    const auto englishSource = addSource("en.md", english);
    auto german = chunksFrom(kGerman);  // no model for German: nothing to send
    for (auto& chunk : german) chunk.embedding = fromNoModel;
    addSource("de.md", german);

    std::vector<model::Progress> seen;
    QObject watcher;
    QObject::connect(&state, &model::AppState::changed, &watcher, [&](model::AppState::Field field) {
        const auto& progress = state.selectedIndex().buildProgress;
        if (field == model::AppState::Field::ragIndexes && progress &&
            (seen.empty() || seen.back() != *progress))
            seen.push_back(*progress);
    });
    wait(build(state));

    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), (model::Progress{2, 2}));
    for (const model::Progress& progress : seen) EXPECT_LE(progress.completed, progress.total);
    for (const auto& chunk : chunksOf(englishSource))
        EXPECT_EQ(chunk.embedding, builtEmbeddingOf(chunk.searchText()));
}

TEST_F(BuildTest, UnreachableServerLeavesEmbeddingsAbsentAndStillSucceeds)
{
    services::ScopedModelClient closed{testing::configurationFor(test::closedPortURL(), server)};
    const auto source = addSource("a.md", chunksFrom(kEnglish));

    wait(build(state));

    for (const auto& chunk : chunksOf(source)) EXPECT_FALSE(chunk.embedding);
    EXPECT_EQ(state.project().lastBuiltDescription, "Build Succeeded");
}

TEST_F(BuildTest, WritesToTheIndexItStartedOnAndRecordsNothingWhenItIsGone)
{
    const Uuid first = state.selectedIndex().id;
    const auto source = addSource("a.md", chunksFrom(kEnglish));
    auto slow = ScriptedReply::text("");
    slow.delaySeconds = 0.2;

    // Another index selected meanwhile: the vectors still land in the first.
    server.enqueue("/v1/embeddings", slow);
    auto running = build(state);
    const Uuid second = state.addRAGIndex();
    wait(std::move(running));
    EXPECT_TRUE(state.ragIndex(first)->chunks(source)[0].embedding);
    EXPECT_TRUE(state.ragIndex(second)->chunksByDocument.empty());

    // The index removed meanwhile: nothing is recorded.
    state.select(first);
    state.updateSelectedIndex(
        [&](model::RAGIndex& index) { index.chunksByDocument[source] = chunksFrom(kEnglish); });
    state.setProject(model::Project{});
    server.enqueue("/v1/embeddings", slow);
    running = build(state);
    state.deleteRAGIndex(first);
    wait(std::move(running));
    EXPECT_EQ(state.project().lastBuiltDescription, "Not built yet");
    EXPECT_FALSE(state.project().lastBuildFinishedAt);
}

}  // namespace
}  // namespace lumisk::knowledge

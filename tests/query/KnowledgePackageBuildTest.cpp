// An exported knowledge package is configured and built by CMake against the runtime this build
// already made (its build-tree CMake package), linked into a small program with a second package,
// and run: its chunk literals read back byte for byte, it ranks exactly like the studio's searchers,
// and its answer sends the expected request to the stand-in model server; and it retrieves and
// prompts exactly as the studio's agent run and playground do.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "KnowledgePackageFixture.hpp"
#include "PlaygroundFixture.hpp"
#include "agents/AgentRunner.hpp"
#include "knowledge/CompositeSearcher.hpp"
#include "knowledge/KeywordIndex.hpp"
#include "query/ContextPacking.hpp"
#include "query/KnowledgePackageWriter.hpp"
#include "query/Playground.hpp"
#include "services/ModelAccess.hpp"
#include "support/Await.hpp"
#include "support/EdgeEmbedding.hpp"
#include "support/StandInModelServer.hpp"
#include "support/TempDir.hpp"

namespace lumisk::query {
namespace {

namespace fs = std::filesystem;
using model::ChunkEntry;
using model::IndexKind;

struct ProcessRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program with an argument list (no shell) and waits up to `seconds`.
ProcessRun runProgram(const std::string& program, const QStringList& arguments,
                      const QProcessEnvironment& environment, int seconds)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QString::fromStdString(program), arguments);
    ProcessRun run;
    if (!process.waitForFinished(seconds * 1000)) {
        process.kill();
        process.waitForFinished();
        run.err = "did not finish: " + process.errorString().toStdString() + "\n";
    } else if (process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
    }
    run.out = process.readAllStandardOutput().toStdString();
    run.err += process.readAllStandardError().toStdString();
    return run;
}

// The values this build was configured with, read from its CMakeCache.txt.
std::map<std::string, std::string> buildCache(const fs::path& buildDir)
{
    std::map<std::string, std::string> values;
    std::ifstream in(buildDir / "CMakeCache.txt");
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(':');
        const auto equals = line.find('=', colon == std::string::npos ? 0 : colon);
        if (line.empty() || line[0] == '#' || line[0] == '/' || colon == std::string::npos ||
            equals == std::string::npos)
            continue;
        values[line.substr(0, colon)] = line.substr(equals + 1);
    }
    return values;
}

std::string hex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(separator) : "") + parts[i];
    return out;
}

// The small index plus filler chunks that make rankings worth comparing (two of them identical, so
// ties must come out in the same order too). With stand-in embeddings when asked.
std::vector<ChunkEntry> buildChunks(bool embedded)
{
    static const char* words[] = {"river", "stone", "north", "field",   "rope", "knot",    "weather", "storm",
                                  "camp",  "water", "map",   "compass", "fire", "shelter", "signal"};
    std::vector<ChunkEntry> chunks = testing::packageChunks();
    for (int i = 0; i < 25; ++i) {
        std::vector<std::string> text;
        for (int j = 0; j < 4 + i % 5; ++j) text.push_back(words[(i * 7 + j * 3) % 15]);
        model::DocumentChunk chunk;  // a fresh id
        chunk.breadcrumb = {"Field Handbook", "Part " + std::to_string(i % 4)};
        chunk.text = i == 24 ? chunks[3].chunk.text : joined(text, " ");
        // Every trigraph, which the package's literals must not form, and a last '?'.
        if (i == 23) chunk.text += " ?\?= ?\?/ ?\?' ?\?( ?\?) ?\?! ?\?< ?\?> ?\?- ?";
        chunk.tokenCount = 3 + i % 5;
        chunks.push_back({chunks.front().document, chunk});
    }
    for (ChunkEntry& entry : chunks) {
        entry.chunk.embedding.reset();
        if (embedded) {
            const auto v = standin::standInEmbedding(entry.chunk.searchText(), 64);
            entry.chunk.embedding = model::Embedding(std::vector<double>(v.begin(), v.end()));
        }
    }
    chunks[2].chunk.embedding.reset();  // one chunk never embedded
    if (embedded) {
        // Values at the edges of the double range, which the package's literal text must give back to
        // the bit.
        chunks[3].chunk.embedding = test::withEdgeValues(chunks[3].chunk.embedding->values());
    }
    return chunks;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class KnowledgePackageBuildTest : public ::testing::Test {
protected:
    QProcessEnvironment environment(const std::string& modelURL) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& key : env.keys())
            if (key.startsWith(QLatin1String("LUMISK_"))) env.remove(key);
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir.path().string()));  // no model.conf
        env.insert("LUMISK_MODEL_URL", QString::fromStdString(modelURL));
        env.insert("LUMISK_API_KEY", test::kTestApiKey);
        env.insert("LUMISK_EMBEDDING_MODEL", "stand-in-embedding");
        env.insert("LUMISK_MODEL_CONNECT_TIMEOUT", "2");
        env.insert("LUMISK_MODEL_IDLE_TIMEOUT", "5");
        return env;
    }

    ProcessRun consumer(const QStringList& arguments, const std::string& modelURL)
    {
        ProcessRun run =
            runProgram((dir.path() / "build" / "consumer").string(), arguments, environment(modelURL), 60);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out.find(test::kTestApiKey), std::string::npos);
        EXPECT_EQ(run.err.find(test::kTestApiKey), std::string::npos);
        return run;
    }

    std::vector<std::string> search(const char* package, const std::string& question,
                                    const std::string& topK = {})
    {
        QStringList arguments{package, "search", QString::fromStdString(question)};
        if (!topK.empty()) arguments << QString::fromStdString(topK);
        return lines(consumer(arguments, server.baseURL()).out);
    }

    // Configures and builds the consumer program over the packages exported into `packages` (the two
    // names its main.cpp includes).
    void buildConsumer(const fs::path& packages)
    {
        const fs::path buildDir =
            fs::path(QCoreApplication::applicationDirPath().toStdString()).parent_path();
        auto cache = buildCache(buildDir);
        const fs::path runtimeDir = buildDir / "packages" / "LumiskRuntime";
        ASSERT_TRUE(fs::exists(runtimeDir / "LumiskRuntimeConfig.cmake")) << runtimeDir;
        ASSERT_FALSE(cache["CMAKE_COMMAND"].empty());

        // Configure and build with this build's CMake, generator and compiler, warnings as errors. The
        // consumer finds the runtime this build made, which the packages share instead of their copies.
        const QProcessEnvironment buildEnvironment = environment("");
        const QStringList configure{
            "-S",
            QString::fromStdString((testing::packageFixtures() / "consumer").string()),
            "-B",
            QString::fromStdString((dir.path() / "build").string()),
            "-G",
            QString::fromStdString(cache["CMAKE_GENERATOR"]),
            "-DCMAKE_MAKE_PROGRAM=" + QString::fromStdString(cache["CMAKE_MAKE_PROGRAM"]),
            "-DCMAKE_CXX_COMPILER=" + QString::fromStdString(cache["CMAKE_CXX_COMPILER"]),
            "-DCMAKE_BUILD_TYPE=",
            "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Wpedantic -Werror",
            "-DLumiskRuntime_DIR=" + QString::fromStdString(runtimeDir.string()),
            "-DKNOWLEDGE_PACKAGES_DIR=" + QString::fromStdString(packages.string())};
        const ProcessRun configured = runProgram(cache["CMAKE_COMMAND"], configure, buildEnvironment, 120);
        ASSERT_EQ(configured.exitCode, 0) << configured.out << configured.err;
        const ProcessRun built =
            runProgram(cache["CMAKE_COMMAND"],
                       {"--build", QString::fromStdString((dir.path() / "build").string()), "-j2"},
                       buildEnvironment, 300);
        ASSERT_EQ(built.exitCode, 0) << built.out << built.err;
        EXPECT_EQ(built.out.find("lumisk_runtime"), std::string::npos) << "the runtime was built again:\n"
                                                                       << built.out;
    }

    test::TempDir dir;
    test::StandInModelServer server{test::StandInOptions{.apiKey = test::kTestApiKey}};
};

TEST_F(KnowledgePackageBuildTest, BuildsRanksLikeTheStudioAndAnswers)
{
    ASSERT_TRUE(server.listening());

    // Export: a keyword package and a hybrid one with a non-ASCII name, into one folder.
    const std::vector<ChunkEntry> keywordChunks = buildChunks(false);
    const std::vector<ChunkEntry> hybridChunks = buildChunks(true);
    model::BuildSettings keywordSettings;
    keywordSettings.index = IndexKind::keyword;
    keywordSettings.topK = 5;
    keywordSettings.contextBudget = 3000;
    model::BuildSettings hybridSettings = keywordSettings;
    hybridSettings.index = IndexKind::hybrid;
    hybridSettings.topK = 4;
    const fs::path packages = dir.path() / "packages";
    // Both chunk tables in several slices, cut by size and by count (the last slice not full): the
    // package must read and rank them as one table, in the index's order.
    const ChunkSlicing keywordSlicing{.bytes = 4096};
    const ChunkSlicing hybridSlicing{.chunks = 5};
    ASSERT_TRUE(writeRAGPackage(ragPackageName("Field Handbook 2"), packages, keywordSettings, keywordChunks,
                                testing::runtimeSource(), keywordSlicing));
    ASSERT_TRUE(writeRAGPackage(ragPackageName("Café Notes"), packages, hybridSettings, hybridChunks,
                                testing::runtimeSource(), hybridSlicing));
    for (const auto& [package, slices] :
         {std::pair{"FieldHandbook2RAG",
                    chunkSliceSources("FieldHandbook2RAG", keywordChunks, keywordSlicing)},
          std::pair{"CaféNotesRAG", chunkSliceSources("CaféNotesRAG", hybridChunks, hybridSlicing)}}) {
        SCOPED_TRACE(package);
        ASSERT_GT(slices.size(), 2u);
        for (std::size_t i = 0; i < slices.size(); ++i)
            EXPECT_EQ(test::readFile(packages / package / "src" / chunkSliceFileName(i + 1)), slices[i]);
    }
    ASSERT_EQ(chunkSliceSources("CaféNotesRAG", hybridChunks, hybridSlicing).size(), 6u);  // 28 chunks

    buildConsumer(packages);
    if (HasFatalFailure()) return;

    // The literals hold exactly the exported values, embeddings to the last bit (%.17g tells every
    // double apart, the sign of zero included).
    {
        const auto dumped = lines(consumer({"hybrid", "chunks"}, server.baseURL()).out);
        ASSERT_EQ(dumped.size(), hybridChunks.size());
        const std::int64_t packTokens[] = {19, 24, 12};
        for (std::size_t i = 0; i < dumped.size(); ++i) {
            const model::DocumentChunk& c = hybridChunks[i].chunk;
            std::string embedding;
            char number[64];
            for (const double v :
                 c.embedding ? std::span<const double>(c.embedding->values()) : std::span<const double>()) {
                std::snprintf(number, sizeof number, "%.17g ", v);
                embedding += number;
            }
            const std::string expected = c.id.toString() + "\t" + std::to_string(c.tokenCount) + "\t" +
                                         std::to_string(i < 3 ? packTokens[i] : c.tokenCount) + "\t" +
                                         hex(joined(c.breadcrumb, " > ")) + "\t" + hex(c.text) + "\t" +
                                         hex(c.searchText()) + "\t" + hex(c.parentText.value_or(c.text)) +
                                         "\t" + embedding;
            EXPECT_EQ(dumped[i], expected) << "chunk " << i;
        }
    }

    // Rankings: the keyword package against the studio's keyword index, the hybrid package against
    // the studio's hybrid searcher with the same stand-in embeddings. Without topK the package's
    // default (the settings' topK) applies.
    const knowledge::KeywordIndex studioKeyword(keywordChunks);
    llm::ModelConfiguration configuration = test::standInConfiguration(server);
    configuration.defaultEmbeddingModel = "stand-in-embedding";
    const auto studioHybrid = knowledge::CompositeSearcher::make(
        IndexKind::hybrid, knowledge::shareEntries(hybridChunks),
        knowledge::queryEmbedder(std::make_shared<const llm::ModelClient>(configuration)));
    for (const char* question : {"bowline knot", "clouds weather storms", "river stone", "rope knot signal",
                                 "camp fire water map", "compass", "signal codes", "Cumulus", "!!!", ""}) {
        SCOPED_TRACE(question);
        std::vector<std::string> keywordIds;
        for (const auto& match : studioKeyword.search(question, 5))
            keywordIds.push_back(match.entry->chunk.id.toString());
        EXPECT_EQ(search("keyword", question), keywordIds);
        keywordIds.clear();
        for (const auto& match : studioKeyword.search(question, 12))
            keywordIds.push_back(match.entry->chunk.id.toString());
        EXPECT_EQ(search("keyword", question, "12"), keywordIds);

        std::vector<std::string> hybridIds;
        for (const auto& hit : studioHybrid.search(question, 4)) hybridIds.push_back(hit.chunk.id.toString());
        EXPECT_EQ(search("hybrid", question), hybridIds);
    }
    EXPECT_TRUE(search("keyword", "river", "0").empty());

    // Answers. Nothing found: the message, and the model is not asked.
    server.clearRequests();
    EXPECT_EQ(consumer({"keyword", "answer", "!!!"}, server.baseURL()).out, kNothingMatchedAnswer);
    EXPECT_TRUE(server.requests("/v1/chat/completions").empty());

    // The prompt holds the packed hits in the studio's block form, under the answering instructions.
    const std::string question = "cumulus clouds bowline";
    const auto ranked = studioKeyword.search(question, 2);
    ASSERT_EQ(ranked.size(), 2u);
    const model::DocumentChunk& first = ranked[0].entry->chunk;
    const model::DocumentChunk& second = ranked[1].entry->chunk;
    ASSERT_EQ(first.id.toString(), "22222222-2222-4222-8222-222222222222");   // 24 pack tokens
    ASSERT_EQ(second.id.toString(), "11111111-1111-4111-8111-111111111111");  // 19 pack tokens
    server.enqueue(test::ScriptedReply::text("A bowline makes a fixed loop."));
    EXPECT_EQ(consumer({"keyword", "answer", QString::fromStdString(question), "2"}, server.baseURL()).out,
              "A bowline makes a fixed loop.");
    auto chats = server.requests("/v1/chat/completions");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].authorization, std::string("Bearer ") + test::kTestApiKey);
    EXPECT_EQ(testing::messageOf(chats[0], "system"), answerInstructions);
    EXPECT_EQ(testing::messageOf(chats[0], "user"),
              answerPrompt({contextBlock(1, first.breadcrumb, *first.parentText),
                            contextBlock(2, second.breadcrumb, second.text)},
                           question));

    // A budget of 20 passes over the first hit (24) and packs the second (19) as block [2].
    server.clearRequests();
    server.enqueue(test::ScriptedReply::text("Loop it."));
    EXPECT_EQ(
        consumer({"keyword", "answer", QString::fromStdString(question), "2", "20"}, server.baseURL()).out,
        "Loop it.");
    chats = server.requests("/v1/chat/completions");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(testing::messageOf(chats[0], "user"),
              "Context:\n[2] Field Handbook > Knots: " + second.text + "\n\nQuestion: " + question);

    // Hits that all exceed the budget: the model is still asked, with the empty context the studio's
    // prompt builder makes; "Nothing … matched" is only for a search that finds nothing.
    server.clearRequests();
    server.enqueue(test::ScriptedReply::text("I don't know."));
    EXPECT_EQ(
        consumer({"keyword", "answer", QString::fromStdString(question), "2", "5"}, server.baseURL()).out,
        "I don't know.");
    chats = server.requests("/v1/chat/completions");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(testing::messageOf(chats[0], "system"), answerInstructions);
    EXPECT_EQ(testing::messageOf(chats[0], "user"), answerPrompt({}, question));
    const std::string closed = test::closedPortURL();
    EXPECT_EQ(consumer({"keyword", "answer", QString::fromStdString(question), "2", "5"}, closed).out,
              "Retrieved 0 chunk(s). On-device model unavailable (Couldn't reach the model server at " +
                  closed + ": connection refused) — start the local model server to generate an answer.");

    // A failing model and a server that is down.
    server.enqueue(test::ScriptedReply::httpStatus(500, "model crashed"));
    const std::string failed = consumer({"keyword", "answer", "bowline"}, server.baseURL()).out;
    EXPECT_EQ(failed.rfind("Retrieved 1 chunk(s), but the on-device model failed to answer: ", 0), 0u)
        << failed;
    EXPECT_NE(failed.find("model crashed"), std::string::npos) << failed;
    EXPECT_EQ(consumer({"keyword", "answer", "bowline"}, closed).out,
              "Retrieved 1 chunk(s). On-device model unavailable (Couldn't reach the model server at " +
                  closed + ": connection refused) — start the local model server to generate an answer.");
}

// One fixture asked three ways: the studio's agent run, the playground's pipeline and an exported
// package find the same chunks in the same order and put the same context blocks before the model.
TEST_F(KnowledgePackageBuildTest, AgentRunPlaygroundAndPackageRetrieveAndPromptAlike)
{
    ASSERT_TRUE(server.listening());
    std::vector<ChunkEntry> chunks = buildChunks(true);
    const auto v = standin::standInEmbedding(chunks[2].chunk.searchText(), 64);
    chunks[2].chunk.embedding =
        model::Embedding(std::vector<double>(v.begin(), v.end()));  // all embedded: hybrid

    model::BuildSettings settings;
    settings.index = IndexKind::hybrid;
    settings.transform = model::QueryTransform::direct;
    settings.topK = 4;
    settings.contextBudget = 100'000;  // every hit fits, in the playground and the package alike
    const fs::path packages = dir.path() / "packages";
    model::BuildSettings keywordSettings = settings;
    keywordSettings.index = IndexKind::keyword;
    ASSERT_TRUE(writeRAGPackage(ragPackageName("Field Handbook 2"), packages, keywordSettings, chunks,
                                testing::runtimeSource()));
    ASSERT_TRUE(
        writeRAGPackage(ragPackageName("Café Notes"), packages, settings, chunks, testing::runtimeSource()));
    buildConsumer(packages);
    if (HasFatalFailure()) return;

    llm::ModelConfiguration configuration = test::standInConfiguration(server);
    configuration.defaultEmbeddingModel = "stand-in-embedding";
    const services::ScopedModelClient studioClient(configuration);

    model::RAGIndex index(Uuid::make(), "Field Handbook");
    index.variants.front().settings = settings;
    index.sources.push_back(*chunks.front().document);
    model::ChunkList list;
    for (const ChunkEntry& entry : chunks) list.push_back(entry.chunk);
    index.chunksByDocument[chunks.front().document->id] = list;
    model::Agent agent;
    agent.instructions = "Answer from the handbook.";
    model::AgentRAGAttachment attachment;
    attachment.ragIndexID = index.id;
    attachment.topK = 4;
    attachment.threshold = 0;
    agent.ragAttachments.push_back(attachment);

    for (const std::string question : {"bowline knot", "clouds weather storms", "camp fire water map"}) {
        SCOPED_TRACE(question);
        // The package: its ranked ids and the prompt of its answer.
        const std::vector<std::string> ids = search("hybrid", question);
        ASSERT_FALSE(ids.empty());
        server.clearRequests();
        server.enqueue(test::ScriptedReply::text("From the package."));
        consumer({"hybrid", "answer", QString::fromStdString(question)}, server.baseURL());
        auto chats = server.requests("/v1/chat/completions");
        ASSERT_EQ(chats.size(), 1u);
        const std::string packagePrompt = testing::messageOf(chats[0], "user");

        // The playground's pipeline over the same chunks and settings.
        server.clearRequests();
        server.enqueue(test::ScriptedReply::text("From the playground."));
        const model::PlaygroundResult playground = test::wait(standardQuery(question, chunks, settings));
        chats = server.requests("/v1/chat/completions");
        ASSERT_EQ(chats.size(), 1u);
        EXPECT_EQ(testing::messageOf(chats[0], "user"), playground.fullPrompt);

        // The agent run attached to that index.
        server.clearRequests();
        server.enqueue(test::ScriptedReply::text("From the agent."));
        const agents::AgentRunResult run = test::wait(agents::runAgent(agent, {index}, question));
        ASSERT_FALSE(run.isError) << run.outputText;
        chats = server.requests("/v1/chat/completions");
        ASSERT_EQ(chats.size(), 1u);
        EXPECT_EQ(testing::messageOf(chats[0], "user"), question);
        const std::string agentInstructions = testing::messageOf(chats[0], "system");

        // Same hits, same order.
        ASSERT_EQ(playground.retrieved.size(), ids.size());
        ASSERT_EQ(run.retrievedContext.size(), 1u);
        const auto& kept = run.retrievedContext.front().chunks;
        ASSERT_EQ(kept.size(), ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            SCOPED_TRACE(i);
            const auto found = std::find_if(chunks.begin(), chunks.end(), [&](const ChunkEntry& e) {
                return e.chunk.id.toString() == ids[i];
            });
            ASSERT_NE(found, chunks.end());
            const model::DocumentChunk& chunk = found->chunk;
            EXPECT_EQ(playground.retrieved[i].breadcrumb, chunk.breadcrumb);
            EXPECT_EQ(playground.retrieved[i].snippet, snippet(chunk));
            EXPECT_EQ(kept[i].breadcrumb, joined(chunk.breadcrumb, " > "));
            EXPECT_EQ(kept[i].text, chunk.parentText.value_or(chunk.text));
            EXPECT_EQ(kept[i].score, playground.retrieved[i].fusedScore);
        }

        // Same prompt: the package's answer prompt is the playground's, and the agent's instructions
        // carry its context section word for word.
        EXPECT_EQ(packagePrompt, playground.fullPrompt);
        const std::string context =
            playground.fullPrompt.substr(0, playground.fullPrompt.rfind("\n\nQuestion: "));
        EXPECT_EQ(agentInstructions, agent.instructions + "\n\n" + context);
    }
}

}  // namespace
}  // namespace lumisk::query

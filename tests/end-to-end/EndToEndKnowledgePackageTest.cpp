// A knowledge package exported into a fresh folder stands alone: a consumer project that does nothing
// but add it configures and builds it with no runtime installed and no variable set, taking in the
// runtime copy the package carries; the numbers its search reads are the studio's to the bit; and the
// program answers as the studio's playground does.
//
// The runtime copy's sources are the installed runtime's, which the runner's build in the shared
// folder has compiled: so that the test costs seconds, the consumer is linked against those objects
// instead of compiling the copy again.
#include <gtest/gtest.h>

#include <QProcess>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "EndToEndHome.hpp"
#include "query/KnowledgePackageWriter.hpp"
#include "query/Playground.hpp"
#include "runner/PackageLocator.hpp"
#include "services/ModelAccess.hpp"
#include "support/Await.hpp"
#include "support/EdgeEmbedding.hpp"
#include "support/StandInModelServer.hpp"

namespace lumisk::query {
namespace {

namespace fs = std::filesystem;

std::string messageOf(const test::RecordedRequest& request, const std::string& role)
{
    std::string found;
    for (const auto& message : request.json.value("messages", standin::Json::array()))
        if (message.value("role", "") == role && message["content"].is_string())
            found = message["content"].get<std::string>();
    return found;
}

// Three chunks; with `embedded`, each with the stand-in server's embedding of its search text, one
// of them holding values at the edges of the double range besides (zero's sign, subnormals, the
// extremes), which the package's text of its numbers must give back to the bit.
std::vector<model::ChunkEntry> handbookChunks(bool embedded)
{
    const auto document = std::make_shared<const model::SourceDocument>();
    std::vector<model::ChunkEntry> chunks;
    const std::pair<std::vector<std::string>, std::string> texts[] = {
        {{"Field Handbook", "Knots"}, "A bowline makes a fixed loop at the end of a rope."},
        {{"Field Handbook", "Weather"}, "Cumulus clouds that tower by noon bring storms."},
        {{"Field Handbook", "Signals"}, "Three short blasts of a whistle call for help."},
    };
    for (const auto& [breadcrumb, text] : texts) {
        model::DocumentChunk chunk;
        chunk.breadcrumb = breadcrumb;
        chunk.text = text;
        chunk.tokenCount = 12;
        if (embedded) {
            const std::vector<float> v = standin::standInEmbedding(chunk.searchText(), 64);
            chunk.embedding = model::Embedding(std::vector<double>(v.begin(), v.end()));
        }
        chunks.push_back({document, chunk});
    }
    if (embedded) chunks[2].chunk.embedding = test::withEdgeValues(chunks[2].chunk.embedding->values());
    return chunks;
}

// Every value's bits in hex, separated by spaces, one line per chunk: as the program prints them.
std::string embeddingBits(const std::vector<model::ChunkEntry>& chunks)
{
    std::string out;
    char bits[32];
    for (const model::ChunkEntry& entry : chunks) {
        if (entry.chunk.embedding)
            for (const double v : entry.chunk.embedding->values()) {
                std::snprintf(bits, sizeof bits, "%016llx ",
                              static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)));
                out += bits;
            }
        out += '\n';
    }
    return out;
}

class EndToEndKnowledgePackage : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::EndToEndHome::enter(); }
    static void TearDownTestSuite() { test::EndToEndHome::leave(); }

    test::StandInModelServer server{test::StandInOptions{.apiKey = test::kTestApiKey}};
};

// A keyword package in one slice, and a hybrid one whose every chunk lies in a slice of its own, so
// that the slices' embeddings are read on several threads: the numbers the package's search reads
// are the studio's to the bit, and the program retrieves and prompts as the playground does.
TEST_F(EndToEndKnowledgePackage, AFreshConsumerBuildsItWithNothingInstalledAndItAnswersLikeTheStudio)
{
    ASSERT_TRUE(server.listening());
    struct Case {
        model::IndexKind kind;
        ChunkSlicing slicing;
        std::size_t slices;
    };
    for (const Case& c :
         {Case{model::IndexKind::keyword, {}, 1}, Case{model::IndexKind::hybrid, {.chunks = 1}, 3}}) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const bool embedded = c.kind != model::IndexKind::keyword;
        const std::vector<model::ChunkEntry> chunks = handbookChunks(embedded);
        model::BuildSettings settings;
        settings.index = c.kind;
        settings.transform = model::QueryTransform::direct;
        settings.topK = 2;
        settings.contextBudget = 3000;
        const fs::path packages = test::EndToEndHome::emptyFolder("knowledge");
        const std::string name = ragPackageName("Field Handbook");
        const std::string id = packageIdentifier(name);
        const Result<fs::path> package =
            writeRAGPackage(name, packages, settings, chunks, runner::runtimePackagePath(), c.slicing);
        ASSERT_TRUE(package) << package.error().message();
        EXPECT_EQ(test::carriedRuntimeDiffers(*package), "");
        EXPECT_TRUE(fs::exists(*package / "src" / chunkSliceFileName(c.slices)));
        EXPECT_FALSE(fs::exists(*package / "src" / chunkSliceFileName(c.slices + 1)));

        // The consumer adds the package and nothing else; no LUMISK_ variable is set (EndToEndHome).
        // Asked for "--embeddings", it prints the numbers as the package's search reads them: by its
        // own reader (src/VectorIndex.hpp), every slice on threads of its own.
        const fs::path consumer = test::EndToEndHome::emptyFolder("knowledge-consumer");
        std::ofstream(consumer / "CMakeLists.txt")
            << "cmake_minimum_required(VERSION 3.25)\nproject(KnowledgeConsumer LANGUAGES CXX)\n"
            << "add_subdirectory(\"" << package->string() << "\" package)\n"
            << "add_executable(consumer main.cpp)\ntarget_include_directories(consumer PRIVATE \""
            << (*package / "src").string() << "\")\ntarget_link_libraries(consumer PRIVATE " << id
            << " Lumisk::search)\n";
        std::ofstream(consumer / "main.cpp")
            << "#include <bit>\n#include <cstdint>\n#include <cstdio>\n#include <iostream>\n#include "
               "<string_view>\n\n"
            << "#include \"" << id << "/" << id << ".hpp\"\n#include \"VectorIndex.hpp\"\n\n"
            << "int main(int, char** argv)\n{\n"
            << "    if (std::string_view(argv[1]) == \"--embeddings\") {\n"
            << "        const auto table = " << id << "::readEmbeddingTable(" << id << "::ragChunks());\n"
            << "        for (std::size_t i = 0; i < table->size(); ++i) {\n"
            << "            for (const double v : (*table)[i])\n"
            << "                std::printf(\"%016llx \", static_cast<unsigned long "
               "long>(std::bit_cast<std::uint64_t>(v)));\n"
            << "            std::printf(\"\\n\");\n"
            << "        }\n"
            << "        return 0;\n    }\n"
            << "    std::cout << " << id << "::answer(argv[1]);\n}\n";
        const fs::path build = test::EndToEndHome::emptyFolder("knowledge-build");
        ASSERT_EQ(test::buildLibraryOnly(consumer, id, build), "");

        // The program, linked against the runtime objects the runner's build made from the same
        // sources (a whole runtime holds the part the package builds).
        const test::ProgramOutcome object =
            test::runCMake({"--build", QString::fromStdString(build.string()), "--target",
                            "CMakeFiles/consumer.dir/main.cpp.o"});
        ASSERT_EQ(object.exitCode, 0) << object.output;
        QProcess commands;
        commands.start(
            "cmake", {"--build", QString::fromStdString(build.string()), "--", "-t", "commands", "consumer"});
        ASSERT_TRUE(commands.waitForFinished(-1));
        const QStringList lines =
            QString::fromUtf8(commands.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        QString link = lines.last();
        const QString builtRuntime =
            QString::fromStdString((test::EndToEndHome::installedPackage(runner::kStudioCorePackageName) /
                                    ".build/debug/LumiskRuntime/liblumisk_runtime.a")
                                       .string());
        ASSERT_TRUE(fs::exists(builtRuntime.toStdString()));
        ASSERT_TRUE(link.contains("package/LumiskRuntime/liblumisk_search.a")) << link.toStdString();
        link.replace("package/LumiskRuntime/liblumisk_search.a", builtRuntime);
        QProcess linker;
        linker.setWorkingDirectory(QString::fromStdString(build.string()));
        linker.setProcessChannelMode(QProcess::MergedChannels);
        linker.start("/bin/sh", {"-c", link});
        ASSERT_TRUE(linker.waitForFinished(-1));
        ASSERT_EQ(linker.exitCode(), 0) << linker.readAll().toStdString();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LUMISK_MODEL_URL", QString::fromStdString(server.baseURL()));
        environment.insert("LUMISK_API_KEY", test::kTestApiKey);
        environment.insert("LUMISK_EMBEDDING_MODEL", "stand-in-embedding");
        QProcess numbers;
        numbers.setProcessEnvironment(environment);
        numbers.start(QString::fromStdString((build / "consumer").string()), {"--embeddings"});
        ASSERT_TRUE(numbers.waitForFinished(60'000));
        EXPECT_EQ(numbers.exitCode(), 0) << numbers.readAllStandardError().toStdString();
        EXPECT_EQ(numbers.readAllStandardOutput().toStdString(), embeddingBits(chunks));

        const std::string question = "bowline rope loop";
        server.clearRequests();
        server.enqueue(test::ScriptedReply::text("Tie a bowline."));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QString::fromStdString((build / "consumer").string()),
                      {QString::fromStdString(question)});
        ASSERT_TRUE(program.waitForFinished(60'000));
        EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
        EXPECT_EQ(program.readAllStandardOutput().toStdString(), "Tie a bowline.");
        // A hybrid package embeds the question to rank by vector as well.
        EXPECT_EQ(server.requests("/v1/embeddings").size(), embedded ? 1u : 0u);
        auto chats = server.requests("/v1/chat/completions");
        ASSERT_EQ(chats.size(), 1u);
        const std::string packageInstructions = messageOf(chats[0], "system");
        const std::string packagePrompt = messageOf(chats[0], "user");

        // The studio's playground over the same chunks and settings sends the same request.
        server.clearRequests();
        server.enqueue(test::ScriptedReply::text("From the studio."));
        llm::ModelConfiguration configuration = test::standInConfiguration(server);
        configuration.defaultEmbeddingModel = "stand-in-embedding";
        const services::ScopedModelClient studioClient(configuration);
        const model::PlaygroundResult playground = test::wait(standardQuery(question, chunks, settings));
        chats = server.requests("/v1/chat/completions");
        ASSERT_EQ(chats.size(), 1u);
        EXPECT_EQ(packagePrompt, playground.fullPrompt);
        EXPECT_EQ(packageInstructions, messageOf(chats[0], "system"));
        EXPECT_NE(packagePrompt.find("A bowline makes a fixed loop"), std::string::npos) << packagePrompt;
    }
}

}  // namespace
}  // namespace lumisk::query

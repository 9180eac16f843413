// A knowledge package exported into a fresh folder stands alone: a consumer project that does nothing
// but add it configures and builds it with no runtime installed and no variable set, taking in the
// runtime copy the package carries; and the program answers as the studio's playground does.
//
// The runtime copy's sources are the installed runtime's, which the runner's build in the shared
// folder has compiled: so that the test costs seconds, the consumer is linked against those objects
// instead of compiling the copy again.
#include <gtest/gtest.h>

#include <QProcess>
#include <filesystem>
#include <fstream>

#include "EndToEndHome.hpp"
#include "query/KnowledgePackageWriter.hpp"
#include "query/Playground.hpp"
#include "runner/PackageLocator.hpp"
#include "services/ModelAccess.hpp"
#include "support/Await.hpp"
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

std::vector<model::ChunkEntry> handbookChunks()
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
        chunks.push_back({document, chunk});
    }
    return chunks;
}

class EndToEndKnowledgePackage : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::EndToEndHome::enter(); }
    static void TearDownTestSuite() { test::EndToEndHome::leave(); }

    test::StandInModelServer server{test::StandInOptions{.apiKey = test::kTestApiKey}};
};

TEST_F(EndToEndKnowledgePackage, AFreshConsumerBuildsItWithNothingInstalledAndItAnswersLikeTheStudio)
{
    ASSERT_TRUE(server.listening());
    const std::vector<model::ChunkEntry> chunks = handbookChunks();
    model::BuildSettings settings;
    settings.index = model::IndexKind::keyword;
    settings.transform = model::QueryTransform::direct;
    settings.topK = 2;
    settings.contextBudget = 3000;
    const fs::path packages = test::EndToEndHome::emptyFolder("knowledge");
    const std::string name = ragPackageName("Field Handbook");
    const std::string id = packageIdentifier(name);
    const Result<fs::path> package =
        writeRAGPackage(name, packages, settings, chunks, runner::runtimePackagePath());
    ASSERT_TRUE(package) << package.error().message();
    EXPECT_EQ(test::carriedRuntimeDiffers(*package), "");

    // The consumer adds the package and nothing else; no LUMISK_ variable is set (EndToEndHome).
    const fs::path consumer = test::EndToEndHome::emptyFolder("knowledge-consumer");
    std::ofstream(consumer / "CMakeLists.txt")
        << "cmake_minimum_required(VERSION 3.25)\nproject(KnowledgeConsumer LANGUAGES CXX)\n"
        << "add_subdirectory(\"" << package->string() << "\" package)\n"
        << "add_executable(consumer main.cpp)\ntarget_link_libraries(consumer PRIVATE " << id << ")\n";
    std::ofstream(consumer / "main.cpp")
        << "#include <iostream>\n\n#include \"" << id << "/" << id
        << ".hpp\"\n\nint main(int, char** argv)\n{\n    std::cout << " << id << "::answer(argv[1]);\n}\n";
    const fs::path build = test::EndToEndHome::emptyFolder("knowledge-build");
    ASSERT_EQ(test::buildLibraryOnly(consumer, id, build), "");

    // The program, linked against the runtime objects the runner's build made from the same sources.
    const test::ProgramOutcome object = test::runCMake({"--build", QString::fromStdString(build.string()),
                                                        "--target", "CMakeFiles/consumer.dir/main.cpp.o"});
    ASSERT_EQ(object.exitCode, 0) << object.output;
    QProcess commands;
    commands.start("cmake",
                   {"--build", QString::fromStdString(build.string()), "--", "-t", "commands", "consumer"});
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
    ASSERT_TRUE(link.contains("package/LumiskRuntime/liblumisk_runtime.a")) << link.toStdString();
    link.replace("package/LumiskRuntime/liblumisk_runtime.a", builtRuntime);
    QProcess linker;
    linker.setWorkingDirectory(QString::fromStdString(build.string()));
    linker.setProcessChannelMode(QProcess::MergedChannels);
    linker.start("/bin/sh", {"-c", link});
    ASSERT_TRUE(linker.waitForFinished(-1));
    ASSERT_EQ(linker.exitCode(), 0) << linker.readAll().toStdString();

    const std::string question = "bowline rope loop";
    server.enqueue(test::ScriptedReply::text("Tie a bowline."));
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LUMISK_MODEL_URL", QString::fromStdString(server.baseURL()));
    environment.insert("LUMISK_API_KEY", test::kTestApiKey);
    program.setProcessEnvironment(environment);
    program.start(QString::fromStdString((build / "consumer").string()), {QString::fromStdString(question)});
    ASSERT_TRUE(program.waitForFinished(60'000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.readAllStandardOutput().toStdString(), "Tie a bowline.");
    auto chats = server.requests("/v1/chat/completions");
    ASSERT_EQ(chats.size(), 1u);
    const std::string packageInstructions = messageOf(chats[0], "system");
    const std::string packagePrompt = messageOf(chats[0], "user");

    // The studio's playground over the same chunks and settings sends the same request.
    server.clearRequests();
    server.enqueue(test::ScriptedReply::text("From the studio."));
    const services::ScopedModelClient studioClient(test::standInConfiguration(server));
    const model::PlaygroundResult playground = test::wait(standardQuery(question, chunks, settings));
    chats = server.requests("/v1/chat/completions");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(packagePrompt, playground.fullPrompt);
    EXPECT_EQ(packageInstructions, messageOf(chats[0], "system"));
    EXPECT_NE(packagePrompt.find("A bowline makes a fixed loop"), std::string::npos) << packagePrompt;
}

}  // namespace
}  // namespace lumisk::query

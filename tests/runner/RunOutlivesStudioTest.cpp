// A runner outlives the studio that started it: the studio quits while the runner waits for the
// model, the runner runs on to its end and then removes its request file, which nobody else is left
// to remove. A request named by hand stays where it is.

#include <gtest/gtest.h>

#include <QProcess>
#include <filesystem>

#include "support/Await.hpp"
#include "support/StandInModelServer.hpp"
#include "support/TempDir.hpp"

namespace lumisk::runner {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> requestFiles(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("LumiskRunRequest-", 0) == 0)
            files.push_back(entry.path());
    return files;
}

TEST(RunOutlivesStudioTest, TheRunnerOfAStudioThatQuitRunsToItsEndAndRemovesItsRequest)
{
    test::StandInModelServer server;
    ASSERT_TRUE(server.listening());
    test::ScriptedReply held = test::ScriptedReply::text("A draft.");
    held.waitsForRelease = true;  // the Writer's answer comes only after the studio has quit
    server.enqueue(held);
    server.enqueue(test::ScriptedReply::text("An edited draft."));

    test::TempDir home;
    const fs::path temp = home.path() / "tmp";
    fs::create_directories(temp);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const auto set = [&](const char* name, const fs::path& value) {
        environment.insert(QString::fromLatin1(name), QString::fromStdString(value.string()));
    };
    set("TMPDIR", temp);
    set("XDG_CACHE_HOME", home.path() / "cache");
    set("XDG_CONFIG_HOME", home.path() / "config");
    set("LUMISK_RUNTIME_PATH", fs::path(LUMISK_SOURCE_DIR) / "packages" / "LumiskRuntime");
    set("LUMISK_STUDIO_CORE_PATH", fs::path(LUMISK_SOURCE_DIR) / "packages" / "LumiskStudioCore");
    environment.insert(QStringLiteral("LUMISK_MODEL_URL"), QString::fromStdString(server.baseURL()));
    for (const char* name : {"LUMISK_MODEL", "LUMISK_EMBEDDING_MODEL", "LUMISK_API_KEY"})
        environment.remove(QString::fromLatin1(name));

    QProcess studio;
    studio.setProcessEnvironment(environment);
    studio.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    studio.start(QStringLiteral(LUMISK_QUITTING_STUDIO), {QStringLiteral(LUMISK_STUDIO_CLI)});
    ASSERT_TRUE(studio.waitForFinished(120'000)) << studio.errorString().toStdString();
    EXPECT_EQ(studio.readAllStandardOutput().toStdString(), "quitting\n");
    EXPECT_EQ(studio.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(studio.exitCode(), 0);

    // The studio is gone; its runner still holds the request, waiting for the Writer's answer.
    EXPECT_EQ(requestFiles(temp).size(), 1u);
    server.release();
    EXPECT_TRUE(test::holdsWithin(
        std::chrono::minutes(2),
        [&] { return server.requests("/v1/chat/completions").size() == 2 && requestFiles(temp).empty(); }))
        << server.requests("/v1/chat/completions").size() << " model requests";
}

}  // namespace
}  // namespace lumisk::runner

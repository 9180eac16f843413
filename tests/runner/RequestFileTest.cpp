// A request file is the studio's to remove until a child holds it. A studio that is killed removes
// nothing, so the first request a later studio writes removes the requests whose studio is gone, with
// what a write cut short left of them; a live studio's request and one a child holds stay.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QThreadPool>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "runner/RequestFile.hpp"
#include "support/Await.hpp"
#include "support/TempDir.hpp"

namespace lumisk::runner {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names(const fs::path& folder)
{
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
    return found;
}

// A studio that marked `request` as its own and was then killed: its lock went with it.
void markedByAKilledStudio(const fs::path& request)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t studio = ::fork();
    ASSERT_GE(studio, 0);
    if (studio == 0) {
        const fs::path marker = request.parent_path() / ("." + request.filename().string() + ".held");
        const int fd = ::open(marker.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);  // marked and locked
    ::close(ready[0]);
    ::kill(studio, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(studio, &status, 0), studio);
}

TEST(RequestFileTest, OnlyTheRequestsOfAKilledStudioAreRemoved)
{
    struct Case {
        const char* name;
        std::string request;
        enum class Holder { killedStudio, liveStudio, child } holder;
        bool removed;
    };
    const std::string run =
        std::string(RequestFile::kRunPrefix) + "A1B2C3D4-0000-4000-8000-000000000001.json";
    const std::string exported =
        std::string(RequestFile::kExportPrefix) + "A1B2C3D4-0000-4000-8000-000000000002.json";
    const Case cases[] = {
        {"a run request of a killed studio", run, Case::Holder::killedStudio, true},
        {"an export request of a killed studio", exported, Case::Holder::killedStudio, true},
        {"a live studio's request", run, Case::Holder::liveStudio, false},
        {"a request handed to a child, which removes it itself", run, Case::Holder::child, false},
        {"another program's file under a marker of that shape", "notes.json", Case::Holder::killedStudio,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        const fs::path request = folder.write(c.request, "{}");
        // A write of it cut short, and one of another request.
        const fs::path part = folder.write("." + c.request + ".saving-1", "{");
        const fs::path otherPart = folder.write(".LumiskRunRequest-other.json.saving-1", "{");
        int live = -1;
        if (c.holder == Case::Holder::killedStudio) markedByAKilledStudio(request);
        if (c.holder == Case::Holder::liveStudio) {
            live = ::open(folder.file("." + c.request + ".held").c_str(), O_RDWR | O_CREAT, 0600);
            ASSERT_EQ(::flock(live, LOCK_EX), 0);
        }
        const std::set<std::string> before = names(folder.path());

        RequestFile::removeAbandonedRequests(folder.path());
        if (c.removed) {
            EXPECT_EQ(names(folder.path()), std::set<std::string>{otherPart.filename().string()});
        } else {
            EXPECT_EQ(names(folder.path()), before);
        }
        if (live >= 0) ::close(live);
    }
}

// The studio's own request is marked from its writing until a child holds it, and no later studio
// takes it for a killed one's meanwhile.
TEST(RequestFileTest, ARequestIsMarkedUntilAChildHoldsIt)
{
    test::TempDir temp;
    const char* previous = std::getenv("TMPDIR");
    const std::string kept = previous ? previous : "";
    ::setenv("TMPDIR", temp.path().c_str(), 1);
    {
        RequestFile request(RequestFile::kRunPrefix);
        const fs::path marker = temp.file("." + request.path().filename().string() + ".held");
        const auto written = test::wait(request.write([](const fs::path& file) -> std::optional<std::string> {
            std::ofstream(file) << "{}";
            return std::nullopt;
        }));
        EXPECT_EQ(written, std::nullopt);
        EXPECT_TRUE(fs::exists(marker));
        RequestFile::removeAbandonedRequests(temp.path());
        EXPECT_TRUE(fs::exists(request.path()));

        request.handOver();
        QThreadPool::globalInstance()->waitForDone();
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_TRUE(fs::exists(request.path())) << "the child's to remove";
    }
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(names(temp.path()).empty());
    if (previous)
        ::setenv("TMPDIR", kept.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace lumisk::runner

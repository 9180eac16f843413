// What the studio's readers do when memory runs out, in a studio process whose address space is
// limited (tests/limited-studio): a project file refused with its open alert and left as it was, a
// model's reply failed with an error that names the cause and the remedy; never std::terminate.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "lumisk/core/OutOfMemory.hpp"
#include "support/AddressSpaceLimit.hpp"
#include "support/OneTextProject.hpp"
#include "support/StandInModelServer.hpp"
#include "support/TempDir.hpp"

namespace lumisk::app::test {
namespace {

using lumisk::test::LimitedRun;
using lumisk::test::ScriptedReply;

// The limited studio with `headroom` MiB of address space past what it holds once set up.
LimitedRun limitedStudio(int headroom, const std::vector<std::string>& arguments)
{
    std::vector<std::string> all{std::to_string(headroom)};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return lumisk::test::runWithAddressLimit(LUMISK_LIMITED_STUDIO, all, 0, {"QT_QPA_PLATFORM=offscreen"});
}

// The first line of `text` that starts with `prefix`, that prefix taken off; empty when there is none.
std::string lineAfter(const std::string& text, const std::string& prefix)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return {};
}

// The studio's own file of 1,000 chunks that each hold one text of 1 MiB (16.9 MB, the text written
// once per 64 chunks) needs a gigabyte of records: with 512 MiB to spare it is refused with the alert
// for a file that holds more than the studio can open, and the file stays as it was. A small project
// opens under the same limit.
TEST(MemoryRunningOut, AProjectThatNeedsMoreMemoryThanTheStudioMayUseIsRefusedWithItsOpenAlert)
{
    if (const auto why = lumisk::test::addressLimitsUnavailable()) GTEST_SKIP() << *why;
    lumisk::test::TempDir folder;
    const struct {
        const char* name;
        std::string bytes;
        bool opens;
    } cases[] = {
        {"Owls.lumisk", lumisk::test::projectAsWrittenNamingOneText(1000, 1 << 20), false},
        {"Few owls.lumisk", lumisk::test::projectAsWrittenNamingOneText(3, 1 << 20), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        const auto path = folder.write(c.name, c.bytes);
        const LimitedRun run = limitedStudio(512, {"open", path.string()});
        EXPECT_TRUE(run.exited) << "ended by signal " << run.status << "\n" << run.err;
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        if (c.opens) {
            EXPECT_EQ(run.out, "opened\n") << run.err;
        } else {
            EXPECT_EQ(lineAfter(run.out, "alert: "), "Couldn't open the project") << run.out;
            EXPECT_EQ(lineAfter(run.out, "informative: "),
                      "\u201c" + std::string(c.name) +
                          "\u201d holds more than Lumisk Studio can open; the file is unchanged.");
            EXPECT_EQ(
                lineAfter(run.out, "details: "),
                "The file \"" + std::string(c.name) +
                    "\" holds more than the studio can open; the file is unchanged. Reading it needs more "
                    "memory than this program may use \u2014 close other programs, then open it again.");
        }
        EXPECT_EQ(lumisk::test::readFile(path), c.bytes);
    }
    EXPECT_GT(cases[0].bytes.size(), std::size_t{16} << 20);  // as the studio writes it: 16.9 MB
}

// A reply within the size cap whose values need more memory than the studio may use: 70 embeddings of
// 200,000 numbers, and a schema-guided answer whose text is an array of 14 million. Each request fails
// with an error naming the reply as the cause and what to do.
TEST(MemoryRunningOut, AModelReplyThatNeedsMoreMemoryThanTheStudioMayUseFailsItsRequest)
{
    if (const auto why = lumisk::test::addressLimitsUnavailable()) GTEST_SKIP() << *why;
    const auto zeros = [](int count) {
        std::string list = "[";
        for (int i = 1; i < count; ++i) list += "0,";
        return list + "0]";
    };
    const std::string numbers = zeros(14'000'000);
    std::string embeddings = R"({"data":[)";
    for (int i = 0; i < 70; ++i)
        embeddings += (i ? R"(,{"index":)" : R"({"index":)") + std::to_string(i) + R"(,"embedding":)" +
                      zeros(200'000) + "}";
    embeddings += "]}";
    lumisk::test::StandInModelServer server;
    ASSERT_TRUE(server.listening());
    const struct {
        const char* what;
        std::string path;
        ScriptedReply reply;
        std::string words;  // the cause as the error says it
    } cases[] = {
        {"embed", "/v1/embeddings", ScriptedReply::httpStatus(200, embeddings),
         "The reply of the model server at " + server.baseURL()},
        {"schema", "/v1/chat/completions", ScriptedReply::text(numbers), "The model's reply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.enqueue(c.path, c.reply);
        const LimitedRun run = limitedStudio(192, {"ask", server.baseURL(), c.what});
        EXPECT_TRUE(run.exited) << "ended by signal " << run.status << "\n" << run.err;
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        const std::string error = lineAfter(run.out, "error: ");
        EXPECT_EQ(error.rfind(c.words + " needs " + std::string(kMoreMemoryThanAllowed) + " \u2014 ", 0), 0u)
            << run.out;
        EXPECT_NE(error.find("ask for a shorter answer"), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace lumisk::app::test

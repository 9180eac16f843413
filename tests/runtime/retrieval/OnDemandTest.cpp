// Structures made when questions first need them: the keyword ranking is the index's before the index
// exists and after, the index is built once the first answer is given, a build that fails leaves the
// scan answering, and a package that ends while it builds ends at once; vectors are read once however
// many searches ask for them at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "lumisk/retrieval/OnDemand.hpp"
#include "lumisk/search/Bm25Index.hpp"

namespace lumisk::retrieval {
namespace {

std::vector<std::string> texts(std::size_t count)
{
    static const char* words[] = {"river", "stone", "north", "field", "rope", "knot", "weather", "storm"};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::string text;
        for (std::size_t j = 0; j < 3 + i % 7; ++j) (text += words[(i * 5 + j * 3) % 8]) += ' ';
        out.push_back(text);
    }
    out[7] = out[3];  // a tie, which must keep entry order
    return out;
}

search::Bm25Index::Parts reader(const std::vector<std::string>& entries)
{
    return [&entries](std::size_t i, const std::function<void(std::string_view)>& part) { part(entries[i]); };
}

bool sameRanking(const std::vector<search::Scored>& a, const std::vector<search::Scored>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].position != b[i].position || a[i].score != b[i].score) return false;
    return true;
}

TEST(KeywordOnDemandTest, RanksAsTheIndexBeforeItIsBuiltAndAfter)
{
    const std::vector<std::string> entries = texts(5'000);
    const search::Bm25Index index = search::Bm25Index::buildFromParts(entries.size(), reader(entries));
    const KeywordOnDemand onDemand(entries.size(), reader(entries));
    EXPECT_FALSE(onDemand.indexed());
    const char* queries[] = {"river knot", "storm storm weather", "north", "absent", "!!!", ""};
    for (const char* query : queries) {
        SCOPED_TRACE(query);
        EXPECT_TRUE(sameRanking(onDemand.rank(query, 10), index.search(query, 10)));
    }
    // The first answer started the build; once it is done, the index answers, the same.
    while (!onDemand.indexed()) std::this_thread::yield();
    for (const char* query : queries) {
        SCOPED_TRACE(query);
        EXPECT_TRUE(sameRanking(onDemand.rank(query, 7), index.search(query, 7)));
    }
}

TEST(KeywordOnDemandTest, ABuildThatFailsLeavesTheScanAnswering)
{
    // The build runs out of memory at one entry (its second read: the first question's scan read it
    // once). The program goes on, and every question is answered by the scan, as the index would.
    const std::vector<std::string> entries = texts(5'000);
    const search::Bm25Index index = search::Bm25Index::buildFromParts(entries.size(), reader(entries));
    constexpr std::size_t kFailing = 2'345;
    std::atomic<int> failingReads{0};
    const KeywordOnDemand onDemand(entries.size(), [&](std::size_t i, const auto& part) {
        if (i == kFailing && ++failingReads == 2) throw std::bad_alloc();
        part(entries[i]);
    });
    EXPECT_TRUE(sameRanking(onDemand.rank("river knot", 10), index.search("river knot", 10)));
    while (!onDemand.buildFailed()) std::this_thread::yield();
    EXPECT_FALSE(onDemand.indexed());
    for (const char* query : {"river knot", "storm storm weather", "north", "absent"}) {
        SCOPED_TRACE(query);
        EXPECT_TRUE(sameRanking(onDemand.rank(query, 10), index.search(query, 10)));
    }
    EXPECT_TRUE(onDemand.buildFailed());
    EXPECT_FALSE(onDemand.indexed());
}

TEST(KeywordOnDemandTest, EndsAtOnceWhileItsIndexIsBeingBuilt)
{
    // Ended right after its first answer: the build stops reading entries, and the destructor
    // returns once its thread has.
    const std::vector<std::string> entries = texts(200'000);
    std::atomic<std::size_t> read{0};
    {
        const KeywordOnDemand onDemand(entries.size(), [&](std::size_t i, const auto& part) {
            ++read;
            part(entries[i]);
        });
        EXPECT_FALSE(onDemand.rank("river", 3).empty());
    }
    // The scan read every entry once; the build, cut short, not all of them again.
    EXPECT_LT(read.load(), 2 * entries.size());
}

TEST(VectorsOnDemandTest, ReadsOnceForEverySearchAskingAtOnce)
{
    std::atomic<int> reads{0};
    const std::vector<double> row = {0.5, -0.25};
    const VectorsOnDemand onDemand([&] {
        ++reads;
        const std::vector<std::span<const double>> rows(3, row);
        return std::make_shared<const search::VectorBlock>(rows);
    });
    EXPECT_EQ(reads.load(), 0);  // nothing is read before a search asks
    onDemand.start();
    std::vector<std::thread> searches;
    std::vector<std::shared_ptr<const search::VectorBlock>> blocks(8);
    for (std::size_t i = 0; i < blocks.size(); ++i)
        searches.emplace_back([&, i] { blocks[i] = onDemand.get(); });
    for (std::thread& t : searches) t.join();
    EXPECT_EQ(reads.load(), 1);
    for (const auto& block : blocks) {
        ASSERT_EQ(block, blocks.front());
        EXPECT_EQ(block->size(), 3u);
        EXPECT_EQ(block->dimension(), 2u);
    }
}

}  // namespace
}  // namespace lumisk::retrieval

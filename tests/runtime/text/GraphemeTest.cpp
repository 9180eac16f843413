/*
 * Checks that text is counted and cut by grapheme clusters, the units a reader sees as single
 * characters, and not by bytes or code points. One table of texts with known counts feeds two
 * tests: the first checks the count and the number of boundaries, the second uses the boundaries
 * as the measure for prefixes, suffixes and slices. The other tests cut a mixed text, check the
 * token estimate built on cluster counts, and run the functions from several threads at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "lumisk/text/Text.hpp"

namespace lumisk::text {
namespace {

struct CountCase {
    // Only shown in failure messages, so spaces are allowed.
    const char* name;
    std::string text;
    std::size_t clusters;
};

// The table is built on the first call and shared by the tests, which only read it.
const std::vector<CountCase>& countCases()
{
    static const std::vector<CountCase> cases = {
        {"empty", "", 0},
        {"ascii", "abc", 3},
        {"crlf joins", "a\r\nb", 3},
        {"crlf pairs", "\r\n\r\n", 2},
        {"lf cr does not join", "\n\r", 2},
        {"combining mark", "e\u0301", 1},
        {"combining mark in a word", "cafe\u0301 ok", 7},
        {"mark after cr stands alone", "\r\u0301", 2},
        {"mark after tab stands alone", "\t\u0301", 2},
        {"family zwj sequence", "\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},
        {"flag", "\U0001F1EB\U0001F1F7", 1},
        {"two flags", "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 2},
        {"odd regional indicator", "x\U0001F1EB\U0001F1F7\U0001F1E9", 3},
        {"skin tone", "\U0001F44D\U0001F3FD", 1},
        {"hangul jamo", "\u1100\u1161\u11A8", 1},
        {"prepended mark joins ascii", "\u06001", 1},
        {"keycap", "1\uFE0F\u20E3!", 2},
        {"mixed", "a\u0301b\r\nc \u00e9\U0001F600.", 8},
        {"ill-formed bytes count as replacement",
         "a\xFF"
         "b\xE2\x82",
         4},
    };
    return cases;
}

TEST(Graphemes, CountsExtendedClusters)
{
    for (const auto& c : countCases()) {
        EXPECT_EQ(graphemeCount(c.text), c.clusters) << c.name;
        // Boundaries include both ends, hence one more than the clusters: abc gives 0, 1, 2, 3 and
        // an empty text gives just 0.
        EXPECT_EQ(graphemeBoundaries(c.text).size(), c.clusters + 1) << c.name;
    }
}

// Forward and backward stepping must agree, and no cut may land inside a cluster.
TEST(Graphemes, PrefixSuffixAndSliceFollowTheBoundaries)
{
    for (const auto& c : countCases()) {
        const std::vector<std::size_t> b = graphemeBoundaries(c.text);
        ASSERT_EQ(b.front(), 0u) << c.name;
        ASSERT_EQ(b.back(), c.text.size()) << c.name;
        for (std::size_t k = 0; k <= c.clusters; ++k) {
            EXPECT_EQ(graphemePrefix(c.text, k).size(), b[k]) << c.name << " prefix " << k;
            // The last k clusters start at boundary clusters - k. For a, CR LF, b the boundaries
            // are 0, 1, 3, 4, so a suffix of 2 has 4 - 1 = 3 bytes.
            EXPECT_EQ(graphemeSuffix(c.text, k).size(), c.text.size() - b[c.clusters - k])
                << c.name << " suffix " << k;
            const std::string_view one = graphemeSlice(c.text, k, 1);
            // k also takes the value clusters, where the slice starts at the end of the text and
            // must be empty.
            EXPECT_EQ(one.size(), k < c.clusters ? b[k + 1] - b[k] : 0u) << c.name << " slice " << k;
        }
        // Asking for more clusters than there are gives the whole text.
        EXPECT_EQ(graphemePrefix(c.text, c.clusters + 5), c.text) << c.name;
        EXPECT_EQ(graphemeSuffix(c.text, c.clusters + 5), c.text) << c.name;
    }
}

TEST(Graphemes, CutsKeepWholeClusters)
{
    // Seven clusters: a, b, the accented letter, the flag, e with its combining accent, d, and the
    // line break.
    const std::string text = "ab\u00e9\U0001F1EB\U0001F1F7e\u0301d\r\n";
    EXPECT_EQ(graphemePrefix(text, 4), "ab\u00e9\U0001F1EB\U0001F1F7");
    EXPECT_EQ(graphemeSuffix(text, 3), "e\u0301d\r\n");
    EXPECT_EQ(graphemeSuffix(text, 1), "\r\n");
    EXPECT_EQ(graphemeSlice(text, 2, 2), "\u00e9\U0001F1EB\U0001F1F7");
    EXPECT_EQ(graphemeSlice(text, 6, 100), "\r\n");
    EXPECT_EQ(graphemeSlice(text, 7, 1), "");
    EXPECT_EQ(graphemePrefix(text, 0), "");
    EXPECT_EQ(graphemeSuffix(text, 0), "");
}

// The expected values fit clusters divided by 4, rounded down, with at least 1. Seven accented
// letters are 21 bytes but 7 clusters, so they give 1, and eight line breaks are 16 bytes but give
// 2.
TEST(Graphemes, EstimateTokensCountsClustersNotBytes)
{
    struct Case {
        std::string text;
        std::int64_t tokens;
    };
    std::string sevenAccented, eightAccented, eightCrlf;
    for (int i = 0; i < 7; ++i) sevenAccented += "e\u0301";
    eightAccented = sevenAccented + "e\u0301";
    for (int i = 0; i < 8; ++i) eightCrlf += "\r\n";
    const std::vector<Case> cases = {
        {"", 1},
        {"abcdefg", 1},
        {"abcdefgh", 2},
        {std::string(400, 'x'), 100},
        {sevenAccented, 1},
        {eightAccented, 2},
        {eightCrlf, 2},
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(estimateTokens(c.text), c.tokens) << c.text;
}

TEST(Graphemes, ThreadsCountIndependently)
{
    std::string text;
    for (int i = 0; i < 50; ++i) text += "word e\u0301 \U0001F1EB\U0001F1F7\r\n";
    // Each round adds 9 clusters, so this is 450. It is worked out before the threads start, and
    // they only read it.
    const std::size_t expected = graphemeCount(text);
    std::vector<std::thread> threads;
    // One counter per thread, sized beforehand, so the threads write to separate elements and need
    // no lock.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                if (graphemeCount(text) != expected || graphemeSuffix(text, 3).empty()) ++mismatches[t];
        });
    // The counters may be read only after the joins.
    for (auto& thread : threads) thread.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
}  // namespace lumisk::text

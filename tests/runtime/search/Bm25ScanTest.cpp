// The scan without an index ranks exactly as the index does: the same positions, the same scores to
// the last bit, ties in entry order, whatever the pool and however many queries go in one pass.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lumisk/search/Bm25Index.hpp"
#include "lumisk/search/Bm25Scan.hpp"

namespace lumisk::search {
namespace {

// Entries given in parts, as the studio's chunks give their text, note and questions.
struct Corpus {
    std::vector<std::vector<std::string>> parts;

    void forEachPart(std::size_t i, const std::function<void(std::string_view)>& part) const
    {
        for (const std::string& text : parts[i]) part(text);
    }
    Bm25Index::Parts reader() const
    {
        return [this](std::size_t i, const std::function<void(std::string_view)>& part) {
            forEachPart(i, part);
        };
    }
};

// Zipf-spread words with accented, decomposed and non-Latin ones among them, capitals, repeats,
// runs of identical entries (ties), and empty and punctuation-only entries; parts meeting at a line
// break.
Corpus mixedCorpus(std::size_t count)
{
    std::mt19937 random(23);
    std::vector<std::string> vocabulary = {"Caf\u00e9",  "cafe\u0301", "\u00dcBER",
                                           "na\u00efve", "2\u00bd",    "\u03bb\u03cc\u03b3\u03bf\u03c2",
                                           "don't",      "BM25",       "x"};
    for (int i = 0; i < 500; ++i) vocabulary.push_back("w" + std::to_string(i));
    std::vector<double> weights;
    for (std::size_t i = 0; i < vocabulary.size(); ++i) weights.push_back(1.0 / static_cast<double>(i + 3));
    std::discrete_distribution<std::size_t> zipf(weights.begin(), weights.end());
    Corpus corpus;
    corpus.parts.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto& parts = corpus.parts[i];
        if (i % 101 == 0) continue;  // no parts at all
        if (i % 103 == 0) {
            parts = {" -- !! ", ""};
            continue;
        }
        if (i % 37 == 5) {
            parts = {"tied words here", "W77 tied"};
            continue;
        }
        for (std::size_t p = 0, n = 1 + random() % 3; p < n; ++p) {
            std::string text;
            for (std::size_t k = 0, words = random() % 60; k < words; ++k)
                text += (k ? (k % 7 ? " " : ", ") : "") + vocabulary[zipf(random)];
            parts.push_back(text);
        }
    }
    return corpus;
}

TEST(Bm25Scan, RanksAsTheIndexToTheLastBit)
{
    const Corpus corpus = mixedCorpus(4001);
    WorkPool three(3);
    const Bm25Index index = Bm25Index::buildFromParts(corpus.parts.size(), corpus.reader(), &three);
    // Single terms common and rare, repeated terms, unknown terms beside known ones, case and
    // canonical equivalence, ties of identical entries, a term in every other entry, no terms.
    const std::vector<std::string> queries = {"w0",
                                              "w499",
                                              "w3 w3 w3 w17",
                                              "w17 w3 w17",
                                              "unknown",
                                              "unknown w5 nothing",
                                              "CAF\u00c9 w1",
                                              "cafe\u0301 \u00fcber",
                                              "\u039b\u038c\u0393\u039f\u03a3 2\u00bd",
                                              "tied words",
                                              "w77 tied here",
                                              "don't",
                                              "bm25 X",
                                              " ... ,;! ",
                                              ""};
    for (WorkPool* pool : {static_cast<WorkPool*>(nullptr), &three}) {
        for (std::size_t topK : {1, 3, 10, 60, 5000}) {
            const auto scanned = scanBm25(corpus.parts.size(), corpus.reader(), queries, topK, pool);
            ASSERT_EQ(scanned.size(), queries.size());
            for (std::size_t q = 0; q < queries.size(); ++q) {
                EXPECT_EQ(scanned[q], index.search(queries[q], topK)) << queries[q] << " top " << topK;
                // One query alone finds what it finds among others.
                if (topK == 10) {
                    EXPECT_EQ(scanBm25(corpus.parts.size(), corpus.reader(), {&queries[q], 1}, topK, pool)[0],
                              scanned[q])
                        << queries[q];
                }
            }
        }
    }
    // The identical entries tie and keep entry order at the cut.
    const auto tied =
        scanBm25(corpus.parts.size(), corpus.reader(), std::vector<std::string>{"tied"}, 3, &three);
    ASSERT_EQ(tied[0].size(), 3u);
    EXPECT_EQ(tied[0][0].position, 5u);
    EXPECT_EQ(tied[0][1].position, 42u);
    EXPECT_EQ(tied[0][2].position, 79u);
}

TEST(Bm25Scan, FindsNothingWhereTheIndexFindsNothing)
{
    const std::vector<std::string> queries = {"apple", "anything"};
    const Corpus none;
    EXPECT_EQ(scanBm25(0, none.reader(), queries, 5), std::vector<std::vector<Scored>>(2));
    const Corpus empties{{{""}, {"--"}, {"  ", "!"}}};
    EXPECT_EQ(scanBm25(3, empties.reader(), queries, 5), std::vector<std::vector<Scored>>(2));
    const Corpus fruit{{{"apple banana apple"}, {"banana cherry"}}};
    EXPECT_EQ(scanBm25(2, fruit.reader(), queries, 0), std::vector<std::vector<Scored>>(2));
    EXPECT_TRUE(scanBm25(2, fruit.reader(), {}, 5).empty());
}

TEST(Bm25Scan, TheTwoChunkCorpusScoresAsWorkedOut)
{
    const Corpus fruit{{{"apple banana apple"}, {"banana cherry"}}};
    const std::vector<std::string> queries = {"Apple", "banana", "cherry cherry"};
    const auto scanned = scanBm25(2, fruit.reader(), queries, 10);
    ASSERT_EQ(scanned[0].size(), 1u);
    EXPECT_NEAR(scanned[0][0].score, 0.930399, 1e-6);
    ASSERT_EQ(scanned[1].size(), 2u);
    EXPECT_EQ(scanned[1][0].position, 1u);
    EXPECT_NEAR(scanned[1][0].score, 0.200353, 1e-6);
    EXPECT_NEAR(scanned[1][1].score, 0.167267, 1e-6);
    EXPECT_EQ(scanned[2], scanBm25(2, fruit.reader(), std::vector<std::string>{"cherry"}, 10)[0]);
}

}  // namespace
}  // namespace lumisk::search

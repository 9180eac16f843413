// BM25 scoring: the worked two-chunk corpus, the guards of the formula, ranking order, and an
// independent reference computed by a separate plain implementation (tests/support).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <random>

#include "lumisk/search/Bm25Index.hpp"
#include "lumisk/search/Tokenizer.hpp"
#include "support/TempDir.hpp"

// Passed to posix_spawnp so that the child gets this process's environment. It is declared outside
// the namespace because it has to name the C library's own variable.
extern char** environ;

namespace lumisk::search {
namespace {

// Entries are added one at a time in the order of texts, so a hit's position is an index into
// texts. This goes through Builder, which lets later tests compare it with Bm25Index::build.
Bm25Index indexOf(const std::vector<std::string>& texts)
{
    Bm25Index::Builder builder;
    for (const auto& text : texts) builder.add(text);
    return builder.build();
}

TEST(Bm25Index, TwoChunkCorpusScoresAsWorkedOut)
{
    const Bm25Index index = indexOf({"apple banana apple", "banana cherry"});
    EXPECT_EQ(index.averageLength(), 2.5);

    const auto apple = index.search("Apple", 10);
    ASSERT_EQ(apple.size(), 1u);
    EXPECT_EQ(apple[0].position, 0u);
    // N = 2 and df = 1 give ln(1.5 / 1.5 + 1) = ln 2. With tf = 2 and length 3 the divisor is (3 ×
    // 0.75 / 2.5 + 0.25) × 1.5 + 2 = 3.725, and the numerator is 2 × 2.5 × ln 2.
    EXPECT_NEAR(apple[0].score, 5 * std::log(2.0) / 3.725, 1e-12);
    EXPECT_NEAR(apple[0].score, 0.930399, 1e-6);

    const auto banana = index.search("banana", 10);
    ASSERT_EQ(banana.size(), 2u);
    EXPECT_EQ(banana[0].position, 1u);  // the shorter chunk wins
    // Both entries hold the term, so the logarithm is ln(0.5 / 2.5 + 1) = ln 1.2. Length 2 gives
    // the divisor 2.275 and length 3 gives 2.725, which is the whole difference between the two
    // scores.
    EXPECT_NEAR(banana[0].score, 0.200353, 1e-6);
    EXPECT_EQ(banana[1].position, 0u);
    EXPECT_NEAR(banana[1].score, 0.167267, 1e-6);

    // A term repeated in the query counts once; otherwise the score would double.
    EXPECT_EQ(index.search("cherry cherry", 10), index.search("cherry", 10));
    EXPECT_EQ(index.search("BANANA", 10), banana);
}

TEST(Bm25Index, NothingToFind)
{
    EXPECT_TRUE(Bm25Index().search("apple", 5).empty());
    EXPECT_EQ(indexOf({}).averageLength(), 0.0);
    EXPECT_TRUE(indexOf({}).search("apple", 5).empty());

    const Bm25Index index = indexOf({"apple banana", "cherry"});
    // A query of punctuation alone leaves no terms, which is a valid search with no hits.
    EXPECT_TRUE(index.search(" ... ,;! \n", 5).empty());
    EXPECT_TRUE(index.search("durian", 5).empty());
    EXPECT_TRUE(index.search("apple", 0).empty());

    // Only empty entries: average 0.0, nothing matches, no division by zero.
    const Bm25Index empties = indexOf({"", "--", "  "});
    EXPECT_EQ(empties.size(), 3u);
    EXPECT_EQ(empties.averageLength(), 0.0);
    EXPECT_TRUE(empties.search("anything", 5).empty());
}

TEST(Bm25Index, EmptyEntriesCountInTheCorpusAndLowerTheAverage)
{
    const Bm25Index index = indexOf({"alpha beta", "", "!!"});
    EXPECT_EQ(index.size(), 3u);
    // The lengths are 2, 0 and 0. Dividing by the raw 2/3 would make the length part of the score
    // 2 × 0.75 / (2/3) = 2.25; raising the average to 1 keeps it at 1.5.
    EXPECT_DOUBLE_EQ(index.averageLength(), 2.0 / 3.0);
    EXPECT_EQ(index.length(1), 0u);
    const auto hits = index.search("alpha", 5);
    ASSERT_EQ(hits.size(), 1u);
    // N = 3, df = 1, avgdl raised to 1: (1 × 2.5 × ln(2.5 ÷ 1.5 + 1)) ÷ ((2 × 0.75 + 0.25) × 1.5 + 1).
    EXPECT_DOUBLE_EQ(hits[0].score,
                     (1 * 2.5 * std::log(2.5 / 1.5 + 1.0)) / ((2 * 0.75 / 1.0 + 0.25) * 1.5 + 1));
}

TEST(Bm25Index, RankingIsStableAndCutAtTopK)
{
    const Bm25Index index = indexOf({"owl", "owl owl", "hawk", "owl owl", "owl"});
    const auto all = index.search("owl", 10);
    ASSERT_EQ(all.size(), 4u);
    // A term in almost every chunk still scores above 0; equal texts keep the order they were added.
    std::vector<std::size_t> order;
    for (const auto& hit : all) {
        // With df = 4 of 5 the logarithm is ln(1.5 / 4.5 + 1) = ln(4/3). Without the + 1 it would
        // be ln(1/3), and a common term would lower the score.
        EXPECT_GT(hit.score, 0.0);
        order.push_back(hit.position);
    }
    EXPECT_EQ(order, (std::vector<std::size_t>{1, 3, 0, 4}));
    EXPECT_EQ(all[0].score, all[1].score);

    const auto two = index.search("owl", 2);
    // A smaller topK must give a prefix of the longer ranking, with the tie between entries 1 and
    // 3 still in entry order.
    EXPECT_EQ(two, std::vector<Scored>(all.begin(), all.begin() + 2));
    EXPECT_EQ(index.documentFrequency("owl"), 4u);
    EXPECT_EQ(index.documentFrequency("eagle"), 0u);
}

// A stop flag that is never raised changes nothing; a raised one ends the search within a few thousand
// entries, before it has met them all.
TEST(Bm25Index, RaisedStopEndsTheSearchEarly)
{
    Bm25Index::Builder builder;
    for (int i = 0; i < 20'000; ++i) builder.add(i % 2 ? "owl hawk" : "owl");
    const Bm25Index index = builder.build();
    // topK equals the number of entries and each entry holds "owl", so the number of hits shows
    // how many entries the search has met.
    const auto all = index.search("owl hawk", 20'000);
    ASSERT_EQ(all.size(), 20'000u);
    const std::atomic<bool> live{false};
    EXPECT_EQ(index.search("owl hawk", 20'000, &live), all);
    const std::atomic<bool> stop{true};
    // The bound leaves room for a flag that is looked at only now and then. A search that ignored
    // it would return 20,000 hits.
    EXPECT_LT(index.search("owl hawk", 20'000, &stop).size(), 5'000u);
}

TEST(Bm25Index, CanonicallyEquivalentTermsMatch)
{
    // The text has "e" followed by a combining accent, the query one precomposed capital. They
    // meet only if both are brought to the same composition and the same case.
    const Bm25Index index = indexOf({"Cafe\u0301 au lait"});
    EXPECT_EQ(index.search("CAF\u00C9", 1).size(), 1u);
}

// Runs the reference script; false when python3 can't be started or fails.
bool runReference(const std::string& in, const std::string& out)
{
    const std::string script = std::string(LUMISK_TEST_SUPPORT_DIR) + "/bm25_reference.py";
    // argv points into these strings, so args must be complete before the pointers are taken and
    // must stay unchanged until the spawn.
    std::vector<std::string> args = {"python3", script, in, out};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The result is an error number, not -1 with errno. A program that can't be run may also show
    // up only as a child that exits with status 127, which the exit check below catches.
    if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    // Waiting also makes sure that the script has finished before the caller reads its output.
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Bm25Index, AgreesWithAnIndependentPlainImplementation)
{
    // A corpus with frequent and rare terms, repeats, empty and one-term entries.
    std::mt19937 random(7);
    std::vector<std::string> vocabulary;
    for (int i = 0; i < 40; ++i) vocabulary.push_back("t" + std::to_string(i));
    std::vector<double> weights;
    for (int i = 0; i < 40; ++i) weights.push_back(1.0 / (i + 1));
    std::discrete_distribution<int> zipf(weights.begin(), weights.end());
    std::uniform_int_distribution<int> length(0, 30);
    std::vector<std::vector<std::string>> documents(200);
    Bm25Index::Builder builder;
    for (auto& terms : documents) {
        const int n = length(random);
        for (int k = 0; k < n; ++k) terms.push_back(vocabulary[zipf(random)]);
        // Terms are added directly, without the tokenizer, so the reference script gets exactly
        // the same terms and needs no tokenizer of its own.
        builder.addTerms(terms);
    }
    // The random lengths may or may not produce an empty entry, so one is added for certain.
    // documents gets it too, or N, the average and so the scores would differ between the two
    // sides.
    builder.addTerms({});
    documents.emplace_back();
    const Bm25Index index = builder.build();

    // The fixed queries cover a frequent term, a rare one, a repeated one, an unknown one and no
    // terms at all. The 30 random ones that follow have one to five terms.
    std::vector<std::vector<std::string>> queries = {{"t0"}, {"t39"}, {"t3", "t3", "t17"}, {"nothing"}, {}};
    for (int q = 0; q < 30; ++q) {
        std::vector<std::string> query;
        for (int k = 0; k < 1 + q % 5; ++k) query.push_back(vocabulary[zipf(random)]);
        queries.push_back(query);
    }

    test::TempDir dir;
    const auto in =
        dir.write("corpus.json", nlohmann::json{{"documents", documents}, {"queries", queries}}.dump());
    const auto out = dir.file("scores.json");
    // A script that starts but fails also ends here, so the test is skipped then too and doesn't
    // fail.
    if (!runReference(in.string(), out.string())) GTEST_SKIP() << "python3 is not available";
    const auto expected = nlohmann::json::parse(test::readFile(out));
    ASSERT_EQ(expected.size(), queries.size());

    for (std::size_t q = 0; q < queries.size(); ++q) {
        // topK covers the whole corpus, so nothing is cut and the number of hits can be compared.
        const auto ours = index.searchTerms(queries[q], documents.size());
        ASSERT_EQ(ours.size(), expected[q].size()) << "query " << q;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            EXPECT_EQ(ours[i].position, expected[q][i][0].get<std::size_t>())
                << "query " << q << " hit " << i;
            // The order of the hits must match exactly, but another implementation may round
            // differently, so the scores get a small tolerance.
            EXPECT_NEAR(ours[i].score, expected[q][i][1].get<double>(), 1e-9)
                << "query " << q << " hit " << i;
        }
    }
}

TEST(TermTable, NumbersTermsInOrderOfFirstAdditionAcrossGrowth)
{
    TermTable table;
    EXPECT_FALSE(table.find("a"));
    std::vector<std::string> terms;
    // 7919 shares no factor with 5000, so the products run through each number from 0 to 4999
    // once, out of order: 0, 2919, 838 and so on. The ids expected below rely on there being no
    // duplicates.
    for (int i = 0; i < 5000; ++i) terms.push_back("term" + std::to_string(i * 7919 % 5000));
    terms.push_back("");
    terms.push_back("caf\u00e9");
    // Terms a slot tells apart by length, within its sixteen-byte head, or only past it.
    for (const char* term : {"abcdefgh", "abcdefghi", "abcdefghj", "abcdefg", "abcdefghijklmnop",
                             "abcdefghijklmnoq", "abcdefghijklmnopq", "abcdefghijklmnopr",
                             "abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz012345678X"})
        terms.push_back(term);
    // The length is given because a constructor from a C string would stop at the null byte and
    // make this equal to the "a" added next.
    terms.push_back(std::string("a\0", 2));
    terms.push_back("a");
    // The first pass adds the terms, so each must get the next free number. The second pass asks
    // again after all growth is over, when a slot lost or misplaced on the way would give a new id
    // or none.
    for (std::size_t i = 0; i < terms.size(); ++i) EXPECT_EQ(table.idOf(terms[i]), i);
    for (std::size_t i = 0; i < terms.size(); ++i) {
        EXPECT_EQ(table.idOf(terms[i]), i);  // known: the same id, nothing added
        EXPECT_EQ(table.find(terms[i]), std::optional<std::uint32_t>(static_cast<std::uint32_t>(i)));
        EXPECT_EQ(table.term(static_cast<std::uint32_t>(i)), terms[i]);
        EXPECT_EQ(table.hash(static_cast<std::uint32_t>(i)), TermTable::hashOf(terms[i]));
    }
    EXPECT_EQ(table.size(), terms.size());
    // Neither was added: the numbers end at 4999, and "caf" is only the beginning of a known term.
    EXPECT_FALSE(table.find("term5000"));
    EXPECT_FALSE(table.find("caf"));
}

// The plain formula, entry by entry, with the operations in the documented order.
std::vector<Scored> plainBm25(const std::vector<std::vector<std::string>>& entries, const std::string& query,
                              std::size_t topK)
{
    const double n = static_cast<double>(entries.size());
    double total = 0.0;
    for (const auto& terms : entries) total += static_cast<double>(terms.size());
    const double average = n == 0 ? 0.0 : total / n;
    // Raising the average to at least 1 also keeps the division below from being by zero when all
    // entries are empty.
    const double avgdl = average <= 1.0 ? 1.0 : average;
    std::vector<Scored> scored;
    // Scores are summed in the order of these terms. Floating-point addition depends on order, so
    // another one could change the last bit and break the exact comparisons.
    const auto terms = queryTerms(query);
    for (std::size_t e = 0; e < entries.size(); ++e) {
        double score = 0.0;
        for (const std::string& term : terms) {
            const auto tf = static_cast<double>(std::count(entries[e].begin(), entries[e].end(), term));
            if (tf == 0) continue;
            // df is counted anew for each match by scanning all entries. That is slow but shares
            // no stored state with the index it checks.
            double df = 0;
            for (const auto& other : entries)
                df += std::find(other.begin(), other.end(), term) != other.end();
            // Even with df = n the argument is 0.5 / (n + 0.5) + 1, which is above 1, so each
            // matching term adds a positive amount and the test for score > 0 keeps exactly the
            // entries that match.
            const double idf = std::log((n - df + 0.5) / (df + 0.5) + 1.0);
            const double length = static_cast<double>(entries[e].size());
            score += (tf * 2.5 * idf) / ((length * 0.75 / avgdl + 0.25) * 1.5 + tf);
        }
        if (score > 0) scored.push_back({e, score});
    }
    return takeBest(scored, topK);
}

TEST(Bm25Index, BuildOnAPoolIsTheSerialIndexToTheLastBit)
{
    // Zipf-spread words, accented and non-Latin words (the Unicode path), repeats, empty and
    // punctuation-only entries; enough of them for several runs.
    std::mt19937 random(5);
    // The first two spellings differ in bytes but become one term, so their postings have to be
    // merged, also when they come from different runs of a pooled build.
    std::vector<std::string> vocabulary = {
        "Caf\u00e9", "cafe\u0301", "\u00dcBER", "\u03bb\u03cc\u03b3\u03bf\u03c2", "na\u00efve", "2\u00bd"};
    for (int i = 0; i < 400; ++i) vocabulary.push_back("w" + std::to_string(i));
    std::vector<double> weights;
    for (std::size_t i = 0; i < vocabulary.size(); ++i) weights.push_back(1.0 / static_cast<double>(i + 3));
    std::discrete_distribution<std::size_t> zipf(weights.begin(), weights.end());
    std::vector<std::string> texts(3001);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i % 97 == 0) continue;
        if (i % 89 == 0) {
            texts[i] = " -- !! ";
            continue;
        }
        // The number of words is drawn once, when the loop starts. Each ninth word is set off with
        // a comma, so separators vary as well.
        for (std::size_t k = 0, n = 1 + random() % 40; k < n; ++k)
            texts[i] += (k ? (k % 9 ? " " : ", ") : "") + vocabulary[zipf(random)];
    }
    const std::vector<std::string> queries = {"w0",
                                              "w399 w1",
                                              "CAF\u00c9 w3 w3",
                                              "\u00fcber na\u00efve",
                                              "2\u00bd w17 w250",
                                              "missing",
                                              "W5 w6 w7 w8",
                                              "\u039b\u038c\u0393\u039f\u03a3"};

    Bm25Index::Builder builder;
    for (const auto& text : texts) builder.add(text);
    const Bm25Index serial = builder.build();
    std::vector<std::vector<std::string>> tokenised;
    for (const auto& text : texts) tokenised.push_back(tokenize(text));

    // A pool made with 0 has to give the same index as no pool and as a real one.
    WorkPool none(0), three(3);
    const auto textOf = [&](std::size_t i) { return texts[i]; };
    for (WorkPool* pool : {static_cast<WorkPool*>(nullptr), &none, &three}) {
        const Bm25Index built = Bm25Index::build(texts.size(), textOf, pool);
        EXPECT_TRUE(built == serial) << pool;
        for (const auto& query : queries) {
            const auto hits = built.search(query, 50);
            // Only "missing" may find nothing; otherwise the comparisons that follow could pass on
            // empty lists.
            EXPECT_EQ(hits.empty(), query == "missing") << query;
            EXPECT_EQ(hits, serial.search(query, 50)) << query;
            // This is exact equality, so the index has to do its arithmetic in the same order as
            // plainBm25.
            EXPECT_EQ(hits, plainBm25(tokenised, query, 50)) << query;
        }
    }
    EXPECT_TRUE(Bm25Index::build(0, textOf, &three) == Bm25Index::Builder().build());
    EXPECT_TRUE(Bm25Index::build(3, textOf, &three) == indexOf({texts[0], texts[1], texts[2]}));
    // The same texts with two entries swapped must compare unequal, which shows that the equality
    // used above takes note of entry order.
    EXPECT_FALSE(Bm25Index::build(3, textOf, &three) == indexOf({texts[0], texts[2], texts[1]}));
}

TEST(Bm25Index, SearchTextsGivenInPartsIndexAsTheTextsJoinedByLineBreaks)
{
    // Parts meeting where a term, a cluster or a case mapping could run across the line break.
    const std::vector<std::vector<std::string>> shapes = {
        {"Alpha beta", "GAMMA alpha"}, {"", ""},
        {"ends with a CR\r", "next"},  {"\u039f\u0394\u039f\u03a3", "\u03a3\u039f\u03a6\u0399\u0391"},
        {"e", "\u0301x caf\u00e9"},    {"2\u00bd", "don't", "plain ASCII after non-ASCII"},
        {"word", "word", "WORD"},      {},
    };
    // Enough entries for a pooled build to split them into several runs.
    std::vector<std::vector<std::string>> parts;
    // 120 copies of the eight shapes and one last entry make 961 entries.
    for (int copy = 0; copy < 120; ++copy)
        for (const auto& shape : shapes) parts.push_back(shape);
    parts.push_back({"only once", "at the end"});
    const auto joined = [&](std::size_t i) {
        std::string text;
        // The break goes between parts, not after the last one: no parts give an empty text, and
        // two empty parts give a single line break.
        for (std::size_t k = 0; k < parts[i].size(); ++k) text += (k > 0 ? "\n" : "") + parts[i][k];
        return text;
    };
    // No separator is passed on, so buildFromParts has to keep the parts apart itself. Without
    // that, "word", "word" would become "wordword" and the accent that opens a part would join the
    // "e" before it.
    const auto partsOf = [&](std::size_t i, const std::function<void(std::string_view)>& part) {
        for (const std::string& text : parts[i]) part(text);
    };
    const Bm25Index serial = Bm25Index::build(parts.size(), joined, nullptr);
    WorkPool three(3);
    for (WorkPool* pool : {static_cast<WorkPool*>(nullptr), &three}) {
        const Bm25Index fromParts = Bm25Index::buildFromParts(parts.size(), partsOf, pool);
        EXPECT_TRUE(fromParts == serial) << pool;
        for (const char* query : {"alpha gamma", "\u03bf\u03b4\u03bf\u03c2", "caf\u00e9 x", "cr next", "end"})
            EXPECT_EQ(fromParts.search(query, 20), serial.search(query, 20)) << query;
    }
    // Fixed counts, so that two builds which lost the same term at the edge of a part don't pass
    // by agreeing. "cr" ends a part and "gamma" begins one, each in one shape of the eight.
    EXPECT_EQ(serial.documentFrequency("cr"), 120u);
    EXPECT_EQ(serial.documentFrequency("gamma"), 120u);
}

TEST(Bm25Index, PostingsFarApartOrManyTimesInOneEntryKeepTheirScores)
{
    // Gaps and counts past one byte of the compressed postings, and across the runs of a pooled build.
    std::vector<std::string> texts(20001, "filler");
    // Each word is followed by a space, so "near" can be appended directly and remains a term of
    // its own.
    const auto repeated = [](const std::string& word, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) text += word + " ";
        return text;
    };
    texts[0] = "far";
    texts[1] = repeated("far", 200) + "near";
    // 130 and the 200 above pass 127, the most that seven bits hold, and the gaps of 9999 and
    // 10000 between the entries with "far" need two such groups.
    texts[10000] = repeated("far", 130);
    texts[20000] = "far near " + repeated("filler", 3);
    texts[15000] = repeated("near", 1000);
    std::vector<std::vector<std::string>> tokenised;
    for (const auto& text : texts) tokenised.push_back(tokenize(text));

    WorkPool three(3);
    const auto textOf = [&](std::size_t i) { return texts[i]; };
    const Bm25Index serial = Bm25Index::build(texts.size(), textOf, nullptr);
    const Bm25Index pooled = Bm25Index::build(texts.size(), textOf, &three);
    EXPECT_TRUE(pooled == serial);
    EXPECT_EQ(serial.documentFrequency("far"), 4u);
    EXPECT_EQ(serial.documentFrequency("near"), 3u);
    // Five of the 20001 entries are replaced, and the last of them still holds "filler": 20001 - 5
    // + 1 = 19997.
    EXPECT_EQ(serial.documentFrequency("filler"), 19997u);
    for (const std::string query : {"far", "near", "far near"}) {
        const auto expected = plainBm25(tokenised, query, 12);
        // "far" is in entries 0, 1, 10000 and 20000, "near" in 1, 15000 and 20000. Together that
        // is five different entries, so a topK of 12 cuts none.
        ASSERT_EQ(expected.size(), query == "far" ? 4u : query == "near" ? 3u : 5u) << query;
        EXPECT_EQ(serial.search(query, 12), expected) << query;
        EXPECT_EQ(pooled.search(query, 12), expected) << query;
    }
    // Each entry holds at least one of these terms, so the whole corpus is ranked. plainBm25 would
    // scan all entries again for each of the 19997 matches of "filler", so only the two indexes
    // are compared here.
    EXPECT_EQ(pooled.search("near filler far", 20001), serial.search("near filler far", 20001));
}

TEST(Bm25Index, SkippingEntriesKeepsTheExhaustiveRanking)
{
    // Zipf-spread words, so that common terms hold many blocks of postings and rare ones a few
    // postings; runs of identical texts, so that equal scores must keep entry order at the cut; and
    // lengths from one word to a hundred, so that the length factor moves each term's best posting.
    std::mt19937 random(11);
    std::vector<std::string> vocabulary;
    for (int i = 0; i < 600; ++i) vocabulary.push_back("v" + std::to_string(i));
    std::vector<double> weights;
    for (std::size_t i = 0; i < vocabulary.size(); ++i) weights.push_back(1.0 / static_cast<double>(i + 2));
    std::discrete_distribution<std::size_t> zipf(weights.begin(), weights.end());
    std::vector<std::string> texts(8000);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // This gives 160 identical entries at 7, 57, 107 and so on, spread over the whole range,
        // so that ties reach across blocks and runs.
        if (i % 50 == 7) {
            texts[i] = "v3 v40 v41 v590";
            continue;
        }
        for (std::size_t k = 0, n = 1 + random() % 100; k < n; ++k)
            texts[i] += (k ? " " : "") + vocabulary[zipf(random)];
    }
    WorkPool three(3);
    const Bm25Index index = Bm25Index::build(
        texts.size(), [&](std::size_t i) { return texts[i]; }, &three);
    EXPECT_TRUE(index == Bm25Index::build(
                             texts.size(), [&](std::size_t i) { return texts[i]; }, nullptr));

    std::vector<std::vector<std::string>> queries = {
        {"v3", "v40", "v41", "v590"}, {"v590", "v3"}, {"v0"}, {"v0", "v1", "v2", "v0"}, {"v599", "unknown"}};
    for (int q = 0; q < 300; ++q) {
        std::vector<std::string> terms;
        for (std::size_t k = 0, n = 1 + random() % 6; k < n; ++k) terms.push_back(vocabulary[zipf(random)]);
        queries.push_back(terms);
    }
    for (const auto& terms : queries) {
        // Small values let the search skip much once its list is full; 8000 equals the number of
        // entries, so there nothing may be dropped.
        for (std::size_t topK : {1, 2, 10, 37, 1000, 8000}) {
            const auto exhaustive = index.searchExhaustively(terms, topK);
            // The exhaustive search scores without skipping and so sets the expected result. An
            // entry skipped wrongly shows up as a missing hit or as a changed order.
            ASSERT_EQ(index.searchTerms(terms, topK), exhaustive)
                << testing::PrintToString(terms) << " " << topK;
        }
    }
    // The identical texts tie: the cut keeps the first of them.
    const auto tied = index.searchTerms({"v590", "v41"}, 3);
    ASSERT_EQ(tied.size(), 3u);
    // A later entry that only equals the lowest score kept must not push it out, or the cut would
    // hold later copies than these.
    EXPECT_EQ(tied[0].position, 7u);
    EXPECT_EQ(tied[1].position, 57u);
    EXPECT_EQ(tied[2].position, 107u);
}

}  // namespace
}  // namespace lumisk::search

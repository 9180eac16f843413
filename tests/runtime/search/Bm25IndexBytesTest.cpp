// A keyword index written as bytes and read back: the same index to the last bit, and bytes that
// were cut, damaged or made up are refused or at worst give an index that searches safely.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lumisk/search/Bm25Index.hpp"

namespace lumisk::search {
namespace {

// toBytes hands its output over in parts, so the whole is these parts joined in the order of the
// calls. Each view is copied at once and not kept after the callback returns.
std::string bytesOf(const Bm25Index& index)
{
    std::string bytes;
    index.toBytes([&](std::string_view part) { bytes.append(part); });
    return bytes;
}

// Entry i is texts[i]. The callback holds texts by reference, so texts has to live until the build
// is done.
Bm25Index indexOf(const std::vector<std::string>& texts, WorkPool* pool = nullptr)
{
    return Bm25Index::build(
        texts.size(), [&](std::size_t i) { return texts[i]; }, pool);
}

// Zipf-spread words with accented and Greek ones, repeats in an entry and empty entries: common
// terms hold many blocks of postings.
std::vector<std::string> zipfTexts(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::string> vocabulary = {"Caf\u00e9", "\u00fcber", "\u03bb\u03cc\u03b3\u03bf\u03c2",
                                           "na\u00efve"};
    for (int i = 0; i < 300; ++i) vocabulary.push_back("w" + std::to_string(i));
    std::vector<double> weights;
    // Word i has weight 1 / (i + 2): "Café" gets 1/2, "w0" at index 4 gets 1/6, and "w299" at
    // index 303 gets 1/305, the rarest.
    for (std::size_t i = 0; i < vocabulary.size(); ++i) weights.push_back(1.0 / static_cast<double>(i + 2));
    std::discrete_distribution<std::size_t> zipf(weights.begin(), weights.end());
    std::vector<std::string> texts(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 53 == 0) continue;
        for (std::size_t k = 0, n = 1 + random() % 60; k < n; ++k)
            texts[i] += (k ? " " : "") + vocabulary[zipf(random)];
    }
    return texts;
}

// These are passed as finished terms, so they are in lower case although the texts spell "Café".
// Frequent words are mixed with "w299", the rarest one.
const std::vector<std::vector<std::string>> kQueries = {
    {"w0"},
    {"w1", "w2", "w299"},
    {"caf\u00e9", "w7"},
    {"\u03bb\u03cc\u03b3\u03bf\u03c2", "na\u00efve", "w0"}};

void expectSameSearches(const Bm25Index& read, const Bm25Index& written)
{
    for (const auto& terms : kQueries)
        for (std::size_t topK : {1, 10, 500}) {
            // Positions and scores must match exactly, with no tolerance. Both ways of searching
            // are compared, so data that just one of them uses is checked too.
            EXPECT_EQ(read.searchTerms(terms, topK), written.searchTerms(terms, topK));
            EXPECT_EQ(read.searchExhaustively(terms, topK), written.searchExhaustively(terms, topK));
        }
}

TEST(Bm25IndexBytes, AnIndexReadBackIsTheIndexWritten)
{
    WorkPool three(3);
    const struct {
        const char* name;
        Bm25Index index;
    } cases[] = {
        {"never built", Bm25Index()},
        {"no entries", Bm25Index::Builder().build()},
        {"empty entries only", indexOf({"", " -- "})},
        {"two entries", indexOf({"apple banana apple", "banana cherry"})},
        {"blocks of postings, built on a pool", indexOf(zipfTexts(5000, 3), &three)},
    };
    for (const auto& c : cases) {
        const std::string bytes = bytesOf(c.index);
        // The cast gives both list items the type WorkPool*; with a bare nullptr the list's type
        // couldn't be deduced.
        for (WorkPool* pool : {static_cast<WorkPool*>(nullptr), &three}) {
            Result<Bm25Index> read = Bm25Index::fromBytes(bytes, pool);
            ASSERT_TRUE(read.ok()) << c.name << ": " << read.error().message();
            // Two indexes of size 0 pass even if they compare unequal; with entries, full equality
            // is needed.
            EXPECT_TRUE(*read == c.index || (c.index.size() == 0 && read->size() == 0)) << c.name;
            EXPECT_EQ(read->documentFrequency("w0"), c.index.documentFrequency("w0")) << c.name;
            expectSameSearches(*read, c.index);
            // Writing the read index again must give the same bytes, so nothing that toBytes
            // writes may be lost on the way, even for the empty indexes let through above.
            EXPECT_EQ(bytesOf(*read), bytes) << c.name;
        }
    }
}

// Where the parts of an index's bytes lie (the layout toBytes writes).
struct Layout {
    // A 40-byte header comes first, then each array starts where the one before ends. The starts
    // have one item more than there are terms, so the last term's postings have an end too. With 3
    // entries, 3 terms and 6 text bytes, lengths lie at 40, frequencies at 52, ends at 64, starts
    // at 88, text at 120 and postings at 126.
    std::size_t entries, terms, text, postings;
    std::size_t lengthsAt() const { return 40; }
    std::size_t frequenciesAt() const { return lengthsAt() + 4 * entries; }
    std::size_t endsAt() const { return frequenciesAt() + 4 * terms; }
    std::size_t startsAt() const { return endsAt() + 8 * terms; }
    std::size_t textAt() const { return startsAt() + 8 * (terms + 1); }
    std::size_t postingsAt() const { return textAt() + text; }
};

// Writes sizeof(T) bytes in the host's byte order, at any alignment. The offset isn't checked and
// must leave room for the value. Callers name T, since a plain 0 would deduce int and write four
// bytes where eight are meant.
template <class T>
void put(std::string& bytes, std::size_t at, T value)
{
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

TEST(Bm25IndexBytes, DamagedBytesAreRefusedWithTheirCause)
{
    // Terms "aa" (entries 0, 1) and "bb" (entry 1): text "aabb", postings one byte each but the last.
    const Bm25Index index = indexOf({"aa", "aa bb", "cc"});
    const std::string good = bytesOf(index);
    const Layout at{3, 3, 6, good.size() - Layout{3, 3, 6, 0}.postingsAt()};
    ASSERT_EQ(at.postingsAt() + at.postings, good.size());
    ASSERT_TRUE(Bm25Index::fromBytes(good).ok());

    const struct {
        const char* name;
        // Fields are hit by offset: endsAt() + 16 is the third term's end, 6 in the good bytes, so
        // 7 runs past the six text bytes and 5 leaves one over. A text size of all ones would wrap
        // a plain sum: 120 + (2^64 - 1) comes to 119.
        std::function<void(std::string&)> damage;
        const char* cause;
    } cases[] = {
        {"empty", [](std::string& b) { b.clear(); }, "isn't a keyword index"},
        {"another file", [](std::string& b) { b[0] = 'P'; }, "isn't a keyword index"},
        {"another format", [](std::string& b) { b[7] = 2; }, "another format"},
        {"cut short", [](std::string& b) { b.pop_back(); }, "don't add up to its length"},
        {"a byte too many", [](std::string& b) { b.push_back(0); }, "don't add up to its length"},
        {"entries past the limit", [](std::string& b) { put<std::uint64_t>(b, 8, 0xFFFFFFFFull); },
         "too many entries"},
        {"huge counts", [](std::string& b) { put<std::uint64_t>(b, 16, ~0ull >> 2); }, "too many"},
        {"text longer than the file", [](std::string& b) { put<std::uint64_t>(b, 24, ~0ull); },
         "don't add up"},
        {"an empty term", [&](std::string& b) { put<std::uint64_t>(b, at.endsAt(), 0); },
         "outside the term text"},
        {"a term past the text", [&](std::string& b) { put<std::uint64_t>(b, at.endsAt() + 16, 7); },
         "outside the term text"},
        {"text left over", [&](std::string& b) { put<std::uint64_t>(b, at.endsAt() + 16, 5); }, "left over"},
        {"a term twice", [&](std::string& b) { b[at.textAt() + 2] = 'a', b[at.textAt() + 3] = 'a'; },
         "twice"},
        {"postings not from the start", [&](std::string& b) { put<std::uint64_t>(b, at.startsAt(), 1); },
         "don't add up"},
        {"postings going back", [&](std::string& b) { put<std::uint64_t>(b, at.startsAt() + 16, 1); },
         "out of place"},
        {"a term in no entry", [&](std::string& b) { put<std::uint32_t>(b, at.frequenciesAt() + 4, 0); },
         "out of place"},
        {"more entries counted than held",
         [&](std::string& b) { put<std::uint32_t>(b, at.frequenciesAt(), 3); }, "damaged"},
        {"fewer entries counted than held",
         [&](std::string& b) { put<std::uint32_t>(b, at.frequenciesAt(), 1); }, "damaged"},
        {"an entry past the last", [&](std::string& b) { b[at.postingsAt() + 1] = 8; }, "damaged"},
        {"a number that never ends", [&](std::string& b) { b.back() = static_cast<char>(0x80); }, "damaged"},
    };
    for (const auto& c : cases) {
        std::string bytes = good;
        c.damage(bytes);
        const Result<Bm25Index> read = Bm25Index::fromBytes(bytes);
        ASSERT_FALSE(read.ok()) << c.name;
        // The message must contain the expected cause, so a refusal for an unrelated reason
        // doesn't pass.
        EXPECT_NE(read.error().message().find(c.cause), std::string::npos)
            << c.name << ": " << read.error().message();
        EXPECT_EQ(read.error().category(), Error::Category::badInput) << c.name;
    }
}

TEST(Bm25IndexBytes, EveryChangedByteIsRefusedOrSearchesSafely)
{
    // Blocks of postings included: "w0" is in most of the entries.
    const std::string good = bytesOf(indexOf(zipfTexts(300, 9)));
    for (std::size_t i = 0; i < good.size(); ++i)
        for (const unsigned char change : {0x01, 0x80}) {
            std::string bytes = good;
            bytes[i] = static_cast<char>(bytes[i] ^ change);
            const Result<Bm25Index> read = Bm25Index::fromBytes(bytes);
            if (!read.ok()) continue;
            for (const auto& terms : kQueries) {
                // A changed length or count can still be readable and give other scores, so the
                // result isn't compared with the undamaged index. The two searches must still
                // agree with each other on the same changed data.
                EXPECT_EQ(read->searchTerms(terms, 10), read->searchExhaustively(terms, 10)) << "byte " << i;
            }
        }
}

}  // namespace
}  // namespace lumisk::search

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SampleProject.hpp"
#include "model/ProjectFile.hpp"
#include "model/PropertyList.hpp"
#include "support/PropertyListBytes.hpp"
#include "support/TempDir.hpp"

extern char** environ;

namespace lumisk::model {
namespace {

using wire::Value;
using namespace std::string_literals;

using lumisk::test::be;
using lumisk::test::bplist;
using lumisk::test::padded;

// Overwrites a trailer field: 6 offset size, 7 reference size, 8 count, 16 top, 24 table offset.
std::string patchTrailer(std::string bytes, int field, std::uint64_t value, int width)
{
    bytes.replace(bytes.size() - 32 + field, width, be(value, width));
    return bytes;
}

Value realArray(std::vector<double> reals)
{
    return Value(wire::makeRealArray(reals));
}

Value nested(int levels)
{
    Value v = wire::Array{};
    for (int i = 1; i < levels; ++i) v = wire::Array{std::move(v)};
    return v;
}

Value sampleRecord(int i)
{
    std::vector<double> embedding(384);
    for (std::size_t k = 0; k < embedding.size(); ++k) embedding[k] = std::sin(double(i) + double(k));
    return wire::Object{{"id", "chunk-" + std::to_string(i)},
                        {"kind", "paragraph"},
                        {"breadcrumb", "Guide > Install > Linux"},
                        {"index", i},
                        {"score", 0.5 * i},
                        {"enabled", i % 2 == 0},
                        {"embedding", realArray(std::move(embedding))}};
}

Value expectRoundTrip(const Value& value)
{
    const auto bytes = writePropertyList(value);
    EXPECT_TRUE(bytes.ok()) << bytes.error().message();
    if (!bytes.ok()) return {};
    auto back = readPropertyList(*bytes);
    EXPECT_TRUE(back.ok()) << back.error().message();
    if (!back.ok()) return {};
    EXPECT_EQ(*back, value);
    return *back;
}

TEST(PropertyList, RoundTripsEveryKindOfValue)
{
    std::vector<std::int64_t> ints(70000);  // distinct: 4-byte references and offsets
    for (std::size_t i = 0; i < ints.size(); ++i) ints[i] = std::int64_t(i) * 7;
    const wire::Array manyInts(ints.begin(), ints.end());
    wire::Object wide;
    for (int i = 0; i < 20; ++i) wide.emplace_back("key" + std::to_string(i), i);
    const struct {
        const char* name;
        Value value;
    } cases[] = {
        {"true", true},
        {"false", false},
        {"zero", 0},
        {"one byte max", 255},
        {"two bytes", 256},
        {"two bytes max", 65535},
        {"four bytes", 65536},
        {"four bytes max", std::int64_t{0xFFFFFFFF}},
        {"eight bytes", std::int64_t{0x100000000}},
        {"minus one", -1},
        {"int64 min", std::numeric_limits<std::int64_t>::min()},
        {"int64 max", std::numeric_limits<std::int64_t>::max()},
        {"real", 3.25},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"empty string", ""},
        {"ascii", "plain text"},
        {"fifteen characters", "abcdefghijklmno"},
        {"long ascii", std::string(1000, 'a')},
        {"latin", "Grüße"},
        {"cjk", "日本語のテキスト、十五文字以上あります"},
        {"astral", "emoji 😀 and 𝄞"},
        {"nul inside", std::string("a\0b", 3)},
        {"date", wire::Date{725857445.5}},
        {"negative date", wire::Date{-1e9}},
        {"empty data", wire::Bytes{}},
        {"data", wire::Bytes{0, 1, 2, 0xFF, 0x80, 0x7F, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}},
        {"empty array", wire::Array{}},
        {"empty object", wire::Object{}},
        {"mixed array", wire::Array{1, 2.5, "x", true, wire::Array{}}},
        {"real array", realArray({1.0, -2.5, 1e-300})},
        {"empty real array", realArray({})},
        {"many integers", manyInts},
        {"object with 20 keys", wide},
        {"nested",
         wire::Object{{"id", "a"},
                      {"children", wire::Array{wire::Object{{"id", "b"}, {"tags", wire::Array{"x", "é"}}},
                                               wire::Object{{"id", "c"}, {"tags", wire::Array{}}}}},
                      {"embedding", realArray(std::vector<double>(384, 0.25))}}},
        {"1024 levels", nested(1024)},
        {"last object holds references", wire::Array{true, wire::Array{true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectRoundTrip(c.value);
    }
}

TEST(PropertyList, ArraysOfRealsComeBackPackedWithTheirExactBits)
{
    const std::vector<double> reals = {-0.0,
                                       5e-324,
                                       std::numeric_limits<double>::denorm_min() * 3,
                                       std::numeric_limits<double>::quiet_NaN(),
                                       -HUGE_VAL,
                                       1e308};
    for (const Value& written : {realArray(reals), Value(wire::Array(reals.begin(), reals.end()))}) {
        const auto bytes = writePropertyList(written);
        ASSERT_TRUE(bytes.ok());
        const auto back = readPropertyList(*bytes);
        ASSERT_TRUE(back.ok()) << back.error().message();
        ASSERT_EQ(back->type(), Value::Type::realArray);
        const auto& got = *back->asRealArray();
        ASSERT_EQ(got.size(), reals.size());
        EXPECT_EQ(std::memcmp(got.data(), reals.data(), reals.size() * sizeof(double)), 0);
    }
}

// A scan over an index's embeddings streams memory only when they lie side by side: each one read
// starts on a cache line right after the one before, on one thread and on a pool alike, and stays
// valid after the reader and the other vectors are gone.
TEST(PropertyList, ReadsEmbeddingsSideBySideOnCacheLines)
{
    wire::Array records;
    for (int i = 0; i < 200; ++i) records.push_back(sampleRecord(i));
    const auto bytes = writePropertyList(Value(std::move(records)));
    ASSERT_TRUE(bytes.ok());
    search::WorkPool pool(3);
    for (search::WorkPool* on : {static_cast<search::WorkPool*>(nullptr), &pool}) {
        SCOPED_TRACE(on ? "pool" : "one thread");
        wire::RealArray kept;
        {
            auto read = readPropertyList(*bytes, {on, 0});
            ASSERT_TRUE(read.ok()) << read.error().message();
            std::size_t adjacent = 0;
            const double* previous = nullptr;
            for (const auto& record : read->asArray()) {
                const auto& embedding = record.asObject().back().second.asRealArray();
                ASSERT_EQ(embedding->size(), 384u);
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(embedding->data()) % 64, 0u);
                if (previous && embedding->data() == previous + 384) ++adjacent;
                previous = embedding->data();
            }
            // Blocks of the arena and the parts of a pool break the run now and then, no more.
            EXPECT_GE(adjacent, 150u);
            kept = read->asArray()[7].asObject().back().second.asRealArray();
        }
        const auto expected = sampleRecord(7).asObject().back().second.asRealArray();
        EXPECT_TRUE(std::ranges::equal(*kept, *expected));
    }
}

// Reading a container in parts on a pool tells which bytes it is done with, so that a mapped file's
// pages can go as it reads: ranges inside the input, none told twice, covering every element's text
// but the last one's (whose end the layout doesn't tell) and part of the offset table; the value read
// is the same.
TEST(PropertyList, ReadingInPartsTellsWhichBytesItIsDoneWith)
{
    wire::Array lists;
    std::vector<std::string> texts;
    for (int list = 0; list < 40; ++list) {
        wire::Array records;
        for (int i = 0; i < 3; ++i) {
            Value record = sampleRecord(i);  // the same small texts and numbers in every list
            texts.push_back("Text of list " + std::to_string(list) + ", record " + std::to_string(i) + ": " +
                            std::string(3000, static_cast<char>('a' + list % 26)));
            record.asObject().emplace_back("text", texts.back());
            records.push_back(std::move(record));
        }
        lists.push_back(Value(std::move(records)));
    }
    const Value written(std::move(lists));
    const auto bytes = writePropertyList(written);
    ASSERT_TRUE(bytes.ok());

    search::WorkPool pool(3);
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> done;
    PropertyListReading reading{&pool, 0};
    reading.doneWith = [&](std::uint64_t offset, std::uint64_t size) {
        const std::lock_guard lock(mutex);
        done.emplace_back(offset, offset + size);
    };
    const auto read = readPropertyList(*bytes, reading);
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(*read, written);

    std::sort(done.begin(), done.end());
    ASSERT_FALSE(done.empty());
    for (std::size_t i = 0; i < done.size(); ++i) {
        EXPECT_LT(done[i].first, done[i].second);
        EXPECT_LE(done[i].second, bytes->size());
        if (i > 0) {
            EXPECT_LE(done[i - 1].second, done[i].first) << "told twice";
        }
    }
    const auto isDone = [&](std::uint64_t from, std::uint64_t to) {
        return std::any_of(done.begin(), done.end(),
                           [&](const auto& range) { return range.first <= from && to <= range.second; });
    };
    for (std::size_t t = 0; t + 3 < texts.size(); ++t) {
        const auto at = bytes->find(texts[t]);
        ASSERT_NE(at, std::string::npos);
        EXPECT_TRUE(isDone(at, at + texts[t].size())) << texts[t].substr(0, 24);
    }
    std::uint64_t tableOffset = 0;
    for (std::size_t i = bytes->size() - 8; i < bytes->size(); ++i)
        tableOffset = tableOffset << 8 | static_cast<unsigned char>((*bytes)[i]);
    EXPECT_TRUE(done.back().first >= tableOffset) << "nothing of the offset table";
}

// Reading in parts with a copier reads each element from its copy: what the copier hands over is
// what is read, and where it hands over less (or nothing), the rest is read from the input.
TEST(PropertyList, ReadingInPartsReadsEachElementFromItsCopy)
{
    wire::Array lists;
    for (int list = 0; list < 40; ++list) {
        wire::Array records;
        for (int i = 0; i < 3; ++i) {
            Value record = sampleRecord(i);  // the keys and numbers lie in the first lists only
            record.asObject().emplace_back("text",
                                           "List " + std::to_string(list) + ": " + std::string(3000, 'a'));
            records.push_back(std::move(record));
        }
        lists.push_back(Value(std::move(records)));
    }
    const Value written(std::move(lists));
    const auto bytes = writePropertyList(written);
    ASSERT_TRUE(bytes.ok());
    // The same file with every long run of "a" turned to "b": an element read from such a copy says so.
    std::string altered = *bytes;
    for (std::size_t at = altered.find(std::string(3000, 'a')); at != std::string::npos;
         at = altered.find(std::string(3000, 'a'), at))
        std::fill_n(altered.begin() + static_cast<std::ptrdiff_t>(at), 3000, 'b');

    struct Case {
        const char* name;
        const std::string* from;  // what the copier copies
        double share;             // of each range asked for, what it copies
        bool elementsFromCopy;
    };
    const Case cases[] = {
        {"whole copies", bytes.operator->(), 1.0, false},
        {"copies cut short", bytes.operator->(), 0.5, false},
        {"no copies", bytes.operator->(), 0.0, false},
        {"copies of other bytes", &altered, 1.0, true},
    };
    search::WorkPool pool(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        std::uint64_t copied = 0;
        PropertyListReading reading{&pool, 0};
        reading.copy = [&](std::uint64_t offset, unsigned char* to, std::size_t size) {
            const auto n = static_cast<std::size_t>(static_cast<double>(size) * c.share);
            std::memcpy(to, c.from->data() + offset, n);
            const std::lock_guard lock(mutex);
            copied += n;
            return n;
        };
        const auto read = readPropertyList(*bytes, reading);
        ASSERT_TRUE(read.ok()) << read.error().message();
        if (c.share > 0) {
            EXPECT_GT(copied, 30u * 3u * 3000u);
        }
        if (!c.elementsFromCopy) {
            EXPECT_EQ(*read, written);
            continue;
        }
        // Every list but the last in the file (whose end the layout doesn't tell) is read from its copy.
        std::size_t fromCopy = 0;
        for (const Value& list : read->asArray()) {
            const std::string& text = list.asArray().front().asObject().back().second.asString();
            if (text.back() == 'b') ++fromCopy;
        }
        EXPECT_EQ(fromCopy, 39u);
    }
}

TEST(PropertyList, WritesTheSmallestEncoding)
{
    EXPECT_EQ(*writePropertyList(Value(1)), bplist({std::string("\x10\x01", 2)}));
    EXPECT_EQ(*writePropertyList(Value(-1)), bplist({"\x13" + be(~0ull, 8)}));
    EXPECT_EQ(*writePropertyList(Value(70000)), bplist({"\x12" + be(70000, 4)}));
    EXPECT_EQ(*writePropertyList(Value("é")), bplist({std::string("\x61\x00\xE9", 3)}));
    EXPECT_EQ(*writePropertyList(Value("😀")), bplist({std::string("\x62\xD8\x3D\xDE\x00", 5)}));
    EXPECT_EQ(*writePropertyList(Value(std::string(15, 'a'))),
              bplist({"\x5F\x10\x0F" + std::string(15, 'a')}));
    EXPECT_EQ(*writePropertyList(Value(wire::Array{true, true})), bplist({"\xA2\x01\x01", "\x09"}));

    // Offsets are sized by the last object's offset, not by the file's size.
    const Value longLast = wire::Array{"a", std::string(300, 'x')};
    const std::string bytes = *writePropertyList(longLast);
    ASSERT_GT(bytes.size(), 300u);
    EXPECT_EQ(bytes[bytes.size() - 32 + 6], 1);
    EXPECT_EQ(*readPropertyList(bytes), longLast);
}

TEST(PropertyList, WritesEachTextOnce)
{
    wire::Array records;
    for (int i = 0; i < 1000; ++i)
        records.push_back(wire::Object{{"breadcrumb", "Guide > Install"}, {"n", 7}});
    const auto bytes = writePropertyList(Value(records));
    ASSERT_TRUE(bytes.ok());
    auto occurrences = [&](std::string_view text) {
        int n = 0;
        for (auto at = bytes->find(text); at != std::string::npos; at = bytes->find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(occurrences("Guide > Install"), 1);
    EXPECT_EQ(occurrences("breadcrumb"), 1);
    expectRoundTrip(Value(records));
}

TEST(PropertyList, RefusesWhatItCannotWrite)
{
    const struct {
        const char* name;
        Value value;
        const char* message;
    } cases[] = {
        {"null root", Value(), "null value"},
        {"null in an object", wire::Object{{"a", 1}, {"b", nullptr}}, "null value"},
        {"truncated sequence", std::string("\xC3"), "Invalid UTF-8"},
        {"overlong", std::string("\xC0\x80"), "Invalid UTF-8"},
        {"surrogate", std::string("\xED\xA0\x80"), "Invalid UTF-8"},
        {"past U+10FFFF", std::string("\xF4\x90\x80\x80"), "Invalid UTF-8"},
        {"bad key", wire::Object{{std::string("k\xFF"), 1}}, "Invalid UTF-8"},
        {"1025 levels", nested(1025), "Nesting deeper than 1024 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = writePropertyList(c.value);
        ASSERT_FALSE(bytes.ok());
        EXPECT_EQ(bytes.error().category(), Error::Category::badInput);
        EXPECT_NE(bytes.error().message().find(c.message), std::string::npos) << bytes.error().message();
    }
}

TEST(PropertyList, ReadsValidInputsOtherWritersMake)
{
    const struct {
        const char* name;
        std::string bytes;
        Value expected;
    } cases[] = {
        {"4-byte float", bplist({"\x22" + be(0x3FC00000, 4)}), 1.5},
        {"16-byte integer", bplist({"\x14" + be(0, 8) + be(42, 8)}), 42},
        {"16-byte negative", bplist({"\x14" + be(~0ull, 8) + be(~0ull, 8)}), -1},
        {"count in a 2-byte integer", bplist({"\x4F\x11" + be(3, 2) + "abc"}), wire::Bytes{'a', 'b', 'c'}},
        {"shared key and value", bplist({"\xD1\x01\x01", "\x51k"}), wire::Object{{"k", "k"}}},
        {"null object", bplist({std::string(1, '\0')}), Value()},
        {"2-byte references", bplist({"\xA1" + be(1, 2), "\x10\x05"}, 0, 2), wire::Array{5}},
        {"mixed array starting with reals", bplist({"\xA2\x01\x02", "\x23" + be(0, 8), "\x10\x01"}),
         wire::Array{0.0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto value = readPropertyList(c.bytes);
        ASSERT_TRUE(value.ok()) << value.error().message();
        EXPECT_EQ(*value, c.expected);
    }
}

TEST(PropertyList, RejectsDamagedInputWithAReason)
{
    const std::string valid = *writePropertyList(Value(wire::Array{"a", 1}));
    std::string chain;  // 2000 arrays, each holding the next
    std::vector<std::string> levels;
    for (int i = 0; i < 2000; ++i)
        levels.push_back(i + 1 < 2000 ? "\xA1" + be(i + 1, 2) : std::string("\xA0"));
    // Five layers of 250 references to the layer below: about 10^12 values once expanded.
    std::vector<std::string> laughs;
    for (int layer = 0; layer < 5; ++layer) {
        std::string array = "\xAF\x10\xFA";
        for (int i = 0; i < 250; ++i) array += static_cast<char>(layer + 1);
        laughs.push_back(array);
    }
    laughs.push_back("\x10\x01");
    std::string bigData = "\x4F\x12" + be(1 << 20, 4) + std::string(1 << 20, 'x');
    std::string thousandRefs = "\xAF\x11" + be(1000, 2) + std::string(1000, '\x01');

    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"empty", "", "Not a binary property list"},
        {"header only", "bplist00", "The property list is truncated"},
        {"wrong magic", "bplist01" + valid.substr(8), "Not a binary property list"},
        {"xml", "<?xml version=\"1.0\"?><plist></plist>", "Not a binary property list"},
        {"offset size 3", patchTrailer(valid, 6, 3, 1), "Unsupported offset size 3"},
        {"reference size 0", patchTrailer(valid, 7, 0, 1), "Unsupported object reference size 0"},
        {"no objects", patchTrailer(valid, 8, 0, 8), "no objects"},
        {"top out of range", patchTrailer(valid, 16, 3, 8), "Top object out of range"},
        {"table past the trailer", patchTrailer(valid, 24, valid.size(), 8), "Offset table out of range"},
        {"table inside the header", patchTrailer(valid, 24, 4, 8), "Offset table out of range"},
        {"huge object count", patchTrailer(valid, 8, 1ull << 62, 8), "Offset table out of range"},
        {"object offset past the objects", bplist({"\x09"}).replace(9, 1, "\x30"),
         "Object offset out of range"},
        {"reference out of range", bplist({"\xA1\x05", "\x09"}), "Object reference out of range at offset 9"},
        {"self-referencing array", bplist({"\xA1\x00"s}), "Reference cycle"},
        {"cycle through a dictionary", bplist({"\xA1\x01", "\xD1\x02\x00"s, "\x51k"}), "Reference cycle"},
        {"2000 levels", bplist(levels, 0, 2), "Nesting deeper than 1024 levels"},
        {"integer key", bplist({"\xD1\x01\x01", "\x10\x01"}), "Dictionary key is not a string"},
        {"data count past the end", bplist({"\x4F\x10\xFF" + std::string(10, 'x')}), "truncated"},
        {"array count past the end", bplist({"\xAE\x00"s}), "truncated"},
        {"string count past the end",
         bplist({"\x55"
                 "ab"}),
         "truncated"},
        {"integer past the end", bplist({"\x13\x01"}), "truncated"},
        {"count that is no integer", bplist({"\x5F\x23" + std::string(8, 'x')}), "Bad count"},
        {"lone high surrogate", bplist({"\x61" + be(0xD800, 2)}), "Invalid UTF-16"},
        {"lone low surrogate", bplist({"\x62" + be(0xDC00, 2) + be(0x41, 2)}), "Invalid UTF-16"},
        {"reversed surrogates", bplist({"\x62" + be(0xDE00, 2) + be(0xD83D, 2)}), "Invalid UTF-16"},
        {"non-ASCII in ASCII string", bplist({"\x52\x41\xC3"}), "Non-ASCII"},
        {"integer beyond 64 bits", bplist({"\x14" + be(1, 8) + be(0, 8)}), "Integer out of range"},
        {"32-byte integer", bplist({"\x15" + std::string(32, '\0')}), "Unsupported object type 0x15"},
        {"UID", bplist({"\x80\x01"}), "Unsupported UID"},
        {"unknown marker", bplist({"\x70"}), "Unsupported object type 0x70"},
        {"2-byte real", bplist({"\x21\x00\x00"s}), "Unsupported object type 0x21"},
        {"set", bplist({"\xC0"}), "Unsupported object type 0xC0"},
        {"shared arrays expanding", bplist(laughs), "too many values"},
        {"shared data expanding", bplist({thousandRefs, bigData}), "too much data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto value = readPropertyList(c.bytes);
        ASSERT_FALSE(value.ok());
        EXPECT_EQ(value.error().category(), Error::Category::badInput);
        EXPECT_NE(value.error().message().find(c.message), std::string::npos) << value.error().message();
    }
}

// Reading on a pool splits the first large container into parts read side by side; with no size
// threshold the root splits. Whatever the input, the result is that of one thread: the values in
// their order, shared objects copied into each part, and for damaged input the first fault's reason,
// also when a part alone stays within the budgets that all parts together exceed.
TEST(PropertyList, ReadingOnAPoolGivesWhatOneThreadReads)
{
    search::WorkPool pool(3);
    const auto rootOf = [](const std::vector<int>& refs) {
        std::string array = "\xAF\x10" + std::string(1, static_cast<char>(refs.size()));
        for (int ref : refs) array += static_cast<char>(ref);
        return array;
    };
    std::vector<std::string> strings{""};  // 40 distinct strings after the root
    std::vector<int> stringRefs;
    for (int i = 1; i <= 40; ++i) {
        strings.push_back("\x52" + std::string(1, static_cast<char>('a' + i % 26)) +
                          static_cast<char>('A' + i / 26));
        stringRefs.push_back(i);
    }
    strings[0] = rootOf(stringRefs);
    wire::Array expectedStrings;
    for (int i = 1; i <= 40; ++i)
        expectedStrings.push_back(std::string(1, static_cast<char>('a' + i % 26)) +
                                  static_cast<char>('A' + i / 26));

    // Element 20 of the root holds an array holding the root; element 30 an array holding itself.
    std::vector<int> refs(40, 1);
    refs[20] = 2;
    const auto throughRoot = bplist({rootOf(refs), "\x10\x07", "\xA1\x00"s});
    refs[20] = 1;
    refs[30] = 2;
    const auto itself = bplist({rootOf(refs), "\x10\x07", "\xA1\x02"});
    // Elements 10 and 30 are damaged in different ways: the first one's reason is given.
    refs.assign(40, 1);
    refs[10] = 2;
    refs[30] = 3;
    const auto twoFaults = bplist({rootOf(refs), "\x10\x07", "\x70", "\x80\x01"});
    // Each element expands to 2,251 values: 40 of them pass the budget, a part's share does not.
    std::string wide = "\xAF\x10\xFA" + std::string(250, '\x02');
    std::string wider = "\xAF\x10\x08" + std::string(8, '\x03');
    const auto expanding = bplist({rootOf(std::vector<int>(40, 1)), wide, wider, "\x10\x01"});
    // The same with a damaged last or first element: one thread meets the budget or the fault first.
    refs.assign(40, 1);
    refs[39] = 4;
    const auto expandingThenDamaged = bplist({rootOf(refs), wide, wider, "\x10\x01", "\x70"});
    refs[39] = 1;
    refs[0] = 4;
    const auto damagedThenExpanding = bplist({rootOf(refs), wide, wider, "\x10\x01", "\x70"});
    // A string damaged within (no count of values sees it) before them: refused for the expansion.
    const auto badTextThenExpanding = bplist({rootOf(refs), wide, wider, "\x10\x01", "\x61" + be(0xDC00, 2)});
    // 100 elements naming one data object of 1 MiB: 100 MiB, past the budget of data together only.
    std::string hundred = "\xAF\x10\x64" + std::string(100, '\x01');
    const auto bigData = bplist({hundred, "\x4F\x12" + be(1 << 20, 4) + std::string(1 << 20, 'x')});
    // Element 5 starts a chain of 1100 arrays (2-byte references throughout).
    std::string chainRoot = "\xAF\x10\x28";
    for (int i = 0; i < 40; ++i) chainRoot += be(i == 5 ? 2 : 1, 2);
    std::vector<std::string> chain{chainRoot, "\x10\x07"};
    for (int i = 2; i < 1102; ++i)
        chain.push_back(i + 1 < 1102 ? "\xA1" + be(i + 1, 2) : std::string("\xA0"));

    const auto project = writePropertyList(encodeProject(test::makeSampleProject()));
    ASSERT_TRUE(project.ok());
    const struct {
        const char* name;
        std::string bytes;
        std::optional<Value> expected;  // for input that reads
        const char* message;            // for input that doesn't
    } cases[] = {
        {"40 distinct strings", bplist(strings), Value(expectedStrings), nullptr},
        {"one dictionary shared by every element",
         bplist({rootOf(std::vector<int>(40, 1)), "\xD1\x02\x03", "\x51k", "\x10\x05"}),
         Value(wire::Array(40, Value(wire::Object{{"k", 5}}))), nullptr},
        {"a project", *project, std::nullopt, nullptr},
        {"an element holding the root", throughRoot, std::nullopt, "Reference cycle at offset"},
        {"an element holding itself", itself, std::nullopt, "Reference cycle at offset"},
        {"two damaged elements", twoFaults, std::nullopt, "Unsupported object type 0x70"},
        {"elements expanding together", expanding, std::nullopt, "too many values"},
        {"elements expanding, then a damaged one", expandingThenDamaged, std::nullopt, "too many values"},
        {"a damaged element, then expanding ones", damagedThenExpanding, std::nullopt,
         "Unsupported object type 0x70"},
        {"a damaged string, then expanding elements", badTextThenExpanding, std::nullopt, "too many values"},
        {"data expanding together", bigData, std::nullopt, "too much data"},
        {"a chain too deep in one element", bplist(chain, 0, 2), std::nullopt,
         "Nesting deeper than 1024 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto alone = readPropertyList(c.bytes);
        const auto parted = readPropertyList(c.bytes, {&pool, 0});
        if (c.message) {
            ASSERT_FALSE(alone.ok());
            ASSERT_FALSE(parted.ok());
            EXPECT_NE(alone.error().message().find(c.message), std::string::npos) << alone.error().message();
            EXPECT_EQ(parted.error().message(), alone.error().message());
            continue;
        }
        ASSERT_TRUE(alone.ok()) << alone.error().message();
        ASSERT_TRUE(parted.ok()) << parted.error().message();
        if (c.expected) {
            EXPECT_EQ(*alone, *c.expected);
        }
        EXPECT_EQ(*parted, *alone);
        EXPECT_EQ(*writePropertyList(*parted), *writePropertyList(*alone));
    }
}

// Levels of containers whose two elements are both the one container of the level below, down to
// an integer: a file of a few hundred bytes that expands to 2^levels copies of the integer.
std::string sharedLevels(int levels, bool dictionaries)
{
    std::vector<std::string> objects;
    const std::string keys{static_cast<char>(levels + 1), static_cast<char>(levels + 2)};
    for (int level = 0; level < levels; ++level) {
        const std::string below(2, static_cast<char>(level + 1));
        objects.push_back(dictionaries ? "\xD2" + keys + below : "\xA2" + below);
    }
    objects.push_back("\x10\x01");
    if (dictionaries)
        objects.insert(objects.end(), {"\x51"
                                       "a",
                                       "\x51"
                                       "b"});
    return bplist(objects);
}

Value sharedLevelsValue(int levels, bool dictionaries)
{
    Value value = 1;
    for (int level = 0; level < levels; ++level)
        value =
            dictionaries ? Value(wire::Object{{"a", value}, {"b", value}}) : Value(wire::Array{value, value});
    return value;
}

// An array naming `refs` times an array naming `refs` times one string object: a file of about
// 2 * refs bytes that expands to refs^2 copies of the string.
std::string sharedText(const std::string& textObject, int refs)
{
    const std::string count = refs < 256 ? "\x10"s + static_cast<char>(refs) : "\x11" + be(refs, 2);
    return bplist(
        {"\xAF" + count + std::string(refs, '\x01'), "\xAF" + count + std::string(refs, '\x02'), textObject});
}

std::string asciiObject(const std::string& text)
{
    const std::string count =
        text.size() < 256 ? "\x10"s + static_cast<char>(text.size()) : "\x11" + be(text.size(), 2);
    return "\x5F" + count + text;
}

// `units` times U+00E9 in UTF-16.
std::string utf16Object(int units)
{
    std::string object = "\x6F\x10"s + static_cast<char>(units);
    for (int i = 0; i < units; ++i) object += be(0xE9, 2);
    return object;
}

std::string dataObject(std::size_t bytes)
{
    return "\x4F\x11" + be(bytes, 2) + std::string(bytes, '\x07');
}

// What longKeyNamedOften reads as.
Value longKeyObject(int characters, int times)
{
    std::string key;
    for (int i = 0; i < characters; ++i) {
        const char32_t c = 0x4E00 + i % 0x5000;
        key += static_cast<char>(0xE0 | c >> 12);
        key += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        key += static_cast<char>(0x80 | (c & 0x3F));
    }
    return wire::Object(static_cast<std::size_t>(times), {key, Value(1)});
}

Value sharedTextValue(const std::string& text, int refs)
{
    return wire::Array(refs, Value(wire::Array(refs, Value(text))));
}

// An array naming `times` times one array of `elements` distinct integers (4-byte references): a file
// large enough that what its sharing adds is bounded by its size rather than by the floor.
std::string sharedLargeArray(int times, int elements)
{
    std::string root = "\xAF\x11" + be(times, 2);
    for (int i = 0; i < times; ++i) root += be(1, 4);
    std::string array = "\xAF\x12" + be(elements, 4);
    std::vector<std::string> objects{root, ""};
    for (int i = 0; i < elements; ++i) {
        array += be(2 + i, 4);
        objects.push_back("\x11" + be(i, 2));
    }
    objects[1] = array;
    return bplist(objects, 0, 4);
}

Value sharedLargeArrayValue(int times, int elements)
{
    wire::Array array;
    for (int i = 0; i < elements; ++i) array.push_back(i);
    return wire::Array(times, Value(array));
}

// The files that expand past the budget are kept in both property-list fuzz corpora: each is the
// output of the function named here.
TEST(PropertyList, KeepsTheExpandingShapesInTheFuzzCorpora)
{
    const std::string arrays60 = sharedLevels(60, false);
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"shared-sub-arrays", arrays60},
        {"shared-sub-arrays-18", sharedLevels(18, false)},
        {"shared-sub-arrays-top-42", patchTrailer(arrays60, 16, 42, 8)},
        {"shared-text-ascii", sharedText(asciiObject(std::string(64, 'x')), 1000)},
        {"shared-text-utf16", sharedText(utf16Object(64), 1000)},
        {"long-key-named-often", lumisk::test::longKeyNamedOften(2000, 1000)},
        {"data-named-often", lumisk::test::dataNamedOften(64, 17, 4096)},
    };
    for (const auto& file : files) {
        for (const auto& [folder, extension] :
             {std::pair{"PropertyListFuzz", ".plist"}, std::pair{"ProjectFileFuzz", ".lumisk"}}) {
            SCOPED_TRACE(std::string(folder) + "/" + file.name + extension);
            const std::string kept =
                lumisk::test::readFile(std::string(LUMISK_TEST_SUPPORT_DIR "/../../fuzz/corpus/") + folder +
                                       "/" + file.name + extension);
            EXPECT_EQ(kept, file.bytes);
        }
    }
}

// A shared object is decoded again wherever it is named, and every copy of every value and every
// byte of a string, key or data counts against the budget: twice the values the file holds with no
// container shared, 64 bytes for each byte of the file, with a floor of 16,384 values and 1 MiB. The
// shapes just inside are read, those past it refused, on one thread and on a pool alike, and the pool
// gives what one thread gives. Copies are counted before they are made, so that a file naming 2^200 of
// them is refused at once; what a file within the budget expands to is bounded by its size.
TEST(PropertyList, ReadsOrRefusesWhatSharedObjectsExpandTo)
{
    search::WorkPool pool(3);
    const std::string text64(64, 'x');
    const std::string text4k(4096, 'x');
    const std::string e64 = [] {
        std::string text;
        for (int i = 0; i < 64; ++i) text += "é";
        return text;
    }();
    const char* tooMany = "The property list expands to too many values";
    const char* tooMuch = "The property list expands to too much data";
    const struct {
        const char* name;
        std::string bytes;
        std::optional<Value> expected;  // for a file that reads
        const char* message;            // for one that doesn't
    } cases[] = {
        {"arrays, 2^13 copies: read", sharedLevels(13, false), sharedLevelsValue(13, false), nullptr},
        {"arrays, 2^14 copies: past the floor", sharedLevels(14, false), std::nullopt, tooMany},
        {"arrays, 2^18 copies in 115 bytes", sharedLevels(18, false), std::nullopt, tooMany},
        {"arrays, 2^60 copies", sharedLevels(60, false), std::nullopt, tooMany},
        {"arrays, 2^60 copies read from level 42", patchTrailer(sharedLevels(60, false), 16, 42, 8),
         std::nullopt, tooMany},
        {"arrays, 2^200 copies", sharedLevels(200, false), std::nullopt, tooMany},
        {"dictionaries, 2^12 copies: read", sharedLevels(12, true), sharedLevelsValue(12, true), nullptr},
        {"dictionaries, 2^13 copies", sharedLevels(13, true), std::nullopt, tooMany},
        {"dictionaries, 2^60 copies", sharedLevels(60, true), std::nullopt, tooMany},
        {"64 ASCII bytes, 14,400 copies: read", sharedText(asciiObject(text64), 120),
         sharedTextValue(text64, 120), nullptr},
        {"64 ASCII bytes, a million copies", sharedText(asciiObject(text64), 1000), std::nullopt, tooMany},
        {"64 UTF-16 units, 8,100 copies: read", sharedText(utf16Object(64), 90), sharedTextValue(e64, 90),
         nullptr},
        {"64 UTF-16 units, a million copies", sharedText(utf16Object(64), 1000), std::nullopt, tooMany},
        {"4 KiB of ASCII named 3,000 times: 12 MB",
         bplist({"\xAF\x11" + be(3000, 2) + std::string(3000, '\x01'), asciiObject(text4k)}), std::nullopt,
         tooMuch},
        {"1 MiB of ASCII named 300 times",
         bplist({"\xAF\x11" + be(300, 2) + std::string(300, '\x01'),
                 lumisk::test::asciiTextObject(std::string(1 << 20, 'x'))}),
         std::nullopt, tooMuch},
        {"a key of 2,000 CJK characters (6,000 bytes) named 200 times: read",
         lumisk::test::longKeyNamedOften(2000, 200), longKeyObject(2000, 200), nullptr},
        {"a key of 2,000 CJK characters (6,000 bytes) named 230 times",
         lumisk::test::longKeyNamedOften(2000, 230), std::nullopt, tooMuch},
        {"a key of 2,000 CJK characters named 1,000 times", lumisk::test::longKeyNamedOften(2000, 1000),
         std::nullopt, tooMuch},
        {"4 KiB of data named 16 x 20 times: read", lumisk::test::dataNamedOften(16, 20, 4096),
         wire::Array(16, Value(wire::Array(20, Value(wire::Bytes(4096, 7))))), nullptr},
        {"4 KiB of data named 16 x 21 times", lumisk::test::dataNamedOften(16, 21, 4096), std::nullopt,
         tooMuch},
        {"4 KiB of data named 64 x 17 times", lumisk::test::dataNamedOften(64, 17, 4096), std::nullopt,
         tooMuch},
        {"4 KiB of ASCII, 256 times through copies of an array: read", sharedText(asciiObject(text4k), 16),
         sharedTextValue(text4k, 16), nullptr},
        {"4 KiB of ASCII, 1,024 times through copies of an array", sharedText(asciiObject(text4k), 32),
         std::nullopt, tooMuch},
        {"4 KiB of ASCII, 14,400 times through copies of an array: 59 MB in records",
         sharedText(asciiObject(text4k), 120), std::nullopt, tooMuch},
        {"4 KiB of data, 14,400 copies: 59 MB", sharedText(dataObject(4096), 120), std::nullopt, tooMuch},
        {"4 KiB of data, 256 copies: read", sharedText(dataObject(4096), 16),
         wire::Array(16, Value(wire::Array(16, Value(wire::Bytes(4096, 7))))), nullptr},
        {"a large array named 3 times: past the floor, within the file's share", sharedLargeArray(3, 50'000),
         sharedLargeArrayValue(3, 50'000), nullptr},
        {"a large array named 8 times", sharedLargeArray(8, 50'000), std::nullopt, tooMany},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [how, reading] :
             {std::pair{"one thread", PropertyListReading{}},
              std::pair{"pool, split at the root", PropertyListReading{&pool, 0}}}) {
            SCOPED_TRACE(how);
            const auto value = readPropertyList(c.bytes, reading);
            if (c.message) {
                ASSERT_FALSE(value.ok());
                EXPECT_EQ(value.error().message(), c.message);
                continue;
            }
            ASSERT_TRUE(value.ok()) << value.error().message();
            EXPECT_EQ(*value, *c.expected);
        }
    }
}

// Files that name one object from many places, as much as the budget allows, write back with the
// object written once more whenever the copies reading makes of it would pass what the written bytes
// grant: no larger than the file and the floor's share (1 MiB / 64), and they read back the same. The
// 4 KB text named from 1,152 places reads after 60,000 bytes no object names, not after the 7,000 of
// the kept fuzz input.
TEST(PropertyList, WhatReadsWritesBackAtACostItsSizeBounds)
{
    const std::string text(4096, 't');
    std::string inner = "\xAF\x10\x12" + std::string(18, '\x02');
    std::string root = "\xAF\x10\x40" + std::string(64, '\x01');
    const std::string named1152 = bplist({root, inner, asciiObject(text)});
    const std::string kept = padded(named1152, 7000);
    EXPECT_EQ(kept.size(), 11'234u);
    EXPECT_EQ(lumisk::test::readFile(LUMISK_TEST_SUPPORT_DIR "/../../fuzz/corpus/PropertyListFuzz/"
                                                             "shared-text-padded.plist"),
              kept);
    const auto refused = readPropertyList(kept);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "The property list expands to too much data");
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"a 4 KB text named from 1,152 places after 60,000 bytes no object names", padded(named1152, 60'000)},
        {"a key of 2,000 CJK characters named 200 times", lumisk::test::longKeyNamedOften(2000, 200)},
        {"4 KiB of data named 16 x 20 times", lumisk::test::dataNamedOften(16, 20, 4096)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = readPropertyList(c.bytes);
        ASSERT_TRUE(read) << read.error().message();
        const auto written = writePropertyList(*read);
        ASSERT_TRUE(written) << written.error().message();
        EXPECT_LT(written->size(), c.bytes.size() + (std::size_t{1} << 20) / 64 + 8192);
        const auto again = readPropertyList(*written);
        ASSERT_TRUE(again) << again.error().message();
        EXPECT_EQ(*again, *read);
    }
}

// A long key, text or data object named from more places than the floor and one copy's share allow is
// written again as often as needed, so the tree reads back whatever it names; one of at most 64 bytes
// is written once.
TEST(PropertyList, ALongObjectNamedFromManyPlacesReadsBack)
{
    std::string cjk;
    for (int i = 0; i < 700; ++i) cjk += "\xE6\xB0\xB4";  // 2,100 bytes, 700 UTF-16 units
    const std::string key64(64, 'k');
    const struct {
        const char* name;
        Value value;
        std::size_t most;  // the file's size at most
    } cases[] = {
        {"a key of 64 bytes", wire::Array(3000, Value(wire::Object{{key64, 1}})), 40'000},
        {"a key of 65 bytes", wire::Array(3000, Value(wire::Object{{std::string(65, 'k'), 1}})), 40'000},
        {"a key of 2,000 bytes", wire::Array(3000, Value(wire::Object{{std::string(2000, 'k'), 1}})),
         200'000},
        {"a text of 20,000 bytes", wire::Array(1000, Value(std::string(20'000, 't'))), 400'000},
        {"a UTF-16 text of 700 units", wire::Array(20'000, Value(cjk)), 900'000},
        {"data of 20,000 bytes", wire::Array(1000, Value(wire::Bytes(20'000, 9))), 400'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto written = writePropertyList(c.value);
        ASSERT_TRUE(written) << written.error().message();
        EXPECT_LT(written->size(), c.most);
        const auto read = readPropertyList(*written);
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(*read, c.value);
    }
}

TEST(PropertyList, RejectsEveryTruncation)
{
    const std::string valid = *writePropertyList(sampleRecord(3));
    for (std::size_t size = 0; size < valid.size(); ++size)
        EXPECT_FALSE(readPropertyList(std::string_view(valid).substr(0, size)).ok()) << size;
}

// Runs the interop script; false when python3 can't be started.
bool runPython(std::vector<std::string> args, int& status)
{
    args.insert(args.begin(), {"python3", std::string(LUMISK_TEST_SUPPORT_DIR) + "/check_plist.py"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) return false;
    if (waitpid(pid, &status, 0) != pid) return false;
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
}

TEST(PropertyList, PlistlibReadsWhatWeWriteAndWeReadWhatItWrites)
{
    lumisk::test::TempDir dir;
    wire::Array records;
    for (int i = 0; i < 300; ++i) records.push_back(sampleRecord(i));
    const Value value = wire::Object{
        {"records", records},
        {"texts", wire::Array{"", "plain", "Grüße – 日本 😀", std::string("a\0b", 3), std::string(40, 'z')}},
        {"ints",
         wire::Array{0, 255, 256, 65535, 65536, std::int64_t{1} << 32, -1,
                     std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}},
        {"reals", realArray({-0.0, 5e-324, 1e308, 0.1})},
        {"date", wire::Date{725857445.5}},
        {"data", wire::Bytes{0, 1, 0xFF}},
        {"empty",
         wire::Object{{"array", wire::Array{}}, {"object", wire::Object{}}, {"data", wire::Bytes{}}}},
    };
    const auto bytes = writePropertyList(value);
    ASSERT_TRUE(bytes.ok());
    const auto ours = dir.write("ours.plist", *bytes);
    int status = 0;
    if (!runPython({"roundtrip", ours.string(), dir.file("theirs.plist").string()}, status))
        GTEST_SKIP() << "python3 is not available";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto back = readPropertyList(lumisk::test::readFile(dir.file("theirs.plist")));
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, value);
}

TEST(PropertyList, ReadsAPlistlibSample)
{
    lumisk::test::TempDir dir;
    int status = 0;
    if (!runPython({"sample", dir.file("sample.plist").string()}, status))
        GTEST_SKIP() << "python3 is not available";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto value = readPropertyList(lumisk::test::readFile(dir.file("sample.plist")));
    ASSERT_TRUE(value.ok()) << value.error().message();
    const Value expected = wire::Object{
        {"ascii", "plain"},
        {"utf16", "Grüße – 日本 😀"},
        {"nul", std::string("a\0b", 3)},
        {"ints",
         wire::Array{0, 255, 256, 65535, 65536, std::int64_t{0xFFFFFFFF}, std::int64_t{1} << 32, -1,
                     std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}},
        {"reals", realArray({1.5, -0.0, 5e-324, 1e308})},
        {"mixed", wire::Array{1, 2.5, "x"}},
        {"date", wire::Date{725857445}},
        {"data", wire::Bytes{0, 1, 0xFF}},
        {"empty", wire::Array{}},
        {"emptyDict", wire::Object{}},
        {"flags", wire::Array{true, false}},
        {"nested", wire::Object{{"id", "a"}, {"child", wire::Object{{"id", "b"}}}}},
        {"longKeyIsLongerThanFifteen", std::string(20, 'x')},
    };
    EXPECT_EQ(*value, expected);
    EXPECT_EQ(value->find("reals")->type(), Value::Type::realArray);
}

}  // namespace
}  // namespace lumisk::model

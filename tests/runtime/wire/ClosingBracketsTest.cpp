// The closing bracket of every bracket in JSON texts whose strings are full of escapes, quotes and
// brackets, found from segment sums for segments of every size, against a plain walk of the text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lumisk/core/AtomicFile.hpp"
#include "support/TempDir.hpp"
#include "wire/ClosingBrackets.hpp"

namespace lumisk::wire {
namespace {

// A JSON string of random pieces: plain letters, escaped quotes and backslashes (runs of them),
// brackets, and \u escapes.
std::string randomString(std::mt19937& random)
{
    static const char* const pieces[] = {"a",        "[",       "]",   "{", "}", "\\\"", "\\\\",
                                         "\\\\\\\"", "\\u005c", "\\n", " ", ",", ":",    "\\\\\\\\"};
    std::string text = "\"";
    const int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) text += pieces[random() % (sizeof pieces / sizeof *pieces)];
    return text + "\"";
}

void randomValue(std::mt19937& random, int depth, std::string& out)
{
    const unsigned kind = depth > 5 ? random() % 2 : random() % 4;
    if (kind == 0) {
        out += randomString(random);
    } else if (kind == 1) {
        out += std::to_string(random() % 1000) + ".5";
    } else if (kind == 2) {
        out += '[';
        const int count = static_cast<int>(random() % 5);
        for (int i = 0; i < count; ++i) {
            if (i) out += ',';
            randomValue(random, depth + 1, out);
        }
        out += ']';
    } else {
        out += '{';
        const int count = static_cast<int>(random() % 4);
        for (int i = 0; i < count; ++i) {
            if (i) out += ',';
            out += randomString(random) + ':';
            randomValue(random, depth + 1, out);
        }
        out += '}';
    }
}

// Each opening bracket outside strings with its closing one, from a walk of the text.
std::vector<std::pair<std::size_t, std::optional<std::size_t>>> bracketPairs(const std::string& text)
{
    std::vector<std::pair<std::size_t, std::optional<std::size_t>>> pairs;
    std::vector<std::size_t> open;  // indexes into pairs
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            open.push_back(pairs.size());
            pairs.push_back({i, std::nullopt});
        } else if (c == ']' || c == '}') {
            pairs[open.back()].second = i;
            open.pop_back();
        }
    }
    return pairs;
}

TEST(ClosingBrackets, FindsEveryClosingBracketWhateverTheSegments)
{
    std::mt19937 random(11);
    std::vector<std::string> texts;
    for (int i = 0; i < 40; ++i) {
        std::string text;
        randomValue(random, 0, text);
        texts.push_back(std::move(text));
    }
    // Cut short: the brackets still open have no closing one.
    texts.push_back(texts[3].substr(0, texts[3].size() / 2));
    texts.push_back("[\"\\\\\"]");
    texts.push_back("{\"a\\\"]\":[[\"\\\\\\\\\"],{}]}");

    const test::TempDir folder;
    for (std::size_t t = 0; t < texts.size(); ++t) {
        const std::string& text = texts[t];
        const auto path = folder.write("text.json", text);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const auto pairs = bracketPairs(text);
        for (const std::uint64_t segment : {1, 2, 3, 5, 8, 13, 64, 4096}) {
            SCOPED_TRACE("text " + std::to_string(t) + ", segments of " + std::to_string(segment));
            const std::optional<ClosingBrackets> brackets =
                ClosingBrackets::scan(fd, text.size(), segment, true);
            ASSERT_TRUE(brackets.has_value());
            // Each segment's checksum, taken on the way, is that of its bytes however they are read.
            for (std::size_t at = 0; at < text.size(); at += segment) {
                ContentChecksum checksum;
                checksum.add(std::string_view(text).substr(at, segment));
                EXPECT_EQ(brackets->segmentChecksum(at / segment), checksum.value()) << "at " << at;
            }
            for (const auto& [open, close] : pairs) {
                const std::optional<std::uint64_t> found = brackets->closing(open);
                EXPECT_EQ(found.has_value(), close.has_value()) << "at " << open << ": " << text;
                if (found && close) {
                    EXPECT_EQ(*found, *close) << "at " << open << ": " << text;
                }
            }
        }
        ::close(fd);
    }
}

}  // namespace
}  // namespace lumisk::wire

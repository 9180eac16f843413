// Seeded random and mutated inputs: whatever a user pastes must tokenize, parse and convert
// without a crash, with sane token lines.

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "TypeDescription.hpp"
#include "agents/GenerableImporter.hpp"
#include "agents/GenerableParser.hpp"
#include "agents/SwiftLexer.hpp"

namespace {

namespace GI = lumisk::agents::GenerableImporter;
namespace SwiftLexer = lumisk::agents::SwiftLexer;
using lumisk::agents::testing::readFixture;

// Pieces that open, close or break the constructs the lexer and parser track.
const char* const kPieces[] = {"{",
                               "}",
                               "(",
                               ")",
                               "[",
                               "]",
                               "<",
                               ">",
                               "\"",
                               "\"\"\"",
                               "#\"",
                               "\"#",
                               "\\(",
                               "\\u{",
                               "/*",
                               "*/",
                               "///",
                               "//",
                               "\n",
                               "\r\n",
                               "#if X\n",
                               "@Generable ",
                               "@Guide(",
                               "struct S ",
                               "enum E ",
                               "case a, b(",
                               "var x: ",
                               "let y = ",
                               "func f() ",
                               "extension S ",
                               "?",
                               "->",
                               "...",
                               "..<",
                               ",",
                               ":",
                               "`",
                               "some ",
                               "[String: Int]",
                               "Optional<",
                               "description: ",
                               ".anyOf([",
                               "static ",
                               "class ",
                               "private(set) ",
                               "\xC3\xA9",
                               "\xCC\x81",
                               "\xE2\x80\xA8",
                               "\xFF",
                               "\xC3",
                               "\0"};

// Applies one to eight random edits to its own copy and returns it. All choices come from the
// generator passed in, so the same seed and fixtures give the same text. The fixtures must not be
// empty, because the splice takes a remainder by their size.
std::string mutate(std::string input, std::mt19937& random, const std::vector<std::string>& fixtures)
{
    const int steps = 1 + static_cast<int>(random() % 8);
    for (int s = 0; s < steps; ++s) {
        // Ranges from 0 to the size inclusive, so an insertion can also go at the very end.
        // Earlier steps may have emptied the input, and then 0 is the one valid position.
        const std::size_t at = input.empty() ? 0 : random() % (input.size() + 1);
        switch (random() % 6) {
            case 0:  // flip a byte
                if (!input.empty()) input[random() % input.size()] = static_cast<char>(random() % 256);
                break;
            case 1:  // insert a piece
                input.insert(at, kPieces[random() % std::size(kPieces)]);
                break;
            case 2:  // delete a span
                // A length past the end is cut to what is left, and erasing at the very end
                // removes nothing.
                if (!input.empty()) input.erase(at, random() % 64);
                break;
            case 3: {  // splice in part of a fixture
                const std::string& f = fixtures[random() % fixtures.size()];
                const std::size_t from = random() % f.size();
                input.insert(at, f.substr(from, random() % 256));
                break;
            }
            case 4:  // truncate
                // `at` is never above the size, so this can shorten the text, down to nothing, but
                // not grow it.
                input.resize(at);
                break;
            default: {  // random bytes
                std::string bytes(random() % 16, '\0');
                for (auto& b : bytes) b = static_cast<char>(random() % 256);
                // Inserting a `std::string` goes by its length, so zero bytes in it are kept.
                input.insert(at, bytes);
            }
        }
    }
    return input;
}

// Runs one input through every stage. A failed ASSERT leaves just this function, so the caller has
// to check for it.
void exercise(const std::string& input)
{
    const auto tokens = SwiftLexer::tokenize(input);
    int line = 1;
    for (const auto& t : tokens) {
        // Lines start at 1 and may repeat but not go back. Sorting and warnings rely on these
        // numbers.
        ASSERT_GE(t.line, line);
        line = t.line;
    }
    // The parser itself takes any tokens, valid UTF-8 or not.
    lumisk::agents::Parser parser(tokens);
    // Done separately because `GI::parse` refuses invalid UTF-8, so many damaged inputs would
    // otherwise never reach the parser.
    parser.parseDeclarations();

    const auto parsed = GI::parse(input);
    if (!parsed.ok()) {
        // Refusing is a valid outcome, but just as bad input. There is nothing to convert after
        // it.
        EXPECT_EQ(parsed.error().category(), lumisk::Error::Category::badInput);
        return;
    }
    const auto selectable = GI::selectableTypes(parsed.value());
    EXPECT_EQ(selectable.size() >= GI::rootTypes(parsed.value()).size(), true);
    // At most four types per input, which bounds the work when a mutation yields many.
    for (std::size_t i = 0; i < selectable.size() && i < 4; ++i) {
        EXPECT_TRUE(GI::convert(parsed.value(), selectable[i].qualifiedName).has_value());
        // With duplicate names this may convert another type than the one listed, so just the
        // presence of a result is checked.
        EXPECT_TRUE(GI::convert(parsed.value(), selectable[i].name).has_value());
    }
}

TEST(GenerableRobustness, RandomAndMutatedInputs)
{
    const std::vector<std::string> fixtures{readFixture("TripPlanner.swift"), readFixture("Edges.swift")};
    // Must hold before `mutate` runs, which would otherwise divide by a size of zero.
    ASSERT_FALSE(fixtures[0].empty());
    ASSERT_FALSE(fixtures[1].empty());
    // The seed is fixed, so a failing input number means the same input on the next run.
    std::mt19937 random(20261214);
    for (int i = 0; i < 10000; ++i) {
        std::string input;
        // One input in ten is noise and the other nine are mutated fixtures. Among the noise,
        // numbers divisible by 20 are raw bytes and the rest are pieces: 20 gives bytes, 30 gives
        // pieces.
        if (i % 10 == 0) {
            // Pure noise, of pieces or of bytes.
            const int count = static_cast<int>(random() % 200);
            for (int k = 0; k < count; ++k)
                input += i % 20 == 0 ? std::string(1, static_cast<char>(random() % 256))
                                     : std::string(kPieces[random() % std::size(kPieces)]);
        } else {
            input = mutate(fixtures[random() % fixtures.size()], random, fixtures);
        }
        SCOPED_TRACE("input #" + std::to_string(i));
        exercise(input);
        // Stops at the first broken input instead of repeating similar failures for the remaining
        // ones.
        if (HasFatalFailure()) return;
    }
}

}  // namespace

#pragma once
// The JSON back end of the value tree: the form of the runner's and exporter's request files.
// Data travels as base64 text and dates as seconds since 2001-01-01, as in the request files.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumisk/core/Error.hpp"
#include "lumisk/wire/Value.hpp"

namespace lumisk::wire {

// Compact JSON text, keys in the object's order. A number that keeps its text (Value::writtenAs) is
// written as that text; non-finite reals are written as null. Each ill-formed UTF-8 sequence in a
// string or key is written as U+FFFD, so the text is always valid JSON.
std::string toJson(const Value& value);

// Levels of a value that toIndentedJson lays out on lines of their own.
inline constexpr std::size_t kIndentedLevels = 10;

// JSON text for people and models to read: two spaces a level, one member or element a line, ": "
// after a key, empty containers as {} and []. Containers nested deeper than kIndentedLevels are
// written compactly on their line: indenting each line by its depth would make the text grow with
// the square of the depth, and this way it stays within a dozen times the compact text, however deep.
// Written without recursion.
std::string toIndentedJson(const Value& value);

// The pieces of toJson, appended to `out`: for writers that stream a large document block by block.
void appendJson(std::string& out, const Value& value);
void appendJsonString(std::string& out, std::string_view text);
void appendJsonReal(std::string& out, double value);  // null when not finite

// How parseJson reads an array of numbers. `packed`: an array of numbers only, at least one of them
// not whole, becomes one RealArray (its whole numbers as doubles) instead of a Value per element. For
// documents that carry embeddings: a 384-number array then takes 3 KB, not 15.
enum class RealArrays { asArrays, packed };

// The deepest nesting of containers a reader here takes unless told less: a compiled flow's chain of
// 10,000 steps nests about 50,000 levels. Each reader refuses a text the moment it opens a container
// past its bound, so what a deep text costs follows the bound, not the text; `depth`, when given,
// then receives the bound + 1.
inline constexpr std::size_t kMaxNesting = 100'000;

// Parses JSON text into a value tree. A key that comes twice in one object is refused, naming it
// (RepeatedKeys::refused). Whole numbers become integers (those past the 64-bit range
// become reals); a number past a double's range (1e400) is an infinity of its sign that keeps its text
// (Value::writtenAs), whatever the reader: JSON sets numbers no bound. Arrays of numbers stay arrays unless
// `reals` packs them. Nesting up to kMaxNesting is read: the reader does not recurse. Fails with
// Error::badInput naming the position on malformed text, invalid UTF-8 or deeper nesting. `depth`, when
// given, receives the deepest nesting of containers met.
Result<Value> parseJson(std::string_view text, RealArrays reals = RealArrays::asArrays,
                        std::size_t* depth = nullptr);

// How a reader takes a key that comes twice in one object: request files refuse it (which value
// was meant would be a guess); a text people type and see as JSON elsewhere takes the last value,
// at the key's first place, as most JSON readers do.
enum class RepeatedKeys { refused, lastCounts };

// parseJson for text typed by people rather than written by a program: a repeated key keeps its
// last value, at the key's first place (RepeatedKeys::lastCounts).
Result<Value> parseJsonKeepingLastRepeat(std::string_view text, std::size_t* depth = nullptr,
                                         std::size_t maxDepth = kMaxNesting);

// parseJson for values that go on to people and models (a run's input, a model's reply): each number
// keeps the text it was written in wherever writing its value would give another text
// (Value::writtenAs), and the writers here write that text. An order number or an id must reach its
// reader as it was given: read as a value alone, an id of 30 digits would lose digits, 100000.0 would
// be written 1e+05, 0.10 as 0.1, and -0 and 1e-400 as 0. A whole number from 2^63 to 2^64 − 1 is an
// unsignedInteger. Refuses nesting deeper than `maxDepth` as it gets there. A raised `stop` (when given)
// ends the reading within a few thousand values, with a `cancelled` error.
Result<Value> parseJsonAsWritten(std::string_view text, RepeatedKeys repeats, std::size_t* depth = nullptr,
                                 std::size_t maxDepth = kMaxNesting, const std::atomic<bool>* stop = nullptr);

// A JSON text laid out for people and models to read: read as parseJsonAsWritten reads it with
// RepeatedKeys::lastCounts (and failing where it fails), written as toIndentedJson writes the value.
struct IndentedText {
    std::string text;
    Value::Type root = Value::Type::null;  // the top-level value's type
    std::size_t depth = 0;                 // the deepest nesting of containers met
};
Result<IndentedText> indentedJsonAsWritten(std::string_view text, std::size_t maxDepth = kMaxNesting);

// parseJson with packed reals, for a document in memory of its own such as a mapped request file: as
// the reader goes, it gives the pages of `text` it has read back to the system (a mapped file's pages
// read from the file again after; a buffer's read as zeros), so that a large document and the values
// made of it are not both held whole. Should it need the text a second time, it reads `reload()`.
// When `stop` is given and raised, the reading ends early by throwing JsonReadStopped. Small texts
// keep their pages; for a large one, `mayRelease` (when given) is asked once first, and false reads
// it as parseJson does, giving nothing back.
struct JsonReadStopped {};
Result<Value> parseJsonReleasing(std::string_view text, std::size_t* depth,
                                 const std::function<Result<std::string>()>& reload,
                                 const std::atomic<bool>* stop = nullptr,
                                 const std::function<bool()>& mayRelease = {});

// Arrays a reader leaves out of the tree, to be read on their own later: those that are the value of
// a member named `key` and whose closing bracket `closing` finds (given the opening one; nullptr when
// it can't tell: the array is then read as usual). Each one left out is held in the tree by a
// placeholder, Value(Date{k}) (a date: no JSON text reads as one), k counting from 0 in the text's
// order, and `ranges` gets its place in the text (from its '[' to its ']' included).
struct JsonLeftOut {
    std::string key;
    std::function<const char*(const char* open)> closing;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;  // offset, length
};

// parseJson with packed reals and the arrays `leaveOut` names left out. The text outside them must be
// valid JSON; what they hold isn't looked at. When `stop` is given and raised, the reading ends early
// by throwing JsonReadStopped.
Result<Value> parseJsonLeavingOut(std::string_view text, JsonLeftOut& leaveOut, std::size_t* depth,
                                  const std::atomic<bool>* stop = nullptr);

// Standard base64 (with padding), the JSON form of data.
std::string encodeBase64(const Bytes& bytes);
std::optional<Bytes> decodeBase64(std::string_view text);

}  // namespace lumisk::wire

#include "lumisk/wire/Json.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lumisk/core/OutOfMemory.hpp"
#include "lumisk/search/WorkPool.hpp"
#include "lumisk/text/NumberText.hpp"
#include "lumisk/text/Text.hpp"

// GCC 12 reports moved-from std::variant storage as maybe-uninitialized when a Value is moved into
// a vector (a known false positive); the moves here are plain. Only for this file: a source compiled
// in one batch with it keeps the warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace lumisk::wire {

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void appendBase64(std::string& out, const Bytes& bytes)
{
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kBase64[(n >> 18) & 63];
        out += kBase64[(n >> 12) & 63];
        out += kBase64[(n >> 6) & 63];
        out += kBase64[n & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned n = bytes[i] << 16;
        out += kBase64[(n >> 18) & 63];
        out += kBase64[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kBase64[(n >> 18) & 63];
        out += kBase64[(n >> 12) & 63];
        out += kBase64[(n >> 6) & 63];
        out += '=';
    }
}

// Appends the scalar at s[i] when it is well-formed UTF-8, else U+FFFD (JSON text is UTF-8, and its
// readers refuse anything else), and moves i past it.
void appendNonAscii(std::string& out, std::string_view s, std::size_t& i)
{
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    const std::size_t start = i;
    const bool illFormed = text::nextScalar(s, i) == 0xFFFD && s.substr(start, i - start) != replacement;
    out += illFormed ? replacement : s.substr(start, i - start);
}

// Whether the 8 bytes of w are all plain string bytes: no quote, backslash, control or non-ASCII byte.
bool plainWord(std::uint64_t w)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    const auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & high; };
    return !(hasZero(w ^ (ones * '"')) | hasZero(w ^ (ones * '\\')) | ((w - ones * 0x20) & ~w & high) |
             (w & high));
}

// Printable ASCII other than the quote and the backslash stands as it is.
bool plainAscii(unsigned char c)
{
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

void appendString(std::string& out, std::string_view s)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        // Runs of plain characters go in at once: request files carry megabytes of chunk text.
        std::size_t run = i;
        while (s.size() - run >= 8) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + run, 8);
            if (!plainWord(w)) break;
            run += 8;
        }
        while (run < s.size() && plainAscii(static_cast<unsigned char>(s[run]))) ++run;
        if (run > i) {
            out.append(s.data() + i, run - i);
            i = run;
            continue;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            appendNonAscii(out, s, i);
            continue;
        }
        ++i;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

void appendReal(std::string& out, double d)
{
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buffer[text::kShortestRoom];
    out.append(buffer, text::writeShortest(buffer, d));
}

// A scalar, or a container with no elements. A number that keeps its text is written as that text.
void writeLeaf(std::string& out, const Value& v)
{
    if (const std::string* text = v.numberText()) {
        out += *text;
        return;
    }
    switch (v.type()) {
        case Value::Type::null:
            out += "null";
            break;
        case Value::Type::boolean:
            out += v.asBool() ? "true" : "false";
            break;
        case Value::Type::integer:
            out += std::to_string(v.asInteger());
            break;
        case Value::Type::unsignedInteger:
            out += std::to_string(v.asUnsigned());
            break;
        case Value::Type::real:
            appendReal(out, v.asReal());
            break;
        case Value::Type::string:
            appendString(out, v.asString());
            break;
        case Value::Type::date:
            appendReal(out, v.asDate().secondsSinceReferenceDate);
            break;
        case Value::Type::data:
            out += '"';
            appendBase64(out, v.asData());
            out += '"';
            break;
        case Value::Type::array:
            out += "[]";
            break;
        case Value::Type::realArray: {
            out += '[';
            if (v.asRealArray()) {
                bool first = true;
                for (double d : *v.asRealArray()) {
                    if (!first) out += ',';
                    first = false;
                    appendReal(out, d);
                }
            }
            out += ']';
            break;
        }
        case Value::Type::object:
            out += "{}";
            break;
    }
}

// Containers are written from a stack of those open, not by one call per level. The elements of the
// first `indentedLevels` levels go on lines of their own, indented two spaces a level, keys followed
// by ": "; deeper containers are written compactly on their line.
void write(std::string& out, const Value& root, std::size_t indentedLevels = 0)
{
    struct Open {
        const Value* container;
        std::size_t next;
        bool indented;
    };
    std::vector<Open> open;
    const auto newLine = [&out](std::size_t level) {
        out += '\n';
        out.append(level * 2, ' ');
    };
    const Value* v = &root;
    for (;;) {
        if (v) {
            const bool indented = open.size() < indentedLevels;
            if (v->type() == Value::Type::array && !v->asArray().empty()) {
                out += '[';
                open.push_back({v, 0, indented});
            } else if (v->type() == Value::Type::object && !v->asObject().empty()) {
                out += '{';
                open.push_back({v, 0, indented});
            } else if (indented && v->type() == Value::Type::realArray && v->arraySize() > 0) {
                out += '[';
                for (std::size_t i = 0; i < v->arraySize(); ++i) {
                    if (i > 0) out += ',';
                    newLine(open.size() + 1);
                    appendReal(out, (*v->asRealArray())[i]);
                }
                newLine(open.size());
                out += ']';
            } else {
                writeLeaf(out, *v);
            }
            v = nullptr;
        }
        if (open.empty()) return;
        Open& top = open.back();
        const std::size_t level = open.size();  // of the elements of `top`
        const bool isObject = top.container->isObject();
        const std::size_t count =
            isObject ? top.container->asObject().size() : top.container->asArray().size();
        if (top.next == count) {
            if (top.indented) newLine(level - 1);
            out += isObject ? '}' : ']';
            open.pop_back();
            continue;
        }
        if (top.next > 0) out += ',';
        if (top.indented) newLine(level);
        if (isObject) {
            const auto& [key, element] = top.container->asObject()[top.next++];
            appendString(out, key);
            out += top.indented ? ": " : ":";
            v = &element;
        } else {
            v = &top.container->asArray()[top.next++];
        }
    }
}

// --- reading --------------------------------------------------------------------------------------
// A reader of our own rather than a library's: the runtime travels inside exported packages that users
// build themselves, and request files are hundreds of megabytes of embeddings, so it scans strings a
// word at a time, converts numbers with from_chars, keeps its state on a heap stack (no recursion, so no
// nesting is too deep for it) and leaves the arrays of numbers for the work pool to convert.

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// The end of the number that starts at p when it follows JSON's grammar, else nullptr. `whole`: no
// fraction and no exponent.
const char* scanNumber(const char* p, const char* end, bool& whole)
{
    whole = true;
    if (p < end && *p == '-') ++p;
    if (p == end) return nullptr;
    if (*p == '0') {
        ++p;
    } else if (*p >= '1' && *p <= '9') {
        while (p < end && isDigit(*p)) ++p;
    } else {
        return nullptr;
    }
    if (p < end && *p == '.') {
        whole = false;
        if (++p == end || !isDigit(*p)) return nullptr;
        while (p < end && isDigit(*p)) ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        whole = false;
        if (++p < end && (*p == '+' || *p == '-')) ++p;
        if (p == end || !isDigit(*p)) return nullptr;
        while (p < end && isDigit(*p)) ++p;
    }
    return p;
}

// The double nearest to a number's text; false when it is too large for one. Numbers too small for one
// read as the nearest one there is (zero or a subnormal), as strtod reads them.
bool readReal(const char* first, const char* last, double& out)
{
    const auto [ptr, ec] = std::from_chars(first, last, out);
    if (ec == std::errc()) return ptr == last;
    if (ec != std::errc::result_out_of_range) return false;
    const std::string copy(first, last);
    out = std::strtod(copy.c_str(), nullptr);
    return std::isfinite(out);
}

// A number as the value tree holds it: whole numbers as integers, past the 64-bit range as reals.
bool readNumber(const char* first, const char* last, bool whole, Value& out)
{
    if (whole) {
        std::int64_t i = 0;
        const auto [ptr, ec] = std::from_chars(first, last, i);
        if (ec == std::errc() && ptr == last) {
            out = Value(i);
            return true;
        }
    }
    double d = 0;
    if (!readReal(first, last, d)) return false;
    out = Value(d);
    return true;
}

// The number read from `text` (readNumber's `out`) as a reader that keeps texts holds it: with its
// text wherever writing its value would give another one; a whole number from 2^63 to 2^64 − 1 as an
// unsignedInteger, as the model client has always read one.
Value keepingText(Value number, std::string_view text, bool whole)
{
    if (number.type() == Value::Type::integer) {
        // JSON allows no leading zeros and no '+': an integer's text is the one written for it, but "-0".
        if (text != "-0") return number;
    } else if (whole && text.front() != '-') {
        std::uint64_t u = 0;
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), u);
        if (ec == std::errc() && ptr == text.data() + text.size()) return Value(u);
    }
    if (number.type() == Value::Type::real) {
        char buffer[text::kShortestRoom];
        if (std::string_view(buffer, text::writeShortest(buffer, number.asReal())) == text) return number;
    }
    return Value::writtenAs(std::move(number), std::string(text));
}

// A number JSON allows past a double's range (1e400, an integer of 400 digits): an infinity of its sign
// that keeps its text, so that every writer writes it back as it came and a comparison reads its
// digits. Every reader takes it so, not only those that keep texts: a refusal would call a valid
// document malformed, and an infinity alone would be written as null.
Value pastDoubles(std::string_view text)
{
    const double infinity = std::numeric_limits<double>::infinity();
    return Value::writtenAs(Value(text.front() == '-' ? -infinity : infinity), std::string(text));
}

// Reads "num, num, ... ]" (an array after its '[') into a RealArray when it holds numbers only, at least
// one of them not whole. Returns the end (after the ']'), else nullptr.
const char* readNumberArray(const char* p, const char* end, std::vector<double>& reals, Value& out)
{
    reals.clear();
    bool sawFraction = false;
    for (;;) {
        while (p < end && isSpace(*p)) ++p;
        bool whole = false;
        const char* numberEnd = scanNumber(p, end, whole);
        if (!numberEnd) return nullptr;
        double d = 0;
        if (!readReal(p, numberEnd, d)) return nullptr;
        reals.push_back(d);
        sawFraction |= !whole;
        p = numberEnd;
        while (p < end && isSpace(*p)) ++p;
        if (p == end) return nullptr;
        if (*p == ']') break;
        if (*p != ',') return nullptr;
        ++p;
    }
    // Whole numbers only keep their exact values: the caller reads them as integers.
    if (!sawFraction) return nullptr;
    out = Value(std::make_shared<const RealVector>(reals.begin(), reals.end()));
    return p + 1;
}

// Whether the 8 bytes of w all lie in '+' … '9' (digits, '+', ',', '-', '.', and '/', which the
// conversion refuses): most of an embedding's text, skipped a word at a time.
bool digitsWord(std::uint64_t w)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    if (w & high) return false;
    // With no byte at 0x80 or above, adding sets a byte's top bit exactly when it is at least the bound.
    const std::uint64_t atLeastPlus = w + ones * (0x80 - '+');
    const std::uint64_t pastNine = w + ones * (0x80 - ('9' + 1));
    return (atLeastPlus & ~pastNine & high) == high;
}

// The length of the well-formed UTF-8 sequence at p (a lead byte of 0x80 or more), or 0.
std::size_t utf8Length(const unsigned char* p, const unsigned char* end)
{
    const unsigned char c = p[0];
    std::size_t n = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - p) < n) return 0;
    if (p[1] < low || p[1] > high) return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return n;
}

// The encoding whose byte order mark starts `text`, other than UTF-8's; empty for none. UTF-32's
// first: its little-endian mark begins as UTF-16's does.
std::string_view byteOrderMarkEncoding(std::string_view text)
{
    using namespace std::string_view_literals;
    if (text.starts_with("\xFF\xFE\0\0"sv) || text.starts_with("\0\0\xFE\xFF"sv)) return "UTF-32";
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return "UTF-16";
    return {};
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Told how many bytes from the start of the text the reader no longer needs.
using TextRelease = std::function<void(std::size_t)>;

// Deferred arrays converted at once: enough for the work pool to share, few enough that the text they
// were read from is released soon after.
constexpr std::size_t kArraysPerBatch = 8192;

class MalformedJson {
public:
    MalformedJson(std::size_t at, std::string what) : at(at), what(std::move(what)) {}
    std::size_t at;
    std::string what;
};

struct NestedTooDeep {
    std::size_t at;
    std::size_t most;
};

class Reader {
public:
    // `defer`: arrays of numbers are found but converted later, a batch at a time side by side;
    // `release`, when given, is told after each batch how much of the text is no longer needed;
    // `leaveOut`, when given, names arrays that are not read (JsonLeftOut); `stop`, when given and
    // raised, ends the reading at the next deferred array or within kValuesBetweenChecks values
    // (JsonReadStopped); `keepNumberTexts`: each number keeps its text (keepingText).
    Reader(std::string_view text, RealArrays reals, bool defer, const TextRelease* release = nullptr,
           JsonLeftOut* leaveOut = nullptr, const std::atomic<bool>* stop = nullptr,
           RepeatedKeys repeats = RepeatedKeys::refused, bool keepNumberTexts = false,
           std::size_t maxDepth = kMaxNesting)
        : begin_(text.data()),
          end_(text.data() + text.size()),
          pack_(reals == RealArrays::packed),
          defer_(defer),
          release_(release),
          leaveOut_(leaveOut),
          stop_(stop),
          lastRepeatCounts_(repeats == RepeatedKeys::lastCounts && !defer),
          keepNumberTexts_(keepNumberTexts),
          maxDepth_(maxDepth)
    {
    }

    // The value tree; nullopt when a deferred array turned out not to be one of numbers only (read
    // the text again without deferring: that reading names the fault).
    std::optional<Value> read(std::size_t* depth)
    {
        depthOut_ = depth;
        p_ = begin_;
        readDocument();
        if (depth) *depth = deepest_;
        Value root = std::move(values_.back());
        values_.clear();
        for (const Placed& placed : placed_) jobs_[placed.job].target = &root;
        placed_.clear();
        convertBatch();
        if (!converted_) return std::nullopt;
        for (Job& job : jobs_) *job.target = std::move(job.result);
        return root;
    }

private:
    struct Frame {
        bool object;
        std::size_t firstValue;  // in values_
    };
    // An array of numbers left for later, its value once converted, and where that is to go.
    struct Job {
        const char* first;
        const char* last;
        Value* target = nullptr;
        Value result;
    };
    // A deferred array's place in values_ until its container closes.
    struct Placed {
        std::size_t index;
        std::size_t job;
    };

    // Names what stands at `at` instead of `what` when it is something a person would not guess from
    // the general complaint: a byte order mark, a NUL byte, a comment.
    [[noreturn]] void fail(const char* at, std::string what) const
    {
        if (std::optional<std::string> stray = strayText(at)) what = std::move(*stray);
        throw MalformedJson(static_cast<std::size_t>(at - begin_), std::move(what));
    }

    std::optional<std::string> strayText(const char* at) const
    {
        if (at >= end_) return std::nullopt;
        const std::string_view rest(at, static_cast<std::size_t>(end_ - at));
        if (at == begin_ && rest.starts_with("\xEF\xBB\xBF"))
            return "the text starts with a UTF-8 byte order mark, which JSON doesn't allow; save it as UTF-8 "
                   "without one";
        if (at == begin_)
            if (const std::string_view encoding = byteOrderMarkEncoding(rest); !encoding.empty()) {
                std::string why = "the text starts with a ";
                why.append(encoding).append(" byte order mark: it was saved as ").append(encoding);
                why += ", and JSON text is UTF-8; save it as UTF-8";
                return why;
            }
        if (*at == '\0')
            return "a NUL byte, which JSON text can't hold (a file saved as UTF-16 has one in every other "
                   "byte; save it as UTF-8)";
        if (rest.starts_with("//") || rest.starts_with("/*"))
            return "a comment, which JSON doesn't allow; remove it";
        return std::nullopt;
    }

    void skipSpace()
    {
        while (p_ < end_ && isSpace(*p_)) ++p_;
    }

    void expectWord(std::string_view word)
    {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            fail(p_, "invalid literal");
        p_ += word.size();
    }

    // The string that starts at p_ (its quote), into out.
    void readString(std::string& out)
    {
        const char* const open = p_;
        ++p_;
        const char* run = p_;
        out.clear();
        for (;;) {
            while (end_ - p_ >= 8) {
                std::uint64_t w;
                std::memcpy(&w, p_, 8);
                if (!plainWord(w)) break;
                p_ += 8;
            }
            if (p_ == end_) fail(open, "unterminated string");
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                out.append(run, p_);
                ++p_;
                return;
            }
            if (c >= 0x80) {
                const std::size_t n = utf8Length(reinterpret_cast<const unsigned char*>(p_),
                                                 reinterpret_cast<const unsigned char*>(end_));
                if (n == 0) fail(p_, "invalid UTF-8 in a string");
                p_ += n;
                continue;
            }
            if (c < 0x20) fail(p_, "a control character must be escaped in a string");
            if (c != '\\') {
                ++p_;
                continue;
            }
            out.append(run, p_);
            readEscape(out);
            run = p_;
        }
    }

    unsigned readHex4()
    {
        if (end_ - p_ < 4) fail(p_, "incomplete \\u escape");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hexDigit(p_[i]);
            if (d < 0) fail(p_, "invalid \\u escape");
            v = v << 4 | static_cast<unsigned>(d);
        }
        p_ += 4;
        return v;
    }

    void readEscape(std::string& out)
    {
        const char* const at = p_;
        if (++p_ == end_) fail(at, "unterminated string");
        const char e = *p_++;
        switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                return;
            case 'b':
                out += '\b';
                return;
            case 'f':
                out += '\f';
                return;
            case 'n':
                out += '\n';
                return;
            case 'r':
                out += '\r';
                return;
            case 't':
                out += '\t';
                return;
            case 'u':
                break;
            default:
                fail(at, "invalid escape");
        }
        char32_t c = readHex4();
        if (c >= 0xDC00 && c <= 0xDFFF) fail(at, "a low surrogate without a high one");
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
                fail(at, "a high surrogate without a low one");
            p_ += 2;
            const char32_t low = readHex4();
            if (low < 0xDC00 || low > 0xDFFF) fail(at, "a high surrogate without a low one");
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        }
        text::appendUtf8(out, c);
    }

    // A scalar or the opening of a container, at p_.
    void readValue()
    {
        // A document of millions of small values takes seconds, arrays of numbers or not.
        if (stop_ && ++valuesSinceCheck_ == kValuesBetweenChecks) {
            valuesSinceCheck_ = 0;
            if (stopped()) throw JsonReadStopped{};
        }
        skipSpace();
        if (p_ == end_) fail(p_, "a value was expected");
        switch (*p_) {
            case '{':
                ++p_;
                open(true);
                return;
            case '[':
                if (leaveOut_ && leftOut()) return;
                ++p_;
                if (pack_ && readNumbers()) return;
                open(false);
                return;
            case '"':
                readString(scratch_);
                values_.emplace_back(scratch_);
                return;
            case 't':
                expectWord("true");
                values_.emplace_back(true);
                return;
            case 'f':
                expectWord("false");
                values_.emplace_back(false);
                return;
            case 'n':
                expectWord("null");
                values_.emplace_back();
                return;
            default: {
                bool whole = false;
                const char* numberEnd = scanNumber(p_, end_, whole);
                if (!numberEnd) fail(p_, "invalid number");
                const std::string_view text(p_, static_cast<std::size_t>(numberEnd - p_));
                Value number;
                if (!readNumber(p_, numberEnd, whole, number))
                    number = pastDoubles(text);
                else if (keepNumberTexts_)
                    number = keepingText(std::move(number), text, whole);
                values_.push_back(std::move(number));
                p_ = numberEnd;
            }
        }
    }

    // An array of numbers only, after its '[': read or deferred whole. False (p_ unmoved) for another
    // array, which is read element by element.
    bool readNumbers()
    {
        const char* q = p_;
        while (q < end_ && isSpace(*q)) ++q;
        if (q == end_ || !(isDigit(*q) || *q == '-')) return false;
        if (defer_) {
            // Characters that may make up numbers and their separators; the conversion checks the rest.
            const char* last = q;
            while (end_ - last >= 8) {
                std::uint64_t w;
                std::memcpy(&w, last, 8);
                if (!digitsWord(w)) break;
                last += 8;
            }
            while (last < end_ && numberByte(*last)) ++last;
            if (last == end_ || *last != ']') return false;
            // A stopped runner waits for this reading to end: it must end within a few arrays.
            if (stopped()) throw JsonReadStopped{};
            placed_.push_back({values_.size(), jobs_.size()});
            jobs_.push_back({q, last, nullptr, Value()});
            values_.emplace_back();
            p_ = last + 1;
            if (jobs_.size() - convertedJobs_ >= kArraysPerBatch) convertBatch();
            return true;
        }
        Value array;
        const char* after = readNumberArray(q, end_, reals_, array);
        if (!after) return false;
        values_.push_back(std::move(array));
        p_ = after;
        return true;
    }

    // An array under the key that is left out, at p_: a placeholder stands in its place and the reader
    // goes on after its closing bracket. False when the array isn't one, or its end isn't known.
    bool leftOut()
    {
        if (frames_.empty() || !frames_.back().object || keys_.back() != leaveOut_->key) return false;
        const char* close = leaveOut_->closing(p_);
        if (!close || close <= p_ || close >= end_ || *close != ']') return false;
        const std::size_t first = static_cast<std::size_t>(p_ - begin_);
        values_.emplace_back(Date{static_cast<double>(leaveOut_->ranges.size())});
        leaveOut_->ranges.push_back({first, static_cast<std::size_t>(close + 1 - begin_) - first});
        p_ = close + 1;
        return true;
    }

    static bool numberByte(char c)
    {
        return isDigit(c) || c == ',' || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E' ||
               isSpace(c);
    }

    // Refused the moment it goes past the bound: reading on first would cost what the text makes it.
    void open(bool object)
    {
        if (frames_.size() >= maxDepth_) {
            if (depthOut_) *depthOut_ = maxDepth_ + 1;
            throw NestedTooDeep{static_cast<std::size_t>(p_ - 1 - begin_), maxDepth_};
        }
        frames_.push_back({object, values_.size()});
        deepest_ = std::max(deepest_, frames_.size());
    }

    void readKey()
    {
        skipSpace();
        if (p_ == end_ || *p_ != '"') fail(p_, "a key was expected");
        keyAt_.push_back(static_cast<std::size_t>(p_ - begin_));
        readString(keys_.emplace_back());
        skipSpace();
        if (p_ == end_ || *p_ != ':') fail(p_, "':' was expected after a key");
        ++p_;
    }

    // A key twice in one object: which of its values counts would be a guess, so the text is refused,
    // naming the key where it comes the second time. Small objects are compared pairwise; larger ones
    // go through a map in text order, the first key already in it being the earliest repeat.
    void refuseRepeatedKeys(std::size_t firstKey, std::size_t count) const
    {
        if (count < 2) return;
        std::optional<std::pair<std::size_t, std::size_t>> repeated;  // first and second occurrence
        if (count <= 16) {
            for (std::size_t i = firstKey + 1; i < firstKey + count && !repeated; ++i)
                for (std::size_t j = firstKey; j < i && !repeated; ++j)
                    if (keys_[i] == keys_[j]) repeated = {j, i};
        } else {
            std::unordered_map<std::string_view, std::size_t> seen;  // key -> where it first came
            seen.reserve(count);
            for (std::size_t i = firstKey; i < firstKey + count; ++i) {
                const auto [at, added] = seen.try_emplace(keys_[i], i);
                if (!added) {
                    repeated = {at->second, i};
                    break;
                }
            }
        }
        if (!repeated) return;
        std::string key;
        const std::string& name = keys_[repeated->second];
        appendString(key, std::string_view(name).substr(0, 120));
        fail(begin_ + keyAt_[repeated->second],
             "the key " + key + " comes twice in one object (first at byte " +
                 std::to_string(keyAt_[repeated->first]) + "); remove one of them");
    }

    // A key that comes again gives its value to the key's first place, and the later member goes.
    // Only for readings that defer nothing: a deferred array's place counts members as the text has them.
    static void keepLastOfRepeats(Object& object)
    {
        if (object.size() < 2) return;
        std::unordered_map<std::string_view, std::size_t> first;  // key -> its first place
        first.reserve(object.size());
        std::vector<bool> later(object.size(), false);
        bool any = false;
        for (std::size_t i = 0; i < object.size(); ++i) {
            const auto [at, added] = first.try_emplace(object[i].first, i);
            if (added) continue;
            object[at->second].second = std::move(object[i].second);
            later[i] = true;
            any = true;
        }
        if (!any) return;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < object.size(); ++i)
            if (!later[i]) {
                if (kept != i) object[kept] = std::move(object[i]);
                ++kept;
            }
        object.resize(kept);
    }

    // The innermost container is complete: its elements leave the stacks as one value.
    void close()
    {
        const Frame frame = frames_.back();
        frames_.pop_back();
        const std::size_t count = values_.size() - frame.firstValue;
        Value container;
        if (frame.object) {
            Object object;
            object.reserve(count);
            const std::size_t firstKey = keys_.size() - count;
            if (!lastRepeatCounts_) refuseRepeatedKeys(firstKey, count);
            for (std::size_t i = 0; i < count; ++i)
                object.emplace_back(std::move(keys_[firstKey + i]), std::move(values_[frame.firstValue + i]));
            if (lastRepeatCounts_) keepLastOfRepeats(object);
            keys_.resize(firstKey);
            keyAt_.resize(firstKey);
            container = Value(std::move(object));
        } else if (frame.firstValue == 0) {
            // Its elements are all the stack holds (a reply's one long array): the stack's buffer
            // becomes the array, rather than a copy of it beside the stack at the peak.
            container = Value(Array(std::exchange(values_, {})));
        } else {
            Array array(
                std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(frame.firstValue)),
                std::make_move_iterator(values_.end()));
            container = Value(std::move(array));
        }
        // Deferred arrays among the elements now have their final place.
        while (!placed_.empty() && placed_.back().index >= frame.firstValue) {
            const std::size_t i = placed_.back().index - frame.firstValue;
            jobs_[placed_.back().job].target =
                frame.object ? &container.asObject()[i].second : &container.asArray()[i];
            placed_.pop_back();
        }
        values_.resize(frame.firstValue);
        values_.push_back(std::move(container));
    }

    // One loop over the whole text: a container's elements are read where its opening left off.
    void readDocument()
    {
        bool valueNext = true;
        for (;;) {
            if (valueNext) {
                const std::size_t openBefore = frames_.size();
                readValue();
                valueNext = false;
                if (frames_.size() > openBefore) {
                    // A container opened: it is empty, or its first element comes.
                    const bool object = frames_.back().object;
                    skipSpace();
                    if (p_ < end_ && *p_ == (object ? '}' : ']')) {
                        ++p_;
                        close();
                    } else {
                        if (object) readKey();
                        valueNext = true;
                    }
                }
                continue;
            }
            if (frames_.empty()) break;
            skipSpace();
            if (p_ == end_) fail(p_, frames_.back().object ? "unclosed object" : "unclosed array");
            const bool object = frames_.back().object;
            if (*p_ == ',') {
                ++p_;
                if (object) readKey();
                valueNext = true;
            } else if (*p_ == (object ? '}' : ']')) {
                ++p_;
                close();
            } else {
                fail(p_, object ? "',' or '}' was expected" : "',' or ']' was expected");
            }
        }
        skipSpace();
        if (p_ != end_) fail(p_, "text after the value");
    }

    // Converts the deferred arrays not converted yet on the work pool; converted_ turns false when one
    // of them is not numbers only. Then the text read so far is no longer needed.
    void convertBatch()
    {
        const std::size_t first = convertedJobs_;
        const std::size_t count = jobs_.size() - first;
        convertedJobs_ = jobs_.size();
        if (count == 0 || !converted_) return;
        constexpr std::size_t kArraysPerPart = 256;
        const std::size_t parts = (count + kArraysPerPart - 1) / kArraysPerPart;
        std::atomic<bool> ok{true};
        const auto convert = [&](std::size_t part) {
            try {
                std::vector<double> reals;
                const std::size_t last = first + std::min(count, (part + 1) * kArraysPerPart);
                for (std::size_t j = first + part * kArraysPerPart;
                     j < last && ok.load(std::memory_order_relaxed) && !stopped(); ++j) {
                    Job& job = jobs_[j];
                    // The text ends at the closing bracket, where numberByte stopped.
                    if (!readNumberArray(job.first, job.last + 1, reals, job.result) &&
                        !readWholeArray(job.first, job.last, job.result))
                        ok = false;
                }
            } catch (const std::bad_alloc&) {
                ok = false;  // read again on this thread, which reports it
            }
        };
        if (parts == 1)
            convert(0);
        else
            search::WorkPool::shared().run(parts, convert);
        if (stopped()) throw JsonReadStopped{};
        converted_ = ok;
        if (release_ && converted_) (*release_)(static_cast<std::size_t>(p_ - begin_));
    }

    // An array of numbers with no fraction among them: each an exact integer where it fits.
    static bool readWholeArray(const char* p, const char* last, Value& out)
    {
        Array array;
        for (;;) {
            while (p < last && isSpace(*p)) ++p;
            bool whole = false;
            const char* numberEnd = scanNumber(p, last, whole);
            if (!numberEnd) return false;
            Value number;
            if (!readNumber(p, numberEnd, whole, number))
                number = pastDoubles(std::string_view(p, static_cast<std::size_t>(numberEnd - p)));
            array.push_back(std::move(number));
            p = numberEnd;
            while (p < last && isSpace(*p)) ++p;
            if (p == last) break;
            if (*p != ',') return false;
            ++p;
        }
        out = Value(std::move(array));
        return true;
    }

    const char* const begin_;
    const char* const end_;
    const char* p_ = nullptr;
    const bool pack_;
    const bool defer_;
    std::vector<Frame> frames_;
    std::vector<Value> values_;  // the elements of the open containers, then the root
    std::vector<std::string> keys_;
    std::vector<std::size_t> keyAt_;  // where each key of keys_ starts in the text
    std::string scratch_;
    std::vector<double> reals_;
    bool stopped() const { return stop_ && stop_->load(std::memory_order_relaxed); }

    const TextRelease* const release_;
    JsonLeftOut* const leaveOut_;
    const std::atomic<bool>* const stop_;
    static constexpr std::size_t kValuesBetweenChecks = 4096;
    std::size_t valuesSinceCheck_ = 0;
    const bool lastRepeatCounts_;
    const bool keepNumberTexts_;
    std::vector<Job> jobs_;
    std::size_t convertedJobs_ = 0;
    bool converted_ = true;
    std::vector<Placed> placed_;
    std::size_t deepest_ = 0;
    const std::size_t maxDepth_;
    std::size_t* depthOut_ = nullptr;
};

// Arrays of numbers are left to the work pool only in documents large enough to gain from it.
constexpr std::size_t kDeferFromBytes = std::size_t{1} << 20;
}  // namespace

std::string encodeBase64(const Bytes& bytes)
{
    std::string out;
    appendBase64(out, bytes);
    return out;
}

std::optional<Bytes> decodeBase64(std::string_view text)
{
    if (text.size() % 4 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        if (pad == 1 && text[i + 2] == '=') return std::nullopt;
        int d[4];
        for (int k = 0; k < 4; ++k) {
            d[k] = k >= 4 - pad ? 0 : digit(text[i + static_cast<std::size_t>(k)]);
            if (d[k] < 0) return std::nullopt;
        }
        const unsigned n = (d[0] << 18) | (d[1] << 12) | (d[2] << 6) | d[3];
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    }
    return out;
}

std::string toJson(const Value& value)
{
    std::string out;
    write(out, value);
    return out;
}

void appendJson(std::string& out, const Value& value)
{
    write(out, value);
}

std::string toIndentedJson(const Value& value)
{
    std::string out;
    write(out, value, kIndentedLevels);
    return out;
}
void appendJsonString(std::string& out, std::string_view text)
{
    appendString(out, text);
}
void appendJsonReal(std::string& out, double value)
{
    appendReal(out, value);
}

namespace {

template <class T, class F>
Result<T> reporting(F&& read)
{
    try {
        return read();
    } catch (const MalformedJson& malformed) {
        return Error::badInput("Malformed JSON at byte " + std::to_string(malformed.at) + ": " +
                               malformed.what);
    } catch (const NestedTooDeep& deep) {
        return Error::badInput("The JSON nests values more than " + std::to_string(deep.most) +
                               " levels deep (at byte " + std::to_string(deep.at) +
                               "), the most that is read");
    } catch (const std::bad_alloc&) {
        return outOfMemoryError("Reading the JSON text", "close other programs, then try again");
    } catch (const std::length_error&) {
        return outOfMemoryError("Reading the JSON text", "close other programs, then try again");
    }
}

// Reads with `defer` (see Reader): the value, nothing when an array only looked like one of numbers
// (read again without deferring), or the fault.
Result<std::optional<Value>> readText(std::string_view text, RealArrays reals, bool defer, std::size_t* depth,
                                      const TextRelease* release = nullptr,
                                      const std::atomic<bool>* stop = nullptr)
{
    return reporting<std::optional<Value>>([&]() -> Result<std::optional<Value>> {
        Reader reader(text, reals, defer, release, nullptr, stop);
        return reader.read(depth);
    });
}

Result<Value> readPlainly(std::string_view text, RealArrays reals, std::size_t* depth)
{
    Result<std::optional<Value>> read = readText(text, reals, false, depth);
    if (!read) return read.error();
    return std::move(**read);  // nothing is deferred, so there is a value
}

}  // namespace

Result<Value> parseJson(std::string_view text, RealArrays reals, std::size_t* depth)
{
    if (reals == RealArrays::packed && text.size() >= kDeferFromBytes) {
        Result<std::optional<Value>> read = readText(text, reals, true, depth);
        if (!read) return read.error();
        if (*read) return std::move(**read);
    }
    return readPlainly(text, reals, depth);
}

Result<Value> parseJsonKeepingLastRepeat(std::string_view text, std::size_t* depth, std::size_t maxDepth)
{
    return reporting<Value>([&]() -> Result<Value> {
        Reader reader(text, RealArrays::asArrays, false, nullptr, nullptr, nullptr, RepeatedKeys::lastCounts,
                      false, maxDepth);
        return std::move(*reader.read(depth));  // nothing is deferred, so there is a value
    });
}

Result<Value> parseJsonAsWritten(std::string_view text, RepeatedKeys repeats, std::size_t* depth,
                                 std::size_t maxDepth, const std::atomic<bool>* stop)
{
    try {
        return reporting<Value>([&]() -> Result<Value> {
            Reader reader(text, RealArrays::asArrays, false, nullptr, nullptr, stop, repeats, true, maxDepth);
            return std::move(*reader.read(depth));  // nothing is deferred, so there is a value
        });
    } catch (const JsonReadStopped&) {
        return Error::cancelled("Stopped while the JSON text was read");
    }
}

Result<IndentedText> indentedJsonAsWritten(std::string_view text, std::size_t maxDepth)
{
    IndentedText out;
    Result<Value> root = parseJsonAsWritten(text, RepeatedKeys::lastCounts, &out.depth, maxDepth);
    if (!root) return root.error();
    out.root = root->type();
    write(out.text, *root, kIndentedLevels);
    return out;
}

Result<Value> parseJsonLeavingOut(std::string_view text, JsonLeftOut& leaveOut, std::size_t* depth,
                                  const std::atomic<bool>* stop)
{
    leaveOut.ranges.clear();
    return reporting<Value>([&]() -> Result<Value> {
        Reader reader(text, RealArrays::packed, false, nullptr, &leaveOut, stop);
        return std::move(*reader.read(depth));  // nothing is deferred, so there is a value
    });
}

Result<Value> parseJsonReleasing(std::string_view text, std::size_t* depth,
                                 const std::function<Result<std::string>()>& reload,
                                 const std::atomic<bool>* stop, const std::function<bool()>& mayRelease)
{
    if (text.size() < kDeferFromBytes || (mayRelease && !mayRelease()))
        return parseJson(text, RealArrays::packed, depth);
    const long pageBytes = sysconf(_SC_PAGESIZE);
    const auto page = static_cast<std::uintptr_t>(pageBytes > 0 ? pageBytes : 4096);
    const auto start = reinterpret_cast<std::uintptr_t>(text.data());
    std::uintptr_t released = (start + page - 1) / page * page;
    const TextRelease release = [&](std::size_t upTo) {
        // Asked between batches, on the reading thread, never from the work pool's parts.
        if (stop && stop->load(std::memory_order_relaxed)) throw JsonReadStopped{};
        const std::uintptr_t end = (start + upTo) / page * page;
        if (end <= released) return;
        // Only a hint: pages kept cost memory, not correctness.
        (void)madvise(reinterpret_cast<void*>(released), end - released, MADV_DONTNEED);
        released = end;
    };
    Result<std::optional<Value>> read = readText(text, RealArrays::packed, true, depth, &release, stop);
    if (!read) return read.error();
    if (*read) return std::move(**read);
    // An array only looked like one of numbers, and part of the text is gone: read it all again.
    Result<std::string> again = reload();
    if (!again) return again.error();
    return readPlainly(*again, RealArrays::packed, depth);
}

}  // namespace lumisk::wire

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

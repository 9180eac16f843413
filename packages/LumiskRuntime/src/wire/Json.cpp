#include "lumisk/wire/Json.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "lumisk/text/Text.hpp"

// GCC 12 reports moved-from std::variant storage as maybe-uninitialized when a Value is moved into
// a vector (a known false positive); the moves here are plain.
#if defined(__GNUC__) && !defined(__clang__)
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
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    (void)ec;
    out.append(buffer, end);
}

void write(std::string& out, const Value& v)
{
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
        case Value::Type::array: {
            out += '[';
            bool first = true;
            for (const auto& element : v.asArray()) {
                if (!first) out += ',';
                first = false;
                write(out, element);
            }
            out += ']';
            break;
        }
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
        case Value::Type::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, element] : v.asObject()) {
                if (!first) out += ',';
                first = false;
                appendString(out, key);
                out += ':';
                write(out, element);
            }
            out += '}';
            break;
        }
    }
}

// Builds a Value straight from the parser's events, without an intermediate JSON tree.
// With packed reals, an array's numbers are gathered as doubles while they come; the array becomes a
// RealArray when it closes holding only numbers, at least one of them not whole, and an Array of
// Values again as soon as anything else arrives (whole numbers keep their exact value there).
class Builder : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit Builder(RealArrays reals) : packReals_(reals == RealArrays::packed) {}

    bool null() override { return add(Value()); }
    bool boolean(bool b) override { return add(Value(b)); }
    bool number_integer(number_integer_t i) override
    {
        if (Pending* p = pending()) {
            p->wholes.emplace_back(p->reals.size(), Value(static_cast<std::int64_t>(i)));
            p->reals.push_back(static_cast<double>(i));
            return true;
        }
        return add(Value(static_cast<std::int64_t>(i)));
    }
    bool number_unsigned(number_unsigned_t u) override
    {
        if (u > static_cast<number_unsigned_t>(INT64_MAX)) return number_float(static_cast<double>(u), {});
        return number_integer(static_cast<number_integer_t>(u));
    }
    bool number_float(number_float_t d, const string_t&) override
    {
        if (Pending* p = pending()) {
            p->reals.push_back(d);
            p->sawFraction = true;
            return true;
        }
        return add(Value(d));
    }
    // Copied, not moved: the lexer then keeps its buffer's capacity, instead of growing a new one
    // character by character for every string.
    bool string(string_t& s) override { return add(Value(std::string(s))); }
    bool binary(binary_t&) override { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) override { return open(Value(Object{}), false); }
    bool key(string_t& k) override
    {
        keys_.push_back(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Value(Array{}), packReals_); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override
    {
        error_ = "Malformed JSON at byte " + std::to_string(position) + ": " + stripPrefix(ex.what());
        return false;
    }

    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    Value take() { return std::move(root_); }

private:
    // The numbers of an innermost array that has held nothing else so far.
    struct Pending {
        RealVector reals;
        std::vector<std::pair<std::size_t, Value>> wholes;  // position and exact value of whole numbers
        bool sawFraction = false;
    };
    struct Frame {
        Value* slot;
        std::optional<Pending> numbers;
    };

    static std::string stripPrefix(const std::string& what)
    {
        const auto pos = what.find("] ");
        return pos == std::string::npos ? what : what.substr(pos + 2);
    }

    bool fail(std::string message)
    {
        error_ = std::move(message);
        return false;
    }

    Pending* pending()
    {
        if (stack_.empty() || !stack_.back().numbers) return nullptr;
        return &*stack_.back().numbers;
    }

    // The innermost array's gathered numbers become elements: something else arrived.
    static void unpack(Frame& frame)
    {
        if (!frame.numbers) return;
        Pending numbers = std::move(*frame.numbers);
        frame.numbers.reset();
        Array& array = frame.slot->asArray();
        array.reserve(numbers.reals.size() + 1);
        auto whole = numbers.wholes.begin();
        for (std::size_t i = 0; i < numbers.reals.size(); ++i) {
            if (whole != numbers.wholes.end() && whole->first == i) {
                array.push_back(std::move(whole->second));
                ++whole;
            } else {
                array.emplace_back(numbers.reals[i]);
            }
        }
    }

    bool add(Value&& v)
    {
        if (stack_.empty()) {
            root_ = std::move(v);
            return true;
        }
        Frame& frame = stack_.back();
        unpack(frame);
        Value& top = *frame.slot;
        if (top.isObject()) {
            top.asObject().emplace_back(std::move(keys_.back()), std::move(v));
            keys_.pop_back();
        } else {
            top.asArray().push_back(std::move(v));
        }
        return true;
    }

    bool open(Value&& container, bool gatherNumbers)
    {
        if (stack_.size() >= kMaxJsonDepth)
            return fail("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        // Add the empty container first, then keep a pointer to where it lives.
        Value* slot;
        if (stack_.empty()) {
            root_ = std::move(container);
            slot = &root_;
        } else {
            Frame& frame = stack_.back();
            unpack(frame);
            Value& top = *frame.slot;
            if (top.isObject()) {
                top.asObject().emplace_back(std::move(keys_.back()), std::move(container));
                keys_.pop_back();
                slot = &top.asObject().back().second;
            } else {
                top.asArray().push_back(std::move(container));
                slot = &top.asArray().back();
            }
        }
        stack_.push_back({slot, gatherNumbers ? std::optional<Pending>(Pending{}) : std::nullopt});
        return true;
    }

    bool close()
    {
        Frame& frame = stack_.back();
        if (frame.numbers && frame.numbers->sawFraction) {
            frame.numbers->reals.shrink_to_fit();
            *frame.slot = Value(std::make_shared<const RealVector>(std::move(frame.numbers->reals)));
        } else {
            unpack(frame);
        }
        stack_.pop_back();
        return true;
    }

    bool packReals_;
    Value root_;
    // Slots stay valid: only the innermost open container grows, and parents are not touched until it
    // is closed.
    std::vector<Frame> stack_;
    std::vector<std::string> keys_;
    std::string error_;
};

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
void appendJsonString(std::string& out, std::string_view text)
{
    appendString(out, text);
}
void appendJsonReal(std::string& out, double value)
{
    appendReal(out, value);
}

Result<Value> parseJson(std::string_view text, RealArrays reals)
{
    Builder builder(reals);
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const std::exception& ex) {
        return Error::badInput(std::string("Malformed JSON: ") + ex.what());
    }
    if (!ok || builder.failed())
        return Error::badInput(builder.failed() ? builder.error() : std::string("Malformed JSON"));
    return builder.take();
}

}  // namespace lumisk::wire

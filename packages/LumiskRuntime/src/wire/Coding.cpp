/*
 * Maps between value trees and typed results. A Node links a value to its parent; each typed read
 * checks the value's type first, and a mismatch throws a DecodeFailure whose path is rebuilt by
 * walking the parent links to the root. When a node is consuming, string, data and map reads move
 * content out of the tree instead of copying it, so such content can be read only once. The
 * encodeCase functions write a choice as an object keyed by the case name, and chooseCase reads
 * that shape back.
 */
#include "lumisk/wire/Coding.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "lumisk/text/NumberText.hpp"
#include "lumisk/text/Text.hpp"
#include "lumisk/wire/Json.hpp"

namespace lumisk::wire {

namespace {

std::string kindText(DecodeFailure::Kind kind)
{
    switch (kind) {
        case DecodeFailure::Kind::keyNotFound:
            return "Key not found";
        case DecodeFailure::Kind::typeMismatch:
            return "Type mismatch";
        case DecodeFailure::Kind::dataCorrupted:
            return "Data corrupted";
    }
    // Reached only when kind holds none of the values listed above.
    return "Decoding failed";
}

std::string failureMessage(DecodeFailure::Kind kind, const std::string& path, const std::string& description)
{
    std::string message = kindText(kind);
    // The root's path is empty, so a failure there reads "Type mismatch: ..." with no " at ".
    if (!path.empty()) message += " at " + path;
    message += ": " + description;
    return message;
}

}  // namespace

// The base class is initialised before the members, so the message is built while path and
// description are still intact; only then are they moved.
DecodeFailure::DecodeFailure(Kind kind, std::string path, std::string description)
    : std::runtime_error(failureMessage(kind, path, description)),
      kind_(kind),
      path_(std::move(path)),
      description_(std::move(description))
{
}

// Keys are joined with dots and positions go in brackets: key items, index 2, key name gives
// "items[2].name". The root adds nothing.
std::string Node::path() const
{
    std::vector<const Node*> chain;
    // Collects from this node upwards, so the loop below runs in reverse to print outermost first.
    for (const Node* n = this; n && n->parent_; n = n->parent_) chain.push_back(n);
    std::string text;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const Node* n = *it;
        // The largest size_t marks a node reached by key rather than by position.
        if (n->index_ != static_cast<std::size_t>(-1)) {
            text += '[';
            text += std::to_string(n->index_);
            text += ']';
        } else {
            if (!text.empty()) text += ".";
            // A field's name is the record's own; a key the data chose is a value like any other.
            if (n->entry_)
                text += text::quotedValue(n->key_);
            else
                text += n->key_;
        }
    }
    return text;
}

std::size_t Node::depth() const
{
    std::size_t d = 0;
    for (const Node* n = parent_; n; n = n->parent_) ++d;
    return d;
}

void Node::fail(DecodeFailure::Kind kind, std::string description) const
{
    // The path is built only here, so successful reads don't pay for it.
    throw DecodeFailure(kind, path(), std::move(description));
}

// Never returns, because fail throws; integer() and others end on this call without a return
// statement.
void Node::typeMismatch(std::string_view expected) const
{
    fail(DecodeFailure::Kind::typeMismatch, "Expected " + std::string(expected) + " but found " +
                                                std::string(describe(value().type())) + " instead.");
}

const Object& Node::object() const
{
    if (!value().isObject()) typeMismatch("an object");
    return value().asObject();
}

const std::string& Node::string() const
{
    if (value().type() != Value::Type::string) typeMismatch("a string");
    return value().asString();
}

// After a consuming read the node's string is moved from, so a second read can't be relied on to
// give the text.
void Node::readString(std::string& out) const
{
    const std::string& text = string();
    if (consuming_)
        out = std::move(const_cast<std::string&>(text));  // the tree is not const: consuming() took it
    else
        out = text;
}

std::int64_t Node::integer() const
{
    if (value().type() == Value::Type::integer) return value().asInteger();
    // The upper bound is exclusive because 2^63 is exactly a double yet one past the largest
    // int64_t, while -2^63 fits. So 3.0 reads as 3, but 2.5 and 2^63 fail as dataCorrupted.
    if (value().type() == Value::Type::real) {
        const double d = value().asReal();
        // Only a real that is a whole number inside the range of a 64-bit integer reads as one.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0)
            return static_cast<std::int64_t>(d);
        fail(DecodeFailure::Kind::dataCorrupted,
             "The number " + text::decimalText(d) + " does not fit an integer.");
    }
    // Needs no range test for parsed JSON: the reader makes this type only for whole numbers from
    // 2^63 up.
    if (value().type() == Value::Type::unsignedInteger)
        fail(DecodeFailure::Kind::dataCorrupted,
             "The number " + std::to_string(value().asUnsigned()) + " does not fit an integer.");
    typeMismatch("an integer");
}

double Node::real() const
{
    if (value().type() == Value::Type::real) return value().asReal();
    // Whole numbers are accepted too, though one beyond 2^53 may be rounded.
    if (value().isNumber()) return value().toReal();
    typeMismatch("a real number");
}

bool Node::boolean() const
{
    if (value().type() != Value::Type::boolean) typeMismatch("a boolean");
    return value().asBool();
}

Date Node::date() const
{
    if (value().type() == Value::Type::date) return value().asDate();
    // JSON has no date type: a date travels as seconds since the reference date.
    if (value().isNumber()) return Date{real()};
    typeMismatch("a date");
}

Bytes Node::data() const
{
    if (value().type() == Value::Type::data) return value().asData();
    if (value().type() == Value::Type::string) {
        // Padding is required: "Zg==" gives the single byte 0x66, while "Zg" is refused.
        if (auto bytes = decodeBase64(value().asString())) return *bytes;
        fail(DecodeFailure::Kind::dataCorrupted, "Encountered Data is not valid Base64.");
    }
    typeMismatch("data");
}

void Node::readData(Bytes& out) const
{
    // Only a native data value has bytes to take; a Base64 string is decoded into new ones by
    // data().
    if (consuming_ && value().type() == Value::Type::data)
        out = std::move(const_cast<Bytes&>(value().asData()));  // the tree is not const: consuming() took it
    else
        out = data();
}

std::size_t Node::arraySize() const
{
    if (!value().isArray()) typeMismatch("an array");
    return value().arraySize();
}

void decode(const Node& n, Uuid& out)
{
    const std::string& text = n.string();
    auto id = Uuid::parse(text);
    if (!id) n.fail(DecodeFailure::Kind::dataCorrupted, "Attempted to decode UUID from invalid UUID string.");
    out = *id;
}

void failInvalidText(const Node& n, std::string_view text)
{
    std::string description = "Cannot initialize from invalid value ";
    description += text::quotedValue(text);
    n.fail(DecodeFailure::Kind::dataCorrupted, std::move(description));
}

Value encode(const std::map<std::string, std::string>& map)
{
    Object object;
    object.reserve(map.size());
    for (const auto& [k, v] : map) object.emplace_back(k, Value(v));
    return Value(std::move(object));
}

void decode(const Node& n, std::map<std::string, std::string>& out)
{
    // Cleared before the type check, so a failure leaves out empty or partly filled. If a key
    // repeats, its last value wins.
    out.clear();
    for (const auto& [key, value] : n.object()) {
        std::string text;
        // The key must stay intact until this returns, since a failure inside puts it in the path.
        decode(Node::entry(value, n, key), text);
        // A key the data chose is the user's text like any other: moved too, once its value is read.
        if (n.consuming())
            out.insert_or_assign(std::move(const_cast<std::string&>(key)), std::move(text));
        else
            out[key] = std::move(text);
    }
}

// Scans in order, so the first of any repeated keys is found. Null means the key is absent; a JSON
// null gives a pointer to a null Value.
const Value* Fields::find(std::string_view key) const
{
    for (const auto& [k, v] : *object_)
        if (k == key) return &v;
    return nullptr;
}

void Fields::missing(std::string_view key) const
{
    // Reported at the enclosing object's path, as the absent field has no node.
    node_.fail(DecodeFailure::Kind::keyNotFound,
               "No value associated with key \"" + std::string(key) + "\".");
}

Value encodeCase(std::string_view caseName, Value payload)
{
    Object object;
    object.emplace_back(std::string(caseName), std::move(payload));
    return Value(std::move(object));
}

// Wraps a single unnamed value: case "a" with 5 becomes {"a":{"_0":5}}.
Value encodeCase0(std::string_view caseName, Value value)
{
    Object payload;
    payload.emplace_back("_0", std::move(value));
    return encodeCase(caseName, Value(std::move(payload)));
}

// Exactly one key must match a case name, and unknown keys are ignored. With names a and b,
// {"b":{},"x":1} gives index 1, while {"a":{},"b":{}} fails. The returned payload points into the
// tree, which must outlive it.
CaseChoice chooseCase(const Node& n, std::span<const std::string_view> caseNames)
{
    const Object& object = n.object();
    std::optional<CaseChoice> found;
    std::size_t count = 0;
    for (const auto& [key, value] : object) {
        for (std::size_t i = 0; i < caseNames.size(); ++i) {
            if (key == caseNames[i]) {
                ++count;
                found = CaseChoice{i, &value, caseNames[i]};
            }
        }
    }
    if (count != 1) n.fail(DecodeFailure::Kind::typeMismatch, std::string(kInvalidNumberOfKeys));
    // found is set here because count is 1. The temporary Node makes the failure's path end in the
    // case name.
    if (!found->payload->isObject()) Node(*found->payload, n, found->name).typeMismatch("an object");
    return *found;
}

}  // namespace lumisk::wire

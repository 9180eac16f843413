#pragma once
// Building blocks for encoding records into a Value and decoding them back.
//
// Encoding: `Value encode(const T&)` overloads (found by argument-dependent lookup) and ObjectWriter.
// Decoding: `void decode(const Node&, T&)` overloads and Fields, which read one object's keys.
// A failure anywhere throws DecodeFailure internally; decodeRoot() turns it into a Result, so a
// caller never sees a partly filled record. Errors name the coding path ("agents[2].output.object").

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lumisk/core/Error.hpp"
#include "lumisk/core/Uuid.hpp"
#include "lumisk/wire/EnumText.hpp"
#include "lumisk/wire/Value.hpp"

namespace lumisk::wire {

// The text of the error for a tagged union without exactly one case key.
inline constexpr std::string_view kInvalidNumberOfKeys = "Invalid number of keys found, expected one.";

class DecodeFailure : public std::runtime_error {
public:
    enum class Kind { keyNotFound, typeMismatch, dataCorrupted };
    DecodeFailure(Kind kind, std::string path, std::string description);

    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }
    const std::string& description() const { return description_; }

private:
    Kind kind_;
    std::string path_;
    std::string description_;
};

// A value being decoded, with the path that leads to it. Cheap to copy; refers to its parent, so
// it must not outlive the Node it was made from.
class Node {
public:
    explicit Node(const Value& value) : value_(&value) {}
    Node(const Value& value, const Node& parent, std::string_view key)
        : value_(&value), parent_(&parent), key_(key), consuming_(parent.consuming_)
    {
    }
    Node(const Value& value, const Node& parent, std::size_t index)
        : value_(&value), parent_(&parent), index_(index), consuming_(parent.consuming_)
    {
    }
    // The value under a key that the data itself chose (a map's key, not a record's field name): the
    // path shows the key quoted as a value (text::quotedValue), so that it can't pass for the path or
    // for the rest of a message.
    static Node entry(const Value& value, const Node& parent, std::string_view key)
    {
        Node node(value, parent, key);
        node.entry_ = true;
        return node;
    }
    // The root of a tree that is decoded once and then dropped: decoding moves its strings, data and
    // map keys out instead of copying them (a request's chunk texts are hundreds of megabytes, and a
    // project file's reading may hold no second copy of what it read).
    static Node consuming(Value& root)
    {
        Node node(root);
        node.consuming_ = true;
        return node;
    }

    const Value& value() const { return *value_; }
    bool consuming() const { return consuming_; }
    std::string path() const;  // "" for the root
    std::size_t depth() const;

    [[noreturn]] void fail(DecodeFailure::Kind kind, std::string description) const;
    [[noreturn]] void typeMismatch(std::string_view expected) const;

    // REQUIRES of the typed readers: nothing; a wrong type throws a type mismatch.
    const Object& object() const;
    const std::string& string() const;
    // The string, moved out of a consuming tree. REQUIRES: read once.
    void readString(std::string& out) const;
    std::int64_t integer() const;  // also an integral real
    double real() const;           // also an integer
    bool boolean() const;
    Date date() const;
    Bytes data() const;  // also base64 text, the JSON form
    // The data, moved out of a consuming tree. REQUIRES: read once.
    void readData(Bytes& out) const;

    // Calls f(Node element) for each element of an array (either array form).
    template <class F>
    void forEachElement(F&& f) const;
    std::size_t arraySize() const;

private:
    const Value* value_;
    const Node* parent_ = nullptr;
    std::string_view key_;
    std::size_t index_ = static_cast<std::size_t>(-1);
    bool consuming_ = false;
    bool entry_ = false;
};

// --- primitive coding -------------------------------------------------------------------------

inline Value encode(const std::string& s)
{
    return Value(s);
}
inline Value encode(std::int64_t i)
{
    return Value(i);
}
inline Value encode(double d)
{
    return Value(d);
}
inline Value encode(bool b)
{
    return Value(b);
}
inline Value encode(const Uuid& id)
{
    return Value(id.toString());
}
inline Value encode(const Date& date)
{
    return Value(date);
}

inline void decode(const Node& n, std::string& out)
{
    n.readString(out);
}
inline void decode(const Node& n, std::int64_t& out)
{
    out = n.integer();
}
inline void decode(const Node& n, double& out)
{
    out = n.real();
}
inline void decode(const Node& n, bool& out)
{
    out = n.boolean();
}
void decode(const Node& n, Uuid& out);  // a text that is no UUID: data corrupted
// Data corrupted: `text` is none of the texts an enumeration is stored as. The message quotes it with
// its control characters escaped (text::quotedValue).
[[noreturn]] void failInvalidText(const Node& n, std::string_view text);
inline void decode(const Node& n, Date& out)
{
    out = n.date();
}

// Enumerations stored as their text (EnumText.hpp): any other text is data corrupted.
template <class E>
requires requires
{
    EnumTexts<E>::table;
}
Value encode(E value)
{
    return Value(std::string(textOf(value)));
}
template <class E>
requires requires
{
    EnumTexts<E>::table;
}
void decode(const Node& n, E& out)
{
    const std::string& text = n.string();
    auto parsed = parseText<E>(text);
    if (!parsed) failInvalidText(n, text);
    out = *parsed;
}

template <class T>
Value encode(const std::vector<T>& list)
{
    Array array;
    array.reserve(list.size());
    for (const auto& element : list) array.push_back(encode(element));
    return Value(std::move(array));
}
template <class T>
void decode(const Node& n, std::vector<T>& out)
{
    out.clear();
    out.reserve(n.arraySize());
    n.forEachElement([&](const Node& element) {
        T item{};
        decode(element, item);
        out.push_back(std::move(item));
    });
}

// A set is written as an array in its own order; duplicates collapse on reading.
template <class T>
Value encode(const std::set<T>& set)
{
    Array array;
    for (const auto& element : set) array.push_back(encode(element));
    return Value(std::move(array));
}
template <class T>
void decode(const Node& n, std::set<T>& out)
{
    out.clear();
    n.forEachElement([&](const Node& element) {
        T item{};
        decode(element, item);
        out.insert(std::move(item));
    });
}

// A map with text keys is an object.
Value encode(const std::map<std::string, std::string>& map);
void decode(const Node& n, std::map<std::string, std::string>& out);

// --- records ----------------------------------------------------------------------------------

// Writes one record's keys in order; optional values are left out when absent.
class ObjectWriter {
public:
    template <class T>
    ObjectWriter& put(std::string_view key, const T& value)
    {
        object_.emplace_back(std::string(key), encode(value));
        return *this;
    }
    ObjectWriter& putValue(std::string_view key, Value value)
    {
        object_.emplace_back(std::string(key), std::move(value));
        return *this;
    }
    template <class T>
    ObjectWriter& putOptional(std::string_view key, const std::optional<T>& value)
    {
        if (value) put(key, *value);
        return *this;
    }
    Value finish() { return Value(std::move(object_)); }

private:
    Object object_;
};

// Reads one record's keys. Keys that are not asked for are ignored.
class Fields {
public:
    explicit Fields(const Node& node) : node_(node), object_(&node.object()) {}

    const Node& node() const { return node_; }
    const Value* find(std::string_view key) const;

    // A required key: missing → key not found.
    template <class T>
    void required(std::string_view key, T& out) const
    {
        const Value* v = find(key);
        if (!v) missing(key);
        decode(Node(*v, node_, key), out);
    }
    template <class T>
    T required(std::string_view key) const
    {
        T out{};
        required(key, out);
        return out;
    }
    // An optional key: absent → nothing.
    template <class T>
    void optional(std::string_view key, std::optional<T>& out) const
    {
        const Value* v = find(key);
        if (!v) {
            out.reset();
            return;
        }
        T item{};
        decode(Node(*v, node_, key), item);
        out = std::move(item);
    }
    // A key with a default: absent → the default.
    template <class T>
    void withDefault(std::string_view key, T& out, T fallback) const
    {
        const Value* v = find(key);
        if (!v) {
            out = std::move(fallback);
            return;
        }
        decode(Node(*v, node_, key), out);
    }

    [[noreturn]] void missing(std::string_view key) const;

private:
    Node node_;
    const Object* object_;
};

// A record's fields are listed once, in a function found by argument-dependent lookup,
//     void fieldsOf(RecordOf<Chunk> auto& record, auto& fields)
//     { fields.required("id", record.id); fields.optional("note", record.note); ... }
// that encodeFields walks with a FieldWriter and decodeFields with Fields, so that the two sides
// can't drift apart.
template <class R, class T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

// The writing side of a field list: the same calls as Fields, each writing its key.
class FieldWriter {
public:
    template <class T>
    void required(std::string_view key, const T& value)
    {
        writer_.put(key, value);
    }
    template <class T>
    void optional(std::string_view key, const std::optional<T>& value)
    {
        writer_.putOptional(key, value);
    }
    // Written always; the fallback is for reading older files that lack the key.
    template <class T>
    void withDefault(std::string_view key, const T& value, const T&)
    {
        writer_.put(key, value);
    }
    Value finish() { return writer_.finish(); }

private:
    ObjectWriter writer_;
};

template <class T>
Value encodeFields(const T& record)
{
    FieldWriter writer;
    fieldsOf(record, writer);
    return writer.finish();
}

template <class T>
void decodeFields(const Node& n, T& record)
{
    const Fields fields(n);
    fieldsOf(record, fields);
}

// --- tagged unions ----------------------------------------------------------------------------

// Writes {caseName: payload}; payload is an object ({} for a case without payload).
Value encodeCase(std::string_view caseName, Value payload = Value(Object{}));
// Writes {caseName: {"_0": value}}.
Value encodeCase0(std::string_view caseName, Value value);

// The one case key of a union object among `caseNames`, and its payload object.
struct CaseChoice {
    std::size_t index;     // position in caseNames
    const Value* payload;  // the object under the case key
    std::string_view name;
};
// Throws a type mismatch with kInvalidNumberOfKeys unless exactly one case key is present, and a
// type mismatch when the value or the payload is not an object.
CaseChoice chooseCase(const Node& n, std::span<const std::string_view> caseNames);

// --- entry points -----------------------------------------------------------------------------

// Runs a decoding function, turning a DecodeFailure into Error::badInput whose message names the
// path and the cause.
template <class T, class F>
Result<T> decodeRoot(const Node& root, F&& decodeFn)
{
    // Decoded in place: a moved-out local variant trips GCC's uninitialised-use analysis.
    Result<T> result{T{}};
    try {
        decodeFn(root, result.value());
    } catch (const DecodeFailure& failure) {
        return Error::badInput(failure.what());
    }
    return result;
}
template <class T, class F>
Result<T> decodeRoot(const Value& root, F&& decodeFn)
{
    return decodeRoot<T>(Node(root), std::forward<F>(decodeFn));
}
template <class T>
Result<T> decodeValue(const Value& root)
{
    return decodeRoot<T>(root, [](const Node& n, T& out) { decode(n, out); });
}

// --- template definitions -----------------------------------------------------------------------

template <class F>
void Node::forEachElement(F&& f) const
{
    const Value& v = value();
    if (v.type() == Value::Type::realArray) {
        const auto& reals = v.asRealArray();
        if (!reals) return;
        for (std::size_t i = 0; i < reals->size(); ++i) {
            const Value element((*reals)[i]);
            f(Node(element, *this, i));
        }
        return;
    }
    if (v.type() != Value::Type::array) typeMismatch("an array");
    const Array& array = v.asArray();
    for (std::size_t i = 0; i < array.size(); ++i) f(Node(array[i], *this, i));
}

}  // namespace lumisk::wire

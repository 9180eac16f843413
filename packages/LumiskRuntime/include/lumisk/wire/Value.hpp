#pragma once
// A small tree of values: the common form between stored records and their file formats.
// Records encode to a Value and decode from one (Codec.hpp); the JSON back end (Json.hpp) and the
// binary property list back end of the project file turn a Value into bytes and back.
// A plain value: safe to copy; a const Value may be read from several threads.

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lumisk::wire {

class Value;
struct WrittenNumber;

// Keys keep the order in which they were added; lookups are linear (records have few keys).
using Object = std::vector<std::pair<std::string, Value>>;
using Array = std::vector<Value>;
using Bytes = std::vector<std::uint8_t>;

// A date as seconds since 2001-01-01 00:00:00 UTC (the property-list epoch).
struct Date {
    // Unix time of the reference date, 2001-01-01T00:00:00Z.
    static constexpr double kUnixSecondsAtReferenceDate = 978'307'200;

    double secondsSinceReferenceDate = 0;

    static Date now();
    double unixSeconds() const { return secondsSinceReferenceDate + kUnixSecondsAtReferenceDate; }
    friend bool operator==(const Date&, const Date&) = default;
};

// A packed list of reals (embeddings), shared rather than copied: an Array whose elements are all
// reals may be held in this form. Readers of a Value treat both forms as an array. Polymorphic, so
// that a reader of many of them can keep their reals side by side (RealArena.hpp).
using RealVector = std::pmr::vector<double>;
using RealArray = std::shared_ptr<const RealVector>;

// A RealArray holding a copy of `reals`, on the heap.
inline RealArray makeRealArray(std::span<const double> reals)
{
    return std::make_shared<const RealVector>(reals.begin(), reals.end());
}

// Whole numbers are integers (int64). JSON also allows whole numbers from 2^63 to 2^64 − 1: those are
// held as an unsignedInteger, so that a model's reply reads back with the digits it was sent with;
// nothing smaller is ever held in that form.
//
// A number read from a person's or a model's text may keep that text (writtenAs): it is still an
// integer, an unsignedInteger or a real, reads and compares by its value, and the JSON writer writes
// its text. An id of 30 digits, 100000.0, 0.10, -0 and 1e-400 go on as they came; so do 1e400 and an
// integer of 400 digits, infinities that keep their texts.
class Value {
public:
    enum class Type {
        null,
        boolean,
        integer,
        real,
        string,
        date,
        data,
        array,
        object,
        realArray,
        unsignedInteger
    };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(std::int64_t i) : v_(i) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    // An integer when u fits int64, else an unsignedInteger.
    Value(std::uint64_t u);
    Value(double d) : v_(d) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Date d) : v_(d) {}
    Value(Bytes b) : v_(std::move(b)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}
    Value(RealArray r) : v_(std::move(r)) {}

    // `number` keeping the text it was written in. REQUIRES: number.isNumber(); `text` a JSON number
    // that reads as it.
    static Value writtenAs(Value number, std::string text);

    // A deep tree is copied, compared and taken apart level by level in a loop, not by one call per
    // level: a document may nest tens of thousands of levels.
    Value(const Value& other);
    Value(Value&&) = default;
    Value& operator=(const Value& other);
    Value& operator=(Value&&) = default;
    ~Value()
    {
        if (type() == Type::array || type() == Type::object) releaseNested();
    }

    Type type() const;
    bool isNull() const { return type() == Type::null; }
    bool isBoolean() const { return type() == Type::boolean; }
    bool isString() const { return type() == Type::string; }
    // True for an integer, an unsignedInteger and a real.
    bool isNumber() const
    {
        return type() == Type::integer || type() == Type::unsignedInteger || type() == Type::real;
    }
    bool isObject() const { return type() == Type::object; }
    // True for an Array and for a RealArray.
    bool isArray() const { return type() == Type::array || type() == Type::realArray; }

    // REQUIRES: the matching type().
    bool asBool() const { return std::get<bool>(v_); }
    std::int64_t asInteger() const { return std::get<std::int64_t>(plainNumber().v_); }
    double asReal() const { return std::get<double>(plainNumber().v_); }
    const std::string& asString() const { return std::get<std::string>(v_); }
    Date asDate() const { return std::get<Date>(v_); }
    const Bytes& asData() const { return std::get<Bytes>(v_); }
    const Array& asArray() const { return std::get<Array>(v_); }
    Array& asArray() { return std::get<Array>(v_); }
    const Object& asObject() const { return std::get<Object>(v_); }
    Object& asObject() { return std::get<Object>(v_); }
    const RealArray& asRealArray() const { return std::get<RealArray>(v_); }
    std::uint64_t asUnsigned() const { return std::get<std::uint64_t>(plainNumber().v_); }

    // The text a number keeps from where it was read (writtenAs), or nullptr: then its value is written.
    const std::string* numberText() const;

    // A number as a double: integers past 2^53 round to the nearest double. REQUIRES: isNumber().
    double toReal() const;

    // For an Array or a RealArray: the number of elements. 0 for other types.
    std::size_t arraySize() const;

    // The value under a key of an Object, or nullptr when absent or when this is no Object.
    const Value* find(std::string_view key) const;

    // Deep equality; a RealArray equals an Array of the same reals. Numbers compare by type and value,
    // whatever text they keep.
    friend bool operator==(const Value& a, const Value& b);

private:
    // Past the Type alternatives: a number with its text, shared rather than copied.
    static constexpr std::size_t kWrittenNumber = 11;

    // This value, or the number a WrittenNumber holds.
    const Value& plainNumber() const;
    void releaseNested() noexcept;
    void copyNested(const Value& from);

    std::variant<std::monostate, bool, std::int64_t, double, std::string, Date, Bytes, Array, Object,
                 RealArray, std::uint64_t, std::shared_ptr<const WrittenNumber>>
        v_;
};

// A number and the text it was read from.
struct WrittenNumber {
    Value number;  // an integer, an unsignedInteger or a real, keeping no text of its own
    std::string text;
};

// A number moved from holds no WrittenNumber: it is null, as a moved-from Value may be.
inline const Value& Value::plainNumber() const
{
    if (v_.index() != kWrittenNumber) [[likely]]
        return *this;
    const std::shared_ptr<const WrittenNumber>& written = *std::get_if<kWrittenNumber>(&v_);
    return written ? written->number : *this;
}

// Called for every value a large document reads and frees: one comparison more than the index.
inline Value::Type Value::type() const
{
    const std::size_t index = v_.index();
    if (index != kWrittenNumber) [[likely]]
        return static_cast<Type>(index);
    const std::shared_ptr<const WrittenNumber>& written = *std::get_if<kWrittenNumber>(&v_);
    return written ? static_cast<Type>(written->number.v_.index()) : Type::null;
}

inline const std::string* Value::numberText() const
{
    if (v_.index() != kWrittenNumber) [[likely]]
        return nullptr;
    const std::shared_ptr<const WrittenNumber>& written = *std::get_if<kWrittenNumber>(&v_);
    return written ? &written->text : nullptr;
}

// Texts of the type names, for error messages ("a string", "an integer", ...).
std::string_view describe(Value::Type type);

}  // namespace lumisk::wire

#include "lumisk/wire/Value.hpp"

#include <chrono>

namespace lumisk::wire {

Date Date::now()
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return {std::chrono::duration<double>(sinceEpoch).count() - kUnixSecondsAtReferenceDate};
}

Value::Value(std::uint64_t u)
{
    if (u <= static_cast<std::uint64_t>(INT64_MAX))
        v_ = static_cast<std::int64_t>(u);
    else
        v_ = u;
}

double Value::toReal() const
{
    switch (type()) {
        case Type::integer:
            return static_cast<double>(asInteger());
        case Type::unsignedInteger:
            return static_cast<double>(asUnsigned());
        default:
            return asReal();
    }
}

std::size_t Value::arraySize() const
{
    if (type() == Type::array) return asArray().size();
    if (type() == Type::realArray) return asRealArray() ? asRealArray()->size() : 0;
    return 0;
}

const Value* Value::find(std::string_view key) const
{
    if (!isObject()) return nullptr;
    for (const auto& [k, v] : asObject())
        if (k == key) return &v;
    return nullptr;
}

namespace {

bool arraysEqual(const Value& a, const Value& b)
{
    // Only called with one Array and one RealArray.
    const Value& packed = a.type() == Value::Type::realArray ? a : b;
    const Value& plain = a.type() == Value::Type::realArray ? b : a;
    if (packed.arraySize() != plain.arraySize()) return false;
    const Array& elements = plain.asArray();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (elements[i].type() != Value::Type::real) return false;
        if (elements[i].asReal() != (*packed.asRealArray())[i]) return false;
    }
    return true;
}

}  // namespace

bool operator==(const Value& a, const Value& b)
{
    if (a.isArray() && b.isArray() && a.type() != b.type()) return arraysEqual(a, b);
    if (a.type() == Value::Type::realArray && b.type() == Value::Type::realArray) {
        const auto& x = a.asRealArray();
        const auto& y = b.asRealArray();
        if (!x || !y) return x == y || (x ? x->empty() : y->empty());
        return *x == *y;
    }
    return a.v_ == b.v_;
}

std::string_view describe(Value::Type type)
{
    switch (type) {
        case Value::Type::null:
            return "null";
        case Value::Type::boolean:
            return "a boolean";
        case Value::Type::integer:
        case Value::Type::unsignedInteger:
            return "an integer";
        case Value::Type::real:
            return "a real number";
        case Value::Type::string:
            return "a string";
        case Value::Type::date:
            return "a date";
        case Value::Type::data:
            return "data";
        case Value::Type::array:
        case Value::Type::realArray:
            return "an array";
        case Value::Type::object:
            return "an object";
    }
    return "a value";
}

}  // namespace lumisk::wire

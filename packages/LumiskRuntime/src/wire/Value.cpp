#include "lumisk/wire/Value.hpp"

namespace lumisk::wire {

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
    if (a.arraySize() != b.arraySize()) return false;
    auto element = [](const Value& v, std::size_t i) -> Value {
        if (v.type() == Value::Type::realArray) return (*v.asRealArray())[i];
        return v.asArray()[i];
    };
    for (std::size_t i = 0; i < a.arraySize(); ++i)
        if (!(element(a, i) == element(b, i))) return false;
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
    case Value::Type::null: return "null";
    case Value::Type::boolean: return "a boolean";
    case Value::Type::integer: return "an integer";
    case Value::Type::real: return "a real number";
    case Value::Type::string: return "a string";
    case Value::Type::date: return "a date";
    case Value::Type::data: return "data";
    case Value::Type::array:
    case Value::Type::realArray: return "an array";
    case Value::Type::object: return "an object";
    }
    return "a value";
}

}  // namespace lumisk::wire

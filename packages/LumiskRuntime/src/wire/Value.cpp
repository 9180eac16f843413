/*
 * Builds, copies, compares and tears down a tree of dynamically typed values. Copying, comparing
 * and releasing walk nested containers with a list on the heap instead of recursion, so deep
 * nesting does not use up the call stack. An array can be held either as separate values or as
 * packed reals, and the size and equality code treats the two as forms of one thing.
 */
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
    // Anything that fits is stored signed, so a number has one representation whichever
    // constructor made it: 5 becomes an int64_t, and only values from 2^63 up stay unsigned.
    // Equality relies on this, because it rejects differing types.
    if (u <= static_cast<std::uint64_t>(INT64_MAX))
        v_ = static_cast<std::int64_t>(u);
    else
        v_ = u;
}

Value Value::writtenAs(Value number, std::string text)
{
    Value written;
    written.v_ =
        std::make_shared<const WrittenNumber>(WrittenNumber{Value(number.plainNumber()), std::move(text)});
    return written;
}

// Integers beyond 2^53 in magnitude may be rounded. Every other type goes to asReal(), so callers
// should check that they have a number first.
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
    // A packed array may have a null pointer, which counts as empty.
    if (type() == Type::realArray) return asRealArray() ? asRealArray()->size() : 0;
    return 0;
}

// A linear search in stored order, so the first of any duplicate keys wins. The pointer refers
// into this object and lasts only while its members stay in place.
const Value* Value::find(std::string_view key) const
{
    if (!isObject()) return nullptr;
    for (const auto& [k, v] : asObject())
        if (k == key) return &v;
    return nullptr;
}

namespace {

// Packed arrays and empty containers give false: they have no child values, so copying or
// destroying them cannot go deeper.
bool holdsElements(const Value& v)
{
    return (v.type() == Value::Type::array && !v.asArray().empty()) ||
           (v.type() == Value::Type::object && !v.asObject().empty());
}

// Moves the containers among v's elements that hold elements of their own to `pending`.
void takeNested(Value& v, std::vector<Value>& pending)
{
    if (v.type() == Value::Type::array) {
        for (Value& element : v.asArray())
            if (holdsElements(element)) pending.push_back(std::move(element));
    } else if (v.type() == Value::Type::object) {
        for (auto& [key, element] : v.asObject())
            if (holdsElements(element)) pending.push_back(std::move(element));
    }
}

}  // namespace

void Value::releaseNested() noexcept
{
    // Each container is destroyed once its nested containers have moved out of it, so destroying it
    // goes one level down only. Without memory for the list, what is left is destroyed as it stands.
    try {
        std::vector<Value> pending;
        takeNested(*this, pending);
        while (!pending.empty()) {
            // Taken off the list before takeNested() appends to it, since growth would invalidate
            // a reference to back(). For [[1], [2, [3]]], the list first gets [1] and [2, [3]];
            // the latter is popped, [3] moves to the list, and only then is its parent destroyed.
            Value next = std::move(pending.back());
            pending.pop_back();
            takeNested(next, pending);
        }
    } catch (const std::bad_alloc&) {
    }
}

Value::Value(const Value& other)
{
    // Copying v_ directly for a filled container would call this constructor again for its
    // elements, one level of recursion per level of nesting.
    if (holdsElements(other))
        copyNested(other);
    else
        v_ = other.v_;
}

Value& Value::operator=(const Value& other)
{
    // The copy is complete before the old content goes, so a failed allocation leaves this value
    // as it was, and other may be an element inside it.
    if (this != &other) *this = Value(other);
    return *this;
}

// Each pending pair is a filled source container and the place its copy belongs. Leaves and empty
// containers are copied at once; the rest wait their turn.
void Value::copyNested(const Value& from)
{
    std::vector<std::pair<const Value*, Value*>> pending{{&from, this}};
    const auto copyElement = [&](const Value& element, Value& to) {
        if (holdsElements(element))
            pending.emplace_back(&element, &to);
        else
            to.v_ = element.v_;
    };
    while (!pending.empty()) {
        const auto [source, target] = pending.back();
        pending.pop_back();
        if (source->type() == Type::array) {
            const Array& elements = source->asArray();
            // Created at full size because the list keeps addresses of its elements, which a later
            // reallocation would leave dangling.
            target->v_ = Array(elements.size());
            Array& copy = target->asArray();
            for (std::size_t i = 0; i < elements.size(); ++i) copyElement(elements[i], copy[i]);
        } else {
            const Object& members = source->asObject();
            Object copy;
            copy.reserve(members.size());
            // Keys go in with placeholder values first. Addresses are taken only after the object
            // has moved into the target, and it does not grow after that.
            for (const auto& [key, element] : members) copy.emplace_back(key, Value());
            target->v_ = std::move(copy);
            Object& placed = target->asObject();
            for (std::size_t i = 0; i < members.size(); ++i) copyElement(members[i].second, placed[i].second);
        }
    }
}

namespace {

bool arraysEqual(const Value& a, const Value& b)
{
    // Only called with one Array and one RealArray.
    const Value& packed = a.type() == Value::Type::realArray ? a : b;
    const Value& plain = a.type() == Value::Type::realArray ? b : a;
    // Also covers a null packed pointer: its size is 0, so the other array must be empty and the
    // loop never dereferences it.
    if (packed.arraySize() != plain.arraySize()) return false;
    const Array& elements = plain.asArray();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        // Only reals match packed elements, so an integer 1 differs from a packed 1.0.
        if (elements[i].type() != Value::Type::real) return false;
        if (elements[i].asReal() != (*packed.asRealArray())[i]) return false;
    }
    return true;
}

}  // namespace

bool operator==(const Value& a, const Value& b)
{
    std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        // Must precede the general type check, which would reject a plain and a packed array with
        // the same contents.
        if (x->isArray() && y->isArray() && x->type() != y->type()) {
            if (!arraysEqual(*x, *y)) return false;
        } else if (x->type() == Value::Type::realArray && y->type() == Value::Type::realArray) {
            const auto& p = x->asRealArray();
            const auto& q = y->asRealArray();
            if (!p || !q) {
                // A null pointer equals another null or an empty array, but not one with elements.
                if (!(p == q || (p ? p->empty() : q->empty()))) return false;
            } else if (*p != *q) {
                return false;
            }
        } else if (x->type() != y->type()) {
            return false;
        } else if (x->type() == Value::Type::array) {
            const Array& left = x->asArray();
            const Array& right = y->asArray();
            if (left.size() != right.size()) return false;
            for (std::size_t i = 0; i < left.size(); ++i) pending.emplace_back(&left[i], &right[i]);
        } else if (x->type() == Value::Type::object) {
            const Object& left = x->asObject();
            const Object& right = y->asObject();
            if (left.size() != right.size()) return false;
            // Members are compared by position, so the same keys in another order make the objects
            // unequal.
            for (std::size_t i = 0; i < left.size(); ++i) {
                if (left[i].first != right[i].first) return false;
                pending.emplace_back(&left[i].second, &right[i].second);
            }
        } else if (!(x->plainNumber().v_ == y->plainNumber().v_)) {
            return false;
        }
    }
    return true;
}

// Both integer types share one wording, as do both array types, so the storage form does not show
// in the text. The views refer to string literals and never expire.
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

/*
 * Converts between the JSON library's tree and the engine's value tree, one function for each
 * direction. Both switch on the type of the node and call themselves for the elements of arrays
 * and the members of objects, so the depth of the input is the depth of the call stack. Neither
 * keeps state or changes its argument.
 */
#include "llm/JsonValue.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "lumisk/wire/Json.hpp"

namespace lumisk::llm::detail {

wire::Value toValue(const Json& json)
{
    switch (json.type()) {
        case Json::value_t::boolean:
            return json.get<bool>();
        case Json::value_t::number_integer:
            return json.get<std::int64_t>();
        case Json::value_t::number_unsigned:
            return json.get<std::uint64_t>();
        case Json::value_t::number_float:
            return json.get<double>();
        case Json::value_t::string:
            return json.get<std::string>();
        case Json::value_t::binary:
            return wire::Bytes(json.get_binary().begin(), json.get_binary().end());
        case Json::value_t::array: {
            wire::Array elements;
            // The size is known up front, so the elements are appended without regrowing the
            // array.
            elements.reserve(json.size());
            for (const Json& element : json) elements.push_back(toValue(element));
            return elements;
        }
        case Json::value_t::object: {
            wire::Object members;
            members.reserve(json.size());
            // Appends without looking for a repeated key, which is enough because a parsed object
            // holds each key once.
            for (const auto& [key, member] : json.items()) members.emplace_back(key, toValue(member));
            return members;
        }
        case Json::value_t::null:
        case Json::value_t::discarded:
            break;
    }
    // Null and discarded both end here as a default Value, so a caller that must tell failed
    // parsing from a null has to check before converting.
    return {};
}

Json jsonOf(const wire::Value& value)
{
    using Type = wire::Value::Type;
    switch (value.type()) {
        case Type::null:
            return nullptr;
        case Type::boolean:
            return value.asBool();
        case Type::integer:
            return value.asInteger();
        case Type::unsignedInteger:
            return value.asUnsigned();
        case Type::real:
            return value.asReal();
        case Type::string:
            return value.asString();
        case Type::date:
            return value.asDate().secondsSinceReferenceDate;
        case Type::data:
            return wire::encodeBase64(value.asData());
        case Type::realArray: {
            // Made an array explicitly: a default Json is null, and an empty list would be sent as
            // null instead of []. A missing packed array gives [] too.
            Json elements = Json::array();
            if (value.asRealArray())
                for (double d : *value.asRealArray()) elements.push_back(d);
            return elements;
        }
        case Type::array: {
            Json elements = Json::array();
            for (const wire::Value& element : value.asArray()) elements.push_back(jsonOf(element));
            return elements;
        }
        case Type::object: {
            // Explicit for the same reason: an object without members has to be sent as {}, not as
            // null.
            Json members = Json::object();
            for (const auto& [key, member] : value.asObject())
                members.emplace(key, jsonOf(member));  // keeps the first of a repeated key
            return members;
        }
    }
    return nullptr;
}

}  // namespace lumisk::llm::detail

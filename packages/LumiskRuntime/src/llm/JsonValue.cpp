#include "llm/JsonValue.hpp"

#include <cstdint>
#include <string>
#include <utility>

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
            elements.reserve(json.size());
            for (const Json& element : json) elements.push_back(toValue(element));
            return elements;
        }
        case Json::value_t::object: {
            wire::Object members;
            members.reserve(json.size());
            for (const auto& [key, member] : json.items()) members.emplace_back(key, toValue(member));
            return members;
        }
        case Json::value_t::null:
        case Json::value_t::discarded:
            break;
    }
    return {};
}

}  // namespace lumisk::llm::detail

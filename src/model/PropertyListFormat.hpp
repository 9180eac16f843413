#pragma once
// What the property list's writer and reader share beyond the public header: the format's fixed
// bytes and the one error both give for nesting too deep.

#include <cstdint>
#include <string>
#include <string_view>

#include "model/PropertyList.hpp"

namespace lumisk::model::property_list {

inline constexpr std::string_view kMagic = "bplist00";
inline constexpr std::uint64_t kHeaderSize = kPropertyListHeaderBytes;
inline constexpr std::uint64_t kTrailerSize = kPropertyListTrailerBytes;
inline const std::string kTooDeep =
    "Nesting deeper than " + std::to_string(kPropertyListMaxDepth) + " levels";

}  // namespace lumisk::model::property_list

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
// Reading copies keys and texts of at most this many bytes wherever the file names them, each copy
// charged against its budget, and shares a longer text among the places that name it. The writer
// names a key of more bytes than this from one place only, so that a reference in what it writes
// copies at most this much.
inline constexpr std::uint64_t kCopiedTextBytes = 64;
inline const std::string kTooDeep =
    "Nesting deeper than " + std::to_string(kPropertyListMaxDepth) + " levels";

}  // namespace lumisk::model::property_list

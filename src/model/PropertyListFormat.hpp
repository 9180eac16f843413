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
// Reading copies every string, key and data object at each place the file names it, and grants the
// copies this many bytes a byte of the file (with a small floor). A reference takes at least a byte,
// so an object of at most this many bytes may be named from anywhere; the writer names a longer one
// from several places only while its copies stay within what the bytes it has written grant.
inline constexpr std::uint64_t kCopiedBytesPerFileByte = 64;
inline const std::string kTooDeep =
    "Nesting deeper than " + std::to_string(kPropertyListMaxDepth) + " levels";

}  // namespace lumisk::model::property_list

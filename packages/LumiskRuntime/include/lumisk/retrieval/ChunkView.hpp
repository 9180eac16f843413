#pragma once
// What retrieval reads of one chunk, whoever stores it: the studio's records, a flow run request or
// the constant data of an exported package. Views only: valid while the caller's records live.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lumisk::retrieval {

struct ChunkView {
    std::string_view id;                         // names the chunk: hits of one id fuse across rankings
    std::string_view searchText;                 // what keyword search indexes (text, note, questions)
    std::string_view text;                       // the chunk's own text
    std::optional<std::string_view> parentText;  // its parent section, when it has one
    std::vector<std::string_view> breadcrumb;
    std::int64_t tokenCount = 0;                       // the stored estimate of `text`
    std::optional<std::span<const double>> embedding;  // absent: never found by vector
};

}  // namespace lumisk::retrieval

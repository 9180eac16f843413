#pragma once
// SHA-256, for the keys of the turn cache: a key names the flow and the conversation up to a turn,
// and a reply must never be replayed for another conversation; and a digest of a request's flow.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumisk::detail {

class Sha256 {
public:
    Sha256();
    void add(std::string_view bytes);
    // The digest as 64 lower-case hexadecimal digits. Ends the use of this object.
    std::string hexDigest();

private:
    void compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;  // bytes added
};

}  // namespace lumisk::detail

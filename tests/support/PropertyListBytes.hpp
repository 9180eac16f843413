#pragma once
// Binary property lists made by hand, byte by byte, for the reader's tests and benchmarks.

#include <cstdint>
#include <string>
#include <vector>

namespace lumisk::test {

// `v` big-endian in `width` bytes.
inline std::string be(std::uint64_t v, int width)
{
    std::string out;
    for (int i = width - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
    return out;
}

// A binary property list of encoded objects; object `top` is the root.
inline std::string bplist(const std::vector<std::string>& objects, std::uint64_t top = 0, int refSize = 1)
{
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(out.size());
        out += object;
    }
    const std::uint64_t table = out.size();
    const int offsetSize = table < 256 ? 1 : table < 65536 ? 2 : 4;
    for (auto offset : offsets) out += be(offset, offsetSize);
    out += std::string(6, '\0');
    out += static_cast<char>(offsetSize);
    out += static_cast<char>(refSize);
    return out + be(objects.size(), 8) + be(top, 8) + be(table, 8);
}

}  // namespace lumisk::test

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

// Arrays each naming the one below twice, `levels` deep (below 255), down to an integer: 2^levels
// copies of it in a few hundred bytes.
inline std::string sharedArrays(int levels)
{
    std::vector<std::string> objects;
    for (int level = 0; level < levels; ++level)
        objects.push_back("\xA2" + std::string(2, static_cast<char>(level + 1)));
    objects.push_back("\x10\x01");
    return bplist(objects);
}

// The same list with `n` bytes that no object names between its objects and its offset table.
inline std::string padded(std::string bytes, std::size_t n)
{
    std::uint64_t table = 0;
    for (std::size_t i = bytes.size() - 8; i < bytes.size(); ++i)
        table = table << 8 | static_cast<unsigned char>(bytes[i]);
    bytes.insert(table, n, '\0');
    bytes.replace(bytes.size() - 8, 8, be(table + n, 8));
    return bytes;
}

}  // namespace lumisk::test

#pragma once
// Binary property lists made by hand, byte by byte, for the reader's tests and benchmarks.

#include <cstdint>
#include <string>
#include <string_view>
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

// Reads `width` big-endian bytes of `bytes` at `at`.
inline std::uint64_t beAt(std::string_view bytes, std::size_t at, int width)
{
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// The same list with each object that starts with the bytes `from` encodes replaced by `to`, written
// once after the other objects: every place that named one names the new one. An empty string when
// no object starts so.
inline std::string withObjectReplaced(const std::string& bytes, const std::string& from,
                                      const std::string& to)
{
    const std::size_t trailer = bytes.size() - 32;
    const int offsetSize = static_cast<unsigned char>(bytes[trailer + 6]);
    const std::uint64_t count = beAt(bytes, trailer + 8, 8);
    const std::uint64_t table = beAt(bytes, trailer + 24, 8);
    std::string out = bytes.substr(0, table) + to;
    bool replaced = false;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t offset = beAt(bytes, table + i * offsetSize, offsetSize);
        if (bytes.compare(offset, from.size(), from) == 0) {
            offset = table;
            replaced = true;
        }
        out += be(offset, 8);
    }
    out += bytes.substr(trailer, 32);
    out[out.size() - 32 + 6] = 8;
    out.replace(out.size() - 8, 8, be(table + to.size(), 8));
    return replaced ? out : std::string();
}

// An ASCII text object of `text` (below 2^32 bytes).
inline std::string asciiTextObject(const std::string& text)
{
    return "\x5F\x12" + be(text.size(), 4) + text;
}

// One dictionary naming one key of `characters` CJK characters (UTF-16, below 65,536) `times` times
// (below 65,536), each time for the integer 1.
inline std::string longKeyNamedOften(int characters, int times)
{
    std::string key = "\x6F\x11" + be(characters, 2);
    for (int i = 0; i < characters; ++i) key += be(0x4E00 + i % 0x5000, 2);
    const std::string refs = "\xDF\x11" + be(times, 2);
    return bplist({refs + std::string(times, '\x01') + std::string(times, '\x02'), key, "\x10\x01"});
}

// An array naming `outer` times (below 256) an array naming `inner` times (below 256) one data object
// of `bytes` (below 65,536).
inline std::string dataNamedOften(int outer, int inner, int bytes)
{
    return bplist({"\xAF\x10" + std::string(1, static_cast<char>(outer)) + std::string(outer, '\x01'),
                   "\xAF\x10" + std::string(1, static_cast<char>(inner)) + std::string(inner, '\x02'),
                   "\x4F\x11" + be(bytes, 2) + std::string(bytes, '\x07')});
}

}  // namespace lumisk::test

#pragma once
// The stream in which the PDF text reader (the lumisk-pdf-text helper) hands a PDF's pages to the
// studio on its standard output. Plain C++, shared by both ends; no Qt, no PDF library.
//
// The stream is binary-safe: page texts may hold any bytes, NUL included. It is
//   magic "LUMISK-PDF-TEXT 1\n"
//   record 'C' (page count, 4 bytes, big-endian)
//   one record per page, in page order: 'P' (the page's text) or 'M' (the page couldn't be fetched)
//   record 'E' (end; a stream cut short has none)
// where a record is its tag byte, its payload length (4 bytes, big-endian) and the payload.
// Nothing may follow the end record.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumisk::knowledge::PDFTextFraming {

inline constexpr std::string_view kMagic = "LUMISK-PDF-TEXT 1\n";
inline constexpr char kPageCount = 'C';
inline constexpr char kPage = 'P';
inline constexpr char kMissingPage = 'M';
inline constexpr char kEnd = 'E';
inline constexpr std::size_t kRecordHeader = 5;
// A record's payload must fit the 4-byte length.
inline constexpr std::size_t kMaxPayload = 0xFFFF'FFFFu;

// Appends one record. REQUIRES: payload.size() <= kMaxPayload.
inline void appendRecord(std::string& out, char tag, std::string_view payload)
{
    const auto length = static_cast<std::uint32_t>(payload.size());
    out += tag;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
    out += payload;
}

inline std::string pageCountPayload(std::uint32_t count)
{
    std::string payload;
    for (int shift = 24; shift >= 0; shift -= 8) payload += static_cast<char>((count >> shift) & 0xFF);
    return payload;
}

// What a whole stream says: the page count and, per page, its text or nothing (not fetched).
struct Pages {
    std::uint32_t pageCount = 0;
    std::vector<std::optional<std::string>> pages;
};

// Reads a whole stream; nothing when it is malformed or incomplete in any way (a wrong magic, an
// unknown or misplaced record, a length past the end, a page more or fewer than counted, no end
// record, bytes after it). Never reads outside `stream`.
inline std::optional<Pages> decode(std::string_view stream)
{
    if (!stream.starts_with(kMagic)) return std::nullopt;
    std::size_t at = kMagic.size();
    Pages result;
    bool counted = false;
    while (true) {
        if (stream.size() - at < kRecordHeader) return std::nullopt;
        const char tag = stream[at];
        std::uint32_t length = 0;
        for (std::size_t i = 1; i < kRecordHeader; ++i)
            length = (length << 8) | static_cast<unsigned char>(stream[at + i]);
        at += kRecordHeader;
        if (stream.size() - at < length) return std::nullopt;
        const std::string_view payload = stream.substr(at, length);
        at += length;
        if (!counted) {
            if (tag != kPageCount || length != 4) return std::nullopt;
            for (const char byte : payload)
                result.pageCount = (result.pageCount << 8) | static_cast<unsigned char>(byte);
            counted = true;
            continue;
        }
        if (tag == kEnd) {
            if (length != 0 || at != stream.size() || result.pages.size() != result.pageCount)
                return std::nullopt;
            return result;
        }
        if (result.pages.size() == result.pageCount) return std::nullopt;
        if (tag == kPage)
            result.pages.emplace_back(std::string(payload));
        else if (tag == kMissingPage && length == 0)
            result.pages.emplace_back(std::nullopt);
        else
            return std::nullopt;
    }
}

}  // namespace lumisk::knowledge::PDFTextFraming

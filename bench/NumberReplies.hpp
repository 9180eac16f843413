#pragma once
// Large model replies of numbers, as the reply-reading benchmarks send them: about 28 MiB, as one array
// in an object ({"values":[…]}) or as an object's members ({"n0":…}).

#include <cstddef>
#include <string>
#include <vector>

namespace lumisk::bench {

inline constexpr std::size_t kReplyBytes = std::size_t{28} << 20;

using Numbers = std::vector<const char*>;
inline const Numbers kAsModelsWrite = {
    "0.1234567", "19.90", "-3.5e-7",  "42",      "123456789012345678901234567890",
    "1.0",       "0.25",  "100000.0", "-17.125", "6.02214076e23"};
// Trailing zeros, digits past a double's: each keeps the text it was written in.
inline const Numbers kKeepingTexts = {"19.90", "123456789012345678901234567890", "1.10"};
inline const Numbers kQuarters = {"0.25"};

enum class ReplyShape { array, members };

// A reply of about kReplyBytes in `shape`, its numbers cycling through `numbers`.
inline std::string numberReply(ReplyShape shape, const Numbers& numbers)
{
    std::string text = shape == ReplyShape::array ? R"({"values":[)" : "{";
    text.reserve(kReplyBytes + 64);
    for (std::size_t i = 0; text.size() < kReplyBytes;)
        for (const char* n : numbers) {
            if (i > 0) text += ',';
            if (shape == ReplyShape::members) text += "\"n" + std::to_string(i) + "\":";
            text += n;
            ++i;
        }
    return text + (shape == ReplyShape::array ? "]}" : "}");
}

}  // namespace lumisk::bench

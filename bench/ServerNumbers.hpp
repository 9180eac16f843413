#pragma once
// Embedding numbers as they reach the studio: a model server writes each float with as few digits as
// read it back, and JSON reads that text as a double.

#include <charconv>

namespace lumisk::bench {

inline double serverNumber(float value)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    double read = 0;
    std::from_chars(text, end, read);
    return read;
}

}  // namespace lumisk::bench

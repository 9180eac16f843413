#pragma once
// The parts of the BM25 formula (k1 = 1.5, b = 0.75) shared by the index and the scan: both evaluate
// these very expressions, so that their scores agree to the last bit.

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace lumisk::search::bm25 {

// Fewer entries than this per run of the index's or the scan's work are not worth a thread.
constexpr std::size_t kEntriesPerRun = 256;

constexpr double kK1 = 1.5;
constexpr double kB = 0.75;
constexpr double kOneMinusB = 0.25;  // 1 − b
constexpr double kK1PlusOne = 2.5;   // k1 + 1

// (sum of the lengths) ÷ (number of entries); 0.0 without entries. The sum is a whole number below
// 2^53, so adding the lengths one by one as doubles gives it exactly too.
inline double averageLength(std::uint64_t totalLength, std::size_t entries)
{
    return entries == 0 ? 0.0 : static_cast<double>(totalLength) / static_cast<double>(entries);
}

// ln((N − df + 0.5) ÷ (df + 0.5) + 1): never negative.
inline double idf(std::size_t entries, std::uint32_t documentFrequency)
{
    const double n = static_cast<double>(entries);
    const double df = static_cast<double>(documentFrequency);
    return std::log((n - df + 0.5) / (df + 0.5) + 1.0);
}

// (length × b ÷ avgdl + 1 − b) × k1, with avgdl raised to 1 so that a corpus of empty or one-term
// entries never divides by zero.
inline double lengthFactor(std::uint32_t length, double averageLength)
{
    const double average = averageLength <= 1.0 ? 1.0 : averageLength;
    return (static_cast<double>(length) * kB / average + kOneMinusB) * kK1;
}

// What a term found `frequency` times in an entry adds to the entry's score.
inline double contribution(double idf, double lengthFactor, std::uint32_t frequency)
{
    const double tf = static_cast<double>(frequency);
    return (tf * kK1PlusOne * idf) / (lengthFactor + tf);
}

}  // namespace lumisk::search::bm25

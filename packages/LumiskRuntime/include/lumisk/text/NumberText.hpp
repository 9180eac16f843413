#pragma once
// How a double is written wherever people or generated sources see it (output fields, literals in
// generated packages, messages), and how a text is read as a number wherever a
// flow compares numbers (the studio's validation and the runner's branch test). One rule each, so
// that every place agrees.
//
// Threads: pure; may be called from any number of threads at once.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumisk::text {

// The shortest decimal text that reads back (strtod, C locale) as the same double, sign included.
// Zero and magnitudes from 1e-4 up to (not including) 1e16 are written without an exponent, whole
// numbers with one decimal place: 2e6 gives "2000000.0", -0.0 gives "-0.0", 1e15 + 0.5 gives
// "1000000000000000.5". Below 1e-4 and from 1e16 up, where the fixed form would run to dozens of
// zeros, the shortest exponent form: "1e-07", "2.5e-05", "1e+16". Not-a-number and the infinities give
// "nan" ("-nan" with the sign bit set), "inf" and "-inf"; callers that write JSON turn those into null.
std::string decimalText(double value);

// Writes what std::to_chars(out, out + 24, value) writes, character for character (the shortest
// text that reads back as the same double, in the fixed or the exponent form, whichever is shorter),
// and returns the end. Faster for the numbers embeddings hold: a value that a decimal
// of at most 15 significant digits reads as (every float a model server sends) is rounded once and
// the rounding checked exactly; any other value goes to std::to_chars. `out` needs room for
// kShortestRoom characters; those past the returned end may be overwritten.
inline constexpr std::size_t kShortestRoom = 32;
char* writeShortest(char* out, double value);

// Writes values[0..count) as writeShortest writes each, separated by ',' (no leading or trailing
// comma), and returns the end. Eight values at once where the processor has AVX-512, four with AVX2.
// `out` needs room for count * 25 + kShortestRoom characters; those past the returned end may be
// overwritten.
char* writeShortestList(char* out, const double* values, std::size_t count);

namespace detail {
// The ways writeShortestList runs, so that tests and benchmarks can try each one the processor has.
// Automatic takes AVX-512, else AVX2, else the scalar path; an unavailable one falls back to automatic.
enum class ListPath { automatic, scalar, avx2, avx512 };
bool listPathAvailable(ListPath path);
char* writeShortestList(ListPath path, char* out, const double* values, std::size_t count);
}  // namespace detail

// The number the whole text reads as by strtod's rules in the C locale, whatever the process's locale:
// an optional sign, then decimal digits with an optional exponent, hexadecimal digits after "0x" with
// an optional binary exponent, "inf", "infinity" or "nan" in any case. Nothing may be left over,
// white space before it makes it no number (unlike strtod), and the empty text is no number. A
// magnitude out of range reads as strtod gives it (infinity, or zero and the smallest values).
std::optional<double> readNumber(std::string_view text);

}  // namespace lumisk::text

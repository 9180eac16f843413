#pragma once
// How a double is written wherever people or generated sources see it: output fields and their JSON
// fallback, literals in generated packages, messages. One rule, so that every place agrees.
//
// Threads: pure; may be called from any number of threads at once.

#include <string>

namespace lumisk::text {

// The shortest decimal text that reads back (strtod, C locale) as the same double, sign included.
// Zero and magnitudes from 1e-4 up to (not including) 1e16 are written without an exponent, whole
// numbers with one decimal place: 2e6 gives "2000000.0", -0.0 gives "-0.0", 1e15 + 0.5 gives
// "1000000000000000.5". Below 1e-4 and from 1e16 up, where the fixed form would run to dozens of
// zeros, the shortest exponent form: "1e-07", "2.5e-05", "1e+16". Not-a-number and the infinities give
// "nan" ("-nan" with the sign bit set), "inf" and "-inf"; callers that write JSON turn those into null.
std::string decimalText(double value);

}  // namespace lumisk::text

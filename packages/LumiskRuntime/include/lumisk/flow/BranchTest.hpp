#pragma once
// The test of a branch step: a field of the previous agent's output compared with the branch's value.
//
//   equals       text equality; numeric when both sides read as numbers; a boolean field against
//                "true"/"false" (any case)
//   contains     the field's text holds the value, ignoring case
//   isEmpty      the field is missing or null, a text that is empty after trimming, or an empty array
//   greaterThan, lessThan
//                numeric; false when either side is not a number
// A missing field (also: an output that is no object) is false for every operator but isEmpty.
// A side reads as a number when it is a number, or a text that text::readNumber reads (the reading
// the studio's validation uses: strtod in the C locale over the whole text, so "0x100", "1e3", "inf"
// and "nan" are numbers and " 3" is not). Numbers compare by value exactly, never through a double:
// integers past 2^53 and ids of 19 or 30 digits, an integer beside a real (9007199254740993 is not
// 9007199254740992.0), a number as the output wrote it. A real read without its text stands for the
// shortest decimal that reads as it (the text it came from); a hexadecimal fraction for its binary value.
// A hexadecimal integer is held by its digits: two of them order by their count of significant digits,
// then by the digits; against a decimal their magnitudes decide, and only a decimal within a digit of
// the integer's magnitude has the integer written in decimal. A field's text is a string as it is,
// anything else its compact JSON. A field whose text is the branch's value equals it, whatever it reads
// as ("NaN" equals "NaN"), and is neither greater nor less; else not-a-number compares false with
// everything.
//
// A raised `cancel` ends a test before it is decided, within a millisecond or so whatever the values'
// length (writing a hexadecimal integer of a million digits in decimal takes tens of seconds).
// Results don't depend on `cancel` otherwise.
//
// Pure functions; thread-safe.

#include <string>

#include "lumisk/core/CancelToken.hpp"
#include "lumisk/wire/AgentTypes.hpp"
#include "lumisk/wire/Value.hpp"

namespace lumisk::flow {

struct BranchDecision {
    bool holds = false;
    // The stop ended the test before it was decided: holds is false and the texts are empty.
    bool stopped = false;
    // "<field> <operator> <value> (got <actual>) -> true" or "… -> false"; the value is left out when
    // empty, the actual value reads "nothing" for a missing field.
    std::string detail;
    // The same for a console line: the field, the value and the actual value each escaped and cut as a
    // message shows a value (text::quotedValue, without marks).
    std::string line;
};

BranchDecision decideBranch(const wire::Value& output, const std::string& field, wire::WireBranchOperator op,
                            const std::string& value, const CancelToken& cancel = {});

}  // namespace lumisk::flow

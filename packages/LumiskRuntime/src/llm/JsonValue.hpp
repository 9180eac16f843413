#pragma once
// Where the model server's JSON meets the engine's value tree. Replies are parsed with the JSON
// library (bounded, BoundedJson.hpp) and handed upward as wire::Value; values the client sends (schemas,
// tool parameters) go into request bodies through jsonOf. Nothing above the model client sees a JSON
// library type.

#include <nlohmann/json.hpp>

#include "lumisk/wire/Value.hpp"

namespace lumisk::llm::detail {

// Request and reply bodies as the HTTP exchange reads and writes them; key order is kept.
using Json = nlohmann::ordered_json;

// The value tree of parsed JSON, unchanged: a whole number stays an integer (from 2^63 to 2^64 - 1 an
// unsignedInteger; the parser already read larger ones as reals), a real stays a real (-0.0 too),
// strings and keys stay as they are, keys keep their order. A key the text gave twice is already one
// member, at its first place with its last value, as the parser leaves it.
// REQUIRES: `json` nests at most kMaxJsonDepth levels, as parseBoundedJson ensures (one call per level).
wire::Value toValue(const Json& json);

// The JSON of a value sent in a request, as the JSON back end writes it (wire/Json.hpp): a date as its
// seconds, data as base64 text, packed reals as an array; strings stay as they are (writing the body
// puts U+FFFD for bytes that aren't UTF-8). A key held twice is sent once, with its first value (the
// one Value::find reads). Recurses once per level: for values the studio builds (schemas), not for
// outside input.
Json jsonOf(const wire::Value& value);

}  // namespace lumisk::llm::detail

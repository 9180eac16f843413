#pragma once
// How the flow engine turns values into the texts agents read and the trace shows: the run input,
// the previous agent's output, tool responses, and "{{context.<field>}}" in instructions.
//
// Pure functions over values; thread-safe.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "lumisk/wire/Value.hpp"

namespace lumisk::flow {

// The flow context: field name → value.
using FlowContext = std::map<std::string, wire::Value, std::less<>>;

// JSON text indented by two spaces per level, one member or element per line ("key": value), keys
// in their order; scalars as wire::toJson writes them; empty objects and arrays as {} and []; past
// wire::kIndentedLevels levels compact (wire::toIndentedJson).
std::string prettyJson(const wire::Value& value);

// The compact text of an output: a string as it is, anything else as compact JSON.
std::string outputText(const wire::Value& value);

// The text an agent reads from the previous agent's output: a string as it is, anything else as
// pretty-printed JSON. (An agent after an enumeration agent reads that agent's input instead.)
std::string agentInputText(const wire::Value& output);

// The text the first agent reads from the run input, as wire::parseJsonAsWritten reads it: a string as
// it is, an object with exactly one member that is a string gives that string, anything else
// pretty-printed JSON, its numbers as the input writes them.
std::string runInputText(const wire::Value& input);

// Deepest nesting of a tool's response read as JSON.
inline constexpr std::size_t kMaxToolResponseDepth = 1024;

// A tool's response read as JSON, the one reading the tool editor's "Valid JSON" and the runner
// share: one JSON document whose top-level value is an object or an array, white space around it, at
// most kMaxToolResponseDepth levels deep; a key given twice keeps its last value. Nothing for any
// other text (a bare string, number, true, false or null included).
std::optional<wire::Value> readToolResponse(std::string_view response);

// A tool's response as the next agent reads it: pretty-printed when readToolResponse reads it, each
// number as the response writes it (wire::indentedJsonAsWritten), else as written.
std::string toolResponseText(std::string_view response);

// `instructions` with each "{{context.<field>}}" whose field is in `known` replaced by the field's
// value in `context`: a string as it is, null or a missing value as "", anything else as compact
// JSON. Placeholders of other fields stay as written; replaced values are not searched again.
std::string fillContextPlaceholders(std::string_view instructions,
                                    const std::set<std::string, std::less<>>& known,
                                    const FlowContext& context);

}  // namespace lumisk::flow

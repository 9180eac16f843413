#pragma once
// Reading a schema-guided reply back into an agent's output type: the check that the reply has the
// output's shape, its text form, and the typed fields of an object result.
//
// "Content" is the value the model server returned (ModelClient::respondWithSchema): an object is a
// structure, null is "no value". Reading never fails and never throws: a value of an unexpected form
// falls back to its JSON text (debugDescription), an absent or null property to `missing`. Both forms
// of an array (wire::Array, wire::RealArray) read alike.
//
// Pure functions over values; thread-safe.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lumisk/core/Error.hpp"
#include "lumisk/core/Uuid.hpp"
#include "lumisk/wire/AgentTypes.hpp"
#include "lumisk/wire/Value.hpp"

namespace lumisk::llm {

// The value of one typed field.
struct AgentOutputFieldValue {
    struct Plain {
        std::string text;  // a rendered value
        friend bool operator==(const Plain&, const Plain&) = default;
    };
    struct EnumCase {
        std::string name;
        std::optional<std::string> description;  // the chosen case's description when present and not empty
        friend bool operator==(const EnumCase&, const EnumCase&) = default;
    };
    struct Missing {
        friend bool operator==(const Missing&, const Missing&) = default;
    };

    std::variant<Plain, EnumCase, Missing> value;

    static AgentOutputFieldValue plain(std::string text) { return {Plain{std::move(text)}}; }
    static AgentOutputFieldValue enumCase(std::string name,
                                          std::optional<std::string> description = std::nullopt)
    {
        return {EnumCase{std::move(name), std::move(description)}};
    }
    static AgentOutputFieldValue missing() { return {Missing{}}; }

    friend bool operator==(const AgentOutputFieldValue&, const AgentOutputFieldValue&) = default;
};

// One field of an object result, for one declared property.
struct AgentOutputField {
    Uuid id = Uuid::make();  // fresh for every reading
    std::string name;        // the property's name
    std::string typeLabel;   // PropertyKind::typeLabel of the property's kind
    AgentOutputFieldValue value;

    friend bool operator==(const AgentOutputField&, const AgentOutputField&) = default;
};

// The content of a schema-guided reply's text, read as ModelClient::respondWithSchema reads it: the
// JSON value, also inside a ```json fence, as a value tree exactly as the text says it — whole numbers
// are integers (from 2^63 to 2^64 - 1 unsignedIntegers, larger ones reals), other numbers reals (-0.0
// kept), keys in their order; a key given twice is one member, at its first place with its last value.
// Fails (badInput, quoting the text) when the text isn't JSON — also for text that isn't UTF-8, a
// number out of a double's range or nesting deeper than 256 levels.
Result<wire::Value> parseGeneratedContent(std::string_view replyText);

// The content as compact JSON text, as wire::toJson writes it: UTF-8 kept, bytes that aren't UTF-8 as
// U+FFFD; each number of a reply read by parseGeneratedContent as the model wrote it (19.90 stays
// 19.90, an id of 30 digits whole), other numbers in their shortest form, non-finite ones as null; a
// date as its seconds, data as base64 text. The fallback rendering of a value whose form doesn't fit
// its kind. A value nested more than 512 levels deep is rendered as a short note saying so instead.
std::string debugDescription(const wire::Value& content);

// Whether a reply can be read as the output: an enumeration output needs one of its case names, an
// object output needs a structure (its properties may be absent, null or of another form: those read
// as `missing` or fall back to their JSON text). A text output accepts anything. Fails (badInput) with
// a message that names what came instead, cut to about 300 characters.
Status checkGeneratedContent(const wire::Value& content, const wire::AgentOutputKind& output);

// The text form of a reply to an enumeration or object output: a string as it stands (the chosen case),
// anything else as debugDescription.
std::string generatedText(const wire::Value& content);

// One field per declared property, in declared order: name, type label and fieldValue of the
// content's member of that name (absent when there is none). Content that isn't a structure gives no
// fields; members the definition doesn't declare are ignored. A member named twice reads as its first.
std::vector<AgentOutputField> objectFields(const wire::Value& content,
                                           const std::vector<wire::AgentProperty>& properties);

// Absent or null → missing. An enumeration kind with a string s → enumCase(s, description of the first
// case named s when present and not empty); with anything else → plain(debugDescription). Every other
// kind → plain(displayText).
AgentOutputFieldValue fieldValue(const wire::Value* content, const wire::PropertyKind& kind);

// Content rendered for its kind:
//   null → "—" (whatever the kind)
//   string → itself; int → any number rounded half away from zero ("3" for 2.5, "-3" for -2.5);
//   double → any number as the shortest round-tripping decimal, whole numbers with ".0";
//   bool → "true"/"false";
//   array → "[" + elements joined by ", " + "]"; object → "{ " + "name: value" for each declared
//   property present, joined by ", " + " }"; enumeration → s, or s + " — " + description of the first
//   case named s when present and not empty.
// Content of another form than the kind expects — also an int beyond the signed 64-bit range or not
// finite — gives debugDescription.
std::string displayText(const wire::Value& content, const wire::PropertyKind& kind);

}  // namespace lumisk::llm

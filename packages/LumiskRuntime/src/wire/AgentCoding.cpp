/*
 * Turns the agents' property and output types into Values and reads them back from Nodes. Records
 * list their fields once, in fieldsOf, for both directions; kinds are written as a named case,
 * with any payload read back from "_0". A property holds a kind and a kind may hold properties, so
 * both directions recurse and count their levels in thread-local state. Decoding throws at the
 * first level past kMaxPropertyKindDepth. Encoding carries on and leaves a message in the thread's
 * current NestingCheck, which must therefore be created before encoding and asked for its status
 * afterwards.
 */
#include "lumisk/wire/AgentCoding.hpp"

#include <array>
#include <vector>

#include "lumisk/text/Text.hpp"

namespace lumisk::wire {

namespace {

// The order is part of the code: encode indexes this by the variant's index and decode casts the
// chosen index to BaseKind, so all three must list the cases alike.
constexpr std::array<std::string_view, 7> kPropertyKindCases{"string", "int",   "double",     "bool",
                                                             "object", "array", "enumeration"};
// Must follow the order of AgentOutputKind::Kind, to which decode casts the index.
constexpr std::array<std::string_view, 3> kOutputKindCases{"text", "enumeration", "object"};

// Counts nested property types on this thread while one is being decoded, and keeps the outermost,
// whose path a refusal names.
thread_local std::size_t propertyKindDepth = 0;
// Borrowed: it points at a node of the decode under way and is cleared when the outermost guard
// ends.
thread_local const Node* outermostKind = nullptr;

// Lives for the whole decode of one kind, payload included, so the count equals the kinds now open
// on this thread.
struct DepthGuard {
    explicit DepthGuard(const Node& n)
    {
        if (propertyKindDepth == 0) outermostKind = &n;
        if (++propertyKindDepth > kMaxPropertyKindDepth) {
            // A constructor that throws gets no destructor call, so this level is taken back by
            // hand. The outer guards undo theirs as the exception unwinds.
            --propertyKindDepth;
            throw DecodeFailure(DecodeFailure::Kind::dataCorrupted, outermostKind->path(),
                                propertyKindsTooDeep());
        }
    }
    ~DepthGuard()
    {
        if (--propertyKindDepth == 0) outermostKind = nullptr;
    }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

// The encoding's counterpart: the level of the type being encoded and the names of the properties
// that lead to it, kept while a NestingCheck lives.
thread_local NestingCheck* activeCheck = nullptr;
// Counted whether or not a NestingCheck is active; the names below are gathered only when one is.
thread_local std::size_t encodingDepth = 0;
// Views of the names inside the properties being encoded. Each is popped before its property's
// encode returns, so none outlives its string.
thread_local std::vector<std::string_view> encodingNames;

struct NameOnPath {
    explicit NameOnPath(std::string_view name) : kept(activeCheck != nullptr)
    {
        if (kept) encodingNames.push_back(name);
    }
    ~NameOnPath()
    {
        if (kept) encodingNames.pop_back();
    }
    NameOnPath(const NameOnPath&) = delete;
    NameOnPath& operator=(const NameOnPath&) = delete;
    // Remembers whether this object pushed a name, so that the destructor pops exactly what was
    // pushed.
    bool kept;
};

// "“a” › “b” › … › “z”": the first two names and the last, however deep the path.
std::string shortPath(const std::vector<std::string_view>& names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Six names a to f show the jump: after a and b the ellipsis is written, i becomes 5, and
        // f ends both the text and the loop. Up to four names are written in full.
        if (names.size() > 4 && i == 2) {
            text += " \u203a \u2026";
            i = names.size() - 1;
        }
        if (!text.empty()) text += " \u203a ";
        text += text::quotedName(names[i]);
    }
    return text;
}

}  // namespace

// One level of PropertyKind encoding. Only the first kind found too deep writes a message; later
// ones leave it as it is.
struct EncodingLevel {
    EncodingLevel()
    {
        NestingCheck* check = activeCheck;
        // The increment stands first so that it happens on each path, matching the destructor's
        // unconditional decrement.
        if (++encodingDepth <= kMaxPropertyKindDepth || !check || check->tooDeep_) return;
        const std::string what =
            encodingNames.empty() ? "A property type" : "The type of " + shortPath(encodingNames);
        check->tooDeep_ = what + " nests deeper than " + std::to_string(kMaxPropertyKindDepth) + " levels.";
    }
    ~EncodingLevel() { --encodingDepth; }
    EncodingLevel(const EncodingLevel&) = delete;
    EncodingLevel& operator=(const EncodingLevel&) = delete;
};

// Checks form a stack through outer_: the newest one on the thread gets the message, and its
// destructor puts the previous one back. They must end in reverse order, on the thread that made
// them.
NestingCheck::NestingCheck() : outer_(activeCheck)
{
    activeCheck = this;
}

NestingCheck::~NestingCheck()
{
    activeCheck = outer_;
}

Status NestingCheck::status() const
{
    if (tooDeep_) return Error::badInput(*tooDeep_);
    return {};
}

// Built on first use and kept until the program ends, so the reference may be held.
const std::string& propertyKindsTooDeep()
{
    static const std::string text =
        "Property types are nested deeper than " + std::to_string(kMaxPropertyKindDepth) + " levels.";
    return text;
}

namespace {

// Needs a choice that carries a payload, which is dereferenced unchecked. The payload's node is
// made from n and the case name, to place it in the tree.
template <class T>
T decodePayload0(const Node& n, const CaseChoice& choice)
{
    const Node payload(*choice.payload, n, choice.name);
    return Fields(payload).required<T>("_0");
}

}  // namespace

// r is the record to read when encoding and the one to fill when decoding, so one list keeps the
// field names of both directions in step.
void fieldsOf(RecordOf<AgentEnumCase> auto& r, auto& f)
{
    f.required("id", r.id);
    f.required("name", r.name);
    f.optional("description", r.description);
}

Value encode(const AgentEnumCase& value)
{
    return encodeFields(value);
}

void decode(const Node& n, AgentEnumCase& out)
{
    decodeFields(n, out);
}

Value encode(const PropertyKind& value)
{
    // Must outlive the nested encode calls below, since they count their levels on top of this
    // one.
    const EncodingLevel level;
    switch (value.baseKind()) {
        case PropertyKind::BaseKind::object:
            return encodeCase0("object", encode(*value.objectProperties()));
        case PropertyKind::BaseKind::array:
            return encodeCase0("array", encode(*value.arrayElement()));
        case PropertyKind::BaseKind::enumeration:
            return encodeCase0("enumeration", encode(*value.enumerationCases()));
        default:
            // The kinds without a payload: the variant's index picks the name.
            return encodeCase(kPropertyKindCases[value.value.index()]);
    }
}

void decode(const Node& n, PropertyKind& out)
{
    // Taken before anything is read, so a kind past the limit is refused without a look at its
    // payload. An array of arrays of strings holds three guards at its deepest point.
    const DepthGuard guard(n);
    const CaseChoice choice = chooseCase(n, kPropertyKindCases);
    switch (static_cast<PropertyKind::BaseKind>(choice.index)) {
        case PropertyKind::BaseKind::string:
            out = PropertyKind::string();
            break;
        case PropertyKind::BaseKind::int_:
            out = PropertyKind::int_();
            break;
        case PropertyKind::BaseKind::double_:
            out = PropertyKind::double_();
            break;
        case PropertyKind::BaseKind::bool_:
            out = PropertyKind::bool_();
            break;
        case PropertyKind::BaseKind::object:
            out = PropertyKind::object(decodePayload0<std::vector<AgentProperty>>(n, choice));
            break;
        case PropertyKind::BaseKind::array:
            out = PropertyKind::array(decodePayload0<PropertyKind>(n, choice));
            break;
        case PropertyKind::BaseKind::enumeration:
            out = PropertyKind::enumeration(decodePayload0<std::vector<AgentEnumCase>>(n, choice));
            break;
    }
}

void fieldsOf(RecordOf<AgentProperty> auto& r, auto& f)
{
    f.required("id", r.id);
    f.required("name", r.name);
    // The recursion closes here: an object kind leads to its properties, and each property to a
    // kind again.
    f.required("kind", r.kind);
    f.optional("description", r.description);
    f.required("isOptional", r.isOptional);
}

Value encode(const AgentProperty& value)
{
    // Pushed before the fields are encoded, so a message about a kind further down can name this
    // property.
    const NameOnPath name(value.name);
    return encodeFields(value);
}

void decode(const Node& n, AgentProperty& out)
{
    decodeFields(n, out);
}

// An output kind is no level itself: the kinds of its object's properties start at level 1, while
// those inside a PropertyKind object start one below it.
Value encode(const AgentOutputKind& value)
{
    switch (value.kind()) {
        case AgentOutputKind::Kind::text:
            return encodeCase("text");
        case AgentOutputKind::Kind::enumeration:
            return encodeCase0("enumeration", encode(*value.enumerationCases()));
        case AgentOutputKind::Kind::object:
            return encodeCase0("object", encode(*value.objectProperties()));
    }
    return encodeCase("text");
}

// Takes no DepthGuard, so each property's kind starts a count of its own and a refusal names that
// kind's path.
void decode(const Node& n, AgentOutputKind& out)
{
    const CaseChoice choice = chooseCase(n, kOutputKindCases);
    switch (static_cast<AgentOutputKind::Kind>(choice.index)) {
        case AgentOutputKind::Kind::text:
            out = AgentOutputKind::text();
            break;
        case AgentOutputKind::Kind::enumeration:
            out = AgentOutputKind::enumeration(decodePayload0<std::vector<AgentEnumCase>>(n, choice));
            break;
        case AgentOutputKind::Kind::object:
            out = AgentOutputKind::object(decodePayload0<std::vector<AgentProperty>>(n, choice));
            break;
    }
}

}  // namespace lumisk::wire

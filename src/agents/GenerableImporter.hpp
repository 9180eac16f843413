#pragma once
// The type importer: turns Swift source that declares guided-generation types (structures and
// enumerations, normally marked @Generable) into an agent's output definition.
//
// Three stages: the lexer (SwiftLexer.hpp), the forgiving declaration parser (GenerableParser.hpp)
// and the conversion below. `parse` runs the first two over a whole text; `rootTypes`,
// `selectableTypes` and `convert` work on its result. All are pure computations on values and may
// run on any thread.
//
// Input is whatever a user pastes or opens. Text that is not valid UTF-8 is refused with an error;
// any valid text parses without failing, in time linear in its size. Declarations and written types
// nested deeper than kMaxNestingDepth are not descended into (a warning says so), so crafted input
// can't exhaust the stack; a converted type nests no deeper than wire::kMaxPropertyKindDepth, counted
// as the runtime counts it, so that every type the importer makes runs (deeper levels become String
// with a warning); a nested declaration whose qualified name would pass
// kMaxQualifiedNameLength is skipped the same way, so long outer names can't be copied into
// every type inside them; and one conversion makes at most kMaxConvertedMembers members, so
// types that use each other many times over can't blow up.
//
// Types are known by their qualified name: the names of the declarations around them and their
// own, joined by "." (`MockWeatherTool.Arguments`). A written type is looked up the way Swift
// looks it up: among the types nested in the declaration that uses it, then outward scope by
// scope to the top level of the file; a dotted written type by its whole path.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lumisk/core/Box.hpp"
#include "lumisk/core/Error.hpp"
#include "lumisk/wire/AgentTypes.hpp"

namespace lumisk::agents {

// One finding of the importer, shown with its line.
struct GenerableImportWarning {
    std::optional<int> line;
    std::string message;

    // The line (0 when absent) in decimal, ":" and the message: the key of a warning in lists.
    std::string identity() const;

    friend bool operator==(const GenerableImportWarning&, const GenerableImportWarning&) = default;
};

struct GenerableImportWarningHash {
    std::size_t operator()(const GenerableImportWarning& w) const noexcept;
};

namespace GenerableImporter {

// How deep declarations (types inside types) and written types (brackets, generic arguments) may
// nest before the parser stops descending. The converted output obeys wire::kMaxPropertyKindDepth.
inline constexpr int kMaxNestingDepth = 64;
// The longest qualified name a nested declaration may have (in bytes); real ones are a few dozen.
inline constexpr std::size_t kMaxQualifiedNameLength = 512;
// The most properties and cases one conversion makes before further nested types become text.
inline constexpr std::size_t kMaxConvertedMembers = 100000;

// A written type: a recursive tagged union.
struct TypeRef {
    struct Named {
        std::string name;  // the last component of a dotted name
        std::string path;  // the whole name as written, components joined by "." (`Outer.Inner`)
        friend bool operator==(const Named&, const Named&) = default;
    };
    struct Array {
        Box<TypeRef> element;
        friend bool operator==(const Array&, const Array&) = default;
    };
    struct Optional {
        Box<TypeRef> wrapped;
        friend bool operator==(const Optional&, const Optional&) = default;
    };
    // A form the output model can't represent; description names it for warnings
    // ("a dictionary", "a tuple", "a function type", ...).
    struct Unsupported {
        std::string description;
        friend bool operator==(const Unsupported&, const Unsupported&) = default;
    };

    std::variant<Named, Array, Optional, Unsupported> value;

    static TypeRef named(std::string name) { return named(name, name); }
    static TypeRef named(std::string name, std::string path)
    {
        return {Named{std::move(name), std::move(path)}};
    }
    static TypeRef array(TypeRef element) { return {Array{Box<TypeRef>(std::move(element))}}; }
    static TypeRef optional(TypeRef wrapped) { return {Optional{Box<TypeRef>(std::move(wrapped))}}; }
    static TypeRef unsupported(std::string description) { return {Unsupported{std::move(description)}}; }

    friend bool operator==(const TypeRef&, const TypeRef&) = default;
};

// One stored instance property of a structure.
struct ParsedProperty {
    std::string name;
    std::optional<TypeRef> type;  // absent without a type annotation
    std::string typeText;         // the annotation as written out; empty without one
    std::optional<std::string> guideDescription;
    std::optional<std::string> docComment;  // documentation comments before it, joined by spaces
    std::vector<std::string> constraints;   // the other @Guide arguments, as text
    std::optional<std::vector<std::string>> anyOf;
    bool hasNonLiteralDescription = false;  // a description that isn't made of string literals
    bool hasNonLiteralAnyOf = false;        // an anyOf whose values aren't all string literals
    int line = 0;

    friend bool operator==(const ParsedProperty&, const ParsedProperty&) = default;
};

// One case of an enumeration.
struct ParsedCase {
    std::string name;
    std::optional<std::string> description;  // its documentation comment
    bool hasPayload = false;
    bool hasGuide = false;  // a @Guide stood before it (the first case of a declaration only)
    int line = 0;

    friend bool operator==(const ParsedCase&, const ParsedCase&) = default;
};

// One structure (classes and actors read as structures) or enumeration; known in lists (the type
// picker, the chosen type) by its qualified name.
struct ParsedType {
    enum class Kind { structure, enumeration };

    std::string name;           // its own name
    std::string qualifiedName;  // the enclosing declarations' names and its own, joined by "."
    Kind kind = Kind::structure;
    bool isGenerable = false;
    bool isGeneric = false;
    // The description argument of its @Generable mark; hasNonLiteralDescription when that
    // argument isn't made of string literals.
    std::optional<std::string> description;
    bool hasNonLiteralDescription = false;
    int line = 0;                            // the line of the name
    std::vector<ParsedProperty> properties;  // always empty for an enumeration
    std::vector<ParsedCase> cases;           // always empty for a structure

    friend bool operator==(const ParsedType&, const ParsedType&) = default;
};

// The result for one source text: its types sorted by line, and what the parser left out.
struct ParsedFile {
    std::vector<ParsedType> types;
    // Findings of the parse itself (declarations nested too deeply); convert() lists them first.
    std::vector<GenerableImportWarning> warnings;

    static const ParsedFile& empty();

    friend bool operator==(const ParsedFile&, const ParsedFile&) = default;
};

// An output definition with the warnings of its conversion, in the order they arose.
struct Conversion {
    wire::AgentOutputKind output;
    std::vector<GenerableImportWarning> warnings;
};

// Tokenizes and parses a whole text; the types come sorted by line (a stable sort, so types on
// one line keep the parser's order, nested types before the type around them). One leading
// byte-order mark is ignored. Fails only with Error::badInput when text is not valid UTF-8.
Result<ParsedFile> parse(std::string_view text);

// The types proposed as output: the @Generable types (every type when none is marked) that no
// other candidate refers to through its properties, looking through arrays and optionals; all
// candidates when that leaves none. Sorted by line.
std::vector<ParsedType> rootTypes(const ParsedFile& file);

// The root types, then every other type whose qualified name is not a root's, sorted by line.
std::vector<ParsedType> selectableTypes(const ParsedFile& file);

// How the type picker shows a type: its qualified name, then " (@Generable struct)",
// " (struct)", " (@Generable enum)" or " (enum)".
std::string pickerLabel(const ParsedType& type);

// The output definition made from the type whose qualified name is typeName (the last in the list
// of several), or else the last type whose own name is typeName, with the warnings of the
// conversion; nothing when no type has that name. Every call makes new ids.
std::optional<Conversion> convert(const ParsedFile& file, std::string_view typeName);

}  // namespace GenerableImporter

}  // namespace lumisk::agents

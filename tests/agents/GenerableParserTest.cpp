/*
 * Feeds small Swift snippets to the parser and checks the types, properties, enum cases and
 * warnings it records. Many tests go through `parseRaw`, which tokenizes the text and runs the
 * parser alone, so they see its records in the order the bodies closed. Tests of sorting, encoding
 * and nesting limits go through the importer's parse step instead. Two parameterized suites splice
 * a table row into a fixed struct, one for type annotations and one for @Guide arguments. The last
 * tests use very deep input to check that parsing finishes and picks up again after it.
 */
#include <gtest/gtest.h>

#include "TypeDescription.hpp"
#include "agents/GenerableImporter.hpp"
#include "agents/GenerableParser.hpp"
#include "agents/SwiftLexer.hpp"

namespace {

using lumisk::agents::Parser;
using lumisk::agents::GenerableImporter::ParsedFile;
using lumisk::agents::GenerableImporter::ParsedProperty;
using lumisk::agents::GenerableImporter::ParsedType;
using lumisk::agents::testing::describe;
using lumisk::agents::testing::names;
using lumisk::agents::testing::parseFile;
namespace SwiftLexer = lumisk::agents::SwiftLexer;

// The parser's own output, in the order the bodies ended.
std::vector<ParsedType> parseRaw(std::string_view source)
{
    // Leaves out the importer's UTF-8 check and its sorting by line, so tests that index into the
    // result depend on the order in which bodies close.
    Parser parser(SwiftLexer::tokenize(source));
    parser.parseDeclarations();
    return parser.types;
}

std::vector<std::string> propertyNames(const ParsedType& type)
{
    std::vector<std::string> out;
    for (const auto& p : type.properties) out.push_back(p.name);
    return out;
}

TEST(GenerableParser, StructWithGuideDocAndAnnotation)
{
    const auto types = parseRaw(
        "@Generable\n"
        "struct Task {\n"
        "    /// What to do\n"
        "    @Guide(description: \"Short title\")\n"
        "    var title: String\n"
        "}\n");
    ASSERT_EQ(types.size(), 1u);
    const ParsedType& t = types[0];
    EXPECT_EQ(t.name, "Task");
    EXPECT_EQ(t.kind, ParsedType::Kind::structure);
    EXPECT_TRUE(t.isGenerable);
    EXPECT_FALSE(t.isGeneric);
    EXPECT_EQ(t.line, 2);
    ASSERT_EQ(t.properties.size(), 1u);
    const ParsedProperty& p = t.properties[0];
    EXPECT_EQ(p.name, "title");
    EXPECT_EQ(p.typeText, "String");
    EXPECT_EQ(describe(*p.type), "String");
    EXPECT_EQ(p.guideDescription, "Short title");
    EXPECT_EQ(p.docComment, "What to do");
    EXPECT_EQ(p.line, 5);
}

TEST(GenerableParser, NestedTypesAreRecordedOnTheirOwnBeforeTheOuterType)
{
    const auto types = parseRaw("struct Outer {\n  enum Mood { case happy }\n  var mood: Mood\n}");
    // The body of `Mood` closes first, so it is index 0 and `Outer` is index 1.
    EXPECT_EQ(names(types), (std::vector<std::string>{"Mood", "Outer"}));
    EXPECT_EQ(propertyNames(types[1]), std::vector<std::string>{"mood"});
    EXPECT_EQ(types[0].cases.size(), 1u);
}

TEST(GenerableParser, OnlyStoredInstancePropertiesOfStructuresAreRecorded)
{
    const auto types = parseRaw(R"(
struct S {
    static var shared: S = S()
    class var other: Int { 1 }
    var computed: Int { return 1 }
    var emptyBlock: Int { }
    var getter: Int { get { 1 } }
    var observed: Int = 0 { didSet { print(1) } }
    var willing: Int { willSet { } }
    private(set) var limited: Int
    lazy var late = 3
    let (a, b) = (1, 2)
    var kept: Bool
}
extension S { var fromExtension: Int }
protocol P { var requirement: Int { get } }
enum E { var inEnum: Int }
)");
    ASSERT_EQ(types.size(), 2u);  // S and E; extensions and protocols record nothing themselves
    // A block after a property decides its fate: `didSet` or `willSet` keeps it as stored, while a
    // getter, a plain body or an empty block makes it computed and drops it. `static` and `class`
    // members and the tuple pattern are dropped too. In `private(set)` the parentheses belong to
    // the modifier and don't disturb the name that follows.
    EXPECT_EQ(propertyNames(types[0]),
              (std::vector<std::string>{"observed", "willing", "limited", "late", "kept"}));
    // `late` has just an initial value, so its type is inferred and there is no annotation to
    // record. Code that dereferences `type` has to allow for this.
    EXPECT_FALSE(types[0].properties[3].type.has_value());
    EXPECT_TRUE(types[1].properties.empty());
}

TEST(GenerableParser, BindingsOfOneDeclarationShareDocumentationAndGuide)
{
    const auto types =
        parseRaw("struct S {\n  /// Both\n  @Guide(description: \"d\") var a: Int, b: [String] = []\n}");
    ASSERT_EQ(types.size(), 1u);
    ASSERT_EQ(types[0].properties.size(), 2u);
    for (const auto& p : types[0].properties) {
        EXPECT_EQ(p.docComment, "Both");
        EXPECT_EQ(p.guideDescription, "d");
    }
    // The initial value `= []` ends the annotation and isn't taken as part of the type.
    EXPECT_EQ(describe(*types[0].properties[1].type), "[String]");
}

TEST(GenerableParser, EnumerationCases)
{
    const auto types = parseRaw(R"(enum E: String {
    /// First three
    case a, b, c
    case withPayload(Int, String)
    case raw = "r", next
    /// Lone
    indirect case tree(E)
    func f() { }
}
struct NotEnum { case ignored })");
    ASSERT_EQ(types.size(), 2u);
    const auto& cases = types[0].cases;
    // Every name in a comma-separated list counts as a case: a, b, c, withPayload, raw, next and
    // tree make seven.
    ASSERT_EQ(cases.size(), 7u);
    // Documentation goes to the first case of its declaration and isn't shared with the rest,
    // unlike the bindings of one `var`, which all receive it.
    EXPECT_EQ(cases[0].description, "First three");
    EXPECT_FALSE(cases[1].description.has_value());
    EXPECT_FALSE(cases[2].description.has_value());
    EXPECT_TRUE(cases[3].hasPayload);
    EXPECT_EQ(cases[4].name, "raw");
    EXPECT_EQ(cases[5].name, "next");
    EXPECT_EQ(cases[6].description, "Lone");
    EXPECT_TRUE(cases[6].hasPayload);
    // The line is that of the case itself, one below its documentation comment.
    EXPECT_EQ(cases[6].line, 7);
    // A `case` has meaning just inside an enum, so the struct is recorded without it.
    EXPECT_TRUE(types[1].cases.empty());
}

TEST(GenerableParser, Attributes)
{
    const auto types = parseRaw(R"(
@FoundationModels.Generable struct Qualified { }
@MainActor struct Other { }
@Generable
/// doc between attribute and keyword
struct NextLine { }
@Guide
(description: "not an argument") struct ArgsOnNextLine { var x: Int }
struct G { @Guide(description: "a" + "b") var concatenated: String }
)");
    // `ArgsOnNextLine` is still found although a parenthesized group stands between its attribute
    // and its keyword.
    ASSERT_EQ(names(types),
              (std::vector<std::string>{"Qualified", "Other", "NextLine", "ArgsOnNextLine", "G"}));
    // An attribute written with its module in front counts the same as plain `@Generable`.
    EXPECT_TRUE(types[0].isGenerable);
    EXPECT_FALSE(types[1].isGenerable);
    EXPECT_TRUE(types[2].isGenerable);
    // Literals joined with `+` are folded into one description.
    EXPECT_EQ(types[4].properties[0].guideDescription, "ab");
}

TEST(GenerableParser, AttributeArgumentsOnlyOnTheSameLine)
{
    const auto types = parseRaw("struct S {\n  @Guide\n  (description: \"x\")\n  var a: Int\n}");
    ASSERT_EQ(types.size(), 1u);
    // The parentheses on the next line aren't the attribute's arguments, but they must still be
    // stepped over, or `a` would be lost.
    ASSERT_EQ(types[0].properties.size(), 1u);
    EXPECT_FALSE(types[0].properties[0].guideDescription.has_value());
}

TEST(GenerableParser, GenericParametersAndInheritanceSkipped)
{
    const auto types =
        parseRaw("struct Box<T: Codable, U>: Codable, Sendable where T: Equatable { var t: T }");
    ASSERT_EQ(types.size(), 1u);
    // Everything between the name and the "{" is skipped, including the `where` clause. The
    // generic parameters leave just this flag behind.
    EXPECT_TRUE(types[0].isGeneric);
    EXPECT_EQ(propertyNames(types[0]), std::vector<std::string>{"t"});
}

TEST(GenerableParser, MalformedTypeDeclarations)
{
    // A keyword without a name records nothing and parsing goes on after it.
    EXPECT_EQ(names(parseRaw("struct { } struct A { }")), std::vector<std::string>{"A"});
    // A "}" before the body ends the declaration and stays for the enclosing body.
    const auto inner = parseRaw("struct Outer { struct Inner } var x: Int }");
    // The first "}" closes `Outer`, since `Inner` never opened a body. `var x` then stands outside
    // any type and is recorded nowhere.
    ASSERT_EQ(names(inner), std::vector<std::string>{"Outer"});
    EXPECT_TRUE(inner[0].properties.empty());
    // Without a body, the next braced body in the text is taken as its own.
    const auto taken = parseRaw("struct A\nstruct B { var b: Int }");
    // The search for the body of `A` runs past `struct B` to its "{", so `b` lands in `A` and no
    // type `B` is recorded.
    ASSERT_EQ(names(taken), std::vector<std::string>{"A"});
    EXPECT_EQ(propertyNames(taken[0]), std::vector<std::string>{"b"});
    // With no "{" at all, the rest is consumed.
    EXPECT_TRUE(parseRaw("struct A var x: Int").empty());
    // A dotted name keeps its first component.
    EXPECT_EQ(names(parseRaw("struct A.B { }")), std::vector<std::string>{"A"});
}

TEST(GenerableParser, FunctionsTypealiasesAndMacrosSkipped)
{
    const auto types = parseRaw(R"(
import Foundation
typealias Name = String
struct S {
    init(a: Int) { self.a = a; var hidden: Int }
    func f(x: [Int] = [1, 2], y: () -> Void = { }) -> [String: Int] { var hidden2 = 1 }
    subscript(i: Int) -> Int { 0 }
    var a: Int
}
protocol P {
    func required() -> Int
    var afterRequirement: Int { get }
    static func make()
}
#Preview { struct NotRecorded { } }
struct After { var b: Name }
)");
    // `NotRecorded` is absent because the block after a macro is skipped whole.
    ASSERT_EQ(names(types), (std::vector<std::string>{"S", "After"}));
    // Function bodies are skipped, so `hidden` and `hidden2` don't leak into `S`. The `{ }` used
    // as a default argument of `f` must not be taken for its body, or the real body would be read
    // as members.
    EXPECT_EQ(propertyNames(types[0]), std::vector<std::string>{"a"});
    // Type aliases aren't resolved, so the type keeps the alias name and not `String`.
    EXPECT_EQ(describe(*types[1].properties[0].type), "Name");
}

// One annotation and its two expected readings. A `described` text starting with "!" stands for a
// type that can't be represented, with the reason in parentheses.
struct TypeCase {
    const char* annotation;
    const char* described;
    // Rebuilt from tokens rather than copied from the source, so spacing can differ: `(Int) ->
    // Bool` comes back as `(Int)->Bool`.
    const char* typeText;
};

class GenerableParserTypes : public testing::TestWithParam<TypeCase> {};

TEST_P(GenerableParserTypes, ReadsAnnotation)
{
    // The line break sets the annotation apart from the closing brace, so the struct still ends
    // properly whatever the row contains.
    const auto types = parseRaw(std::string("struct S { var p: ") + GetParam().annotation + "\n}");
    ASSERT_EQ(types.size(), 1u);
    ASSERT_EQ(types[0].properties.size(), 1u);
    ASSERT_TRUE(types[0].properties[0].type.has_value());
    EXPECT_EQ(describe(*types[0].properties[0].type), GetParam().described);
    EXPECT_EQ(types[0].properties[0].typeText, GetParam().typeText);
}

const TypeCase kTypeCases[] = {
    {"String?", "String?", "String?"},
    {"[String]", "[String]", "[String]"},
    {"[String: Int]", "!(a dictionary)", "[String: Int]"},
    {"Optional<Int>", "Int?", "Optional<Int>"},
    {"Array<Int>", "[Int]", "Array<Int>"},
    {"Dictionary<String, Int>", "!(a dictionary)", "Dictionary<String, Int>"},
    {"(Int) -> Bool", "!(a function type)", "(Int)->Bool"},
    {"Int!", "Int?", "Int!"},
    {"Int??", "Int??", "Int??"},
    {"[Int?]", "[Int?]", "[Int?]"},
    {"Set<Int>", "!(the generic type `Set<…>`)", "Set<Int>"},
    {"some View", "!(an existential (`some`) type)", "some View"},
    {"any Codable", "!(an existential (`any`) type)", "any Codable"},
    {"(Int, String)", "!(a tuple)", "(Int, String)"},
    {"()", "!(a tuple)", "()"},
    {"Foundation.Date", "Date", "Foundation.Date"},
    {"Swift.Optional<Swift.Int>", "Int?", "Swift.Optional<Swift.Int>"},
    {"[[Double]]?", "[[Double]]?", "[[Double]]?"},
    {"= 3", "!(an unrecognized type)", "="},
};

INSTANTIATE_TEST_SUITE_P(Annotations, GenerableParserTypes, testing::ValuesIn(kTypeCases));

TEST(GenerableParser, MissingTypeAtEndOfText)
{
    const auto types = parseRaw("struct S { var p:");
    // The text ends inside the body, yet both the struct and the property are recorded.
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(describe(*types[0].properties[0].type), "!(a missing type)");
}

// Expected reading of one @Guide argument list, field by field as it ends up on the property.
struct GuideCase {
    const char* arguments;
    // No value means that no literal description was read. An empty literal is a value of its own,
    // the empty string.
    std::optional<std::string> description;
    std::vector<std::string> constraints;
    // No value means there was no `.anyOf`, while an empty vector means one with an empty list.
    std::optional<std::vector<std::string>> anyOf;
    // Can be true together with a description, when one argument is a literal and another isn't.
    bool nonLiteral;
};

class GenerableParserGuide : public testing::TestWithParam<GuideCase> {};

TEST_P(GenerableParserGuide, ReadsArguments)
{
    const auto types =
        parseRaw(std::string("struct S {\n@Guide(") + GetParam().arguments + ")\nvar p: String }");
    ASSERT_EQ(types.size(), 1u);
    ASSERT_EQ(types[0].properties.size(), 1u);
    const ParsedProperty& p = types[0].properties[0];
    EXPECT_EQ(p.guideDescription, GetParam().description);
    EXPECT_EQ(p.constraints, GetParam().constraints);
    EXPECT_EQ(p.anyOf, GetParam().anyOf);
    EXPECT_EQ(p.hasNonLiteralDescription, GetParam().nonLiteral);
}

// With two descriptions the first literal stays, and a later one that isn't a literal still sets
// the flag: "first" is kept and `nonLiteral` is true. Readable `.anyOf` lists go to their own
// field and not to the constraints, which keep the source text in written order. Stray commas
// yield nothing.
const GuideCase kGuideCases[] = {
    {"description: \"A\" + \"B\" + \"C\"", "ABC", {}, std::nullopt, false},
    {"description: kTitle", std::nullopt, {}, std::nullopt, true},
    {"description: \"first\", description: kOther", "first", {}, std::nullopt, true},
    {"description: \"\"", "", {}, std::nullopt, false},
    {".anyOf([\"low\", \"high\"])", std::nullopt, {}, std::vector<std::string>{"low", "high"}, false},
    {"GenerationGuide.anyOf([\"x\"])", std::nullopt, {}, std::vector<std::string>{"x"}, false},
    {".anyOf([])", std::nullopt, {}, std::vector<std::string>{}, false},
    {"description: \"Age\", .range(1...10)", "Age", {".range(1...10)"}, std::nullopt, false},
    {".count(3), .minimumCount(1)", std::nullopt, {".count(3)", ".minimumCount(1)"}, std::nullopt, false},
    {".pattern(/[a-z]+/)", std::nullopt, {".pattern(/[a-z]+/)"}, std::nullopt, false},
    {"", std::nullopt, {}, std::nullopt, false},
    {",,", std::nullopt, {}, std::nullopt, false},
};

INSTANTIATE_TEST_SUITE_P(Arguments, GenerableParserGuide, testing::ValuesIn(kGuideCases));

TEST(GenerableParser, SourceTextSpacing)
{
    // The two pointers form a half-open range into `tokens`. The result depends on the tokens and
    // not on the original gaps: spaces remain after a comma and between neighbouring words, so `a
    // b 1` doesn't run together.
    const auto tokens = SwiftLexer::tokenize("Dictionary < String , [ Int ] > . Type \"s\" a b 1");
    EXPECT_EQ(Parser::sourceText(tokens.data(), tokens.data() + tokens.size()),
              "Dictionary<String, [Int]>.Type\"s\"a b 1");
}

TEST(GenerableParser, ParseSortsByLineAndRefusesInvalidUtf8)
{
    const ParsedFile file = parseFile("\xEF\xBB\xBFstruct Outer {\n  struct Inner { }\n}");
    EXPECT_EQ(names(file.types), (std::vector<std::string>{"Outer", "Inner"}));

    // `\xC3` opens a two-byte sequence and `\x28` can't continue it. The offset counts from zero:
    // 28 bytes, up to and including the opening quote, come before the bad one.
    const auto bad = lumisk::agents::GenerableImporter::parse("struct A { var s: String = \"\xC3\x28\" }");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().category(), lumisk::Error::Category::badInput);
    EXPECT_EQ(bad.error().message(), "Swift source: invalid UTF-8 at byte 28");
}

TEST(GenerableParser, DeepDeclarationNestingIsSkippedWithOneWarning)
{
    std::string source;
    for (int i = 0; i < 100000; ++i) source += "struct S" + std::to_string(i) + " {\n";
    source += "var x: Int\n";
    source += std::string(100000, '}');
    source += "\nstruct After { var y: Int }";
    const ParsedFile file = parseFile(source);
    EXPECT_EQ(file.types.size(), 65u);  // 64 levels, then After
    // Finding `After` shows that the braces of the skipped declarations are still matched. If they
    // weren't, it would count as nested and be dropped too.
    EXPECT_EQ(file.types.back().name, "After");
    ASSERT_EQ(file.warnings.size(), 1u);
    EXPECT_EQ(file.warnings[0].line, 65);
    EXPECT_EQ(file.warnings[0].message,
              "`S64` is nested more than 64 declarations deep. Declarations that deep were skipped.");
}

TEST(GenerableParser, DeepBracesAndTypesFinish)
{
    // These braces belong to no declaration, so the nesting limit for declarations must not hide
    // `A` after them.
    const std::string braces = std::string(100000, '{') + std::string(100000, '}') + "struct A { }";
    EXPECT_EQ(names(parseFile(braces).types), std::vector<std::string>{"A"});

    const std::string deepArray =
        "struct A { var p: " + std::string(100000, '[') + "Int" + std::string(100000, ']') + "\nvar q: Int }";
    const ParsedFile file = parseFile(deepArray);
    ASSERT_EQ(file.types.size(), 1u);
    // What `p` turns into isn't checked. What matters is that its brackets are consumed to the
    // end, so that `q` is read as a property.
    EXPECT_EQ(propertyNames(file.types[0]), (std::vector<std::string>{"p", "q"}));

    std::string deepGeneric = "struct A { var p: ";
    // Combines three kinds of depth: nested generic arguments, a long run of `?` and a long run of
    // `some`. One stack frame per level could exhaust the call stack here.
    for (int i = 0; i < 50000; ++i) deepGeneric += "Optional<";
    deepGeneric += "Int" + std::string(50000, '>') + std::string(100000, '?') + " -> some View\nvar r: ";
    for (int i = 0; i < 100000; ++i) deepGeneric += "some ";
    deepGeneric += "View\nvar q: Int }";
    const ParsedFile generic = parseFile(deepGeneric);
    ASSERT_EQ(generic.types.size(), 1u);
    EXPECT_EQ(propertyNames(generic.types[0]), (std::vector<std::string>{"p", "r", "q"}));
    // The arrow comes after all the nesting and still decides the result, so the parser must get
    // past the deep part before it settles on a type.
    EXPECT_EQ(describe(*generic.types[0].properties[0].type), "!(a function type)");
}

}  // namespace

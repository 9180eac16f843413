/*
 * Checks the conversion of Swift `@Generable` declarations into the agent output structure, along
 * with the warnings it gives. Source text goes through `parseFile`, then the importer picks root
 * types or converts one named root. Results are compared as the short notation `describe` builds
 * and as "line:message" strings, so both the order of warnings and their line numbers are part of
 * what is checked. Single rules are covered by a parameterized table, while warning order, size
 * and depth limits have tests of their own that build long sources in loops. The deep results are
 * also passed through the schema builder and the wire coding, which must accept whatever the
 * importer produces.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "TypeDescription.hpp"
#include "agents/GenerableImporter.hpp"
#include "lumisk/llm/OutputSchema.hpp"
#include "lumisk/wire/AgentCoding.hpp"
#include "lumisk/wire/Coding.hpp"

namespace {

namespace GI = lumisk::agents::GenerableImporter;
using lumisk::agents::testing::describe;
using lumisk::agents::testing::kNotGenerable;
using lumisk::agents::testing::names;
using lumisk::agents::testing::parseFile;

// A conversion result flattened to text, so that a failed comparison prints something readable.
struct Converted {
    // In this notation `?` after a name marks an optional property, brackets an array, and quoted
    // text after a type or enum case its description.
    std::string output;
    std::vector<std::string> warnings;  // identities: "line:message"
};

// Parses and converts in one step, for tests that expect `root` to be found. Tests of a missing
// root or of the raw output call the importer directly.
Converted convert(std::string_view source, std::string_view root)
{
    // An ASSERT can't be used here, because it returns without a value and this function has to
    // return one. The failure is recorded and the next check leaves with an empty result instead
    // of dereferencing an empty optional.
    const auto conversion = GI::convert(parseFile(source), root);
    EXPECT_TRUE(conversion.has_value());
    if (!conversion) return {};
    Converted out{describe(conversion->output), {}};
    // Identities keep the importer's order, so callers compare sequence as well as content.
    for (const auto& w : conversion->warnings) out.warnings.push_back(w.identity());
    return out;
}

TEST(GenerableRootTypes, NoTypeMarkedMakesEveryTypeACandidate)
{
    EXPECT_TRUE(GI::rootTypes(GI::ParsedFile::empty()).empty());
    // Only the using structure is a root; mutual users are both roots; a self user stays a root.
    EXPECT_EQ(names(GI::rootTypes(parseFile("struct B { }\nstruct A { var b: [B?] }"))),
              std::vector<std::string>{"A"});
    // With two types using each other, dropping every used type would leave no root at all, so
    // both stay and are listed in source order.
    EXPECT_EQ(names(GI::rootTypes(parseFile("struct A { var b: B }\nstruct B { var a: A }"))),
              (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(names(GI::rootTypes(parseFile("struct A { var a: A? }"))), std::vector<std::string>{"A"});
    // References inside unsupported forms don't count.
    EXPECT_EQ(names(GI::rootTypes(parseFile("struct A { var m: [String: B] }\nstruct B { }"))),
              (std::vector<std::string>{"A", "B"}));
}

TEST(GenerableRootTypes, MarkedTypesAreTheCandidates)
{
    // `Report` is used by `Wrapper` but stays a root, since an unmarked user doesn't count once
    // some type is marked. `Item` drops out because the marked `Report` uses it through an array.
    const auto file = parseFile(R"(
struct Wrapper { var r: Report }
@Generable struct Report { var items: [Item] }
@Generable struct Item { var name: String }
enum Loose { case a }
)");
    EXPECT_EQ(names(GI::rootTypes(file)), std::vector<std::string>{"Report"});
    // Every declared type can still be selected: the root first, then the rest in source order,
    // which moves `Report` ahead of `Wrapper`.
    EXPECT_EQ(names(GI::selectableTypes(file)),
              (std::vector<std::string>{"Report", "Wrapper", "Item", "Loose"}));
}

TEST(GenerableConversion, NothingForAnUnknownName)
{
    // An unknown root gives an empty optional, not an empty object, both for a file without
    // declarations and for one that declares other types.
    EXPECT_FALSE(GI::convert(GI::ParsedFile::empty(), "A").has_value());
    EXPECT_FALSE(GI::convert(parseFile("struct B { var x: Int }"), "A").has_value());
}

TEST(GenerableConversion, PrimitivesAndOptionals)
{
    // `f` and `h` show that a doubled optional collapses into one and that an implicitly unwrapped
    // type counts as optional. `Float`, `Substring` and `UInt8` map to the nearest kind the output
    // has, without a warning.
    const auto c = convert(
        "@Generable struct R {\n var a: String\n var b: Int\n var c: Double?\n var d: Bool\n var e: [Float]\n"
        " var f: Int??\n var g: Substring\n var h: UInt8!\n}",
        "R");
    EXPECT_EQ(c.output, "{a:String, b:Int, c?:Double, d:Bool, e:[Double], f?:Int, g:String, h?:Int}");
    EXPECT_TRUE(c.warnings.empty());
}

TEST(GenerableConversion, TableNamesWinOverDeclarations)
{
    // The source declares its own `String`, yet the property stays the built-in kind. The table
    // case `DeclaredDateIsConverted` is the contrast: there a declared `Date` replaces the special
    // handling of that name.
    const auto c =
        convert("@Generable struct R { var s: String }\n@Generable struct String { var x: Int }", "R");
    EXPECT_EQ(c.output, "{s:String}");
}

// One row of the table: a source converted from root `R`, with the exact output and the complete
// warning list expected.
struct WarningCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    const char* source;  // declares @Generable struct R on line 1
    const char* output;
    // Full identities in the order given; an empty list requires that no warning appears.
    std::vector<std::string> warnings;
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay in the same
// one as `WarningCase`. Without it, failures would show the row as raw bytes.
void PrintTo(const WarningCase& c, std::ostream* os)
{
    *os << c.name;
}

class GenerableConversionWarnings : public testing::TestWithParam<WarningCase> {};

TEST_P(GenerableConversionWarnings, Converts)
{
    const auto c = convert(GetParam().source, "R");
    EXPECT_EQ(c.output, GetParam().output);
    EXPECT_EQ(c.warnings, GetParam().warnings);
}

const WarningCase kWarningCases[] = {
    {"NestedOptional",
     "@Generable struct R {\nvar a: [Int?]\n}",
     "{a:[Int]}",
     {"2:`a` has an optional nested inside another type (like `[T?]`). That isn't supported, so it was "
      "imported "
      "as non-optional."}},
    {"Dictionary",
     "@Generable struct R {\nvar m: [String: Int]\n}",
     "{m:String}",
     {"2:`m` uses a dictionary, which the builder can't represent. It was imported as String."}},
    {"FunctionType",
     "@Generable struct R {\nvar f: (Int) -> Bool\n}",
     "{f:String}",
     {"2:`f` uses a function type, which the builder can't represent. It was imported as String."}},
    {"NoTypeAnnotation",
     "@Generable struct R {\nvar a = 1\nvar b: Int\n}",
     "{b:Int}",
     {"2:`a` has no type annotation — @Generable needs an explicit type, so it was skipped."}},
    {"NoStoredProperties", "@Generable struct R { }", "{}", {"1:`R` has no stored properties."}},
    {"UnmarkedNestedStructWarnedOnceAtItsLine",
     "@Generable struct R {\nvar a: Item\nvar b: [Item]?\n}\nstruct Item {\nvar n: Int\n}",
     "{a:{n:Int}, b?:[{n:Int}]}",
     {"5:`Item`" + kNotGenerable}},
    {"SelfRecursion",
     "@Generable struct R {\nvar name: String\nvar children: [R]\n}",
     "{name:String, children:[String]}",
     {"3:`children` refers back to `R` recursively. Recursive types can't be represented, so it was imported "
      "as "
      "String."}},
    {"MutualRecursion",
     "@Generable struct R {\nvar n: N\n}\n@Generable struct N {\nvar r: R?\n}",
     "{n:{r?:String}}",
     {"5:`r` refers back to `R` recursively. Recursive types can't be represented, so it was imported as "
      "String."}},
    {"Date",
     "@Generable struct R {\nvar due: Date\n}",
     "{due:String}",
     {"2:`due` is a `Date`, which isn't Generable. It was imported as String (e.g. ask for ISO 8601 text and "
      "convert it yourself)."}},
    {"DeclaredDateIsConverted",
     "@Generable struct R {\nvar due: Date\n}\n@Generable struct Date {\nvar day: Int\n}",
     "{due:{day:Int}}",
     {}},
    {"Undeclared",
     "@Generable struct R {\nvar p: Priority\n}",
     "{p:String}",
     {"2:Type `Priority` (used by `p`) isn't declared in this code. Paste its declaration too, or it stays "
      "imported "
      "as String."}},
    {"AnyOfOnString",
     "@Generable struct R {\n@Guide(.anyOf([\"a\", \"b\"])) var s: String?\n}",
     "{s?:enum(a,b)}",
     {}},
    {"AnyOfOnStringArray",
     "@Generable struct R {\n@Guide(.anyOf([\"a\"])) var s: [String]\n}",
     "{s:[enum(a)]}",
     {}},
    {"AnyOfOnInt",
     "@Generable struct R {\n@Guide(.anyOf([\"1\"])) var n: Int\n}",
     "{n:Int}",
     {"2:`.anyOf` on `n` only applies to String properties; it was ignored."}},
    {"EmptyAnyOfIgnored", "@Generable struct R {\n@Guide(.anyOf([])) var n: Int\n}", "{n:Int}", {}},
    {"ConstraintAfterDocComment",
     "@Generable struct R {\n/// Age in years\n@Guide(.range(0...120)) var age: Int\n}",
     "{age:Int 'Age in years — Constraint: .range(0...120)'}",
     {"3:`age` has .range(0...120). The builder has no constraint fields yet, so it was kept as description "
      "text — "
      "the model sees it, but it isn't enforced."}},
    {"ConstraintsWithoutDescription",
     "@Generable struct R {\n@Guide(.count(3), .minimumCount(1)) var tags: [String]\n}",
     "{tags:[String] 'Constraint: .count(3), .minimumCount(1)'}",
     {"2:`tags` has .count(3), .minimumCount(1). The builder has no constraint fields yet, so it was kept as "
      "description text — the model sees it, but it isn't enforced."}},
    {"NonLiteralDescriptionFallsBackToDoc",
     "@Generable struct R {\n/// From the doc\n@Guide(description: kText) var t: String\n}",
     "{t:String 'From the doc'}",
     {"3:The @Guide description on `t` isn't a plain string literal, so it couldn't be read."}},
    {"GuideDescriptionWinsOverDoc",
     "@Generable struct R {\n/// doc\n@Guide(description: \"guide\") var t: String\n}",
     "{t:String 'guide'}",
     {}},
    {"EmptyGuideDescriptionGivesNone",
     "@Generable struct R {\n/// doc\n@Guide(description: \"\") var t: String\n}",
     "{t:String}",
     {}},
    {"SameWarningOnSameLineOnce",
     "@Generable struct R {\nvar a: X, b: X\nvar c: X\n}",
     "{a:String, b:String, c:String}",
     {"2:Type `X` (used by `a`) isn't declared in this code. Paste its declaration too, or it stays imported "
      "as "
      "String.",
      "2:Type `X` (used by `b`) isn't declared in this code. Paste its declaration too, or it stays imported "
      "as "
      "String.",
      "3:Type `X` (used by `c`) isn't declared in this code. Paste its declaration too, or it stays imported "
      "as "
      "String."}},
    {"RepeatedNestedWarningsListedOnce",
     "@Generable struct R {\nvar a: Inner\nvar b: Inner\n}\n@Generable struct Inner {\nvar d: Date\n}",
     "{a:{d:String}, b:{d:String}}",
     {"6:`d` is a `Date`, which isn't Generable. It was imported as String (e.g. ask for ISO 8601 text and "
      "convert "
      "it yourself)."}},
    {"EnumPropertyAndPayload",
     "@Generable struct R {\nvar m: Mood\n}\n@Generable enum Mood {\n/// Glad\ncase happy\ncase sad(Int), "
     "meh\n}",
     "{m:enum(happy'Glad',sad,meh)}",
     {"4:Enum `Mood` has cases with associated values. Only the case names were imported — the builder's "
      "enums "
      "don't carry payloads."}},
    {"GenericPropertyTypeNoGenericWarning",
     "@Generable struct R {\nvar b: Box\n}\n@Generable struct Box<T> {\nvar n: Int\n}",
     "{b:{n:Int}}",
     {}},
};

// Names each test after its row instead of its index, so reordering the table doesn't rename
// tests.
INSTANTIATE_TEST_SUITE_P(Cases, GenerableConversionWarnings, testing::ValuesIn(kWarningCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GenerableConversion, EnumerationRoots)
{
    const auto empty = convert("@Generable enum E { }", "E");
    EXPECT_EQ(empty.output, "enum()");
    EXPECT_EQ(empty.warnings, std::vector<std::string>{"1:Enum `E` has no cases."});

    // A generic enumeration gets only the warning about the missing mark; the one about ignored
    // generic parameters, seen for a structure root in the next test, is not expected here.
    const auto generic = convert("enum E<T> { case a }", "E");
    EXPECT_EQ(generic.output, "enum(a)");
    EXPECT_EQ(generic.warnings, std::vector<std::string>{"1:`E`" + kNotGenerable});
}

TEST(GenerableConversion, GenericUnmarkedRootWarnsFirstAndLast)
{
    const auto c = convert("struct G<T> {\nvar x: Y\n}", "G");
    EXPECT_EQ(
        c.warnings,
        (std::vector<std::string>{
            "1:`G` is generic — @Generable output types can't be generic, so its generic parameters were "
            "ignored.",
            "2:Type `Y` (used by `x`) isn't declared in this code. Paste its declaration too, or it stays "
            "imported as String.",
            "1:`G`" + kNotGenerable}));
}

TEST(GenerableConversion, LaterTypeOfOneNameWinsAndIdsAreFresh)
{
    const auto file = parseFile("struct A { var old: Int }\nstruct A { var new: Int }");
    const auto first = GI::convert(file, "A");
    const auto second = GI::convert(file, "A");
    // Stops the test here, since the lines below dereference both optionals.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(describe(first->output), "{new:Int}");
    // The same parsed file is converted twice, so equal ids would mean they derive from the source
    // rather than being made anew for each conversion.
    EXPECT_NE(std::get<lumisk::wire::AgentOutputKind::Object>(first->output.value).properties[0].id,
              std::get<lumisk::wire::AgentOutputKind::Object>(second->output.value).properties[0].id);
}

TEST(GenerableConversion, TypesUsingEachOtherManyTimesStayBounded)
{
    // Each level uses the next twice: written out in full this would be 2^40 fields.
    std::string source = "@Generable struct T0 { var a: T1; var b: T1 }\n";
    // `T1` to `T39` each use the following type twice, and `T40` ends the chain. The nesting is
    // about 41 levels, below the depth limit of 64, so it is the size limit that has to stop this.
    // Written out, `T0` to `T14` hold 65534 fields together and `T15` brings the total to 131070,
    // past the 100000 allowed.
    for (int i = 1; i < 40; ++i)
        source += "@Generable struct T" + std::to_string(i) + " { var a: T" + std::to_string(i + 1) +
                  "; var b: T" + std::to_string(i + 1) + " }\n";
    source += "@Generable struct T40 { var leaf: Int }\n";
    const auto conversion = GI::convert(parseFile(source), "T0");
    ASSERT_TRUE(conversion.has_value());
    bool warned = false;
    // Any matching warning is enough, because the test doesn't fix which property reaches the
    // limit first. That the conversion returns at all is the other half of the check.
    for (const auto& w : conversion->warnings)
        warned |= w.message.find("would make the output too large (over 100000 fields and cases)") !=
                  std::string::npos;
    EXPECT_TRUE(warned);
}

TEST(GenerableConversion, LongChainsStopAtTheDepthLimit)
{
    std::string source;
    // Each type adds two levels, an array and a structure, so the limit of 64 is met long before
    // the end. `C200` is never declared, but the chain is cut before a warning about that could
    // come first.
    for (int i = 0; i < 200; ++i)
        source +=
            "@Generable struct C" + std::to_string(i) + " { var next: [C" + std::to_string(i + 1) + "] }\n";
    const auto conversion = GI::convert(parseFile(source), "C0");
    ASSERT_TRUE(conversion.has_value());
    ASSERT_FALSE(conversion->warnings.empty());
    EXPECT_EQ(conversion->warnings.front().message,
              "`next` is nested more than 64 levels deep. Deeper levels can't be represented, so it was "
              "imported as "
              "String.");
}

// The levels of a kind and of the kinds inside it, counted as the runtime counts them.
std::size_t levels(const lumisk::wire::PropertyKind& kind)
{
    // Stays 0 for a plain kind and for an object without properties, so both count as one level.
    // An object counts its deepest property and an array its element: `[[Int]]` gives 3.
    std::size_t below = 0;
    if (const auto* properties = kind.objectProperties())
        for (const auto& p : *properties) below = std::max(below, levels(p.kind));
    if (const auto* element = kind.arrayElement()) below = levels(*element);
    return 1 + below;
}

// S0 { var next: <wrap S1> } ... S<n-1> { var next: <wrap S<n>> } and S<n> { var leaf: Int }, where
// <wrap X> writes X inside `open` and `close`.
std::string chain(int n, const std::string& open = "", const std::string& close = "")
{
    // `chain(2, "[", "]")` gives `S0` with `next: [S1]`, `S1` with `next: [S2]` and `S2` with the
    // leaf. Each structure below the root adds one level plus one for every array in the wrapping.
    std::string source;
    for (int i = 0; i < n; ++i)
        source += "@Generable struct S" + std::to_string(i) + " { var next: " + open + "S" +
                  std::to_string(i + 1) + close + " }\n";
    return source + "@Generable struct S" + std::to_string(n) + " { var leaf: Int }\n";
}

// A root with one property of `Int` inside `n` arrays, which makes n + 1 levels. It is named `S0`
// as in `chain`, so the same conversion call serves both.
std::string brackets(int n)
{
    return "@Generable struct S0 { var deep: " + std::string(n, '[') + "Int" + std::string(n, ']') + " }\n";
}

TEST(GenerableConversion, DeepTypesImportAsDeepAsTheRuntimeRuns)
{
    // Every type the importer makes is one a run takes: the schema the model is asked for and the
    // request files' decoding accept it. Levels past the runtime's limit become String with a warning.
    struct Case {
        const char* name;
        std::string source;
        // Measured from the root's single property, so the root itself isn't counted.
        std::size_t depth;  // of the converted output
        bool warnsTooDeep;
    };
    // `chain(63)` has the structures `S1` to `S63` plus the leaf, 64 levels, and just fits.
    // `chain(64)` would have 65, so `S64` is replaced by String, which leaves 64 and a warning.
    // Two arrays around each of 30 structures would make 30 * 3 + 1 = 91 levels, cut to 64. One
    // array around each of 31 gives 31 * 2 + 1 = 63, which shows that the optional inside the
    // array adds nothing.
    const Case cases[] = {
        {"63 structures inside the root: the deepest the runtime runs", chain(63), 64, false},
        {"64 structures inside the root", chain(64), 64, true},
        {"70 levels of structures", chain(69), 64, true},
        {"63 brackets", brackets(63), 64, false},
        {"64 brackets", brackets(64), 64, true},
        {"70 brackets", brackets(70), 64, true},
        {"structures in two arrays each", chain(30, "[[", "]]"), 64, true},
        {"nested optionals are no level", chain(31, "[", "?]"), 63, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto conversion = GI::convert(parseFile(c.source), "S0");
        ASSERT_TRUE(conversion.has_value());
        const auto* properties = conversion->output.objectProperties();
        ASSERT_NE(properties, nullptr);
        ASSERT_EQ(properties->size(), 1u);
        EXPECT_EQ(levels(properties->front().kind), c.depth);
        // Looks for the depth message instead of testing for an empty list, because the nested
        // optionals case gives other warnings that are expected.
        const bool warned =
            std::any_of(conversion->warnings.begin(), conversion->warnings.end(), [](auto& w) {
                return w.message.find("is nested more than 64 levels deep") != std::string::npos;
            });
        EXPECT_EQ(warned, c.warnsTooDeep);

        const auto schema = lumisk::llm::outputSchema(conversion->output);
        EXPECT_TRUE(schema.ok()) << schema.error().message();
        // Encodes and decodes again, so an output at the full 64 levels must pass the decoder and
        // come back equal.
        const auto decoded = lumisk::wire::decodeValue<lumisk::wire::AgentOutputKind>(
            lumisk::wire::encode(conversion->output));
        ASSERT_TRUE(decoded.ok()) << decoded.error().message();
        EXPECT_EQ(*decoded, conversion->output);
    }
}

TEST(GenerableConversion, ParseWarningsComeFirst)
{
    std::string source = "@Generable struct R { var x: Int }\n";
    for (int i = 0; i < 70; ++i) source += "struct N" + std::to_string(i) + " {\n";
    source += std::string(70, '}');
    const auto conversion = GI::convert(parseFile(source), "R");
    ASSERT_TRUE(conversion.has_value());
    // Exactly one warning: `N65` to `N69` lie inside the skipped declaration and add none of their
    // own. The warning is listed although `R` uses none of these types.
    ASSERT_EQ(conversion->warnings.size(), 1u);
    EXPECT_EQ(conversion->warnings[0].identity(),
              "66:`N64` is nested more than 64 declarations deep. Declarations that deep were skipped.");
}

}  // namespace

// Nested types that share a name, dotted references, and @Guide and @Generable arguments that
// can't be carried over, on small fixtures written like real app code.

#include <gtest/gtest.h>

#include "TypeDescription.hpp"
#include "agents/GenerableImporter.hpp"
#include "agents/GenerableParser.hpp"
#include "agents/SwiftLexer.hpp"

namespace {

namespace GI = lumisk::agents::GenerableImporter;
using lumisk::agents::testing::describe;
using lumisk::agents::testing::kNotGenerable;
using lumisk::agents::testing::names;
using lumisk::agents::testing::parseFile;

// Two tools, each with its own nested Arguments, and a plan that names both by their paths.
const char* const kTools = R"swift(import FoundationModels

struct MockWeatherTool: Tool {
    let name = "getWeather"
    let description = "Looks up the weather in a city"

    @Generable
    struct Arguments {
        @Guide(description: "The city to look up")
        var city: String
    }

    func call(arguments: Arguments) async throws -> String {
        "Sunny in \(arguments.city)"
    }
}

struct FailingTool: Tool {
    let name = "alwaysFails"
    let description = "Throws on every call, for tests"

    @Generable
    struct Arguments {
        var reason: String
        var retries: Int
    }

    func call(arguments: Arguments) async throws -> String {
        throw ToolError.failed(arguments.reason)
    }
}

@Generable
struct ToolPlan {
    var weather: MockWeatherTool.Arguments
    var failure: FailingTool.Arguments?
}
)swift";

// The same names declared at several levels: a use finds the nearest one, looking outward.
const char* const kForecast = R"swift(@Generable
struct Forecast {
    var today: Day
    var wind: Wind

    @Generable
    struct Day {
        var high: Double
        var conditions: Conditions
        var gusts: Wind

        @Generable
        enum Conditions { case sunny, cloudy, rain }
    }

    @Generable
    struct Wind {
        var speed: Double
    }
}

@Generable
enum Conditions { case calm, stormy }

@Generable
struct Wind {
    var beaufort: Int
}
)swift";

// A hand-written streaming form that refers to another type's nested one of the same name.
const char* const kChat = R"swift(@Generable
enum MessageRole {
    case user, assistant

    @Generable
    struct PartiallyGenerated {
        var raw: String?
    }
}

@Generable
struct ChatMessage {
    var role: MessageRole
    var text: String

    /// The message while it streams in.
    @Generable
    struct PartiallyGenerated {
        var role: MessageRole.PartiallyGenerated?
        var text: String?
    }
}
)swift";

// One conversion with everything it should produce. The source is parsed afresh for each row, so
// rows can share a fixture without affecting one another.
struct FixtureCase {
    // Becomes part of the test's name, so it must be unique in the table and keep to letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    const char* source;
    // Either a qualified or a simple name. If several nested types share the simple name, the last
    // one is taken: "PartiallyGenerated" on `kChat` gives the one in `ChatMessage`, not the one in
    // `MessageRole`.
    const char* root;  // the name passed to convert
    const char* output;
    std::vector<std::string> warnings;  // identities: "line:message"
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// `FixtureCase`. Without it, a parameter would be printed as raw bytes.
void PrintTo(const FixtureCase& c, std::ostream* os)
{
    *os << c.name;
}

// Holds no state. It ties the TEST_P below to the table of rows.
class GenerableScopes : public testing::TestWithParam<FixtureCase> {};

TEST_P(GenerableScopes, Converts)
{
    // The parsed file is a temporary that is gone after this statement, so the conversion must not
    // refer back into it.
    const auto conversion = GI::convert(parseFile(GetParam().source), GetParam().root);
    // Has to be an ASSERT, because the lines below dereference the result.
    ASSERT_TRUE(conversion.has_value());
    EXPECT_EQ(describe(conversion->output), GetParam().output);
    std::vector<std::string> warnings;
    for (const auto& w : conversion->warnings) warnings.push_back(w.identity());
    // Compares the whole list, so an extra warning fails a row just as a lost one does. Rows with
    // an empty list check that nothing at all is reported.
    EXPECT_EQ(warnings, GetParam().warnings);
}

// Names resolve from the place of use outward. In `kForecast`, `conditions` finds the enum inside
// `Day`, while `gusts` finds no `Wind` there and goes out to `Forecast.Wind`, giving
// {speed:Double} and not the top-level {beaufort:Int}. A dotted path is followed as written, so
// `MessageRole.PartiallyGenerated` used inside another `PartiallyGenerated` isn't taken for a
// recursion. A path that isn't declared becomes String with a warning. A type's own description
// moves to the properties that use it, unless they have one, and is dropped for the root.
const FixtureCase kFixtureCases[] = {
    {"DottedPathsPickTheirOwnNestedType",
     kTools,
     "ToolPlan",
     "{weather:{city:String 'The city to look up'}, failure?:{reason:String, retries:Int}}",
     {}},
    {"FirstNestedTypeByQualifiedName",
     kTools,
     "MockWeatherTool.Arguments",
     "{city:String 'The city to look up'}",
     {}},
    {"SecondNestedTypeByQualifiedName", kTools, "FailingTool.Arguments", "{reason:String, retries:Int}", {}},
    {"NearestScopeFirstThenOutward",
     kForecast,
     "Forecast",
     "{today:{high:Double, conditions:enum(sunny,cloudy,rain), gusts:{speed:Double}}, wind:{speed:Double}}",
     {}},
    {"TopLevelTypesOfTheSameNames", kForecast, "Wind", "{beaufort:Int}", {}},
    {"DottedPathIsNotARecursion",
     kChat,
     "ChatMessage.PartiallyGenerated",
     "{role?:{raw?:String}, text?:String}",
     {}},
    {"SimpleNameFindsTheLastTypeOfThatName",
     kChat,
     "PartiallyGenerated",
     "{role?:{raw?:String}, text?:String}",
     {}},
    {"DottedPathNotDeclaredIsNamedWhole",
     R"swift(@Generable
enum MessageRole { case user, assistant }

@Generable
struct Reply {
    var text: String

    struct PartiallyGenerated {
        var role: MessageRole.PartiallyGenerated?
        var text: String?
    }
}
)swift",
     "PartiallyGenerated",
     "{role?:String, text?:String}",
     {"9:Type `MessageRole.PartiallyGenerated` (used by `role`) isn't declared in this code. Paste its "
      "declaration "
      "too, or it stays imported as String.",
      "8:`Reply.PartiallyGenerated`" + kNotGenerable}},
    {"ExtensionsNestTypesInTheExtendedType",
     R"swift(struct Outer {
    enum Mood { case happy, tired }
    struct Inner { }
}

extension Outer {
    struct Extra {
        var mood: Mood
        var inner: Inner
    }
}

enum Mood { case unrelated }
)swift",
     "Outer.Extra",
     "{mood:enum(happy,tired), inner:{}}",
     {"2:`Outer.Mood`" + kNotGenerable, "3:`Outer.Inner`" + kNotGenerable,
      "3:`Outer.Inner` has no stored properties.", "7:`Outer.Extra`" + kNotGenerable}},
    {"QualifiedStandardNames",
     "@Generable struct R {\nvar n: Swift.Int\nvar d: Foundation.Date\n}",
     "R",
     "{n:Int, d:String}",
     {"3:`d` is a `Foundation.Date`, which isn't Generable. It was imported as String (e.g. ask for ISO 8601 "
      "text and "
      "convert it yourself)."}},
    {"UnreadableAnyOf",
     R"swift(@Generable
struct Recommendation {
    @Guide(description: "The genre to suggest", .anyOf(Genre.allNames))
    var genre: String
    @Guide(.anyOf(["short", "feature"]))
    var length: String
    @Guide(.anyOf(["en", Locale.current.identifier]))
    var language: String
}
)swift",
     "Recommendation",
     "{genre:String 'The genre to suggest', length:enum(short,feature), language:String}",
     {"4:The `.anyOf` values on `genre` aren't string literals, so they couldn't be read and no choices were "
      "imported. Write the values out in the @Guide, like .anyOf([\"a\", \"b\"]), to import them.",
      "8:The `.anyOf` values on `language` aren't string literals, so they couldn't be read and no choices "
      "were "
      "imported. Write the values out in the @Guide, like .anyOf([\"a\", \"b\"]), to import them."}},
    {"GuideOnEnumCases",
     R"swift(@Generable
enum Sentiment {
    @Guide(description: "Clearly happy")
    case positive
    case neutral
    /// Clearly unhappy
    case negative
}
)swift",
     "Sentiment",
     "enum(positive,neutral,negative'Clearly unhappy')",
     {"4:The @Guide on case `positive` was ignored — @Guide applies to stored properties, not enum cases. "
      "Use a /// "
      "documentation comment to describe the case."}},
    {"TypeDescriptionsDescribeTheirProperties",
     R"swift(@Generable(description: "A person's public profile")
struct Profile {
    var name: String
    var home: Address
    /// Where they work, when known
    var office: Address?
    var pets: [Pet]
}

@Generable(description: "A postal address")
struct Address {
    var street: String
    var city: String
}

@Generable(description: "A" + " pet")
enum Pet { case cat, dog }
)swift",
     "Profile",
     "{name:String, home:{street:String, city:String} 'A postal address', office?:{street:String, "
     "city:String} "
     "'Where they work, when known', pets:[enum(cat,dog)] 'A pet'}",
     {"2:The @Generable description on `Profile` was dropped — an output definition has no description of "
      "its own. "
      "Put it in the agent's instructions if the model needs it.",
      "6:The @Generable description on `Address` was dropped for `office`, which has its own description. "
      "Add it to "
      "that description if the model needs it."}},
    {"DescribedEnumRoot",
     "@Generable(description: \"How the user feels\")\nenum Mood { case glad, low }",
     "Mood",
     "enum(glad,low)",
     {"2:The @Generable description on `Mood` was dropped — an output definition has no description of its "
      "own. Put "
      "it in the agent's instructions if the model needs it."}},
    {"UnreadableTypeDescription",
     "@Generable struct R {\nvar s: Summary\n}\n@Generable(description: Strings.summaryHelp)\nstruct Summary "
     "{\nvar "
     "text: String\n}",
     "R",
     "{s:{text:String}}",
     {"5:The @Generable description on `Summary` isn't a plain string literal, so it couldn't be read."}},
};

// Names each test after its row instead of its index, so that rows can be added or moved without
// renaming the others.
INSTANTIATE_TEST_SUITE_P(Fixtures, GenerableScopes, testing::ValuesIn(kFixtureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GenerableScopes, PickerShowsQualifiedNames)
{
    // Two of the types here are both called `Arguments`, so a label with the simple name alone
    // wouldn't tell them apart.
    const GI::ParsedFile file = parseFile(kTools);
    std::vector<std::string> labels;
    for (const auto& type : GI::selectableTypes(file)) labels.push_back(GI::pickerLabel(type));
    // The list isn't in source order: `ToolPlan` is declared last but comes first. The tools
    // themselves are offered too, without the @Generable mark.
    EXPECT_EQ(labels, (std::vector<std::string>{"ToolPlan (@Generable struct)", "MockWeatherTool (struct)",
                                                "MockWeatherTool.Arguments (@Generable struct)",
                                                "FailingTool (struct)",
                                                "FailingTool.Arguments (@Generable struct)"}));
    // Every entry converts the type it shows.
    for (const auto& type : GI::selectableTypes(file)) {
        // Must be the qualified name. With the simple name, both `Arguments` entries would ask for
        // the same thing and one of them would get the other's output.
        const auto conversion = GI::convert(file, type.qualifiedName);
        ASSERT_TRUE(conversion.has_value());
        // Just these two have their output compared, since they are the ones that could be mixed
        // up. For the others it is enough that they convert.
        if (type.name == "Arguments") {
            EXPECT_EQ(describe(conversion->output), type.qualifiedName == "MockWeatherTool.Arguments"
                                                        ? "{city:String 'The city to look up'}"
                                                        : "{reason:String, retries:Int}");
        }
    }
    // Built by hand rather than parsed, to cover the label of an enum. It is left unmarked, so the
    // label has no @Generable in it.
    GI::ParsedType mood;
    mood.name = mood.qualifiedName = "Mood";
    mood.kind = GI::ParsedType::Kind::enumeration;
    EXPECT_EQ(GI::pickerLabel(mood), "Mood (enum)");
}

TEST(GenerableScopes, RootsAreTheTypesNothingResolvesTo)
{
    // The nested Conditions and Wind are used; the top-level ones of the same names are not.
    EXPECT_EQ(names(GI::rootTypes(parseFile(kForecast))),
              (std::vector<std::string>{"Forecast", "Conditions", "Wind"}));
    // An unmarked tool uses its own Arguments, not the top-level one.
    const GI::ParsedFile file = parseFile(
        "struct SearchTool {\n  var arguments: Arguments\n  struct Arguments { var query: String }\n}\n"
        "struct Arguments { var verbose: Bool }\n");
    // These are simple names, so this alone doesn't say which `Arguments` is meant. `SearchTool`
    // uses its nested one, which leaves the top-level type as the root.
    EXPECT_EQ(names(GI::rootTypes(file)), (std::vector<std::string>{"SearchTool", "Arguments"}));
    std::vector<std::string> selectable;
    for (const auto& type : GI::selectableTypes(file)) selectable.push_back(type.qualifiedName);
    // Qualified names settle it: plain `Arguments` is the top-level type. The nested one is still
    // selectable although it is no root, and it comes after both roots despite standing earlier in
    // the source.
    EXPECT_EQ(selectable, (std::vector<std::string>{"SearchTool", "Arguments", "SearchTool.Arguments"}));
}

TEST(GenerableScopes, ParserRecordsQualifiedNamesAndWrittenPaths)
{
    lumisk::agents::Parser parser(lumisk::agents::SwiftLexer::tokenize(R"swift(struct Outer {
    struct Inner { struct Deepest { } }
    var p: Swift.Optional<MessageRole.PartiallyGenerated>
}
extension Outer.Inner { enum Added { } }
protocol Shape { }
)swift"));
    // Runs the parser directly, so the records come in the order the bodies close and not sorted
    // by line.
    parser.parseDeclarations();
    std::vector<std::string> qualified;
    for (const auto& type : parser.types) qualified.push_back(type.qualifiedName);
    // The innermost type closes first, hence `Deepest`, `Inner`, `Outer`. The dotted name of the
    // extension serves as the prefix for `Added`, while the extension and the protocol add no
    // record of their own.
    EXPECT_EQ(qualified,
              (std::vector<std::string>{"Outer.Inner.Deepest", "Outer.Inner", "Outer", "Outer.Inner.Added"}));
    // Index 2 is `Outer`, the third body to close. `at` throws if no property was recorded, where
    // plain indexing would be undefined behavior.
    const auto& p = parser.types[2].properties.at(0);
    // The `Swift.` in front of `Optional` is dropped and the wrapper becomes an optional. The path
    // to the nested type is kept beside its last component, because resolving the right
    // `PartiallyGenerated` later depends on it.
    EXPECT_EQ(*p.type, GI::TypeRef::optional(
                           GI::TypeRef::named("PartiallyGenerated", "MessageRole.PartiallyGenerated")));
}

TEST(GenerableScopes, LongQualifiedNamesAreSkippedWithOneWarning)
{
    // Longer than the 512 characters allowed for a qualified name, so whatever is nested under it
    // goes over the limit, whether in the extension or in the struct.
    const std::string outer(600, 'A');
    const GI::ParsedFile file =
        parseFile("extension " + outer + " {\n struct Inner { }\n struct Other { }\n}\n" + "struct " + outer +
                  " {\n struct Nested { var x: Int }\n}\n" + "struct After { var y: Int }");
    std::vector<std::string> qualified;
    for (const auto& type : file.types) qualified.push_back(type.qualifiedName);
    // The limit applies to the nested types: the outer struct is recorded despite its 600
    // characters. `After` shows that parsing goes on normally once the skipped types are past.
    EXPECT_EQ(qualified, (std::vector<std::string>{outer, "After"}));
    // Three types are skipped, `Inner`, `Other` and `Nested`, but just the first one is reported,
    // with its own line.
    ASSERT_EQ(file.warnings.size(), 1u);
    EXPECT_EQ(
        file.warnings[0].identity(),
        "2:`Inner` has a qualified name over 512 characters long. Declarations with names that long were "
        "skipped.");
}

}  // namespace

// The names an exported flow package is made with: a package named like a C++ keyword or a target
// CMake keeps for itself gets a namespace and a target that compile and configure, and flows with
// long names get classes named in full but files whose names fit the file system.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "FlowFixture.hpp"
#include "lumisk/flow/FlowPackage.hpp"
#include "lumisk/flow/FlowTools.hpp"
#include "lumisk/wire/WireCoding.hpp"

namespace lumisk::flow::testing {
namespace {

std::string repeated(std::string_view piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

WireFlowSpec namedFlow(std::string name)
{
    WireFlowSpec flow;
    flow.name = std::move(name);
    flow.firstAgent = agentSpec("Writer", "Write.");
    flow.routing = single(endAt("done", true));
    return flow;
}

// Whether `text` holds `line` as a whole line.
bool hasLine(const std::string& text, const std::string& line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(FlowPackageNamesTest, PackageNamesGiveANamespaceAndTargetThatBuild)
{
    const std::string cjk33 = repeated("\u4E2D", 33);  // an identifier of 199 bytes
    const std::string cjk34 = repeated("\u4E2D", 34);  // 205, bounded
    const std::string cjk66 = repeated("\u6587", 66);  // 397, bounded
    struct Case {
        std::string packageName;
        std::string identifier;  // its start when bounded
        bool bounded = false;
    };
    const std::vector<Case> cases = {
        {"DraftingKit", "DraftingKit"},
        {"int", "int_"},
        {"class", "class_"},
        {"new", "new_"},
        {"all", "all_"},
        {"test", "test_"},
        {"install", "install_"},
        {"clean", "clean_"},
        {"help", "help_"},
        {"linux", "linux_"},
        {"NULL", "NULL_"},
        {"notes", "notes"},
        {"FAQ", "FAQ"},
        {cjk33, "P" + repeated("_u4E2D", 33)},
        {cjk34, "P" + repeated("_u4E2D", 30) + "_u", true},
        {cjk66, "P" + repeated("_u6587", 30) + "_u", true},
        {std::string(199, 'a'), std::string(199, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packageName);
        const FlowPackageNames names = flowPackageNames(c.packageName, {namedFlow("Triage")});
        EXPECT_EQ(names.packageName, c.packageName);
        if (c.bounded) {
            EXPECT_EQ(names.identifier.substr(0, c.identifier.size() + 1), c.identifier + "_");
            EXPECT_EQ(names.identifier.size(), kMaxFileStemBytes);
        } else {
            EXPECT_EQ(names.identifier, c.identifier);
        }
        EXPECT_EQ(names.fileStem, names.identifier);

        const std::string manifest = flowPackageManifest(names);
        EXPECT_TRUE(hasLine(manifest, "project(" + names.identifier + " LANGUAGES CXX)")) << manifest;
        EXPECT_TRUE(hasLine(manifest, "add_library(" + names.identifier + " STATIC")) << manifest;
        EXPECT_TRUE(hasLine(manifest, "  include/" + names.fileStem + "/" + names.fileStem + ".hpp"));
        EXPECT_TRUE(hasLine(manifest, "  src/" + names.fileStem + ".cpp"));
        EXPECT_TRUE(
            hasLine(flowPackageHeader(names, {namedFlow("Triage")}), "namespace " + names.identifier + " {"));
        const std::string source = flowPackageSource(names, {namedFlow("Triage")});
        EXPECT_TRUE(hasLine(source, "#include \"" + names.fileStem + "/" + names.fileStem + ".hpp\""));
        EXPECT_TRUE(hasLine(source, "namespace " + names.identifier + " {"));
        EXPECT_NE(flowPackageReadme(names, {namedFlow("Triage")})
                      .find("#include \"" + names.fileStem + "/" + names.fileStem + ".hpp\""),
                  std::string::npos);
    }
}

TEST(FlowPackageNamesTest, LongFlowNamesKeepTheirClassNamesInFilesThatFit)
{
    const std::string ascii210 = repeated("a", 210);
    const std::string ascii255 = "A" + repeated("b", 254);
    const std::string ascii300 = repeated("c", 300);
    const std::string ascii300Other = repeated("c", 299) + "d";
    const std::string cjk35 = repeated("\u4E2D", 35);
    const std::string cjk300 = repeated("\u6587", 300);
    const std::vector<WireFlowSpec> flows = {
        namedFlow("Triage"),      namedFlow(ascii210), namedFlow(ascii255), namedFlow(ascii300),
        namedFlow(ascii300Other), namedFlow(ascii300), namedFlow(cjk35),    namedFlow(cjk300),
        namedFlow("NULL"),        namedFlow("int"),
    };
    const FlowPackageNames names = flowPackageNames("int", flows);
    const std::vector<std::string> expectedClasses = {
        "Triage",
        "A" + repeated("a", 209),
        ascii255,
        "C" + repeated("c", 299),
        "C" + repeated("c", 298) + "d",
        "C" + repeated("c", 299) + "2",
        "F" + repeated("_u4E2D", 35),
        "F" + repeated("_u6587", 300),
        "NULL2",
        "Int",
    };
    EXPECT_EQ(names.classNames, expectedClasses);
    ASSERT_EQ(names.specStems.size(), flows.size());
    const std::set<std::string> distinct(names.specStems.begin(), names.specStems.end());
    EXPECT_EQ(distinct.size(), flows.size());

    const std::string manifest = flowPackageManifest(names);
    const std::string specsHeader = flowSpecsHeader(names);
    for (std::size_t i = 0; i < flows.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string& stem = names.specStems[i];
        EXPECT_LE(stem.size(), kMaxFileStemBytes);
        if (names.classNames[i].size() <= kMaxFileStemBytes) {
            EXPECT_EQ(stem, names.classNames[i]);
        }
        EXPECT_TRUE(hasLine(manifest, "  src/specs/" + stem + ".cpp"));
        EXPECT_TRUE(hasLine(specsHeader, "std::string_view " + names.classNames[i] + "();"));
        const std::string source = flowSpecSource(names, i);
        EXPECT_NE(source.find("std::string_view " + names.classNames[i] + "()"), std::string::npos);
        EXPECT_NE(source.find(".incbin \\\"" + stem + ".json\\\""), std::string::npos) << source;
    }
    // Exported again, the files have the same names.
    EXPECT_EQ(flowPackageNames("int", flows).specStems, names.specStems);
}

// The tools the flows call become one function each of the class Tools, named after the tool, and
// each flow's constructor tells the runtime which function each of its tool steps calls, in the order
// the runtime walks them (a branch's "then" first). The declared arguments travel with the flow's
// JSON, and a flow written without them still reads.
TEST(FlowPackageNamesTest, EachToolIsAFunctionThatItsStepsCall)
{
    const auto tool = [](std::string name, WireFlowDestination next) {
        WireFlowDestination step = toolThen(std::move(name), "{}", std::move(next));
        std::get<WireFlowDestination::Tool>(step.value).tool.arguments =
            std::vector<wire::AgentProperty>{property("orderId")};
        return step;
    };
    WireFlowSpec first = namedFlow("Orders");
    first.routing =
        single(branchOn("x", wire::WireBranchOperator::isEmpty, "",
                        tool("look up", tool("int", endAt("a", true))), tool("lookUp", endAt("b", true))));
    WireFlowSpec second = namedFlow("Tools");
    second.routing = single(tool("int", tool("look up", endAt("c", true))));
    const WireFlowSpec third = namedFlow("Plain");

    const std::vector<WireFlowSpec> flows{first, second, third};
    const FlowPackageNames names = flowPackageNames("Shop", flows);
    EXPECT_EQ(names.toolFunctions, (std::vector<std::string>{"lookUp", "int_", "lookUp2"}));
    EXPECT_EQ(names.stepFunctions, (std::vector<std::vector<std::size_t>>{{0, 1, 2}, {1, 0}, {}}));
    EXPECT_EQ(names.classNames, (std::vector<std::string>{"Orders", "Tools2", "Plain"}));

    const std::string header = flowPackageHeader(names, flows);
    for (const char* line : {"class Tools : public lumisk::flow::ToolFunctions {",
                             "    virtual std::string lookUp(const ToolCall& call);",
                             "    virtual std::string int_(const ToolCall& call);",
                             "    virtual std::string lookUp2(const ToolCall& call);",
                             "    explicit Orders(Tools& tools);", "    explicit Plain(Tools& tools);"})
        EXPECT_TRUE(hasLine(header, line)) << line << "\n" << header;
    const std::string source = flowPackageSource(names, flows);
    for (const char* line : {"    static constexpr std::size_t steps[] = {0, 1, 2};",
                             "    static constexpr std::size_t steps[] = {1, 0};",
                             "    session_.useTools(tools, {});", "            return this->lookUp2(call);"})
        EXPECT_TRUE(hasLine(source, line)) << line << "\n" << source;
    const std::string readme = flowPackageReadme(names, flows);
    EXPECT_TRUE(hasLine(readme, "- `lookUp` \u2014 the tool `look up`; arguments: `orderId` (String)"))
        << readme;
    EXPECT_TRUE(hasLine(readme, "Shop::Orders flow(tools);")) << readme;

    // No tool, no class: the header is as it was.
    const FlowPackageNames plain = flowPackageNames("Shop", {third});
    EXPECT_TRUE(plain.toolFunctions.empty());
    EXPECT_EQ(flowPackageHeader(plain, {third}).find("Tools"), std::string::npos);

    // The arguments are read back from the flow's JSON; a flow written without them reads too.
    Result<std::string> json = wire::encodeJson(first);
    ASSERT_TRUE(json);
    Result<WireFlowSpec> read = wire::decodeFlowSpec(*json);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, first);
    std::string older = *json;
    for (std::size_t at = older.find(R"(,"arguments":[)"); at != std::string::npos;
         at = older.find(R"(,"arguments":[)"))
        older.erase(at, older.find("]", older.find("isOptional", at)) + 1 - at);
    ASSERT_EQ(older.find("arguments"), std::string::npos) << older;
    read = wire::decodeFlowSpec(older);
    ASSERT_TRUE(read) << read.error().message();
    for (const wire::WireToolSpec* step : toolSteps(*read)) EXPECT_EQ(step->arguments, std::nullopt);
}

// Two tools that share a name (each with its id) get a function each, numbered apart, and the README
// lists each with its own arguments; a flow named like a program's macro is numbered apart; "Tools"
// and "ToolCall" are taken only when the package has tools.
TEST(FlowPackageNamesTest, ToolsSharingANameAndFlowsNamedLikeTheProgramsNames)
{
    const auto tool = [](std::string id, std::vector<std::string> arguments, WireFlowDestination next) {
        WireFlowDestination step = toolThen("lookup", "{}", std::move(next));
        wire::WireToolSpec& spec = std::get<WireFlowDestination::Tool>(step.value).tool;
        spec.id = std::move(id);
        spec.arguments = std::vector<wire::AgentProperty>{};
        for (std::string& name : arguments) spec.arguments->push_back(property(std::move(name)));
        return step;
    };
    WireFlowSpec orders = namedFlow("Orders");
    orders.routing = single(tool("A", {"orderId"}, tool("B", {"customer", "region"}, endAt("a", true))));
    WireFlowSpec again = namedFlow("Again");
    again.routing = single(tool("B", {"customer", "region"}, endAt("b", true)));
    const std::vector<WireFlowSpec> flows{orders, again, namedFlow("NDEBUG")};
    const FlowPackageNames names = flowPackageNames("Shop", flows);
    EXPECT_EQ(names.toolFunctions, (std::vector<std::string>{"lookup", "lookup2"}));
    EXPECT_EQ(names.stepFunctions, (std::vector<std::vector<std::size_t>>{{0, 1}, {1}, {}}));
    EXPECT_EQ(names.classNames, (std::vector<std::string>{"Orders", "Again", "NDEBUG2"}));
    const std::string readme = flowPackageReadme(names, flows);
    EXPECT_TRUE(hasLine(readme, "- `lookup` \u2014 the tool `lookup`; arguments: `orderId` (String)"))
        << readme;
    EXPECT_TRUE(hasLine(
        readme, "- `lookup2` \u2014 the tool `lookup`; arguments: `customer` (String), `region` (String)"))
        << readme;

    // Without tools, flows may be named "Tools" and "ToolCall".
    const std::vector<WireFlowSpec> plain{namedFlow("Tools"), namedFlow("Tool call"), namedFlow("main")};
    EXPECT_EQ(flowPackageNames("Shop", plain).classNames,
              (std::vector<std::string>{"Tools", "ToolCall", "Main"}));
}

// The README's example runs each single-shot flow with its own input fields, and adds the package
// with a binary folder, so that the lines work wherever the package lies.
TEST(FlowPackageNamesTest, TheReadmeExampleWorksAsWritten)
{
    WireFlowSpec orders = namedFlow("Orders");
    orders.startInput = {property("request"), property("say \"hi\"")};
    const std::vector<WireFlowSpec> flows{orders, namedFlow("Plain")};
    const std::string readme = flowPackageReadme(flowPackageNames("Shop", flows), flows);
    EXPECT_TRUE(hasLine(readme,
                        R"(    const char* input1 = "{\"request\":\"text\",\"say \\\"hi\\\"\":\"text\"}";  )"
                        "// the flow's input fields, as listed above"))
        << readme;
    EXPECT_TRUE(
        hasLine(readme, R"(    const char* input2 = "{}";  // the flow's input fields, as listed above)"))
        << readme;
    EXPECT_TRUE(hasLine(readme, R"(add_subdirectory("/path/to/Shop" "${CMAKE_BINARY_DIR}/Shop"))")) << readme;
    EXPECT_EQ(readme.find("path/to/Shop)"), std::string::npos) << readme;
}

}  // namespace
}  // namespace lumisk::flow::testing

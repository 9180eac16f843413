// Names that exported packages carry into their C++ sources: ASCII identifiers that C++ and CMake
// accept, UpperCamel class names made unique, and templates filled with them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumisk/codegen/CppSource.hpp"

namespace lumisk::codegen {
namespace {

TEST(CppSourceTest, IdentifiersAreAsciiWithALetterFirst)
{
    struct Case {
        const char* name;
        const char* ascii;
        const char* identifier;
    };
    const Case cases[] = {
        {"Flows", "Flows", "Flows"},
        {"Caf\u00E9", "Caf_u00E9", "Caf_u00E9"},
        {"2024Plan", "2024Plan", "P2024Plan"},                 // a leading digit gets a letter
        {"\u00C9t\u00E9", "_u00C9t_u00E9", "P_u00C9t_u00E9"},  // so does a leading escape
        {"\U0001D400x", "_U0001D400x", "P_U0001D400x"},        // beyond U+FFFF
        {"", "", "P"},
        {"a b", "a_u0020b", "a_u0020b"},
        {"\xFF", "_uFFFD", "P_uFFFD"},  // an ill-formed byte counts as U+FFFD
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(asciiIdentifier(c.name), c.ascii);
        EXPECT_EQ(cppIdentifier(c.name, 'P'), c.identifier);
    }
}

TEST(CppSourceTest, ClassNamesAreUpperCamelAndUnique)
{
    struct Case {
        const char* name;
        const char* camel;
    };
    const Case cases[] = {
        {"support triage", "SupportTriage"},
        {"Support-Triage v2", "SupportTriageV2"},
        {"caf\u00E9 au lait", "Caf\u00E9AuLait"},
        {"\u01C6emal", "\u01C5emal"},  // title case, not upper case
        {"  \U0001F680 !!", ""},
        {"3 steps", "3Steps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(upperCamelName(c.name), c.camel);
    }

    const std::vector<std::string> names{"Support triage", "support triage", "Support Triage 2",
                                         "3 steps",        "\U0001F680",     "",
                                         "FlowRun",        "caf\u00E9"};
    EXPECT_EQ(uniqueClassNames(names, {"FlowRun", "Flows"}),
              (std::vector<std::string>{"SupportTriage", "SupportTriage2", "SupportTriage22", "F3Steps",
                                        "Flow", "Flow2", "FlowRun2", "Caf_u00E9"}));
}

// Only a name that really clashes gets "_"; any other keeps its spelling, whatever its case.
TEST(CppSourceTest, GlobalNamesGetAnUnderscoreOnlyWhereTheyClash)
{
    struct Case {
        const char* name;
        const char* identifier;
    };
    const Case cases[] = {
        {"MyKit", "MyKit"},
        {"Caf\u00E9Flows", "Caf_u00E9Flows"},
        {"2024Plan", "P2024Plan"},
        {"\u4E2D\u6587", "P_u4E2D_u6587"},
        {"notes", "notes"},
        {"faq", "faq"},
        {"docs", "docs"},
        {"Notes", "Notes"},
        {"FAQ", "FAQ"},
        {"DOCS", "DOCS"},
        {"2024", "P2024"},
        {"Int", "Int"},
        {"Test", "Test"},
        // C++ keywords and alternative tokens.
        {"int", "int_"},
        {"class", "class_"},
        {"new", "new_"},
        {"and", "and_"},
        {"module", "module_"},
        // Keywords of the GNU dialects, which CMake compiles C++20 with by default.
        {"typeof", "typeof_"},
        // Targets CMake, CTest and CPack keep for themselves, in any generator, and the prefix of
        // CMake's own variables.
        {"all", "all_"},
        {"test", "test_"},
        {"install", "install_"},
        {"clean", "clean_"},
        {"help", "help_"},
        {"package", "package_"},
        {"INSTALL", "INSTALL_"},
        {"Nightly", "Nightly_"},
        {"ExperimentalBuild", "ExperimentalBuild_"},
        {"CMAKE", "CMAKE_"},
        // Keywords of target_link_libraries, in the case CMake reads them; a "_" is escaped, so those
        // that hold one never arise.
        {"debug", "debug_"},
        {"optimized", "optimized_"},
        {"general", "general_"},
        {"PUBLIC", "PUBLIC_"},
        {"PRIVATE", "PRIVATE_"},
        {"INTERFACE", "INTERFACE_"},
        {"LINK_PUBLIC", "LINK_u005FPUBLIC"},
        {"LINK_PRIVATE", "LINK_u005FPRIVATE"},
        {"LINK_INTERFACE_LIBRARIES", "LINK_u005FINTERFACE_u005FLIBRARIES"},
        {"Debug", "Debug"},
        {"Public", "Public"},
        // What every program has: its main function, and in a release build the macro NDEBUG.
        {"main", "main_"},
        {"NDEBUG", "NDEBUG_"},
        {"Main", "Main"},
        // Library functions GCC declares by itself, though the package's own includes don't declare them.
        {"index", "index_"},
        {"strlen", "strlen_"},
        {"sqrt", "sqrt_"},
        {"memcpy", "memcpy_"},
        // Functions of the C library's headers, which a program may include beside the package's.
        {"strtok", "strtok_"},
        {"signal", "signal_"},
        {"raise", "raise_"},
        // Macros of the compiler in GNU mode and of the headers; functions, variables, types and
        // namespaces they declare at global scope.
        {"linux", "linux_"},
        {"NULL", "NULL_"},
        {"EOF", "EOF_"},
        {"EINTR", "EINTR_"},
        {"free", "free_"},
        {"time", "time_"},
        {"environ", "environ_"},
        {"FILE", "FILE_"},
        {"daylight", "daylight_"},
        {"std", "std_"},
        {"lumisk", "lumisk_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(globalIdentifier(c.name, 'P', 200), c.identifier);
        EXPECT_EQ(isReservedName(c.name), c.identifier != cppIdentifier(c.name, 'P'));
    }

    // A flow class is declared inside the package's namespace: only macros and keywords are in its way.
    EXPECT_EQ(uniqueClassNames({"NULL", "EOF", "int", "test", "EINTR", "FILE", "Nightly"}),
              (std::vector<std::string>{"NULL2", "EOF2", "Int", "Test", "EINTR2", "FILE", "Nightly"}));
}

// Identifiers are bounded as file stems are: a long one keeps its start, "_" and a hash, never "__".
TEST(CppSourceTest, LongGlobalNamesAreBoundedIdentifiers)
{
    const auto repeated = [](std::string_view piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += piece;
        return out;
    };
    for (const std::string& name :
         {repeated("\u65E5", 42), repeated("\u00E9", 42), repeated("\U0001D400", 26), repeated("\u6587", 66),
          "bb" + repeated("\u00E9", 40)}) {  // cut after a "_"
        SCOPED_TRACE(name);
        const std::string id = globalIdentifier(name, 'P', 200);
        const std::string full = cppIdentifier(name, 'P');
        ASSERT_GT(full.size(), 200u);
        EXPECT_LE(id.size(), 200u);
        EXPECT_GE(id.size(), 199u);
        EXPECT_EQ(full.rfind(id.substr(0, id.size() - 17), 0), 0u);
        EXPECT_EQ(id[id.size() - 17], '_');
        EXPECT_EQ(id.find("__"), std::string::npos);
        EXPECT_EQ(id, globalIdentifier(name, 'P', 200));
        EXPECT_NE(id, globalIdentifier(name + "x", 'P', 200));
    }
    EXPECT_EQ(globalIdentifier(std::string(199, 'a'), 'P', 200), std::string(199, 'a'));
}

TEST(CppSourceTest, LongNamesGetShortStableDistinctFileStems)
{
    const std::string fits(200, 'A');
    const std::string longer = std::string(300, 'A');
    const std::string longerOther = std::string(299, 'A') + "B";
    EXPECT_EQ(fileStem("Triage", 200), "Triage");
    EXPECT_EQ(fileStem(fits, 200), fits);
    const std::string stem = fileStem(longer, 200);
    EXPECT_EQ(stem.size(), 200u);
    EXPECT_EQ(stem.substr(0, 183), longer.substr(0, 183));
    EXPECT_EQ(stem[183], '_');
    EXPECT_EQ(fileStem(longer, 200), stem);  // the same each export
    EXPECT_NE(fileStem(longerOther, 200), stem);
    EXPECT_NE(fileStem(fits + "A", 200), fileStem(fits + "B", 200));
}

TEST(CppSourceTest, TemplatesFillEachPlaceholderOnce)
{
    EXPECT_EQ(fillTemplate("@A@ and @B@, @@ @C@", {{"@A@", "@B@"}, {"@B@", "x"}}), "@B@ and x, @@ @C@");
    EXPECT_EQ(fillTemplate("", {{"@A@", "x"}}), "");
}

}  // namespace
}  // namespace lumisk::codegen

// Names and data that exported packages carry into their C++ sources: ASCII identifiers that C++ and
// CMake accept, UpperCamel class names made unique, and byte arrays that hold any bytes.
#include <gtest/gtest.h>

#include <sstream>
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

TEST(CppSourceTest, GlobalNamesStayClearOfWhatCAndCMakeKeep)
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
        // C++ keywords and alternative tokens.
        {"int", "int_"},
        {"class", "class_"},
        {"new", "new_"},
        {"and", "and_"},
        {"module", "module_"},
        // Targets CMake, CTest and CPack keep for themselves, in any generator.
        {"all", "all_"},
        {"test", "test_"},
        {"install", "install_"},
        {"clean", "clean_"},
        {"help", "help_"},
        {"package", "package_"},
        {"INSTALL", "INSTALL_"},
        {"Nightly", "Nightly_"},
        {"ExperimentalBuild", "ExperimentalBuild_"},
        // Macros of the compiler in GNU mode and of the C headers; functions and types of the C
        // library, and namespaces of the runtime's own, all in one case.
        {"linux", "linux_"},
        {"NULL", "NULL_"},
        {"EOF", "EOF_"},
        {"free", "free_"},
        {"time", "time_"},
        {"FILE", "FILE_"},
        {"std", "std_"},
        {"lumisk", "lumisk_"},
        {"2024", "P2024_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(globalIdentifier(c.name, 'P'), c.identifier);
    }
    for (const char* reserved :
         {"int", "all", "test", "NULL", "EOF", "EINTR", "WEXITSTATUS", "unix", "Nightly"})
        EXPECT_TRUE(isReservedName(reserved)) << reserved;
    for (const char* usable : {"Int", "Test", "Triage", "MyKit", "Eof"})
        EXPECT_FALSE(isReservedName(usable)) << usable;

    // A flow class is declared inside the package's namespace: only macros and keywords are in its way.
    EXPECT_EQ(uniqueClassNames({"NULL", "EOF", "int", "test", "EINTR"}),
              (std::vector<std::string>{"NULL2", "EOF2", "Int", "Test", "EINTR2"}));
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

TEST(CppSourceTest, ByteArraysHoldEveryByte)
{
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    bytes += "\"*/ \\\n";
    std::string source;
    appendByteArrayElements(source, bytes.substr(0, 100));
    appendByteArrayElements(source, bytes.substr(100));  // written in two blocks
    std::string read;
    std::istringstream in(source);
    for (std::string element; std::getline(in, element, ',');)
        if (element.find_first_not_of(" \n") != std::string::npos)
            read += static_cast<char>(std::stoi(element));
    EXPECT_EQ(read, bytes);
    for (const char c : source) EXPECT_TRUE(c == ',' || c == ' ' || c == '\n' || (c >= '0' && c <= '9')) << c;
    std::istringstream lines(source);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 110u);
}

TEST(CppSourceTest, TemplatesFillEachPlaceholderOnce)
{
    EXPECT_EQ(fillTemplate("@A@ and @B@, @@ @C@", {{"@A@", "@B@"}, {"@B@", "x"}}), "@B@ and x, @@ @C@");
    EXPECT_EQ(fillTemplate("", {{"@A@", "x"}}), "");
}

}  // namespace
}  // namespace lumisk::codegen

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

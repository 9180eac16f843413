// Fuzz target for the type importer: any bytes a user could paste or open.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agents/GenerableImporter.hpp"
#include "agents/GenerableParser.hpp"
#include "agents/SwiftLexer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace GI = lumisk::agents::GenerableImporter;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // The lexer and parser take any bytes; the entry point refuses invalid UTF-8.
    lumisk::agents::Parser parser(lumisk::agents::SwiftLexer::tokenize(input));
    parser.parseDeclarations();

    const auto parsed = GI::parse(input);
    if (!parsed.ok()) return 0;
    const auto selectable = GI::selectableTypes(parsed.value());
    for (std::size_t i = 0; i < selectable.size() && i < 8; ++i)
        (void)GI::convert(parsed.value(), selectable[i].qualifiedName);
    return 0;
}

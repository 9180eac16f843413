// Fuzz target for the request files of the flow runner and the export tool: any text is read as
// each request. What reads must write again and read back equal, as the runner sees what the
// studio wrote. The package files an export request gives are made too: its C++ and CMake sources
// must be ASCII whatever the request holds (the flows' text goes in only as bytes), and the names in
// them C++ identifiers.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lumisk/flow/FlowPackage.hpp"
#include "lumisk/flow/FlowValues.hpp"
#include "lumisk/wire/WireCoding.hpp"

namespace {

template <class T, class Decode>
void roundTrip(std::string_view input, Decode decode)
{
    const auto read = decode(input);
    if (!read.ok()) return;
    const auto text = lumisk::wire::encodeJson(*read);
    // JSON numbers are finite and a read request nests no deeper than its text: it always writes.
    if (!text.ok()) __builtin_trap();
    const auto again = decode(*text);
    if (!again.ok() || !(*again == *read)) __builtin_trap();
}

bool isAscii(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool isIdentifier(std::string_view name)
{
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

void packageFiles(std::string_view input)
{
    using namespace lumisk::flow;
    const auto read = lumisk::wire::decodeProjectExportRequest(input);
    if (!read.ok()) return;
    const FlowPackageNames names = flowPackageNames(read->packageName, read->flows);
    if (!isIdentifier(names.identifier) || names.identifier.size() > kMaxFileStemBytes ||
        names.identifier.find("__") != std::string::npos || names.classNames.size() != read->flows.size())
        __builtin_trap();
    for (const std::string& name : names.classNames)
        if (!isIdentifier(name)) __builtin_trap();
    const std::string sources[] = {flowPackageManifest(names), flowPackageHeader(names, read->flows),
                                   flowPackageSource(names, read->flows), flowSpecsHeader(names)};
    for (const std::string& source : sources)
        if (!isAscii(source)) __builtin_trap();
    for (std::size_t i = 0; i < read->flows.size(); ++i)
        if (!isAscii(flowSpecSource(names, i))) __builtin_trap();
    (void)flowPackageReadme(names, read->flows);
}

// Any text as a tool's response: laid out for the next agent, what reads as JSON reads back as the
// same value, its numbers with the digits they had; anything else goes on as written.
void toolResponse(std::string_view input)
{
    using namespace lumisk::flow;
    const std::string shown = toolResponseText(input);
    const auto read = readToolResponse(input);
    if (!read) {
        if (shown != input) __builtin_trap();
        return;
    }
    const auto again = readToolResponse(shown);
    if (!again || !(*again == *read)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    roundTrip<lumisk::wire::WireFlowRunRequest>(input, lumisk::wire::decodeFlowRunRequest);
    roundTrip<lumisk::wire::WireProjectExportRequest>(input, lumisk::wire::decodeProjectExportRequest);
    roundTrip<lumisk::wire::WireFlowSpec>(input, lumisk::wire::decodeFlowSpec);
    packageFiles(input);
    toolResponse(input);
    return 0;
}

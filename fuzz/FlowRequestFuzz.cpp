// Fuzz target for the request files of the flow runner and the export tool: any text is read as
// each request. What reads must write again and read back equal, as the runner sees what the
// studio wrote.
#include <cstddef>
#include <cstdint>
#include <string_view>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    roundTrip<lumisk::wire::WireFlowRunRequest>(input, lumisk::wire::decodeFlowRunRequest);
    roundTrip<lumisk::wire::WireProjectExportRequest>(input, lumisk::wire::decodeProjectExportRequest);
    roundTrip<lumisk::wire::WireFlowSpec>(input, lumisk::wire::decodeFlowSpec);
    return 0;
}

// Reads any bytes as a binary property list; whatever reads must write, and read back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/PropertyList.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace lumisk::model;
    const auto value = readPropertyList(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) return 0;
    const auto bytes = writePropertyList(*value);
    if (!bytes) {
        // A null object is the one thing that reads but can't be written.
        if (bytes.error().message().find("null value") == std::string::npos) std::abort();
        return 0;
    }
    // Compared as bytes rather than values: NaN reals are equal to themselves only bit for bit.
    const auto again = readPropertyList(*bytes);
    if (!again) std::abort();
    const auto bytesAgain = writePropertyList(*again);
    if (!bytesAgain || *bytesAgain != *bytes) std::abort();
    return 0;
}

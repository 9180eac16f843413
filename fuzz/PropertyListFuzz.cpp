// Reads any bytes as a binary property list; whatever reads must write, and read back to the same bytes.
// Read again on a pool, split at the root, it must give the same value or the same error, and tell
// only of bytes inside the input as done with.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/PropertyList.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace lumisk::model;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto value = readPropertyList(input);
    static lumisk::search::WorkPool pool(2);
    // The bytes it says it is done with lie inside the input.
    PropertyListReading reading{&pool, 0};
    reading.doneWith = [size](std::uint64_t offset, std::uint64_t length) {
        if (offset > size || length > size - offset) std::abort();
    };
    const auto parted = readPropertyList(input, reading);
    if (value.ok() != parted.ok()) std::abort();
    if (!value) {
        if (value.error().message() != parted.error().message()) std::abort();
        return 0;
    }
    const auto bytes = writePropertyList(*value);
    const auto partedBytes = writePropertyList(*parted);
    if (bytes.ok() != partedBytes.ok() || (bytes && *bytes != *partedBytes)) std::abort();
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

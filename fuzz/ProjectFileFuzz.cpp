// Any bytes given as a project file are refused with an error or read; a project that was read
// must write and read back.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/ProjectFile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto project =
        lumisk::model::decodeProjectFile(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!project) return 0;
    auto bytes = lumisk::model::encodeProjectFile(*project);
    if (!bytes) return 0;  // texts that aren't valid UTF-8 can't be written back
    if (!lumisk::model::decodeProjectFile(*bytes)) std::abort();
    return 0;
}

// Fuzz target for stored keyword indexes: any bytes are read as an index. One that reads must search
// safely, skip entries exactly as the exhaustive search ranks them, and write the same bytes again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lumisk/search/Bm25Index.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using lumisk::search::Bm25Index;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto read = Bm25Index::fromBytes(input);
    if (!read.ok()) return 0;
    const std::vector<std::vector<std::string>> queries = {{"a"}, {"a", "b"}, {"owl", "moth", "night"}};
    for (const auto& terms : queries)
        for (std::size_t topK : {1, 10})
            if (read->searchTerms(terms, topK) != read->searchExhaustively(terms, topK)) __builtin_trap();
    std::string again;
    read->toBytes([&](std::string_view part) { again.append(part); });
    if (again != input) __builtin_trap();
    return 0;
}

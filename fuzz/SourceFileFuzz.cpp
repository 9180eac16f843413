// Any bytes read as a Markdown file, then as a PDF, give a source with chunks or a described failure;
// chunks are never empty and their counts add up.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "knowledge/DocumentIngestion.hpp"

namespace ingestion = lumisk::knowledge::DocumentIngestion;

namespace {

void check(const std::string& path, const char* bytes, std::size_t size)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes, static_cast<std::streamsize>(size));
    }
    for (auto strategy : {lumisk::model::ChunkingStrategy::headingAware, lumisk::model::ChunkingStrategy::fixed}) {
        auto ingested = ingestion::ingestFile(path, std::nullopt, {strategy, 8, 10});
        if (!ingested) {
            if (ingested.error().message().empty()) std::abort();
            continue;
        }
        std::int64_t tokens = 0;
        for (const auto& chunk : ingested->chunks) {
            if (chunk.text.empty()) std::abort();
            tokens += chunk.tokenCount;
        }
        if (ingested->document.tokenCount != tokens) std::abort();
        if (ingested->document.chunkCount != static_cast<std::int64_t>(ingested->chunks.size())) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/lumisk-source-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made) std::abort();
        return std::string(made);
    }();
    const char* bytes = reinterpret_cast<const char*>(data);
    check(folder + "/input.md", bytes, size);
    check(folder + "/input.pdf", bytes, size);
    return 0;
}

// Any bytes read as a Markdown file (by every chunker), as a plain-text file and, when they start
// like a PDF, as a PDF give a source with chunks or a described failure; chunks are never empty and
// their counts add up.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>

#include "knowledge/DocumentIngestion.hpp"

namespace ingestion = lumisk::knowledge::DocumentIngestion;

namespace {

using lumisk::model::ChunkingStrategy;

void check(const std::string& path, const char* bytes, std::size_t size,
           std::initializer_list<ChunkingStrategy> strategies)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes, static_cast<std::streamsize>(size));
    }
    for (auto strategy : strategies) {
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
    check(folder + "/input.md", bytes, size,
          {ChunkingStrategy::headingAware, ChunkingStrategy::paragraph, ChunkingStrategy::fixed});
    check(folder + "/input.txt", bytes, size, {ChunkingStrategy::paragraph});
    // Each PDF read starts the reader process (a few dozen a second), so only bytes that start like
    // a PDF are read as one, once, with the chunker chosen by the size. The reader's output format
    // has its own target.
    if (std::string_view(bytes, size).starts_with("%PDF"))
        check(folder + "/input.pdf", bytes, size,
              {size % 2 ? ChunkingStrategy::fixed : ChunkingStrategy::paragraph});
    return 0;
}

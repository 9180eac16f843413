// Reading one source file into a source record with its chunks, and the helpers that import,
// re-scan and pasted text share: the chunking inputs, the text chunker switch, the status rules and
// the carry-over of enrichments.

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <climits>
#include <filesystem>
#include <memory>
#include <unordered_map>

#include "knowledge/DocumentIngestion.hpp"
#include "lumisk/core/AtomicFile.hpp"
#include "lumisk/text/Text.hpp"

namespace lumisk::knowledge::DocumentIngestion {

namespace fs = std::filesystem;

namespace {

// The Settings page offers overlaps of 0 to 30 %.
constexpr std::int64_t kMaxStoredOverlapPercent = 30;

// Text sources above this size are refused rather than read into memory.
constexpr std::size_t kMaxTextBytes = std::size_t{1} << 30;
// poppler takes the length of in-memory data as an int.
constexpr std::size_t kMaxPDFBytes = INT_MAX;

// Maps a regular file; the failure texts follow "Couldn't read <name>: ".
Result<MappedFile> readSourceBytes(const fs::path& path, std::size_t maxBytes)
{
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status))
        return Error::io("The file couldn't be found. It may have been moved, renamed or deleted.");
    if (!fs::is_regular_file(status))
        return Error::io("It isn't a regular file. Only regular files can be imported.");
    Result<MappedFile> mapped = MappedFile::open(path);
    if (!mapped) return Error::io("The file couldn't be opened. Check that you have permission to read it.");
    if (const std::size_t size = mapped->view().size(); size > maxBytes)
        return Error::io("The file is too large to import (" + std::to_string(size) +
                         " bytes). Split it into smaller files and import those.");
    return mapped;
}

std::int64_t tokenSum(const ChunkList& chunks)
{
    std::int64_t sum = 0;
    for (const DocumentChunk& chunk : chunks) sum += chunk.tokenCount;
    return sum;
}

std::int64_t oversizedCount(const ChunkList& chunks, std::int64_t targetTokens)
{
    const std::int64_t limit = targetTokens > INT64_MAX / 2 ? INT64_MAX : 2 * targetTokens;
    std::int64_t count = 0;
    for (const DocumentChunk& chunk : chunks)
        if (chunk.tokenCount > limit) ++count;
    return count;
}

// poppler reports damaged files on stderr; the import reports them itself.
void silencePoppler()
{
    static const bool silenced = [] {
        poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
        return true;
    }();
    (void)silenced;
}

std::string pageText(const poppler::page& page)
{
    const poppler::byte_array utf8 = page.text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    return std::string(utf8.begin(), utf8.end());
}

Result<Ingested> ingestPDF(const fs::path& path, SourceDocument document, const ChunkingInputs& inputs)
{
    Result<MappedFile> file = readSourceBytes(path, kMaxPDFBytes);
    if (!file) return file.error();
    const std::string_view bytes = file->view();
    silencePoppler();
    // The document reads the mapped bytes until it is destroyed, before the mapping.
    std::unique_ptr<poppler::document> pdf(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    // A locked document must not be asked for pages.
    if (!pdf || pdf->is_locked()) return Error::badInput(std::string(unreadablePDFDescription));

    const std::string title = path.stem().string();
    const int pageCount = std::max(pdf->pages(), 0);
    ChunkList chunks;
    std::int64_t emptyPages = 0;
    std::int64_t running = 0;
    for (int k = 1; k <= pageCount; ++k) {
        std::unique_ptr<poppler::page> page(pdf->create_page(k - 1));
        if (!page) continue;
        const std::string raw = pageText(*page);
        // Trim with line breaks included (U+2028/2029 are separators, so white space covers them).
        const std::string_view trimmed = text::trimWhitespace(raw);
        if (trimmed.empty()) {
            ++emptyPages;
            continue;
        }
        const std::vector<std::string> breadcrumb{title, "Page " + std::to_string(k)};
        NumberedChunks cut = inputs.strategy == ChunkingStrategy::fixed
                                 ? fixedChunks(trimmed, breadcrumb, inputs.targetTokens, inputs.overlapPercent, running)
                                 : paragraphChunks(trimmed, breadcrumb, inputs.targetTokens, inputs.overlapPercent,
                                                   running);
        running = cut.lastIndex;
        for (DocumentChunk& chunk : cut.chunks) chunks.push_back(std::move(chunk));
    }

    document.type = model::SourceType::pdf;
    document.pageCount = pageCount;
    document.chunkCount = static_cast<std::int64_t>(chunks.size());
    document.tokenCount = tokenSum(chunks);
    if (const std::int64_t n = oversizedCount(chunks, inputs.targetTokens); n > 0)
        document.status = model::SourceStatus::oversized(n);
    else if (emptyPages > 0)
        document.status = model::SourceStatus::emptyPage(emptyPages);
    else if (chunks.empty())
        document.status = model::SourceStatus::emptyPage(std::max(pageCount, 1));
    else
        document.status = model::SourceStatus::ready();
    return Ingested{std::move(document), std::move(chunks)};
}

Result<Ingested> ingestText(const fs::path& path, SourceDocument document, const std::string& extension,
                            const ChunkingInputs& inputs)
{
    Result<MappedFile> file = readSourceBytes(path, kMaxTextBytes);
    if (!file) return file.error();
    const std::string_view bytes = file->view();
    if (const auto bad = text::firstInvalidUtf8(bytes))
        return Error::badInput("It isn't valid UTF-8 text (invalid byte at offset " + std::to_string(*bad) +
                               "). Save it as UTF-8 and import it again.");
    const std::string_view content = text::dropLeadingByteOrderMark(bytes);
    ChunkList chunks = chunkText(content, path.stem().string(), inputs);
    document.type = extension == "txt" ? model::SourceType::text : model::SourceType::markdown;
    document.pageCount.reset();
    describeTextSource(document, chunks, inputs.targetTokens);
    return Ingested{std::move(document), std::move(chunks)};
}

// The carry-over key: breadcrumb elements joined by U+0001, then U+0002, then the text.
std::string carryOverKey(const DocumentChunk& chunk)
{
    std::string key;
    for (std::size_t i = 0; i < chunk.breadcrumb.size(); ++i) {
        if (i > 0) key += '\x01';
        key += chunk.breadcrumb[i];
    }
    key += '\x02';
    key += chunk.text;
    return key;
}

}  // namespace

ChunkingInputs ChunkingInputs::from(const model::BuildSettings& settings)
{
    // A target of 2^40 tokens is far beyond any text; the bound keeps target × 4 in range. The overlap
    // stays within the Settings page's 0–30 %: near 100 % every chunk would carry the whole chunk
    // before it, and a file that says so would make the chunks grow with the square of the text.
    return {settings.chunking, model::truncatedSetting(settings.targetChunkSize, 0, std::int64_t{1} << 40),
            model::truncatedSetting(settings.overlapPercent, 0, kMaxStoredOverlapPercent)};
}

ChunkList chunkText(std::string_view text, const std::string& title, const ChunkingInputs& inputs)
{
    switch (inputs.strategy) {
    case ChunkingStrategy::fixed:
        return fixedChunks(text, {title}, inputs.targetTokens, inputs.overlapPercent, 0).chunks;
    case ChunkingStrategy::paragraph:
        return paragraphChunks(text, {title}, inputs.targetTokens, inputs.overlapPercent, 0).chunks;
    case ChunkingStrategy::headingAware:
        break;
    }
    return headingAwareChunks(text, title, inputs.targetTokens, inputs.overlapPercent);
}

void describeTextSource(SourceDocument& document, const ChunkList& chunks, std::int64_t targetTokens)
{
    document.chunkCount = static_cast<std::int64_t>(chunks.size());
    document.tokenCount = tokenSum(chunks);
    if (const std::int64_t n = oversizedCount(chunks, targetTokens); n > 0)
        document.status = model::SourceStatus::oversized(n);
    else if (chunks.empty())
        document.status = model::SourceStatus::emptyPage(1);
    else
        document.status = model::SourceStatus::ready();
}

Result<Ingested> ingestFile(const std::string& path, const std::optional<Uuid>& existingID,
                            const ChunkingInputs& inputs)
{
    const fs::path location(path);
    SourceDocument document;
    if (existingID) document.id = *existingID;
    document.name = location.filename().string();
    document.fileURL = path;
    const std::string extension = lowercasedExtension(path);
    return extension == "pdf" ? ingestPDF(location, std::move(document), inputs)
                              : ingestText(location, std::move(document), extension, inputs);
}

ChunkList carryOverEnrichments(ChunkList newChunks, const ChunkList& oldChunks)
{
    if (oldChunks.empty()) return newChunks;
    std::unordered_map<std::string, const DocumentChunk*> byKey;
    byKey.reserve(oldChunks.size());
    for (const DocumentChunk& old : oldChunks) byKey[carryOverKey(old)] = &old;  // the last one wins
    for (DocumentChunk& chunk : newChunks) {
        const auto found = byKey.find(carryOverKey(chunk));
        if (found == byKey.end()) continue;
        chunk.contextualNote = found->second->contextualNote;
        chunk.generatedQuestions = found->second->generatedQuestions;
        chunk.embedding = found->second->embedding;
    }
    return newChunks;
}

}  // namespace lumisk::knowledge::DocumentIngestion

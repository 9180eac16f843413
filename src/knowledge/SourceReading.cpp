// Reading one source file into a source record with its chunks, and the helpers that import,
// re-scan and pasted text share: the chunking inputs, the text chunker switch, the status rules and
// the carry-over of enrichments.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "knowledge/DocumentIngestion.hpp"
#include "knowledge/PDFTextReader.hpp"
#include "lumisk/core/AtomicFile.hpp"
#include "lumisk/text/Text.hpp"

namespace lumisk::knowledge::DocumentIngestion {

namespace fs = std::filesystem;

namespace {

// The Settings page offers overlaps of 0 to 30 %.
constexpr std::int64_t kMaxStoredOverlapPercent = 30;

// Text sources above this size are refused rather than read into memory.
constexpr std::size_t kMaxTextBytes = std::size_t{1} << 30;

// Reads a regular file whole; the failure texts follow "Couldn't read <name>: ". A copy, not a mapping:
// another program cutting the file short while it is read must end in an error, not in SIGBUS.
Result<std::string> readSourceBytes(const fs::path& path, std::size_t maxBytes)
{
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status))
        return Error::io("The file couldn't be found. It may have been moved, renamed or deleted.");
    if (!fs::is_regular_file(status))
        return Error::io("It isn't a regular file. Only regular files can be imported.");
    const std::uintmax_t size = fs::file_size(path, error);
    if (!error && size > maxBytes)
        return Error::io("The file is too large to import (" + std::to_string(size) +
                         " bytes). Split it into smaller files and import those.");
    Result<std::string> bytes = readRegularFile(path, maxBytes);
    if (bytes) return bytes;
    std::error_code again;
    if (!error && fs::file_size(path, again) != size && !again)
        return Error::io(
            "It changed while it was read. Import it again once the program writing it is done.");
    return Error::io("The file couldn't be opened. Check that you have permission to read it.");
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

Error unreadablePDF()
{
    return Error::badInput(std::string(unreadablePDFDescription));
}

// "1 GiB", "256 MiB", "16 bytes": the largest unit that shows the amount whole.
std::string bytesText(std::uint64_t bytes)
{
    for (const auto& [shift, unit] : {std::pair{30, " GiB"}, std::pair{20, " MiB"}, std::pair{10, " KiB"}})
        if (bytes != 0 && bytes % (std::uint64_t{1} << shift) == 0)
            return std::to_string(bytes >> shift) + unit;
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string durationText(std::chrono::milliseconds duration)
{
    const auto count = duration.count();
    if (count % 1000 != 0) return std::to_string(count) + (count == 1 ? " millisecond" : " milliseconds");
    return std::to_string(count / 1000) + (count == 1000 ? " second" : " seconds");
}

// A PDF that stopped at one of the reader's own limits isn't damaged: it is too much to read within
// that limit. The name of the limit for each such end, or nothing.
std::optional<std::string> limitReached(PDFReadEnd end, const PDFReadLimits& limits)
{
    switch (end) {
        case PDFReadEnd::timeLimit:
            return "the time limit of " + durationText(limits.timeLimit);
        case PDFReadEnd::memoryLimit:
            return "the memory limit of " + bytesText(limits.memoryBytes);
        case PDFReadEnd::outputLimit:
            return "the limit of " + bytesText(limits.outputBytes) + " of text";
        default:
            return std::nullopt;
    }
}

// The pages come from the PDF reader's child process. A file that is missing or no PDF, or a locked
// or damaged one, fails with the unreadable-PDF error; one that passes a limit of the reader says
// which. Either way only this file fails.
Result<Ingested> ingestPDF(const fs::path& path, SourceDocument document, const std::string& title,
                           const ChunkingInputs& inputs)
{
    const PDFReadLimits limits = pdfReadLimits();
    const PDFReadOutcome read = readPDFText(path.string(), limits);
    if (read.end == PDFReadEnd::notStarted)
        return Error::io("The PDF reader couldn't be started (" + read.detail +
                         "). Reinstall Lumisk Studio so that lumisk-pdf-text is next to it.");
    if (const std::optional<std::string> limit = limitReached(read.end, limits))
        return Error::badInput("The PDF is too large to read within " + *limit +
                               ". Split it into smaller PDFs and import those.");
    // A document without pages is damaged, not an empty success. A page the reader couldn't fetch
    // only adds nothing: the other pages are still worth importing.
    if (read.end != PDFReadEnd::read || read.pages.pageCount == 0) return unreadablePDF();

    return pdfSource(read.pages, std::move(document), title, inputs);
}

Result<Ingested> ingestText(const fs::path& path, SourceDocument document, const std::string& title,
                            const std::string& extension, const ChunkingInputs& inputs)
{
    Result<std::string> file = readSourceBytes(path, kMaxTextBytes);
    if (!file) return file.error();
    const std::string_view bytes = *file;
    if (const auto bad = text::firstInvalidUtf8(bytes))
        return Error::badInput("It isn't valid UTF-8 text (invalid byte at offset " + std::to_string(*bad) +
                               "). Save it as UTF-8 and import it again.");
    const std::string_view content = text::dropLeadingByteOrderMark(bytes);
    ChunkList chunks = chunkText(content, title, inputs);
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

std::string displayText(std::string_view bytes)
{
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::optional<std::size_t> bad = text::firstInvalidUtf8(bytes.substr(at));
        if (!bad) {
            out += bytes.substr(at);
            break;
        }
        out += bytes.substr(at, *bad);
        at += *bad;
        text::nextScalar(bytes, at);  // steps over the ill-formed sequence
        out += kReplacement;
    }
    return out;
}

std::string fileDisplayName(const std::string& path)
{
    return displayText(fs::path(path).filename().native());
}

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

Ingested pdfSource(const PDFTextFraming::Pages& pages, SourceDocument document, const std::string& title,
                   const ChunkingInputs& inputs)
{
    ChunkList chunks;
    std::int64_t emptyPages = 0;
    std::int64_t running = 0;
    for (std::size_t k = 1; k <= pages.pages.size(); ++k) {
        // Neither text nor an empty page.
        if (!pages.pages[k - 1]) continue;
        const std::string pageText = displayText(*pages.pages[k - 1]);
        // Trim with line breaks included (U+2028/2029 are separators, so white space covers them).
        const std::string_view trimmed = text::trimWhitespace(pageText);
        if (trimmed.empty()) {
            ++emptyPages;
            continue;
        }
        const std::vector<std::string> breadcrumb{title, "Page " + std::to_string(k)};
        NumberedChunks cut =
            inputs.strategy == ChunkingStrategy::fixed
                ? fixedChunks(trimmed, breadcrumb, inputs.targetTokens, inputs.overlapPercent, running)
                : paragraphChunks(trimmed, breadcrumb, inputs.targetTokens, inputs.overlapPercent, running);
        running = cut.lastIndex;
        for (DocumentChunk& chunk : cut.chunks) chunks.push_back(std::move(chunk));
    }

    const auto pageCount = static_cast<std::int64_t>(pages.pageCount);
    document.type = model::SourceType::pdf;
    document.pageCount = pageCount;
    document.chunkCount = static_cast<std::int64_t>(chunks.size());
    document.tokenCount = tokenSum(chunks);
    if (const std::int64_t n = oversizedCount(chunks, inputs.targetTokens); n > 0)
        document.status = model::SourceStatus::oversized(n);
    else if (emptyPages > 0)
        document.status = model::SourceStatus::emptyPage(emptyPages);
    else if (chunks.empty())
        document.status = model::SourceStatus::emptyPage(std::max<std::int64_t>(pageCount, 1));
    else
        document.status = model::SourceStatus::ready();
    return Ingested{std::move(document), std::move(chunks)};
}

Result<Ingested> ingestFile(const std::string& path, const std::optional<Uuid>& existingID,
                            const ChunkingInputs& inputs)
{
    // The file is read by its real path; what is shown and stored is text.
    const fs::path location(path);
    SourceDocument document;
    if (existingID) document.id = *existingID;
    document.name = displayText(location.filename().native());
    document.fileURL = model::fileURLForPath(path);
    const std::string title = displayText(location.stem().native());
    const std::string extension = lowercasedExtension(path);
    return extension == "pdf" ? ingestPDF(location, std::move(document), title, inputs)
                              : ingestText(location, std::move(document), title, extension, inputs);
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

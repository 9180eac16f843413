#pragma once
// Ingestion without document state: which files can be imported, the three chunkers, the reading of
// one source file, parent grouping and the carry-over of enrichments onto re-cut chunks.
//
// Every count, window, offset and overlap here is in user-perceived characters (extended grapheme
// clusters). Chunk texts are trimmed of white space and never empty. All functions are pure and
// reentrant except discoverFiles and ingestFile, which read the file system; all may run on any
// thread.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "knowledge/PDFTextFraming.hpp"
#include "lumisk/core/Error.hpp"
#include "lumisk/core/Uuid.hpp"
#include "model/RagRecords.hpp"

namespace lumisk::knowledge::DocumentIngestion {

using model::ChunkingStrategy;
using model::ChunkList;
using model::DocumentChunk;
using model::SourceDocument;

// "md", "markdown", "txt", "pdf"; a file qualifies by its lower-cased extension.
const std::set<std::string>& supportedExtensions();
// The extension of a path's last component without its dot, lower-cased; empty when it has none.
std::string lowercasedExtension(const std::string& path);

// One source as read and chunked.
struct Ingested {
    SourceDocument document;
    ChunkList chunks;
};

// The description of a PDF that can't be opened.
inline constexpr std::string_view unreadablePDFDescription =
    "The PDF couldn't be opened \u2014 it may be corrupt or password-protected.";

// Characters / 4, at least 1.
std::int64_t estimateTokens(std::string_view text);

// The importable files at a path, and what kept the walk from some of them.
struct DiscoveredFiles {
    std::vector<std::string> files;     // absolute paths
    std::vector<std::string> problems;  // "Couldn't open the folder “x”: …", one per place not read
};

// The importable files at a path: the path itself when it is a supported file; for a folder, every
// item found recursively (hidden items and the contents of hidden folders skipped) whose name has a
// supported extension, in the order the walk yields them. A missing path gives nothing; a folder that
// can't be listed (no permission) and a path whose symbolic links loop give a problem each.
DiscoveredFiles discoverFiles(const std::string& path);

// Chunk results of the fixed and paragraph chunkers: the chunks and the index of the last chunk made
// (startIndex when none was made).
struct NumberedChunks {
    ChunkList chunks;
    std::int64_t lastIndex = 0;
};

NumberedChunks fixedChunks(std::string_view text, const std::vector<std::string>& breadcrumb,
                           std::int64_t targetTokens, std::int64_t overlapPercent, std::int64_t startIndex);
NumberedChunks paragraphChunks(std::string_view text, const std::vector<std::string>& breadcrumb,
                               std::int64_t targetTokens, std::int64_t overlapPercent,
                               std::int64_t startIndex);
// Numbered from 1; breadcrumbs are heading paths rooted at documentTitle until the first level-1
// heading.
ChunkList headingAwareChunks(std::string_view text, const std::string& documentTitle,
                             std::int64_t targetTokens, std::int64_t overlapPercent);

struct Heading {
    int level = 0;
    std::string title;
    friend bool operator==(const Heading&, const Heading&) = default;
};
// A Markdown heading line: 1–6 "#" at the very start, then a space; the title trimmed of spaces.
std::optional<Heading> parseHeading(std::string_view line);

// The last n characters of text, or all of it when shorter.
std::string_view overlapTail(std::string_view text, std::size_t characters);

// The chunking inputs of an import or re-scan, whole numbers.
struct ChunkingInputs {
    ChunkingStrategy strategy = ChunkingStrategy::headingAware;
    std::int64_t targetTokens = 400;
    std::int64_t overlapPercent = 10;

    // From a variant's settings, truncated toward zero; non-finite and out-of-range values are clamped
    // (the overlap to the Settings page's 0–30 %).
    static ChunkingInputs from(const model::BuildSettings& settings);
};

// Cuts a text source (a Markdown or text file, or pasted text) titled `title` with the strategy.
ChunkList chunkText(std::string_view text, const std::string& title, const ChunkingInputs& inputs);

// Bytes as text: valid UTF-8 as it is, each ill-formed sequence as U+FFFD.
std::string displayText(std::string_view bytes);
// The last component of a path as it is shown and stored (a source's name, error texts).
std::string fileDisplayName(const std::string& path);

// Reads one file into a source with its chunks. The source keeps `existingID` when given. The file
// is read by its real path (any bytes); its name and title are displayText and its fileURL is
// model::fileURLForPath. A PDF is read in a child process (PDFTextReader.hpp), so this can take up
// to the PDF time limit: call it off the GUI thread. A PDF that can't be read (missing, not a regular
// file, damaged, locked, without pages) is the unreadable-PDF error, one that passes a limit of the
// reader (time, memory, text) says it is too large to read within that limit; a page it couldn't
// fetch only adds nothing (pdfSource). Fails with a readable description (the caller puts
// "Couldn't read <name>: " in front).
Result<Ingested> ingestFile(const std::string& path, const std::optional<Uuid>& existingID,
                            const ChunkingInputs& inputs);

// A PDF's source from the pages its reader gave (at least one counted): each page's text trimmed
// and cut with the breadcrumb [title, "Page k"], chunk numbers running on across pages. A blank page
// counts as empty; a page the reader couldn't fetch adds nothing and isn't counted. Status: oversized
// chunks, else the empty pages, else, without chunks, max(page count, 1) empty pages, else ready.
Ingested pdfSource(const PDFTextFraming::Pages& pages, SourceDocument document, const std::string& title,
                   const ChunkingInputs& inputs);

// Fills a source's counts and status from its chunks: oversized beats an empty page.
void describeTextSource(SourceDocument& document, const ChunkList& chunks, std::int64_t targetTokens);

// Parent sections: runs of neighbouring chunks with one breadcrumb under a token budget; every chunk
// gets its run's texts joined by a blank line.
ChunkList groupParents(ChunkList chunks, std::int64_t budget);
// Whether groupParents would leave the chunks as they are, seen without copying them.
bool parentsGrouped(const ChunkList& chunks, std::int64_t budget);
ChunkList clearParents(ChunkList chunks);

// The new chunks, each taking over the note, questions and embedding of the last old chunk with the
// same breadcrumb and text. Ids and everything else stay the new chunks' own.
ChunkList carryOverEnrichments(ChunkList newChunks, const ChunkList& oldChunks);

}  // namespace lumisk::knowledge::DocumentIngestion

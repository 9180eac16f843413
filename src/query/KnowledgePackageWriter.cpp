#include "query/KnowledgePackageWriter.hpp"

// The numeric-type property comes straight from ICU, which lumisk_runtime links for every user.
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "knowledge/LanguageRecognizer.hpp"
#include "lumisk/codegen/CppSource.hpp"
#include "lumisk/core/AtomicFile.hpp"
#include "lumisk/flow/FlowExport.hpp"
#include "lumisk/retrieval/EmbeddingText.hpp"
#include "lumisk/switchover/PackageSwitch.hpp"
#include "lumisk/text/Text.hpp"
#include "model/AppState.hpp"
#include "query/QueryContext.hpp"

namespace lumisk::query {
namespace {

void appendOctalBytes(std::string& out, std::string_view bytes)
{
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += '\\';
        out += static_cast<char>('0' + (b >> 6));
        out += static_cast<char>('0' + ((b >> 3) & 7));
        out += static_cast<char>('0' + (b & 7));
    }
}

// Characters a compiler would warn about or reorder on screen inside a literal.
bool isBidiFormatting(char32_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void appendEscaped(std::string& out, std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        // Plain printable ASCII in one append. A '?' after a '?' is escaped, so that no trigraph
        // forms: compilers warn about those, and older standards replace them.
        std::size_t run = i;
        while (run < text.size()) {
            const auto b = static_cast<unsigned char>(text[run]);
            if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\' ||
                (b == '?' && run > 0 && text[run - 1] == '?'))
                break;
            ++run;
        }
        out.append(text, i, run - i);
        i = run;
        if (i >= text.size()) break;

        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            switch (b) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '?':
                    out += "\\?";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\v':
                    out += "\\v";
                    break;
                case '\a':
                    out += "\\a";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                default:
                    appendOctalBytes(out, text.substr(i, 1));
                    break;  // other C0 controls, NUL, DEL
            }
            ++i;
            continue;
        }

        std::size_t next = i;
        const char32_t c = text::nextScalar(text, next);
        const std::string_view bytes = text.substr(i, next - i);
        const bool illFormed = c == 0xFFFD && bytes != "\xEF\xBF\xBD";
        if (illFormed || (c >= 0x80 && c <= 0x9F) || isBidiFormatting(c))
            appendOctalBytes(out, bytes);
        else
            out += bytes;
        i = next;
    }
}

// The search text's value as PACKTEXT sees it: the parent section when present, else the text.
const std::string& packText(const model::DocumentChunk& chunk)
{
    return chunk.parentText ? *chunk.parentText : chunk.text;
}

// The chunk's own token count when the packed text is its text; else the estimate of the packed text.
std::int64_t packTokenCount(const model::DocumentChunk& chunk)
{
    const std::string& packed = packText(chunk);
    if (&packed == &chunk.text || packed == chunk.text || text::canonicallyEqual(packed, chunk.text))
        return chunk.tokenCount;
    return text::estimateTokens(packed);
}

void appendQuoted(std::string& out, std::string_view text)
{
    out += '"';
    appendEscaped(out, text);
    out += "\"sv";
}

// One line of the chunk table, with its line feed.
void appendChunkLine(std::string& out, const model::DocumentChunk& chunk)
{
    out += "        {.id = ";
    appendQuoted(out, chunk.id.toString());
    out += ", .breadcrumb = {";
    for (std::size_t i = 0; i < chunk.breadcrumb.size(); ++i) {
        if (i > 0) out += ", ";
        appendQuoted(out, chunk.breadcrumb[i]);
    }
    out += "}, .text = ";
    appendQuoted(out, chunk.text);
    out += ", .tokenCount = ";
    out += std::to_string(chunk.tokenCount);
    out += ", .searchText = ";
    appendQuoted(out, chunk.searchText());
    out += ", .packText = ";
    appendQuoted(out, packText(chunk));
    out += ", .packTokenCount = ";
    out += std::to_string(packTokenCount(chunk));
    // The embedding as one string literal of its numbers' text: a compiler keeps a few bytes per
    // character of it, against hundreds per double literal. The package reads the numbers when it
    // first searches by vector. A value that is not finite leaves the text empty: such a vector is
    // never found by cosine similarity anyway (every score becomes NaN).
    out += ", .embedding = \"";
    if (chunk.embedding) {
        const std::span<const double> values = chunk.embedding->values();
        if (std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); }))
            retrieval::appendEmbeddingText(out, values);
    }
    out += "\"sv},\n";
}

// The function that gives slice `number`'s chunks.
std::string sliceFunction(std::size_t number)
{
    return "ragChunkSlice" + std::to_string(number);
}

std::string slicePrologue(std::string_view name, std::size_t number)
{
    const std::string id = packageIdentifier(name);
    return "// Generated by Lumisk Studio — the knowledge chunks this package searches over.\n"
           "// searchText folds in any Contextual notes / Generated questions enrichment so this\n"
           "// package's recall matches what you saw in Playground. packText is the parent section\n"
           "// under Parent–child (falls back to text otherwise) — what actually gets sent to the model.\n"
           "// embedding is the precomputed sentence-embedding vector for Vector/Hybrid search —\n"
           "// empty if this chunk was never built with one of those index kinds selected.\n"
           "\n"
           "#include <initializer_list>\n"
           "#include <span>\n"
           "#include <string_view>\n"
           "\n"
           "#include \"" +
           id + "/" + id +
           ".hpp\"\n"
           "\n"
           "namespace " +
           id +
           " {\n"
           "\n"
           "using namespace std::string_view_literals;\n"
           "\n"
           "// Slice " +
           std::to_string(number) +
           " of the chunks, in the order of the exported index; ChunkTable.cpp joins the slices.\n"
           "// Constant data: nothing runs at start-up.\n"
           "std::span<const RAGChunk> " +
           sliceFunction(number) +
           "()\n"
           "{\n"
           "    static constexpr std::initializer_list<RAGChunk> chunks = {\n";
}

std::string sliceEpilogue(std::string_view name)
{
    return "    };\n"
           "    return {chunks.begin(), chunks.size()};\n"
           "}\n"
           "\n"
           "}  // namespace " +
           packageIdentifier(name) + "\n";
}

// Where a slice's text goes, block by block; false once a write has failed.
using SliceSink = std::function<bool(std::string_view)>;
// Writes slice `number` from what `produce` hands to its sink.
using SliceWriter =
    std::function<Status(std::size_t number, const std::function<void(const SliceSink&)>& produce)>;

// Cuts the chunk lines into slices in order (ChunkSlicing) and has `write` write each, a few
// megabytes at a time, so that neither the table of a large index (gigabytes with embeddings) nor
// one slice of it is ever held in memory whole. Returns the number of slices.
Result<std::size_t> writeSlices(std::string_view name, const std::vector<model::ChunkEntry>& chunks,
                                const ChunkSlicing& slicing, const SliceWriter& write)
{
    const std::size_t epilogueSize = sliceEpilogue(name).size();
    std::size_t next = 0;  // the first chunk not yet in a slice
    std::string line;      // the line of chunk `next` when made but not yet placed
    std::size_t number = 0;
    do {
        ++number;
        const Status written = write(number, [&](const SliceSink& sink) {
            std::string buffer = slicePrologue(name, number);
            std::size_t bytes = buffer.size() + epilogueSize;
            constexpr std::size_t kFlushBytes = 4u << 20;
            for (std::size_t count = 0; next < chunks.size(); ++count, ++next) {
                if (line.empty()) appendChunkLine(line, chunks[next].chunk);
                if (count > 0 && (count >= slicing.chunks || bytes + line.size() > slicing.bytes)) break;
                buffer += line;
                bytes += line.size();
                line.clear();
                if (buffer.size() >= kFlushBytes) {
                    if (!sink(buffer)) return;
                    buffer.clear();  // keeps its capacity: the same pages serve every block
                }
            }
            buffer += sliceEpilogue(name);
            sink(buffer);
        });
        if (!written) return written.error();
    } while (next < chunks.size());
    return number;
}

// Nothing is written unless the runtime to carry is there.
Status checkRuntimeSource(const std::filesystem::path& runtimeSource)
{
    std::error_code error;
    if (!runtimeSource.empty() && std::filesystem::is_regular_file(runtimeSource / "CMakeLists.txt", error))
        return {};
    return Error::badInput("The runtime package folder " +
                           text::quotedPath(runtimeSource.string(), text::QuoteMarks::curly) +
                           " holds no CMakeLists.txt \u2014 the app's bundled copy may be missing: "
                           "rebuild the app, or set LUMISK_RUNTIME_PATH to the LumiskRuntime folder.");
}

// The package's files, written into `folder` through the descriptor the staging opened; gives the
// number of chunk slices.
Result<std::size_t> writePackageFiles(std::string_view name, const StagedFolder& folder,
                                      const model::BuildSettings& settings,
                                      const std::vector<model::ChunkEntry>& chunks,
                                      const std::filesystem::path& runtimeSource, const ChunkSlicing& slicing)
{
    const std::string id = packageIdentifier(name);
    const std::string headers = "include/" + id;
    for (const std::string& made : {std::string("src"), headers})
        if (Status ok = folder.makeFolder(made); !ok) return ok.error();

    const std::string language = detectedLanguage(chunks);
    const std::int64_t topK = wholeTopK(settings);
    const std::int64_t contextBudget = wholeContextBudget(settings);

    const Result<std::size_t> sliceCount =
        writeSlices(name, chunks, slicing, [&](std::size_t number, const auto& produce) {
            // Unsynced here: the switch-over syncs every file it moves into the package.
            return folder.write("src/" + chunkSliceFileName(number), [&](const BlockSink& sink) {
                produce([&](std::string_view block) { return sink(block); });
            });
        });
    if (!sliceCount) return sliceCount.error();
    const std::pair<std::string, std::string> files[] = {
        {"src/ChunkTable.cpp", chunkTableSource(name, *sliceCount)},
        {"src/Chunks.hpp", chunkTableHeader(name)},
        {"CMakeLists.txt", packageManifest(name, *sliceCount)},
        {"src/KeywordIndex.hpp", keywordIndexSource(name)},
        {"src/VectorIndex.hpp", vectorIndexSource(name)},
        {headers + "/" + id + ".hpp", publicHeaderSource(name, settings.index, topK, contextBudget)},
        {"src/" + id + ".cpp", mainSource(name, settings.index, language)},
    };
    for (const auto& [path, text] : files)
        if (Status written = folder.write(path, text); !written) return written.error();
    if (Status copied =
            flow::copyRuntimeSources(runtimeSource, folder, "LumiskRuntime", [](const std::string&) {});
        !copied)
        return copied.error();
    return *sliceCount;
}

// The knowledge package's files for a switch-over: its runtime copy is replaced whole.
PackageKind knowledgePackageKind()
{
    return {std::string(kKnowledgePackageMarker),
            "Made by a Lumisk Studio knowledge package export. Exporting again replaces the files listed "
            "below and keeps every other file.",
            {"LumiskRuntime"},
            {{std::string(flow::kFlowPackageMarker), "a flow export"}}};
}

}  // namespace

std::string ragPackageName(std::string_view projectName)
{
    std::string name = text::keepAlphanumerics(projectName);
    if (name.empty()) name = "Project";
    std::size_t offset = 0;
    const char32_t first = text::nextScalar(name, offset);
    if (u_getIntPropertyValue(static_cast<UChar32>(first), UCHAR_NUMERIC_TYPE) != U_NT_NONE)
        name.insert(0, "P");
    return name + "RAG";
}

std::string packageIdentifier(std::string_view packageName)
{
    return codegen::asciiIdentifier(packageName);
}

std::string cppStringEscaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    appendEscaped(out, text);
    return out;
}

std::string detectedLanguage(const std::vector<model::ChunkEntry>& chunks)
{
    std::string sample;
    for (std::size_t i = 0; i < chunks.size() && i < 3; ++i) {
        if (i > 0) sample += '\n';
        sample += chunks[i].chunk.text;
    }
    return knowledge::dominantLanguage(sample).value_or("en");
}

std::string chunkSliceFileName(std::size_t number)
{
    return number <= 1 ? "Chunks.cpp" : "Chunks" + std::to_string(number) + ".cpp";
}

std::vector<std::string> chunkSliceSources(std::string_view name,
                                           const std::vector<model::ChunkEntry>& chunks,
                                           const ChunkSlicing& slicing)
{
    std::vector<std::string> slices;
    (void)writeSlices(name, chunks, slicing, [&](std::size_t, const auto& produce) {
        std::string& text = slices.emplace_back();
        produce([&](std::string_view block) {
            text += block;
            return true;
        });
        return Status();
    });
    return slices;
}

std::string chunkTableSource(std::string_view name, std::size_t sliceCount)
{
    const std::string id = packageIdentifier(name);
    sliceCount = std::max<std::size_t>(sliceCount, 1);
    std::string declarations, calls;
    for (std::size_t number = 1; number <= sliceCount; ++number) {
        declarations += "std::span<const RAGChunk> " + sliceFunction(number) + "();\n";
        calls += (number > 1 ? ", " : "") + sliceFunction(number) + "()";
    }
    return "// Generated by Lumisk Studio — the knowledge chunks as one table: the slices Chunks.cpp,\n"
           "// Chunks2.cpp, … joined in order. Each slice is compiled on its own, so that no compiler holds\n"
           "// the whole table.\n"
           "\n"
           "#include <span>\n"
           "\n"
           "#include \"Chunks.hpp\"\n"
           "\n"
           "namespace " +
           id + " {\n\n" + declarations +
           "\n"
           "const ChunkTable& ragChunks()\n"
           "{\n"
           "    // Made on first use from where the slices lie: no chunk is copied.\n"
           "    static const ChunkTable table({" +
           calls +
           "});\n"
           "    return table;\n"
           "}\n"
           "\n"
           "}  // namespace " +
           id + "\n";
}

Status checkPackageName(std::string_view name)
{
    const std::size_t bytes = packageIdentifier(name).size();
    if (bytes <= kMaxPackageIdentifierBytes) return {};
    return Error::badInput(
        "The project\u2019s name makes the package\u2019s C++ name " + std::to_string(bytes) +
        " bytes long, more than the " + std::to_string(kMaxPackageIdentifierBytes) +
        " bytes its file names can take \u2014 give the project a shorter name, and export "
        "again.");
}

Result<std::filesystem::path> writeRAGPackage(std::string_view name, const std::filesystem::path& destination,
                                              const model::BuildSettings& settings,
                                              const std::vector<model::ChunkEntry>& chunks,
                                              const std::filesystem::path& runtimeSource,
                                              const ChunkSlicing& slicing, const SwitchSeam& seam,
                                              const SwitchProgress& putRight)
{
    if (Status usable = checkRuntimeSource(runtimeSource); !usable) return usable.error();
    if (Status usable = checkPackageName(name); !usable) return usable.error();
    const std::filesystem::path packageFolder = destination / std::string(name);  // native bytes: UTF-8
    std::error_code error;
    std::filesystem::create_directories(destination, error);
    if (error)
        return Error::io("Couldn't create the folder " + text::quotedPath(destination.string()) + ": " +
                         error.message());
    const std::filesystem::file_status place = std::filesystem::status(packageFolder, error);
    if (std::filesystem::exists(std::filesystem::symlink_status(packageFolder, error)) &&
        !std::filesystem::is_directory(place))
        return Error::io("Couldn't create the folder " + text::quotedPath(packageFolder.string()) +
                         ": something that isn't a folder is in its place");
    // The package is written whole beside its place and switched in all or nothing; staging folders
    // that dead exports left are put right first.
    PackageStaging staging(packageFolder, std::string(name), knowledgePackageKind(), seam);
    if (Status opened = staging.open([&](const std::string& line) {
            if (putRight) putRight(line);
        });
        !opened)
        return opened.error();
    const Result<std::size_t> sliceCount =
        writePackageFiles(name, staging.staged(), settings, chunks, runtimeSource, slicing);
    if (!sliceCount) return sliceCount.error();
    if (Status switched = staging.switchIn(); !switched) return switched.error();
    return packageFolder;
}

Result<std::filesystem::path> exportPackage(const model::AppState& state, const std::filesystem::path& folder,
                                            const std::filesystem::path& runtimeSource)
{
    // No sandbox grants here: the folder the user chose is written as it is.
    return writeRAGPackage(ragPackageName(state.project().name), folder, state.currentVariant().settings,
                           state.currentChunks(), runtimeSource);
}

}  // namespace lumisk::query

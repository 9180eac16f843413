#pragma once
// The knowledge package writer: an index leaves the studio as a standalone C++20 CMake package that
// embeds the index's chunks as constant data and carries its own keyword, vector or hybrid search
// and an answer function, so any C++ application can search and answer without the studio.
//
// Layout inside the chosen folder, NAME being the package name (ragPackageName) and ID its C++
// spelling (packageIdentifier: ASCII, every other character written _uXXXX):
//   NAME/CMakeLists.txt           the manifest: library target ID over the runtime copy beside it
//   NAME/LumiskRuntime/           the runtime's source files, so that the package builds where
//                                 no runtime is installed (flow::copyRuntimeSources)
//   NAME/include/ID/ID.hpp        RAGChunk, ID::search and ID::answer
//   NAME/src/Chunks.cpp           the chunk literals, in slices: Chunks.cpp the first, Chunks2.cpp,
//   NAME/src/Chunks2.cpp, …       … the next ones in order (ChunkSlicing); each embedding one string
//                                 literal of its numbers (lumisk/retrieval/EmbeddingText.hpp), read
//                                 into doubles when the package first searches by vector
//   NAME/src/ChunkTable.cpp       ragChunks(): the slices joined in order, no chunk copied
//   NAME/src/Chunks.hpp           the table type that joins them
//   NAME/src/KeywordIndex.hpp     BM25 over the runtime's searcher (written for every index kind)
//   NAME/src/VectorIndex.hpp      cosine ranking over the runtime's searcher (every index kind)
//   NAME/src/ID.cpp               the searcher of the index kind and the answer
// The package searches, packs its context and builds its prompt through LumiskRuntime's retrieval
// (lumisk/retrieval), the code the studio's own searches, playground and agent runs go through, and
// asks the local model server through the runtime's client, configured like the studio (never with a
// key written into the package).
//
// Every file is UTF-8 with line-feed line ends; only the slices and ChunkTable.cpp end with a line
// break. Writing is synchronous and changes nothing in the project. Pure functions apart from the two
// that write.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lumisk/core/Error.hpp"
#include "lumisk/switchover/PackageSwitch.hpp"
#include "model/RAGIndex.hpp"

namespace lumisk::model {
class AppState;
}

namespace lumisk::query {

// The package name of a project: its letters, marks and numbers only; "Project" when none is left;
// "P" in front when the first character is a number; then "RAG". "2024 Notes" → "P2024NotesRAG".
std::string ragPackageName(std::string_view projectName);

// The name as a C++ identifier and CMake target: ASCII letters and digits stay, every other
// character becomes _uXXXX (four upper-case hex digits), or _UXXXXXXXX above U+FFFF.
// "CaféRAG" → "Caf_u00E9RAG". REQUIRES: a name made by ragPackageName (letters and digits only).
std::string packageIdentifier(std::string_view packageName);

// Text made safe between the double quotes of a C++ string literal: \" and \\; \n \r \t \f \v \a \b
// for those controls; every other control character (C0, DEL, C1), the bidirectional formatting
// characters and every byte of ill-formed UTF-8 as a three-digit octal escape, which never takes
// in a following character (a \x escape would swallow following hex digits); \? for a '?' that
// follows a '?', so that no trigraph forms. The literal holds exactly the original bytes.
// Everything else is written unchanged.
std::string cppStringEscaped(std::string_view text);

// The language written into vector and hybrid packages: the dominant language of the texts of the
// first three chunks joined by line feeds, "en" when none is recognised.
std::string detectedLanguage(const std::vector<model::ChunkEntry>& chunks);

// Where the chunk lines are cut into files. A compiler holds about five and a half times its source
// in memory, and a few hundred bytes for each literal besides: a slice ends before the line that
// would take its file over `bytes` (about 0.75 GB to compile), or once it holds `chunks` (which bounds
// the literals' share and lets an index of small chunks still build in parallel), whichever comes
// first. A line is never cut, so a slice holds at least one chunk; an index without chunks has one
// empty slice.
struct ChunkSlicing {
    std::size_t chunks = 12'500;
    std::size_t bytes = std::size_t(128) << 20;
};

// The file of a slice in the package's src/: "Chunks.cpp" for the first (number 1), then
// "Chunks2.cpp", "Chunks3.cpp", ….
std::string chunkSliceFileName(std::size_t number);

// The texts of the package's files. `name` is the package name; the identifier is derived from it.
std::string packageManifest(std::string_view name, std::size_t sliceCount);
std::string publicHeaderSource(std::string_view name, model::IndexKind indexKind, std::int64_t topK,
                               std::int64_t contextBudget);
// The slices' texts in order, the first being Chunks.cpp.
std::vector<std::string> chunkSliceSources(std::string_view name,
                                           const std::vector<model::ChunkEntry>& chunks,
                                           const ChunkSlicing& slicing = {});
std::string chunkTableHeader(std::string_view name);                          // Chunks.hpp
std::string chunkTableSource(std::string_view name, std::size_t sliceCount);  // ChunkTable.cpp
std::string keywordIndexSource(std::string_view name);
std::string vectorIndexSource(std::string_view name);
std::string mainSource(std::string_view name, model::IndexKind indexKind, std::string_view language);

// The search section of the main source for an index kind: keyword for Keyword and Spotlight,
// vector for Vector, hybrid for Hybrid. LANG is used by the vector and hybrid sections.
std::string searchSource(model::IndexKind indexKind, std::string_view language);

// Longest C++ name of a package, in bytes: with the temporary name its header is first written under
// ("." + ID + ".hpp.saving-" + a UUID), every file name the package makes fits a file system's 255
// bytes, and so does its staging folder ("." + name + ".exporting-" + a UUID; the name is never
// longer than its C++ name).
inline constexpr std::size_t kMaxPackageIdentifierBytes = 255 - (1 + 4 + 8 + 36);

// Success when a package can be named `name`; else a badInput error that gives the limit.
Status checkPackageName(std::string_view name);

// The file in the package folder that lists what the export wrote.
inline constexpr std::string_view kKnowledgePackageMarker = kKnowledgePackageMarkerName;

// Writes the package into destination/name (creating the folders) and returns that folder. A name
// past kMaxPackageIdentifierBytes is refused before anything is written. The package is written into
// a staging folder beside its place first, the runtime copy taken from `runtimeSource` (the runtime
// package folder, runner::runtimePackagePath); then it is switched in all or nothing
// (lumisk/switchover/PackageSwitch.hpp): a failure, or a kill at any moment, leaves the earlier export as it
// was or the new one whole, and the error names the file that failed. A link to a folder at
// destination/name is that folder. Files the export does not write stay; of an earlier export's files
// (its marker lists them) those this one doesn't write go, so slices past this one's last go while a
// user's own src/Chunks4.cpp stays. A file whose content is unchanged is left as it was. `putRight`
// hears a line for each staging folder a stopped export left that this one put right or left alone.
// `seam` (a test seam) makes the switch-over's moves and sees its changes.
Result<std::filesystem::path> writeRAGPackage(std::string_view name, const std::filesystem::path& destination,
                                              const model::BuildSettings& settings,
                                              const std::vector<model::ChunkEntry>& chunks,
                                              const std::filesystem::path& runtimeSource,
                                              const ChunkSlicing& slicing = {}, const SwitchSeam& seam = {},
                                              const SwitchProgress& putRight = {});

// Exports the selected index: the project's package name, the current variant's settings and the
// current chunks, written into `folder` with the runtime copied from `runtimeSource`. Errors of the
// writer are passed on unchanged.
Result<std::filesystem::path> exportPackage(const model::AppState& state, const std::filesystem::path& folder,
                                            const std::filesystem::path& runtimeSource);

}  // namespace lumisk::query

#pragma once
// The project as it is stored: the records a project file holds and undo snapshots are made of.
// Plain values; reading and writing them is the project file's business (ProjectFile.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "lumisk/wire/Value.hpp"
#include "model/AgentRecords.hpp"
#include "model/FlowRecords.hpp"
#include "model/RagRecords.hpp"

namespace lumisk::model {

inline constexpr std::int64_t kProjectFormatVersion = 2;

// A source as stored: the file's location travels as bookmark bytes.
struct PersistedSourceDocument {
    Uuid id;
    std::string name;
    SourceType type = SourceType::text;
    std::optional<std::int64_t> pageCount;
    std::int64_t chunkCount = 0;
    std::int64_t tokenCount = 0;
    SourceStatus status;
    std::optional<wire::Bytes> bookmarkData;
    std::optional<Shared<std::string>> pastedText;  // shared with the document's source
};

// The stored fields of one knowledge index.
struct PersistedRAGIndex {
    Uuid id;
    std::string name;
    std::vector<PersistedSourceDocument> sources;
    ChunksByDocument chunksByDocument;
    std::vector<Variant> variants;
    Uuid selectedVariantID;
    std::optional<Uuid> selectedSourceID;
    std::vector<TestQuestion> testQuestions;
    std::string playgroundQuestion;
};

struct PersistedProject {
    std::int64_t formatVersion = kProjectFormatVersion;
    Project project;
    std::vector<PersistedRAGIndex> ragIndexes;
    Uuid selectedRAGIndexID;
    std::vector<Agent> agents;
    std::vector<ToolDefinition> tools;
    NavigatorSelection selectedNavigatorItem;
    std::vector<Flow> flows;
};

// A bookmark is a source's fileURL as UTF-8 bytes: the file's absolute path, or the "file://" URL
// of a path that isn't UTF-8 (fileURLForPath). Making one fails for a relative path.
std::optional<wire::Bytes> makeBookmark(const std::string& absolutePath);
// The fileURL a bookmark names, also when the file is missing now (it keeps its place for the next
// save); nothing for bytes that are no absolute UTF-8 path or file URL (pathOfFileURL).
std::optional<std::string> resolveBookmark(const wire::Bytes& bookmark);

}  // namespace lumisk::model

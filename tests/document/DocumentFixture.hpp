#pragma once
// Small helpers for driving an AppState: a recorder of its change notices and snapshot equality.

#include <QObject>
#include <vector>

#include "model/AppState.hpp"
#include "model/ProjectFile.hpp"

namespace lumisk::model::test {

// Records every changed(field) notice, in order.
class ChangeLog {
public:
    explicit ChangeLog(AppState& state)
    {
        QObject::connect(&state, &AppState::changed, &context_,
                         [this](AppState::Field f) { fields.push_back(f); });
    }
    std::size_t count(AppState::Field field) const
    {
        return static_cast<std::size_t>(std::count(fields.begin(), fields.end(), field));
    }
    void clear() { fields.clear(); }

    std::vector<AppState::Field> fields;

private:
    QObject context_;
};

// Two snapshots hold the same persisted state.
inline bool sameProject(const PersistedProject& a, const PersistedProject& b)
{
    return encodeProject(a) == encodeProject(b);
}

// A chunk list for one source: `count` chunks with small embeddings.
inline ChunkList makeChunks(int count, const std::string& prefix)
{
    ChunkList chunks;
    for (int i = 0; i < count; ++i) {
        DocumentChunk chunk;
        chunk.index = i;
        chunk.breadcrumb = {prefix, "Part " + std::to_string(i)};
        chunk.text = prefix + " chunk " + std::to_string(i);
        chunk.embedding = Embedding(std::vector<double>{double(i), 0.5});
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

// Adds a file source with `count` chunks to the selected index; returns its id.
inline Uuid addSource(AppState& state, const std::string& name, int count,
                      std::optional<std::string> path = {})
{
    SourceDocument source;
    source.name = name;
    source.type = SourceType::markdown;
    source.chunkCount = count;
    source.fileURL = std::move(path);
    const Uuid id = source.id;
    state.updateSelectedIndex([&](RAGIndex& index) {
        index.sources.push_back(source);
        index.chunksByDocument[id] = makeChunks(count, name);
    });
    return id;
}

}  // namespace lumisk::model::test

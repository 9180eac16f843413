#pragma once
// What the Index page's chunk browser lists: one row per source header, then one row per chunk of
// that source, or one "No chunks yet." row. The model holds the index's sources and its shared chunk
// lists (no chunk is copied), so a list of 100,000 chunks costs one small entry per row; the view
// asks for rows only as they come into sight. GUI thread.

#include <QAbstractListModel>
#include <cstdint>
#include <vector>

#include "knowledge/IndexStatistics.hpp"
#include "model/RAGIndex.hpp"

namespace lumisk::screens {

class ChunkBrowserModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum class RowKind { source, chunk, noChunks };
    enum Role { kindRole = Qt::UserRole + 1 };

    explicit ChunkBrowserModel(QObject* parent = nullptr);

    // Shows the index's sources and chunks with the embedding pill of `kind`. Resets the rows only
    // when the rows themselves change (a source added, removed or moved, or a source's number of
    // chunks); else each run of rows that shows something else now (a source's header, a chunk given
    // a note, questions or a vector) is told by dataChanged, and a change of kind alone repaints
    // every row.
    void setIndex(const model::RAGIndex& index, model::IndexKind kind);

    int rowCount(const QModelIndex& parent = {}) const override;
    // Qt::DisplayRole: the row's texts joined by line feeds (what a reader of the list hears).
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    RowKind kind(int row) const { return rows_[static_cast<std::size_t>(row)].kind; }
    bool isFirstSource(int row) const { return row == 0; }
    const model::SourceDocument& source(int row) const;
    // REQUIRES: kind(row) is chunk.
    const model::DocumentChunk& chunk(int row) const;
    model::IndexKind indexKind() const { return kind_; }
    // The counts over the chunks listed, kept as rows change: counted afresh only when the rows are.
    const knowledge::ChunkCounts& counts() const { return counts_; }

private:
    // The chunk list of each of the index's sources (an empty one when it has none), in the index.
    std::vector<const Shared<model::ChunkList>*> listsOf(const model::RAGIndex& index);
    // Takes sources and lists over rows that stay the same; false (nothing taken) when they don't.
    bool updateInPlace(const std::vector<model::SourceDocument>& sources,
                       const std::vector<const Shared<model::ChunkList>*>& lists);

    struct Row {
        RowKind kind;
        std::uint32_t source;
        std::uint32_t chunk;
    };

    std::vector<model::SourceDocument> sources_;
    std::vector<Shared<model::ChunkList>> lists_;  // per source; empty list when it has none
    // The keys of the index's chunk lists in the map's order, each with the position of its source
    // (-1 for none); empty while sources share an id.
    std::vector<std::pair<Uuid, int>> mapKeys_;
    std::vector<Row> rows_;
    knowledge::ChunkCounts counts_;
    model::IndexKind kind_ = model::IndexKind::hybrid;
};

}  // namespace lumisk::screens

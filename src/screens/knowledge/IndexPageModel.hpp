#pragma once
// What the Index page's chunk browser lists: one row per source header, then one row per chunk of
// that source, or one "No chunks yet." row. The model holds the index's sources and its shared chunk
// lists (no chunk is copied), so a list of 100,000 chunks costs one small entry per row; the view
// asks for rows only as they come into sight. GUI thread.

#include <QAbstractListModel>
#include <cstdint>
#include <vector>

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
    // chunks); a changed source or chunk list of the same length is told by rowsRewritten, and a
    // change of kind alone repaints the rows.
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

signals:
    // The rows first…last show other texts now (a note, questions or a vector a build wrote), which
    // may change their heights. Not told by dataChanged: a list view would lay every row out again
    // from the top, a batch at a time, and show nothing below the first batch meanwhile.
    void rowsRewritten(int first, int last);

private:
    // Takes sources and lists over rows that stay the same; false (nothing taken) when they don't.
    bool updateInPlace(const std::vector<model::SourceDocument>& sources,
                       std::vector<Shared<model::ChunkList>>& lists);

    struct Row {
        RowKind kind;
        std::uint32_t source;
        std::uint32_t chunk;
    };

    std::vector<model::SourceDocument> sources_;
    std::vector<Shared<model::ChunkList>> lists_;  // per source; empty list when it has none
    std::vector<Row> rows_;
    model::IndexKind kind_ = model::IndexKind::hybrid;
};

}  // namespace lumisk::screens

#include "screens/knowledge/IndexPageModel.hpp"

#include <QStringList>
#include <algorithm>

#include "ui/Text.hpp"

namespace lumisk::screens {

using ui::qs;

namespace {

// Whether a card drawn for either chunk would look the same, and count the same: everything but the
// embedding's values, which show only as being there.
bool showsSame(const model::DocumentChunk& a, const model::DocumentChunk& b)
{
    return a.id == b.id && a.index == b.index && a.tokenCount == b.tokenCount && a.text == b.text &&
           a.breadcrumb == b.breadcrumb && a.contextualNote == b.contextualNote &&
           a.generatedQuestions == b.generatedQuestions && a.parentText == b.parentText &&
           a.embedding.has_value() == b.embedding.has_value();
}

}  // namespace

ChunkBrowserModel::ChunkBrowserModel(QObject* parent) : QAbstractListModel(parent) {}

void ChunkBrowserModel::setIndex(const model::RAGIndex& index, model::IndexKind kind)
{
    std::vector<Shared<model::ChunkList>> lists;
    lists.reserve(index.sources.size());
    for (const model::SourceDocument& source : index.sources) {
        const auto found = index.chunksByDocument.find(source.id);
        lists.push_back(found == index.chunksByDocument.end() ? Shared<model::ChunkList>() : found->second);
    }
    bool same = sources_ == index.sources && lists.size() == lists_.size();
    for (std::size_t i = 0; same && i < lists.size(); ++i)
        same = lists[i].sharesWith(lists_[i]) || (lists[i]->empty() && lists_[i]->empty());
    if (same) {
        if (kind != kind_) {
            kind_ = kind;
            if (!rows_.empty()) emit dataChanged(createIndex(0, 0), createIndex(rowCount() - 1, 0));
        }
        return;
    }
    if (kind == kind_ && updateInPlace(index.sources, lists)) return;

    beginResetModel();
    kind_ = kind;
    sources_ = index.sources;
    lists_ = std::move(lists);
    rows_.clear();
    for (std::size_t s = 0; s < sources_.size(); ++s) {
        rows_.push_back({RowKind::source, static_cast<std::uint32_t>(s), 0});
        const model::ChunkList& chunks = *lists_[s];
        if (chunks.empty()) rows_.push_back({RowKind::noChunks, static_cast<std::uint32_t>(s), 0});
        for (std::size_t c = 0; c < chunks.size(); ++c)
            rows_.push_back({RowKind::chunk, static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(c)});
    }
    counts_ = knowledge::chunkCounts(index);
    endResetModel();
}

bool ChunkBrowserModel::updateInPlace(const std::vector<model::SourceDocument>& sources,
                                      std::vector<Shared<model::ChunkList>>& lists)
{
    // The same rows: the same sources in the same order, each with as many chunks as before.
    if (sources.size() != sources_.size()) return false;
    for (std::size_t s = 0; s < sources.size(); ++s)
        if (sources[s].id != sources_[s].id || lists[s]->size() != lists_[s]->size()) return false;
    // Only the rows that show something else are told, each run of them as one range: a note written
    // to one chunk redraws that chunk, and the counts change by what that chunk was and is.
    std::vector<std::pair<int, int>> changed;
    const auto note = [&](int row) {
        if (!changed.empty() && changed.back().second == row - 1)
            changed.back().second = row;
        else
            changed.emplace_back(row, row);
    };
    int row = 0;
    for (std::size_t s = 0; s < sources.size(); ++s) {
        if (!(sources[s] == sources_[s])) {
            sources_[s] = sources[s];
            note(row);
        }
        const model::ChunkList& before = *lists_[s];
        const model::ChunkList& after = *lists[s];
        const int rows = 1 + std::max(1, static_cast<int>(after.size()));
        if (!lists[s].sharesWith(lists_[s]))
            for (std::size_t c = 0; c < after.size(); ++c)
                if (!showsSame(before[c], after[c])) {
                    counts_.add(before[c], -1);
                    counts_.add(after[c]);
                    note(row + 1 + static_cast<int>(c));
                }
        lists_[s] = std::move(lists[s]);
        row += rows;
    }
    for (const auto& [first, last] : changed) emit dataChanged(createIndex(first, 0), createIndex(last, 0));
    return true;
}

int ChunkBrowserModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

const model::SourceDocument& ChunkBrowserModel::source(int row) const
{
    return sources_[rows_[static_cast<std::size_t>(row)].source];
}

const model::DocumentChunk& ChunkBrowserModel::chunk(int row) const
{
    const Row& r = rows_[static_cast<std::size_t>(row)];
    return (*lists_[r.source])[r.chunk];
}

QVariant ChunkBrowserModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const int row = index.row();
    if (role == kindRole) return static_cast<int>(kind(row));
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    switch (kind(row)) {
        case RowKind::source:
            return qs(source(row).name);
        case RowKind::noChunks:
            return QStringLiteral("No chunks yet.");
        case RowKind::chunk:
            return qs(chunk(row).text);
    }
    return {};
}

}  // namespace lumisk::screens

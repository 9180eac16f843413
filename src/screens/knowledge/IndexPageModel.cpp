#include "screens/knowledge/IndexPageModel.hpp"

#include <QStringList>
#include <algorithm>

#include "ui/DisplayText.hpp"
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

// Whether a source's header row would look the same.
bool headerShowsSame(const model::SourceDocument& a, const model::SourceDocument& b)
{
    return a.name == b.name && a.status == b.status && a.chunkCount == b.chunkCount &&
           a.tokenCount == b.tokenCount;
}

}  // namespace

ChunkBrowserModel::ChunkBrowserModel(QObject* parent) : QAbstractListModel(parent) {}

void ChunkBrowserModel::setIndex(const model::RAGIndex& index, model::IndexKind kind)
{
    const std::vector<const Shared<model::ChunkList>*> lists = listsOf(index);
    if (updateInPlace(index.sources, lists)) {
        if (kind != kind_) {
            kind_ = kind;
            if (!rows_.empty()) emit dataChanged(createIndex(0, 0), createIndex(rowCount() - 1, 0));
        }
        return;
    }

    beginResetModel();
    kind_ = kind;
    sources_ = index.sources;
    lists_.clear();
    for (const Shared<model::ChunkList>* list : lists) lists_.push_back(*list);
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

std::vector<const Shared<model::ChunkList>*> ChunkBrowserModel::listsOf(const model::RAGIndex& index)
{
    static const Shared<model::ChunkList> none;
    const std::vector<model::SourceDocument>& sources = index.sources;
    const model::ChunksByDocument& chunks = index.chunksByDocument;
    std::vector<const Shared<model::ChunkList>*> lists(sources.size(), &none);
    // With the same sources and the same keys as last time, the map is walked in its order beside
    // the keys seen then: a lookup per source would walk down the tree for each of thousands, every
    // frame of a build.
    bool walked = chunks.size() == mapKeys_.size() && sources.size() == sources_.size();
    for (std::size_t s = 0; walked && s < sources.size(); ++s) walked = sources[s].id == sources_[s].id;
    if (walked) {
        auto key = mapKeys_.begin();
        for (const auto& [id, list] : chunks) {
            if (id != key->first) {
                walked = false;
                break;
            }
            if (key->second >= 0) lists[static_cast<std::size_t>(key->second)] = &list;
            ++key;
        }
        if (walked) return lists;
        std::fill(lists.begin(), lists.end(), &none);
    }
    mapKeys_.clear();
    for (const auto& entry : chunks) mapKeys_.emplace_back(entry.first, -1);
    for (std::size_t s = 0; s < sources.size(); ++s) {
        const auto found = chunks.find(sources[s].id);
        if (found == chunks.end()) continue;
        lists[s] = &found->second;
        // The keys are in the map's order, sorted.
        auto key = std::lower_bound(mapKeys_.begin(), mapKeys_.end(), sources[s].id,
                                    [](const auto& k, const Uuid& id) { return k.first < id; });
        // Two sources of one id: no walking, a lookup each time.
        if (key->second >= 0) {
            mapKeys_.clear();
            for (std::size_t t = s; t < sources.size(); ++t) {
                const auto other = chunks.find(sources[t].id);
                if (other != chunks.end()) lists[t] = &other->second;
            }
            break;
        }
        key->second = static_cast<int>(s);
    }
    return lists;
}

bool ChunkBrowserModel::updateInPlace(const std::vector<model::SourceDocument>& sources,
                                      const std::vector<const Shared<model::ChunkList>*>& lists)
{
    // The same rows: the same sources in the same order, each with as many chunks as before.
    if (sources.size() != sources_.size()) return false;
    for (std::size_t s = 0; s < sources.size(); ++s)
        if (sources[s].id != sources_[s].id || (*lists[s])->size() != lists_[s]->size()) return false;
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
        // Only what the header shows is compared: a source's pasted text may be megabytes long.
        if (!headerShowsSame(sources[s], sources_[s])) {
            sources_[s] = sources[s];
            note(row);
        }
        const Shared<model::ChunkList>& list = *lists[s];
        const int rows = 1 + std::max(1, static_cast<int>(list->size()));
        if (!list.sharesWith(lists_[s])) {
            const model::ChunkList& before = *lists_[s];
            const model::ChunkList& after = *list;
            for (std::size_t c = 0; c < after.size(); ++c)
                if (!showsSame(before[c], after[c])) {
                    counts_.add(before[c], -1);
                    counts_.add(after[c]);
                    note(row + 1 + static_cast<int>(c));
                }
            lists_[s] = list;
        }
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
            return displayText(chunk(row).text);
    }
    return {};
}

}  // namespace lumisk::screens

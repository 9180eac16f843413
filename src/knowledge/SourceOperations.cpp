#include "knowledge/SourceOperations.hpp"

#include <QDesktopServices>
#include <QUrl>

#include <algorithm>
#include <filesystem>

#include "knowledge/DocumentIngestion.hpp"
#include "knowledge/Enrichment.hpp"
#include "lumisk/text/Text.hpp"
#include "model/AppState.hpp"

namespace lumisk::knowledge {

using DocumentIngestion::ChunkingInputs;
using model::AppState;
using model::ChunkList;
using model::RAGIndex;
using model::SourceDocument;

namespace {

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Chosen and dropped locations arrive as typed; sources are keyed by their absolute path.
std::string absolutePath(const std::string& path)
{
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return path;
    return absolute.lexically_normal().string();
}

// Stores a re-read source at its position, carrying enrichments over from its previous chunks.
void replaceSource(RAGIndex& index, const SourceDocument& document, ChunkList chunks)
{
    const auto position = std::find_if(index.sources.begin(), index.sources.end(),
                                       [&](const SourceDocument& source) { return source.id == document.id; });
    if (position == index.sources.end()) return;
    *position = document;
    index.chunksByDocument[document.id] =
        Shared<ChunkList>(DocumentIngestion::carryOverEnrichments(std::move(chunks), index.chunks(document.id)));
}

}  // namespace

void importFiles(AppState& state, const std::vector<std::string>& paths)
{
    const ChunkingInputs inputs = ChunkingInputs::from(state.currentVariant().settings);
    std::optional<std::string> errorText;
    for (const std::string& location : paths) {
        for (const std::string& file : DocumentIngestion::discoverFiles(absolutePath(location))) {
            Result<DocumentIngestion::Ingested> ingested = DocumentIngestion::ingestFile(file, std::nullopt, inputs);
            if (!ingested) {
                errorText = "Couldn't read " + fileName(file) + ": " + ingested.error().message();
                continue;
            }
            state.updateSelectedIndex([&](RAGIndex& index) {
                std::erase_if(index.sources, [&](const SourceDocument& source) {
                    if (source.fileURL != file) return false;
                    index.chunksByDocument.erase(source.id);
                    return true;
                });
                const Uuid id = ingested->document.id;
                index.sources.push_back(std::move(ingested->document));
                index.chunksByDocument[id] = Shared<ChunkList>(std::move(ingested->chunks));
                index.selectedSourceID = id;
            });
        }
    }
    state.setSelectedIndexField(&RAGIndex::importError, errorText);
    applyEnrichments(state);
    state.scheduleCheckpoint();
}

void rescanSources(AppState& state)
{
    const ChunkingInputs inputs = ChunkingInputs::from(state.currentVariant().settings);
    std::optional<std::string> errorText;
    const std::vector<SourceDocument> sources = state.selectedIndex().sources;
    for (const SourceDocument& source : sources) {
        if (!source.fileURL) {
            if (source.pastedText) savePastedText(state, source.name, *source.pastedText, source.id, true);
            continue;
        }
        Result<DocumentIngestion::Ingested> ingested = DocumentIngestion::ingestFile(*source.fileURL, source.id, inputs);
        if (!ingested) {
            errorText = "Couldn't re-scan " + fileName(*source.fileURL) + ": " + ingested.error().message();
            continue;
        }
        state.updateSelectedIndex(
            [&](RAGIndex& index) { replaceSource(index, ingested->document, std::move(ingested->chunks)); });
    }
    state.setSelectedIndexField(&RAGIndex::importError, errorText);
    applyEnrichments(state);
    state.scheduleCheckpoint();
}

Uuid savePastedText(AppState& state, const std::string& title, const std::string& text,
                    const std::optional<Uuid>& target, bool rescanning)
{
    const std::string_view trimmedTitle = text::trimWhitespace(title);
    const ChunkingInputs inputs = ChunkingInputs::from(state.currentVariant().settings);

    SourceDocument document;
    if (target) document.id = *target;
    document.name = trimmedTitle.empty() ? std::string("Pasted text") : std::string(trimmedTitle);
    document.type = model::SourceType::text;
    document.pastedText = text;
    ChunkList chunks = DocumentIngestion::chunkText(text, document.name, inputs);
    DocumentIngestion::describeTextSource(document, chunks, inputs.targetTokens);

    state.updateSelectedIndex([&](RAGIndex& index) {
        const bool replacing =
            target && std::any_of(index.sources.begin(), index.sources.end(),
                                  [&](const SourceDocument& source) { return source.id == *target; });
        if (replacing) {
            replaceSource(index, document, std::move(chunks));
        } else {
            index.sources.push_back(document);
            index.chunksByDocument[document.id] = Shared<ChunkList>(std::move(chunks));
        }
        index.selectedSourceID = document.id;
    });
    if (!rescanning) {
        applyEnrichments(state);
        state.scheduleCheckpoint();
    }
    return document.id;
}

void removeSource(AppState& state, const Uuid& id)
{
    state.updateSelectedIndex([&](RAGIndex& index) {
        std::erase_if(index.sources, [&](const SourceDocument& source) { return source.id == id; });
        index.chunksByDocument.erase(id);
        if (index.selectedSourceID == id)
            index.selectedSourceID =
                index.sources.empty() ? std::nullopt : std::optional<Uuid>(index.sources.front().id);
    });
    state.scheduleCheckpoint();
}

void openSource(AppState& state, const Uuid& id)
{
    const RAGIndex& index = state.selectedIndex();
    const auto source = std::find_if(index.sources.begin(), index.sources.end(),
                                     [&](const SourceDocument& s) { return s.id == id; });
    if (source == index.sources.end() || !source->fileURL) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(*source->fileURL)));
}

std::optional<SourceDocument> selectedSource(const AppState& state)
{
    const RAGIndex& index = state.selectedIndex();
    if (!index.selectedSourceID) return std::nullopt;
    for (const SourceDocument& source : index.sources)
        if (source.id == *index.selectedSourceID) return source;
    return std::nullopt;
}

}  // namespace lumisk::knowledge

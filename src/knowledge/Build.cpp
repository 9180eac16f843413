#include "knowledge/Build.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "knowledge/IndexBusyFlag.hpp"
#include "knowledge/LanguageRecognizer.hpp"
#include "model/AppState.hpp"
#include "services/ModelAccess.hpp"

namespace lumisk::knowledge {

using model::AppState;
using model::ChunkList;
using model::RAGIndex;

namespace {

// The dominant language of the first three chunk texts, English when none is recognised.
std::string embeddingLanguage(const ChunkList& chunks)
{
    LanguageRecognizer recognizer;
    std::string sample;
    for (std::size_t i = 0; i < chunks.size() && i < 3; ++i) {
        if (i > 0) sample += "\n";
        sample += chunks[i].text;
    }
    recognizer.processString(sample);
    return recognizer.dominantLanguage().value_or("en");
}

// The chunks of one source still without an embedding, as sent: the text embedded is remembered so
// that a chunk whose note or questions changed while the request ran doesn't take a stale vector.
struct EmbeddingRequest {
    std::vector<Uuid> chunkIDs;
    std::vector<std::string> texts;
};

EmbeddingRequest missingEmbeddings(const ChunkList& chunks)
{
    EmbeddingRequest request;
    for (const auto& chunk : chunks) {
        if (chunk.embedding) continue;
        request.chunkIDs.push_back(chunk.id);
        request.texts.push_back(chunk.searchText());
    }
    return request;
}

void storeEmbeddings(AppState& state, const Uuid& indexID, const Uuid& documentID,
                     const EmbeddingRequest& request, const std::vector<std::vector<float>>& vectors)
{
    std::map<Uuid, std::size_t> positions;
    for (std::size_t i = 0; i < request.chunkIDs.size() && i < vectors.size(); ++i)
        if (!vectors[i].empty()) positions.emplace(request.chunkIDs[i], i);
    if (positions.empty()) return;
    state.updateRAGIndex(indexID, [&](RAGIndex& index) {
        auto found = index.chunksByDocument.find(documentID);
        if (found == index.chunksByDocument.end()) return;
        for (auto& chunk : found->second.edit()) {
            auto position = positions.find(chunk.id);
            if (position == positions.end() || chunk.embedding) continue;
            if (chunk.searchText() != request.texts[position->second]) continue;
            const auto& vector = vectors[position->second];
            chunk.embedding = model::Embedding(std::vector<double>(vector.begin(), vector.end()));
        }
    });
}

void recordBuild(AppState& state, const model::BuildSettings& settings)
{
    model::Project project = state.project();
    project.lastBuildFinishedAt = model::Date::now();
    state.setProject(project);
    project = state.project();
    project.lastBuiltDescription = "Build Succeeded";
    state.setProject(project);
    project = state.project();
    project.lastBuiltSettings = settings;
    state.setProject(project);
    state.scheduleCheckpoint();
}

std::int64_t chunksWithoutEmbedding(const RAGIndex& index)
{
    std::int64_t count = 0;
    for (const auto& [documentID, chunks] : index.chunksByDocument)
        count += std::count_if(chunks->begin(), chunks->end(),
                               [](const model::DocumentChunk& chunk) { return !chunk.embedding; });
    return count;
}

// The embedding step; `progress`, when given, hears of each source's chunks sent.
QCoro::Task<> embedMissing(QPointer<AppState> state, Uuid indexID, IndexBusyFlag* progress)
{
    if (!state) co_return;
    const RAGIndex* index = state->ragIndex(indexID);
    if (!index) co_return;
    const auto kind = index->currentVariant().settings.index;
    if (kind != model::IndexKind::vector && kind != model::IndexKind::hybrid) co_return;

    const auto client = services::modelClient();
    const CancelToken cancel = state->modelRequests().token(model::ModelOperation::build, indexID);
    const model::Progress total{0, chunksWithoutEmbedding(*index)};
    if (progress) progress->set(total);
    std::int64_t sent = 0;
    std::vector<Uuid> documentIDs;
    for (const auto& entry : index->chunksByDocument) documentIDs.push_back(entry.first);
    for (const auto& documentID : documentIDs) {
        if (!state || cancel.isCancelled()) co_return;
        index = state->ragIndex(indexID);
        if (!index) co_return;
        const ChunkList& chunks = index->chunks(documentID);
        EmbeddingRequest request = missingEmbeddings(chunks);
        if (request.texts.empty()) continue;
        std::string language = embeddingLanguage(chunks);
        auto vectors = co_await client->sentenceEmbeddings(request.texts, std::move(language), cancel);
        if (!state || cancel.isCancelled()) co_return;
        sent += static_cast<std::int64_t>(request.texts.size());
        if (progress) progress->set(model::Progress{std::min(sent, total.total), total.total});
        // Unreachable server, an error reply or no model for the language: those chunks stay without.
        if (!vectors || !*vectors) continue;
        storeEmbeddings(*state, indexID, documentID, request, **vectors);
    }
}

}  // namespace

QCoro::Task<> buildEmbeddings(QPointer<AppState> state, Uuid indexID)
{
    return embedMissing(std::move(state), indexID, nullptr);
}

QCoro::Task<> build(QPointer<AppState> state, Uuid indexID)
{
    if (!state) co_return;
    const RAGIndex* index = state->ragIndex(indexID);
    if (!index) co_return;
    // The settings the chunks are built with now; later edits make the build stale, as they should.
    const model::BuildSettings settings = index->currentVariant().settings;
    const CancelToken cancel = state->modelRequests().token(model::ModelOperation::build, indexID);
    // Busy until the record is written, however the build ends.
    IndexBusyFlag building(state, indexID, &RAGIndex::isBuilding, &RAGIndex::buildProgress);
    building.set(std::nullopt);
    co_await embedMissing(state, indexID, &building);
    if (!state || cancel.isCancelled() || !state->ragIndex(indexID)) co_return;
    recordBuild(*state, settings);
    building.clear();
}

QCoro::Task<> build(AppState& state)
{
    return build(QPointer<AppState>(&state), state.selectedIndex().id);
}

QCoro::Task<> buildEmbeddings(AppState& state)
{
    return buildEmbeddings(QPointer<AppState>(&state), state.selectedIndex().id);
}

}  // namespace lumisk::knowledge

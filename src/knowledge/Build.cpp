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

// The vector lengths the embedding models gave this session, as a build starts (what it sends then
// doesn't depend on the order replies come in): a stored vector of another length than its model's
// came from the model used before, and no question can meet it.
class ModelLengths {
public:
    explicit ModelLengths(const llm::ModelClient& client)
        : configuration_(client.configuration()), byModel_(client.embeddingLengths())
    {
    }

    // A vector of a length no model gave this session (told without recognising languages).
    bool outdated(const model::DocumentChunk& chunk) const
    {
        return chunk.embedding && !byModel_.empty() &&
               std::none_of(byModel_.begin(), byModel_.end(),
                            [&](const auto& model) { return model.second == chunk.embedding->size(); });
    }

    // The length the model for these chunks' language gives, when some vector of theirs has a length
    // no model gave (else nothing: there is nothing to embed again). Recognising a language takes most
    // of a millisecond on the GUI thread: it is done only then, and only when languages have models
    // of their own.
    std::optional<std::size_t> of(const ChunkList& chunks) const
    {
        if (std::none_of(chunks.begin(), chunks.end(),
                         [&](const model::DocumentChunk& chunk) { return outdated(chunk); }))
            return std::nullopt;
        const std::optional<std::string> model = configuration_.embeddingModel(
            configuration_.embeddingModelsByLanguage.empty() ? std::string() : embeddingLanguage(chunks));
        if (!model) return std::nullopt;
        const auto found = byModel_.find(*model);
        if (found == byModel_.end()) return std::nullopt;
        return found->second;
    }

private:
    const llm::ModelConfiguration& configuration_;  // of the client the build holds
    const std::map<std::string, std::size_t> byModel_;
};

// The chunks of one source still without an embedding, as sent: the text embedded is remembered so
// that a chunk whose note or questions changed while the request ran doesn't take a stale vector.
struct EmbeddingRequest {
    std::vector<Uuid> chunkIDs;
    std::vector<std::string> texts;
};

// Whether a chunk is to be embedded: it has no vector, or one of another length than the model gives
// now (`length`, once known), which came from the model used before and that no question can meet.
bool needsEmbedding(const model::DocumentChunk& chunk, std::optional<std::size_t> length)
{
    return !chunk.embedding || (length && chunk.embedding->size() != *length);
}

EmbeddingRequest missingEmbeddings(const ChunkList& chunks, std::optional<std::size_t> length)
{
    EmbeddingRequest request;
    for (const auto& chunk : chunks) {
        if (!needsEmbedding(chunk, length)) continue;
        request.chunkIDs.push_back(chunk.id);
        request.texts.push_back(chunk.searchText());
    }
    return request;
}

void storeEmbeddings(AppState& state, const Uuid& indexID, const Uuid& documentID,
                     const EmbeddingRequest& request, const std::vector<std::vector<float>>& vectors,
                     std::optional<std::size_t> length)
{
    std::map<Uuid, std::size_t> positions;
    for (std::size_t i = 0; i < request.chunkIDs.size() && i < vectors.size(); ++i)
        if (!vectors[i].empty()) positions.emplace(request.chunkIDs[i], i);
    if (positions.empty()) return;
    state.writeBackToRAGIndex(indexID, [&](RAGIndex& index) {
        auto found = index.chunksByDocument.find(documentID);
        if (found == index.chunksByDocument.end()) return;
        for (auto& chunk : found->second.edit()) {
            auto position = positions.find(chunk.id);
            if (position == positions.end() || !needsEmbedding(chunk, length)) continue;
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
    const ModelLengths lengths(*client->client());
    // The total is first counted without recognising any language (a build of many sources stays off
    // the GUI thread's clock), and each source's share is set right once its request is known: with
    // per-language models a source may send more or fewer chunks than first counted, or none when its
    // model's length isn't known yet. So the progress ends at its total.
    std::map<Uuid, std::int64_t> counted;
    std::int64_t toEmbed = 0;
    for (const auto& [documentID, chunks] : index->chunksByDocument) {
        const auto n = std::count_if(chunks->begin(), chunks->end(), [&](const model::DocumentChunk& chunk) {
            return !chunk.embedding || lengths.outdated(chunk);
        });
        counted.emplace(documentID, n);
        toEmbed += n;
    }
    model::Progress done{0, toEmbed};
    if (progress) progress->set(done);
    std::vector<Uuid> documentIDs;
    for (const auto& entry : index->chunksByDocument) documentIDs.push_back(entry.first);
    for (const auto& documentID : documentIDs) {
        if (!state || cancel.isCancelled()) co_return;
        index = state->ragIndex(indexID);
        if (!index) co_return;
        const ChunkList& chunks = index->chunks(documentID);
        const std::optional<std::size_t> length = lengths.of(chunks);
        EmbeddingRequest request = missingEmbeddings(chunks, length);
        const auto sending = static_cast<std::int64_t>(request.texts.size());
        done.total += sending - counted[documentID];
        if (request.texts.empty()) {
            if (progress && counted[documentID] != 0) progress->set(done);
            continue;
        }
        std::string language = embeddingLanguage(chunks);
        auto vectors = co_await client->sentenceEmbeddings(request.texts, std::move(language), cancel);
        if (!state || cancel.isCancelled()) co_return;
        done.completed += sending;
        if (progress) progress->set(done);
        // Unreachable server, an error reply or no model for the language: those chunks stay without.
        if (!vectors || !*vectors) continue;
        storeEmbeddings(*state, indexID, documentID, request, **vectors, length);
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

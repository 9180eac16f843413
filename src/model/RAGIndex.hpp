#pragma once
// One knowledge index of a project: its stored records plus the transient state of the long
// operations running on it (busy flags, progress, the last playground result). A value held in
// AppState's list; only AppState writes it. It has no equality: a write of the list always counts
// as a change. Copies share chunk lists and embeddings until one side edits them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "model/RagRecords.hpp"

namespace lumisk::model {

// Finished items and the total of a running operation.
struct Progress {
    std::int64_t completed = 0;
    std::int64_t total = 0;
    friend bool operator==(const Progress&, const Progress&) = default;
};

// Why an evaluation couldn't search as its variant says for any question, so it stopped before it
// stored anything: what its search needed (the chat model, or the questions' embeddings) and which
// setting or server is missing, or that the index's vectors are another model's.
struct SearchUnavailable {
    enum class Need { chatModel, embeddings };
    enum class Missing {
        serverAddress,   // no model server configured
        server,          // the server couldn't be reached, or was too slow, or answered an error
        chatModel,       // the configured chat model isn't listed
        apiKey,          // the server refused the key
        embeddingModel,  // none configured for the chunks' language, or the server refused it
        build,           // no stored vector has the length of the questions' (another model's)
    };
    Need need = Need::chatModel;
    Missing missing = Missing::server;
    // The model client's description; no secret. For build, the report of the index embedded by
    // another model (embeddingProblemText), its lengths in it.
    std::string detail;
    // What to do, naming the setting that blocks ("set LUMISK_EMBEDDING_MODEL_EN to …", "raise
    // LUMISK_MODEL_LIST_TIMEOUT"); empty: the page words it from `missing`.
    std::string remedy;
    friend bool operator==(const SearchUnavailable&, const SearchUnavailable&) = default;
};

// A chunk copied out of the index with the source it came from. The source is shared by every
// entry of its chunks, never copied per chunk: a pasted source carries its whole text.
struct ChunkEntry {
    std::shared_ptr<const SourceDocument> document = std::make_shared<const SourceDocument>();  // never null
    DocumentChunk chunk;
};

// A test question's result fields as they were before a running evaluation wrote its own.
struct QuestionResult {
    Uuid questionID;
    std::optional<std::vector<std::string>> lastGotBreadcrumb;
    std::optional<std::int64_t> lastRank;
    QuestionStatus status = QuestionStatus::notEvaluated;
};

struct RAGIndex {
    // Stored.
    Uuid id;
    std::string name;
    std::vector<SourceDocument> sources;
    std::optional<Uuid> selectedSourceID;
    ChunksByDocument chunksByDocument;  // keys are ids of `sources`; a missing entry reads as no chunks
    // Transient.
    std::optional<std::string> importError;
    // Stored; never empty.
    std::vector<Variant> variants;
    Uuid selectedVariantID;
    std::vector<TestQuestion> testQuestions;
    // Transient.
    std::optional<Uuid> selectedFailingQuestionID;
    // Stored.
    std::string playgroundQuestion;
    // Transient.
    std::optional<PlaygroundResult> playgroundResult;
    // The question under way as far as it has got: each stage's figures as the stage ends, the
    // ranked chunks once packed, the answer as it streams. Absent while no question runs.
    std::optional<PlaygroundResult> playgroundProgress;
    bool isAsking = false;
    bool isWarmingUp = false;
    std::optional<std::string> warmUpStatus;
    bool isDrafting = false;
    std::optional<Progress> draftProgress;
    bool isEnriching = false;
    std::optional<Progress> enrichProgress;
    bool isEvaluating = false;
    std::optional<Progress> evaluateProgress;
    // Why the last evaluation's questions searched without their embeddings (a failed request, or an
    // index embedded by another model): the last such problem of the run. Cleared as a run starts.
    std::optional<retrieval::EmbeddingProblem> evaluationEmbeddingProblem;
    // The text of the question whose search met that problem.
    std::string evaluationEmbeddingQuestion;
    // Why a question of the last evaluation failed without a search of the model's: its request was
    // refused or its reply unreadable (the last such description of the run). Cleared as a run starts.
    std::optional<std::string> evaluationRequestFailure;
    // The results a running evaluation has written over, one per question it has scored: what a
    // save or a checkpoint stores for those questions until the run is scored, and what a run that
    // stops part-way puts back. Empty while no run has written.
    std::vector<QuestionResult> evaluationOverwritten;
    // Why the last evaluation stopped without scoring: its search couldn't be made for any question.
    // Cleared as a run starts.
    std::optional<SearchUnavailable> evaluationStop;
    // An import or re-scan reading files off the GUI thread: the files (or sources) read of those
    // it found; absent while it is still looking for files.
    bool isReadingSources = false;
    std::optional<Progress> readingProgress;
    // The build that ends every change to the chunks, while it embeds the chunks that lack a vector:
    // the chunks sent of those lacking one; absent until it has counted them.
    bool isBuilding = false;
    std::optional<Progress> buildProgress;

    // An import, a re-scan, an enrichment or a build is under way: the chunks are being made again,
    // and the last build's record will be replaced when it ends.
    bool isBuildUnderWay() const { return isReadingSources || isEnriching || isBuilding; }

    // A new index: no sources, chunks or questions, one variant "Default" with the default
    // settings (fresh id, selected), every transient field at rest.
    RAGIndex(Uuid id, std::string name);

    // The selected variant's settings, or the default settings when no variant is selected (no
    // fallback to the first variant). What agent runs and compiled flows search with.
    BuildSettings activeSettings() const;

    // The selected variant, else the first one. What the studio's own pages use.
    const Variant& currentVariant() const;

    // Every source's chunks in source order; lists under ids of no listed source are left out. The
    // entries of one source share one copy of it.
    std::vector<ChunkEntry> currentChunks() const;

    // The chunks stored under a source id; empty when there are none.
    const ChunkList& chunks(const Uuid& sourceID) const;

    // Puts every transient field back to its value in a new index.
    void clearTransientState();
};

}  // namespace lumisk::model

#pragma once
// Value records of a knowledge index: sources, chunks, settings and their variants, test questions,
// the project's build record, and the transient result of one playground question.
// Plain values: copies share nothing observable (large parts are shared copy-on-write).

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumisk/core/Shared.hpp"
#include "lumisk/core/Uuid.hpp"
#include "lumisk/retrieval/EmbeddingProblem.hpp"
#include "lumisk/retrieval/SearchKind.hpp"
#include "lumisk/wire/EnumText.hpp"
#include "lumisk/wire/Value.hpp"

namespace lumisk::model {

using wire::Date;

enum class SourceType { markdown, pdf, text };
enum class ChunkingStrategy { fixed, paragraph, headingAware };
// One meaning of an index's kind for the studio, the runner and generated packages.
using IndexKind = retrieval::SearchKind;
enum class QueryTransform { direct, rewrite, multiQuery, hyde, tool };
enum class Enrichment { contextualNotes, generatedQuestions, parentChild };
enum class QuestionStatus { notEvaluated, passing, failing };

// The state of one imported source.
struct SourceStatus {
    enum class Case { ready, oversized, emptyPage };
    Case kind = Case::ready;
    std::int64_t count = 0;  // for oversized and emptyPage

    static SourceStatus ready() { return {}; }
    static SourceStatus oversized(std::int64_t count) { return {Case::oversized, count}; }
    static SourceStatus emptyPage(std::int64_t count) { return {Case::emptyPage, count}; }

    // "Ready", "3 oversized", "1 empty page", "2 empty pages".
    std::string label() const;

    friend bool operator==(const SourceStatus& a, const SourceStatus& b)
    {
        return a.kind == b.kind && (a.kind == Case::ready || a.count == b.count);
    }
};

// A sentence embedding, shared between copies of a chunk rather than copied.
class Embedding {
public:
    Embedding() : values_(std::make_shared<const wire::RealVector>()) {}
    Embedding(std::span<const double> values) : values_(wire::makeRealArray(values)) {}
    Embedding(const std::vector<double>& values) : Embedding(std::span<const double>(values)) {}
    Embedding(std::initializer_list<double> values)
        : values_(std::make_shared<const wire::RealVector>(values))
    {
    }
    explicit Embedding(wire::RealArray shared) : values_(shared ? std::move(shared) : Embedding().values_) {}

    const wire::RealVector& values() const { return *values_; }
    const wire::RealArray& shared() const { return values_; }
    std::size_t size() const { return values_->size(); }

    // Element by element; a NaN equals nothing.
    friend bool operator==(const Embedding& a, const Embedding& b) { return *a.values_ == *b.values_; }

private:
    wire::RealArray values_;
};

struct SourceDocument {
    Uuid id = Uuid::make();
    std::string name;
    SourceType type = SourceType::text;
    std::optional<std::int64_t> pageCount;
    std::int64_t chunkCount = 0;
    std::int64_t tokenCount = 0;
    SourceStatus status;
    std::optional<std::string> fileURL;  // an absolute file path, or a file URL (see fileURLForPath)
    // Shared by the record's copies (undo snapshots, the snapshot a save writes) rather than copied:
    // it may be megabytes.
    std::optional<Shared<std::string>> pastedText;

    friend bool operator==(const SourceDocument&, const SourceDocument&);
};

// A source's fileURL for the file at an absolute path. A path that is UTF-8 stands as it is; any
// other (Linux allows every byte but "/" and NUL in a name) becomes a "file://" URL with the bytes
// outside [A-Za-z0-9-._~/] percent-encoded, so that the record stays text and the project saves.
std::string fileURLForPath(std::string_view absolutePath);
// The path a fileURL names, the file's real bytes. Nothing for a relative path, a URL with a bad
// escape or another scheme, and a path holding NUL.
std::optional<std::string> pathOfFileURL(std::string_view fileURL);

struct DocumentChunk {
    Uuid id = Uuid::make();
    std::int64_t index = 0;
    std::vector<std::string> breadcrumb;
    std::int64_t tokenCount = 0;
    std::optional<std::string> contextualNote;
    std::string text;
    std::optional<std::vector<std::string>> generatedQuestions;
    std::optional<std::string> parentText;
    std::optional<Embedding> embedding;

    // The text, the note when present (even empty) and the questions when there are any, joined by
    // line feeds. Computed on every use.
    std::string searchText() const;
    // The same written into `out`, whose storage is reused.
    void searchTextInto(std::string& out) const;

    // The parts searchText() joins, in order, each as a view of where it lies: for reading the search
    // text without building it.
    template <class Part>
    void forEachSearchTextPart(Part&& part) const
    {
        part(std::string_view(text));
        if (contextualNote) part(std::string_view(*contextualNote));
        if (generatedQuestions)
            for (const std::string& question : *generatedQuestions) part(std::string_view(question));
    }

    friend bool operator==(const DocumentChunk&, const DocumentChunk&);
};

using ChunkList = std::vector<DocumentChunk>;
// The chunks of each source, keyed by source id; lists are shared between snapshots.
using ChunksByDocument = std::map<Uuid, Shared<ChunkList>>;

struct BuildSettings {
    ChunkingStrategy chunking = ChunkingStrategy::headingAware;
    double targetChunkSize = 400;
    double overlapPercent = 10;
    IndexKind index = IndexKind::hybrid;
    std::set<Enrichment> enrichments{Enrichment::contextualNotes};
    double generatedQuestionsPerChunk = 3;
    QueryTransform transform = QueryTransform::rewrite;
    bool rerank = false;
    double topK = 6;
    double contextBudget = 3000;

    // True when the six build-time settings agree.
    bool sameIndexBuild(const BuildSettings& other) const;

    friend bool operator==(const BuildSettings&, const BuildSettings&) = default;
};

struct Variant {
    Uuid id = Uuid::make();
    std::string name;
    BuildSettings settings;
    std::optional<double> recallAt5;
    std::optional<double> mrr;
    std::vector<double> recordedLatencies;

    // The index kind's text, " · ", the name: "Hybrid · Default".
    std::string label() const;
    // The element at count / 2 of the sorted latencies (the upper middle for an even count).
    std::optional<double> medianLatency() const;

    friend bool operator==(const Variant&, const Variant&);
};

struct TestQuestion {
    Uuid id = Uuid::make();
    std::string question;
    std::vector<std::string> expectedBreadcrumb;
    std::optional<std::vector<std::string>> lastGotBreadcrumb;
    std::optional<std::int64_t> lastRank;
    QuestionStatus status = QuestionStatus::notEvaluated;
    bool isDrafted = false;

    friend bool operator==(const TestQuestion&, const TestQuestion&);
};

// The project's name and build record. Has no equality.
struct Project {
    std::string name = "New Project";
    std::string lastBuiltDescription = "Not built yet";
    std::optional<Date> lastBuildFinishedAt;
    std::optional<BuildSettings> lastBuiltSettings;
};

struct RetrievedChunk {
    Uuid id = Uuid::make();
    std::int64_t rank = 0;
    std::vector<std::string> breadcrumb;
    std::string snippet;
    double keywordScore = 0;
    double vectorScore = 0;
    double fusedScore = 0;
    bool inPrompt = false;
    bool usedParent = false;

    friend bool operator==(const RetrievedChunk&, const RetrievedChunk&);
};

struct AnswerBreakdown {
    std::int64_t promptMS = 0;
    std::int64_t generationMS = 0;
    std::int64_t inputTokens = 0;
    std::int64_t cachedInputTokens = 0;
    std::int64_t outputTokens = 0;

    friend bool operator==(const AnswerBreakdown&, const AnswerBreakdown&) = default;
};

// Everything the Playground page shows about one answered question. Never stored.
struct PlaygroundResult {
    std::string question;
    std::string rewrittenQuery;
    std::string fullPrompt;
    std::vector<RetrievedChunk> retrieved;
    std::string answer;
    std::int64_t rewriteMS = 0;
    std::int64_t searchMS = 0;
    std::int64_t packMS = 0;
    double answerSeconds = 0;
    std::int64_t instructionsTokens = 0;
    std::int64_t contextTokens = 0;
    std::int64_t questionTokens = 0;
    std::int64_t answerReserveTokens = 0;
    bool isLive = true;
    std::optional<AnswerBreakdown> answerBreakdown;
    // Why the question's embedding took no part in the vector search (its request failed, or the
    // index was embedded by another model), which left the vector scores at 0; absent when it was
    // embedded and searched, or no embedding was needed.
    std::optional<retrieval::EmbeddingProblem> embeddingFailure;

    friend bool operator==(const PlaygroundResult&, const PlaygroundResult&);
};

// A stored number as the whole number the operations use: truncated toward zero and clamped to
// [lowest, highest]; NaN gives lowest. Stored settings can hold anything a file carried.
std::int64_t truncatedSetting(double value, std::int64_t lowest, std::int64_t highest);

// "Needs a vector-only index" for HyDE on a Spotlight or Keyword index; nothing otherwise.
std::optional<std::string> queryTransformDisabledReason(IndexKind index, QueryTransform transform);

}  // namespace lumisk::model

namespace lumisk::wire {

using model::ChunkingStrategy;
using model::Enrichment;
using model::IndexKind;
using model::QueryTransform;
using model::QuestionStatus;
using model::SourceType;

template <>
struct EnumTexts<SourceType> {
    static constexpr std::array<std::pair<SourceType, std::string_view>, 3> table{
        {{SourceType::markdown, "Markdown"}, {SourceType::pdf, "PDF"}, {SourceType::text, "Text"}}};
};
template <>
struct EnumTexts<ChunkingStrategy> {
    static constexpr std::array<std::pair<ChunkingStrategy, std::string_view>, 3> table{
        {{ChunkingStrategy::fixed, "Fixed"},
         {ChunkingStrategy::paragraph, "Paragraph"},
         {ChunkingStrategy::headingAware, "Heading-aware"}}};
};
template <>
struct EnumTexts<IndexKind> {
    static constexpr std::array<std::pair<IndexKind, std::string_view>, 4> table{
        {{IndexKind::spotlight, "Spotlight"},
         {IndexKind::keyword, "Keyword"},
         {IndexKind::vector, "Vector"},
         {IndexKind::hybrid, "Hybrid"}}};
};
template <>
struct EnumTexts<QueryTransform> {
    static constexpr std::array<std::pair<QueryTransform, std::string_view>, 5> table{
        {{QueryTransform::direct, "Direct"},
         {QueryTransform::rewrite, "Query rewrite"},
         {QueryTransform::multiQuery, "Multi-query"},
         {QueryTransform::hyde, "HyDE"},
         {QueryTransform::tool, "Tool (agentic)"}}};
};
template <>
struct EnumTexts<Enrichment> {
    static constexpr std::array<std::pair<Enrichment, std::string_view>, 3> table{
        {{Enrichment::contextualNotes, "Contextual notes"},
         {Enrichment::generatedQuestions, "Generated questions"},
         {Enrichment::parentChild, "Parent\u2013child"}}};
};
template <>
struct EnumTexts<QuestionStatus> {
    static constexpr std::array<std::pair<QuestionStatus, std::string_view>, 3> table{
        {{QuestionStatus::notEvaluated, "Not evaluated"},
         {QuestionStatus::passing, "Passing"},
         {QuestionStatus::failing, "Failing"}}};
};

}  // namespace lumisk::wire

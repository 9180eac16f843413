#pragma once
// The agentic query mode: the model gets one search tool over the index and the question, decides
// what to search for and how often, and its reply is the answer; every search it made is logged.
//
// The tool loop is bounded: after the model client's round cap (ModelConfiguration::maxToolRounds)
// the answer is what the model said last, and a log line says the cap was hit.
//
// Threads: agenticRetrieval and agenticQuery are GUI-thread coroutines; the tool's handler runs on a
// model pool thread (it searches there, which may block on the model server for Vector and Hybrid),
// and the log serialises its appends. Neither operation reads or writes the document.

#include <QCoro/QCoroTask>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "knowledge/CompositeSearcher.hpp"
#include "lumisk/core/Error.hpp"
#include "lumisk/llm/ModelClient.hpp"
#include "lumisk/wire/Value.hpp"
#include "model/RAGIndex.hpp"

namespace lumisk::query {

inline constexpr std::string_view kAgenticInstructions =
    "Answer the person's question using the search_knowledge_base tool to find relevant passages from the "
    "indexed content. Call the tool as many times as needed with focused, specific queries — search again "
    "with a different query if the first results aren't enough. Base your answer only on what the tool "
    "returns. If nothing relevant turns up after searching, say you don't know.";
inline constexpr std::string_view kNoResultsText = "No results found for that query.";
inline constexpr std::size_t kToolExcerptLength = 600;  // characters of a section shown to the model

// Generated-content properties as the unlabelled (name, value) pairs a generated value is made of:
// the same pairs in the same order. Never fails.
wire::Object castGeneratedContentProperties(wire::Object properties);

// The queries and hits of every call of one agentic query's tool. Appends are serialised, so calls
// that overlap still append whole (query, hits) records. Thread-safe.
class RetrievalLog {
public:
    struct Entries {
        std::vector<std::string> queries;        // in the order the calls were recorded
        std::vector<knowledge::SearchHit> hits;  // call after call, each call's hits in rank order
    };

    void record(std::string query, std::vector<knowledge::SearchHit> hits);
    // Both lists in one serialised access.
    Entries entries() const;

private:
    mutable std::mutex mutex_;
    Entries entries_;  // guarded by mutex_
};

// The search tool the model calls. Immutable but for the shared log; copies share it.
struct RAGSearchTool {
    static constexpr std::string_view name = "search_knowledge_base";
    static constexpr std::string_view description =
        "Searches the indexed knowledge base for passages relevant to a query. Call this as many times as "
        "needed, with focused, specific queries, before answering — you can search more than once if the "
        "first results aren't enough.";

    // What the model generates for a call: one text "query".
    struct Arguments {
        std::string query;

        // {"type":"object","properties":{"query":{"type":"string","description":…}},…}
        static wire::Value generationSchema();
        // Reads "query" as text; a missing or non-text property fails and the tool does not run.
        static Result<Arguments> fromGeneratedContent(const wire::Value& content);
        // {"query": query}
        wire::Value generatedContent() const;
    };

    std::shared_ptr<const knowledge::CompositeSearcher> searcher;
    std::int64_t topK = 0;
    std::shared_ptr<RetrievalLog> log;

    // Searches the query exactly as written, records it with its hits (also when none), and returns
    // searchToolOutput of the hits. Never fails. Blocks for Vector and Hybrid.
    std::string call(const Arguments& arguments) const;

    // The tool as the model client runs it.
    llm::ModelTool modelTool() const;
};

// "No results found for that query." without hits; otherwise one block per hit, numbered from 1:
// "[n] " breadcrumb " > "-joined ": " the first 600 characters of the parent section, else the text;
// blocks separated by one empty line. Scores are not shown.
std::string searchToolOutput(const std::vector<knowledge::SearchHit>& hits);

struct AgenticRetrieval {
    std::vector<knowledge::SearchHit> hits;  // logged hits, repeats of a chunk removed (first kept)
    std::string answer;                      // the model's reply, or a failure text
    std::vector<std::string> queries;        // logged queries, repeats kept
    std::int64_t searchMS = 0;               // the whole model exchange
    bool hitRoundCap = false;                // the tool loop stopped at the round cap
    // Why the model can't be asked at all, for this question or any other (no server configured or
    // reached, no listed model, a refused key); none when it could be. Nothing was searched then.
    std::optional<model::SearchUnavailable> modelUnavailable;
    // This question's request failed on its own (an HTTP error answer, an unreadable reply): the
    // client's description. The hits are then those logged before the failure.
    std::optional<std::string> requestFailure;
};

// Runs the model with the tool over `searcher`, with the settings' whole top-k per call. Never
// fails: an unavailable server or a failed request becomes the answer text, with whatever was
// logged before. REQUIRES: searcher is not null.
QCoro::Task<AgenticRetrieval> agenticRetrieval(std::string question,
                                               std::shared_ptr<const knowledge::CompositeSearcher> searcher,
                                               model::BuildSettings settings, CancelToken cancel = {});

// The same over a searcher of the settings' index kind built from `chunks`.
QCoro::Task<AgenticRetrieval> agenticRetrieval(std::string question, std::vector<model::ChunkEntry> chunks,
                                               model::BuildSettings settings, CancelToken cancel = {});

// agenticRetrieval as a complete playground result (agenticResult).
QCoro::Task<model::PlaygroundResult> agenticQuery(std::string question, std::vector<model::ChunkEntry> chunks,
                                                  model::BuildSettings settings, CancelToken cancel = {});

// The playground result of an agentic retrieval: the searches listed in place of a prompt, every
// hit in the prompt, the whole exchange as search time, no answer breakdown.
model::PlaygroundResult agenticResult(const std::string& question, const AgenticRetrieval& retrieval);

}  // namespace lumisk::query

/*
 * Answers a question by letting the chat model call a search tool, then reports the answer with
 * the searches behind it. agenticRetrieval hands the model a RAGSearchTool whose calls write their
 * queries and hits to a shared RetrievalLog, and reads that log once the model has replied or
 * failed. agenticResult turns the outcome into the playground's result, with numbered queries and
 * token counts. An unavailable model or a failed request becomes answer text plus a separate
 * field, so callers still get a result.
 */
#include "query/AgenticQuery.hpp"

#include <QtGlobal>
#include <chrono>
#include <cstdint>
#include <unordered_set>

#include "lumisk/llm/JsonSchema.hpp"
#include "lumisk/text/Text.hpp"
#include "query/ContextPacking.hpp"
#include "query/QueryContext.hpp"
#include "query/SearchReadiness.hpp"
#include "services/ModelAccess.hpp"

namespace lumisk::query {

using knowledge::SearchHit;

namespace {

constexpr std::string_view kQueryDescription = "A focused search query capturing what information is needed";

// Keeps the first hit for a chunk id and the order of the rest: chunks A, B, A, C become A, B, C.
// The hit kept is the earliest one, even if a later search ranked the chunk higher.
std::vector<SearchHit> withoutRepeatedChunks(std::vector<SearchHit> hits)
{
    std::unordered_set<Uuid> seen;
    std::vector<SearchHit> kept;
    for (auto& hit : hits)
        if (seen.insert(hit.chunk.id).second) kept.push_back(std::move(hit));
    return kept;
}

// Plain function (not a coroutine): the handler's captures are copied here.
std::vector<llm::ModelTool> toolsFor(const RAGSearchTool& tool)
{
    return {tool.modelTool()};
}

}  // namespace

// Its parameter type turns the braced list in generatedContent into a wire::Object; the properties
// come back unchanged.
wire::Object castGeneratedContentProperties(wire::Object properties)
{
    return properties;
}

void RetrievalLog::record(std::string query, std::vector<SearchHit> hits)
{
    // One lock covers both lists, so a reader never sees a query without its hits. Hits from
    // separate calls are joined in one list, which does not tell which query found them.
    std::lock_guard lock(mutex_);
    entries_.queries.push_back(std::move(query));
    entries_.hits.insert(entries_.hits.end(), std::make_move_iterator(hits.begin()),
                         std::make_move_iterator(hits.end()));
}

RetrievalLog::Entries RetrievalLog::entries() const
{
    std::lock_guard lock(mutex_);
    // A copy made under the lock, which the caller may move from freely.
    return entries_;
}

wire::Value RAGSearchTool::Arguments::generationSchema()
{
    namespace schema = llm::schema;
    return schema::object({schema::Property("query", schema::string(), std::string(kQueryDescription))});
}

Result<RAGSearchTool::Arguments> RAGSearchTool::Arguments::fromGeneratedContent(const wire::Value& content)
{
    const wire::Value* query = content.find("query");
    // A missing property and one that is not text give the same error. An empty text is accepted.
    if (!query || !query->isString())
        return Error::badInput("The tool's arguments need a text property \"query\".");
    return Arguments{query->asString()};
}

wire::Value RAGSearchTool::Arguments::generatedContent() const
{
    return castGeneratedContentProperties({{"query", query}});
}

std::string searchToolOutput(const std::vector<SearchHit>& hits)
{
    if (hits.empty()) return std::string(kNoResultsText);
    std::string output;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const model::DocumentChunk& chunk = hits[i].chunk;
        // A chunk with a parent text is shown through that text, otherwise through its own; either
        // is cut to kToolExcerptLength graphemes. Block numbers start at 1 again for each call, so
        // they do not identify a chunk across calls.
        const std::string& section = chunk.parentText ? *chunk.parentText : chunk.text;
        if (i > 0) output += "\n\n";
        output += contextBlock(static_cast<std::int64_t>(i + 1), chunk.breadcrumb,
                               text::graphemePrefix(section, kToolExcerptLength));
    }
    return output;
}

std::string RAGSearchTool::call(const Arguments& arguments) const
{
    // Without a searcher the call counts as one that found nothing, and the model gets
    // kNoResultsText.
    std::vector<SearchHit> hits =
        searcher ? searcher->search(arguments.query, topK) : std::vector<SearchHit>{};
    // Built before the hits are moved into the log. A search without hits is logged too, so its
    // query still shows up in the result.
    std::string output = searchToolOutput(hits);
    log->record(arguments.query, std::move(hits));
    return output;
}

llm::ModelTool RAGSearchTool::modelTool() const
{
    // The handler keeps its own copy and so can outlive this object. The log is held by a shared
    // pointer, so the copy writes to the log that agenticRetrieval reads later.
    RAGSearchTool tool = *this;
    return llm::ModelTool{std::string(name), std::string(description), Arguments::generationSchema(),
                          [tool](const wire::Value& content) -> Result<std::string> {
                              auto arguments = Arguments::fromGeneratedContent(content);
                              // Malformed arguments go back as an error before call runs, so they
                              // leave no entry in the log.
                              if (!arguments) return arguments.error();
                              return tool.call(*arguments);
                          }};
}

QCoro::Task<AgenticRetrieval> agenticRetrieval(std::string question, std::vector<model::ChunkEntry> chunks,
                                               model::BuildSettings settings, CancelToken cancel)
{
    // Not a coroutine: the searcher is built before the task starts.
    auto searcher = makeSearcher(settings.index, std::move(chunks), cancel);
    return agenticRetrieval(std::move(question), std::move(searcher), std::move(settings), std::move(cancel));
}

// Parameters are taken by value so that the coroutine owns them while it is suspended.
QCoro::Task<AgenticRetrieval> agenticRetrieval(std::string question,
                                               std::shared_ptr<const knowledge::CompositeSearcher> searcher,
                                               model::BuildSettings settings, CancelToken cancel)
{
    RAGSearchTool tool;
    tool.searcher = std::move(searcher);
    tool.topK = wholeTopK(settings);
    tool.log = std::make_shared<RetrievalLog>();
    const auto client = services::modelClient();

    AgenticRetrieval result;
    // Started before the availability check, so searchMS covers that check, the model's replies
    // and its searches together.
    const auto start = std::chrono::steady_clock::now();
    const llm::Availability availability = co_await client->availability();
    if (availability.isAvailable()) {
        auto outcome = co_await client->respondWithTools(std::string(kAgenticInstructions), question,
                                                         toolsFor(tool), cancel);
        if (outcome) {
            result.answer = outcome->content;
            result.hitRoundCap = outcome->hitRoundCap;
            if (outcome->hitRoundCap)
                qWarning(
                    "The agentic search stopped after %d tool rounds; the answer is the model's last reply.",
                    outcome->rounds);
        } else {
            result.answer = "The on-device model failed to answer: " + outcome.error().message();
            result.modelUnavailable =
                serverUnavailable(outcome.error(), model::SearchUnavailable::Need::chatModel);
            // A failed request fills at most one of the two fields, with unavailability taking
            // precedence. A cancelled request is not recorded as a request failure, though the
            // answer text still mentions it.
            if (!result.modelUnavailable && outcome.error().category() != Error::Category::cancelled)
                result.requestFailure = outcome.error().message();
        }
    } else {
        result.answer = "On-device model unavailable (" + availability.description() + ") — " +
                        availability.remedy() + " to run the agentic query.";
        result.modelUnavailable = chatUnavailable(availability);
    }
    result.searchMS = elapsedMS(start);

    // Read whatever the outcome, so searches made before a failure are still reported.
    RetrievalLog::Entries logged = tool.log->entries();
    result.queries = std::move(logged.queries);
    result.hits = withoutRepeatedChunks(std::move(logged.hits));
    co_return result;
}

QCoro::Task<model::PlaygroundResult> agenticQuery(std::string question, std::vector<model::ChunkEntry> chunks,
                                                  model::BuildSettings settings, CancelToken cancel)
{
    // The question is copied here, not moved, because agenticResult needs it afterwards.
    const AgenticRetrieval retrieval =
        co_await agenticRetrieval(question, std::move(chunks), std::move(settings), std::move(cancel));
    co_return agenticResult(question, retrieval);
}

model::PlaygroundResult agenticResult(const std::string& question, const AgenticRetrieval& retrieval)
{
    model::PlaygroundResult result;
    result.question = question;

    std::string joined;
    std::string searchCalls;
    for (std::size_t i = 0; i < retrieval.queries.size(); ++i) {
        if (i > 0) {
            joined += " | ";
            searchCalls += "\n";
        }
        joined += retrieval.queries[i];
        searchCalls += std::to_string(i + 1) + ". " + retrieval.queries[i];
    }
    // With no searches the question itself stands in. Queries a and b give "a | b" here, and the
    // lines "1. a" and "2. b" in the prompt text.
    result.rewrittenQuery = retrieval.queries.empty() ? question : joined;
    result.fullPrompt =
        "Tool (agentic) — the model issued " + std::to_string(retrieval.queries.size()) +
        " search call(s):\n" +
        (retrieval.queries.empty() ? std::string("(the model answered without searching)") : searchCalls);

    std::int64_t contextTokens = 0;
    for (std::size_t i = 0; i < retrieval.hits.size(); ++i) {
        result.retrieved.push_back(retrievedChunk(retrieval.hits[i], static_cast<std::int64_t>(i + 1), true));
        // Stored counts from a hand-made file may be negative or huge: clamp, and saturate the sum.
        const std::int64_t tokens = std::max<std::int64_t>(retrieval.hits[i].chunk.tokenCount, 0);
        // Compares against the room left, since adding first could overflow. With 5 left and 10
        // tokens to add, the sum becomes INT64_MAX; the clamp above keeps the subtraction in
        // range.
        contextTokens = tokens > INT64_MAX - contextTokens ? INT64_MAX : contextTokens + tokens;
    }
    result.answer = retrieval.answer;
    // The tool loop has no separate rewriting, packing or answering step, so these times stay zero
    // and searchMS holds the whole duration.
    result.rewriteMS = 0;
    result.searchMS = retrieval.searchMS;
    result.packMS = 0;
    result.answerSeconds = 0;
    result.instructionsTokens = text::estimateTokens(kAgenticInstructions);
    result.contextTokens = contextTokens;
    result.questionTokens = text::estimateTokens(question);
    result.answerReserveTokens = kAnswerReserveTokens;
    result.isLive = true;
    return result;
}

}  // namespace lumisk::query

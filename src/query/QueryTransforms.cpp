/*
 * Turns a question into search hits under the chosen transform. The retrieval entry point picks a
 * branch; the model-backed ones first get text through a shared one-shot request, whose reply is
 * cleaned by the parsing helpers or replaced by the question. That text is then searched on the
 * model thread pool, and several queries have their hit lists fused into one ranking. The agentic
 * branch hands over the whole search instead and can report a failure in place of hits.
 */
#include "query/QueryTransforms.hpp"

#include <algorithm>
#include <utility>

#include "lumisk/text/Text.hpp"
#include "query/AgenticQuery.hpp"
#include "query/QueryContext.hpp"
#include "services/ModelAccess.hpp"

namespace lumisk::query {

using knowledge::CompositeSearcher;
using knowledge::SearchHit;

namespace {

// One plain answer of a fresh session, or nothing when the server is unavailable or the call fails.
QCoro::Task<std::optional<std::string>> askModel(std::string instructions, std::string prompt,
                                                 CancelToken cancel)
{
    // Held in the coroutine frame so that the availability check and the request go to the same
    // client. Both kinds of failure collapse into nullopt, so callers can't tell them apart and
    // simply fall back.
    const auto client = services::modelClient();
    const llm::Availability availability = co_await client->availability();
    if (!availability.isAvailable()) co_return std::nullopt;
    auto reply = co_await client->respond(std::move(instructions), std::move(prompt), std::move(cancel));
    if (!reply) co_return std::nullopt;
    co_return std::move(*reply);
}

}  // namespace

std::string multiQueryInstructions(std::int64_t count)
{
    return "Given a person's question, write up to " + std::to_string(count) +
           " different short search queries that could each independently find the answer in a knowledge "
           "base — vary the wording and angle of each one rather than repeating the question. Reply with "
           "only the queries, one per line, no numbering, no preamble.";
}

// A reply of " reset router\n" gives "reset router", while "\n " gives the question. The trimmed
// view points into the reply, so it is copied into a string before returning.
std::string transformedText(std::string_view reply, const std::string& question)
{
    const std::string_view trimmed = text::trimWhitespace(reply);
    return trimmed.empty() ? question : std::string(trimmed);
}

std::vector<std::string> searchQueryLines(std::string_view reply, const std::string& question,
                                          std::int64_t count)
{
    // Raised to at least 1 before the cast, since a negative count would become a huge unsigned
    // limit.
    const auto wanted = static_cast<std::size_t>(std::max<std::int64_t>(count, 1));
    std::vector<std::string> queries;
    text::forEachLine(reply, [&](std::string_view line) {
        line = text::trimSpaces(line);
        // Blank lines use up no slot: with a count of 3, the lines "a", "", " b ", "c", "d" give
        // a, b, c. Lines past the limit are still visited but ignored.
        if (!line.empty() && queries.size() < wanted) queries.emplace_back(line);
    });
    if (queries.empty()) queries.push_back(question);
    return queries;
}

QCoro::Task<std::string> rewriteQuery(std::string question, CancelToken cancel)
{
    // The question is copied into the request, not moved, because the fallback below still needs
    // it.
    auto reply = co_await askModel(std::string(kRewriteInstructions), question, std::move(cancel));
    co_return reply ? transformedText(*reply, question) : question;
}

QCoro::Task<std::string> hypotheticalPassage(std::string question, CancelToken cancel)
{
    auto reply =
        co_await askModel(std::string(kHypotheticalPassageInstructions), question, std::move(cancel));
    co_return reply ? transformedText(*reply, question) : question;
}

QCoro::Task<std::vector<std::string>> searchQueries(std::string question, std::int64_t count,
                                                    CancelToken cancel)
{
    // Clamped once here so that the number the model is told and the number of lines kept agree.
    const std::int64_t wanted = std::max<std::int64_t>(count, 1);
    auto reply = co_await askModel(multiQueryInstructions(wanted), question, std::move(cancel));
    if (!reply) co_return std::vector<std::string>{question};
    co_return searchQueryLines(*reply, question, wanted);
}

std::vector<SearchHit> fuseRankings(const std::vector<std::vector<SearchHit>>& lists, std::int64_t topK)
{
    // Also guards the cast below, where a negative topK would turn into a huge size.
    if (topK <= 0) return {};
    // The fusion sees only list sizes and an id lookup, and answers with list and position pairs,
    // so hits are copied just for the chunks that made the cut. By the documented formula, a chunk
    // first in one list and second in another scores 1/61 + 1/62, about 0.0325, and beats one that
    // is first in a single list at about 0.0164.
    std::vector<std::size_t> sizes;
    sizes.reserve(lists.size());
    for (const auto& list : lists) sizes.push_back(list.size());
    std::vector<SearchHit> hits;
    for (const search::ListHit& fused :
         search::fuseRankingLists(sizes, static_cast<std::size_t>(topK),
                                  [&](std::size_t l, std::size_t p) { return lists[l][p].chunk.id; })) {
        SearchHit hit = lists[fused.list][fused.position];
        hit.fusedScore = fused.fusedScore;
        hits.push_back(std::move(hit));
    }
    return hits;
}

// The captured shared pointer keeps the searcher alive until the pool has run the search, even if
// the caller has let go of its own.
QCoro::Task<std::vector<SearchHit>> searchOffThread(std::shared_ptr<const CompositeSearcher> searcher,
                                                    std::string query, std::int64_t topK)
{
    // Not a coroutine: the lambda owns its copies before any frame is involved.
    return services::runOnPool(services::modelThreadPool(),
                               [searcher, query, topK] { return searcher->search(query, topK); });
}

QCoro::Task<std::vector<SearchHit>> searchAllFused(std::shared_ptr<const CompositeSearcher> searcher,
                                                   std::vector<std::string> queries, std::int64_t topK)
{
    // The searches run one after another, so the lists stand in query order, which settles ties in
    // the fusion. Each query may bring topK hits: three queries with topK 5 give up to 15, fused
    // down to at most 5.
    std::vector<std::vector<SearchHit>> lists;
    for (std::string& query : queries)
        lists.push_back(co_await searchOffThread(searcher, std::move(query), topK));
    co_return fuseRankings(lists, topK);
}

QCoro::Task<Retrieval> retrieve(std::string question, std::shared_ptr<const CompositeSearcher> searcher,
                                model::BuildSettings settings, CancelToken cancel)
{
    const std::int64_t k = wholeTopK(settings);
    // Each awaited task in a statement of its own: GCC 12 destroys the temporaries of a co_await
    // expression twice.
    Retrieval result;
    switch (settings.transform) {
        case model::QueryTransform::rewrite: {
            std::string query = co_await rewriteQuery(question, cancel);
            result.hits = co_await searchOffThread(searcher, std::move(query), k);
            co_return result;
        }
        case model::QueryTransform::hyde: {
            std::string passage = co_await hypotheticalPassage(question, cancel);
            // Only the passage is searched; the question itself takes part only when it came back
            // as the fallback.
            result.hits = co_await searchOffThread(searcher, std::move(passage), k);
            co_return result;
        }
        case model::QueryTransform::multiQuery: {
            std::vector<std::string> queries = co_await searchQueries(question, kMultiQueryCount, cancel);
            // A single query, as after a fallback, goes through the fusion too, so hits of this
            // branch carry a fusedScore either way.
            result.hits = co_await searchAllFused(searcher, std::move(queries), k);
            co_return result;
        }
        case model::QueryTransform::tool: {
            // Takes the full settings rather than k.
            AgenticRetrieval retrieval = co_await agenticRetrieval(question, searcher, settings, cancel);
            result.modelUnavailable = std::move(retrieval.modelUnavailable);
            result.requestFailure = std::move(retrieval.requestFailure);
            // Hits are handed on only without a failure, so a result never holds both; whatever
            // the agentic run had gathered before failing is left behind.
            if (!result.modelUnavailable && !result.requestFailure) result.hits = std::move(retrieval.hits);
            co_return result;
        }
        // Leaves the switch for the plain search of the question below.
        case model::QueryTransform::direct:
            break;
    }
    result.hits = co_await searchOffThread(searcher, question, k);
    co_return result;
}

}  // namespace lumisk::query

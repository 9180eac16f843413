/*
 * Runs one agent step: it searches the step's attachments for the input, folds the kept chunks
 * into the instructions, asks the model, and packs the reply into an AgentRunResult. Retrieval
 * comes before the model call because the instructions contain what it found. A step with text
 * output takes the reply as it stands, while other kinds go through a schema and a check of the
 * generated content. Failures come back as results with isError set, carrying whatever context had
 * been retrieved by then.
 */
#include "lumisk/agent/AgentStep.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "lumisk/llm/ModelClient.hpp"
#include "lumisk/llm/OutputSchema.hpp"
#include "lumisk/retrieval/ContextPacking.hpp"
#include "lumisk/text/Text.hpp"

namespace lumisk::agent {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kMaxTopK = 1'000'000;

// Searches one attachment and keeps the hits that reach its threshold. The threshold applies after
// topK, so fewer than topK chunks may remain: with topK 3, threshold 0.5 and scores 0.9, 0.6 and
// 0.4, two are kept.
AgentRetrievedContext contextFrom(const Attachment& attachment, const std::string& input,
                                  const retrieval::QueryEmbedder& embedder,
                                  retrieval::EmbeddingFailure* failure, const CancelToken& cancel)
{
    AgentRetrievedContext entry;
    entry.ragIndexName = attachment.ragIndexName;
    // An index without chunks still gets an entry, with its name and no chunks.
    if (attachment.chunks.empty()) return entry;

    const retrieval::SearchKind kind = retrieval::effectiveSearchKind(
        attachment.indexKind, attachment.chunks,
        [](const retrieval::ChunkView& chunk) { return chunk.embedding.has_value(); });
    const retrieval::ChunkSearcher searcher(kind, attachment.chunks, embedder, attachment.language,
                                            attachment.prebuilt, cancel);
    // A topK of 0 or less searches for one hit, and 2,000,000 is cut to 1,000,000.
    const std::int64_t topK = std::clamp<std::int64_t>(attachment.topK, 1, kMaxTopK);
    // No score compares as at least NaN, so a NaN threshold would drop every hit.
    const double threshold = std::isnan(attachment.threshold) ? 0.0 : attachment.threshold;
    std::size_t seen = 0;
    for (const search::FusedHit& hit : searcher.search(input, topK, failure)) {
        // Up to a million hits, each text copied.
        if (++seen % 4096 == 0 && cancel.isCancelled()) break;
        // Written as a negation so that a NaN score is dropped too; `fusedScore < threshold` would
        // let it through.
        if (!(hit.fusedScore >= threshold)) continue;
        // A hit's position counts in the searcher's own chunk list, so the lookup goes there and
        // not to attachment.chunks.
        const retrieval::ChunkView& chunk = searcher.chunks()[hit.position];
        RetrievedContextChunk kept;
        kept.breadcrumb = retrieval::joinedBreadcrumb(chunk.breadcrumb);
        kept.text = std::string(retrieval::contextText(chunk.text, chunk.parentText));
        kept.score = hit.fusedScore;
        entry.chunks.push_back(std::move(kept));
    }
    // The attachments are searched one after the other: what was noted is this search's.
    if (failure) entry.embeddingFailure = failure->take();
    return entry;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

AgentRunResult failure(std::string message, double seconds, std::vector<AgentRetrievedContext> context)
{
    AgentRunResult result;
    result.outputText = std::move(message);
    result.durationSeconds = seconds;
    result.isError = true;
    result.retrievedContext = std::move(context);
    return result;
}

}  // namespace

// One entry per attachment, in order. Blank input or no attachments gives an empty list, and a
// cancel between attachments gives a shorter one. `failure` may be null; then embedding failures
// aren't recorded in the entries.
std::vector<AgentRetrievedContext> retrieveContext(std::span<const Attachment> attachments,
                                                   const std::string& input,
                                                   const retrieval::QueryEmbedder& embedder,
                                                   retrieval::EmbeddingFailure* failure,
                                                   const CancelToken& cancel)
{
    std::vector<AgentRetrievedContext> context;
    if (attachments.empty() || text::trimWhitespace(input).empty()) return context;
    if (failure) failure->take();  // nothing from before this input
    for (const Attachment& attachment : attachments) {
        if (cancel.isCancelled()) break;
        context.push_back(contextFrom(attachment, input, embedder, failure, cancel));
    }
    return context;
}

// Block numbers run on across attachments: with two chunks from the first and three from the
// second, the second's blocks are 3 to 5.
std::string composeInstructions(const std::string& instructions,
                                const std::vector<AgentRetrievedContext>& context)
{
    std::vector<std::string> blocks;
    for (const AgentRetrievedContext& entry : context)
        for (const RetrievedContextChunk& chunk : entry.chunks)
            blocks.push_back(retrieval::contextBlock(static_cast<std::int64_t>(blocks.size() + 1),
                                                     chunk.breadcrumb, chunk.text));
    return retrieval::instructionsWithContext(instructions, blocks);
}

// Fits the message to the client's state: the first mention of the stock remedy gives way to the
// client's own, then the cause follows as a sentence. A cause "Not running" is added as " Not
// running.", while one that already ends in a listed mark gets no period.
std::string unavailableMessage(std::string_view message, const llm::Availability& availability)
{
    std::string text(message);
    constexpr std::string_view kStart = "start the local model server";
    if (const std::string remedy = availability.remedy(); !remedy.empty() && remedy != kStart)
        if (const auto at = text.find(kStart); at != std::string::npos)
            text.replace(at, kStart.size(), remedy);
    const std::string cause = availability.description();
    if (cause.empty()) return text;
    text += " " + cause;
    const std::string_view ends[] = {".", "!", "?", "\u2026"};
    if (std::none_of(std::begin(ends), std::end(ends),
                     [&](std::string_view end) { return cause.ends_with(end); }))
        text += ".";
    return text;
}

// `start` comes from the caller, so the reported duration also covers time spent before this call.
AgentRunResult runAgentStep(const AgentStep& step, const std::string& input, const llm::ModelClient& client,
                            const CancelToken& cancel, Clock::time_point start)
{
    // A step marked availableForRun skips the availability query. Otherwise an unavailable model
    // ends the step here, before any search, with a duration of 0.
    if (!step.availableForRun) {
        const llm::Availability availability = client.availability(cancel);
        if (!availability.isAvailable())
            return failure(unavailableMessage(kAgentModelUnavailableMessage, availability), 0, {});
    }

    // One record joins both sides: the embedder is given it, and retrieveContext empties it after
    // each attachment's search.
    const auto embedding = std::make_shared<retrieval::EmbeddingFailure>();
    const std::vector<AgentRetrievedContext> context =
        retrieveContext(step.attachments, input, retrieval::queryEmbedder(client, cancel, embedding),
                        embedding.get(), cancel);
    const std::string instructions = composeInstructions(step.instructions, context);

    if (step.output.kind() == wire::AgentOutputKind::Kind::text) {
        auto reply = client.respond(instructions, step.history, input, cancel);
        if (!reply)
            return failure(kModelFailedPrefix + reply.error().message(), secondsSince(start), context);
        AgentRunResult result;
        result.outputText = std::move(*reply);
        // Copied from outputText, since the reply itself has just been moved from.
        result.output = result.outputText;
        result.durationSeconds = secondsSince(start);
        result.retrievedContext = context;
        return result;
    }

    auto schema = llm::outputSchema(step.output);
    if (!schema) return failure(kModelFailedPrefix + schema.error().message(), secondsSince(start), context);
    // A schema can be absent without an error; the model is then not called, and the duration is
    // 0.
    if (!*schema) return failure(kNothingToGenerateMessage, 0, context);

    auto reply =
        client.respondWithSchema(instructions, step.history, input, llm::kOutputSchemaName, **schema, cancel);
    // Joins a failed call and content that doesn't fit the output kind into one status. The
    // content is checked only when there is a reply, and past the next test *reply can be read.
    Status readable = reply ? llm::checkGeneratedContent(*reply, step.output) : Status(reply.error());
    if (!readable)
        return failure(kModelFailedPrefix + readable.error().message(), secondsSince(start), context);

    AgentRunResult result;
    result.outputText = llm::generatedText(*reply);
    result.durationSeconds = secondsSince(start);
    result.retrievedContext = context;
    if (const auto* properties = step.output.objectProperties())
        result.objectFields = llm::objectFields(*reply, *properties);
    // Moved last: the text and the object fields above are both read from the reply.
    result.output = std::move(*reply);
    return result;
}

}  // namespace lumisk::agent

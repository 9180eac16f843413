// The two model requests of enrichment: a contextual note and generated questions for one chunk.
#include <string_view>

#include "knowledge/Enrichment.hpp"
#include "lumisk/text/Text.hpp"
#include "services/ModelAccess.hpp"

namespace lumisk::knowledge::DocumentIngestion {
namespace {

constexpr std::string_view kNoteInstructions =
    "Given a passage from a larger document, write one short sentence (max 20 words) describing what this "
    "specific passage is about and where it sits in the document. Reply with only that sentence, no preamble "
    "or quotation marks.";

std::string notePrompt(const model::DocumentChunk& chunk, const std::string& documentName)
{
    // The chunk's own text, never its parent section.
    return "Document: " + documentName + "\nSection: " + text::joined(chunk.breadcrumb, " > ") +
           "\nPassage:\n" + chunk.text;
}

std::string questionsInstructions(std::int64_t count)
{
    return "Given a passage, write up to " + std::to_string(count) +
           " short, natural questions that the passage directly answers, each on its own line. Reply with "
           "only "
           "the questions, no numbering, no preamble.";
}

// The first `count` lines that aren't blank, trimmed of spaces and tabs only: numbering or bullets the
// model adds anyway stay.
std::vector<std::string> questionLines(std::string_view reply, std::int64_t count)
{
    std::vector<std::string> lines;
    text::forEachLine(reply, [&](std::string_view line) {
        line = text::trimSpaces(line);
        if (!line.empty() && static_cast<std::int64_t>(lines.size()) < count) lines.emplace_back(line);
    });
    return lines;
}

// The reply to one enrichment request; nothing when the model is unavailable or the request fails,
// also by throwing (a failed request passes its chunk over and the run goes on).
QCoro::Task<std::optional<std::string>> ask(std::string instructions, std::string prompt, CancelToken cancel)
{
    using Reply = std::optional<std::string>;
    try {
        const auto client = services::modelClient();
        const auto availability = co_await client->availability();
        if (!availability.isAvailable()) co_return Reply();
        auto reply = co_await client->respond(std::move(instructions), std::move(prompt), std::move(cancel));
        if (reply) co_return Reply(std::move(*reply));
    } catch (...) {
        // Thrown from the pool thread through the future: a failed request like any other.
    }
    co_return Reply();
}

}  // namespace

QCoro::Task<std::optional<std::string>> contextualNote(model::DocumentChunk chunk, std::string documentName,
                                                       CancelToken cancel)
{
    const auto reply =
        co_await ask(std::string(kNoteInstructions), notePrompt(chunk, documentName), std::move(cancel));
    if (!reply) co_return std::optional<std::string>();
    const auto note = text::trimWhitespace(*reply);
    if (note.empty()) co_return std::optional<std::string>();
    co_return std::optional<std::string>(std::string(note));
}

QCoro::Task<std::vector<std::string>> generatedQuestions(model::DocumentChunk chunk, std::int64_t count,
                                                         CancelToken cancel)
{
    const auto reply =
        co_await ask(questionsInstructions(count), "Passage:\n" + chunk.text, std::move(cancel));
    if (!reply) co_return std::vector<std::string>();
    co_return questionLines(*reply, count);
}

}  // namespace lumisk::knowledge::DocumentIngestion

/*
 * Words an embedding problem for the reader and keeps the one to be reported. A problem is either
 * a query that couldn't be embedded or stored vectors of another length, which the search skipped
 * in part or entirely. EmbeddingFailure holds a single problem under a mutex, from its noting
 * until it is taken.
 */
#include "lumisk/retrieval/EmbeddingProblem.hpp"

#include <utility>

namespace lumisk::retrieval {

std::string embeddingProblemText(const EmbeddingProblem& problem, std::string_view query, bool startsSentence)
{
    std::string text = startsSentence ? "The " : "the ";
    if (problem.kind == EmbeddingProblem::Kind::failed) {
        text += std::string(query) + " couldn't be embedded, so the vector search found nothing \u2014 ";
        text += problem.detail;
        return text;
    }
    if (problem.skippedSome()) {
        const std::size_t searched = problem.storedCount - problem.skippedCount;
        // Replaces the article set above, since this sentence starts with a number. With 3 of 10
        // chunks skipped, it says that the other 7 were searched.
        text = std::to_string(problem.skippedCount) + " of the index's " +
               std::to_string(problem.storedCount) + " embedded chunks " +
               (problem.skippedCount == 1 ? "was" : "were") + " embedded by another model: " +
               (problem.skippedCount == 1 ? "its vector has " : "their vectors have ") +
               std::to_string(problem.storedLength) + " numbers, the " + std::string(query) + "'s " +
               std::to_string(problem.queryLength) + ", so the vector search skipped " +
               (problem.skippedCount == 1 ? "it" : "those " + std::to_string(problem.skippedCount)) +
               " and searched the other " + std::to_string(searched) + " \u2014 the index needs a build.";
        return text;
    }
    text += "index was embedded by another model: its vectors have " + std::to_string(problem.storedLength) +
            " numbers, the " + std::string(query) + "'s " + std::to_string(problem.queryLength) +
            ", so the vector search skipped its chunks \u2014 the index needs a build.";
    return text;
}

void EmbeddingFailure::note(std::string description)
{
    note(EmbeddingProblem::failure(std::move(description)));
}

void EmbeddingFailure::note(EmbeddingProblem problem)
{
    std::lock_guard lock(mutex_);
    // An unreachable server outranks other problems: a later one of another sort doesn't replace
    // it, while otherwise the latest wins.
    if (problem_ && problem_->serverUnreachable && !problem.serverUnreachable) return;
    problem_ = std::move(problem);
}

std::optional<EmbeddingProblem> EmbeddingFailure::take()
{
    std::lock_guard lock(mutex_);
    // Taking also clears, so a problem is handed out once.
    return std::exchange(problem_, std::nullopt);
}

}  // namespace lumisk::retrieval

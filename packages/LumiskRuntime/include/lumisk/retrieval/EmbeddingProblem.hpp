#pragma once
// Why a query's embedding took no part in a vector search, for the texts that report the search: the
// request for it failed, or it came from another model than the index's chunks (its length differs
// from theirs, so they were skipped). Every screen and the runner word it through one function.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumisk::retrieval {

struct EmbeddingProblem {
    enum class Kind {
        failed,      // the request failed; `detail` is the model client's description
        otherModel,  // the query's vector has `queryLength` numbers, some stored ones `storedLength`
    };
    Kind kind = Kind::failed;
    std::string detail;
    std::size_t queryLength = 0;
    std::size_t storedLength = 0;
    // failed: no server could be asked (none configured, or no connection, or no answer in time), so
    // no other query will be embedded either; else the server refused or garbled this one request.
    bool serverUnreachable = false;
    // failed: the setting whose time ran out when the server was reached but too slow; else empty.
    std::string timeoutSetting;
    // otherModel: how many stored vectors were skipped (not of the query's length), of how many
    // stored; 0 of 0 when not counted.
    std::size_t skippedCount = 0;
    std::size_t storedCount = 0;

    static EmbeddingProblem failure(std::string description, bool serverUnreachable = false,
                                    std::string timeoutSetting = {})
    {
        return {Kind::failed, std::move(description), 0, 0, serverUnreachable, std::move(timeoutSetting)};
    }
    static EmbeddingProblem otherModel(std::size_t queryLength, std::size_t storedLength,
                                       std::size_t skippedCount = 0, std::size_t storedCount = 0)
    {
        return {Kind::otherModel, {}, queryLength, storedLength, false, {}, skippedCount, storedCount};
    }
    // otherModel: some stored vectors have the query's length and were searched.
    bool skippedSome() const { return skippedCount > 0 && skippedCount < storedCount; }

    friend bool operator==(const EmbeddingProblem&, const EmbeddingProblem&) = default;
};

// The report of `problem` for a query called `query` ("question", "input"), beginning with a capital
// when `startsSentence`:
//   failed:     "the input couldn't be embedded, so the vector search found nothing — <detail>"
//   otherModel: "the index was embedded by another model: its vectors have 64 numbers, the
//                input's 32, so the vector search skipped its chunks — the index needs a build."
//   otherModel, some of the chunks: "3 of the index's 120 embedded chunks were embedded by another
//                model: their vectors have 64 numbers, the input's 32, so the vector search skipped
//                those 3 and searched the other 117 — the index needs a build."
std::string embeddingProblemText(const EmbeddingProblem& problem, std::string_view query,
                                 bool startsSentence);

// Where the searches of one question or input note their embedding's problem. No embedding model for
// the language and a cancelled request are not problems. Thread-safe: searches on several threads
// may note at once.
class EmbeddingFailure {
public:
    // A failed request, with the client's description.
    void note(std::string description);
    void note(EmbeddingProblem problem);
    // The last problem noted since the last take, which forgets it; a server that couldn't be reached
    // outweighs a later problem of one request, as it holds for every query after it.
    std::optional<EmbeddingProblem> take();

private:
    std::mutex mutex_;
    std::optional<EmbeddingProblem> problem_;
};

}  // namespace lumisk::retrieval

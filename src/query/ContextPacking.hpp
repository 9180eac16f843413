#pragma once
// How retrieved hits become the context of an answer: the answering instructions, the token budget
// left for context, the packing of hits into numbered blocks, and the prompt. One implementation,
// shared by the playground, the warm-up and the knowledge package writer, over the runtime's rules
// (lumisk/retrieval/ContextPacking.hpp) that agent runs and exported packages follow too. Pure functions.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "knowledge/CompositeSearcher.hpp"
#include "lumisk/retrieval/ContextPacking.hpp"
#include "model/RagRecords.hpp"

namespace lumisk::query {

// Instructions of every answering session (and of the warm-up's): 108 characters, 27 tokens.
inline constexpr std::string_view answerInstructions = retrieval::answerInstructions;

inline constexpr std::int64_t kAnswerReserveTokens =
    retrieval::kAnswerReserveTokens;                // kept free for the answer
inline constexpr std::size_t kSnippetLength = 160;  // characters of a chunk shown per row

// "[" number "] " breadcrumb joined with " > " ": " text. An empty breadcrumb leaves "[n] : text".
std::string contextBlock(std::int64_t number, const std::vector<std::string>& breadcrumb,
                         std::string_view text);

// The first 160 characters of the chunk's own text (the whole text when shorter).
std::string snippet(const model::DocumentChunk& chunk);

// The row shown for hit number `rank` (from 1): a fresh row id, the chunk's breadcrumb and snippet,
// the hit's scores; usedParent when the chunk has a parent section, packed or not.
model::RetrievedChunk retrievedChunk(const knowledge::SearchHit& hit, std::int64_t rank, bool inPrompt);

// Tokens left for context: budget − 27 − the question's estimate − 800, at least 0.
// REQUIRES: 0 ≤ contextBudget ≤ 10^15 (wholeContextBudget gives at most 10^9).
std::int64_t availableContextTokens(std::int64_t contextBudget, std::string_view question);

struct PackedContext {
    std::vector<std::string> blocks;               // numbered by hit rank: a skipped hit leaves a gap
    std::vector<model::RetrievedChunk> retrieved;  // one row per hit, in hit order
    std::int64_t packedTokens = 0;                 // the sum over the packed blocks
};

// Packs hits in order while they fit in `available` tokens. A hit packs its chunk's parent section
// (counted by its estimate) when it has one, else its text (counted by the stored tokenCount). A hit
// that does not fit is skipped and the loop goes on: a later, smaller one may still fit.
PackedContext packContext(const std::vector<knowledge::SearchHit>& hits, std::int64_t available);

// "Context:\n" + the blocks joined with "\n\n" + "\n\nQuestion: " + the question.
std::string answerPrompt(const std::vector<std::string>& blocks, std::string_view question);

}  // namespace lumisk::query

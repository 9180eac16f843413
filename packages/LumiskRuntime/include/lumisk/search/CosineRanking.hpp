#pragma once
// Ranking by cosine similarity between one query vector and a list of stored vectors.
//
// In double precision, summing in index order: dot = Σ q[i]·v[i], qq = Σ q[i]², vv = Σ v[i]²;
// score = dot ÷ (√qq · √vv). A vector is skipped when it is empty (how callers pass an absent one),
// when its length differs from the query's, or when qq ≤ 0 or vv ≤ 0; a score is kept only when it
// is above 0 (opposite and orthogonal vectors, and NaN, drop out). Nothing is normalised: each
// ranking reads every vector once. Pure and thread-safe.
//
// The scan scores several vectors at once, one vector per SIMD lane (AVX2 when the processor has it,
// SSE2 otherwise), so each vector's sums are still the same additions in the same order, never fused
// with the multiplications: every kernel gives the bits of the plain one-vector loop.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "lumisk/search/Ranking.hpp"
#include "lumisk/search/WorkPool.hpp"

namespace lumisk::search {

// The similarity of one pair as the ranking computes it; nothing when the pair is skipped (the
// score may still be 0 or negative, which the ranking drops).
std::optional<double> cosineSimilarity(std::span<const double> query, std::span<const double> vector);

enum class CosineKernel {
    automatic,  // the fastest the processor runs
    scalar,     // one vector at a time: the reference
    sse2,       // two vectors per register
    avx2,       // four vectors per register
};

// Whether this build and processor can run the kernel (automatic and scalar always can).
bool cosineKernelAvailable(CosineKernel kernel);

struct CosineOptions {
    CosineKernel kernel = CosineKernel::automatic;  // an unavailable one falls back to automatic
    WorkPool* pool = nullptr;                       // large scans are split over it; null: this thread
    // Once raised, a scan ends within a batch of 256 vectors, its ranking meaning nothing; null: never.
    const std::atomic<bool>* stop = nullptr;
};

// The stored vectors of one index, made once for all its searches. Either copied into one
// 64-byte-aligned row-major block, each row starting on a cache line, so that a scan streams memory
// instead of chasing one allocation per vector; or read where they are, sharing the caller's storage
// (no second copy of the vectors beside the records that hold them), with an owner that keeps that
// storage alive. The rows are the vectors of the common length (that of the first non-empty one);
// vectors of any other length are kept aside and ranked the same way, so a block ranks exactly like
// the spans it was made from, either way. Immutable once made; may be searched from several threads.
class VectorBlock {
public:
    VectorBlock() = default;
    // One vector per position, copied; an empty span stands for an absent vector.
    explicit VectorBlock(std::span<const std::span<const double>> vectors);
    // The same vectors read in place: no values are copied. `owner` is held for as long as the block
    // lives. REQUIRES: the spans' values stay unchanged and valid while `owner` lives (or, with a
    // null owner, while the block lives).
    VectorBlock(std::span<const std::span<const double>> vectors, std::shared_ptr<const void> owner);

    std::size_t size() const { return count_; }           // positions, absent ones included
    std::size_t dimension() const { return dimension_; }  // the length of the rows of the block
    bool sharesStorage() const { return !data_; }         // rows read in place
    std::size_t bytes() const;                            // memory held, shared rows not counted

    // A length of the stored vectors other than `length` (the rows' first), which a query of that
    // length skips; nothing when every stored vector has it.
    std::optional<std::size_t> otherLength(std::size_t length) const;
    // How many stored vectors have a length other than `length`, and how many are stored (absent
    // ones not counted).
    std::size_t otherLengthCount(std::size_t length) const;
    std::size_t storedCount() const { return rows_ + aside_.size(); }

    // The positions whose similarity to the query is above 0, ranked, at most topK of them: the same
    // as rankByCosine over the spans the block was made from.
    std::vector<Scored> rank(std::span<const double> query, std::size_t topK,
                             const CosineOptions& options = {}) const;

private:
    struct Release {
        void operator()(double* p) const;
    };
    struct Aside {
        std::size_t position;
        std::vector<double> values;   // copied blocks
        std::span<const double> row;  // what is ranked: the values, or the shared vector
    };
    std::size_t count_ = 0;
    std::size_t dimension_ = 0;
    std::size_t stride_ = 0;  // doubles from one row to the next in a copied block
    std::size_t rows_ = 0;
    std::unique_ptr<double[], Release> data_;  // rows_ × stride_, when copied
    std::vector<const double*> shared_;        // by row, when read in place
    std::shared_ptr<const void> owner_;        // keeps the shared rows alive
    std::vector<std::size_t> positions_;       // by row: its position (copied rows ascend in position,
                                               // shared ones in address)
    std::vector<Aside> aside_;                 // vectors of another length, by position
};

// The positions of `vectors` whose similarity to the query is above 0, ranked (Ranking.hpp), at
// most topK of them. The spans must stay valid for the call.
std::vector<Scored> rankByCosine(std::span<const double> query,
                                 std::span<const std::span<const double>> vectors, std::size_t topK,
                                 const CosineOptions& options = {});

}  // namespace lumisk::search

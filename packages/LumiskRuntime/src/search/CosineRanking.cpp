// Built with -ffp-contract=off: a multiply and the add after it must round twice, as in the plain
// formula, whatever the compiler could fuse. No function here targets FMA.
#include "lumisk/search/CosineRanking.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lumisk/search/LargeAllocator.hpp"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define LUMISK_COSINE_X86 1
#endif

namespace lumisk::search {
namespace {

double squaredNorm(std::span<const double> v)
{
    double sum = 0.0;
    for (double x : v) sum += x * x;
    return sum;
}

double scoreOf(double dot, double qq, double vv)
{
    return dot / (std::sqrt(qq) * std::sqrt(vv));
}

// dot[r] = Σ q[i]·rows[r][i] and vv[r] = Σ rows[r][i]², i from 0 to n − 1 in order, for each of
// `count` rows of n values.
using Kernel = void (*)(const double* q, std::size_t n, const double* const* rows, std::size_t count,
                        double* dot, double* vv);

void scalarKernel(const double* q, std::size_t n, const double* const* rows, std::size_t count, double* dot,
                  double* vv)
{
    for (std::size_t r = 0; r < count; ++r) {
        const double* v = rows[r];
        double d = 0.0, s = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            d += q[i] * v[i];
            s += v[i] * v[i];
        }
        dot[r] = d;
        vv[r] = s;
    }
}

#ifdef LUMISK_COSINE_X86

// The SIMD kernels take rows in groups of eight: lane j of an accumulator is row j's running sum, so
// each row's sums are the scalar loop's, while the rows' chains run side by side. The next group's
// rows are prefetched a cache line at a time while this group is summed.
constexpr std::size_t kGroup = 8;
using GroupKernel = void (*)(const double* q, std::size_t n, const double* const* rows,
                             const double* const* next, double* dot, double* vv);

// The accumulators are named variables, not arrays: at -O2 an array of them stays in memory, and the
// add chains then run through the stack.
#define LUMISK_COSINE_ADD(add, mul, d, s, qi, c) \
    d = add(d, mul(qi, c));                      \
    s = add(s, mul(c, c))

void sse2Group(const double* q, std::size_t n, const double* const* r, const double* const* next, double* dot,
               double* vv)
{
    __m128d d0 = _mm_setzero_pd(), d1 = d0, d2 = d0, d3 = d0, s0 = d0, s1 = d0, s2 = d0, s3 = d0;
    const double *r0 = r[0], *r1 = r[1], *r2 = r[2], *r3 = r[3], *r4 = r[4], *r5 = r[5], *r6 = r[6],
                 *r7 = r[7];
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        if (next && i % 8 == 0)
            for (std::size_t j = 0; j < kGroup; ++j)
                _mm_prefetch(reinterpret_cast<const char*>(next[j] + i), _MM_HINT_T0);
        const __m128d q0 = _mm_set1_pd(q[i]);
        const __m128d q1 = _mm_set1_pd(q[i + 1]);
        // unpacklo: element i of two rows; unpackhi: element i + 1.
        const auto pair = [&](const double* a, const double* b, __m128d& d, __m128d& s) {
            const __m128d x = _mm_loadu_pd(a + i), y = _mm_loadu_pd(b + i);
            const __m128d c0 = _mm_unpacklo_pd(x, y), c1 = _mm_unpackhi_pd(x, y);
            LUMISK_COSINE_ADD(_mm_add_pd, _mm_mul_pd, d, s, q0, c0);
            LUMISK_COSINE_ADD(_mm_add_pd, _mm_mul_pd, d, s, q1, c1);
        };
        pair(r0, r1, d0, s0);
        pair(r2, r3, d1, s1);
        pair(r4, r5, d2, s2);
        pair(r6, r7, d3, s3);
    }
    for (; i < n; ++i) {
        const __m128d qi = _mm_set1_pd(q[i]);
        __m128d c = _mm_set_pd(r1[i], r0[i]);
        LUMISK_COSINE_ADD(_mm_add_pd, _mm_mul_pd, d0, s0, qi, c);
        c = _mm_set_pd(r3[i], r2[i]);
        LUMISK_COSINE_ADD(_mm_add_pd, _mm_mul_pd, d1, s1, qi, c);
        c = _mm_set_pd(r5[i], r4[i]);
        LUMISK_COSINE_ADD(_mm_add_pd, _mm_mul_pd, d2, s2, qi, c);
        c = _mm_set_pd(r7[i], r6[i]);
        LUMISK_COSINE_ADD(_mm_add_pd, _mm_mul_pd, d3, s3, qi, c);
    }
    _mm_storeu_pd(dot, d0);
    _mm_storeu_pd(dot + 2, d1);
    _mm_storeu_pd(dot + 4, d2);
    _mm_storeu_pd(dot + 6, d3);
    _mm_storeu_pd(vv, s0);
    _mm_storeu_pd(vv + 2, s1);
    _mm_storeu_pd(vv + 4, s2);
    _mm_storeu_pd(vv + 6, s3);
}

__attribute__((target("avx2"))) void avx2Group(const double* q, std::size_t n, const double* const* r,
                                               const double* const* next, double* dot, double* vv)
{
    __m256d d0 = _mm256_setzero_pd(), d1 = d0, s0 = d0, s1 = d0;
    const double *r0 = r[0], *r1 = r[1], *r2 = r[2], *r3 = r[3], *r4 = r[4], *r5 = r[5], *r6 = r[6],
                 *r7 = r[7];
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        if (next && i % 8 == 0)
            for (std::size_t j = 0; j < kGroup; ++j)
                _mm_prefetch(reinterpret_cast<const char*>(next[j] + i), _MM_HINT_T0);
        const __m256d q0 = _mm256_broadcast_sd(q + i), q1 = _mm256_broadcast_sd(q + i + 1);
        const __m256d q2 = _mm256_broadcast_sd(q + i + 2), q3 = _mm256_broadcast_sd(q + i + 3);
        // A 4 × 4 transpose: c0 holds element i of the four rows, c1 element i + 1, and so on.
        const __m256d a0 = _mm256_loadu_pd(r0 + i), a1 = _mm256_loadu_pd(r1 + i);
        const __m256d a2 = _mm256_loadu_pd(r2 + i), a3 = _mm256_loadu_pd(r3 + i);
        const __m256d b0 = _mm256_loadu_pd(r4 + i), b1 = _mm256_loadu_pd(r5 + i);
        const __m256d b2 = _mm256_loadu_pd(r6 + i), b3 = _mm256_loadu_pd(r7 + i);
        const __m256d at0 = _mm256_unpacklo_pd(a0, a1), at1 = _mm256_unpackhi_pd(a0, a1);
        const __m256d at2 = _mm256_unpacklo_pd(a2, a3), at3 = _mm256_unpackhi_pd(a2, a3);
        const __m256d bt0 = _mm256_unpacklo_pd(b0, b1), bt1 = _mm256_unpackhi_pd(b0, b1);
        const __m256d bt2 = _mm256_unpacklo_pd(b2, b3), bt3 = _mm256_unpackhi_pd(b2, b3);
        const __m256d ac0 = _mm256_permute2f128_pd(at0, at2, 0x20),
                      bc0 = _mm256_permute2f128_pd(bt0, bt2, 0x20);
        LUMISK_COSINE_ADD(_mm256_add_pd, _mm256_mul_pd, d0, s0, q0, ac0);
        LUMISK_COSINE_ADD(_mm256_add_pd, _mm256_mul_pd, d1, s1, q0, bc0);
        const __m256d ac1 = _mm256_permute2f128_pd(at1, at3, 0x20),
                      bc1 = _mm256_permute2f128_pd(bt1, bt3, 0x20);
        LUMISK_COSINE_ADD(_mm256_add_pd, _mm256_mul_pd, d0, s0, q1, ac1);
        LUMISK_COSINE_ADD(_mm256_add_pd, _mm256_mul_pd, d1, s1, q1, bc1);
        const __m256d ac2 = _mm256_permute2f128_pd(at0, at2, 0x31),
                      bc2 = _mm256_permute2f128_pd(bt0, bt2, 0x31);
        LUMISK_COSINE_ADD(_mm256_add_pd, _mm256_mul_pd, d0, s0, q2, ac2);
        LUMISK_COSINE_ADD(_mm256_add_pd, _mm256_mul_pd, d1, s1, q2, bc2);
        const __m256d ac3 = _mm256_permute2f128_pd(at1, at3, 0x31),
                      bc3 = _mm256_permute2f128_pd(bt1, bt3, 0x31);
        LUMISK_COSINE_ADD(_mm256_add_pd, _mm256_mul_pd, d0, s0, q3, ac3);
        LUMISK_COSINE_ADD(_mm256_add_pd, _mm256_mul_pd, d1, s1, q3, bc3);
    }
    for (; i < n; ++i) {
        const __m256d qi = _mm256_broadcast_sd(q + i);
        const __m256d a = _mm256_set_pd(r3[i], r2[i], r1[i], r0[i]);
        const __m256d b = _mm256_set_pd(r7[i], r6[i], r5[i], r4[i]);
        LUMISK_COSINE_ADD(_mm256_add_pd, _mm256_mul_pd, d0, s0, qi, a);
        LUMISK_COSINE_ADD(_mm256_add_pd, _mm256_mul_pd, d1, s1, qi, b);
    }
    _mm256_storeu_pd(dot, d0);
    _mm256_storeu_pd(dot + 4, d1);
    _mm256_storeu_pd(vv, s0);
    _mm256_storeu_pd(vv + 4, s1);
}

#undef LUMISK_COSINE_ADD

// Whole groups go to the group kernel; a last short group is padded with its last row, whose extra
// results are dropped (the lanes never mix).
template <GroupKernel group>
void grouped(const double* q, std::size_t n, const double* const* rows, std::size_t count, double* dot,
             double* vv)
{
    std::size_t g = 0;
    for (; g + kGroup <= count; g += kGroup)
        group(q, n, rows + g, g + 2 * kGroup <= count ? rows + g + kGroup : nullptr, dot + g, vv + g);
    if (g == count) return;
    const double* padded[kGroup];
    double d[kGroup], s[kGroup];
    for (std::size_t j = 0; j < kGroup; ++j) padded[j] = rows[std::min(g + j, count - 1)];
    group(q, n, padded, nullptr, d, s);
    for (std::size_t j = 0; g + j < count; ++j) {
        dot[g + j] = d[j];
        vv[g + j] = s[j];
    }
}

bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

#endif

Kernel kernelFor(CosineKernel wanted)
{
    if (!cosineKernelAvailable(wanted)) wanted = CosineKernel::automatic;
#ifdef LUMISK_COSINE_X86
    if (wanted == CosineKernel::automatic) wanted = hasAvx2() ? CosineKernel::avx2 : CosineKernel::sse2;
    if (wanted == CosineKernel::avx2) return grouped<avx2Group>;
    if (wanted == CosineKernel::sse2) return grouped<sse2Group>;
#endif
    return scalarKernel;
}

// Below this many values a scan is not split: a part must outweigh handing it to a worker.
constexpr std::size_t kValuesPerPart = std::size_t{1} << 19;

// Ranks the rows rowAt(i) for i in [0, count): rowAt gives the row's values (nullptr to skip it) and
// its position. Parts of the range are ranked on their own and merged, which picks the same winners
// as one scan: the order of Ranking.hpp is total over distinct positions.
template <class RowAt>
std::vector<Scored> scan(std::span<const double> query, double qq, std::size_t count, std::size_t topK,
                         const CosineOptions& options, RowAt rowAt)
{
    const Kernel kernel = kernelFor(options.kernel);
    const auto scanRange = [&](std::size_t begin, std::size_t end) {
        BestOf best(topK);
        constexpr std::size_t kBatch = 256;
        const double* rows[kBatch];
        std::size_t positions[kBatch];
        double dot[kBatch], vv[kBatch];
        std::size_t filled = 0;
        const auto flush = [&] {
            kernel(query.data(), query.size(), rows, filled, dot, vv);
            for (std::size_t k = 0; k < filled; ++k) {
                if (vv[k] <= 0) continue;
                const double score = scoreOf(dot[k], qq, vv[k]);
                if (score > 0) best.offer({positions[k], score});  // false for NaN as well
            }
            filled = 0;
        };
        for (std::size_t i = begin; i < end; ++i) {
            const auto [row, position] = rowAt(i);
            if (!row) continue;
            rows[filled] = row;
            positions[filled] = position;
            if (++filled == kBatch) {
                flush();
                if (options.stop && options.stop->load(std::memory_order_relaxed)) break;
            }
        }
        if (filled) flush();
        return best.take();
    };

    const std::size_t values = count * query.size();
    std::size_t parts =
        options.pool ? std::min<std::size_t>(options.pool->concurrency() * 4, values / kValuesPerPart) : 0;
    parts = std::min(parts, count);
    if (parts <= 1) return scanRange(0, count);

    std::vector<std::vector<Scored>> found(parts);
    options.pool->run(parts, [&](std::size_t part) {
        found[part] = scanRange(count * part / parts, count * (part + 1) / parts);
    });
    BestOf best(topK);
    for (const auto& list : found)
        for (const Scored& s : list) best.offer(s);
    return best.take();
}

}  // namespace

bool cosineKernelAvailable(CosineKernel kernel)
{
    switch (kernel) {
        case CosineKernel::automatic:
        case CosineKernel::scalar:
            return true;
#ifdef LUMISK_COSINE_X86
        case CosineKernel::sse2:
            return true;
        case CosineKernel::avx2:
            return hasAvx2();
#else
        case CosineKernel::sse2:
        case CosineKernel::avx2:
            return false;
#endif
    }
    return false;
}

std::optional<double> cosineSimilarity(std::span<const double> query, std::span<const double> vector)
{
    if (query.empty() || vector.size() != query.size()) return std::nullopt;
    double dot = 0.0, qq = 0.0, vv = 0.0;
    for (std::size_t i = 0; i < query.size(); ++i) {
        dot += query[i] * vector[i];
        qq += query[i] * query[i];
        vv += vector[i] * vector[i];
    }
    if (qq <= 0 || vv <= 0) return std::nullopt;
    return scoreOf(dot, qq, vv);
}

std::vector<Scored> rankByCosine(std::span<const double> query,
                                 std::span<const std::span<const double>> vectors, std::size_t topK,
                                 const CosineOptions& options)
{
    if (query.empty() || topK == 0) return {};
    // The same sum for every vector, so computing it once changes no bit.
    const double qq = squaredNorm(query);
    if (!(qq > 0)) return {};  // every vector would be skipped (also for a NaN norm)
    return scan(query, qq, vectors.size(), topK, options, [&](std::size_t i) {
        const auto& v = vectors[i];
        return std::pair{v.size() == query.size() ? v.data() : nullptr, i};
    });
}

void VectorBlock::Release::operator()(double* p) const
{
    std::free(p);  // both kinds of block
}

VectorBlock::VectorBlock(std::span<const std::span<const double>> vectors) : count_(vectors.size())
{
    for (const auto& v : vectors)
        if (!v.empty()) {
            dimension_ = v.size();
            break;
        }
    for (const auto& v : vectors) rows_ += v.size() == dimension_ && dimension_ > 0;
    if (rows_ == 0) return;
    stride_ = (dimension_ + 7) / 8 * 8;  // 64 bytes per step
    const std::size_t bytes = rows_ * stride_ * sizeof(double);
    // A large block goes on huge pages where the kernel gives them (2 MiB aligned, so 64 as well).
    data_.reset(
        static_cast<double*>(bytes >= kLargeBytes ? allocateLarge(bytes) : std::aligned_alloc(64, bytes)));
    if (!data_) throw std::bad_alloc();
    positions_.reserve(rows_);
    double* row = data_.get();
    for (std::size_t position = 0; position < vectors.size(); ++position) {
        const auto& v = vectors[position];
        if (v.empty()) continue;
        if (v.size() != dimension_) {
            Aside& a = aside_.emplace_back(Aside{position, std::vector<double>(v.begin(), v.end()), {}});
            a.row = a.values;
            continue;
        }
        std::memcpy(row, v.data(), dimension_ * sizeof(double));
        std::fill(row + dimension_, row + stride_, 0.0);
        positions_.push_back(position);
        row += stride_;
    }
}

VectorBlock::VectorBlock(std::span<const std::span<const double>> vectors, std::shared_ptr<const void> owner)
    : count_(vectors.size()), owner_(std::move(owner))
{
    for (const auto& v : vectors)
        if (!v.empty()) {
            dimension_ = v.size();
            break;
        }
    for (const auto& v : vectors) rows_ += v.size() == dimension_ && dimension_ > 0;
    std::vector<std::pair<const double*, std::size_t>> rows;
    rows.reserve(rows_);
    for (std::size_t position = 0; position < vectors.size(); ++position) {
        const auto& v = vectors[position];
        if (v.empty()) continue;
        if (v.size() != dimension_) {
            aside_.push_back({position, {}, v});
            continue;
        }
        rows.emplace_back(v.data(), position);
    }
    // Scanned in the order the rows lie in memory, which streams it as a copied block does: the
    // caller's storage need not follow the positions (a project's chunk lists lie in the order they
    // were read, not the order of its sources). The ranking's order is total, so the visiting order
    // changes no result.
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return std::less<const double*>()(a.first, b.first); });
    shared_.reserve(rows_);
    positions_.reserve(rows_);
    for (const auto& [row, position] : rows) {
        shared_.push_back(row);
        positions_.push_back(position);
    }
}

std::size_t VectorBlock::bytes() const
{
    std::size_t total = (data_ ? rows_ * stride_ * sizeof(double) : 0) +
                        shared_.capacity() * sizeof(const double*) +
                        positions_.capacity() * sizeof(std::size_t) + aside_.capacity() * sizeof(Aside);
    for (const Aside& a : aside_) total += a.values.capacity() * sizeof(double);
    return total;
}

std::optional<std::size_t> VectorBlock::otherLength(std::size_t length) const
{
    if (rows_ > 0 && dimension_ != length) return dimension_;
    for (const Aside& a : aside_)
        if (a.row.size() != length) return a.row.size();
    return std::nullopt;
}

std::size_t VectorBlock::otherLengthCount(std::size_t length) const
{
    std::size_t count = rows_ > 0 && dimension_ != length ? rows_ : 0;
    for (const Aside& a : aside_) count += a.row.size() != length ? 1 : 0;
    return count;
}

std::vector<Scored> VectorBlock::rank(std::span<const double> query, std::size_t topK,
                                      const CosineOptions& options) const
{
    if (query.empty() || topK == 0) return {};
    const double qq = squaredNorm(query);
    if (!(qq > 0)) return {};
    std::vector<Scored> found;
    if (query.size() == dimension_) {
        if (data_)
            found = scan(query, qq, rows_, topK, options, [&](std::size_t row) {
                return std::pair{static_cast<const double*>(data_.get() + row * stride_), positions_[row]};
            });
        else
            found = scan(query, qq, rows_, topK, options, [&](std::size_t row) {
                return std::pair{shared_[row], positions_[row]};
            });
    }
    bool asideMatches = false;
    for (const Aside& a : aside_) asideMatches = asideMatches || a.row.size() == query.size();
    if (!asideMatches) return found;
    const std::vector<Scored> more =
        scan(query, qq, aside_.size(), topK, {options.kernel, nullptr}, [&](std::size_t i) {
            const Aside& a = aside_[i];
            return std::pair{a.row.size() == query.size() ? a.row.data() : nullptr, a.position};
        });
    BestOf best(topK);
    for (const Scored& s : found) best.offer(s);
    for (const Scored& s : more) best.offer(s);
    return best.take();
}

}  // namespace lumisk::search

// The sources compiled after this one in a batch see none of its macros.
#undef LUMISK_COSINE_X86

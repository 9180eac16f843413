#include "lumisk/search/CosineRanking.hpp"

#include <cmath>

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

// The dot products with the query and the squared norms of `Lanes` vectors at once. Each sum still
// runs in index order on its own (the lanes are independent chains), so every result has the bits
// of a one-vector loop; running several chains side by side only hides the latency of the adds.
template <std::size_t Lanes>
void dotsAndNorms(std::span<const double> q, const double* const* v, double* dot, double* vv)
{
    double d[Lanes] = {};
    double n[Lanes] = {};
    for (std::size_t i = 0; i < q.size(); ++i) {
        const double qi = q[i];
        for (std::size_t lane = 0; lane < Lanes; ++lane) {
            const double x = v[lane][i];
            d[lane] += qi * x;
            n[lane] += x * x;
        }
    }
    for (std::size_t lane = 0; lane < Lanes; ++lane) {
        dot[lane] = d[lane];
        vv[lane] = n[lane];
    }
}

}  // namespace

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
                                 std::span<const std::span<const double>> vectors, std::size_t topK)
{
    if (query.empty() || topK == 0) return {};
    // The same sum for every vector, so computing it once changes no bit.
    const double qq = squaredNorm(query);
    if (!(qq > 0)) return {};  // every vector would be skipped (also for a NaN norm)

    BestOf best(topK);
    const auto keep = [&](std::size_t position, double dot, double vv) {
        if (vv <= 0) return;
        const double score = scoreOf(dot, qq, vv);
        if (score > 0) best.offer({position, score});  // false for NaN as well
    };

    constexpr std::size_t kLanes = 8;
    std::size_t waiting[kLanes];
    const double* data[kLanes];
    std::size_t filled = 0;
    for (std::size_t position = 0; position < vectors.size(); ++position) {
        if (vectors[position].size() != query.size()) continue;
        waiting[filled] = position;
        data[filled] = vectors[position].data();
        if (++filled < kLanes) continue;
        double dot[kLanes], vv[kLanes];
        dotsAndNorms<kLanes>(query, data, dot, vv);
        for (std::size_t lane = 0; lane < kLanes; ++lane) keep(waiting[lane], dot[lane], vv[lane]);
        filled = 0;
    }
    for (std::size_t lane = 0; lane < filled; ++lane) {
        double dot, vv;
        dotsAndNorms<1>(query, &data[lane], &dot, &vv);
        keep(waiting[lane], dot, vv);
    }
    return best.take();
}

}  // namespace lumisk::search

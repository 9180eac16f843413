#pragma once
// Unit-length embeddings of normally distributed components, for indexes the benchmarks search.

#include <cmath>
#include <random>
#include <vector>

namespace lumisk::bench {

inline std::vector<double> randomUnitEmbedding(std::mt19937_64& random, int dimensions)
{
    std::normal_distribution<double> component(0.0, 1.0);
    std::vector<double> embedding(static_cast<std::size_t>(dimensions));
    double length = 0;
    for (double& x : embedding) {
        x = component(random);
        length += x * x;
    }
    for (double& x : embedding) x /= std::sqrt(length);
    return embedding;
}

}  // namespace lumisk::bench

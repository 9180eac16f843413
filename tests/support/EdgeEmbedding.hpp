#pragma once
// An embedding with values at the edges of the double range written over its first ones: zero's
// sign, subnormals, the extremes, a value past 2^53 and a float widened. What an exported package's
// text of its numbers must give back to the bit.

#include <algorithm>
#include <iterator>
#include <limits>
#include <span>
#include <vector>

#include "model/RAGIndex.hpp"

namespace lumisk::test {

// REQUIRES: at least 9 values.
inline model::Embedding withEdgeValues(std::span<const double> values)
{
    using Limits = std::numeric_limits<double>;
    std::vector<double> edges(values.begin(), values.end());
    const double special[] = {-0.0,
                              Limits::denorm_min(),
                              Limits::min() - Limits::denorm_min(),
                              1e-300,
                              -1e300,
                              Limits::max(),
                              Limits::min(),
                              9007199254740993.0,
                              static_cast<double>(0.1f)};
    std::copy(std::begin(special), std::end(special), edges.begin());
    return model::Embedding(std::move(edges));
}

}  // namespace lumisk::test

#pragma once
// The body of a benchmark program's main, once its application object exists.

#include <benchmark/benchmark.h>

namespace lumisk::bench {

inline int runBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace lumisk::bench

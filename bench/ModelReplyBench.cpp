// A model's reply read as the runner reads it (the text each number was written in kept), each in a
// fresh process of its own: its peak memory (the reply's text included) and CPU time. 28 MiB replies
// of numbers, as one array in an object ({"values":[…]}) and as an object's members ({"n0":…}): numbers
// as a model writes them, numbers that each keep their text, `0.25` only; and a reply nested 8,000,000
// levels deep, which is refused.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ChildProcess.hpp"
#include "NumberReplies.hpp"
#include "llm/ChatProtocol.hpp"

namespace {

using namespace lumisk;

using bench::kAsModelsWrite;
using bench::kKeepingTexts;
using bench::kQuarters;
using bench::Numbers;
using Shape = bench::ReplyShape;

void readReply(benchmark::State& state, const std::function<std::string()>& make, bool readable)
{
    for (auto _ : state) {
        const bench::ChildRun run = bench::runForked([&] {
            const std::string text = make();
            return llm::detail::parseModelJson(text).ok() == readable;
        });
        state.counters["PeakMB"] = run.peakBytes / 1e6;
        state.counters["CPUs"] = run.cpuSeconds;
        state.counters["ReplyMiB"] = static_cast<double>(make().size()) / (1 << 20);
        if (!run.ok) state.SkipWithError("the reply wasn't read as expected");
    }
}

void registerReplies()
{
    const std::pair<const char*, const Numbers*> numbers[] = {
        {"AsModelsWrite", &kAsModelsWrite}, {"KeepingTexts", &kKeepingTexts}, {"Quarters", &kQuarters}};
    for (const auto& [name, list] : numbers)
        for (const Shape shape : {Shape::array, Shape::members}) {
            const std::string label = std::string(shape == Shape::array ? "ArrayOf" : "MembersOf") + name;
            benchmark::RegisterBenchmark(label.c_str(),
                                         [shape, list = list](benchmark::State& state) {
                                             readReply(
                                                 state, [&] { return bench::numberReply(shape, *list); },
                                                 true);
                                         })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
    benchmark::RegisterBenchmark(
        "NestedEightMillionDeep",
        [](benchmark::State& state) {
            readReply(
                state, [] { return std::string(8'000'000, '[') + std::string(8'000'000, ']'); }, false);
        })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
}

}  // namespace

int main(int argc, char** argv)
{
    registerReplies();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// A model's reply read as the runner reads it (the text each number was written in kept), each in a
// fresh process of its own: its peak memory (the reply's text included) and CPU time. A 28 MiB object
// of numbers as a model writes them, one of numbers that each keep their text, one of `0.25` only, and a
// reply nested 8,000,000 levels deep, which is refused.
#include <benchmark/benchmark.h>

#include <string>

#include "ChildProcess.hpp"
#include "llm/ChatProtocol.hpp"

namespace {

using namespace lumisk;

constexpr std::size_t kReplyBytes = std::size_t{28} << 20;

// {"values":[…]} of about kReplyBytes, its numbers cycling through `numbers`.
std::string objectOfNumbers(std::initializer_list<const char*> numbers)
{
    std::string text = R"({"values":[)";
    text.reserve(kReplyBytes + 64);
    for (bool first = true; text.size() < kReplyBytes; first = false)
        for (const char* n : numbers) {
            if (!first || n != *numbers.begin()) text += ',';
            text += n;
        }
    return text + "]}";
}

// {"n0":…,"n1":…} of about kReplyBytes: an object of as many members, its numbers cycling as above.
std::string membersOfNumbers(std::initializer_list<const char*> numbers)
{
    std::string text = "{";
    text.reserve(kReplyBytes + 64);
    for (std::size_t i = 0; text.size() < kReplyBytes;)
        for (const char* n : numbers) {
            if (i > 0) text += ',';
            text += "\"n" + std::to_string(i++) + "\":";
            text += n;
        }
    return text + "}";
}

std::string nested(std::size_t levels)
{
    return std::string(levels, '[') + std::string(levels, ']');
}

void report(benchmark::State& state, const bench::ChildRun& run, std::size_t bytes)
{
    state.counters["PeakMB"] = run.peakBytes / 1e6;
    state.counters["CPUs"] = run.cpuSeconds;
    state.counters["ReplyMiB"] = static_cast<double>(bytes) / (1 << 20);
    if (!run.ok) state.SkipWithError("the reply wasn't read as expected");
}

template <class Make>
void readReply(benchmark::State& state, Make make, bool readable)
{
    for (auto _ : state) {
        std::size_t bytes = 0;
        const bench::ChildRun run = bench::runForked([&] {
            const std::string text = make();
            bytes = text.size();
            return llm::detail::parseModelJson(text).ok() == readable;
        });
        report(state, run, make().size());
    }
}

void ObjectOfNumbers(benchmark::State& state)
{
    readReply(
        state,
        [] {
            return objectOfNumbers({"0.1234567", "19.90", "-3.5e-7", "42", "123456789012345678901234567890",
                                    "1.0", "0.25", "100000.0", "-17.125", "6.02214076e23"});
        },
        true);
}
BENCHMARK(ObjectOfNumbers)->Unit(benchmark::kMillisecond)->Iterations(1);

// Numbers that each keep the text they were written in: trailing zeros, digits past a double's.
void ObjectOfWrittenNumbers(benchmark::State& state)
{
    readReply(
        state,
        [] {
            return objectOfNumbers({"19.90", "123456789012345678901234567890", "1.10"});
        },
        true);
}
BENCHMARK(ObjectOfWrittenNumbers)->Unit(benchmark::kMillisecond)->Iterations(1);

void MembersOfNumbers(benchmark::State& state)
{
    readReply(
        state,
        [] {
            return membersOfNumbers({"0.1234567", "19.90", "-3.5e-7", "42", "123456789012345678901234567890",
                                     "1.0", "0.25", "100000.0", "-17.125", "6.02214076e23"});
        },
        true);
}
BENCHMARK(MembersOfNumbers)->Unit(benchmark::kMillisecond)->Iterations(1);

void MembersOfQuarters(benchmark::State& state)
{
    readReply(
        state, [] { return membersOfNumbers({"0.25"}); }, true);
}
BENCHMARK(MembersOfQuarters)->Unit(benchmark::kMillisecond)->Iterations(1);

void ObjectOfQuarters(benchmark::State& state)
{
    readReply(
        state, [] { return objectOfNumbers({"0.25"}); }, true);
}
BENCHMARK(ObjectOfQuarters)->Unit(benchmark::kMillisecond)->Iterations(1);

void NestedEightMillionDeep(benchmark::State& state)
{
    readReply(
        state, [] { return nested(8'000'000); }, false);
}
BENCHMARK(NestedEightMillionDeep)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

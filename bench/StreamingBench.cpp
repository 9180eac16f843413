// A streamed answer read end to end from the stand-in server, its steps appended by the receiver as
// the studio does. Time per byte should stay flat as the answer grows: a step that copied the whole
// text so far made a 30 MB answer cost tens of seconds.

#include <benchmark/benchmark.h>

#include <string>

#include "lumisk/llm/ModelClient.hpp"
#include "stand-in-model/StandInModelServer.hpp"

namespace {

using namespace lumisk;

// Words of 63 letters and a space: few events for the bytes, so the server's share stays small.
std::string answerOf(std::size_t bytes)
{
    std::string text;
    text.reserve(bytes);
    while (text.size() + 64 <= bytes)
        text += std::string(63, 'a' + static_cast<char>(text.size() / 64 % 26)) + ' ';
    return text;
}

void BM_StreamedAnswer(benchmark::State& state)
{
    standin::StandInModelServer server;
    llm::ModelConfiguration c;
    c.baseURL = server.baseURL();
    c.model = "stand-in";
    c.maxReplyBytes = 1024u * 1024u * 1024u;
    const llm::ModelClient client(c);
    const std::string answer = answerOf(static_cast<std::size_t>(state.range(0)) * 1024);

    for (auto _ : state) {
        state.PauseTiming();
        server.enqueue(standin::ScriptedReply::text(answer));
        state.ResumeTiming();
        std::string received;
        auto outcome =
            client.streamResponse("", "x", [&](const llm::StreamSnapshot& s) { received += s.delta; });
        if (!outcome || received.size() != answer.size()) state.SkipWithError("the stream failed");
        benchmark::DoNotOptimize(received.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 1024);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_StreamedAnswer)
    ->RangeMultiplier(4)
    ->Range(256, 16 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();

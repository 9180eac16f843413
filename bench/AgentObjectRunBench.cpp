// One run of an agent with an object output, as the agent builder runs it, whose model replies with a
// 28 MiB object of numbers ({"values":[…]}): numbers as a model writes them, and `0.25` only. Each run is
// a fresh process of its own, the studio's model client against the stand-in server in this one: its
// peak memory and CPU time, the reply's HTTP body, the value tree, the output text and the field's
// display text included (the server's own work is not).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <string>
#include <vector>

#include "ChildProcess.hpp"
#include "NumberReplies.hpp"
#include "agents/AgentRunner.hpp"
#include "services/ModelAccess.hpp"
#include "stand-in-model/StandInModelServer.hpp"
#include "support/Await.hpp"

namespace {

using namespace lumisk;

using bench::kAsModelsWrite;
using bench::kQuarters;
using bench::Numbers;

model::Agent objectAgent()
{
    model::Agent agent = model::Agent::makeNew("Numbers");
    agent.instructions = "List the numbers.";
    wire::AgentProperty values;
    values.name = "values";
    values.kind = wire::PropertyKind::array(wire::PropertyKind::double_());
    agent.output = wire::AgentOutputKind::object({values});
    return agent;
}

// The run in the child: a fresh application and model client, as the studio has them.
bool runInChild(const std::string& baseURL, int ready)
{
    char go = 0;
    if (read(ready, &go, 1) != 1) return false;
    int argc = 1;
    char name[] = "AgentObjectRunBench";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    llm::ModelConfiguration configuration;
    configuration.baseURL = baseURL;
    configuration.model = "stand-in";
    const services::ScopedModelClient client(configuration);
    const agents::AgentRunResult result = test::wait(agents::runAgent(objectAgent(), {}, "numbers"));
    return !result.isError && result.objectFields.size() == 1 &&
           result.outputText.size() > bench::kReplyBytes / 2;
}

void runAgentOnReply(benchmark::State& state, const Numbers& numbers)
{
    standin::StandInModelServer server;
    const std::string baseURL = server.baseURL();
    for (auto _ : state) {
        // The reply is made and queued after the fork, so the child doesn't start out holding it.
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) return state.SkipWithError("no pipe");
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            close(pipeEnds[1]);
            bool ok = false;
            try {
                ok = runInChild(baseURL, pipeEnds[0]);
            } catch (...) {
            }
            _exit(ok ? 0 : 1);
        }
        close(pipeEnds[0]);
        if (pid < 0) return state.SkipWithError("no fork");
        const std::string reply = bench::numberReply(bench::ReplyShape::array, numbers);
        server.enqueue(standin::ScriptedReply::text(reply));
        const char go = 1;
        const bool started = write(pipeEnds[1], &go, 1) == 1;
        close(pipeEnds[1]);
        const bench::ChildRun run = bench::detail::waitForChild(pid, start);
        state.counters["PeakMB"] = run.peakBytes / 1e6;
        state.counters["CPUs"] = run.cpuSeconds;
        state.counters["ReplyMiB"] = static_cast<double>(reply.size()) / (1 << 20);
        if (!started || !run.ok) state.SkipWithError("the run didn't give the object");
    }
}

void BM_ArrayOfNumbersAsModelsWrite(benchmark::State& state)
{
    runAgentOnReply(state, kAsModelsWrite);
}
BENCHMARK(BM_ArrayOfNumbersAsModelsWrite)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_ArrayOfQuarters(benchmark::State& state)
{
    runAgentOnReply(state, kQuarters);
}
BENCHMARK(BM_ArrayOfQuarters)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

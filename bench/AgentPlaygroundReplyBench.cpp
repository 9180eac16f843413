// The agent builder's Playground tab, shown offscreen at 1440 × 900, on one run whose model replies
// with about 28 MiB: an object of numbers ({"values":[…]}) for an agent with an object output, and the
// same text for an agent with a text output. The stand-in server answers over loopback; the run is
// started with the page's Run button, as a user starts it.
//
// Counters: run_stall_ms, the longest the window's event loop went without turning from the click to
// the result painted; resize_stall_ms, the same over resizes of the window to 1000 × 700, the smallest
// window (800 × 600), 1920 × 1080 and back, each painted; max_stall_ms the higher (goal: none over
// 50 ms); peak_MB, the process's peak resident memory over the iteration (the reply read included).
// ShortReplyOnPage is the same with a reply of a few bytes: the stalls a loaded machine alone causes.
// Run each benchmark in a process of its own (--benchmark_filter) for figures a user meets.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <string>

#include "NumberReplies.hpp"
#include "ProcessMemory.hpp"
#include "ScreenBenchmarks.hpp"
#include "StallMeter.hpp"
#include "model/AppState.hpp"
#include "screens/Screens.hpp"
#include "screens/agents/AgentBuilderView.hpp"
#include "screens/agents/AgentPlaygroundTab.hpp"
#include "services/ModelAccess.hpp"
#include "stand-in-model/StandInModelServer.hpp"

namespace {

using namespace lumisk;

// Forgets the peak so far, so the iteration's own peak is read after it.
void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void runOnPage(benchmark::State& bench, const wire::AgentOutputKind& output, bool longReply = true)
{
    standin::StandInModelServer server;
    llm::ModelConfiguration configuration;
    configuration.baseURL = server.baseURL();
    configuration.model = "stand-in";
    const services::ScopedModelClient client(configuration);

    for (auto _ : bench) {
        model::AppState state;
        const Uuid agentID = state.addAgent();
        state.updateAgent(agentID, [&](model::Agent& agent) {
            agent.instructions = "List the numbers.";
            agent.output = output;
        });
        state.checkpoint();
        screens::AgentBuilderView page(&state, agentID);
        page.resize(1440, 900);
        page.show();
        page.setSelectedTab(screens::AgentBuilderTab::playground);
        screens::AgentPlaygroundTab* tab = page.playgroundTab();
        QTest::keyClicks(tab->sampleEditor(), QStringLiteral("numbers"));
        QApplication::processEvents();

        server.enqueue(standin::ScriptedReply::text(
            longReply ? bench::numberReply(bench::ReplyShape::array, bench::kAsModelsWrite) : "[0.25]"));
        resetPeakMemory();
        bench::StallMeter meter;
        QTest::mouseClick(tab->runButton(), Qt::LeftButton);
        while (tab->isRunningFor(agentID)) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QApplication::processEvents();
        (void)page.grab();
        QApplication::processEvents();
        const double runStall = meter.takeLongestMS();

        for (const QSize size : {QSize(1000, 700), QSize(800, 600), QSize(1920, 1080), QSize(1440, 900)}) {
            page.resize(size);
            QApplication::processEvents();
            (void)page.grab();
            QApplication::processEvents();
        }
        const double resizeStall = meter.takeLongestMS();
        bench.counters["run_stall_ms"] = runStall;
        bench.counters["resize_stall_ms"] = resizeStall;
        bench.counters["max_stall_ms"] = std::max(runStall, resizeStall);
        bench.counters["peak_MB"] = bench::statusBytes("VmHWM") / 1e6;
        if (!tab->runResult() || tab->runResult()->isError)
            bench.SkipWithError("the run didn't give the reply");
    }
}

void BM_ObjectReplyOnPage(benchmark::State& bench)
{
    wire::AgentProperty values;
    values.name = "values";
    values.kind = wire::PropertyKind::array(wire::PropertyKind::double_());
    runOnPage(bench, wire::AgentOutputKind::object({values}));
}
BENCHMARK(BM_ObjectReplyOnPage)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TextReplyOnPage(benchmark::State& bench)
{
    runOnPage(bench, wire::AgentOutputKind::text());
}
BENCHMARK(BM_TextReplyOnPage)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with a short reply: the stalls a loaded machine alone causes, to read the others against.
void BM_ShortReplyOnPage(benchmark::State& bench)
{
    runOnPage(bench, wire::AgentOutputKind::text(), false);
}
BENCHMARK(BM_ShortReplyOnPage)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return lumisk::bench::runScreenBenchmarks(argc, argv);
}

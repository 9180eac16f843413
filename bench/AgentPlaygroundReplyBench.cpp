// The agent builder's Playground tab, shown offscreen at 1440 × 900, on one run whose model replies
// with about 28 MiB: an object of numbers ({"values":[…]}) for an agent with an object output, the
// same text for an agent with a text output, and prose (paragraphs and a long run without a space)
// for a text output. The stand-in server answers over loopback; the run is started with the page's
// Run button, as a user starts it. ChatBubbleReply is the same reply of prose as a conversational
// flow's reply bubble in the chat transcript.
//
// Counters: run_stall_ms, the longest the window's event loop went without turning from the click to
// the result painted; resize_stall_ms, the same over resizes of the window to 1000 × 700, the smallest
// window (800 × 600), 1920 × 1080 and back, each painted; scroll_stall_ms, over scrolling the page to
// a quarter, half way, the end and back to the top, each painted; copy_stall_ms, over Select All and
// Copy on the reply until the clipboard holds it; max_stall_ms the highest (goal: none over 50 ms);
// peak_MB, the process's peak resident memory over the iteration (the reply read included).
// run_cpu_ms, resize_cpu_ms (the dearest resize), scroll_cpu_ms (all four steps) and copy_cpu_ms are
// the GUI thread's CPU time in each phase: its own work, apart from what a loaded machine adds.
// ShortReplyOnPage is the same with a reply of a few bytes: the stalls a loaded machine alone causes.
// Run each benchmark in a process of its own (--benchmark_filter) for figures a user meets.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <ctime>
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
#include "screens/flows/debug/FlowChatView.hpp"
#include "services/ModelAccess.hpp"
#include "stand-in-model/StandInModelServer.hpp"
#include "ui/LongTextView.hpp"

namespace {

using namespace lumisk;

// Forgets the peak so far, so the iteration's own peak is read after it.
void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// About kReplyBytes of prose: paragraphs of sentences, now and then a run without a space.
std::string proseReply()
{
    std::string text;
    text.reserve(bench::kReplyBytes + 4096);
    for (int i = 0; text.size() < bench::kReplyBytes; ++i) {
        text += "Paragraph " + std::to_string(i) + ". Refunds are granted within thirty days of purchase";
        text += " when the receipt is shown; store credit is offered after that, up to ninety days.";
        if (i % 50 == 0) text += " " + std::string(3000, 'x');
        text += i % 3 == 0 ? "\n\n" : " ";
    }
    return text;
}

// The GUI thread's CPU time so far: what the window's own work cost, whatever else the machine runs.
double threadCpuMS()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void paint(QWidget* window)
{
    QApplication::processEvents();
    (void)window->grab();
    QApplication::processEvents();
}

// The first scroll area around `inside`.
QScrollArea* scrollerOf(QWidget* inside)
{
    for (QWidget* up = inside; up; up = up->parentWidget())
        if (auto* scroller = qobject_cast<QScrollArea*>(up)) return scroller;
    return nullptr;
}

// Resizes, scrolls and copies, each phase's longest stall in its counter.
void measureUse(benchmark::State& bench, bench::StallMeter& meter, QWidget* window, QScrollArea* scroller,
                ui::LongTextView* text)
{
    double cpu = threadCpuMS();
    double resizeCpu = 0;  // the dearest resize's
    for (const QSize size : {QSize(1000, 700), QSize(800, 600), QSize(1920, 1080), QSize(1440, 900)}) {
        window->resize(size);
        paint(window);
        resizeCpu = std::max(resizeCpu, threadCpuMS() - cpu);
        cpu = threadCpuMS();
    }
    const double resizeStall = meter.takeLongestMS();
    if (scroller) {
        QScrollBar* bar = scroller->verticalScrollBar();
        for (const int quarter : {1, 2, 4, 0}) {
            bar->setValue(bar->maximum() / 4 * quarter);
            paint(window);
        }
    }
    const double scrollStall = meter.takeLongestMS();
    const double scrollCpu = threadCpuMS() - cpu;
    cpu = threadCpuMS();
    double copyStall = 0;
    if (text && text->isVisible()) {
        QSignalSpy copied(text, &ui::LongTextView::copied);
        text->setFocus();
        QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
        while (copied.isEmpty()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        paint(window);
        copyStall = meter.takeLongestMS();
        if (QGuiApplication::clipboard()->text().size() != text->length())
            bench.SkipWithError("the clipboard didn't get the whole reply");
    }
    bench.counters["resize_cpu_ms"] = resizeCpu;
    bench.counters["scroll_cpu_ms"] = scrollCpu;  // all four scroll steps
    bench.counters["copy_cpu_ms"] = threadCpuMS() - cpu;
    bench.counters["resize_stall_ms"] = resizeStall;
    bench.counters["scroll_stall_ms"] = scrollStall;
    bench.counters["copy_stall_ms"] = copyStall;
    bench.counters["max_stall_ms"] =
        std::max({static_cast<double>(bench.counters["run_stall_ms"]), resizeStall, scrollStall, copyStall});
}

void runOnPage(benchmark::State& bench, const wire::AgentOutputKind& output, bool longReply = true,
               bool prose = false)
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
            !longReply ? std::string("[0.25]")
            : prose    ? proseReply()
                       : bench::numberReply(bench::ReplyShape::array, bench::kAsModelsWrite)));
        resetPeakMemory();
        bench::StallMeter meter;
        const double cpuBefore = threadCpuMS();
        QTest::mouseClick(tab->runButton(), Qt::LeftButton);
        while (tab->isRunningFor(agentID)) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        paint(&page);
        bench.counters["run_stall_ms"] = meter.takeLongestMS();
        bench.counters["run_cpu_ms"] = threadCpuMS() - cpuBefore;
        measureUse(bench, meter, &page, scrollerOf(tab->outputLabel()), tab->outputLabel());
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

void BM_PlainTextReplyOnPage(benchmark::State& bench)
{
    runOnPage(bench, wire::AgentOutputKind::text(), true, true);
}
BENCHMARK(BM_PlainTextReplyOnPage)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The prose reply as a conversational flow's reply bubble: from the outcome's arrival in the state to
// the transcript painted, then the same resizes, scrolling and copy.
void BM_ChatBubbleReply(benchmark::State& bench)
{
    const std::string reply = proseReply();
    for (auto _ : bench) {
        model::AppState state;
        const Uuid flowID = state.addFlow();
        state.setConversationMessages({{flowID, {"Tell me about refunds."}}});
        QScrollArea window;
        auto* transcript = new screens::debug::FlowChatTranscript(&state, flowID);
        window.setWidget(transcript);
        window.setWidgetResizable(true);
        window.resize(1440, 900);
        window.show();
        paint(&window);
        model::FlowRunOutcome outcome;
        outcome.resultLines = {"RESULT: " + reply};
        outcome.resultLine = outcome.resultLines.back();
        state.setLastFlowRunOutcome(std::move(outcome));
        resetPeakMemory();
        bench::StallMeter meter;
        const double cpuBefore = threadCpuMS();
        QTimer::singleShot(0, transcript, [transcript] { transcript->refresh(); });
        while (transcript->turns().empty() || !transcript->turns().front().reply)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        paint(&window);
        bench.counters["run_stall_ms"] = meter.takeLongestMS();
        bench.counters["run_cpu_ms"] = threadCpuMS() - cpuBefore;
        measureUse(bench, meter, &window, &window, transcript->turns().front().reply);
        bench.counters["peak_MB"] = bench::statusBytes("VmHWM") / 1e6;
    }
}
BENCHMARK(BM_ChatBubbleReply)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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

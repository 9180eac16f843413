// The whole behind a text shown cut, for a model's reply of about 28 MiB held as UTF-8 (as the
// document holds it), on the GUI thread of an offscreen application:
//
//   BM_ShowInTwoLines  a value cell's label given the reply (its lead converted and laid out)
//   BM_CutToolTip      the tooltip asked for over it
//   BM_CopyWhole       Copy from its context menu, given the reply where the document holds it:
//                      call_ms the GUI thread's part (a memory copy of the bytes), stall_ms the longest
//                      the event loop went without turning from the click until the clipboard holds
//                      the whole reply (converted off the GUI thread), land_ms the time until then
//
// Goal: no stall over 50 ms. Run each in a process of its own (--benchmark_filter) for figures a user
// meets.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <string>

#include "ScreenBenchmarks.hpp"
#include "StallMeter.hpp"
#include "ui/ClampedText.hpp"
#include "ui/WholeText.hpp"

namespace {

using namespace lumisk;

const std::string& reply()
{
    static const std::string text = [] {
        std::string built;
        built.reserve(std::size_t{28} << 20);
        while (built.size() < (std::size_t{28} << 20)) built += "0.1234567,19.90, refund granted; ";
        return built;
    }();
    return text;
}

void BM_ShowInTwoLines(benchmark::State& bench)
{
    (void)reply();
    for (auto _ : bench) {
        ui::ClampedLabel label(2);
        label.resize(600, 60);
        ui::showWholeText(&label, reply(), [] { return ui::WholeText(reply()); });
        (void)label.grab();
    }
}
BENCHMARK(BM_ShowInTwoLines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CutToolTip(benchmark::State& bench)
{
    const ui::WholeText text(reply());
    for (auto _ : bench) benchmark::DoNotOptimize(ui::cutToolTip(text, QPoint(10, 10)));
}
BENCHMARK(BM_CutToolTip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyWhole(benchmark::State& bench)
{
    double stall = 0;
    double land = 0;
    double copy = 0;
    for (auto _ : bench) {
        QGuiApplication::clipboard()->clear();
        QApplication::processEvents();
        bench::StallMeter meter;
        QElapsedTimer clock;
        clock.start();
        ui::copyWholeText(ui::WholeText::borrowed(reply()));
        copy = std::max(copy, static_cast<double>(clock.nsecsElapsed()) / 1e6);
        while (QGuiApplication::clipboard()->text().size() < static_cast<qsizetype>(reply().size()))
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        land = std::max(land, static_cast<double>(clock.nsecsElapsed()) / 1e6);
        stall = std::max(stall, meter.takeLongestMS());
    }
    bench.counters["stall_ms"] = stall;
    bench.counters["land_ms"] = land;
    bench.counters["call_ms"] = copy;
}
BENCHMARK(BM_CopyWhole)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return lumisk::bench::runScreenBenchmarks(argc, argv);
}

// The flow canvas over a flow of 500 nodes and 700 edges, in a 1440 × 900 pane rendered offscreen
// into an image (the view's viewport painted as on screen):
//
// - BuildScene: from creating the canvas to every card and edge item made.
// - MoveOneNode: one node's position written through the document and the scene brought up to it
//   (the scene update a drag's end or an undo costs), without painting.
// - DragFrame: one step of a node drag (the card and its edges follow) and the frame painted.
// - PanFrame / ZoomFrame: one step of a pan or a pinch and the frame painted.
// - Repaint/25, /100, /300: a full-view repaint at zoom 25 %, 100 % and 300 %.
//
// Goal: every frame (drag, pan, zoom, repaint) under 16 ms. The time shown is the mean; each of these
// also reports p50_ms, p99_ms and max_ms over its frames, the last two being what the goal is about,
// over a fixed 300 frames so that p99 is not simply the slowest.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsItem>
#include <QImage>
#include <QPainter>
#include <memory>

#include "FrameTimes.hpp"
#include "flows/FlowEditing.hpp"
#include "model/AppState.hpp"
#include "screens/flows/canvas/FlowCanvasGraphicsView.hpp"
#include "screens/flows/canvas/FlowCanvasScene.hpp"
#include "screens/flows/canvas/FlowCanvasView.hpp"

namespace {

constexpr int kFrames = 300;

using lumisk::Uuid;
using lumisk::model::AppState;
namespace model = lumisk::model;

constexpr int kNodes = 500;
constexpr int kEdges = 700;
constexpr int kColumns = 25;

// A flow laid out on a grid of 25 columns, every kind of node, edges to the next node and the one
// below (branches by "true" and "false"), with a run highlight over its first nodes.
struct Document {
    AppState state;
    Uuid flowID;

    Document()
    {
        model::Agent writer = model::Agent::makeNew("Writer");
        model::Agent triage = model::Agent::makeNew("Triage");
        triage.output =
            model::AgentOutputKind::enumeration({{Uuid::make(), "billing", {}}, {Uuid::make(), "bug", {}}});
        model::ToolDefinition tool = model::ToolDefinition::makeNew("lookup");
        state.setAgents({writer, triage});
        state.setTools({tool});
        flowID = state.addFlow();
        state.updateFlow(flowID, [&](model::Flow& flow) {
            flow.nodes.resize(1);
            for (int index = 1; index < kNodes; ++index) {
                model::FlowNode node;
                switch (index % 5) {
                    case 0:
                        node.kind = model::AgentNode{writer.id};
                        break;
                    case 1:
                        node.kind = model::BranchNode{"score", model::WireBranchOperator::greaterThan, "3"};
                        break;
                    case 2:
                        node.kind = model::AgentNode{triage.id};
                        break;
                    case 3:
                        node.kind = model::ToolNode{tool.id};
                        break;
                    default:
                        node.kind = model::EndNode{"case" + std::to_string(index), true};
                }
                flow.nodes.push_back(std::move(node));
            }
            for (int index = 0; index < kNodes; ++index)
                flow.nodes[index].position = {140.0 + (index % kColumns) * 240,
                                              140.0 + (index / kColumns) * 160};
            for (int index = 0; static_cast<int>(flow.edges.size()) < kEdges; ++index) {
                const int from = index % kNodes;
                const int to = (index < kNodes) ? (from + 1) % kNodes : (from + kColumns) % kNodes;
                model::FlowEdge edge;
                edge.fromNodeID = flow.nodes[from].id;
                edge.toNodeID = flow.nodes[to].id;
                if (std::holds_alternative<model::BranchNode>(flow.nodes[from].kind))
                    edge.fromPort = index < kNodes ? "true" : "false";
                flow.edges.push_back(edge);
            }
        });
        auto run = model::FlowRunHighlight::make(*state.flow(flowID), state.agents(), state.tools());
        run.apply(model::FlowTraceEvent{Uuid::make(), 0, "flowStarted", {}, "{\"request\":\"hi\"}", {}});
        run.finish(true);
        state.setFlowRunHighlight(run);
    }
};

struct Canvas {
    std::unique_ptr<Document> document = std::make_unique<Document>();
    std::unique_ptr<lumisk::screens::FlowCanvasView> view;
    QImage frame{1440, 900, QImage::Format_ARGB32_Premultiplied};

    Canvas()
    {
        view = std::make_unique<lumisk::screens::FlowCanvasView>(&document->state, document->flowID);
        view->resize(1440, 900);
        view->show();
        QApplication::processEvents();
    }
    // Lets a zoom set up before the frames rest, as it would between two gestures.
    void settle()
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    void paint()
    {
        QPainter painter(&frame);
        view->graphicsView()->viewport()->render(&painter);
    }
    const model::Flow& flow() const { return *document->state.flow(document->flowID); }
};

void BM_BuildScene(benchmark::State& state)
{
    Document document;
    for (auto _ : state) {
        lumisk::screens::FlowCanvasView view(&document.state, document.flowID);
        benchmark::DoNotOptimize(view.scene()->nodeItemCount());
        state.PauseTiming();
        if (view.scene()->nodeItemCount() != kNodes || view.scene()->edgeItemCount() != kEdges)
            state.SkipWithError("not every node and edge has its item");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BuildScene)->Unit(benchmark::kMillisecond);

void BM_MoveOneNode(benchmark::State& state)
{
    Canvas canvas;
    const Uuid id = canvas.flow().nodes[kNodes / 2].id;
    double x = 0;
    lumisk::bench::FrameTimes frames;
    for (auto _ : state) {
        x += 1;
        frames.time(state, [&] {
            lumisk::flows::moveNode(canvas.document->state, id, canvas.document->flowID, {3000 + x, 1600});
            canvas.view->scene()->flush();
        });
    }
    frames.report(state);
}
BENCHMARK(BM_MoveOneNode)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_DragFrame(benchmark::State& state)
{
    Canvas canvas;
    canvas.view->setPanOffset({-2400, -1100});
    const Uuid id = canvas.flow().nodes[kNodes / 2].id;
    double step = 0;
    lumisk::bench::FrameTimes frames;
    for (auto _ : state) {
        step += 1;
        frames.time(state, [&] {
            canvas.view->scene()->nodeDragChanged(id, QPointF(step, step / 2));
            canvas.paint();
        });
    }
    frames.report(state);
}
BENCHMARK(BM_DragFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kFrames);

void BM_PanFrame(benchmark::State& state)
{
    Canvas canvas;
    canvas.view->setZoomScale(0.5);
    canvas.settle();
    double step = 0;
    lumisk::bench::FrameTimes frames;
    for (auto _ : state) {
        step += 7;
        frames.time(state, [&] {
            canvas.view->graphicsView()->showAt(0.5, QPointF(-step, -step / 2));
            canvas.paint();
        });
    }
    frames.report(state);
}
BENCHMARK(BM_PanFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kFrames);

void BM_ZoomFrame(benchmark::State& state)
{
    Canvas canvas;
    double zoom = 0.5;
    double direction = 1.02;
    lumisk::bench::FrameTimes frames;
    for (auto _ : state) {
        zoom *= direction;
        if (zoom > 1.5 || zoom < 0.3) direction = 1 / direction;
        frames.time(state, [&] {
            canvas.view->graphicsView()->showAt(zoom, QPointF(-200 * zoom, -100 * zoom));
            canvas.paint();
        });
    }
    frames.report(state);
}
BENCHMARK(BM_ZoomFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kFrames);

void BM_Repaint(benchmark::State& state)
{
    Canvas canvas;
    const double zoom = state.range(0) / 100.0;
    canvas.view->setZoomScale(zoom);
    canvas.view->setPanOffset({-1200 * zoom, -600 * zoom});
    canvas.settle();
    std::size_t shown = 0;
    for (QGraphicsItem* item :
         canvas.view->graphicsView()->items(canvas.view->graphicsView()->viewport()->rect()))
        shown += item->isVisible() ? 1 : 0;
    state.counters["items_shown"] = static_cast<double>(shown);
    lumisk::bench::FrameTimes frames;
    for (auto _ : state) {
        frames.time(state, [&] {
            canvas.view->graphicsView()->viewport()->update();
            canvas.paint();
        });
    }
    frames.report(state);
}
BENCHMARK(BM_Repaint)
    ->Arg(25)
    ->Arg(100)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kFrames);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

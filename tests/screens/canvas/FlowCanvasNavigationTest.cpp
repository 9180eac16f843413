// Pan and zoom: dragging empty canvas pans (a short press is a click), a touchpad scroll pans
// 1:1 while a line-based wheel passes on, Ctrl + wheel pinches about the pointer, and the zoom
// controls step in hundredths within 25 % and 300 %. The view shows model point p at
// pan + zoom × p, whatever the state.

#include <QNativeGestureEvent>
#include <QToolButton>
#include <cmath>

#include "CanvasFixture.hpp"

namespace lumisk::screens::test {
namespace {

// Where the graphics view really draws a model point, against where the canvas says it is.
void expectShownAt(FlowCanvasView* canvas, QPointF model)
{
    const QPointF expected = canvas->panOffset() + canvas->zoomScale() * model;
    const QPointF shown = canvas->graphicsView()->mapFromScene(model);
    EXPECT_NEAR(shown.x(), expected.x(), 1.0);
    EXPECT_NEAR(shown.y(), expected.y(), 1.0);
}

TEST_F(CanvasFixture, DraggingEmptyCanvasPansAndAShortPressClicks)
{
    const Uuid end = add(model::EndNode{"result", true}, {400, 160});
    state.setCanvasSelection(model::CanvasSelection{model::CanvasSelection::Case::node, end});
    state.checkpoint();
    const int steps = undo.count();
    const QPoint from(600, 500);
    move(from);
    press(from);
    move(from + QPoint(60, 30), Qt::LeftButton);
    move(from + QPoint(150, 80), Qt::LeftButton);
    // Live, only the shown pan follows; the committed pan waits for the end.
    EXPECT_EQ(canvas->panOffset(), QPointF());
    EXPECT_EQ(view()->shownPan(), QPointF(150, 80));
    release(from + QPoint(150, 80));
    settle();
    EXPECT_EQ(canvas->panOffset(), QPointF(150, 80));
    expectShownAt(canvas.get(), {400, 160});
    EXPECT_EQ(paneOfNode(end), QPoint(550, 240));
    EXPECT_TRUE(state.canvasSelection().has_value());  // a pan is not a click
    // View state, not project data: no undo step.
    EXPECT_FALSE(state.isCheckpointPending());
    EXPECT_EQ(undo.count(), steps);

    drag(from, from + QPoint(7, 5));
    EXPECT_EQ(canvas->panOffset(), QPointF(150, 80));
    EXPECT_EQ(state.canvasSelection(), std::nullopt);
}

TEST_F(CanvasFixture, ATouchpadScrollPansAndALineWheelPassesOn)
{
    wheel({500, 400}, {0, 0}, {30, -20});
    EXPECT_EQ(canvas->panOffset(), QPointF(30, -20));
    canvas->setZoomScale(2);
    wheel({500, 400}, {0, 0}, {-10, 5});  // 1:1 in points whatever the zoom
    EXPECT_EQ(canvas->panOffset(), QPointF(20, -15));
    wheel({500, 400}, {0, -120});
    EXPECT_EQ(canvas->panOffset(), QPointF(20, -15));
    EXPECT_EQ(canvas->zoomScale(), 2.0);
    expectShownAt(canvas.get(), {123, 45});
}

TEST_F(CanvasFixture, CtrlWheelPinchesAboutThePointerWithinTheLimits)
{
    const QPoint pointer(300, 200);
    const QPointF under = view()->modelFromPane(pointer);
    wheel(pointer, {0, 120}, {}, Qt::ControlModifier);
    EXPECT_NEAR(canvas->zoomScale(), 1.1, 1e-9);
    // The model point under the pointer stays under it.
    const QPointF after = view()->paneFromModel(under);
    EXPECT_NEAR(after.x(), pointer.x(), 1e-6);
    EXPECT_NEAR(after.y(), pointer.y(), 1e-6);
    expectShownAt(canvas.get(), under);

    for (int notch = 0; notch < 30; ++notch) wheel(pointer, {0, 120}, {}, Qt::ControlModifier);
    EXPECT_EQ(canvas->zoomScale(), FlowCanvasView::kMaxZoom);
    // A notch past the limit leaves the content where it is.
    const QPointF atLimit = canvas->panOffset();
    wheel(pointer, {0, 120}, {}, Qt::ControlModifier);
    EXPECT_EQ(canvas->panOffset(), atLimit);
    for (int notch = 0; notch < 60; ++notch) wheel(pointer, {0, -120}, {}, Qt::ControlModifier);
    EXPECT_EQ(canvas->zoomScale(), FlowCanvasView::kMinZoom);
    expectShownAt(canvas.get(), {500, 300});

    // A pinch from zoom 1, pan 0, pointer at (100, 100), magnification 2.
    canvas->resetZoomAndPan();
    canvas->magnify(2, {100, 100});
    EXPECT_EQ(canvas->panOffset(), QPointF(-100, -100));
    EXPECT_EQ(canvas->zoomScale(), 2.0);
    EXPECT_EQ(view()->paneFromModel({100, 100}), QPointF(100, 100));
    // From 2.5 by 2: the zoom stops at 3 while the pan follows the whole magnification.
    canvas->setZoomScale(2.5);
    canvas->setPanOffset({});
    canvas->magnify(2, {100, 100});
    EXPECT_EQ(canvas->zoomScale(), 3.0);
    EXPECT_EQ(canvas->panOffset(), QPointF(-100, -100));
}

// A zoom that moves shows the cards as pixmaps made before it moved, and paints them sharp for the
// zoom it rests at.
TEST_F(CanvasFixture, CardsArePaintedSharpAgainOnceTheZoomRests)
{
    FlowNodeItem* card = item(startID());
    ASSERT_FALSE(card->isDrawnFromMotionPicture());
    const QPoint pointer(300, 200);
    for (int notch = 0; notch < 3; ++notch) wheel(pointer, {0, 120}, {}, Qt::ControlModifier);
    EXPECT_TRUE(card->isDrawnFromMotionPicture());
    QTRY_VERIFY_WITH_TIMEOUT(!card->isDrawnFromMotionPicture(), 2000);

    // Once rested, the frame is the one a canvas opened at that zoom shows.
    const double zoom = canvas->zoomScale();
    const QPointF pan = canvas->panOffset();
    const QImage rested = viewport()->grab().toImage();
    FlowCanvasView fresh(&state, flowID);
    fresh.resize(canvas->size());
    fresh.setZoomScale(zoom);
    fresh.setPanOffset(pan);
    fresh.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
    QTRY_VERIFY_WITH_TIMEOUT(!fresh.scene()->nodeItem(startID())->isDrawnFromMotionPicture(), 2000);
    EXPECT_EQ(fresh.graphicsView()->viewport()->grab().toImage(), rested);
}

// The largest difference, over any channel, between the means of the two images' 8 × 8 blocks: a
// card stretched from a picture made at another zoom blurs within a block, one drawn at the wrong
// size or place changes whole blocks.
int largestBlockDifference(const QImage& first, const QImage& second)
{
    const QImage a = first.convertToFormat(QImage::Format_RGB32);
    const QImage b = second.convertToFormat(QImage::Format_RGB32);
    constexpr int kBlock = 8;
    int largest = 0;
    for (int top = 0; top + kBlock <= a.height(); top += kBlock) {
        for (int left = 0; left + kBlock <= a.width(); left += kBlock) {
            int sums[3] = {};
            for (int y = top; y < top + kBlock; ++y) {
                for (int x = left; x < left + kBlock; ++x) {
                    const QRgb pa = a.pixel(x, y);
                    const QRgb pb = b.pixel(x, y);
                    sums[0] += qRed(pa) - qRed(pb);
                    sums[1] += qGreen(pa) - qGreen(pb);
                    sums[2] += qBlue(pa) - qBlue(pb);
                }
            }
            for (const int sum : sums) largest = std::max(largest, std::abs(sum) / (kBlock * kBlock));
        }
    }
    return largest;
}

// While the zoom moves, each card shows where and as large as it will at rest, both for cards on
// screen as the zoom began (zooming in) and for those coming into view (zooming out).
TEST_F(CanvasFixture, AMovingZoomShowsTheCardsAsTheRestingZoomDoes)
{
    add(model::AgentNode{addAgent("Writer")}, {320, 160});
    add(model::BranchNode{"score", model::WireBranchOperator::greaterThan, "3"}, {560, 300});
    add(model::EndNode{"done", true}, {900, 420});
    add(model::EndNode{"far", false}, {1500, 900});
    struct Case {
        double zoom;
        int notches;
    };
    for (const Case& row : {Case{1, 3}, Case{1, -3}, Case{0.6, 3}, Case{0.6, -3}}) {
        SCOPED_TRACE(testing::Message() << row.zoom << " by " << row.notches);
        canvas->setZoomScale(row.zoom);
        canvas->setPanOffset({});
        QTRY_VERIFY_WITH_TIMEOUT(!item(startID())->isDrawnFromMotionPicture(), 2000);
        viewport()->grab();
        for (int notch = 0; notch < std::abs(row.notches); ++notch)
            wheel({200, 150}, {0, row.notches > 0 ? 120 : -120}, {}, Qt::ControlModifier);
        ASSERT_TRUE(item(startID())->isDrawnFromMotionPicture());
        const QImage moving = viewport()->grab().toImage();
        QTRY_VERIFY_WITH_TIMEOUT(!item(startID())->isDrawnFromMotionPicture(), 2000);
        const QImage rested = viewport()->grab().toImage();
        // Blur from a stretched picture stays well under this; a card drawn at another size went
        // past 45.
        EXPECT_LT(largestBlockDifference(moving, rested), 40);
    }
}

// A touchpad pinch: live while it runs, committed when it ends, pivoting on the last pointer place.
TEST_F(CanvasFixture, APinchZoomsLiveAndCommitsAtItsEnd)
{
    const auto pinch = [&](Qt::NativeGestureType type, double value) {
        const QPointF at(100, 100);
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, at, at,
                                  viewport()->mapToGlobal(at), value, {}, {});
        QApplication::sendEvent(viewport(), &event);
    };
    move({100, 100});
    pinch(Qt::BeginNativeGesture, 0);
    pinch(Qt::ZoomNativeGesture, 0.5);
    pinch(Qt::ZoomNativeGesture, 1.0 / 3);  // 1.5 × 4/3: magnification 2
    EXPECT_EQ(canvas->zoomScale(), 1.0);
    EXPECT_DOUBLE_EQ(view()->shownZoom(), 2.0);
    pinch(Qt::EndNativeGesture, 0);
    EXPECT_DOUBLE_EQ(canvas->zoomScale(), 2.0);
    EXPECT_NEAR(canvas->panOffset().x(), -100, 1e-9);
    EXPECT_NEAR(canvas->panOffset().y(), -100, 1e-9);
    expectShownAt(canvas.get(), {100, 100});
}

TEST_F(CanvasFixture, TheZoomControlsStepInHundredthsWithinTheLimits)
{
    FlowZoomControls* controls = canvas->zoomControls();
    QStringList labels;
    for (int click = 0; click < 9; ++click) {
        QTest::mouseClick(controls->zoomOutButton(), Qt::LeftButton);
        labels << controls->percentButton()->text();
    }
    EXPECT_EQ(labels, (QStringList{"90%", "80%", "70%", "60%", "50%", "40%", "30%", "25%", "25%"}));
    // Up from 25 %: 0.35 + 0.1 would be 0.4499… and read 44 % without the snap to hundredths.
    labels.clear();
    for (int click = 0; click < 5; ++click) {
        QTest::mouseClick(controls->zoomInButton(), Qt::LeftButton);
        labels << controls->percentButton()->text();
        // Each step lands on a hundredth, so no error builds up.
        EXPECT_EQ(canvas->zoomScale(), std::round(canvas->zoomScale() * 100) / 100) << click;
    }
    EXPECT_EQ(canvas->zoomScale(), 0.75);
    EXPECT_EQ(labels, (QStringList{"35%", "45%", "55%", "65%", "75%"}));
    for (int click = 0; click < 30; ++click) QTest::mouseClick(controls->zoomInButton(), Qt::LeftButton);
    EXPECT_EQ(controls->percentButton()->text(), QStringLiteral("300%"));
    EXPECT_EQ(canvas->zoomScale(), 3.0);
    EXPECT_EQ(FlowZoomControls::percentText(0.999), QStringLiteral("99%"));
    expectShownAt(canvas.get(), {200, 100});

    // The percentage resets zoom and pan, also when only the pan had changed.
    QTest::mouseClick(controls->percentButton(), Qt::LeftButton);
    EXPECT_EQ(canvas->zoomScale(), 1.0);
    canvas->setPanOffset({40, 40});
    QTest::mouseClick(controls->percentButton(), Qt::LeftButton);
    EXPECT_EQ(canvas->panOffset(), QPointF());
    EXPECT_EQ(controls->percentButton()->text(), QStringLiteral("100%"));
    EXPECT_EQ(controls->percentButton()->toolTip(), QStringLiteral("Reset zoom and pan"));
}

TEST_F(CanvasFixture, AFlowThatIsGoneShowsFlowNotFound)
{
    EXPECT_TRUE(canvas->isShowingFlow());
    const model::Flow kept = flow();
    state.deleteFlow(flowID);
    settle();
    EXPECT_FALSE(canvas->isShowingFlow());
    EXPECT_TRUE(canvas->emptyState()->isVisible());
    EXPECT_EQ(scene()->nodeItemCount(), 0u);
    auto flows = state.flows();
    flows.push_back(kept);
    state.setFlows(flows);
    settle();
    EXPECT_TRUE(canvas->isShowingFlow());
    EXPECT_EQ(scene()->nodeItemCount(), 1u);
}

}  // namespace
}  // namespace lumisk::screens::test

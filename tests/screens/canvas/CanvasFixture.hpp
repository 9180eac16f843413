#pragma once
// A document with one flow shown on a canvas of its own, with the window's undo stack, and the
// pointer as a user moves it: presses, moves with the button held, releases, wheel turns and
// context menus on the canvas's viewport, at model points mapped through the canvas's zoom and pan.

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <memory>

#include "flows/FlowEditing.hpp"
#include "model/AppState.hpp"
#include "model/UndoStack.hpp"
#include "screens/flows/canvas/FlowCanvasGraphicsView.hpp"
#include "screens/flows/canvas/FlowCanvasOverlays.hpp"
#include "screens/flows/canvas/FlowCanvasScene.hpp"
#include "screens/flows/canvas/FlowCanvasView.hpp"
#include "screens/flows/canvas/FlowEdgeItem.hpp"
#include "screens/flows/canvas/FlowNodeItem.hpp"
#include "screens/flows/canvas/FlowRunBanner.hpp"
#include "screens/flows/canvas/RunValueBubble.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens::test {

using model::FlowNode;
using model::Point;

inline void settle()
{
    for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();
}

class CanvasFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        state.setUndoManager(&undo);
        flowID = state.addFlow();
        state.checkpoint();
        canvas = std::make_unique<FlowCanvasView>(&state, flowID);
        canvas->resize(1100, 720);
        canvas->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas.get()));
        settle();
    }

    void TearDown() override
    {
        canvas.reset();
        QApplication::processEvents();
    }

    const model::Flow& flow() const { return *state.flow(flowID); }
    Uuid startID() const { return flow().startNode()->id; }
    FlowCanvasScene* scene() const { return canvas->scene(); }
    FlowCanvasGraphicsView* view() const { return canvas->graphicsView(); }
    QWidget* viewport() const { return view()->viewport(); }
    FlowNodeItem* item(const Uuid& id) const { return scene()->nodeItem(id); }
    Point position(const Uuid& id) const { return flow().node(id)->position; }

    Uuid add(model::FlowNodeKind kind, Point at)
    {
        flows::addNode(state, std::move(kind), flowID, at);
        const Uuid id = flow().nodes.back().id;
        settle();
        return id;
    }

    Uuid addAgent(const std::string& name, model::AgentOutputKind output = model::AgentOutputKind::text())
    {
        model::Agent agent = model::Agent::makeNew(name);
        agent.output = std::move(output);
        auto agents = state.agents();
        agents.push_back(agent);
        state.setAgents(agents);
        return agent.id;
    }

    // The pane point where a model point is shown.
    QPoint pane(QPointF model) const { return view()->paneFromModel(model).toPoint(); }
    QPoint pane(Point model) const { return pane(QPointF(model.x, model.y)); }
    QPoint paneOfNode(const Uuid& id) const { return pane(position(id)); }
    QPoint paneOfHandle(const Uuid& id, int index) const
    {
        FlowNodeItem* card = item(id);
        return pane(card->mapToScene(card->handleCentre(index)));
    }

    void move(QPoint at, Qt::MouseButtons buttons = Qt::NoButton)
    {
        QMouseEvent event(QEvent::MouseMove, QPointF(at), viewport()->mapToGlobal(QPointF(at)), Qt::NoButton,
                          buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport(), &event);
    }
    void press(QPoint at) { QTest::mousePress(viewport(), Qt::LeftButton, {}, at); }
    void release(QPoint at) { QTest::mouseRelease(viewport(), Qt::LeftButton, {}, at); }

    // Hovers at `from`, presses, moves to `to` in steps with the button held, releases.
    void drag(QPoint from, QPoint to, int steps = 6)
    {
        move(from);
        press(from);
        for (int step = 1; step <= steps; ++step) move(from + (to - from) * step / steps, Qt::LeftButton);
        release(to);
        settle();
    }

    // A connection drawn from the source's trailing handle to the target's centre.
    void connectByDrag(const Uuid& from, const Uuid& to)
    {
        move(paneOfNode(from));
        ASSERT_TRUE(item(from)->areHandlesShown());
        drag(paneOfHandle(from, 3), paneOfNode(to));
    }

    void wheel(QPoint at, QPoint angle, QPoint pixels = {}, Qt::KeyboardModifiers modifiers = {})
    {
        QWheelEvent event(QPointF(at), viewport()->mapToGlobal(QPointF(at)), pixels, angle, Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport(), &event);
        settle();
    }

    // Opens a popup menu with `open`, reads its entries and clicks the one titled `choice` (or
    // closes it). Empty when no menu came up.
    static QStringList throughPopup(const std::function<void()>& open, const QString& choice)
    {
        QStringList texts;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            poll.stop();
            QAction* chosen = nullptr;
            for (QAction* action : menu->actions()) {
                texts << action->text();
                if (action->text() == choice) chosen = action;
            }
            if (chosen && chosen->isEnabled())
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
            else
                menu->close();
        });
        poll.start();
        open();
        poll.stop();
        settle();
        return texts;
    }

    QStringList contextMenuAt(QPoint at, const QString& choice)
    {
        return throughPopup(
            [&] {
                QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport()->mapToGlobal(at));
                QApplication::sendEvent(viewport(), &event);
            },
            choice);
    }

    model::AppState state;
    model::UndoStack undo;
    Uuid flowID;
    std::unique_ptr<FlowCanvasView> canvas;
};

}  // namespace lumisk::screens::test

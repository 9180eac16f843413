// The detail area builds a screen when the navigator selection moves to another kind of item only:
// an edit of the selected item, its undo, or another item of the same kind keep the screen (and
// with it the user's place in it).

#include <QLineEdit>
#include <QPointer>

#include "ShellFixture.hpp"
#include "screens/knowledge/RagWorkspace.hpp"

namespace lumisk::app::test {
namespace {

using model::AppState;
using model::NavigatorSelection;

// One row per kind of navigator item, so the same sequence of edits can run against each kind's
// screen.
struct KindEdits {
    const char* title;
    NavigatorSelection::Case kind;
    // An edit of the item's content other than its name.
    std::function<void(AppState&, const lumisk::Uuid&)> edit;
};

// Each edit ends by scheduling a checkpoint rather than making one, so the step may still be
// pending when the rename follows.
const KindEdits kKinds[] = {
    {"index", NavigatorSelection::Case::rag,
     [](AppState& s, const lumisk::Uuid& id) {
         s.updateRAGIndex(id, [](model::RAGIndex& index) { index.sources.push_back({}); });
         s.scheduleCheckpoint();
     }},
    {"agent", NavigatorSelection::Case::agent,
     [](AppState& s, const lumisk::Uuid& id) {
         s.updateAgent(id, [](model::Agent& agent) { agent.instructions = "Answer briefly."; });
         s.scheduleCheckpoint();
     }},
    {"tool", NavigatorSelection::Case::tool,
     [](AppState& s, const lumisk::Uuid& id) {
         s.updateTool(id, [](model::ToolDefinition& tool) { tool.description = "Looks up an order."; });
         s.scheduleCheckpoint();
     }},
    {"flow", NavigatorSelection::Case::flow,
     [](AppState& s, const lumisk::Uuid& id) {
         s.updateFlow(id, [](model::Flow& flow) {
             flow.nodes.push_back(model::FlowNode{lumisk::Uuid::make(), model::EndNode{}, {}});
         });
         s.scheduleCheckpoint();
     }},
};

TEST_F(ShellFixture, TheDetailScreenStaysWhileTheSelectionKeepsItsKind)
{
    // Every kind gets a window and document of its own, closed at the end of the pass, so no
    // screen or undo step carries over to the next.
    for (const KindEdits& kind : kKinds) {
        SCOPED_TRACE(kind.title);
        ProjectWindow* window = newWindow();
        AppState& state = *window->appState();
        const lumisk::Uuid id = state.addItem(kind.kind);
        // Puts the new item in an undo step of its own, so the Ctrl+Z below takes back later edits
        // and not the item itself.
        state.checkpoint();
        settle();
        // A QPointer turns null when its widget is destroyed. A plain pointer could match by
        // chance if a rebuilt screen were given the same address.
        const QPointer<QWidget> detail = window->content()->detail();
        ASSERT_FALSE(detail.isNull());
        // Settles first, as a rebuild may wait for the event loop. The first check catches a
        // screen that was destroyed, the second one that still exists but has been replaced.
        const auto stillShown = [&](const char* after) {
            settle();
            EXPECT_FALSE(detail.isNull()) << "rebuilt after " << after;
            EXPECT_EQ(window->content()->detail(), detail.data()) << after;
        };

        kind.edit(state, id);
        stillShown("an edit of its content");
        state.renameItem({kind.kind, id}, "Renamed");
        stillShown("a rename");
        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
        // If the undo had moved the selection elsewhere, the check after it would say nothing
        // about this item's screen.
        ASSERT_EQ(state.selectedNavigatorItem(), (NavigatorSelection{kind.kind, id}));
        stillShown("an undo");

        const lumisk::Uuid other = state.addItem(kind.kind);
        stillShown("choosing another item of the kind");
        // Keeping the screen is not enough: it must also have moved on to the other item, checked
        // here by the index's name.
        if (kind.kind == NavigatorSelection::Case::rag) {
            EXPECT_EQ(ragWorkspace(window)->nameField()->text(), qs(state.ragIndex(other)->name));
        }

        (void)state.addItem(kind.kind == NavigatorSelection::Case::flow ? NavigatorSelection::Case::agent
                                                                        : NavigatorSelection::Case::flow);
        settle();
        // Holds whether the old screen has been destroyed, when data() is null, or only swapped
        // out.
        EXPECT_NE(window->content()->detail(), detail.data()) << "another kind's screen takes the place";
        window->closeApproved();
    }
}

// The window can't be made smaller than 1100 × 640, its menu bar included, whichever screen the
// detail shows: each gives way to that size, and at it the content is not squeezed below its own
// smallest size.
TEST_F(ShellFixture, TheWindowsSmallestSizeIs1100By640WhateverItShows)
{
    ProjectWindow* window = newWindow();
    AppState& state = *window->appState();
    const lumisk::Uuid agent = state.addAgent();
    const lumisk::Uuid tool = state.addTool();
    const lumisk::Uuid flow = state.addFlow();
    // Taken by id, since adding items can move the selection away from the index.
    const lumisk::Uuid index = state.ragIndexes()[0].id;
    struct Shown {
        std::string title;
        std::function<void()> show;
    };
    // These lambdas refer to the locals above, which outlive the loop that calls them. With the
    // seven tabs added below, ten screens are tried in the same window.
    std::vector<Shown> shown = {
        {"agent", [&] { state.selectItem(NavigatorSelection::agent(agent)); }},
        {"tool", [&] { state.selectItem(NavigatorSelection::tool(tool)); }},
        {"flow", [&] { state.selectItem(NavigatorSelection::flow(flow)); }},
    };
    for (model::AppTab tab :
         {model::AppTab::project, model::AppTab::sources, model::AppTab::settings, model::AppTab::index,
          model::AppTab::evaluation, model::AppTab::playground, model::AppTab::export_})
        shown.push_back({"index, " + std::string(model::appTabText(tab)), [&state, index, tab] {
                             // The tab is captured by copy because the loop variable is gone by
                             // the time this runs. The index is selected first, as an agent, tool
                             // or flow may be showing.
                             state.select(index);
                             state.setSelectedTab(tab);
                         }});
    for (const Shown& item : shown) {
        SCOPED_TRACE(item.title);
        item.show();
        settle();
        // Qt lets an explicit minimum size override the hint, so the larger of the two is taken in
        // each direction. A hint of 900 × 700 with a minimum of 1100 × 640 would give 1100 × 700
        // and fail, though the window itself could still shrink to 640.
        const QSize smallest = window->minimumSizeHint().expandedTo(window->minimumSize());
        EXPECT_EQ(smallest, QSize(ContentView::kMinimumWidth, ContentView::kMinimumHeight));
        window->resize(smallest);
        settle();
        EXPECT_EQ(window->size(), QSize(ContentView::kMinimumWidth, ContentView::kMinimumHeight));
        QWidget* detail = window->content()->detail();
        // Checked on the screen itself, because a window held to a fixed minimum can lay out its
        // content smaller than the content asks for.
        const QSize detailNeeds = detail->minimumSizeHint().expandedTo(detail->minimumSize());
        EXPECT_GE(detail->height(), detailNeeds.height());
        EXPECT_GE(detail->width(), detailNeeds.width());
    }
}

}  // namespace
}  // namespace lumisk::app::test

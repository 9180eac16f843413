// Renders the agent builder's Properties tab and its diagram at the window's smallest size and at
// 1440 × 900 for review (into $LUMISK_SHOTS_DIR, else the build folder's screenshots/), and checks that
// no button or label is squeezed below what its text needs and no neighbours overlap.

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "AgentBuilderFixture.hpp"
#include "support/LayoutChecks.hpp"
#include "support/Screenshots.hpp"

namespace lumisk::app::test {
namespace {

void save(QWidget* widget, const QString& name)
{
    settle();
    const QImage image = widget->grab().toImage();
    EXPECT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(lumisk::test::shotFile(QStringLiteral("agent-builder-") + name))) << utf8(name);
}

TEST_F(AgentBuilderFixture, ScreenshotsAtTheSmallestSizeAndAt1440x900)
{
    open();
    auto lookup = model::ToolDefinition::makeNew("lookupOrder");
    lookup.description = "Finds an order by its number and returns its status, items and delivery date.";
    auto refund = model::ToolDefinition::makeNew("issueRefund");
    state->setTools({lookup, refund});
    auto indexes = state->ragIndexes();
    indexes[0].name = "Support handbook";
    model::SourceDocument source;
    source.name = "handbook.md";
    source.chunkCount = 42;
    indexes[0].sources = {source};
    indexes.push_back(model::RAGIndex(Uuid::make(), "Return policies"));
    state->setRAGIndexes(indexes);
    state->selectItem(model::NavigatorSelection::agent(agentID));
    state->updateAgent(agentID, [&](model::Agent& a) {
        a.name = "Ticket triage";
        a.summary = "Routes each support ticket to the right queue";
        a.instructions =
            "Read the customer's message and decide which queue it belongs to. Use {{context.customerTier}} "
            "to judge urgency.";
        a.contextFieldNames = {"customerTier", "region"};
        model::AgentProperty message;
        message.name = "message";
        a.input = {message};
        model::AgentProperty queue;
        queue.name = "queue";
        model::AgentProperty urgent;
        urgent.name = "urgent";
        urgent.kind = model::PropertyKind::bool_();
        a.output = model::AgentOutputKind::object({queue, urgent});
        a.toolIDs = {lookup.id};
        model::AgentRAGAttachment attachment;
        attachment.ragIndexID = indexes[0].id;
        attachment.topK = 5;
        attachment.threshold = 0.2;
        a.ragAttachments = {attachment};
    });
    settle();
    page = qobject_cast<AgentBuilderView*>(window->content()->detail());
    ASSERT_NE(page, nullptr);
    instructions = page->instructions();

    server.enqueue(lumisk::test::ScriptedReply::text(
        R"({"instructions":"Classify the ticket into exactly one queue: billing, shipping or technical. )"
        R"(Treat {{context.customerTier}} = premium as urgent.","summary":"Named the queues and made urgency )"
        R"(explicit."})"));
    QSignalSpy finished(instructions, &AgentInstructionsSection::refinementFinished);
    QTest::mouseClick(instructions->refineButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, 30000));
    settle();
    ASSERT_TRUE(instructions->rewriteCard()->isVisible());

    for (const auto& [size, name] : lumisk::test::reviewSizes(window)) {
        SCOPED_TRACE(utf8(name));
        window->resize(size);
        settle();
        save(window, name + QStringLiteral("-properties"));
        save(page->diagram(), name + QStringLiteral("-diagram"));
        EXPECT_EQ(lumisk::test::squeezedControls(page), std::vector<std::string>{});
        EXPECT_EQ(lumisk::test::overlappingNeighbours(page), std::vector<std::string>{});
        EXPECT_GE(page->formScroll()->width(), AgentBuilderView::kFormMinWidth);
        EXPECT_LE(page->formScroll()->width(), AgentBuilderView::kFormMaxWidth);
        EXPECT_GE(page->diagram()->width(), AgentBuilderView::kDiagramMinWidth);
        // The form fits its pane's width: nothing is cut at the right edge.
        EXPECT_LE(page->formScroll()->widget()->width(), page->formScroll()->viewport()->width());
        page->formScroll()->verticalScrollBar()->setValue(page->formScroll()->verticalScrollBar()->maximum());
        save(window, name + QStringLiteral("-properties-end"));
        page->formScroll()->verticalScrollBar()->setValue(0);
    }
}

}  // namespace
}  // namespace lumisk::app::test

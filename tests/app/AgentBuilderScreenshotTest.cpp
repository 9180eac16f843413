// Renders the agent builder's Properties tab and its diagram at the window's smallest size and at
// 1440 × 900 for review (into $LUMISK_SHOTS_DIR, else the build folder's screenshots/), and checks that
// no button or label is squeezed below what its text needs and no neighbours overlap.

#include <QComboBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>

#include "AgentBuilderFixture.hpp"
#include "screens/agents/AgentPlaygroundTab.hpp"
#include "screens/agents/OutputKindEditor.hpp"
#include "screens/agents/PropertyListEditor.hpp"
#include "support/LayoutChecks.hpp"
#include "support/Screenshots.hpp"
#include "ui/ElidedCheckBox.hpp"

namespace lumisk::app::test {
namespace {

// Fills the builder with a tool, an attached index, context fields, an object output and a
// finished rewrite, so that the sections have content when they are measured and drawn.
TEST_F(AgentBuilderFixture, ScreenshotsAtTheSmallestSizeAndAt1440x900)
{
    open();
    auto lookup = model::ToolDefinition::makeNew("lookupOrder");
    lookup.description = "Finds an order by its number and returns its status, items and delivery date.";
    auto refund = model::ToolDefinition::makeNew("issueRefund");
    state->setTools({lookup, refund});
    // This is edited as a local list and takes effect only through setRAGIndexes() below. The
    // first entry is one the new project already has; the second is added here and stays
    // unattached.
    auto indexes = state->ragIndexes();
    indexes[0].name = "Support handbook";
    model::SourceDocument source;
    source.name = "handbook.md";
    source.chunkCount = 42;
    indexes[0].sources = {source};
    indexes.push_back(model::RAGIndex(Uuid::make(), "Return policies"));
    state->setRAGIndexes(indexes);
    // Selects the agent explicitly, so the detail pane shows its builder whatever the changes
    // above did to the selection.
    state->selectItem(model::NavigatorSelection::agent(agentID));
    state->updateAgent(agentID, [&](model::Agent& a) {
        a.name = "Ticket triage";
        a.summary = "Routes each support ticket to the right queue";
        a.instructions =
            "Read the customer's message and decide which queue it belongs to. Use {{context.customerTier}} "
            "to judge urgency.";
        // The first name matches the placeholder used in the instructions; the second is declared
        // without being used there.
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
        // The tool and the index are linked by id, so these must be the ids of the objects stored
        // in the state above.
        a.toolIDs = {lookup.id};
        model::AgentRAGAttachment attachment;
        attachment.ragIndexID = indexes[0].id;
        attachment.topK = 5;
        attachment.threshold = 0.2;
        a.ragAttachments = {attachment};
    });
    settle();
    // Fetched again, because the page that open() stored may no longer be the one on show after
    // the selection. The instructions section belongs to the page and has to be fetched along with
    // it.
    page = qobject_cast<AgentBuilderView*>(window->content()->detail());
    ASSERT_NE(page, nullptr);
    instructions = page->instructions();

    server.enqueue(lumisk::test::ScriptedReply::text(
        R"({"instructions":"Classify the ticket into exactly one queue: billing, shipping or technical. )"
        R"(Treat {{context.customerTier}} = premium as urgent.","summary":"Named the queues and made urgency )"
        R"(explicit."})"));
    // The spy must be attached before the click, or a signal sent early would be missed and the
    // wait below would run out.
    QSignalSpy finished(instructions, &AgentInstructionsSection::refinementFinished);
    QTest::mouseClick(instructions->refineButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, 30000));
    settle();
    // The shots are meant to include the rewrite card, so without it there is no point in going
    // on.
    ASSERT_TRUE(instructions->rewriteCard()->isVisible());

    for (const auto& [size, name] : lumisk::test::reviewSizes(window)) {
        SCOPED_TRACE(utf8(name));
        window->resize(size);
        // The new size has to reach the layouts before anything is drawn or measured; otherwise
        // the checks would read the previous geometry.
        settle();
        saveShot(window, QStringLiteral("agent-builder-") + name + QStringLiteral("-properties"));
        saveShot(page->diagram(), QStringLiteral("agent-builder-") + name + QStringLiteral("-diagram"));
        // Comparing with an empty list, rather than checking for emptiness, makes a failure print
        // the entries that were found.
        EXPECT_EQ(lumisk::test::squeezedControls(page), std::vector<std::string>{});
        EXPECT_EQ(lumisk::test::overlappingNeighbours(page), std::vector<std::string>{});
        // The form must stay between its two width limits at both sizes, while the diagram has
        // only a lower limit and may take the remaining width.
        EXPECT_GE(page->formScroll()->width(), AgentBuilderView::kFormMinWidth);
        EXPECT_LE(page->formScroll()->width(), AgentBuilderView::kFormMaxWidth);
        EXPECT_GE(page->diagram()->width(), AgentBuilderView::kDiagramMinWidth);
        // The form fits its pane's width: nothing is cut at the right edge.
        EXPECT_LE(page->formScroll()->widget()->width(), page->formScroll()->viewport()->width());
        // The form is taller than one shot may show, so a second one is taken at its end.
        page->formScroll()->verticalScrollBar()->setValue(page->formScroll()->verticalScrollBar()->maximum());
        saveShot(window, QStringLiteral("agent-builder-") + name + QStringLiteral("-properties-end"));
        // Back to the top, so the next size's first shot doesn't start at the end of the form.
        page->formScroll()->verticalScrollBar()->setValue(0);
    }
}

// The Playground tab with a long answer (paragraphs and a run of 10,000 letters without a break
// point) at both sizes, at its top and scrolled down: the answer wraps within its block, the block
// within the page, and nothing is squeezed or overlaps.
TEST_F(AgentBuilderFixture, PlaygroundScreenshotsWithALongAnswer)
{
    open();
    state->updateAgent(agentID, [](model::Agent& a) {
        a.name = "Refund helper";
        // With plain text output the answer needs no structure, so the reply can be compared with
        // the shown text character by character.
        a.output = model::AgentOutputKind::text();
    });
    settle();
    page = qobject_cast<AgentBuilderView*>(window->content()->detail());
    ASSERT_NE(page, nullptr);
    page->setSelectedTab(screens::AgentBuilderTab::playground);
    screens::AgentPlaygroundTab* tab = page->playgroundTab();
    std::string answer;
    // Adds whole paragraphs until the text reaches 40,000 characters. A paragraph takes 90
    // characters plus the digits of its number, so the loop stops after number 431, at 40,066.
    for (int i = 0; answer.size() < 40000; ++i)
        answer += "Paragraph " + std::to_string(i) +
                  ": refunds are granted within thirty days of purchase when the receipt is shown.\n";
    // The run has no space to wrap at, so it can only fit if the view breaks inside a word. With
    // the closing line, the answer comes to 50,079 characters.
    answer += std::string(10000, 'W') + "\nThat is all.";
    server.enqueue(lumisk::test::ScriptedReply::text(answer));
    QTest::keyClicks(tab->sampleEditor(), QStringLiteral("May I have a refund?"));
    QTest::mouseClick(tab->runButton(), Qt::LeftButton);
    // The wait handles events while the request is under way; blocking here instead would keep the
    // window from receiving the reply.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->isRunningFor(agentID); }, 30000));
    settle();
    ui::LongTextView* output = tab->outputLabel();
    ASSERT_TRUE(output->isVisible());
    // The view must hold the complete answer, so a shortened text can't be the reason why the
    // layout checks pass.
    EXPECT_EQ(output->text(), QString::fromStdString(answer));
    QScrollArea* scroller = lumisk::test::enclosingScrollArea(output);
    ASSERT_NE(scroller, nullptr);
    for (const auto& [size, name] : lumisk::test::reviewSizes(window)) {
        SCOPED_TRACE(utf8(name));
        window->resize(size);
        settle();
        // The previous size leaves the page scrolled to its end, so the position is reset before
        // the shot from the top.
        scroller->verticalScrollBar()->setValue(0);
        saveShot(window, QStringLiteral("agent-playground-") + name + QStringLiteral("-long-answer"));
        EXPECT_LE(scroller->widget()->width(), scroller->viewport()->width());
        // The block's position is relative to its own parent. Mapping it into the scrolled page
        // puts its right edge and the page's width in the same coordinates.
        const QRect block(tab->outputBlock()->mapTo(scroller->widget(), QPoint(0, 0)),
                          tab->outputBlock()->size());
        EXPECT_LE(block.right(), scroller->widget()->width());
        // Completes the chain of widths: text within block, block within page, page within the
        // visible area. A break in one link would cut the text off even if the others held.
        EXPECT_LE(output->width(), tab->outputBlock()->width());
        EXPECT_EQ(lumisk::test::squeezedControls(tab), std::vector<std::string>{});
        EXPECT_EQ(lumisk::test::overlappingNeighbours(tab), std::vector<std::string>{});
        // Down to the long run and to the end.
        const QPoint run = output->mapTo(scroller->widget(),
                                         QPoint(0, output->height() - 40 * output->fontMetrics().height()));
        // The target lies 40 text lines above the end of the answer, which is 640 pixels for a
        // line height of 16, to bring the long run into view. It was mapped into the page, so its
        // y can serve directly as the scroll position.
        scroller->verticalScrollBar()->setValue(run.y());
        saveShot(window, QStringLiteral("agent-playground-") + name + QStringLiteral("-long-answer-run"));
        scroller->verticalScrollBar()->setValue(scroller->verticalScrollBar()->maximum());
        saveShot(window, QStringLiteral("agent-playground-") + name + QStringLiteral("-long-answer-end"));
    }
}

// Long names of an index, a tool and a flow-context field are cut or wrapped inside the form's pane:
// the form is never wider than its pane, so every control of the Properties tab stays in sight.
TEST_F(AgentBuilderFixture, LongNamesKeepEveryControlInThePane)
{
    // Names of 118 characters go into the places where a user can enter one, and the form is then
    // checked at both sizes for width, cut text and controls out of reach.
    open();
    QString indexName = QStringLiteral("Customer support handbook with every return policy");
    while (indexName.size() < 118) indexName += QStringLiteral(" and its regional exceptions");
    // The loop adds whole phrases and overshoots, from 50 characters to 78, 106 and 134, and the
    // cut then gives exactly 118.
    indexName.truncate(118);
    QString toolName = QStringLiteral("lookup");
    while (toolName.size() < 118) toolName += QStringLiteral("OrderStatusInTheWarehouse");
    // Five additions take this name from 6 to 131 characters before the cut. Unlike the index name
    // it has no spaces, so it can't be wrapped between words.
    toolName.truncate(118);
    state->setTools({model::ToolDefinition::makeNew(utf8(toolName))});
    auto indexes = state->ragIndexes();
    indexes[0].name = utf8(indexName);
    model::SourceDocument source;
    source.name = "handbook.md";
    // The count becomes the suffix of the check box's label, which must stay readable when the
    // name before it is cut.
    source.chunkCount = 1234;
    indexes[0].sources = {source};
    state->setRAGIndexes(indexes);
    state->updateAgent(agentID, [&](model::Agent& a) {
        // The tool's name doubles as a context field name, so the unbroken text is tried in that
        // section as well.
        a.contextFieldNames = {utf8(toolName)};
        model::AgentRAGAttachment attachment;
        attachment.ragIndexID = indexes[0].id;
        attachment.topK = 5;
        a.ragAttachments = {attachment};
    });
    settle();
    PropertyListEditor* input = page->inputSection()->inputEditor();
    ASSERT_NE(input, nullptr);
    // Adds the input property whose row is looked up as row 0 in the reachability check below.
    click(input->addButton());
    ASSERT_EQ(agent().input.size(), 1u);
    // The cast gives access to the shown, shortened text, which a plain check box doesn't offer.
    // It yields null for another kind of widget, hence the check.
    auto* indexBox = qobject_cast<ui::ElidedCheckBox*>(page->knowledgeSection()->rows().at(0).box);
    ASSERT_NE(indexBox, nullptr);
    // setTools() put exactly one tool in the list, and the size must be confirmed before the first
    // entry is taken.
    ASSERT_EQ(page->toolsSection()->boxes().size(), 1u);
    auto* toolBox = qobject_cast<ui::ElidedCheckBox*>(page->toolsSection()->boxes()[0].second);
    ASSERT_NE(toolBox, nullptr);

    for (const auto& [size, name] : lumisk::test::reviewSizes(window)) {
        SCOPED_TRACE(utf8(name));
        window->resize(size);
        settle();
        QScrollArea* form = page->formScroll();
        EXPECT_LE(form->widget()->width(), form->viewport()->width());
        // A maximum of 0 means there is nothing to scroll to sideways, so no part of the form is
        // hidden at the right.
        EXPECT_EQ(form->horizontalScrollBar()->maximum(), 0);
        // The box's label keeps its whole text; what it shows is cut, the chunk count whole.
        EXPECT_EQ(indexBox->text(), indexName + QStringLiteral(" \u00b7 1234 chunks"));
        EXPECT_TRUE(indexBox->isElided());
        // The ellipsis stands directly before the suffix, so the cut falls at the end of the name.
        // Cutting the label as a whole would lose the chunk count first.
        EXPECT_TRUE(indexBox->shownText().endsWith(QStringLiteral("\u2026 \u00b7 1234 chunks")));
        // The tooltip is how a user can still read the complete name once it is cut.
        EXPECT_EQ(indexBox->toolTip(), indexBox->text());
        EXPECT_TRUE(toolBox->isElided());
        EXPECT_EQ(lumisk::test::squeezedControls(page), std::vector<std::string>{});
        EXPECT_EQ(lumisk::test::textPastRightEdge(page), std::vector<std::string>{});
        // Row 0 belongs to the index attached above, so its Top-K and Threshold fields are there
        // to be reached.
        const auto& attachment = page->knowledgeSection()->rows().at(0);
        // Each control is paired with a readable name, so a failure can say which one is out of
        // reach. The list runs through the sections of the form, since one wide row could push the
        // controls of the others out of sight.
        EXPECT_EQ(lumisk::test::unreachableControls(
                      {{"Instructions", instructions->editor()},
                       {"token count", instructions->tokenLabel()},
                       {"Insert Context Field", instructions->contextMenuButton()},
                       {"Refine Instructions", instructions->refineButton()},
                       {"context field", page->contextSection()->nameField()},
                       {"input type", input->row(0)->findChild<QComboBox*>()},
                       {"Add Property", input->addButton()},
                       {"output Edit", page->outputSection()->outputEditor()->editButton()},
                       {"tool", toolBox},
                       {"index", indexBox},
                       {"Top-K", attachment.topK},
                       {"Threshold", attachment.threshold}}),
                  std::vector<std::string>{});
        page->formScroll()->verticalScrollBar()->setValue(page->formScroll()->verticalScrollBar()->maximum());
        saveShot(window, QStringLiteral("agent-builder-") + name + QStringLiteral("-long-names"));
        // Returns to the top, so the next size is measured from the same starting position.
        page->formScroll()->verticalScrollBar()->setValue(0);
    }
}

}  // namespace
}  // namespace lumisk::app::test

// Renders the flow editor to PNG files under the build folder (screenshots/) for review: the flow
// section and a node's section, at the window's minimum size and at 1440 × 900, and checks that no
// button or label of the editor is squeezed below the size its text needs.

#include <QAbstractButton>
#include <QDir>
#include <QLabel>

#include "FlowEditorFixture.hpp"
#include "support/LayoutChecks.hpp"

namespace lumisk::app::test {
namespace {

// Buttons and one-line labels of the editor narrower or lower than their text needs.
std::vector<std::string> squeezed(QWidget* root)
{
    std::vector<std::string> found;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(root) || widget->width() == 0) continue;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (label->wordWrap() || label->text().isEmpty()) continue;
            text = label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            if (button->text().isEmpty()) continue;
            text = button->text();
        } else {
            continue;
        }
        const QSize needed = widget->minimumSizeHint();
        if (widget->width() < needed.width() || widget->height() < needed.height())
            found.push_back(utf8(text));
    }
    return found;
}

TEST_F(FlowEditorFixture, ScreenshotsAtTheSmallestSizeAndAt1440x900)
{
    open();
    state->renameFlow(flowID, "Support triage");
    model::Agent agent = model::Agent::makeNew("Classifier");
    agent.output = model::AgentOutputKind::object({});
    state->setAgents({agent});
    const Uuid agentNode = addNode(model::AgentNode{agent.id});
    const Uuid branch = addNode(model::BranchNode{"priority", model::WireBranchOperator::equals, "high"});
    const Uuid urgent = addNode(model::EndNode{"urgent", true});
    flows::connect(*state, flowID, startID(), std::nullopt, agentNode);
    flows::connect(*state, flowID, agentNode, std::nullopt, branch);
    flows::connect(*state, flowID, branch, "true", urgent);
    wire::AgentProperty context;
    context.name = "customerTier";
    context.description = "Tier of the customer's plan";
    flows::setContextFields(*state, flowID, {context});
    settle();

    for (const auto& [size, name] : lumisk::test::reviewSizes(window)) {
        SCOPED_TRACE(utf8(name));
        window->resize(size);
        state->setCanvasSelection(std::nullopt);
        saveShot(window, QStringLiteral("flow-editor-") + name + QStringLiteral("-flow"));
        EXPECT_EQ(squeezed(editor), std::vector<std::string>{});
        EXPECT_GE(editor->inspector()->width(), FlowEditorView::kMinInspectorWidth);
        EXPECT_GE(editor->canvas()->width(), FlowEditorView::kMinCanvasWidth);
        selectNode(branch);
        saveShot(window, QStringLiteral("flow-editor-") + name + QStringLiteral("-branch"));
        EXPECT_EQ(squeezed(editor), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace lumisk::app::test

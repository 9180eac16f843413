#include "screens/flows/canvas/FlowNodeLook.hpp"

#include <QStringList>
#include <variant>

#include "flows/FlowEditing.hpp"
#include "screens/flows/FlowNodeTitles.hpp"
#include "ui/Colors.hpp"
#include "ui/Labels.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;

QColor canvasPaper()
{
    return Colors::over(Colors::faded(Colors::primary(), 0.02), Colors::windowBackground());
}

QString branchConditionText(const model::BranchNode& branch)
{
    const QString field = branch.field.empty() ? QStringLiteral("field") : qs(branch.field);
    QString sign;
    switch (branch.op) {
        case model::WireBranchOperator::isEmpty:
            return field + QStringLiteral(" is empty");
        case model::WireBranchOperator::equals:
            sign = QStringLiteral("=");
            break;
        case model::WireBranchOperator::contains:
            sign = QStringLiteral("contains");
            break;
        case model::WireBranchOperator::greaterThan:
            sign = QStringLiteral(">");
            break;
        case model::WireBranchOperator::lessThan:
            sign = QStringLiteral("<");
            break;
    }
    // The value as stored: an empty one leaves the trailing space.
    return field + QLatin1Char(' ') + sign + QLatin1Char(' ') + qs(branch.value);
}

FlowNodeLook flowNodeLook(const model::FlowNode& node, const model::Flow& flow, const model::AppState& state)
{
    FlowNodeLook look;
    look.title = singleLine(qs(nodeTitle(node, state)));
    look.hasPorts = !flows::outputPorts(node, state).empty();
    struct Kind {
        const model::Flow& flow;
        const model::AppState& state;
        FlowNodeLook& look;
        void operator()(const model::StartNode&) const
        {
            look.symbol = QStringLiteral("play.circle.fill");
            look.color = Colors::green();
            QStringList names;
            for (const auto& property : flow.startInput) names << qs(property.name);
            look.subtitle = names.join(QStringLiteral(", "));
        }
        void operator()(const model::AgentNode& agentNode) const
        {
            look.symbol = QStringLiteral("sparkles");
            look.color = Colors::purple();
            const model::Agent* agent = state.agent(agentNode.agentID);
            if (!agent) return;
            switch (agent->output.kind()) {
                case model::AgentOutputKind::Kind::text:
                    look.subtitle = QStringLiteral("Text");
                    break;
                case model::AgentOutputKind::Kind::enumeration:
                    look.subtitle = QStringLiteral("Enum");
                    break;
                case model::AgentOutputKind::Kind::object:
                    look.subtitle = QStringLiteral("Object");
                    break;
            }
            look.hasRagBadge = !agent->ragAttachments.empty();
        }
        void operator()(const model::BranchNode& branch) const
        {
            look.symbol = QStringLiteral("arrow.triangle.branch");
            look.color = Colors::orange();
            look.subtitle = branchConditionText(branch);
        }
        void operator()(const model::ToolNode&) const
        {
            look.symbol = QStringLiteral("wrench.and.screwdriver.fill");
            look.color = Colors::pink();
            look.subtitle = QStringLiteral("mock data");
        }
        void operator()(const model::EndNode& end) const
        {
            look.symbol = QStringLiteral("flag.checkered");
            look.color = Colors::blue();
            look.subtitle = end.carriesOutput ? QStringLiteral("carries value") : QStringLiteral("no value");
        }
    };
    std::visit(Kind{flow, state, look}, node.kind);
    return look;
}

}  // namespace lumisk::screens

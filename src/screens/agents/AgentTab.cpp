/*
 * Holds the id of the agent a tab shows and turns two events into virtual calls: a change of the
 * project's agents, and the arrival of a different id.
 */
#include "screens/agents/AgentTab.hpp"

#include <QScrollArea>
#include <QVBoxLayout>

#include "model/AppState.hpp"
#include "screens/agents/AgentPlaygroundParts.hpp"

namespace lumisk::screens {

AgentTab::AgentTab(model::AppState& state, const Uuid& agentId, QWidget* parent)
    : QWidget(parent), state_(&state), agentID_(agentId)
{
    connect(&state, &model::AppState::changed, this, [this](model::AppState::Field field) {
        if (field == model::AppState::Field::agents) agentsChanged();
    });
}

void AgentTab::setAgentId(const QUuid& agentId)
{
    setAgentId(uuidOf(agentId));
}

void AgentTab::setAgentId(const Uuid& agentId)
{
    // The same id again is no switch, so the subclass isn't told. A new id is stored first, so
    // agentSwitched() already reads it from agentID_.
    if (agentId == agentID_) return;
    agentID_ = agentId;
    agentSwitched();
}

QVBoxLayout* AgentTab::makeScrollingColumn(int spacing)
{
    // Installs the tab's own layout, of which a widget has one: call it once per tab.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(spacing);
    return column;
}

}  // namespace lumisk::screens

#pragma once
// What the agent builder's Playground and Evaluation tabs share: the project they work in, the agent
// they show (the page hands them another by id), and a page that scrolls their content.
//
// GUI thread only.

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include "lumisk/core/Uuid.hpp"

class QVBoxLayout;

namespace lumisk::model {
class AppState;
}

namespace lumisk::screens {

class AgentTab : public QWidget {
    Q_OBJECT

public:
    void setAgentId(const QUuid& agentId);
    void setAgentId(const Uuid& agentId);
    const Uuid& agentId() const { return agentID_; }

protected:
    AgentTab(model::AppState& state, const Uuid& agentId, QWidget* parent);

    // The content's column, `spacing` apart, in a page that fills the tab and scrolls vertically.
    QVBoxLayout* makeScrollingColumn(int spacing);
    // The project's agents changed.
    virtual void agentsChanged() = 0;
    // The tab was handed another agent.
    virtual void agentSwitched() = 0;

    QPointer<model::AppState> state_;
    Uuid agentID_;
};

}  // namespace lumisk::screens

#pragma once
// The page on which one agent is authored, tried and evaluated: a header (the agent's name and
// one-line summary, and how many flows use it) above the tabs Properties (the agent's form beside
// the "HOW THIS AGENT RUNS" diagram), Playground and Evaluation. While no agent has its id the page
// shows only "Agent Not Found".
//
// One page serves the window while agents are selected: the shell hands it each agent chosen
// (showItem). The tab and the editor height carry over to the next agent; the refinement state is
// kept per agent, and the form's editors follow the agent shown. The tabs are kept in a stack, so
// switching tabs keeps their state. Nothing of this view state is saved or undone; every change of
// the agent is an edit of the document ending with a checkpoint. GUI thread only.

#include <QPointer>
#include <QWidget>

#include "app/PageFactory.hpp"
#include "lumisk/core/Uuid.hpp"
#include "model/AppState.hpp"
#include "model/ChangeWatcher.hpp"
#include "screens/agents/AgentBuilderEdits.hpp"

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QScrollArea;
class QSplitter;
class QStackedWidget;

namespace lumisk::screens {

class AgentContextSection;
class AgentDiagramView;
class AgentEvaluationTab;
class AgentInstructionsSection;
class AgentKnowledgeSection;
class AgentPlaygroundTab;
class AgentSchemaSection;
class AgentToolsSection;

class AgentBuilderView : public QWidget, public app::ItemPage {
    Q_OBJECT

public:
    static constexpr int kFormMinWidth = 320, kFormIdealWidth = 420, kFormMaxWidth = 640;
    static constexpr int kDiagramMinWidth = 280;
    static constexpr int kTabPickerMaxWidth = 360;

    AgentBuilderView(model::AppState* state, const Uuid& agentID, QWidget* parent = nullptr);
    ~AgentBuilderView() override;

    void showItem(const Uuid& id) override;
    const Uuid& agentID() const { return agentID_; }

    AgentBuilderTab selectedTab() const { return selectedTab_; }
    void setSelectedTab(AgentBuilderTab tab);

    // Runs a refresh the document asked for now (tests read the page right after an edit).
    void flush();

    bool isShowingNotFound() const;
    QWidget* notFoundState() const { return notFound_; }
    QLineEdit* nameField() const { return name_; }
    QLineEdit* summaryField() const { return summary_; }
    QLabel* usageLabel() const { return usage_; }
    QAbstractButton* tabButton(AgentBuilderTab tab) const;
    QStackedWidget* tabs() const { return tabs_; }
    QSplitter* split() const { return split_; }
    QScrollArea* formScroll() const { return formScroll_; }
    AgentInstructionsSection* instructions() const { return instructions_; }
    AgentContextSection* contextSection() const { return context_; }
    AgentSchemaSection* inputSection() const { return input_; }
    AgentSchemaSection* outputSection() const { return output_; }
    AgentToolsSection* toolsSection() const { return tools_; }
    AgentKnowledgeSection* knowledgeSection() const { return knowledge_; }
    AgentDiagramView* diagram() const { return diagram_; }
    // The Playground and Evaluation tabs' pages.
    AgentPlaygroundTab* playgroundTab() const { return playground_; }
    AgentEvaluationTab* evaluationTab() const { return evaluation_; }

    // "Not used in any flow yet", or "Used in n flow(s)".
    static QString usageText(std::size_t flowCount);

private:
    QWidget* buildHeader();
    QWidget* buildTabPicker();
    QWidget* buildPropertiesTab();
    void refresh(const model::Changes& changes);
    void refreshAll();

    QPointer<model::AppState> state_;
    Uuid agentID_;
    AgentBuilderTab selectedTab_ = AgentBuilderTab::properties;
    model::ChangeWatcher* watcher_;

    QStackedWidget* page_;
    QWidget* notFound_;
    QWidget* content_;
    QLineEdit* name_;
    QLineEdit* summary_;
    QLabel* usage_;
    QButtonGroup* tabGroup_;
    QStackedWidget* tabs_;
    QSplitter* split_;
    QScrollArea* formScroll_;
    AgentInstructionsSection* instructions_;
    AgentContextSection* context_;
    AgentSchemaSection* input_;
    AgentSchemaSection* output_;
    AgentToolsSection* tools_;
    AgentKnowledgeSection* knowledge_;
    AgentDiagramView* diagram_;
    AgentPlaygroundTab* playground_;
    AgentEvaluationTab* evaluation_;
};

// Shows the page when the navigator selects an agent.
void registerAgentBuilderPage();

}  // namespace lumisk::screens

#pragma once
// The controls laid over the canvas that neither move nor scale with it: the add-node palette at
// the bottom, the zoom controls at the bottom trailing corner, and the port-choice card.

#include <QFrame>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/AppState.hpp"
#include "screens/flows/canvas/FlowCanvasScene.hpp"

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace lumisk::screens {

// "Agent", "Branch", "Tool" and "End": each adds a node to the shown flow on a grid of four
// columns, 220 apart, rows 150 apart, from (140, 140), by the flow's node count.
class FlowNodePalette : public QFrame {
    Q_OBJECT

public:
    FlowNodePalette(model::AppState* state, QWidget* parent);
    void setFlowID(const Uuid& flowID) { flowID_ = flowID; }

    // In a narrow canvas the buttons show their symbols alone, their titles as tooltips.
    void setCompact(bool compact);
    bool isCompact() const { return isCompact_; }

    // Where the next node lands in a flow of n nodes.
    static model::Point placeFor(std::size_t nodeCount);

    QPushButton* agentButton() const { return agent_; }
    QPushButton* branchButton() const { return branch_; }
    QPushButton* toolButton() const { return tool_; }
    QPushButton* endButton() const { return end_; }
    QMenu* agentMenu() const { return agentMenu_; }
    QMenu* toolMenu() const { return toolMenu_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void add(model::FlowNodeKind kind);
    void fillAgentMenu();
    void fillToolMenu();

    model::AppState* state_;
    Uuid flowID_;
    QPushButton* agent_ = nullptr;
    QPushButton* branch_ = nullptr;
    QPushButton* tool_ = nullptr;
    QPushButton* end_ = nullptr;
    QMenu* agentMenu_ = nullptr;
    QMenu* toolMenu_ = nullptr;
    bool isCompact_ = false;
};

// Zoom out, the percentage (a click resets zoom and pan), zoom in.
class FlowZoomControls : public QFrame {
    Q_OBJECT

public:
    explicit FlowZoomControls(QWidget* parent);
    void setZoom(double zoom);
    // The label's text for a committed zoom: the percentage truncated toward zero.
    static QString percentText(double zoom);

    QToolButton* zoomOutButton() const { return out_; }
    QToolButton* zoomInButton() const { return in_; }
    QToolButton* percentButton() const { return percent_; }

signals:
    void zoomOutClicked();
    void zoomInClicked();
    void resetClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QToolButton* out_ = nullptr;
    QToolButton* percent_ = nullptr;
    QToolButton* in_ = nullptr;
};

// "Connect <source> → <target> as:" and one button per port, then "Cancel".
class FlowPortChoiceCard : public QFrame {
    Q_OBJECT

public:
    explicit FlowPortChoiceCard(QWidget* parent);
    void showChoice(const PendingPortChoice& choice, const QString& sourceTitle, const QString& targetTitle);
    const std::optional<PendingPortChoice>& choice() const { return choice_; }
    QLabel* textLabel() const { return text_; }
    // The port buttons in port order, then Cancel.
    std::vector<QPushButton*> buttons() const;

signals:
    void portChosen(const lumisk::screens::PendingPortChoice& choice, const std::optional<std::string>& port);
    void cancelled();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<PendingPortChoice> choice_;
    QLabel* text_ = nullptr;
    QWidget* buttonRow_ = nullptr;
};

}  // namespace lumisk::screens

#pragma once
// "HOW THIS AGENT RUNS": a read-only picture of one agent's definition — the Input node, the model
// node with the attached knowledge indexes feeding it from the left and the attached tools on its
// right, and the Output node, joined by arrows — in an area that scrolls both ways. It keeps no
// state: setContent() draws it afresh from the three values it is given. GUI thread only.

#include <QFrame>
#include <QString>
#include <QStringList>
#include <vector>

#include "model/AgentRecords.hpp"
#include "model/RAGIndex.hpp"

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace lumisk::screens {

// One card of the diagram: a header (the symbol in the tint, the title) above its lines.
class AgentDiagramNode : public QFrame {
    Q_OBJECT

public:
    static constexpr int kMinWidth = 150, kMaxWidth = 220, kInset = 10;

    AgentDiagramNode(const QString& symbol, const QColor& tint, const QString& title,
                     QWidget* parent = nullptr);

    const QString& symbol() const { return symbol_; }
    QString title() const;
    // The texts of the body, top to bottom, as given (before any cut).
    const QStringList& lines() const { return lines_; }

    // A one-line text of the body, cut with an ellipsis when the card is too narrow.
    void addLine(const QString& text);
    // A text of at most `maxLines` lines, the last cut with an ellipsis.
    void addWrappedText(const QString& text, int maxLines);
    // Space between the groups of the body (the model node's token line and placeholders).
    void addGap(int pixels);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // At least kMinWidth and what the body needs, at most kMaxWidth: a diagram too wide for its area
    // scrolls instead of squeezing its cards.
    void updateMinimumWidth();

    QString symbol_;
    QColor tint_;
    QLabel* title_;
    QVBoxLayout* body_;
    QStringList lines_;
};

class AgentDiagramView : public QWidget {
    Q_OBJECT

public:
    explicit AgentDiagramView(QWidget* parent = nullptr);

    void setContent(const model::Agent& agent, const std::vector<model::ToolDefinition>& tools,
                    const std::vector<model::RAGIndex>& ragIndexes);

    // The project's tools, in project order, whose id the agent lists; ids of no tool add nothing.
    static std::vector<const model::ToolDefinition*> attachedTools(
        const model::Agent& agent, const std::vector<model::ToolDefinition>& tools);

    QScrollArea* scrollArea() const { return scroll_; }
    QLabel* titleLabel() const { return title_; }
    AgentDiagramNode* inputNode() const { return input_; }
    AgentDiagramNode* modelNode() const { return model_; }
    AgentDiagramNode* outputNode() const { return output_; }
    const std::vector<AgentDiagramNode*>& knowledgeNodes() const { return knowledge_; }
    const std::vector<AgentDiagramNode*>& toolNodes() const { return tools_; }
    // The knowledge column with its "arrow.right", and the tools' "arrow.left.arrow.right" with
    // their column; each null while the agent has none.
    QWidget* knowledgeColumn() const { return knowledgeColumn_; }
    QWidget* toolColumn() const { return toolColumn_; }

private:
    QScrollArea* scroll_;
    QWidget* canvas_;
    QLabel* title_;
    QVBoxLayout* stack_;
    QWidget* drawing_ = nullptr;
    AgentDiagramNode* input_ = nullptr;
    AgentDiagramNode* model_ = nullptr;
    AgentDiagramNode* output_ = nullptr;
    std::vector<AgentDiagramNode*> knowledge_;
    std::vector<AgentDiagramNode*> tools_;
    QWidget* knowledgeColumn_ = nullptr;
    QWidget* toolColumn_ = nullptr;
};

}  // namespace lumisk::screens

/*
 * Draws an agent as a column of cards: input, then a row with the model between its knowledge and
 * its tools, then output, with arrows between them. setContent() throws the previous drawing away
 * and builds a new one under a single parent widget, so deleting that parent removes every card.
 * The title stays, as it belongs to the canvas. Each card collects its lines through the add
 * functions, which also record the text in lines_ and adjust the card's minimum width. The view
 * holds no reference to the agent, so a changed agent shows up after the next setContent().
 */
#include "screens/agents/AgentDiagramView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "lumisk/text/Text.hpp"
#include "screens/agents/AgentBuilderEdits.hpp"
#include "ui/ClampedText.hpp"
#include "ui/Colors.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/Text.hpp"
#include "ui/WholeText.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;

namespace {

// The diagram's backdrop: the text colour at a trace of opacity.
class DiagramCanvas : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The opaque base comes first; the second fill is 1.5 % of the text colour over it and
        // could not hide what lay beneath.
        painter.fillRect(rect(), Colors::windowBackground());
        painter.fillRect(rect(), Colors::faded(Colors::primary(), 0.015));
    }
};

QLabel* symbolLabel(const QString& symbol, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(Icons::pixmap(symbol, size, Colors::secondary()));
    // A pixmap cannot tell which symbol it was made from, so the name is kept beside it.
    label->setProperty("symbol", symbol);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QString propertyLine(const model::AgentProperty& property)
{
    return qs(property.name) + QStringLiteral(": ") + qs(property.kind.typeLabel());
}

}  // namespace

// The body layout starts out empty and is filled by addLine(), addWrappedText() and addGap(). The
// title is cut to the card's width, with the whole of it in the tooltip.
AgentDiagramNode::AgentDiagramNode(const QString& symbol, const QColor& tint, const QString& title,
                                   QWidget* parent)
    : QFrame(parent), symbol_(symbol), tint_(tint)
{
    setMaximumWidth(kMaxWidth);
    // The height is fixed to what the content asks for, so spare space in the column does not
    // stretch a card.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kInset, kInset, kInset, kInset + 1);  // one more for the shadow
    column->setSpacing(6);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    auto* icon = new QLabel(this);
    icon->setPixmap(Icons::pixmap(symbol, 12, tint));
    header->addWidget(icon, 0, Qt::AlignVCenter);
    title_ = new ElidedLabel(title, Qt::ElideRight, this);
    title_->setFont(Fonts::labelText());
    title_->setToolTip(plainToolTip(title));
    header->addWidget(title_, 1, Qt::AlignVCenter);
    column->addLayout(header);
    body_ = new QVBoxLayout;
    body_->setSpacing(2);
    column->addLayout(body_);
    updateMinimumWidth();
}

// Fits the card's minimum to its content, held between kMinWidth and kMaxWidth. It runs after each
// added line or text because the layout's need may have grown, and it requires the layout to be
// installed.
void AgentDiagramNode::updateMinimumWidth()
{
    setMinimumWidth(std::clamp(layout()->minimumSize().width(), kMinWidth, kMaxWidth));
}

QString AgentDiagramNode::title() const
{
    return title_->text();
}

void AgentDiagramNode::addLine(const QString& text)
{
    // Keeps the full text, while the label may show it shortened.
    lines_.push_back(text);
    auto* line = new ElidedLabel(text, Qt::ElideRight, this);
    line->setFont(Fonts::caption2());
    setTextColor(line, Colors::secondary());
    body_->addWidget(line);
    updateMinimumWidth();
}

void AgentDiagramNode::addWrappedText(const QString& text, int maxLines)
{
    lines_.push_back(text);
    // Laid out at the node's widest, so the node's height follows its lines.
    const ClampedText clamped(text, Fonts::caption2(), kMaxWidth - 2 * kInset, maxLines);
    auto* label = secondaryLabel(clamped.lines().join(QLatin1Char('\n')), Fonts::caption2(), this);
    // A text that was cut offers its whole through WholeTextAccess; one that fits has just a plain
    // tooltip.
    if (clamped.isCut())
        WholeTextAccess::attach(
            label, [whole = WholeText(text)] { return whole; }, [] { return true; });
    else
        label->setToolTip(plainToolTip(text));
    body_->addWidget(label);
    updateMinimumWidth();
}

void AgentDiagramNode::addGap(int pixels)
{
    // The layout adds its own spacing between the lines on either side of the gap, so that part is
    // taken off. With a spacing of 2, addGap(4) inserts 2 and the lines end up 4 pixels apart.
    body_->addSpacing(pixels - body_->spacing());
}

void AgentDiagramNode::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel on each side keeps the border inside the widget, and the bottom gives up one
    // more for the shadow. In a node 100 pixels high the card ends at 98.5 and its shadow, moved
    // down by 1, at 99.5.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
    QPainterPath shadow;
    shadow.addRoundedRect(card.translated(0, 1), 8, 8);
    painter.fillPath(shadow, QColor(0, 0, 0, 15));
    QPainterPath shape;
    shape.addRoundedRect(card, 8, 8);
    // Covers the shadow except for the strip below the card. The border follows last, and as no
    // brush is set, drawPath() draws the outline alone.
    painter.fillPath(shape, Colors::windowBackground());
    painter.setPen(QPen(Colors::faded(tint_, 0.35), 1));
    painter.drawPath(shape);
}

AgentDiagramView::AgentDiagramView(QWidget* parent) : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The canvas grows with the view, and when the cards need more room than there is, the scroll
    // bars appear.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    canvas_ = new DiagramCanvas;
    canvas_->setObjectName(QStringLiteral("agentDiagramCanvas"));
    auto* canvasColumn = new QVBoxLayout(canvas_);
    canvasColumn->setContentsMargins(28, 28, 28, 28);
    // Holds the title, the space below it and the current drawing. The stretch after it in the
    // canvas's column keeps them at the top.
    stack_ = new QVBoxLayout;
    stack_->setSpacing(0);
    canvasColumn->addLayout(stack_);
    canvasColumn->addStretch(1);
    title_ = secondaryLabel(QStringLiteral("HOW THIS AGENT RUNS"), Fonts::labelText(), canvas_);
    title_->setAlignment(Qt::AlignCenter);
    // 360 less the two margins of 28 is 304, so the canvas as a whole asks for at least 360
    // pixels.
    title_->setMinimumWidth(360 - 2 * 28);
    stack_->addWidget(title_, 0, Qt::AlignHCenter);
    stack_->addSpacing(16);
    scroll_->setWidget(canvas_);
    outer->addWidget(scroll_);
}

// The result follows the order of `tools`, not of the agent's ids, and an id without a tool is
// left out: ids B, A, X with tools A, B, C give A, B. The pointers lead into `tools` and are good
// while that vector stays unchanged.
std::vector<const model::ToolDefinition*> AgentDiagramView::attachedTools(
    const model::Agent& agent, const std::vector<model::ToolDefinition>& tools)
{
    std::vector<const model::ToolDefinition*> attached;
    for (const auto& tool : tools)
        if (std::find(agent.toolIDs.begin(), agent.toolIDs.end(), tool.id) != agent.toolIDs.end())
            attached.push_back(&tool);
    return attached;
}

void AgentDiagramView::setContent(const model::Agent& agent, const std::vector<model::ToolDefinition>& tools,
                                  const std::vector<model::RAGIndex>& ragIndexes)
{
    // Drawn afresh each time: a handful of cards, and nothing in them keeps state.
    delete drawing_;
    // The lists and column pointers referred to widgets that went with the old drawing. The
    // columns stay null unless they are built below, which is how an agent without knowledge or
    // tools is told apart.
    knowledge_.clear();
    tools_.clear();
    knowledgeColumn_ = nullptr;
    toolColumn_ = nullptr;
    drawing_ = new QWidget(canvas_);
    auto* column = new QVBoxLayout(drawing_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto addArrow = [&] {
        column->addSpacing(6);
        column->addWidget(symbolLabel(QStringLiteral("arrow.down"), 12, drawing_), 0, Qt::AlignHCenter);
        column->addSpacing(6);
    };

    input_ = new AgentDiagramNode(QStringLiteral("play.circle.fill"), Colors::green(),
                                  QStringLiteral("Input"), drawing_);
    for (const auto& property : agent.input) input_->addLine(propertyLine(property));
    // An empty list still gets one line, so the card says what is missing instead of showing a
    // bare title.
    if (agent.input.empty()) input_->addLine(QStringLiteral("No input fields yet"));
    column->addWidget(input_, 0, Qt::AlignHCenter);
    addArrow();

    auto* middle = new QWidget(drawing_);
    middle->setObjectName(QStringLiteral("agentDiagramModelRow"));
    auto* row = new QHBoxLayout(middle);
    row->setContentsMargins(0, 0, 0, 0);
    // The row is filled from left to right: knowledge with an arrow towards the model, the model,
    // then the tools behind a two-way arrow.
    row->setSpacing(10);
    if (!agent.ragAttachments.empty()) {
        knowledgeColumn_ = new QWidget(middle);
        knowledgeColumn_->setObjectName(QStringLiteral("agentDiagramKnowledge"));
        auto* side = new QHBoxLayout(knowledgeColumn_);
        side->setContentsMargins(0, 0, 0, 0);
        side->setSpacing(10);
        auto* nodes = new QVBoxLayout;
        nodes->setSpacing(8);
        for (const auto& attachment : agent.ragAttachments) {
            // Looked up among the indexes passed in. An attachment whose index is gone gets no
            // card, so knowledge_ can be shorter than the agent's list of attachments.
            const model::RAGIndex* index = model::AppState::item(attachment.ragIndexID, ragIndexes);
            if (!index) continue;
            auto* node = new AgentDiagramNode(QStringLiteral("books.vertical.fill"), Colors::teal(),
                                              qs(index->name), knowledgeColumn_);
            // With a topK of 5 and recorded chunk counts of 80 and 40, the line reads "top-5 · 120
            // chunks".
            node->addLine(QStringLiteral("top-") + QString::number(static_cast<long long>(attachment.topK)) +
                          QStringLiteral(" \u00b7 ") +
                          QString::number(static_cast<long long>(recordedChunkTotal(*index))) +
                          QStringLiteral(" chunks"));
            nodes->addWidget(node, 0, Qt::AlignHCenter);
            knowledge_.push_back(node);
        }
        side->addLayout(nodes);
        side->addWidget(symbolLabel(QStringLiteral("arrow.right"), 10, knowledgeColumn_), 0,
                        Qt::AlignVCenter);
        row->addWidget(knowledgeColumn_, 0, Qt::AlignVCenter);
    }

    const QString name = qs(agent.name);
    // An agent whose name has been cleared would give a card without a title, so "Model" stands
    // in.
    model_ = new AgentDiagramNode(QStringLiteral("sparkles"), Colors::purple(),
                                  name.isEmpty() ? QStringLiteral("Model") : name, middle);
    model_->addLine(QStringLiteral("~") +
                    QString::number(static_cast<long long>(text::estimateTokens(agent.instructions))) +
                    QStringLiteral(" instruction tokens"));
    for (std::size_t i = 0; i < agent.contextFieldNames.size(); ++i) {
        // The gap comes once, ahead of the first placeholder, and sets the context fields off from
        // the token line.
        if (i == 0) model_->addGap(4);
        model_->addLine(contextPlaceholder(qs(agent.contextFieldNames[i])));
    }
    row->addWidget(model_, 0, Qt::AlignVCenter);

    const auto attached = attachedTools(agent, tools);
    // Tested on the tools found, not on the agent's ids, so ids that match no tool do not leave an
    // empty column.
    if (!attached.empty()) {
        toolColumn_ = new QWidget(middle);
        toolColumn_->setObjectName(QStringLiteral("agentDiagramTools"));
        auto* side = new QHBoxLayout(toolColumn_);
        side->setContentsMargins(0, 0, 0, 0);
        side->setSpacing(10);
        side->addWidget(symbolLabel(QStringLiteral("arrow.left.arrow.right"), 10, toolColumn_), 0,
                        Qt::AlignVCenter);
        auto* nodes = new QVBoxLayout;
        nodes->setSpacing(8);
        for (const model::ToolDefinition* tool : attached) {
            auto* node = new AgentDiagramNode(QStringLiteral("wrench.and.screwdriver.fill"), Colors::pink(),
                                              qs(tool->name), toolColumn_);
            // Held to two lines, so a long description does not make its card much taller than the
            // others.
            node->addWrappedText(
                tool->description.empty() ? QStringLiteral("No description") : qs(tool->description), 2);
            nodes->addWidget(node, 0, Qt::AlignHCenter);
            tools_.push_back(node);
        }
        side->addLayout(nodes);
        row->addWidget(toolColumn_, 0, Qt::AlignVCenter);
    }
    column->addWidget(middle, 0, Qt::AlignHCenter);
    addArrow();

    output_ = new AgentDiagramNode(QStringLiteral("flag.checkered"), Colors::blue(), QStringLiteral("Output"),
                                   drawing_);
    // The output takes one of three forms, and each accessor gives null when the output is not of
    // its form. Enumeration cases are listed by name, object properties with their type, and
    // anything else is shown as plain text. An empty list gets a line saying so.
    if (const auto* cases = agent.output.enumerationCases()) {
        for (const auto& enumCase : *cases) output_->addLine(qs(enumCase.name));
        if (cases->empty()) output_->addLine(QStringLiteral("No cases yet"));
    } else if (const auto* properties = agent.output.objectProperties()) {
        for (const auto& property : *properties) output_->addLine(propertyLine(property));
        if (properties->empty()) output_->addLine(QStringLiteral("No properties yet"));
    } else {
        output_->addLine(QStringLiteral("Plain text"));
    }
    column->addWidget(output_, 0, Qt::AlignHCenter);

    // Added once the cards are complete. It lands below the title and its spacing, because
    // deleting the previous drawing also took that one out of the layout.
    stack_->addWidget(drawing_, 0, Qt::AlignHCenter);
}

}  // namespace lumisk::screens

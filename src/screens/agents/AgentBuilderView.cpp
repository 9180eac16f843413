/*
 * Builds the whole page once and then points it at one agent after another. Typing in the header
 * goes through editAgent() into the document; the watcher reports document changes back, and
 * refreshAll() copies the agent into the widgets. showItem() follows the same path after handing
 * the new id to the watcher, the sections and the tabs. An outer stack switches between the page
 * and its "not found" state, an inner one between the tabs. The numeric value of AgentBuilderTab
 * ties the picker's buttons to the inner stack's pages, so these orders must agree.
 */
#include "screens/agents/AgentBuilderView.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "screens/agents/AgentDiagramView.hpp"
#include "screens/agents/AgentEvaluationTab.hpp"
#include "screens/agents/AgentInstructionsSection.hpp"
#include "screens/agents/AgentPlaygroundTab.hpp"
#include "screens/agents/AgentSections.hpp"
#include "ui/Colors.hpp"
#include "ui/Divider.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/NameField.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;

using model::AppState;

namespace {

// The order of the picker's buttons from left to right. Each button's id comes from the enum
// value, not from its place here.
constexpr AgentBuilderTab kTabs[] = {AgentBuilderTab::properties, AgentBuilderTab::playground,
                                     AgentBuilderTab::evaluation};

// The agent's tile: purple to 70 % purple, corner radius 8, a white "sparkles".
class AgentTile : public QWidget {
public:
    explicit AgentTile(QWidget* parent) : QWidget(parent) { setFixedSize(40, 40); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient fill(rect().topLeft(), rect().bottomRight());
        fill.setColorAt(0, Colors::purple());
        fill.setColorAt(1, Colors::faded(Colors::purple(), 0.7));
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(shape, fill);
        const QPixmap symbol = Icons::pixmap(QStringLiteral("sparkles"), 20, Qt::white);
        // Centres the 20 pixel symbol: in the 40 pixel tile it starts at (40 - 20) / 2 = 10 on
        // both axes.
        painter.drawPixmap((width() - 20) / 2, (height() - 20) / 2, symbol);
    }
};

// A centred symbol, title and description. The equal stretches above and below hold the block at
// mid-height whatever the size of the page.
QWidget* emptyState(const QString& symbol, const QString& title, const QString& description, QWidget* parent)
{
    auto* state = new QWidget(parent);
    auto* column = new QVBoxLayout(state);
    column->addStretch(1);
    auto* icon = new QLabel(state);
    icon->setPixmap(Icons::pixmap(symbol, 44, Colors::tertiary()));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    column->addSpacing(8);
    auto* heading = new QLabel(title, state);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(Fonts::sheetTitle());
    heading->setAlignment(Qt::AlignCenter);
    heading->setObjectName(QStringLiteral("emptyStateTitle"));
    column->addWidget(heading);
    QLabel* detail = secondaryLabel(description, Fonts::bodySmall(), state);
    detail->setAlignment(Qt::AlignCenter);
    column->addWidget(detail);
    column->addStretch(1);
    return state;
}

// A borderless one-line field on the page's background.
QLineEdit* headerField(const QString& placeholder, const QFont& font, QWidget* parent)
{
    auto* field = new NameField(parent);
    field->setPlaceholderText(placeholder);
    field->setFrame(false);
    field->setFont(font);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; padding: 0; }"));
    field->setAccessibleName(placeholder);
    return field;
}

}  // namespace

// The document must not be null here, as the Playground and Evaluation tabs take it by reference.
// The order of construction matters: content_ and tabs_ are parents used inside the build
// functions, and the watcher, the tab choice and the first refresh come after the widgets they
// touch.
AgentBuilderView::AgentBuilderView(AppState* state, const Uuid& agentID, QWidget* parent)
    : QWidget(parent), state_(state), agentID_(agentID)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    page_ = new QStackedWidget(this);
    outer->addWidget(page_);

    notFound_ = emptyState(QStringLiteral("sparkles"), QStringLiteral("Agent Not Found"),
                           QStringLiteral("This agent may have been deleted."), page_);
    page_->addWidget(notFound_);

    content_ = new QWidget(page_);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(buildTabPicker());
    column->addWidget(divider(Qt::Horizontal, content_));
    tabs_ = new QStackedWidget(content_);
    // The pages go in by the enum's order, properties 0, playground 1, evaluation 2, because
    // setSelectedTab() uses the enum value as the index.
    tabs_->addWidget(buildPropertiesTab());
    playground_ = new AgentPlaygroundTab(*state_, agentID_, tabs_);
    tabs_->addWidget(playground_);
    evaluation_ = new AgentEvaluationTab(*state_, agentID_, tabs_);
    tabs_->addWidget(evaluation_);
    column->addWidget(tabs_, 1);
    page_->addWidget(content_);

    // Besides the agents, the page shows things taken from other records: tool and index names in
    // the diagram and the number of flows in the header.
    watcher_ = new model::ChangeWatcher(
        state_,
        {AppState::Field::agents, AppState::Field::tools, AppState::Field::ragIndexes,
         AppState::Field::flows},
        [this](const model::Changes& changes) { refresh(changes); }, this);
    watcher_->setItemFilter(AppState::Field::agents, agentID_);
    // Checks the first button and shows its page; until then no segment of the picker is checked.
    setSelectedTab(AgentBuilderTab::properties);
    refreshAll();
}

AgentBuilderView::~AgentBuilderView() = default;

QWidget* AgentBuilderView::buildHeader()
{
    auto* header = new QWidget(content_);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 16, 20, 12);
    row->setSpacing(12);
    row->addWidget(new AgentTile(header), 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    name_ = headerField(QStringLiteral("Agent name"), Fonts::systemFont(20, QFont::Bold), header);
    summary_ = headerField(QStringLiteral("One-line summary"), Fonts::callout(), header);
    setTextColor(summary_, Colors::secondary());
    // Every keystroke writes; the checkpoint's quiet period makes a burst one undo step.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited comes from the user's typing and not from setText(), so refreshAll() filling
        // the field does not write back to the document. agentID_ is read at the time of the edit,
        // so after showItem() the text goes to the agent now shown.
        if (state_) editAgent(*state_, agentID_, [&](model::Agent& agent) { agent.name = utf8(text); });
    });
    connect(summary_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (state_) editAgent(*state_, agentID_, [&](model::Agent& agent) { agent.summary = utf8(text); });
    });
    texts->addWidget(name_);
    texts->addWidget(summary_);
    row->addLayout(texts, 1);

    // Starts empty; refreshAll() fills in the number of flows.
    usage_ = secondaryLabel({}, Fonts::caption(), header);
    row->addWidget(usage_, 0, Qt::AlignTop);
    return header;
}

QWidget* AgentBuilderView::buildTabPicker()
{
    auto* holder = new QWidget(content_);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(20, 0, 20, 12);
    auto* picker = new QWidget(holder);
    // The style rules below select by this name, so the two must change together.
    picker->setObjectName(QStringLiteral("agentTabPicker"));
    picker->setMaximumWidth(kTabPickerMaxWidth);
    // Has the style sheet's background painted behind the buttons, which are transparent until
    // checked.
    picker->setAttribute(Qt::WA_StyledBackground);
    picker->setStyleSheet(
        QStringLiteral(
            "QWidget#agentTabPicker { background: %1; border-radius: 6px; }"
            "QWidget#agentTabPicker QPushButton { border: none; border-radius: 5px; padding: 3px 12px; "
            "background: transparent; }"
            "QWidget#agentTabPicker QPushButton:checked { background: %2; }")
            .arg(Colors::css(Colors::faded(Colors::secondary(), 0.14)),
                 Colors::css(Colors::controlBackground())));
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(2, 2, 2, 2);
    segments->setSpacing(2);
    tabGroup_ = new QButtonGroup(this);
    // Checking one segment unchecks the others, which is why setSelectedTab() needs to check just
    // the new one.
    tabGroup_->setExclusive(true);
    for (AgentBuilderTab tab : kTabs) {
        auto* button = new QPushButton(agentBuilderTabTitle(tab), picker);
        button->setCheckable(true);
        button->setFont(Fonts::callout());
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The enum value becomes the button's id, which tabButton() looks up and the click handler
        // casts back.
        tabGroup_->addButton(button, static_cast<int>(tab));
        segments->addWidget(button);
    }
    // idClicked follows a click, not setChecked(), so the setChecked() call in setSelectedTab()
    // does not come back here.
    connect(tabGroup_, &QButtonGroup::idClicked, this,
            [this](int id) { setSelectedTab(static_cast<AgentBuilderTab>(id)); });
    row->addWidget(picker, 1);
    row->addStretch(0);
    return holder;
}

QWidget* AgentBuilderView::buildPropertiesTab()
{
    split_ = new QSplitter(Qt::Horizontal, tabs_);
    // Neither side can be dragged shut; each stops at its minimum width.
    split_->setChildrenCollapsible(false);
    split_->setHandleWidth(1);

    formScroll_ = new QScrollArea(split_);
    formScroll_->setFrameShape(QFrame::NoFrame);
    // Lets the form follow the width of the scroll area, so dragging the splitter between 320 and
    // 640 pixels reflows the sections instead of scrolling them sideways.
    formScroll_->setWidgetResizable(true);
    // A bar that came and went with the form's height would change the width left for the
    // sections.
    formScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    formScroll_->setMinimumWidth(kFormMinWidth);
    formScroll_->setMaximumWidth(kFormMaxWidth);
    // Made without a parent, since setWidget() below hands it to the scroll area. QScrollArea
    // wants the layout in place before that call.
    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("agentForm"));
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(24);
    instructions_ = new AgentInstructionsSection(state_, agentID_, form);
    context_ = new AgentContextSection(state_, agentID_, form);
    // Input and output are two instances of one section class, told apart by the Part they are
    // given.
    input_ = new AgentSchemaSection(state_, agentID_, AgentSchemaSection::Part::input, form);
    output_ = new AgentSchemaSection(state_, agentID_, AgentSchemaSection::Part::output, form);
    tools_ = new AgentToolsSection(state_, agentID_, form);
    knowledge_ = new AgentKnowledgeSection(state_, agentID_, form);
    // The list's type is spelled out because the sections are of different classes, from which no
    // common element type would be deduced.
    for (QWidget* section :
         std::initializer_list<QWidget*>{instructions_, context_, input_, output_, tools_, knowledge_})
        column->addWidget(section);
    column->addStretch(1);
    formScroll_->setWidget(form);

    diagram_ = new AgentDiagramView(split_);
    diagram_->setMinimumWidth(kDiagramMinWidth);
    split_->addWidget(formScroll_);
    split_->addWidget(diagram_);
    // Extra width goes to the diagram, while the form keeps the width it has.
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    // QSplitter shares out the space it really has in proportion to these sizes, so 1000 is a
    // weight for the diagram and not a width it must reach.
    split_->setSizes({kFormIdealWidth, 1000});
    return split_;
}

// Every holder of the id gets the new one before refreshAll() reads the document, so the page does
// not show one agent while a section edits another. A new section that keeps an agent id must be
// added here as well.
void AgentBuilderView::showItem(const Uuid& id)
{
    // Choosing the agent already shown leaves the page as it is, without a refresh.
    if (id == agentID_) return;
    agentID_ = id;
    watcher_->setItemFilter(AppState::Field::agents, agentID_);
    instructions_->setAgentID(agentID_);
    context_->setAgentID(agentID_);
    input_->setAgentID(agentID_);
    output_->setAgentID(agentID_);
    tools_->setAgentID(agentID_);
    knowledge_->setAgentID(agentID_);
    playground_->setAgentId(agentID_);
    evaluation_->setAgentId(agentID_);
    refreshAll();
}

void AgentBuilderView::setSelectedTab(AgentBuilderTab tab)
{
    selectedTab_ = tab;
    // Needed when the tab is set from code; after a click the button is checked already and this
    // changes nothing.
    if (QAbstractButton* button = tabButton(tab)) button->setChecked(true);
    tabs_->setCurrentIndex(static_cast<int>(tab));
}

QAbstractButton* AgentBuilderView::tabButton(AgentBuilderTab tab) const
{
    return tabGroup_->button(static_cast<int>(tab));
}

bool AgentBuilderView::isShowingNotFound() const
{
    return page_->currentWidget() == notFound_;
}

void AgentBuilderView::flush()
{
    watcher_->flush();
}

// Gives "Not used in any flow yet" for 0, "Used in 1 flow" for 1 and "Used in 2 flows" for 2.
QString AgentBuilderView::usageText(std::size_t flowCount)
{
    if (flowCount == 0) return QStringLiteral("Not used in any flow yet");
    return QStringLiteral("Used in ") + QString::number(static_cast<qulonglong>(flowCount)) +
           QStringLiteral(" flow") + (flowCount == 1 ? QString() : QStringLiteral("s"));
}

// Which field changed makes no difference: the page is read again as a whole, and the header's
// texts are compared first, so unchanged ones are left alone.
void AgentBuilderView::refresh(const model::Changes&)
{
    refreshAll();
}

void AgentBuilderView::refreshAll()
{
    // state_ is a QPointer and turns null when the document is destroyed, which the page may
    // outlive.
    if (!state_) return;
    const model::Agent* agent = state_->agent(agentID_);
    // The stack is switched before the early return, so a deleted agent brings up the "not found"
    // page. The hidden widgets keep their old content until an agent is there again, for example
    // when an undo restores it.
    page_->setCurrentWidget(agent ? content_ : notFound_);
    if (!agent) return;
    // Set only when different, so the cursor of the field being typed in stays put.
    if (name_->text() != qs(agent->name)) name_->setText(qs(agent->name));
    if (summary_->text() != qs(agent->summary)) summary_->setText(qs(agent->summary));
    // The size of the list of flow names is the number shown.
    setTextIfChanged(usage_, usageText(state_->flowNamesUsingAgent(agentID_).size()));
    instructions_->refresh();
    context_->refresh();
    tools_->refresh();
    knowledge_->refresh();
    // The diagram gets the agent just looked up together with the document's current tools and
    // indexes, and rebuilds its cards from them.
    diagram_->setContent(*agent, state_->tools(), state_->ragIndexes());
}

void registerAgentBuilderPage()
{
    // Ties the navigator's agent case to this page. The factory function captures nothing and
    // creates the page without a parent.
    app::PageFactory::registerItemPage(
        model::NavigatorSelection::Case::agent,
        [](model::AppState* state, const Uuid& id) -> QWidget* { return new AgentBuilderView(state, id); });
}

}  // namespace lumisk::screens

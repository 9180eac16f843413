/*
 * Keeps one tool of AppState on show, as an editing page or a not-found page stacked in pages_.
 * Control runs in a circle: a field's signal writes into the tool through updateTool, the state's
 * changed signal leads to refresh, and refresh fills the fields whose text differs. The plain
 * fields are built once and look up toolID_ at each edit, so they serve whichever tool is shown.
 * The argument and output editors are bound to one tool, so bindEditors replaces them.
 */
#include "screens/agents/ToolEditorView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "lumisk/flow/FlowValues.hpp"
#include "model/AppState.hpp"
#include "screens/agents/OutputKindEditor.hpp"
#include "screens/agents/OutputTypeModel.hpp"
#include "screens/agents/PropertyListEditor.hpp"
#include "ui/AccentIconTile.hpp"
#include "ui/Colors.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/NameField.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;
using model::ToolDefinition;

namespace {

QLabel* blockLabel(const QString& text, QWidget* parent)
{
    return secondaryLabel(text, Fonts::labelText(), parent);
}

// The platform's empty-content panel: a large symbol over a title and a description, centred.
QWidget* makeNotFoundPanel(QWidget* parent)
{
    auto* panel = new QWidget(parent);
    auto* column = new QVBoxLayout(panel);
    column->addStretch(1);
    auto* icon = new QLabel(panel);
    icon->setPixmap(Icons::pixmap(QStringLiteral("wrench.and.screwdriver"), 44, Colors::secondary()));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    QLabel* title = coloredLabel(QStringLiteral("Tool Not Found"), Fonts::systemFont(20, QFont::Bold),
                                 Colors::primary(), panel);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    QLabel* description =
        secondaryLabel(QStringLiteral("This tool may have been deleted."), Fonts::bodySmall(), panel);
    description->setAlignment(Qt::AlignCenter);
    column->addWidget(description);
    column->addStretch(1);
    return panel;
}

}  // namespace

// An object such as {"ok": true} passes, while a bare 42 fails because the top-level value has to
// be an object or an array.
bool isValidMockResponse(const std::string& text)
{
    // The runner's own reading: what is called valid here is what it pretty-prints.
    return flow::readToolResponse(text).has_value();
}

QString toolUsageText(int agentCount)
{
    if (agentCount == 0) return QStringLiteral("Not attached to any agent");
    // The first arg call fills %1 and the second %2, which is empty for a count of 1 and "s"
    // otherwise: 3 gives "Attached to 3 agents".
    return QStringLiteral("Attached to %1 agent%2")
        .arg(agentCount)
        .arg(agentCount == 1 ? QString() : QStringLiteral("s"));
}

ToolEditorView::ToolEditorView(model::AppState* state, Uuid toolID, QWidget* parent)
    : QWidget(parent), state_(state), toolID_(toolID)
{
    // build must come first: refresh writes into widgets that build makes, and the changed signal
    // may call refresh as soon as it is connected.
    build();
    connect(state, &model::AppState::changed, this, [this](model::AppState::Field field) {
        if (field == model::AppState::Field::tools || field == model::AppState::Field::agents) refresh();
    });
    refresh();
}

void ToolEditorView::build()
{
    pages_ = new QStackedLayout(this);
    notFound_ = makeNotFoundPanel(this);
    pages_->addWidget(notFound_);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    pages_->addWidget(scroll);
    editor_ = new QWidget(scroll);
    // setWidget moves editor_ under the scroll area's viewport, so the page held by pages_ is two
    // parents up from editor_. refresh counts on that.
    scroll->setWidget(editor_);
    auto* column = new QVBoxLayout(editor_);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(24);

    // Header: icon, name and description, usage line.
    auto* header = new QHBoxLayout();
    header->setSpacing(12);
    header->addWidget(
        new AccentIconTile(QStringLiteral("wrench.and.screwdriver.fill"), Colors::orange(), 40, {}, editor_),
        0, Qt::AlignTop);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(4);
    name_ = new ui::NameField(editor_);
    name_->setFrame(false);
    name_->setPlaceholderText(QStringLiteral("toolName"));
    name_->setFont(Fonts::systemFont(20, QFont::Bold));
    name_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    // textEdited reports typing but not setText, so refresh can fill this field without the text
    // coming back as an edit. A checkpoint is asked for just when updateTool reports success.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (state_ && state_->updateTool(toolID_, [&](ToolDefinition& tool) { tool.name = utf8(text); }))
            state_->scheduleCheckpoint();
    });
    titles->addWidget(name_);
    description_ = new QLineEdit(editor_);
    description_->setFrame(false);
    description_->setPlaceholderText(QStringLiteral("What this tool does"));
    description_->setFont(Fonts::callout());
    description_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; }")
                                    .arg(Colors::css(Colors::secondary())));
    connect(description_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (state_ &&
            state_->updateTool(toolID_, [&](ToolDefinition& tool) { tool.description = utf8(text); }))
            state_->scheduleCheckpoint();
    });
    titles->addWidget(description_);
    header->addLayout(titles, 1);
    usage_ = secondaryLabel(QString(), Fonts::caption(), editor_);
    header->addWidget(usage_, 0, Qt::AlignTop);
    column->addLayout(header);

    // Arguments and output side by side.
    auto* columns = new QHBoxLayout();
    columns->setSpacing(24);
    auto* left = new QVBoxLayout();
    left->setSpacing(8);
    left->addWidget(blockLabel(QStringLiteral("ARGUMENTS"), editor_));
    left->addStretch(1);
    argumentsColumn_ = left;
    columns->addLayout(left, 1);
    auto* right = new QVBoxLayout();
    right->setSpacing(8);
    right->addWidget(blockLabel(QStringLiteral("OUTPUT"), editor_));
    right->addStretch(1);
    outputColumn_ = right;
    // Needs editor_, argumentsColumn_ and outputColumn_ to be set, so it can't move up. The four
    // members it replaces are still null on this first call.
    bindEditors();
    columns->addLayout(right, 1);
    column->addLayout(columns);

    // Mock response.
    auto* mock = new QVBoxLayout();
    mock->setSpacing(8);
    auto* mockHeader = new QHBoxLayout();
    mockHeader->setSpacing(4);
    mockHeader->addWidget(blockLabel(QStringLiteral("MOCK RESPONSE"), editor_));
    mockHeader->addStretch(1);
    validityIcon_ = new QLabel(editor_);
    mockHeader->addWidget(validityIcon_);
    validity_ = new QLabel(editor_);
    validity_->setFont(Fonts::caption());
    mockHeader->addWidget(validity_);
    mock->addLayout(mockHeader);
    QLabel* note =
        secondaryLabel(QStringLiteral("Returned in Studio runs — the exported package generates a C++ "
                                      "interface you implement for real (T4)."),
                       Fonts::caption2(), editor_);
    note->setWordWrap(true);
    mock->addWidget(note);
    mock_ = new QPlainTextEdit(editor_);
    mock_->setFont(Fonts::systemFont(12, QFont::Normal, true));
    mock_->setMinimumHeight(100);
    mock_->setFrameShape(QFrame::NoFrame);
    mock_->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: %1; border-radius: 6px; padding: 6px; }")
            .arg(Colors::css(Colors::faded(Colors::primary(), 0.04))));
    // textChanged fires for setPlainText as well as for typing, which is why refresh blocks
    // signals while it fills this field. Text that isn't valid JSON is stored too: the validity
    // label reports it but doesn't hold it back.
    connect(mock_, &QPlainTextEdit::textChanged, this, [this] {
        const std::string text = utf8(mock_->toPlainText());
        if (state_ &&
            state_->updateTool(toolID_, [&](ToolDefinition& tool) { tool.mockResponseJSON = text; }))
            state_->scheduleCheckpoint();
    });
    mock->addWidget(mock_);
    column->addLayout(mock);
    column->addStretch(1);
}

void ToolEditorView::bindEditors()
{
    // The embedded editors edit through models bound to one tool: another tool gets new ones.
    for (QObject* old : std::initializer_list<QObject*>{arguments_, output_, argumentsModel_, outputModel_}) {
        // Deletion waits for the event loop, so an old editor is hidden at once, or it would show
        // beside its successor until then. The cast gives null for an entry that is null or no
        // widget.
        if (auto* widget = qobject_cast<QWidget*>(old)) widget->hide();
        // Deferred deletes run in the order they are posted, so both editors go before the models
        // they edit through.
        if (old) old->deleteLater();
    }
    argumentsModel_ = new OutputTypeModel(state_, toolID_, OutputTypeModel::Target::toolArguments, this);
    arguments_ = new PropertyListEditor(argumentsModel_, QString(), false, editor_);
    // Index 1 is right below the heading. On a rebind the old editor is still in the layout and is
    // pushed down, hidden, until it is deleted.
    argumentsColumn_->insertWidget(1, arguments_);
    outputModel_ = new OutputTypeModel(state_, toolID_, OutputTypeModel::Target::toolOutput, this);
    output_ = new OutputKindEditor(outputModel_, editor_);
    outputColumn_->insertWidget(1, output_);
}

// Moves the page to another tool without building it anew. The id must be set before bindEditors,
// which hands it to the new models, and before refresh, which looks the tool up by it. The same id
// returns early, so the embedded editors stay as they are.
void ToolEditorView::showItem(const Uuid& id)
{
    if (id == toolID_) return;
    toolID_ = id;
    bindEditors();
    refresh();
}

bool ToolEditorView::showsNotFound() const
{
    return pages_->currentWidget() == notFound_;
}

void ToolEditorView::refresh()
{
    // state_ is a QPointer, so a destroyed state reads as null and is treated like a missing tool.
    const ToolDefinition* tool = state_ ? state_->tool(toolID_) : nullptr;
    if (!tool) {
        pages_->setCurrentWidget(notFound_);
        return;
    }
    // Up from editor_ to the viewport, and from there to the scroll area, which is the page that
    // pages_ holds.
    pages_->setCurrentWidget(editor_->parentWidget()->parentWidget());
    // Only what differs, so the field being typed in keeps its cursor.
    if (name_->text() != qs(tool->name)) name_->setText(qs(tool->name));
    if (description_->text() != qs(tool->description)) description_->setText(qs(tool->description));
    const QString mock = qs(tool->mockResponseJSON);
    // setPlainText would reset the cursor and the field's own undo history, so equal text is left
    // alone. The blocker keeps the fill from being written back as if it had been typed.
    if (mock_->toPlainText() != mock) {
        const QSignalBlocker blocker(mock_);
        mock_->setPlainText(mock);
    }
    const auto& agents = state_->agents();
    const int users =
        static_cast<int>(std::count_if(agents.begin(), agents.end(), [&](const model::Agent& agent) {
            // The first match is enough: an agent that lists the tool twice adds 1, not 2.
            return std::find(agent.toolIDs.begin(), agent.toolIDs.end(), toolID_) != agent.toolIDs.end();
        }));
    setTextIfChanged(usage_, toolUsageText(users));
    const bool valid = isValidMockResponse(tool->mockResponseJSON);
    setTextIfChanged(validity_, valid ? QStringLiteral("Valid JSON") : QStringLiteral("Invalid JSON"));
    setTextColor(validity_, valid ? Colors::green() : Colors::orange());
    validityIcon_->setPixmap(
        valid ? Icons::pixmap(QStringLiteral("checkmark.circle.fill"), 12, Colors::green())
              : Icons::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 12, Colors::orange()));
}

}  // namespace lumisk::screens

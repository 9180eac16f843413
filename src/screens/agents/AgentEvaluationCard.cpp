/*
 * Shows one evaluation case as a card of editors and passes each edit straight to the document.
 * The card keeps the agent's and the case's ids instead of the record: currentCase() looks the
 * record up for reading, and write() looks it up again for changing. Data therefore runs two ways,
 * from an editor's signal through write() into AppState, and from the record through refresh()
 * back into the editors. refresh() blocks an editor's signals while it sets a value, so that
 * showing a value does not count as an edit. The expectation editors are built once, from the
 * output definition handed to the constructor.
 */
#include "screens/agents/AgentEvaluationCard.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "model/AppState.hpp"
#include "ui/Colors.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/Spinner.hpp"
#include "ui/Text.hpp"
#include "ui/ValueControls.hpp"
#include "ui/WholeText.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;
using model::AgentEvaluationCase;
using wire::AgentOutputKind;
using wire::PropertyKind;

namespace {

QLabel* columnLabel(const QString& text, QWidget* parent)
{
    return secondaryLabel(text, Fonts::systemFont(11, QFont::DemiBold), parent);
}

// A picker of the empty text (shown as `none`) and then the names, each stored as itself.
QComboBox* namePicker(const QString& none, const std::vector<std::string>& names, QWidget* parent)
{
    // The first row becomes current as it is added, before a caller connects to
    // currentIndexChanged, so building a picker writes nothing to the case.
    auto* picker = new ComboBox(parent);
    picker->addItem(none, QString());
    for (const std::string& name : names) picker->addItem(qs(name), qs(name));
    return picker;
}

// Selects the row by its stored data, not its visible text. With rows none, a, b and the value
// "c", findData() gives -1, "c" is appended as row 3, and count() - 1 selects it.
void showChoice(QComboBox* picker, const QString& value)
{
    int row = picker->findData(value);
    if (row < 0) {
        // A stored name that the definition no longer has still counts; show it as it stands.
        picker->addItem(value, value);
        row = picker->count() - 1;
    }
    if (picker->currentIndex() != row) {
        // Without the blocker, selecting the row would run the picker's handler, which writes to
        // the document and schedules a checkpoint for a value that is merely being shown.
        const QSignalBlocker blocker(picker);
        picker->setCurrentIndex(row);
    }
}

}  // namespace

// Builds the widgets from left to right and fills them at the end. Values come from the stored
// case through refresh(); the agent passed in serves only to choose the expectation editors and is
// not kept.
AgentEvaluationCard::AgentEvaluationCard(model::AppState& state, Uuid agentID, const model::Agent& agent,
                                         Uuid caseID, QWidget* parent)
    : TintedBox(10, 8, 0.02, 0.08, parent), state_(&state), agentID_(agentID), caseID_(caseID)
{
    contentLayout()->setSpacing(8);
    auto* top = new QHBoxLayout();
    top->setSpacing(10);

    auto* inputColumn = new QVBoxLayout();
    inputColumn->setSpacing(4);
    inputColumn->addWidget(columnLabel(QStringLiteral("INPUT"), this));
    input_ = new QPlainTextEdit(this);
    input_->setFont(Fonts::systemFont(12));
    input_->setMinimumHeight(44);
    input_->setFixedHeight(64);
    input_->setFrameShape(QFrame::NoFrame);
    input_->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: %1; border-radius: 6px; padding: 4px; }")
            .arg(Colors::css(Colors::faded(Colors::primary(), 0.04))));
    // textChanged also fires when the text is set from code, which is why refresh() blocks this
    // editor's signals around setPlainText().
    connect(input_, &QPlainTextEdit::textChanged, this, [this] {
        const std::string text = utf8(input_->toPlainText());
        write([&](AgentEvaluationCase& c) { c.input = text; });
    });
    inputColumn->addWidget(input_);
    inputColumn->addStretch(1);
    top->addLayout(inputColumn, 1);

    // Both columns have stretch 1 and share the width evenly. Without an expectation column the
    // input takes all the room that the buttons leave.
    if (QWidget* expected = buildExpected(agent)) top->addWidget(expected, 1);

    // At the top of the row, beside the labels, however tall the expected values make the card.
    auto* buttons = new QVBoxLayout();
    buttons->setSpacing(6);
    run_ = new QToolButton(this);
    run_->setIcon(Icons::icon(QStringLiteral("play.fill"), Colors::primary()));
    run_->setToolTip(QStringLiteral("Run this case"));
    run_->setFixedSize(30, 24);
    // The spinner lies inside the button itself, so the button keeps its size during a run;
    // refresh() removes the icon while the ring is visible.
    auto* ringBox = new QHBoxLayout(run_);
    ringBox->setContentsMargins(0, 0, 0, 0);
    ring_ = new ui::Spinner(12, run_);
    ringBox->addWidget(ring_, 0, Qt::AlignCenter);
    ring_->hide();
    // The signal carries no id. The tab binds the case's id when it connects to the card.
    connect(run_, &QToolButton::clicked, this, [this] { emit runRequested(); });
    buttons->addWidget(run_, 0, Qt::AlignHCenter);
    remove_ = new QToolButton(this);
    remove_->setAutoRaise(true);
    remove_->setIcon(Icons::icon(QStringLiteral("trash"), Colors::secondary()));
    remove_->setToolTip(QStringLiteral("Remove this case"));
    connect(remove_, &QToolButton::clicked, this, [this] { emit removeRequested(); });
    buttons->addWidget(remove_, 0, Qt::AlignHCenter);
    buttons->addStretch(1);
    top->addLayout(buttons);
    contentLayout()->addLayout(top);

    result_ = new TintedBox(8, 6, 0.03, 0, this);
    auto* resultRow = new QHBoxLayout();
    resultRow->setSpacing(6);
    verdict_ = new QLabel(result_);
    verdict_->setFixedSize(16, 16);
    resultRow->addWidget(verdict_, 0, Qt::AlignTop);
    lastOutput_ = new ClampedLabel(3, result_);
    lastOutput_->setFont(Fonts::systemFont(12, QFont::Normal, true));
    setTextColor(lastOutput_, Colors::secondary());
    resultRow->addWidget(lastOutput_, 1);
    result_->contentLayout()->addLayout(resultRow);
    contentLayout()->addWidget(result_);
    // Has to come last, since refresh() uses the input, button and result widgets without null
    // checks. The tab calls refresh() again with the real running state.
    refresh(false);
}

// Returns null when the output has neither enumeration cases nor object properties to compare
// with, and the constructor then adds no column. An enumeration gets a single picker and returns
// early; an object gets one row per property.
QWidget* AgentEvaluationCard::buildExpected(const model::Agent& agent)
{
    const std::vector<wire::AgentEnumCase>* cases = agent.output.enumerationCases();
    const std::vector<wire::AgentProperty>* properties = agent.output.objectProperties();
    if (!(cases && !cases->empty()) && !(properties && !properties->empty())) return nullptr;
    auto* column = new QWidget(this);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(columnLabel(QStringLiteral("EXPECTED OUTPUT"), column));
    if (cases) {
        std::vector<std::string> names;
        for (const auto& c : *cases) names.push_back(c.name);
        expectedCase_ = namePicker(QStringLiteral("— no expectation —"), names, column);
        // Stores the row's data, not its label, so choosing "— no expectation —" stores an empty
        // text instead of that wording.
        connect(expectedCase_, &QComboBox::currentIndexChanged, this, [this] {
            const std::string value = utf8(expectedCase_->currentData().toString());
            write([&](AgentEvaluationCase& c) { c.expectedEnumCase = value; });
        });
        layout->addWidget(expectedCase_);
        layout->addStretch(1);
        return column;
    }
    // Reaching this point means that cases is null, so the check at the top has already
    // established that properties is non-null and not empty.
    auto* box = new TintedBox(6, 6, 0.04, 0, column);
    box->contentLayout()->setSpacing(6);
    for (const wire::AgentProperty& property : *properties) {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        auto* name = new ElidedLabel(qs(property.name), Qt::ElideRight, box);
        name->setFont(Fonts::caption2());
        setTextColor(name, Colors::secondary());
        name->setFixedWidth(70);
        name->setToolTip(plainToolTip(qs(property.name)));
        row->addWidget(name);
        // The handlers below outlive this call and the agent reference, so they capture their own
        // copy of the name.
        const std::string key = property.name;
        QWidget* editor = nullptr;
        const std::vector<wire::AgentEnumCase>* propertyCases = property.kind.enumerationCases();
        const bool isEnum = property.kind.baseKind() == PropertyKind::BaseKind::enumeration;
        // A picker needs a closed set of values: the enumeration's names, or "true" and "false"
        // for a bool. Any other kind, including an enumeration without cases, gets a text field
        // with its type as the placeholder.
        if ((isEnum && propertyCases && !propertyCases->empty()) ||
            property.kind.baseKind() == PropertyKind::BaseKind::bool_) {
            std::vector<std::string> names;
            if (isEnum)
                for (const auto& c : *propertyCases) names.push_back(c.name);
            else
                names = {"true", "false"};
            auto* picker = namePicker(QStringLiteral("—"), names, box);
            if (!isEnum) picker->setFixedWidth(90);
            connect(picker, &QComboBox::currentIndexChanged, this, [this, picker, key] {
                const std::string value = utf8(picker->currentData().toString());
                // Choosing "—" leaves the key in the map with an empty text instead of erasing it.
                // refresh() shows a missing key and an empty text alike.
                write([&](AgentEvaluationCase& c) { c.expectedObjectFields[key] = value; });
            });
            editor = picker;
            row->addWidget(picker, isEnum ? 1 : 0);
            if (!isEnum) row->addStretch(1);
        } else {
            auto* field = new QLineEdit(box);
            field->setFrame(false);
            field->setFont(Fonts::caption());
            field->setPlaceholderText(qs(property.kind.typeLabel()));
            field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
            // textEdited, unlike textChanged, fires for the user's typing and not for setText().
            connect(field, &QLineEdit::textEdited, this, [this, key](const QString& text) {
                const std::string value = utf8(text);
                write([&](AgentEvaluationCase& c) { c.expectedObjectFields[key] = value; });
            });
            editor = field;
            row->addWidget(field, 1);
        }
        // Keeps name and editor together, so that refresh() can find the stored value for each row
        // and expectedFieldEditor() can look a row up.
        fields_.push_back({key, editor});
        box->contentLayout()->addLayout(row);
    }
    layout->addWidget(box);
    layout->addStretch(1);
    return column;
}

// Gives the first editor with that name, or null when the output has no such property or is not an
// object.
QWidget* AgentEvaluationCard::expectedFieldEditor(const QString& propertyName) const
{
    for (const FieldEditor& field : fields_)
        if (qs(field.name) == propertyName) return field.editor;
    return nullptr;
}

QLabel* AgentEvaluationCard::lastOutputLabel() const
{
    return lastOutput_;
}

// Returns null once the state, the agent or the case is gone. The pointer leads into the agent's
// own list, so use it at once and don't hold it across a change to that list.
const AgentEvaluationCase* AgentEvaluationCard::currentCase() const
{
    const model::Agent* agent = state_ ? state_->agent(agentID_) : nullptr;
    if (!agent) return nullptr;
    for (const AgentEvaluationCase& c : agent->evaluationCases)
        if (c.id == caseID_) return &c;
    return nullptr;
}

// Finds the case by id at the moment of the edit. If it has been removed, change is not called.
// The lambdas refer to locals of their callers, so the update has to run before this returns.
void AgentEvaluationCard::write(const std::function<void(AgentEvaluationCase&)>& change)
{
    if (!state_) return;
    const bool found = state_->updateAgent(agentID_, [&](model::Agent& agent) {
        for (AgentEvaluationCase& c : agent.evaluationCases)
            if (c.id == caseID_) {
                change(c);
                return;
            }
    });
    if (found) state_->scheduleCheckpoint();
}

void AgentEvaluationCard::refresh(bool running)
{
    static const AgentEvaluationCase none;
    const AgentEvaluationCase* stored = currentCase();
    // When the case is gone, a default record stands in, so the rest of the method needs no null
    // checks.
    const AgentEvaluationCase& c = stored ? *stored : none;
    const QString input = qs(c.input);
    // setPlainText() would reset the cursor and the undo history, so it is skipped when the text
    // already matches, as it does right after the user's own typing has been stored.
    if (input_->toPlainText() != input) {
        const QSignalBlocker blocker(input_);
        input_->setPlainText(input);
    }
    if (expectedCase_) showChoice(expectedCase_, qs(c.expectedEnumCase));
    for (const FieldEditor& field : fields_) {
        auto found = c.expectedObjectFields.find(field.name);
        const QString value = found == c.expectedObjectFields.end() ? QString() : qs(found->second);
        // The editor's actual type decides how the value is shown: a picker selects a row, adding
        // one if needed, and a line edit takes the text as it is.
        if (auto* picker = qobject_cast<QComboBox*>(field.editor)) {
            showChoice(picker, value);
        } else if (auto* line = qobject_cast<QLineEdit*>(field.editor); line && line->text() != value) {
            const QSignalBlocker blocker(line);
            line->setText(value);
        }
    }
    // An input of nothing but spaces trims to nothing and can't be run from here; neither can a
    // case that is already running.
    run_->setEnabled(!running && !input.trimmed().isEmpty());
    run_->setIcon(running ? QIcon() : Icons::icon(QStringLiteral("play.fill"), Colors::primary()));
    ring_->setVisible(running);
    result_->setVisible(c.lastOutput.has_value());
    // An output of megabytes: the card lays out its three lines' worth; the tooltip and Copy reach the
    // whole, read from the case when asked for.
    if (c.lastOutput)
        showWholeText(lastOutput_, *c.lastOutput, [this] {
            // Looks the case up again instead of capturing c, because the record may have been
            // replaced or removed by the time the whole text is asked for. It then yields an empty
            // WholeText.
            const AgentEvaluationCase* shown = currentCase();
            return shown && shown->lastOutput ? WholeText::borrowed(*shown->lastOutput) : WholeText();
        });
    // lastPassed has three states: unset gives an empty text and no icon, true gives "passed" and
    // false "failed". A case can thus show an output without a verdict.
    verdictShown_ = !c.lastPassed   ? QString()
                    : *c.lastPassed ? QStringLiteral("passed")
                                    : QStringLiteral("failed");
    verdict_->setVisible(c.lastPassed.has_value());
    if (c.lastPassed)
        verdict_->setPixmap(*c.lastPassed
                                ? Icons::pixmap(QStringLiteral("checkmark.circle.fill"), 16, Colors::green())
                                : Icons::pixmap(QStringLiteral("xmark.circle.fill"), 16, Colors::red()));
}

}  // namespace lumisk::screens

/*
 * Lets the user fill in a flow's start inputs and run it. The state is the source of truth: typing
 * writes the sample values to it, and refresh() reads the flow, the samples and the running flag
 * back into the widgets. Fields are matched to properties by id but to sample values by name, so
 * each Field holds both and its name must follow renames. refresh() does nothing once the state is
 * gone.
 */
#include "screens/flows/debug/FlowRunBar.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <algorithm>

#include "flows/FlowEditing.hpp"
#include "runner/FlowRunFrontEnd.hpp"
#include "screens/flows/debug/DebugBusyIndicator.hpp"
#include "ui/Colors.hpp"
#include "ui/Icons.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens::debug {

using namespace lumisk::ui;

FlowRunBar::FlowRunBar(model::AppState* state, const Uuid& flowID, QWidget* parent)
    : QWidget(parent), state_(state), flowID_(flowID)
{
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(10);
    run_ = new BusyButton(Icons::icon(QStringLiteral("play.fill"), Qt::white), QStringLiteral("Run"), this);
    run_->setDefault(true);
    run_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border-radius: 5px; padding: 4px 12px; }"
                       "QPushButton:disabled { background: %2; color: %3; }")
            .arg(Colors::css(Colors::accent()), Colors::css(Colors::faded(Colors::secondary(), 0.25)),
                 Colors::css(Colors::faded(Colors::primary(), 0.45))));
    // The size hint is read before the first setBusy(), with the icon and the "Run" text set, so
    // later changes of content can't make the button narrower than that.
    run_->setMinimumWidth(run_->sizeHint().width());
    connect(run_, &QPushButton::clicked, this, [this] {
        // A refused start (the state moved on since the button was drawn) changes nothing.
        if (state_) runner::runFlow(*state_, flowID_);
    });
    // The button keeps its own width: the fields share what it leaves, and without fields it sits
    // in the middle of the bar rather than stretching over it.
    run_->setSizePolicy(QSizePolicy::Fixed, run_->sizePolicy().verticalPolicy());
    row_->addWidget(run_, 0, Qt::AlignCenter);
    refresh();
}

void FlowRunBar::setFlowID(const Uuid& flowID)
{
    flowID_ = flowID;
    refresh();
}

std::vector<QLineEdit*> FlowRunBar::fields() const
{
    std::vector<QLineEdit*> edits;
    for (const auto& field : fields_) edits.push_back(field.edit);
    return edits;
}

// Matches the line edits to the properties, reusing the edit of each property that is still there.
// Afterwards fields_ has one entry per property, in the same order, and edits of removed
// properties are deleted.
void FlowRunBar::rebuildFields(const std::vector<model::AgentProperty>& properties)
{
    // Fields are kept by property id, so renaming a property or typing never replaces its field.
    const bool sameFields = std::equal(properties.begin(), properties.end(), fields_.begin(), fields_.end(),
                                       [](const model::AgentProperty& property, const Field& field) {
                                           return property.id == field.propertyID;
                                       });
    if (sameFields) {
        // The name is the key the next edit is stored under, so it has to be updated even when no
        // widget changes.
        for (std::size_t i = 0; i < properties.size(); ++i) fields_[i].name = properties[i].name;
        return;
    }
    std::vector<Field> kept;
    for (const auto& property : properties) {
        // A reused edit is nulled in the old list, which marks it as taken. With old fields a, b,
        // c and properties c, a, the edits of c and a move over and only b's is still set when the
        // old list is deleted; deleting a null pointer does nothing.
        auto found = std::find_if(fields_.begin(), fields_.end(),
                                  [&](const Field& f) { return f.edit && f.propertyID == property.id; });
        Field field;
        if (found != fields_.end()) {
            field = *found;
            found->edit = nullptr;
        } else {
            field.propertyID = property.id;
            field.edit = new QLineEdit(this);
            field.edit->setClearButtonEnabled(false);
            field.edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            field.edit->setMinimumWidth(60);
            const Uuid id = property.id;
            // textEdited fires for the user's typing but not for setText(), so refresh() filling a
            // field doesn't write back to the state. The handler captures the id and looks the
            // name up at each edit, because a property may have been renamed since the connection
            // was made.
            connect(field.edit, &QLineEdit::textEdited, this, [this, id](const QString& text) {
                if (!state_) return;
                for (const auto& f : fields_) {
                    if (f.propertyID != id) continue;
                    auto values = state_->flowSampleInputValues();
                    values[f.name] = utf8(text);
                    state_->setFlowSampleInputValues(std::move(values));
                    return;
                }
            });
        }
        field.name = property.name;
        kept.push_back(field);
    }
    for (const auto& field : fields_) delete field.edit;
    fields_ = std::move(kept);
    // In start-input order, before the Run button.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        // A kept edit is already in the layout, so it is taken out before it goes in at its new
        // index. Inserting at 0, 1, 2 pushes the Run button along, and it stays last.
        row_->removeWidget(fields_[i].edit);
        row_->insertWidget(static_cast<int>(i), fields_[i].edit, 1);
    }
}

void FlowRunBar::refresh()
{
    if (!state_) return;
    const model::Flow* flow = state_->flow(flowID_);
    rebuildFields(flow ? flow->startInput : std::vector<model::AgentProperty>{});
    const auto& samples = state_->flowSampleInputValues();
    for (const auto& field : fields_) {
        const QString name = qs(field.name);
        if (field.edit->placeholderText() != name) field.edit->setPlaceholderText(name);
        // Samples are looked up under the current name: after a rename the field shows what is
        // stored under the new name, or is empty when nothing is.
        const auto found = samples.find(field.name);
        const QString text = found != samples.end() ? qs(found->second) : QString();
        if (field.edit->text() != text) field.edit->setText(text);
        field.edit->setAccessibleName(name);
    }
    const bool canRun = flows::canRunFlow(*state_, flowID_);
    run_->setBusy(state_->isRunningFlow());
    run_->setEnabled(!state_->isRunningFlow() && canRun);
    // A run going doesn't change the help: it tells what Run does, or what keeps it from running.
    run_->setToolTip(canRun ? QStringLiteral("Run this flow (U1)")
                            : QStringLiteral("Fix the errors in the Issues tab first"));
}

}  // namespace lumisk::screens::debug

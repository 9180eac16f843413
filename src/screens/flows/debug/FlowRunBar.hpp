#pragma once
// The bottom bar of a single-shot flow's debug area: one plain text field per start-input property
// (placeholder: the property's name), sharing the width the Run button leaves, and the Run button.
//
// The fields read and write AppState::flowSampleInputValues under the property's name, exactly as
// typed: the values belong to the window, so two flows with a property of the same name share one
// text. They stay editable during a run. Run starts the flow (runner::runFlow); it shows the small
// progress indicator while any run goes and is disabled then, or while the flow has an error.

#include <QPointer>
#include <QWidget>
#include <map>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "model/AppState.hpp"

class QHBoxLayout;
class QLineEdit;

namespace lumisk::screens::debug {

class BusyButton;

class FlowRunBar : public QWidget {
    Q_OBJECT

public:
    FlowRunBar(model::AppState* state, const Uuid& flowID, QWidget* parent = nullptr);

    void setFlowID(const Uuid& flowID);
    // Brings the fields and the button up to date without touching a field's text that already
    // reads right (the cursor of the field being typed in stays).
    void refresh();

    // The fields in start-input order.
    std::vector<QLineEdit*> fields() const;
    BusyButton* runButton() const { return run_; }

private:
    struct Field {
        Uuid propertyID;
        std::string name;
        QLineEdit* edit = nullptr;
    };
    void rebuildFields(const std::vector<model::AgentProperty>& properties);

    QPointer<model::AppState> state_;
    Uuid flowID_;
    QHBoxLayout* row_ = nullptr;
    std::vector<Field> fields_;
    BusyButton* run_ = nullptr;
};

}  // namespace lumisk::screens::debug

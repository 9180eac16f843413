#pragma once
// The chat of a conversational flow: the transcript (the Chat tab) and the composer (the bottom
// bar). The conversation is the flow's messages in AppState::conversationMessages; the replies are
// the result lines of the window's last outcome, paired with the messages by position; each reply
// can unfold the prompt the model was given for that turn, the last "promptBuilt" of the turn.
//
// The composer sends a message only when a turn can start: while a turn runs or the flow has an
// error, Return keeps the typed message in the field.

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "model/AppState.hpp"
#include "ui/LongTextView.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace lumisk::screens::debug {

class BusyButton;

class FlowChatTranscript : public QWidget {
    Q_OBJECT

public:
    // What one turn shows; absent parts are null.
    struct Turn {
        ui::LongTextView* message = nullptr;
        ui::LongTextView* reply = nullptr;
        QPushButton* contextButton = nullptr;
        QLabel* contextTitle = nullptr;
        ui::LongTextView* contextDetail = nullptr;  // only while the turn's context is open
        QWidget* thinking = nullptr;
    };

    FlowChatTranscript(model::AppState* state, const Uuid& flowID, QWidget* parent = nullptr);

    // Another flow: the open context closes.
    void setFlowID(const Uuid& flowID);
    // Rebuilds when the conversation, the outcome, the running flag or the open context changed.
    void refresh();

    std::optional<int> expandedContextTurn() const { return expandedContextTurn_; }
    void setExpandedContextTurn(std::optional<int> turn);

    QLabel* emptyNote() const { return empty_; }
    const std::vector<Turn>& turns() const { return turns_; }
    QLabel* errorLabel() const { return error_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    QWidget* contextDisclosure(int turn, const model::FlowTraceEvent& event, Turn& shown);

    QPointer<model::AppState> state_;
    Uuid flowID_;
    QVBoxLayout* column_ = nullptr;
    QLabel* empty_ = nullptr;
    QLabel* error_ = nullptr;
    std::vector<Turn> turns_;
    std::optional<int> expandedContextTurn_;

    // What the shown column was built from.
    bool built_ = false;
    std::vector<std::string> shownMessages_;
    std::optional<model::FlowRunOutcome> shownOutcome_;
    bool shownRunning_ = false;
    std::optional<int> shownExpanded_;
};

class FlowChatComposer : public QWidget {
    Q_OBJECT

public:
    FlowChatComposer(model::AppState* state, const Uuid& flowID, QWidget* parent = nullptr);

    // Another flow: the draft starts over.
    void setFlowID(const Uuid& flowID);
    void refresh();
    // The send step of the Send button and of Return in the message field.
    void sendChatDraft();

    QLineEdit* messageField() const { return message_; }
    BusyButton* sendButton() const { return send_; }
    QWidget* tokenEstimate() const { return tokens_; }
    QLabel* tokenText() const { return tokenText_; }
    QPushButton* clearButton() const { return clear_; }

private:
    bool canStartTurn() const;

    QPointer<model::AppState> state_;
    Uuid flowID_;
    QLineEdit* message_ = nullptr;
    BusyButton* send_ = nullptr;
    QWidget* tokens_ = nullptr;
    QLabel* tokenText_ = nullptr;
    QPushButton* clear_ = nullptr;
};

}  // namespace lumisk::screens::debug

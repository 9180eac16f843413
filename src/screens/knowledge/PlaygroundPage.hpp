#pragma once
// The Playground page of the selected index: the question field with Ask and Warm Up, one notice
// line, and every step of the answer — the stage bar, the retrieved chunks with their scores, the
// query the transform searched for, the answer as it streams, the context window and the answer
// breakdown. While a question runs, the page follows the index's progress; afterwards its result.
// Asking and warming up are document operations that run off the GUI thread; the page only starts
// them and redraws from the index.

#include <QPointer>
#include <QWidget>
#include <map>
#include <optional>
#include <vector>

#include "model/AppState.hpp"
#include "model/ChangeWatcher.hpp"
#include "ui/LongTextView.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QVBoxLayout;

namespace lumisk::ui {
class Spinner;
}

namespace lumisk::screens {

class LegendRow;
class RetrievedCard;
class SegmentBar;

class PlaygroundPage : public QWidget {
    Q_OBJECT

public:
    explicit PlaygroundPage(model::AppState* state, QWidget* parent = nullptr);

    QLineEdit* questionField() const { return question_; }
    QPushButton* askButton() const { return ask_; }
    QPushButton* warmUpButton() const { return warmUp_; }
    ui::Spinner* warmUpSpinner() const { return warmUpSpinner_; }
    QLabel* noticeLabel() const { return notice_; }
    // Which of the content area's states shows.
    enum class Content { asking, placeholder, result };
    Content content() const;
    QLabel* placeholderLabel() const { return placeholder_; }

    // The shown result (or the question's progress).
    SegmentBar* stageBar() const { return stageBar_; }
    // The legend value of a stage ("Rewrite", "Search", "Pack", "Answer").
    QString stageValue(const QString& label) const;
    QLabel* totalLabel() const { return total_; }
    // Shown when the question couldn't be embedded for the vector search: that, and why.
    QLabel* searchNoteLabel() const { return searchNote_; }
    QSplitter* splitter() const { return split_; }
    QLabel* retrievedHeader() const { return retrievedHeader_; }
    QLabel* searchKindLabel() const { return searchKind_; }
    QLabel* queryLabel() const { return queryLabel_; }
    ui::LongTextView* queryBox() const { return queryBox_; }
    std::vector<RetrievedCard*> cards() const;
    ui::LongTextView* answerLabel() const { return answer_; }
    QLabel* liveLabel() const { return live_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* copyButton() const { return copy_; }
    QLabel* contextHeader() const { return contextTotal_; }
    SegmentBar* contextBar() const { return contextBar_; }
    const std::vector<LegendRow*>& contextLegend() const { return contextLegend_; }
    QWidget* breakdownSection() const { return breakdown_; }
    const std::vector<LegendRow*>& breakdownLegend() const { return breakdownLegend_; }

private:
    QWidget* buildQuestionRow();
    QWidget* buildResult();
    QWidget* buildRetrievalPane();
    QWidget* buildAnswerPane();
    void refresh();
    void refreshNotice();
    void showResult(const model::PlaygroundResult& result);
    void showCards(const std::vector<model::RetrievedChunk>& retrieved);
    void ask();
    void saveAsTestCase();
    void copyPrompt();

    QPointer<model::AppState> state_;
    model::ChangeWatcher* watcher_ = nullptr;

    QLineEdit* question_ = nullptr;
    QPushButton* ask_ = nullptr;
    QPushButton* warmUp_ = nullptr;
    ui::Spinner* warmUpSpinner_ = nullptr;
    QWidget* rowGap_ = nullptr;
    QLabel* notice_ = nullptr;
    QWidget* noticeGap_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QWidget* askingView_ = nullptr;
    QWidget* placeholderView_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QWidget* resultView_ = nullptr;

    SegmentBar* stageBar_ = nullptr;
    std::map<QString, QLabel*> stageValues_;
    QLabel* total_ = nullptr;
    QLabel* searchNote_ = nullptr;
    QSplitter* split_ = nullptr;
    QLabel* retrievedHeader_ = nullptr;
    QLabel* searchKind_ = nullptr;
    QLabel* queryLabel_ = nullptr;
    ui::LongTextView* queryBox_ = nullptr;
    QScrollArea* cardScroll_ = nullptr;
    QVBoxLayout* cardColumn_ = nullptr;
    std::optional<std::vector<model::RetrievedChunk>> shownCards_;
    ui::LongTextView* answer_ = nullptr;
    ui::Spinner* answerSpinner_ = nullptr;
    QLabel* live_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* copy_ = nullptr;
    QLabel* contextTotal_ = nullptr;
    SegmentBar* contextBar_ = nullptr;
    std::vector<LegendRow*> contextLegend_;
    QWidget* breakdownDivider_ = nullptr;
    QWidget* breakdown_ = nullptr;
    SegmentBar* breakdownBar_ = nullptr;
    std::vector<LegendRow*> breakdownLegend_;
    // What "Save as test case" and "Copy prompt" act on: the result shown.
    std::optional<model::PlaygroundResult> shown_;
};

}  // namespace lumisk::screens

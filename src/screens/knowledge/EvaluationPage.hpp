#pragma once
// The Evaluation page of a knowledge index: the header with its action bar (draft, import, clear,
// run, with progress in place of a running operation's button), the readiness notice, four summary
// tiles, the variant comparison, the form that adds a question by hand, and below them the test
// questions beside the detail of the selected one.
//
// The page holds only what the user is typing and whether the file chooser is open; everything else
// is read from the document's selected index when the document changes (one refresh per turn of the
// event loop, and only for the selected index). Long work is the document's: drafting and evaluating
// run in its operations, and a chosen CSV file is read and parsed on a worker thread, so the window
// never waits on the model server or a file. GUI thread.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>

#include "model/AppState.hpp"
#include "model/ChangeWatcher.hpp"
#include "screens/knowledge/EvaluationPageParts.hpp"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QStackedWidget;

namespace lumisk::app {
class CommandActions;
}

namespace lumisk::screens {

class QuestionDetail;
class QuestionListModel;
class QuestionListView;
class SummaryTile;
class VariantTable;

class EvaluationPage : public QWidget {
    Q_OBJECT

public:
    explicit EvaluationPage(model::AppState* state, QWidget* parent = nullptr);

    // How the CSV file is chosen: a path, or an empty text when the user cancelled. The default is
    // the platform's open dialog; tests answer it themselves. An empty chooser puts the default back.
    using FileChooser = std::function<QString(QWidget* parent)>;
    static void setFileChooser(FileChooser chooser);

    enum Tile { recallTile, mrrTile, questionsTile, failingTile };

    QPushButton* draftButton() const { return draft_; }
    QProgressBar* draftProgressBar() const { return draftBar_; }
    QLabel* draftProgressLabel() const { return draftCount_; }
    QPushButton* importButton() const { return import_; }
    QPushButton* clearAllButton() const { return clearAll_; }
    QPushButton* runButton() const { return run_; }
    QProgressBar* evaluateProgressBar() const { return runBar_; }
    QLabel* evaluateProgressLabel() const { return runCount_; }
    QLabel* noticeLabel() const { return notice_; }
    SummaryTile* tile(Tile which) const { return tiles_[which]; }
    QLabel* variantsHeading() const { return variantsHeading_; }
    VariantTable* variantTable() const { return variants_; }
    QLineEdit* questionField() const { return newQuestion_; }
    QLineEdit* breadcrumbField() const { return newBreadcrumb_; }
    QPushButton* addButton() const { return add_; }
    QLabel* questionsHeading() const { return questionsHeading_; }
    QLabel* emptyListLabel() const { return emptyList_; }
    QuestionListView* questionList() const { return list_; }
    QuestionListModel* questionModel() const { return listModel_; }
    QuestionDetail* detail() const { return detail_; }
    // The detail's card; hidden while no question is selected.
    QWidget* detailCard() const { return detailCard_; }
    QSplitter* splitter() const { return split_; }
    bool isImportingTestCases() const { return importing_; }
    // A finished import whose message waits for the event loop, or an import still reading.
    bool isImportPending() const { return importsRunning_ > 0; }

private:
    QWidget* makeActionBar();
    QWidget* makeAddForm();
    QWidget* makeSplit();
    void refresh();
    void watchSelectedIndex();
    void addQuestion();
    void chooseAndImport();
    void showImportProblem();
    // Reads the chosen file off the GUI thread, then reports the counts while the page lives.
    static QCoro::Task<> importFile(QPointer<EvaluationPage> page, QPointer<model::AppState> state,
                                    QString path);

    QPointer<model::AppState> state_;
    model::ChangeWatcher* watcher_ = nullptr;
    app::CommandActions* commands_ = nullptr;

    QPushButton* draft_ = nullptr;
    QWidget* draftProgress_ = nullptr;
    QProgressBar* draftBar_ = nullptr;
    QLabel* draftCount_ = nullptr;
    QPushButton* import_ = nullptr;
    QPushButton* clearAll_ = nullptr;
    QPushButton* run_ = nullptr;
    QWidget* runProgress_ = nullptr;
    QProgressBar* runBar_ = nullptr;
    QLabel* runCount_ = nullptr;
    QLabel* notice_ = nullptr;
    std::array<SummaryTile*, 4> tiles_{};
    QLabel* variantsHeading_ = nullptr;
    VariantTable* variants_ = nullptr;
    QLineEdit* newQuestion_ = nullptr;
    QLineEdit* newBreadcrumb_ = nullptr;
    QPushButton* add_ = nullptr;
    QSplitter* split_ = nullptr;
    QLabel* questionsHeading_ = nullptr;
    QStackedWidget* listStack_ = nullptr;
    QLabel* emptyList_ = nullptr;
    QuestionListModel* listModel_ = nullptr;
    QuestionListView* list_ = nullptr;
    QStackedWidget* detailStack_ = nullptr;
    QWidget* detailCard_ = nullptr;
    QuestionDetail* detail_ = nullptr;

    EvaluationTexts::EmbeddedChunksMemo embeddedChunks_;
    bool importing_ = false;  // the file chooser is open
    int importsRunning_ = 0;
    bool importProblemShowing_ = false;
};

}  // namespace lumisk::screens

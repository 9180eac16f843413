#pragma once
// The Settings page's "Recipe" card: what happens to a question from indexing to answer under the
// current variant's settings, as six numbered steps joined by arrows, each with a worked example
// on the sample question "Why is my phone hot?"; then three figures of the variant and the index,
// at most one notice about the index kind, and the buttons "Go to Evaluation" and "Duplicate as
// Variant". Every text is derived afresh from one copy of the settings at each refresh. GUI thread.

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>

#include "model/AppState.hpp"
#include "model/RagRecords.hpp"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace lumisk::screens {

// A stored setting as the pages write it: the whole-number part, truncated toward zero, in plain
// digits without grouping ("8192", "457"). A value no slider can make (not finite) reads "0".
QString wholeNumberText(double value);

// The one text that explains an index kind: the subtitle of its tile on the Settings page, the
// caption of the Index page's "Index" tile and the detail of the recipe's search step.
QString indexKindSubtitle(model::IndexKind kind);

struct RecipeStep {
    QString title;
    QString detail;
    QString example;
    QColor tint;
};

// Step 1's example: the sample sentence cut into one chunk of the target size, with the enabled
// enrichments in a fixed order, stored in the kind's index.
QString recipeIndexExample(const model::BuildSettings& settings);
std::array<RecipeStep, 6> recipeSteps(const model::BuildSettings& settings);

// "No live runs yet", or "%.1fs over %d run(s)" with the median latency and the number of runs.
QString latencyFigure(const model::Variant& variant);
// "%.2f MB".
QString contentSizeFigure(double megabytes);
// The Spotlight notice, the embeddings notice, or none.
std::optional<QString> recipeNotice(model::IndexKind kind, bool allChunksHaveEmbeddings);

class PipelineRecipe : public QWidget {
    Q_OBJECT

public:
    explicit PipelineRecipe(model::AppState* state, QWidget* parent = nullptr);

    // Reads the current variant and the selected index again.
    void refresh();

    QLabel* stepTitle(int step) const { return steps_.at(static_cast<std::size_t>(step)).title; }
    QLabel* stepDetail(int step) const { return steps_.at(static_cast<std::size_t>(step)).detail; }
    QLabel* stepExample(int step) const { return steps_.at(static_cast<std::size_t>(step)).example; }
    QLabel* latencyValue() const { return latency_; }
    QLabel* contentSizeValue() const { return contentSize_; }
    QLabel* requirementsValue() const { return requirements_; }
    QLabel* noticeLabel() const { return notice_; }
    QPushButton* evaluationButton() const { return evaluation_; }
    QPushButton* duplicateButton() const { return duplicate_; }

private:
    struct StepLabels {
        QLabel* title = nullptr;
        QLabel* detail = nullptr;
        QLabel* example = nullptr;
    };
    QWidget* makeStep(int number, const QColor& tint, StepLabels& labels);
    QLabel* addFigure(QVBoxLayout* column, const QString& label);

    QPointer<model::AppState> state_;
    std::array<StepLabels, 6> steps_{};
    QLabel* latency_ = nullptr;
    QLabel* contentSize_ = nullptr;
    QLabel* requirements_ = nullptr;
    QLabel* notice_ = nullptr;
    QPushButton* evaluation_ = nullptr;
    QPushButton* duplicate_ = nullptr;
};

}  // namespace lumisk::screens

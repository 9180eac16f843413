#pragma once
// The Settings page of a knowledge index: for the current variant of the selected index, how the
// knowledge is built (chunking, size, overlap, index kind, enrichments) and how questions are
// answered (transform, reranking, top-k, context budget), beside the recipe of the chosen pipeline.
//
// Every control edits one field of the current variant's settings and writes the whole variant
// back through updateCurrentVariant, which checkpoints: a slider drag or a run of clicks becomes
// one undo step. The page keeps no state; it refreshes its controls from the document without
// disturbing one the user is moving. The chunks follow at the next build (or, for enrichments,
// "Apply to existing chunks"); until then a banner says the settings haven't been built. GUI thread.

#include <QPointer>
#include <QScrollArea>
#include <array>
#include <functional>
#include <optional>

#include "model/AppState.hpp"
#include "model/ChangeWatcher.hpp"
#include "ui/GlossaryTopic.hpp"

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;

namespace lumisk::ui {
class LabeledSlider;
class SectionCard;
}  // namespace lumisk::ui

namespace lumisk::screens {

class OptionTile;
class PipelineRecipe;
class SegmentedControl;
class StaleBuildBanner;
class TwoLineCheckBox;

class SettingsPage : public QScrollArea {
    Q_OBJECT

public:
    explicit SettingsPage(model::AppState* state, QWidget* parent = nullptr);

    StaleBuildBanner* banner() const { return banner_; }
    SegmentedControl* chunkingControl() const { return chunking_; }
    ui::LabeledSlider* chunkSizeSlider() const { return chunkSize_; }
    ui::LabeledSlider* overlapSlider() const { return overlap_; }
    ui::LabeledSlider* questionsSlider() const { return questions_; }
    ui::LabeledSlider* topKSlider() const { return topK_; }
    ui::LabeledSlider* contextBudgetSlider() const { return contextBudget_; }
    OptionTile* indexTile(model::IndexKind kind) const { return indexTiles_[static_cast<std::size_t>(kind)]; }
    OptionTile* transformTile(model::QueryTransform transform) const
    {
        return transformTiles_[static_cast<std::size_t>(transform)];
    }
    TwoLineCheckBox* enrichmentBox(model::Enrichment enrichment) const
    {
        return enrichmentBoxes_[static_cast<std::size_t>(enrichment)];
    }
    TwoLineCheckBox* rerankBox() const { return rerank_; }
    QPushButton* applyButton() const { return apply_; }
    QWidget* progressRow() const { return progressRow_; }
    QProgressBar* progressBar() const { return progressBar_; }
    QLabel* progressLabel() const { return progressLabel_; }
    ui::SectionCard* buildCard() const { return buildCard_; }
    ui::SectionCard* queryCard() const { return queryCard_; }
    ui::SectionCard* recipeCard() const { return recipeCard_; }
    PipelineRecipe* recipe() const { return recipe_; }

    // Runs a pending refresh now.
    void flush() { watcher_->flush(); }

    // Whether the Recipe card stands beside the other two (else under them, as wide as the page).
    bool isRecipeBeside() const { return recipeBeside_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Puts the Recipe card beside the other two cards when the page is wide enough for all three,
    // else under them: a narrow window never cuts it off.
    void placeRecipe();
    QWidget* buildBuildCard();
    QWidget* buildQueryCard();
    QWidget* sectionLabel(const QString& text, std::optional<ui::GlossaryTopic> topic, QWidget* parent);
    void refresh();
    // The page's one write: changes a copy of the current variant's settings and hands the variant
    // back to the document.
    void writeSettings(const std::function<void(model::BuildSettings&)>& change);

    QPointer<model::AppState> state_;
    model::ChangeWatcher* watcher_ = nullptr;
    StaleBuildBanner* banner_ = nullptr;
    ui::SectionCard* buildCard_ = nullptr;
    ui::SectionCard* queryCard_ = nullptr;
    ui::SectionCard* recipeCard_ = nullptr;
    SegmentedControl* chunking_ = nullptr;
    ui::LabeledSlider* chunkSize_ = nullptr;
    ui::LabeledSlider* overlap_ = nullptr;
    ui::LabeledSlider* questions_ = nullptr;
    QWidget* questionsHolder_ = nullptr;
    ui::LabeledSlider* topK_ = nullptr;
    ui::LabeledSlider* contextBudget_ = nullptr;
    std::array<OptionTile*, 4> indexTiles_{};
    std::array<OptionTile*, 5> transformTiles_{};
    std::array<TwoLineCheckBox*, 3> enrichmentBoxes_{};
    TwoLineCheckBox* rerank_ = nullptr;
    QPushButton* apply_ = nullptr;
    QWidget* progressRow_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    PipelineRecipe* recipe_ = nullptr;
    QHBoxLayout* cardsRow_ = nullptr;
    QHBoxLayout* recipeRow_ = nullptr;
    int cardsRowWidth_ = 0;  // what the three cards side by side need
    bool recipeBeside_ = true;
};

}  // namespace lumisk::screens

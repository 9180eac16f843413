/*
 * Edits the build and query settings of the current variant and shows the recipe they add up to.
 * An edit in a control goes through writeSettings(), which changes a copy of the variant and hands
 * it back to the state. In the other direction refresh() sets the controls from the document, once
 * at the end of construction and again whenever the indexes, the selected index or the project
 * change. It uses the controls without null checks, so they must all exist before the first call.
 * The recipe card stands beside the other two cards or, in a narrow view, in a row below them.
 */
#include "screens/knowledge/SettingsPage.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "app/MenuOperations.hpp"
#include "knowledge/Enrichment.hpp"
#include "knowledge/IndexStatistics.hpp"
#include "lumisk/wire/EnumText.hpp"
#include "screens/knowledge/PipelineRecipe.hpp"
#include "screens/knowledge/SettingsPageControls.hpp"
#include "ui/Colors.hpp"
#include "ui/Divider.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/Fonts.hpp"
#include "ui/HelpButton.hpp"
#include "ui/LabeledSlider.hpp"
#include "ui/Labels.hpp"
#include "ui/PageHeader.hpp"
#include "ui/SectionCard.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;
using model::AppState;
using model::BuildSettings;
using model::ChunkingStrategy;
using model::Enrichment;
using model::IndexKind;
using model::QueryTransform;

namespace {

// contextBudgetText() spells this number out in its text, so the two have to change together.
constexpr double kContextBudgetMaximum = 8192;
// Counted twice, left and right, when placeRecipe() works out the width left for the cards.
constexpr int kPageMargin = 16;
constexpr int kCardsSpacing = 16;

QString chunkSizeText(double value)
{
    return wholeNumberText(value) + QStringLiteral(" tokens");
}
QString overlapText(double value)
{
    return wholeNumberText(value) + QStringLiteral("%");
}
QString topKText(double value)
{
    return wholeNumberText(value) + QStringLiteral(" chunks");
}
QString contextBudgetText(double value)
{
    return wholeNumberText(value) + QStringLiteral(" of 8,192 tokens");
}

// There is no default label, so a compiler that checks switches over enums can report an
// enumerator added later. The last case leaves the switch for the final return, which gives every
// path a text.
QString enrichmentSubtitle(Enrichment enrichment)
{
    switch (enrichment) {
        case Enrichment::contextualNotes:
            return QStringLiteral("Model adds a one-line note on where each chunk sits");
        case Enrichment::generatedQuestions:
            return QStringLiteral("Index likely questions that point to each chunk");
        case Enrichment::parentChild:
            break;
    }
    return QStringLiteral("Match small chunks, send the whole parent section");
}

// Used while a transform can be combined with the chosen index kind; otherwise refresh() puts the
// reason against it in the same place.
QString transformDescription(QueryTransform transform)
{
    switch (transform) {
        case QueryTransform::direct:
            return QStringLiteral("Search with the question as asked");
        case QueryTransform::rewrite:
            return QStringLiteral("Model turns the question into a search query");
        case QueryTransform::multiQuery:
            return QStringLiteral("2\u20133 variants, results merged");
        case QueryTransform::hyde:
            return QStringLiteral("Search with a drafted answer");
        case QueryTransform::tool:
            break;
    }
    return QStringLiteral("Model decides when, what, and how many times to search");
}

// Sets a slider from the document unless it already shows that value (the user may be moving it).
void syncSlider(LabeledSlider* slider, double value, const QString& display)
{
    if (slider->value() != value) slider->setValue(value);
    // The text is passed on even when the value already matches: after a drag the slider holds the
    // new value, but its wording comes from this page.
    slider->setDisplayValue(display);
}

}  // namespace

SettingsPage::SettingsPage(AppState* state, QWidget* parent) : QScrollArea(parent), state_(state)
{
    // The page follows the width of the view but is not squeezed below its minimum size, which is
    // what makes a narrow window scroll sideways.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // With the bar always there, a page that grows taller doesn't make the view narrower. Moving
    // the recipe below therefore can't change the width that placeRecipe() decided on.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    column->setSpacing(16);
    column->addWidget(
        new PageHeader(QStringLiteral("slider.horizontal.3"), Colors::orange(), QStringLiteral("Settings"),
                       QStringLiteral("Choose how the knowledge is built and how questions are answered. "
                                      "Only valid combinations can be selected."),
                       nullptr, page));
    banner_ = new StaleBuildBanner(page);
    column->addWidget(banner_);

    auto* cards = cardsRow_ = new QHBoxLayout;
    cards->setSpacing(kCardsSpacing);
    cards->addWidget(buildBuildCard(), 1, Qt::AlignTop);
    cards->addWidget(divider(Qt::Vertical, page));
    cards->addWidget(buildQueryCard(), 1, Qt::AlignTop);
    recipeCard_ = new SectionCard(QStringLiteral("Recipe"), QStringLiteral("list.number"), Colors::purple());
    recipeCard_->contentLayout()->setSpacing(12);
    recipe_ = new PipelineRecipe(state_, recipeCard_);
    recipeCard_->contentLayout()->addWidget(recipe_);
    cards->addWidget(recipeCard_, 1, Qt::AlignTop);
    // At least the cards' own widths (their shadow takes 4 more on each side), and never narrower
    // than what their controls need: a narrow window scrolls sideways instead of cutting a text.
    cardsRowWidth_ = 2 * kCardsSpacing + 1;  // the rule between the first two cards
    for (const auto& [card, width] :
         {std::pair{buildCard_, 280}, std::pair{queryCard_, 300}, std::pair{recipeCard_, 260}}) {
        // The size hints are read once, here, so all three cards must already hold their controls.
        card->setMinimumWidth(std::max(width + 8, card->minimumSizeHint().width()));
        cardsRowWidth_ += card->minimumWidth() + kCardsSpacing;
    }
    cardsRowWidth_ -= kCardsSpacing;
    // The cards were created without a parent; adding their row to the page's column makes them
    // children of the page.
    column->addLayout(cards);
    // Stays empty while the recipe stands beside the other cards.
    recipeRow_ = new QHBoxLayout;
    column->addLayout(recipeRow_);
    // Takes up the spare height, so the cards stay at the top of a tall window.
    column->addStretch(1);
    setWidget(page);

    // The project is watched as well because the banner depends on when its last build finished.
    watcher_ = new model::ChangeWatcher(
        state_, {AppState::Field::ragIndexes, AppState::Field::selectedRAGIndexID, AppState::Field::project},
        [this](const model::Changes&) { refresh(); }, this);
    refresh();
}

void SettingsPage::resizeEvent(QResizeEvent* event)
{
    placeRecipe();
    QScrollArea::resizeEvent(event);
}

// Moves the recipe card between the two rows. The constructor puts it in the first one, and
// recipeBeside_ must agree with where the card really is, or the early return would leave it in
// the wrong row.
void SettingsPage::placeRecipe()
{
    // If the cards keep their base minimums of 288, 308 and 268, cardsRowWidth_ comes to 929. With
    // a margin of 16 on each side, the recipe then stays beside the others from a view width of
    // 961 and drops below them at 960.
    const bool beside = viewport()->width() - 2 * kPageMargin >= cardsRowWidth_;
    // Resizing sends many events, and the layouts are touched only when the width crosses the
    // limit.
    if (beside == recipeBeside_) return;
    recipeBeside_ = beside;
    if (beside) {
        // Taken out of one row before it joins the other, so the card never belongs to two layouts
        // at once.
        recipeRow_->removeWidget(recipeCard_);
        cardsRow_->addWidget(recipeCard_, 1, Qt::AlignTop);
    } else {
        cardsRow_->removeWidget(recipeCard_);
        recipeRow_->addWidget(recipeCard_, 1, Qt::AlignTop);
    }
}

QWidget* SettingsPage::sectionLabel(const QString& text, std::optional<GlossaryTopic> topic, QWidget* parent)
{
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(secondaryLabel(text, Fonts::systemFont(12, QFont::DemiBold), holder), 0, Qt::AlignVCenter);
    if (topic) row->addWidget(new HelpButton(*topic, holder), 0, Qt::AlignVCenter);
    row->addStretch(1);
    return holder;
}

// Builds the card for the settings that shape the index. The order of the blocks is the order on
// screen, and each control is connected to writeSettings() where it is made.
QWidget* SettingsPage::buildBuildCard()
{
    buildCard_ = new SectionCard(QStringLiteral("Index build method"), QStringLiteral("hammer.fill"),
                                 Colors::orange());
    QVBoxLayout* content = buildCard_->contentLayout();
    content->setSpacing(12);
    // These values only give the sliders a start. The tiles, boxes and segments get their state
    // from refresh().
    const BuildSettings& settings = state_->currentVariant().settings;

    content->addWidget(sectionLabel(QStringLiteral("CHUNKING"), GlossaryTopic::chunkingStrategy, buildCard_));
    QStringList strategies;
    for (ChunkingStrategy strategy : wire::allCases<ChunkingStrategy>())
        strategies << qs(wire::textOf(strategy));
    // The segments are in the order of allCases(), so a clicked position can be used as an index
    // into that list. refresh() goes the other way and looks up the position of the stored
    // strategy.
    chunking_ = new SegmentedControl(strategies, buildCard_);
    content->addWidget(chunking_);
    connect(chunking_, &SegmentedControl::segmentClicked, this, [this](int index) {
        writeSettings([&](BuildSettings& s) {
            s.chunking = wire::allCases<ChunkingStrategy>()[static_cast<std::size_t>(index)];
        });
    });

    chunkSize_ =
        new LabeledSlider(QStringLiteral("Target chunk size"), settings.targetChunkSize, 100, 1000,
                          chunkSizeText(settings.targetChunkSize), GlossaryTopic::chunkSize, buildCard_);
    content->addWidget(chunkSize_);
    connect(chunkSize_, &LabeledSlider::valueEdited, this,
            [this](double value) { writeSettings([&](BuildSettings& s) { s.targetChunkSize = value; }); });
    overlap_ = new LabeledSlider(QStringLiteral("Overlap"), settings.overlapPercent, 0, 30,
                                 overlapText(settings.overlapPercent), GlossaryTopic::overlap, buildCard_);
    content->addWidget(overlap_);
    connect(overlap_, &LabeledSlider::valueEdited, this,
            [this](double value) { writeSettings([&](BuildSettings& s) { s.overlapPercent = value; }); });

    content->addSpacing(4);
    content->addWidget(sectionLabel(QStringLiteral("INDEX"), GlossaryTopic::index, buildCard_));
    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    int position = 0;
    for (IndexKind kind : wire::allCases<IndexKind>()) {
        auto* tile = new OptionTile(qs(wire::textOf(kind)), indexKindSubtitle(kind), false, buildCard_);
        // Stored by enum value, not by position on screen; refresh() finds the tile for a kind in
        // the same way.
        indexTiles_[static_cast<std::size_t>(kind)] = tile;
        // Two tiles to a row: positions 0, 1, 2 and 3 land in row 0 column 0, row 0 column 1, row
        // 1 column 0 and row 1 column 1.
        grid->addWidget(tile, position / 2, position % 2);
        ++position;
        connect(tile, &OptionTile::clicked, this,
                [this, kind] { writeSettings([&](BuildSettings& s) { s.index = kind; }); });
    }
    content->addLayout(grid);

    content->addSpacing(4);
    content->addWidget(sectionLabel(QStringLiteral("ENRICHMENT"), GlossaryTopic::enrichment, buildCard_));
    for (Enrichment enrichment : wire::allCases<Enrichment>()) {
        auto* box =
            new TwoLineCheckBox(qs(wire::textOf(enrichment)), enrichmentSubtitle(enrichment), buildCard_);
        enrichmentBoxes_[static_cast<std::size_t>(enrichment)] = box;
        content->addWidget(box);
        // The new state of the box decides between adding and removing, so the several enrichments
        // can be on independently of each other. The enumerator is captured by value because the
        // loop variable is gone when the click comes.
        connect(box, &TwoLineCheckBox::clicked, this, [this, enrichment](bool on) {
            writeSettings([&](BuildSettings& s) {
                if (on)
                    s.enrichments.insert(enrichment);
                else
                    s.enrichments.erase(enrichment);
            });
        });
    }

    // Shown only while generated questions are on; its value stays when they are switched off.
    questionsHolder_ = new QWidget(buildCard_);
    auto* questionsColumn = new QVBoxLayout(questionsHolder_);
    questionsColumn->setContentsMargins(0, 2, 0, 0);
    questions_ = new LabeledSlider(QStringLiteral("Questions per chunk"), settings.generatedQuestionsPerChunk,
                                   1, 8, wholeNumberText(settings.generatedQuestionsPerChunk), std::nullopt,
                                   questionsHolder_);
    questionsColumn->addWidget(questions_);
    content->addWidget(questionsHolder_);
    connect(questions_, &LabeledSlider::valueEdited, this, [this](double value) {
        writeSettings([&](BuildSettings& s) { s.generatedQuestionsPerChunk = value; });
    });

    content->addSpacing(2);
    apply_ = new QPushButton(QStringLiteral("Apply to existing chunks"), buildCard_);
    apply_->setAutoDefault(false);
    apply_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    content->addWidget(apply_, 0, Qt::AlignLeft);
    // Nothing is changed on the page here. Once the index carries the progress of a run, refresh()
    // hides this button and shows the row below in its place.
    connect(apply_, &QPushButton::clicked, this, [this] {
        if (state_) knowledge::applyEnrichments(*state_);
    });
    progressRow_ = new QWidget(buildCard_);
    auto* progress = new QHBoxLayout(progressRow_);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(6);
    progressBar_ = new QProgressBar(progressRow_);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedHeight(6);
    progress->addWidget(progressBar_, 1);
    progressLabel_ = elidedLabel({}, Fonts::caption(), Colors::secondary(), progressRow_);
    progress->addWidget(progressLabel_);
    content->addWidget(progressRow_);

    QLabel* note =
        secondaryLabel(QStringLiteral("Contextual notes and Generated questions need the local model server "
                                      "and run one model call per chunk \u2014 Parent\u2013child applies "
                                      "instantly."),
                       Fonts::systemFont(10), buildCard_);
    note->setWordWrap(true);
    content->addWidget(note);
    return buildCard_;
}

// Builds the card for the settings that act when a question is asked. Its controls write to the
// same settings object as the build card, so both cards describe one variant.
QWidget* SettingsPage::buildQueryCard()
{
    queryCard_ =
        new SectionCard(QStringLiteral("Query method"), QStringLiteral("magnifyingglass"), Colors::blue());
    QVBoxLayout* content = queryCard_->contentLayout();
    content->setSpacing(12);
    const BuildSettings& settings = state_->currentVariant().settings;

    content->addWidget(sectionLabel(QStringLiteral("TRANSFORM"), GlossaryTopic::queryTransform, queryCard_));
    for (QueryTransform transform : wire::allCases<QueryTransform>()) {
        auto* tile =
            new OptionTile(qs(wire::textOf(transform)), transformDescription(transform), true, queryCard_);
        // Kept by enum value because refresh() comes back to each tile to change its subtitle,
        // selection and disabled look.
        transformTiles_[static_cast<std::size_t>(transform)] = tile;
        content->addWidget(tile);
        connect(tile, &OptionTile::clicked, this,
                [this, transform] { writeSettings([&](BuildSettings& s) { s.transform = transform; }); });
    }

    content->addSpacing(4);
    content->addWidget(sectionLabel(QStringLiteral("AFTER SEARCH"), std::nullopt, queryCard_));
    auto* rerankRow = new QHBoxLayout;
    rerankRow->setSpacing(4);
    // Nothing applies the setting yet; it stays for the files that carry it.
    rerank_ =
        new TwoLineCheckBox(QStringLiteral("Rerank with model"),
                            QStringLiteral("Reorder the top results \u2014 not applied yet"), queryCard_);
    rerankRow->addWidget(rerank_, 0, Qt::AlignVCenter);
    rerankRow->addWidget(new HelpButton(GlossaryTopic::rerank, queryCard_), 0, Qt::AlignVCenter);
    rerankRow->addStretch(1);
    content->addLayout(rerankRow);
    connect(rerank_, &TwoLineCheckBox::clicked, this,
            [this](bool on) { writeSettings([&](BuildSettings& s) { s.rerank = on; }); });

    topK_ = new LabeledSlider(QStringLiteral("Top-k"), settings.topK, 1, 20, topKText(settings.topK),
                              GlossaryTopic::topK, queryCard_);
    content->addWidget(topK_);
    connect(topK_, &LabeledSlider::valueEdited, this,
            [this](double value) { writeSettings([&](BuildSettings& s) { s.topK = value; }); });
    // The range is 500 to 8192, the upper end being the number that the text beside the slider
    // names.
    contextBudget_ = new LabeledSlider(QStringLiteral("Context budget"), settings.contextBudget, 500,
                                       kContextBudgetMaximum, contextBudgetText(settings.contextBudget),
                                       GlossaryTopic::contextBudget, queryCard_);
    content->addWidget(contextBudget_);
    connect(contextBudget_, &LabeledSlider::valueEdited, this,
            [this](double value) { writeSettings([&](BuildSettings& s) { s.contextBudget = value; }); });
    return queryCard_;
}

// Applies one change to the current settings. It starts from a fresh copy of the whole variant, so
// the fields a control doesn't touch keep their present values. The change runs before this
// returns, which is why the callers may capture their local values by reference.
void SettingsPage::writeSettings(const std::function<void(BuildSettings&)>& change)
{
    // The state is held in a guarded pointer, which turns null when the state is destroyed before
    // the page.
    if (!state_) return;
    model::Variant variant = state_->currentVariant();
    change(variant.settings);
    // Replaces the variant with this id, if the index still holds it, and checkpoints.
    state_->updateCurrentVariant(variant);
}

// Brings every control in line with the document. It runs after edits from elsewhere as well as
// after a switch to another index, so it assumes nothing about what the controls showed before.
void SettingsPage::refresh()
{
    if (!state_) return;
    const AppState& state = *state_;
    const model::RAGIndex& index = state.selectedIndex();
    // Set again on each pass because the selected index may be a different one now; with the old
    // filter, changes to the new index would be missed.
    watcher_->setItemFilter(AppState::Field::ragIndexes, index.id);
    // A copy, so all the controls below are set from the same values.
    const BuildSettings settings = state.currentVariant().settings;

    // An index that has never been built can count as stale too. The banner waits until a first
    // build has finished.
    banner_->setVisible(knowledge::isBuildStale(state) && state.project().lastBuildFinishedAt.has_value());

    // Kept in a variable so that both ends of the search, and the subtraction, refer to the same
    // list. The third strategy gives position 2.
    const auto strategies = wire::allCases<ChunkingStrategy>();
    chunking_->setCurrent(static_cast<int>(
        std::find(strategies.begin(), strategies.end(), settings.chunking) - strategies.begin()));
    syncSlider(chunkSize_, settings.targetChunkSize, chunkSizeText(settings.targetChunkSize));
    syncSlider(overlap_, settings.overlapPercent, overlapText(settings.overlapPercent));
    for (IndexKind kind : wire::allCases<IndexKind>())
        indexTiles_[static_cast<std::size_t>(kind)]->setSelected(settings.index == kind);
    for (Enrichment enrichment : wire::allCases<Enrichment>())
        enrichmentBoxes_[static_cast<std::size_t>(enrichment)]->setChecked(
            settings.enrichments.contains(enrichment));
    // Follows the generated questions box directly; hiding the slider leaves the stored number
    // alone.
    questionsHolder_->setVisible(settings.enrichments.contains(Enrichment::generatedQuestions));
    syncSlider(questions_, settings.generatedQuestionsPerChunk,
               wholeNumberText(settings.generatedQuestionsPerChunk));

    // The button while nothing runs; the run's progress while it does.
    const std::optional<model::Progress>& progress = index.enrichProgress;
    apply_->setVisible(!progress);
    // Set even while the button is hidden, so it is right as soon as the run ends and the button
    // returns.
    apply_->setEnabled(app::MenuOperations::hasCurrentChunks(state));
    progressRow_->setVisible(progress.has_value());
    if (progress) {
        // A total of 0 becomes 1, because a progress bar whose range is 0 to 0 shows a busy
        // animation instead of an empty bar. Totals too large for an int are cut to INT_MAX.
        progressBar_->setRange(0, static_cast<int>(std::clamp<std::int64_t>(progress->total, 1, INT_MAX)));
        // Follows setRange() because it reads the new maximum. QProgressBar ignores a value
        // outside its range, so the count is limited first: 7 of 5 fills the bar at 5, while the
        // label shows the counts as they are, "7/5".
        progressBar_->setValue(
            static_cast<int>(std::clamp<std::int64_t>(progress->completed, 0, progressBar_->maximum())));
        setTextIfChanged(progressLabel_,
                         QStringLiteral("%1/%2").arg(progress->completed).arg(progress->total));
    }

    // Whether a transform is possible depends on the index kind, so a click on an index tile in
    // the other card can change every tile here. Selection and disabled look are set separately: a
    // stored transform that no longer fits the index stays marked as selected and shows the
    // reason.
    for (QueryTransform transform : wire::allCases<QueryTransform>()) {
        OptionTile* tile = transformTiles_[static_cast<std::size_t>(transform)];
        const std::optional<std::string> reason =
            model::queryTransformDisabledReason(settings.index, transform);
        tile->setSubtitle(reason ? qs(*reason) : transformDescription(transform));
        tile->setSelected(settings.transform == transform);
        tile->setDisabledLook(reason.has_value());
    }
    rerank_->setChecked(settings.rerank);
    syncSlider(topK_, settings.topK, topKText(settings.topK));
    syncSlider(contextBudget_, settings.contextBudget, contextBudgetText(settings.contextBudget));

    // The recipe describes the same settings, so it is redrawn in the same pass as the controls.
    recipe_->refresh();
}

}  // namespace lumisk::screens

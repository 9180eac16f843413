/*
 * Explains a variant's pipeline as six numbered steps, each with a worked example, followed by a
 * few figures, a notice and two buttons. Free functions turn settings and measurements into texts
 * without touching a widget. The constructor builds the labels once, mostly empty, and refresh()
 * writes those texts into them from the current variant. The steps are matched by position alone:
 * the tints, the labels in steps_ and the result of recipeSteps() must keep the same order and the
 * same length of six.
 */
#include "screens/knowledge/PipelineRecipe.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include "knowledge/IndexStatistics.hpp"
#include "lumisk/wire/EnumText.hpp"
#include "query/Evaluation.hpp"
#include "ui/Colors.hpp"
#include "ui/Divider.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;
using model::BuildSettings;
using model::Enrichment;
using model::IndexKind;
using model::QueryTransform;

// Settings are held as doubles but shown as whole numbers, so the fraction is cut before
// formatting.
QString wholeNumberText(double value)
{
    // NaN and the infinities have no whole-number value, so they are shown as 0 and never reach
    // the conversion below.
    if (!std::isfinite(value)) return QStringLiteral("0");
    return QString::number(model::truncatedSetting(value, std::numeric_limits<std::int64_t>::min(),
                                                   std::numeric_limits<std::int64_t>::max()));
}

// The detail line of the search step. The switch has no default, so a compiler can warn when a new
// kind is left out; hybrid breaks out to the last return, which also gives every path a value.
QString indexKindSubtitle(IndexKind kind)
{
    switch (kind) {
        case IndexKind::spotlight:
            return QStringLiteral(
                "Spotlight \u2014 left to the system's own search: the playground and evaluation "
                "don't search it; agents and flows search it by keyword.");
        case IndexKind::keyword:
            return QStringLiteral("BM25 full-text; exact names and codes");
        case IndexKind::vector:
            return QStringLiteral("Embeddings built on this computer, shipped in bundle");
        case IndexKind::hybrid:
            break;
    }
    return QStringLiteral("Keyword + vector, rank fusion");
}

namespace {

QString kindText(IndexKind kind)
{
    return qs(wire::textOf(kind));
}

// The example for the question step, built around the same phone question that recipeSteps() shows
// as user input; change both together. As in indexKindSubtitle(), the last case, tool, leaves the
// switch for the final return.
QString transformExample(QueryTransform transform)
{
    switch (transform) {
        case QueryTransform::direct:
            return QStringLiteral("searches exactly: \"Why is my phone hot?\"");
        case QueryTransform::rewrite:
            return QStringLiteral("\u2192 \"causes of device overheating\"");
        case QueryTransform::multiQuery:
            return QStringLiteral(
                "3 variants: \"device overheating causes\", \"phone runs hot fix\", \"why does "
                "phone get warm\" \u2014 merged");
        case QueryTransform::hyde:
            return QStringLiteral(
                "drafts: \"The device may overheat from heavy background processing or a failing "
                "battery\u2026\", searches with that");
        case QueryTransform::tool:
            break;
    }
    return QStringLiteral(
        "may call search_knowledge_base(\"battery overheating\"), read results, then search again");
}

QString searchExample(IndexKind kind)
{
    switch (kind) {
        case IndexKind::spotlight:
            return QStringLiteral(
                "left to the system's own search \u2014 agents and flows search it by keyword");
        case IndexKind::keyword:
            return QStringLiteral("\"battery drain\" only matches chunks with those exact words");
        case IndexKind::vector:
            return QStringLiteral(
                "\"vehicle fails to turn on\" matches \"car won't start\" \u2014 same meaning, "
                "different words");
        case IndexKind::hybrid:
            break;
    }
    return QStringLiteral("keyword and vector hits combined by rank, e.g. #2 + #1 fuse to #1 overall");
}

// One tint per step, in step order. The array is built at the first call and then shared, so the
// constructor's badges and recipeSteps() read the same colours.
const std::array<QColor, 6>& stepTints()
{
    static const std::array<QColor, 6> tints{Colors::indigo(), Colors::gray(),   Colors::blue(),
                                             Colors::indigo(), Colors::purple(), Colors::pink()};
    return tints;
}

}  // namespace

// Builds the sentence from the settings that are on. With a chunk size of 400, contextual notes
// and 3 questions per chunk, it reads "one ~400-token chunk + a contextual note + 3 generated
// questions, stored in the … index", after the quoted sample.
QString recipeIndexExample(const BuildSettings& settings)
{
    QString text = QStringLiteral("\"...the battery may drain faster in Low Power Mode...\" \u2192 one ~") +
                   wholeNumberText(settings.targetChunkSize) + QStringLiteral("-token chunk");
    // Collected first and joined afterwards, so the extras come in this fixed order whatever order
    // the settings hold them in.
    QStringList parts;
    if (settings.enrichments.contains(Enrichment::contextualNotes))
        parts << QStringLiteral("a contextual note");
    if (settings.enrichments.contains(Enrichment::generatedQuestions))
        parts << wholeNumberText(settings.generatedQuestionsPerChunk) +
                     QStringLiteral(" generated questions");
    if (settings.enrichments.contains(Enrichment::parentChild)) parts << QStringLiteral("its parent section");
    // With no extras the leading plus sign must go too, or the text would run from the chunk
    // straight into an empty list.
    if (!parts.isEmpty()) text += QStringLiteral(" + ") + parts.join(QStringLiteral(" + "));
    return text + QStringLiteral(", stored in the ") + kindText(settings.index) + QStringLiteral(" index");
}

// The order here is the order on screen: refresh() copies entry i into the labels of badge i + 1.
// A step added or moved here needs the same change in stepTints() and in the constructor's loop.
std::array<RecipeStep, 6> recipeSteps(const BuildSettings& settings)
{
    const QString kind = kindText(settings.index);
    // Formatted once because the packing step names the budget twice, in its detail and in its
    // example.
    const QString budget = wholeNumberText(settings.contextBudget);
    const auto& tints = stepTints();
    return {{
        {QStringLiteral("Index build"),
         qs(wire::textOf(settings.chunking)) + QStringLiteral(" chunking \u2192 ") + kind +
             QStringLiteral(" index"),
         recipeIndexExample(settings), tints[0]},
        {QStringLiteral("Question"), QStringLiteral("user input"), QStringLiteral("\"Why is my phone hot?\""),
         tints[1]},
        {qs(wire::textOf(settings.transform)), QStringLiteral("on-device model"),
         transformExample(settings.transform), tints[2]},
        {kind + QStringLiteral(" search"), indexKindSubtitle(settings.index), searchExample(settings.index),
         tints[3]},
        {QStringLiteral("Context packing"), budget + QStringLiteral("-token budget"),
         QStringLiteral("top-") + wholeNumberText(settings.topK) +
             QStringLiteral(" results added in rank order until ") + budget +
             QStringLiteral(" tokens are used"),
         tints[4]},
        {QStringLiteral("Answer"), QStringLiteral("on-device model"),
         QStringLiteral("answers from only the packed chunks \u2014 says it doesn't know otherwise"),
         tints[5]},
    }};
}

// The median comes with the number of runs behind it, so a figure from a single run can be told
// from a steadier one: a median of 2.34 over 5 latencies gives "2.3s over 5 run(s)".
QString latencyFigure(const model::Variant& variant)
{
    const std::optional<double> median = variant.medianLatency();
    // No median means there is nothing to format; dereferencing the empty optional below would be
    // undefined.
    if (!median) return QStringLiteral("No live runs yet");
    // asprintf writes a point whatever the user's locale.
    return QString::asprintf("%.1fs over %d run(s)", *median,
                             static_cast<int>(variant.recordedLatencies.size()));
}

// Two fixed decimals: 1.5 gives "1.50 MB", and content under about 0.005 MB shows as "0.00 MB".
QString contentSizeFigure(double megabytes)
{
    return QString::asprintf("%.2f MB", megabytes);
}

// Spotlight gets its notice whether or not embeddings exist. Vector and hybrid get one only while
// some chunk lacks its embedding, and keyword never does, since it needs none. An empty result
// tells refresh() to hide the label.
std::optional<QString> recipeNotice(IndexKind kind, bool allChunksHaveEmbeddings)
{
    if (kind == IndexKind::spotlight)
        return QStringLiteral(
            "Keyword, Vector, and Hybrid have a real implementation \u2014 Spotlight doesn't yet.");
    if ((kind == IndexKind::vector || kind == IndexKind::hybrid) && !allChunksHaveEmbeddings)
        return QStringLiteral(
            "This index needs embeddings for the current chunks \u2014 click Build in the toolbar.");
    return std::nullopt;
}

// ---- The card's content ----

namespace {

// Plain text is set explicitly because a QLabel otherwise guesses the format and could take a text
// with angle brackets for markup.
QLabel* wrappingLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    QLabel* label = coloredLabel(text, font, color, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

PipelineRecipe::PipelineRecipe(model::AppState* state, QWidget* parent) : QWidget(parent), state_(state)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(
        wrappingLabel(QStringLiteral("What actually happens, from indexing to answer, with an example "
                                     "for each step under the current settings."),
                      Fonts::caption(), Colors::secondary(), this));

    // The diagram: numbered steps joined by arrows that stand centred under the badges.
    for (int step = 0; step < 6; ++step) {
        // Drawn before each step but the first, which makes five arrows between six steps.
        if (step > 0) {
            auto* arrow = new QLabel(this);
            // The same 18 pixels as the badge in makeStep(); the two widths must change together
            // to stay in line.
            arrow->setFixedWidth(18);
            arrow->setAlignment(Qt::AlignCenter);
            arrow->setPixmap(
                Icons::pixmap(QStringLiteral("arrow.down"), 9, Colors::faded(Colors::secondary(), 0.5)));
            column->addWidget(arrow);
        }
        // Badges count from 1, the arrays from 0. This call also fills the step's label pointers,
        // which refresh() writes through.
        column->addWidget(makeStep(step + 1, stepTints()[static_cast<std::size_t>(step)],
                                   steps_[static_cast<std::size_t>(step)]));
    }

    column->addSpacing(4);
    column->addWidget(divider(Qt::Horizontal, this));
    column->addSpacing(4);
    latency_ = addFigure(column, QStringLiteral("Measured latency (median)"));
    contentSize_ = addFigure(column, QStringLiteral("Indexed content size"));
    // What building the exported package needs on a Linux machine.
    requirements_ = addFigure(column, QStringLiteral("Requires"));
    // Fixed text, set once here; refresh() leaves it alone.
    requirements_->setText(QStringLiteral("CMake 3.25 \u00b7 C++20"));
    notice_ = wrappingLabel({}, Fonts::caption(), Colors::orange(), this);
    column->addWidget(notice_);

    column->addSpacing(6);
    evaluation_ = new QPushButton(QStringLiteral("Go to Evaluation"), this);
    // In a dialog, push buttons are auto-default unless told otherwise, and Return could then
    // press this one.
    evaluation_->setAutoDefault(false);
    evaluation_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border-radius: 5px; "
                       "padding: 5px 12px; } QPushButton:pressed { background: %2; }")
            .arg(Colors::css(Colors::accent()), Colors::css(Colors::accent().darker(115))));
    column->addWidget(evaluation_);
    duplicate_ = new QPushButton(QStringLiteral("Duplicate as Variant"), this);
    duplicate_->setAutoDefault(false);
    column->addWidget(duplicate_);

    // The state is tested at the click, not when connecting, because the card can be built without
    // one.
    connect(evaluation_, &QPushButton::clicked, this, [this] {
        if (state_) state_->setSelectedTab(model::AppTab::evaluation);
    });
    connect(duplicate_, &QPushButton::clicked, this, [this] {
        if (state_) query::duplicateVariant(*state_);
    });
    // Has to come last, since it writes to the labels made above.
    refresh();
}

// Builds one row of the diagram and hands its three text labels back through `labels`, still
// empty. The tint is applied only here, so a refresh changes a step's words but not its colours.
QWidget* PipelineRecipe::makeStep(int number, const QColor& tint, StepLabels& labels)
{
    auto* step = new QWidget(this);
    auto* row = new QHBoxLayout(step);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* badge = new QLabel(QString::number(number), step);
    badge->setFixedSize(18, 18);
    badge->setAlignment(Qt::AlignCenter);
    badge->setFont(Fonts::withWeight(Fonts::caption(), QFont::Bold));
    // A radius of 9 is half the badge's 18 pixels, which turns the square into a circle.
    badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 9px; }")
                             .arg(Colors::css(tint), Colors::css(Colors::faded(tint, 0.18))));
    // Kept at the top so the number stays beside the title when the texts wrap onto more lines.
    row->addWidget(badge, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    labels.title =
        wrappingLabel({}, Fonts::withWeight(Fonts::systemFont(13), QFont::Medium), Colors::primary(), step);
    labels.detail = wrappingLabel({}, Fonts::caption(), Colors::secondary(), step);
    labels.example = wrappingLabel({}, Fonts::systemFont(10, QFont::Normal, true), Colors::secondary(), step);
    labels.example->setStyleSheet(
        QStringLiteral("QLabel { background: %1; border-radius: 4px; padding: 3px 6px; }")
            .arg(Colors::css(Colors::faded(tint, 0.08))));
    texts->addWidget(labels.title);
    texts->addWidget(labels.detail);
    texts->addWidget(labels.example);
    row->addLayout(texts, 1);
    return step;
}

// Adds a caption at the left and an empty value at the right, and returns the value label for the
// caller to fill. The caption never changes, so no pointer to it is kept.
QLabel* PipelineRecipe::addFigure(QVBoxLayout* column, const QString& label)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(secondaryLabel(label, Fonts::caption(), this), 0, Qt::AlignVCenter);
    // The stretch takes up the spare width and so pushes the value to the right edge.
    row->addStretch(1);
    auto* value = new QLabel(this);
    value->setTextFormat(Qt::PlainText);
    value->setFont(Fonts::withWeight(Fonts::caption(), QFont::Medium));
    row->addWidget(value, 0, Qt::AlignVCenter);
    column->addLayout(row);
    return value;
}

// Rewrites the changing texts from the current variant; the widgets themselves stay. The
// constructor connects no signal of the state to it, so later changes appear only when it is
// called again.
void PipelineRecipe::refresh()
{
    // Without a state the step texts and the figures read from it stay as they are, which is empty
    // after construction.
    if (!state_) return;
    const model::AppState& state = *state_;
    const model::Variant& variant = state.currentVariant();
    const BuildSettings settings = variant.settings;  // one copy: every text from the same values
    const std::array<RecipeStep, 6> steps = recipeSteps(settings);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        setTextIfChanged(steps_[i].title, steps[i].title);
        setTextIfChanged(steps_[i].detail, steps[i].detail);
        setTextIfChanged(steps_[i].example, steps[i].example);
    }
    setTextIfChanged(latency_, latencyFigure(variant));
    setTextIfChanged(contentSize_, contentSizeFigure(knowledge::chunkTextMegabytes(state)));
    // The embeddings are checked for every kind, since the argument is evaluated before
    // recipeNotice() looks at the kind.
    const std::optional<QString> notice = recipeNotice(settings.index, query::allChunksHaveEmbeddings(state));
    // Hidden rather than just emptied, so the layout gives the label no room when there is nothing
    // to say.
    notice_->setVisible(notice.has_value());
    setTextIfChanged(notice_, notice.value_or(QString()));
}

}  // namespace lumisk::screens

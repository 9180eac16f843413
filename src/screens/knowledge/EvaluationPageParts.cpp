/*
 * Turns the state of a knowledge index into the wording of its evaluation page, and draws the
 * panels that wording sits on. The text functions take model values and return finished strings,
 * changing nothing in the document, so they can be called in any order and on every refresh. An
 * empty string from a notice function means there is nothing to show. The one piece of state kept
 * between calls is in the embedding memo, which compares the chunk lists of the last call with the
 * current ones to avoid walking all chunks again. The widgets hold no link to the document: a tile
 * shows what it was last given.
 */
#include "screens/knowledge/EvaluationPageParts.hpp"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "lumisk/text/Text.hpp"
#include "query/Evaluation.hpp"
#include "ui/Colors.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/Fonts.hpp"
#include "ui/Labels.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;
using model::QuestionStatus;

namespace EvaluationTexts {

namespace {

// Breadcrumb pieces run from first to last, so {"A", "B"} becomes "A > B"; an empty breadcrumb
// gives an empty text, not a dash.
QString joined(const std::vector<std::string>& breadcrumb)
{
    QStringList pieces;
    pieces.reserve(static_cast<qsizetype>(breadcrumb.size()));
    for (const auto& piece : breadcrumb) pieces.push_back(qs(piece));
    return pieces.join(QStringLiteral(" > "));
}

// Stops at the first source that has a chunk. An index without sources, or whose sources all have
// empty chunk lists, counts as having none.
bool hasChunks(const model::RAGIndex& index)
{
    for (const auto& source : index.sources)
        if (!index.chunks(source.id).empty()) return true;
    return false;
}

}  // namespace

QString readinessNotice(const model::AppState& state)
{
    // Asks the query layer afresh on each call. A caller that refreshes often can pass the memo's
    // answer to the other overload instead. The lambda may hold the state by reference because it
    // is used only during this call.
    return readinessNotice(state, [&] { return query::allChunksHaveEmbeddings(state); });
}

QString readinessNotice(const model::AppState& state, const std::function<bool()>& allChunksEmbedded)
{
    const model::IndexKind kind = state.currentVariant().settings.index;
    if (kind == model::IndexKind::spotlight)
        return QStringLiteral(
            "Keyword, Vector, and Hybrid have a real implementation \u2014 Spotlight doesn't "
            "yet. Switch Settings to run this for real.");
    if (!hasChunks(state.selectedIndex()))
        return QStringLiteral("No sources imported yet \u2014 add documents in Sources first.");
    // The kind is tested before the callback, so a keyword index never pays for the check of its
    // chunks. The earlier return also means that the callback is not asked about an index with no
    // chunks.
    if ((kind == model::IndexKind::vector || kind == model::IndexKind::hybrid) && !allChunksEmbedded())
        return QStringLiteral(
            "This index needs embeddings for the current chunks \u2014 click Build in the toolbar first.");
    return {};
}

QString stopNotice(const model::SearchUnavailable& stop)
{
    using Missing = model::SearchUnavailable::Missing;
    // Handled before the general wording because this detail is a sentence of its own and would
    // not fit in the parentheses used below. It also brings its own advice, so the stop's remedy
    // is not read here.
    if (stop.missing == Missing::build)
        // The detail is the one report of an index embedded by another model, a whole sentence.
        return QStringLiteral("Evaluation stopped: ") + qs(stop.detail) +
               QStringLiteral(
                   " No score was stored and the questions are as they were \u2014 click Build in the "
                   "toolbar, then run it again.");
    // Chooses the wording twice: which settings a fallback remedy names, and below, which step of
    // the run is said to have failed.
    const bool embeddings = stop.need == model::SearchUnavailable::Need::embeddings;
    // The stop's own remedy names the setting that blocks; these are for one that gives none.
    QString remedy = qs(stop.remedy);
    if (remedy.isEmpty()) switch (stop.missing) {
            case Missing::serverAddress:
                remedy = embeddings ? QStringLiteral(
                                          "set LUMISK_MODEL_URL (or LUMISK_EMBEDDING_URL) to the model "
                                          "server's address")
                                    : QStringLiteral("set LUMISK_MODEL_URL to the model server's address");
                break;
            case Missing::server:
                remedy = embeddings ? QStringLiteral(
                                          "start the model server that embeds (LUMISK_EMBEDDING_URL, "
                                          "else LUMISK_MODEL_URL)")
                                    : QStringLiteral("start the local model server");
                break;
            case Missing::chatModel:
                remedy = QStringLiteral("set LUMISK_MODEL to a model the server lists, or leave it unset");
                break;
            case Missing::apiKey:
                remedy = QStringLiteral("set LUMISK_API_KEY to the key the server expects");
                break;
            case Missing::embeddingModel:
                remedy = QStringLiteral("set LUMISK_EMBEDDING_MODEL to an embedding model the server serves");
                break;
            // Already returned above; listed so that the switch names this value too.
            case Missing::build:
                break;
        }
    const QString what = embeddings
                             ? QStringLiteral("the questions couldn't be embedded for the vector search")
                             : QStringLiteral("the agentic search couldn't ask the model");
    return QStringLiteral("Evaluation stopped: ") + what + QStringLiteral(" (") + qs(stop.detail) +
           QStringLiteral("), so no score was stored and the questions are as they were \u2014 ") + remedy +
           QStringLiteral(", then run it again.");
}

QString embeddingNotice(const retrieval::EmbeddingProblem& problem, const std::string& question)
{
    // Only a failed request belongs to one question. Other kinds of problem, or a failure without
    // a question text, get the general wording with the plain word "question".
    if (problem.kind != retrieval::EmbeddingProblem::Kind::failed || question.empty())
        return qs(retrieval::embeddingProblemText(problem, "question", false));
    return qs(retrieval::embeddingProblemText(problem, "question " + text::quotedName(question), false));
}

bool EmbeddedChunksMemo::allChunksEmbedded(const model::AppState& state)
{
    const model::RAGIndex& index = state.selectedIndex();
    std::vector<Shared<model::ChunkList>> lists;
    lists.reserve(index.sources.size());
    for (const model::SourceDocument& source : index.sources) {
        const auto found = index.chunksByDocument.find(source.id);
        // A source without an entry still gets an empty list, so position i stands for the same
        // source position in both vectors.
        lists.push_back(found == index.chunksByDocument.end() ? Shared<model::ChunkList>() : found->second);
    }
    // The known flag keeps the initial false from passing as an answer on the first call. The size
    // test must come before the loop, which indexes both vectors by i.
    bool same = known_ && indexID_ == index.id && lists.size() == lists_.size();
    // Lists are compared by sharing, not chunk by chunk. With three sources and only the second
    // list replaced, the loop stops at i = 1 and the chunks are walked once more; the next call
    // finds all three shared and returns the stored answer. Two empty lists match even when not
    // shared, since neither holds a chunk that could lack an embedding.
    for (std::size_t i = 0; same && i < lists.size(); ++i)
        same = lists[i].sharesWith(lists_[i]) || (lists[i]->empty() && lists_[i]->empty());
    if (!same) {
        embedded_ = query::allChunksHaveEmbeddings(state);
        indexID_ = index.id;
        known_ = true;
    }
    // Stored after a match as well, so the next call compares with the lists seen most recently.
    lists_ = std::move(lists);
    return embedded_;
}

// Presence decides, not the value: a score of 0 reads "0.00", and 0.8333 reads "0.83".
QString score(const std::optional<double>& value)
{
    // asprintf ignores the locale: the decimal separator is always a full stop.
    return value ? QString::asprintf("%.2f", *value) : QStringLiteral("\u2014");
}

QString scoreSubtitle(const std::optional<double>& value, std::int64_t questionCount)
{
    if (!value) return QStringLiteral("Not evaluated yet");
    return QStringLiteral("across ") + QString::number(questionCount) + QStringLiteral(" questions");
}

QString progress(const model::Progress& progress)
{
    return QString::number(progress.completed) + QLatin1Char('/') + QString::number(progress.total);
}

QString importResult(std::int64_t imported, std::int64_t skipped)
{
    QString text = QStringLiteral("Imported ") + QString::number(imported) + QStringLiteral(" question(s)");
    if (skipped >= 1)
        text += QStringLiteral(", skipped ") + QString::number(skipped) +
                QStringLiteral(" row(s) that didn't match \"question,breadcrumb\".");
    else
        text += QLatin1Char('.');
    return text;
}

QString variantsHeading(std::int64_t questionCount)
{
    return QStringLiteral("Variants on the same ") + QString::number(questionCount) +
           QStringLiteral(" questions");
}

QString questionsHeading(std::int64_t questionCount, std::int64_t failingCount)
{
    return QStringLiteral("Test questions \u00b7 ") + QString::number(questionCount) + QStringLiteral(" (") +
           QString::number(failingCount) + QStringLiteral(" failing)");
}

// The dash stands for a missing result only; a recorded but empty breadcrumb leaves nothing after
// "got".
QString questionCaption(const model::TestQuestion& question)
{
    return QStringLiteral("Expected ") + joined(question.expectedBreadcrumb) +
           QStringLiteral(" \u00b7 got ") +
           (question.lastGotBreadcrumb ? joined(*question.lastGotBreadcrumb) : QStringLiteral("\u2014"));
}

QString latency(const model::Variant& variant)
{
    const std::optional<double> median = variant.medianLatency();
    if (!median) return QStringLiteral("\u2014");
    // The n is the number of recorded latencies, cast because %d reads an int. A median of 2.36
    // over five runs gives "2.4 s (n=5)".
    return QString::asprintf("%.1f s (n=%d)", *median, static_cast<int>(variant.recordedLatencies.size()));
}

QString detailNotice(QuestionStatus status, std::int64_t topK)
{
    switch (status) {
        case QuestionStatus::failing:
            return QStringLiteral("Expected chunk wasn't in the top-") + QString::number(topK) +
                   QStringLiteral(" results.");
        case QuestionStatus::notEvaluated:
            return QStringLiteral("Not evaluated yet \u2014 click Run Evaluation.");
        case QuestionStatus::passing:
            break;
    }
    return {};
}

// Questions not yet evaluated are in neither this count nor the failing one, so the two need not
// add up to the number of questions.
std::int64_t passingCount(const model::RAGIndex& index)
{
    std::int64_t count = 0;
    // The comparison adds 1 when true and 0 when false.
    for (const auto& question : index.testQuestions) count += question.status == QuestionStatus::passing;
    return count;
}

std::int64_t failingCount(const model::RAGIndex& index)
{
    std::int64_t count = 0;
    for (const auto& question : index.testQuestions) count += question.status == QuestionStatus::failing;
    return count;
}

}  // namespace EvaluationTexts

RoundedPanel::RoundedPanel(QWidget* parent) : QFrame(parent)
{
    setAttribute(Qt::WA_StyledBackground, false);
}

// Replaces the frame's own painting, so a frame shape set on the panel would not appear.
void RoundedPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A one-pixel pen is centred on its path. Moving the path in by half a pixel makes the line
    // fill the outermost pixel: for a width of 100 it runs from 0.5 to 99.5. On the bare edge,
    // half the line would be clipped and the rest blurred.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Colors::faded(Colors::primary(), 0.08), 1));
    painter.setBrush(Colors::windowBackground());
    painter.drawRoundedRect(box, 8, 8);
}

SummaryTile::SummaryTile(const QString& title, QWidget* parent) : RoundedPanel(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(4);
    title_ = secondaryLabel(title.toUpper(), Fonts::systemFont(11, QFont::DemiBold), this);
    // The figures grow with the questions: cut with "…" rather than widen the row of tiles.
    value_ = elidedLabel({}, Fonts::systemFont(26, QFont::Bold), Colors::primary(), this);
    subtitle_ = elidedLabel({}, Fonts::caption(), Colors::secondary(), this);
    column->addWidget(title_);
    column->addWidget(value_);
    column->addWidget(subtitle_);
    // Tiles share the width of their row but keep the height their three labels ask for.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SummaryTile::setValue(const QString& value, const QString& subtitle, const QColor& tint)
{
    setTextIfChanged(value_, value);
    setTextIfChanged(subtitle_, subtitle);
    // The stored tint starts as an invalid colour, so the first valid one is applied. After that
    // the label is recoloured only on a change. The tint touches the subtitle alone; the value
    // keeps the primary colour.
    if (tint_ != tint) {
        tint_ = tint;
        setTextColor(subtitle_, tint);
    }
}

}  // namespace lumisk::screens

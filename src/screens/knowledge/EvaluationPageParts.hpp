#pragma once
// The small parts of the Evaluation page: the texts it derives from the document (each a pure
// function, so the wording is checked without widgets), the rounded panel its table, list and
// detail sit on, and the summary tile. GUI thread for the widgets.

#include <QColor>
#include <QFrame>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/AppState.hpp"

class QLabel;

namespace lumisk::screens::EvaluationTexts {

// The readiness notice, or an empty text when none applies (Spotlight first, then no chunks, then
// missing embeddings for a Vector or Hybrid index). `allChunksEmbedded` answers whether every chunk
// of the selected index has an embedding; it is asked only for a Vector or Hybrid index with chunks.
QString readinessNotice(const model::AppState& state, const std::function<bool()>& allChunksEmbedded);
QString readinessNotice(const model::AppState& state);
// Why the last run stopped without scoring, and what to do: "Evaluation stopped: the agentic search
// couldn't ask the model (<detail>), so no score was stored and the questions are as they were —
// start the local model server, then run it again." The remedy is the stop's own (naming the setting
// that blocks), else the setting or server missing; for an index whose every vector is another
// model's, the report of that and a Build.
QString stopNotice(const model::SearchUnavailable& stop);

// What a run's question met when it was searched by vector: a failed request names the question, as
// "the question “…” couldn't be embedded, so the vector search found nothing — <detail>"; vectors of
// another model are the index's, and say how many chunks were skipped.
QString embeddingNotice(const retrieval::EmbeddingProblem& problem, const std::string& question);

// Whether every chunk of an index has an embedding, walked again only when one of its chunk lists
// changed: the Evaluation page refreshes after every question of a running evaluation, and walking
// 100,000 chunks each time stalls the window.
class EmbeddedChunksMemo {
public:
    bool allChunksEmbedded(const model::AppState& state);

private:
    Uuid indexID_;
    std::vector<Shared<model::ChunkList>> lists_;  // per source, in order
    bool known_ = false;
    bool embedded_ = false;
};

// A score with two decimals and a full stop whatever the locale; "—" when absent.
QString score(const std::optional<double>& value);
// "Not evaluated yet" when absent, else "across 12 questions".
QString scoreSubtitle(const std::optional<double>& value, std::int64_t questionCount);
// "3/15": the completed count first.
QString progress(const model::Progress& progress);
// "Imported 12 question(s)." or "Imported 12 question(s), skipped 2 row(s) that didn't match
// "question,breadcrumb".".
QString importResult(std::int64_t imported, std::int64_t skipped);
// "Variants on the same 12 questions".
QString variantsHeading(std::int64_t questionCount);
// "Test questions · 12 (3 failing)".
QString questionsHeading(std::int64_t questionCount, std::int64_t failingCount);
// "Expected A > B · got C" ("—" for a question never evaluated).
QString questionCaption(const model::TestQuestion& question);
// "2.4 s (n=5)", "—" without recorded latencies.
QString latency(const model::Variant& variant);
// The detail's notice for a status: failing names the current top-k; none for passing.
QString detailNotice(model::QuestionStatus status, std::int64_t topK);

std::int64_t passingCount(const model::RAGIndex& index);
std::int64_t failingCount(const model::RAGIndex& index);

}  // namespace lumisk::screens::EvaluationTexts

namespace lumisk::screens {

// The window background, rounded corners (radius 8) and a one-pixel border of the text colour at
// 8 % drawn inside the edge: the look the page's tiles, table, list and detail share.
class RoundedPanel : public QFrame {
    Q_OBJECT

public:
    explicit RoundedPanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One of the four summary tiles: the title in capitals, a large value, a subtitle in the tint.
class SummaryTile : public RoundedPanel {
    Q_OBJECT

public:
    explicit SummaryTile(const QString& title, QWidget* parent = nullptr);

    void setValue(const QString& value, const QString& subtitle, const QColor& tint);
    QLabel* titleLabel() const { return title_; }
    QLabel* valueLabel() const { return value_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    const QColor& tint() const { return tint_; }

private:
    QLabel* title_;
    QLabel* value_;
    QLabel* subtitle_;
    QColor tint_;
};

}  // namespace lumisk::screens

// The knowledge pages over an index of 100,000 chunks of a few hundred words each (embedded in 384
// dimensions for Vector), shown offscreen in a 1440 × 900 workspace. Every counter is the worst any
// iteration gave: the highest time, the lowest rate.
//
// - IndexPageOpen: from choosing the Index tab to the page painted (goal under 200 ms); counters
//   open_ms and rows (rows of the chunk list).
// - IndexPageScroll: the chunk list scrolled from top to bottom a page at a time, each step painted;
//   max_frame_ms is the longest step (goal: none over 16 ms), with the median, the 99th percentile
//   and the count over 16 ms beside it, layout_ms the time the list took to lay out every row in
//   batches between frames, and max_stall_ms the longest the event loop went without turning
//   meanwhile.
// - PlaygroundRanked: from Return in the question field to the ranked chunks on screen, model time
//   excluded (Keyword, Direct: no model call comes before the ranking; the stand-in server holds the
//   answer back). The index's search structures are built first. Goal under 150 ms.
// - EvaluationRun/kind:N: 1,000 test questions evaluated from the Evaluation page's Run button, with
//   the index's search structures built first; kind 1 is Keyword, 2 Vector (each question's 384-d
//   embedding from the stand-in server over loopback, answered at once), both with the Direct
//   transform. run_ms from the click to the metrics stored on the variant, max_stall_ms the longest
//   the event loop went without turning meanwhile (goal: none over 100 ms) and stalls_over_100ms
//   how many gaps passed 100 ms; answered the questions that got hits and passing those that found
//   their section (checks that the run searched; the stand-in's hashed word embeddings of a short
//   question against long chunks rank few sections first, so passing is low for Vector).
// - IdleStalls: the same window left idle as long as a vector run takes: the stalls a loaded
//   machine alone causes, to read the runs' stall counts against.
// - EnrichmentBesideIndexPage: contextual notes written for 1,500 of 66,000 chunks (3,000 sources of
//   22) from the stand-in server over loopback, once with the Playground tab shown and once with the
//   Index page shown, in the same run; hidden_chunks_per_s and shown_chunks_per_s, and
//   shown_vs_hidden their ratio (goal at least 0.8), the page open a while (its list laid out);
//   shown_rows_at_end checks that the list kept its rows. Then once more with the page opened as the
//   run starts, its list laid out a batch at a time meanwhile: opened_chunks_per_s, and
//   opened_rows_laid_out_at_start and _at_end, the rows from the top that had their places then and
//   at the last note (the list can be scrolled that far).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ScreenBenchmarks.hpp"
#include "StallMeter.hpp"
#include "knowledge/Enrichment.hpp"
#include "knowledge/SearchCache.hpp"
#include "knowledge/SearchEntries.hpp"
#include "model/AppState.hpp"
#include "screens/Screens.hpp"
#include "screens/knowledge/EvaluationPage.hpp"
#include "screens/knowledge/IndexPage.hpp"
#include "screens/knowledge/IndexPageCards.hpp"
#include "screens/knowledge/IndexPageModel.hpp"
#include "screens/knowledge/PlaygroundPage.hpp"
#include "screens/knowledge/RagWorkspace.hpp"
#include "services/ModelAccess.hpp"
#include "stand-in-model/StandInModelServer.hpp"

namespace {

using lumisk::model::AppState;
using lumisk::model::AppTab;
using lumisk::model::IndexKind;

constexpr int kChunks = 100000;
constexpr int kQuestions = 1000;

constexpr int kDimension = 384;

// A small deterministic generator, so that every run searches the same texts.
class Words {
public:
    std::uint64_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    // A word of a 20,000-word vocabulary, the first ones far more often (roughly as in prose), and
    // now and then one of the words every text has.
    void appendWord(std::string& text)
    {
        static constexpr const char* common[] = {"the", "of", "and", "to",   "a",
                                                 "in",  "is", "it",  "that", "for"};
        static constexpr const char* syllables[] = {"ka", "lo",  "mi", "ren", "sa",  "tor", "vi", "el",
                                                    "an", "dur", "pe", "qui", "bra", "nos", "te", "ul"};
        const std::uint64_t r = next();
        if (r % 4 == 0) {
            text += common[(r >> 8) % 10];
            return;
        }
        const double u = static_cast<double>((r >> 11) & 0xFFFFF) / double(0x100000);
        auto word = static_cast<std::uint64_t>(20000 * u * u * u);
        do {
            text += syllables[word % 16];
            word /= 16;
        } while (word > 0);
    }

private:
    std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// 100 sources of 1,000 chunks under a two-level breadcrumb, each 150 to 350 words of prose-like
// filler with one sentence naming its item; for a Vector index embedded as the stand-in server
// embeds, in 384 dimensions.
void fill(AppState& state, IndexKind kind = IndexKind::keyword)
{
    lumisk::model::Variant variant = state.currentVariant();
    variant.settings.index = kind;
    variant.settings.transform = lumisk::model::QueryTransform::direct;
    variant.settings.enrichments.clear();
    state.updateCurrentVariant(variant);
    state.updateSelectedIndex([kind](lumisk::model::RAGIndex& index) {
        Words words;
        for (int s = 0; s < 100; ++s) {
            lumisk::model::SourceDocument source;
            source.name = "part-" + std::to_string(s) + ".md";
            source.chunkCount = kChunks / 100;
            source.tokenCount = 0;
            lumisk::model::ChunkList chunks(kChunks / 100);
            for (std::size_t c = 0; c < chunks.size(); ++c) {
                const std::string n = std::to_string(s * 1000 + static_cast<int>(c));
                std::string text = "Chunk " + n + " explains how the battery keeps its charge when item " +
                                   n +
                                   " is stored in a cool place, and what to check before charging it again.";
                const auto count = 150 + static_cast<int>(words.next() % 201);
                for (int w = 0; w < count; ++w) {
                    text += (w % 14 == 13) ? ". " : " ";
                    words.appendWord(text);
                }
                text += '.';
                chunks[c].index = static_cast<std::int64_t>(c) + 1;
                chunks[c].breadcrumb = {"Part " + std::to_string(s), "Section " + std::to_string(c / 10)};
                chunks[c].tokenCount = (24 + count) * 4 / 3;
                source.tokenCount += chunks[c].tokenCount;
                if (kind == IndexKind::vector) {
                    const auto v = lumisk::standin::standInEmbedding(text, kDimension);
                    chunks[c].embedding = lumisk::model::Embedding(std::vector<double>(v.begin(), v.end()));
                }
                chunks[c].text = std::move(text);
            }
            index.sources.push_back(source);
            index.chunksByDocument[source.id] = std::move(chunks);
        }
    });
}

// 1,000 test questions, each naming one chunk's item and expecting that chunk's section.
void addQuestions(AppState& state)
{
    state.updateSelectedIndex([](lumisk::model::RAGIndex& index) {
        for (int q = 0; q < kQuestions; ++q) {
            const int n = (q * 97) % kChunks;
            lumisk::model::TestQuestion question;
            question.question = "how is item " + std::to_string(n) + " stored before charging";
            question.expectedBreadcrumb = {"Part " + std::to_string(n / 1000),
                                           "Section " + std::to_string((n % 1000) / 10)};
            index.testQuestions.push_back(std::move(question));
        }
    });
}

void turn(int times = 3)
{
    for (int i = 0; i < times; ++i) QApplication::processEvents();
}

// Counters keep the worst iteration: the highest of a time or a count of slow frames, the lowest of
// a rate or of what a run found.
void reportHigh(benchmark::State& bench, const std::string& name, double value)
{
    const auto found = bench.counters.find(name);
    bench.counters[name] = found == bench.counters.end() ? value : std::max(found->second.value, value);
}

void reportLow(benchmark::State& bench, const std::string& name, double value)
{
    const auto found = bench.counters.find(name);
    bench.counters[name] = found == bench.counters.end() ? value : std::min(found->second.value, value);
}

using lumisk::bench::StallMeter;

struct Workspace {
    AppState state;
    std::optional<lumisk::screens::RagWorkspace> view;

    explicit Workspace(IndexKind kind = IndexKind::keyword, bool questions = false)
    {
        fill(state, kind);
        if (questions) addQuestions(state);
        view.emplace(&state, state.selectedIndex().id);
        view->resize(1440 - 240, 900);
        view->show();
        turn(5);
    }
};

void BM_IndexPageOpen(benchmark::State& bench)
{
    Workspace workspace;
    for (auto _ : bench) {
        workspace.state.setSelectedTab(AppTab::sources);
        turn();
        QElapsedTimer elapsed;
        elapsed.start();
        workspace.state.setSelectedTab(AppTab::index);
        turn(1);
        (void)workspace.view->grab();  // the first paint
        reportHigh(bench, "open_ms", static_cast<double>(elapsed.nsecsElapsed()) / 1e6);
        auto* page = qobject_cast<lumisk::screens::IndexPage*>(workspace.view->page());
        reportLow(bench, "rows", page ? page->chunkList()->model()->rowCount() : 0);
    }
}
BENCHMARK(BM_IndexPageOpen)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_IndexPageScroll(benchmark::State& bench)
{
    Workspace workspace;
    workspace.state.setSelectedTab(AppTab::index);
    turn();
    auto* page = qobject_cast<lumisk::screens::IndexPage*>(workspace.view->page());
    QListView* list = page->chunkList();
    QScrollBar* bar = list->verticalScrollBar();
    for (auto _ : bench) {
        // The rows are laid out a batch at a time while the event loop keeps turning.
        QElapsedTimer elapsed;
        elapsed.start();
        StallMeter meter;
        // Laid out when the last row has its place: the list's content reaches past it.
        const QModelIndex last = list->model()->index(list->model()->rowCount() - 1, 0);
        while (list->visualRect(last).isEmpty() && elapsed.elapsed() < 120000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        reportHigh(bench, "layout_ms", static_cast<double>(elapsed.elapsed()));
        reportHigh(bench, "max_stall_ms", meter.longestMS());

        std::vector<double> frames;
        for (int at = 0; at <= bar->maximum(); at += std::max(1, bar->pageStep())) {
            QElapsedTimer frame;
            frame.start();
            bar->setValue(at);
            list->viewport()->repaint();
            frames.push_back(static_cast<double>(frame.nsecsElapsed()) / 1e6);
        }
        std::sort(frames.begin(), frames.end());
        reportHigh(bench, "max_frame_ms", frames.empty() ? 0 : frames.back());
        reportHigh(bench, "p99_frame_ms", frames.empty() ? 0 : frames[frames.size() * 99 / 100]);
        reportHigh(bench, "median_frame_ms", frames.empty() ? 0 : frames[frames.size() / 2]);
        reportHigh(bench, "frames_over_16ms",
                   static_cast<double>(frames.end() - std::upper_bound(frames.begin(), frames.end(), 16.0)));
        reportLow(bench, "frames", static_cast<double>(frames.size()));
    }
}
BENCHMARK(BM_IndexPageScroll)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PlaygroundRanked(benchmark::State& bench)
{
    lumisk::standin::StandInModelServer server;
    lumisk::llm::ModelConfiguration configuration;
    configuration.baseURL = server.baseURL();
    lumisk::services::ScopedModelClient client(configuration);

    Workspace workspace;
    workspace.state.setSelectedTab(AppTab::playground);
    turn();
    auto* page = qobject_cast<lumisk::screens::PlaygroundPage*>(workspace.view->page());
    const auto ask = [&] { QTest::keyClick(page->questionField(), Qt::Key_Return); };
    const auto waitAsked = [&] {
        while (workspace.state.selectedIndex().isAsking)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    };
    page->questionField()->setFocus();
    QTest::keyClicks(page->questionField(),
                     QStringLiteral("how is the battery stored before charging item 4242"));
    // A first question builds the search structures.
    ask();
    waitAsked();
    for (auto _ : bench) {
        lumisk::standin::ScriptedReply held = lumisk::standin::ScriptedReply::text("Held back.");
        held.delaySeconds = 1;
        server.enqueue(held);
        QElapsedTimer elapsed;
        elapsed.start();
        ask();
        while (page->cards().empty() || page->content() != lumisk::screens::PlaygroundPage::Content::result)
            QApplication::processEvents();
        (void)workspace.view->grab();
        reportHigh(bench, "ranked_ms", static_cast<double>(elapsed.nsecsElapsed()) / 1e6);
        waitAsked();
    }
}
BENCHMARK(BM_PlaygroundRanked)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_EvaluationRun(benchmark::State& bench)
{
    const auto kind = static_cast<IndexKind>(bench.range(0));
    lumisk::standin::StandInOptions options;
    options.embeddingDimension = kDimension;
    lumisk::standin::StandInModelServer server(options);
    lumisk::llm::ModelConfiguration configuration;
    configuration.baseURL = server.baseURL();
    configuration.defaultEmbeddingModel = "stand-in-embed";
    lumisk::services::ScopedModelClient client(configuration);

    Workspace workspace(kind, true);
    AppState& state = workspace.state;
    // Built before the run, as an earlier question of the session left them.
    (void)lumisk::knowledge::SearchCache::of(state).partsNow(state.selectedIndex().id,
                                                             lumisk::knowledge::partsFor(kind));
    state.setSelectedTab(AppTab::evaluation);
    turn(5);
    auto* page = qobject_cast<lumisk::screens::EvaluationPage*>(workspace.view->page());
    if (!page || !page->runButton()->isEnabled()) {
        bench.SkipWithError("the Evaluation page's Run button is missing or disabled");
        return;
    }
    for (auto _ : bench) {
        // Without the metrics of the run before, so that their arrival marks this run's end.
        bench.PauseTiming();
        lumisk::model::Variant variant = state.currentVariant();
        variant.recallAt5.reset();
        variant.mrr.reset();
        state.updateCurrentVariant(variant);
        turn(5);
        bench.ResumeTiming();
        StallMeter meter;
        QElapsedTimer elapsed;
        elapsed.start();
        QTest::mouseClick(page->runButton(), Qt::LeftButton);
        while ((state.selectedIndex().isEvaluating || !state.currentVariant().recallAt5) &&
               elapsed.elapsed() < 600000)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        reportHigh(bench, "run_ms", static_cast<double>(elapsed.nsecsElapsed()) / 1e6);
        reportHigh(bench, "max_stall_ms", meter.longestMS());
        reportHigh(bench, "stalls_over_100ms", meter.longStalls());
        const auto& questions = state.selectedIndex().testQuestions;
        reportLow(bench, "answered",
                  static_cast<double>(std::count_if(
                      questions.begin(), questions.end(),
                      [](const lumisk::model::TestQuestion& q) { return q.lastGotBreadcrumb.has_value(); })));
        reportLow(bench, "passing",
                  static_cast<double>(std::count_if(
                      questions.begin(), questions.end(), [](const lumisk::model::TestQuestion& q) {
                          return q.status == lumisk::model::QuestionStatus::passing;
                      })));
    }
}
BENCHMARK(BM_EvaluationRun)
    ->ArgName("kind")
    ->Arg(static_cast<int>(IndexKind::keyword))
    ->Arg(static_cast<int>(IndexKind::vector))
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_IdleStalls(benchmark::State& bench)
{
    Workspace workspace(IndexKind::keyword, true);
    workspace.state.setSelectedTab(AppTab::evaluation);
    turn(5);
    for (auto _ : bench) {
        StallMeter meter;
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < 8000) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        reportHigh(bench, "max_stall_ms", meter.longestMS());
        reportHigh(bench, "stalls_over_100ms", meter.longStalls());
    }
}
BENCHMARK(BM_IdleStalls)->Iterations(1)->Unit(benchmark::kMillisecond);

// 3,000 sources of 22 chunks, every chunk with a note but every 44th: enrichment writes the notes of
// those 1,500, spread over half the sources.
constexpr int kEnrichSources = 3000;
constexpr int kEnrichChunksPerSource = 22;
constexpr int kEnrichEvery = 44;

void fillForEnrichment(AppState& state)
{
    lumisk::model::Variant variant = state.currentVariant();
    variant.settings.index = IndexKind::keyword;
    variant.settings.enrichments = {lumisk::model::Enrichment::contextualNotes};
    state.updateCurrentVariant(variant);
    state.updateSelectedIndex([](lumisk::model::RAGIndex& index) {
        int n = 0;
        for (int s = 0; s < kEnrichSources; ++s) {
            lumisk::model::SourceDocument source;
            source.name = "guide-" + std::to_string(s) + ".md";
            source.chunkCount = kEnrichChunksPerSource;
            source.tokenCount = 28 * kEnrichChunksPerSource;
            lumisk::model::ChunkList chunks(kEnrichChunksPerSource);
            for (std::size_t c = 0; c < chunks.size(); ++c, ++n) {
                chunks[c].index = static_cast<std::int64_t>(c) + 1;
                chunks[c].breadcrumb = {"Guide " + std::to_string(s), "Section " + std::to_string(c / 5)};
                chunks[c].text = "Chunk " + std::to_string(n) +
                                 " explains how the battery keeps its charge "
                                 "when it is stored in a cool place.";
                chunks[c].tokenCount = 28;
                if (n % kEnrichEvery != 0) chunks[c].contextualNote = "Placed in guide " + std::to_string(s);
            }
            index.sources.push_back(source);
            index.chunksByDocument[source.id] = std::move(chunks);
        }
    });
}

// Takes the notes off every 44th chunk again.
void dropEnrichedNotes(AppState& state)
{
    state.updateSelectedIndex([](lumisk::model::RAGIndex& index) {
        int n = 0;
        for (const auto& source : index.sources)
            for (auto& chunk : index.chunksByDocument[source.id].edit())
                if (n++ % kEnrichEvery == 0) chunk.contextualNote.reset();
    });
}

// Chunks enriched per second, from the start of the run to its last note; waits for the build after it.
double enrichmentRate(
    AppState& state, const std::function<void()>& atLastNote = [] {})
{
    QElapsedTimer elapsed;
    elapsed.start();
    (void)lumisk::knowledge::startEnrichments(state);
    // The run clears its progress when it ends, so the last one seen counts.
    std::int64_t completed = 0;
    bool finished = false;
    while (!finished && elapsed.elapsed() < 600000) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const auto& index = state.selectedIndex();
        if (index.enrichProgress) completed = index.enrichProgress->completed;
        finished = !index.isEnriching || (index.enrichProgress && completed == index.enrichProgress->total);
    }
    const double seconds = static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
    const auto chunks = static_cast<double>(completed);
    atLastNote();
    while (state.selectedIndex().isBuildUnderWay())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    turn();
    return chunks / seconds;
}

void BM_EnrichmentBesideIndexPage(benchmark::State& bench)
{
    lumisk::standin::StandInModelServer server;
    lumisk::llm::ModelConfiguration configuration;
    configuration.baseURL = server.baseURL();
    lumisk::services::ScopedModelClient client(configuration);

    AppState state;
    fillForEnrichment(state);
    lumisk::screens::RagWorkspace view(&state, state.selectedIndex().id);
    view.resize(1440 - 240, 900);
    view.show();
    turn(5);
    for (auto _ : bench) {
        dropEnrichedNotes(state);
        state.setSelectedTab(AppTab::playground);
        turn(5);
        const double hidden = enrichmentRate(state);

        // The page open a while: its list laid out to its end.
        dropEnrichedNotes(state);
        state.setSelectedTab(AppTab::index);
        turn(5);
        const auto page = [&] { return qobject_cast<lumisk::screens::IndexPage*>(view.page()); };
        const auto laidOut = [&] { return page() ? page()->cardDelegate()->rowsMeasuredFromTop() : 0; };
        const int rows = page() ? page()->chunkModel()->rowCount() : 0;
        while (laidOut() < rows) QApplication::processEvents(QEventLoop::AllEvents, 5);
        const double shown = enrichmentRate(state);
        reportLow(bench, "shown_rows_at_end", page() ? page()->chunkModel()->rowCount() : 0);

        // The page opened as the run starts: its list is laid out a batch at a time meanwhile.
        dropEnrichedNotes(state);
        state.setSelectedTab(AppTab::playground);
        turn(5);
        state.setSelectedTab(AppTab::index);
        turn(5);
        reportLow(bench, "opened_rows_laid_out_at_start", laidOut());
        reportLow(bench, "opened_chunks_per_s",
                  enrichmentRate(state, [&] { reportLow(bench, "opened_rows_laid_out_at_end", laidOut()); }));

        reportLow(bench, "hidden_chunks_per_s", hidden);
        reportLow(bench, "shown_chunks_per_s", shown);
        reportLow(bench, "shown_vs_hidden", hidden > 0 ? shown / hidden : 0);
    }
}
BENCHMARK(BM_EnrichmentBesideIndexPage)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return lumisk::bench::runScreenBenchmarks(argc, argv);
}

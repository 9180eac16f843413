// The smallest project window holds at any size of index: with counts of seven digits and more,
// long names and paths, every page keeps the window at 1100 × 640. What grows with the data gives
// way, cut with "…" and whole in its tooltip, and nothing overlaps. Screenshots at the smallest size
// and at 1440 × 900 go to the screenshots folder.

#include <QBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>
#include <cstdint>
#include <functional>

#include "KnowledgePageFixture.hpp"
#include "app/NavigatorView.hpp"
#include "screens/agents/AgentBuilderView.hpp"
#include "support/LayoutChecks.hpp"
#include "support/Screenshots.hpp"
#include "support/ToolTipChecks.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/Labels.hpp"

namespace lumisk::app::test {
namespace {

using lumisk::test::overlappingNeighbours;
using lumisk::test::squeezedControls;
using model::AppTab;
using model::RAGIndex;

// Rows laid out at their least width: where the window's least width comes from when it grows.
std::vector<std::string> tightRows(QWidget* root)
{
    // The list serves as the failure message of the size check and changes no result. It names the
    // rows to look at when a page has pushed the window wider.
    std::vector<std::string> found;
    for (QBoxLayout* box : root->findChildren<QBoxLayout*>()) {
        QWidget* owner = box->parentWidget();
        // A layout without a widget, or one in a hidden part of the window, isn't what holds the
        // window open.
        if (!owner || !owner->isVisibleTo(root)) continue;
        if (box->direction() != QBoxLayout::LeftToRight && box->direction() != QBoxLayout::RightToLeft)
            continue;
        const int least = box->minimumSize().width();
        // A row with room to spare is passed over. One exactly at its least width counts: 320 in
        // 320 is kept, 300 in 320 is not.
        if (least < box->geometry().width()) continue;
        QString texts;
        for (int i = 0; i < box->count(); ++i) {
            QLayoutItem* item = box->itemAt(i);
            // Leaves out hidden widgets and spacers, so the widths listed need not add up to the
            // row's least width.
            if (item->isEmpty()) continue;
            texts += QStringLiteral(" [%1 %2]")
                         .arg(lumisk::test::itemText(item, false).left(40))
                         .arg(item->minimumSize().width());
        }
        found.push_back(
            utf8(QStringLiteral("%1 in %2: %3 > %4:%5")
                     .arg(QString::fromLatin1(owner->metaObject()->className()))
                     .arg(QString::fromLatin1(
                         owner->parentWidget() ? owner->parentWidget()->metaObject()->className() : "-"))
                     .arg(least)
                     .arg(box->geometry().width())
                     .arg(texts)));
    }
    return found;
}

// A long run, as a deep path or a name pasted without spaces is.
std::string longRun(const char* start)
{
    // Appends the 26-character piece until the text has 160 characters or more: "manual-" has 7,
    // and 7 + 6 × 26 = 163. The appended part has no space at which the text could wrap.
    std::string text = start;
    while (text.size() < 160) text += "/a_rather_long_folder_name";
    return text;
}

// An index's size: its documents, each source's counts, and its test questions.
struct IndexSize {
    const char* name;
    int documents;
    // Has to be above 16 and can't be 0: fill() takes 16 off the first source's count and divides
    // the tokens by this number.
    std::int64_t chunksPerSource;
    // The total over all sources has to fit an int64: 4801 × 10^15 is about 4.8 × 10^18, below the
    // limit of about 9.2 × 10^18.
    std::int64_t tokensPerSource;
    std::int64_t pages;
    int questions;
    // 0 leaves the variant's own values alone. 9.9e18 is above the largest int64, about 9.2e18, so
    // the pages also have to cope with settings that a signed 64-bit number can't hold.
    double settingsValue;  // every numeric setting of the variant, as a file may carry it
};

// The index the window first grew with (801 documents · 13,601 chunks), and one whose totals run to
// 18 and 19 digits with page counts of 13.
const IndexSize kSizes[] = {
    {"801-documents", 801, 17, 17 * 412, 1235, 120, 0},
    {"nineteen-digits", 4801, 100'000'000'000'000, 1'000'000'000'000'000, 1'234'567'890'123, 12345, 9.9e18},
};

// Writes its data straight into the state, with no import or build. The counts are plain fields,
// so an index can claim far more chunks than the twelve that fill() really gives it.
class SmallestWindowTest : public KnowledgePageFixture {
protected:
    // An index of `size` with long names, every enrichment and a drafted evaluation; an agent that
    // searches it, a flow and a tool, all with long names.
    void fill(const IndexSize& size)
    {
        model::Project project = state->project();
        project.name = longRun("Field guide ");
        state->setProject(project);
        state->updateSelectedIndex([&](RAGIndex& index) {
            index.name = longRun("Handbook ");
            for (int i = 0; i < size.documents; ++i) {
                model::SourceDocument source;
                source.name = i == 0 ? longRun("manual-") : "chapter-" + std::to_string(i) + ".md";
                source.type = i % 3 == 0 ? model::SourceType::pdf : model::SourceType::markdown;
                if (i % 3 == 0) source.pageCount = size.pages;
                // The first source is 16 short, which gives the total named above: 801 × 17 − 16 =
                // 13,601.
                source.chunkCount = size.chunksPerSource + (i == 0 ? -16 : 0);
                source.tokenCount = size.tokensPerSource;
                index.sources.push_back(source);
            }
            index.selectedSourceID = index.sources[0].id;
            // The first three sources get four real chunks each; the others carry counts alone,
            // which keeps the large sizes cheap. Each size therefore needs three documents or
            // more.
            for (int s = 0; s < 3; ++s) {
                model::ChunkList chunks(4);
                for (int c = 0; c < 4; ++c) {
                    model::DocumentChunk& chunk = chunks[static_cast<std::size_t>(c)];
                    chunk.index = size.chunksPerSource - c;
                    chunk.breadcrumb = {longRun("Guide "), "Part " + std::to_string(c)};
                    chunk.text = "Owls hunt at night.";
                    // Gives 412 tokens for the first size (17 × 412 / 17) and 10 for the second
                    // (10^15 / 10^14).
                    chunk.tokenCount = size.tokensPerSource / size.chunksPerSource;
                    chunk.contextualNote = "From the chapter on owls.";
                    chunk.generatedQuestions = std::vector<std::string>{"When do owls hunt?"};
                    chunk.parentText = "Owls hunt at night. They sleep by day.";
                }
                index.chunksByDocument[index.sources[static_cast<std::size_t>(s)].id] = chunks;
            }
            for (int q = 0; q < size.questions; ++q) {
                model::TestQuestion question;
                question.question = q == 0 ? longRun("How do ") : "Question " + std::to_string(q);
                question.expectedBreadcrumb = {"Guide", "Part 1"};
                question.status = q % 2 ? model::QuestionStatus::failing : model::QuestionStatus::passing;
                question.lastRank = size.chunksPerSource;
                question.lastGotBreadcrumb = std::vector<std::string>{longRun("Guide "), "Part 2"};
                index.testQuestions.push_back(question);
            }
            model::Variant& variant = index.variants.front();
            variant.name = longRun("Variant ");
            variant.recallAt5 = 0.5;
            variant.mrr = 0.25;
            variant.recordedLatencies = {1.5, 2.5};
            variant.settings.enrichments = {model::Enrichment::contextualNotes,
                                            model::Enrichment::generatedQuestions,
                                            model::Enrichment::parentChild};
            if (size.settingsValue > 0) {
                model::BuildSettings& settings = variant.settings;
                settings.targetChunkSize = settings.overlapPercent = settings.generatedQuestionsPerChunk =
                    settings.topK = settings.contextBudget = size.settingsValue;
            }
            index.playgroundQuestion = longRun("How do ");
        });
        const Uuid indexID = state->ragIndexes()[0].id;
        const Uuid agent = state->addAgent();
        state->updateAgent(agent, [&](model::Agent& a) {
            a.name = longRun("Agent ");
            model::AgentRAGAttachment attachment;
            attachment.ragIndexID = indexID;
            attachment.topK = size.chunksPerSource;
            a.ragAttachments = {attachment};
        });
        state->updateFlow(state->addFlow(), [](model::Flow& f) {
            f.name = longRun("Flow ");
            f.maxHops = INT64_MAX;
            f.maxHistoryTokens = INT64_MAX;
            f.kind = model::FlowKind::conversational;
        });
        state->updateTool(state->addTool(), [](model::ToolDefinition& t) { t.name = longRun("tool_"); });
        // Puts the selection on the index, whatever adding the agent, flow and tool did to it.
        state->select(indexID);
        settle();
    }
};

using lumisk::test::expectWholeOrInToolTip;

// At its size now, nothing in the window is squeezed below its text or overlaps a neighbour, and
// every cut line shows its whole text in its tooltip.
void expectTheWindowHolds(QWidget* window)
{
    // Each helper returns descriptions of what it found, and comparing with an empty list makes a
    // failure print them. EXPECT lets one run report several kinds of problem.
    EXPECT_EQ(squeezedControls(window), std::vector<std::string>());
    EXPECT_EQ(overlappingNeighbours(window), std::vector<std::string>());
    EXPECT_EQ(lumisk::test::contentWiderThanItsView(window), std::vector<std::string>());
    for (ElidedLabel* line : window->findChildren<ElidedLabel*>())
        if (line->isVisibleTo(window) && !line->text().isEmpty()) expectWholeOrInToolTip(line);
}

// `show` gets the state as an argument and looks up IDs when called. The table is built once,
// before the loop, while each size starts from a new fixture, so IDs fetched while building the
// table would be stale.
struct PageCase {
    const char* name;
    std::function<void(model::AppState&)> show;
};

// Every page at the smallest window and at 1440 × 900, over the large index: the window keeps its
// least size, what grows with the data gives way, and nothing is squeezed or overlaps.
TEST_F(SmallestWindowTest, NoPageRaisesTheWindowsLeastWidth)
{
    // Makes the `show` function for a tab of the index. `tab` and `busy` are captured by value,
    // because the returned function outlives this call.
    const auto tab = [](AppTab tab, std::function<void(RAGIndex&)> busy = {}) {
        return [tab, busy](model::AppState& s) {
            s.select(s.ragIndexes()[0].id);
            s.updateSelectedIndex([&](RAGIndex& index) {
                // Without this the progress of the previous case would stay: "settings" runs right
                // after "sources-reading".
                index.clearTransientState();
                if (busy) busy(index);
            });
            s.setSelectedTab(tab);
        };
    };
    // This and the three functions after it set a running flag together with its progress,
    // thirteen digits on both sides of the counter. No work runs, so the numbers hold still for
    // the checks.
    const auto reading = [](RAGIndex& index) {
        index.isReadingSources = true;
        index.readingProgress = model::Progress{1'234'567'890'123, 9'876'543'210'987};
    };
    const auto evaluating = [](RAGIndex& index) {
        index.isEvaluating = true;
        index.evaluateProgress = model::Progress{1'234'567'890'123, 9'876'543'210'987};
    };
    const auto enriching = [](RAGIndex& index) {
        index.isEnriching = true;
        index.enrichProgress = model::Progress{1'234'567'890'123, 9'876'543'210'987};
    };
    const auto drafting = [](RAGIndex& index) {
        index.isDrafting = true;
        index.draftProgress = model::Progress{1'234'567'890'123, 9'876'543'210'987};
    };
    const auto answered = [](RAGIndex& index) {
        model::PlaygroundResult result;
        result.question = index.playgroundQuestion;
        result.rewrittenQuery = index.playgroundQuestion;
        result.answer = "Owls hunt at night.";
        for (int rank = 1; rank <= 3; ++rank) {
            model::RetrievedChunk chunk;
            chunk.rank = 1234567 * rank;
            chunk.breadcrumb = {"Guide", "Part " + std::to_string(rank)};
            chunk.snippet = "Owls hunt at night.";
            chunk.inPrompt = rank < 3;
            result.retrieved.push_back(chunk);
        }
        result.rewriteMS = result.searchMS = result.packMS = 1234567890;
        result.answerSeconds = 12345678.9;
        result.instructionsTokens = result.contextTokens = result.questionTokens = 123456789;
        result.answerReserveTokens = 987654321;
        result.answerBreakdown =
            model::AnswerBreakdown{1234567890, 1234567890, 123456789012, 12345678901, 123456789};
        index.playgroundResult = result;
    };
    const auto item = [](auto selection) {
        return [selection](model::AppState& s) { s.selectItem(selection(s)); };
    };
    // Captures `this` and not the window, so that `window` is read on each call and follows the
    // fixture when it is set up again.
    const auto agentTab = [this](AgentBuilderTab tab) {
        return [this, tab](model::AppState& s) {
            s.selectItem(model::NavigatorSelection::agent(s.agents()[0].id));
            // The agent's view has to be in place before the cast; settle() lets the window swap
            // it in.
            settle();
            auto* builder = qobject_cast<AgentBuilderView*>(window->content()->detail());
            // A failure leaves this function but not the test: the checks in the loop still run
            // for the case.
            ASSERT_NE(builder, nullptr);
            builder->setSelectedTab(tab);
        };
    };
    const PageCase cases[] = {
        {"project", tab(AppTab::project)},
        {"sources", tab(AppTab::sources)},
        {"sources-reading", tab(AppTab::sources, reading)},
        {"settings", tab(AppTab::settings)},
        {"settings-enriching", tab(AppTab::settings, enriching)},
        {"index", tab(AppTab::index)},
        {"evaluation", tab(AppTab::evaluation)},
        {"evaluation-running", tab(AppTab::evaluation, evaluating)},
        {"evaluation-drafting", tab(AppTab::evaluation, drafting)},
        {"playground", tab(AppTab::playground)},
        {"playground-answered", tab(AppTab::playground, answered)},
        {"export", tab(AppTab::export_)},
        {"agent", agentTab(AgentBuilderTab::properties)},
        {"agent-playground", agentTab(AgentBuilderTab::playground)},
        {"agent-evaluation", agentTab(AgentBuilderTab::evaluation)},
        {"flow", item([](model::AppState& s) { return model::NavigatorSelection::flow(s.flows()[0].id); })},
        {"tool", item([](model::AppState& s) { return model::NavigatorSelection::tool(s.tools()[0].id); })},
    };
    for (const IndexSize& size : kSizes) {
        SCOPED_TRACE(size.name);
        // Starts each size from a fresh fixture. gtest has already called SetUp() once, so the
        // first round discards an unused one, and the TearDown() that gtest calls at the end
        // closes the last.
        TearDown();
        SetUp();
        fill(size);
        for (const PageCase& c : cases) {
            SCOPED_TRACE(c.name);
            c.show(*state);
            settle();
            // Takes the layout's least size or the one set on the window, whichever is larger in
            // each direction. The layout's part grows when content can't give way, and then the
            // comparison below fails.
            const QSize smallest = window->minimumSizeHint().expandedTo(window->minimumSize());
            window->resize(smallest);
            settle();
            // Growth by a single pixel fails. gtest evaluates the streamed part only on failure,
            // so the rows are searched just then, at the size set above.
            EXPECT_EQ(smallest, QSize(ContentView::kMinimumWidth, ContentView::kMinimumHeight))
                << ::testing::PrintToString(tightRows(window));
            expectTheWindowHolds(window);
            // Gives names such as "801-documents-sources-reading-smallest". Without the size's
            // name in front, the second round would overwrite the pictures of the first.
            const QString shot =
                QStringLiteral("%1-%2-").arg(QLatin1String(size.name), QLatin1String(c.name));
            saveShot(window, shot + QStringLiteral("smallest"));
            // Checks the same page again with more room, where the layout spreads its space
            // differently; the next case goes back to the smallest size.
            window->resize(1440, 900);
            settle();
            expectTheWindowHolds(window);
            saveShot(window, shot + QStringLiteral("1440x900"));
        }
    }
}

}  // namespace
}  // namespace lumisk::app::test

// The agent builder's Playground tab against the scripted stand-in model server: a run on a sample
// input with its typed output and the context sent to the model, the enabling rules, a server that
// is down or too slow, Cancel and the next run, and switching agents while a run is under way.

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableWidget>
#include <QToolTip>
#include <cmath>
#include <map>

#include "AgentTabsFixture.hpp"
#include "agents/AgentRunner.hpp"
#include "screens/agents/AgentPlaygroundParts.hpp"
#include "screens/agents/AgentPlaygroundTab.hpp"
#include "ui/ClampedText.hpp"
#include "ui/Colors.hpp"
#include "ui/DisplayText.hpp"
#include "ui/LongTextView.hpp"
#include "ui/Pill.hpp"

namespace lumisk::screens::test {
namespace {

class AgentPlaygroundTabTest : public AgentTabsFixture {
protected:
    void SetUp() override
    {
        AgentTabsFixture::SetUp();
        tab.emplace(state, agentID);
        show(&*tab);
    }
    void TearDown() override
    {
        tab.reset();
        AgentTabsFixture::TearDown();
    }

    bool finished(const Uuid& agent)
    {
        return eventually([&] { return !tab->isRunningFor(agent); });
    }

    // An index of three chunks searched by keyword (or `kind`), attached to the agent.
    void attachIndex(model::IndexKind kind = model::IndexKind::keyword)
    {
        model::ChunkList chunks{chunkOf("bananas grow in tropical climates", {"Fruit", "Banana"}, 1),
                                chunkOf("apples grow in cool climates", {"Fruit", "Apple"}, 2),
                                chunkOf("carrots are root vegetables", {"Vegetables"}, 3)};
        for (auto& chunk : chunks) chunk.embedding = model::Embedding(std::vector<double>(64, 0.125));
        attachChunkIndex("Produce", "fruit.md", std::move(chunks), 2, kind);
        state.checkpoint();
    }

    std::optional<AgentPlaygroundTab> tab;
};

// Chunk text and table values keep their line breaks within their lines: three for a chunk sent as
// context, two for a value, the last ending in "…" when text is left out. Nothing is drawn past a label's own
// height.
TEST_F(AgentPlaygroundTabTest, ChunksAndValuesKeepLineBreaksWithinTheirLines)
{
    attachChunkIndex("Produce", "fruit.md",
                     {chunkOf("Bananas\nripen in a week\nkept warm\nand dry.", {"Fruit", "Ripening"}, 1),
                      chunkOf("Bananas travel\r\ngreen.", {"Fruit", "Shipping"}, 2)},
                     2);
    setOutput(AgentOutputKind::object({prop("summary")}));
    server.enqueue(ScriptedReply::text(R"({"summary":"First line\nsecond line\nthird line"})"));
    typeText(tab->sampleEditor(), QStringLiteral("bananas"));
    click(tab->runButton());
    ASSERT_TRUE(finished(agentID));
    ASSERT_FALSE(tab->runResult()->isError) << tab->runResult()->outputText;

    std::map<QString, QStringList> chunkLines;
    for (ui::ClampedLabel* label : tab->contextSection()->findChildren<ui::ClampedLabel*>()) {
        chunkLines[label->text()] = label->shown().lines();
        EXPECT_LE(label->shown().height(), label->contentsRect().height()) << ui::utf8(label->text());
    }
    EXPECT_EQ(chunkLines[QStringLiteral("Bananas\nripen in a week\nkept warm\nand dry.")],
              (QStringList{QStringLiteral("Bananas"), QStringLiteral("ripen in a week"),
                           QStringLiteral("kept warm\u2026")}));
    EXPECT_EQ(chunkLines[QStringLiteral("Bananas travel\r\ngreen.")],
              (QStringList{QStringLiteral("Bananas travel"), QStringLiteral("green.")}));

    auto* value = tab->fieldTable()->cellWidget(0, 2)->findChild<ui::ClampedLabel*>();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->text(), QStringLiteral("First line\nsecond line\nthird line"));
    const ui::ClampedText shown = value->shown();
    EXPECT_EQ(shown.lines(),
              (QStringList{QStringLiteral("First line"), QStringLiteral("second line\u2026")}));
    EXPECT_LE(shown.height(), value->contentsRect().height());
}

// A value shows at most two lines, the second ending in "…" when text is left out, and its row grows
// to hold both, however tall the font's lines are; a one-line value keeps the 30-high row.
TEST_F(AgentPlaygroundTabTest, AValueTakesTwoLinesAndItsRowGrowsToThem)
{
    setOutput(AgentOutputKind::object({prop("reply"), prop("policy")}));
    server.enqueue(ScriptedReply::text(
        R"({"reply":"We are sorry.\nYour refund is on its way.\nIt takes three days.","policy":"Refunds"})"));
    typeText(tab->sampleEditor(), QStringLiteral("refund"));
    click(tab->runButton());
    ASSERT_TRUE(finished(agentID));
    ASSERT_FALSE(tab->runResult()->isError) << tab->runResult()->outputText;
    settle();
    QTableWidget* table = tab->fieldTable();
    auto* reply = table->cellWidget(0, 2)->findChild<ui::ClampedLabel*>();
    ASSERT_NE(reply, nullptr);
    const ui::ClampedText shown = reply->shown();
    EXPECT_EQ(shown.lines(), (QStringList{QStringLiteral("We are sorry."),
                                          QStringLiteral("Your refund is on its way.\u2026")}));
    const int lineHeight = static_cast<int>(std::ceil(QFontMetricsF(reply->font()).height()));
    EXPECT_GE(reply->contentsRect().height(), 2 * lineHeight);
    EXPECT_GE(table->rowHeight(0), 2 + 2 * lineHeight + 2);
    // The label lies wholly within its row.
    const QRect row(0, table->rowViewportPosition(0), table->viewport()->width(), table->rowHeight(0));
    EXPECT_TRUE(row.contains(QRect(reply->mapTo(table->viewport(), QPoint(0, 0)), reply->size())));
    EXPECT_EQ(table->rowHeight(1), 30);
    EXPECT_EQ(table->height(), 28 + table->rowHeight(0) + 30);
}

// The run's output keeps the reply's numbers as the model wrote them: a 30-digit id shows whole in
// the field table and in the output text; a Double field shows its shortest form.
TEST_F(AgentPlaygroundTabTest, OutputsShowTheReplysNumbersAsWritten)
{
    const char* reply = R"({"price": 19.90, "orderId": 123456789012345678901234567890})";
    const QString id = QStringLiteral("123456789012345678901234567890");
    setOutput(AgentOutputKind::object(
        {prop("price", PropertyKind::double_()), prop("orderId", PropertyKind::int_())}));
    server.enqueue(ScriptedReply::text(reply));
    typeText(tab->sampleEditor(), QStringLiteral("order 7"));
    click(tab->runButton());
    ASSERT_TRUE(finished(agentID));
    ASSERT_FALSE(tab->runResult()->isError) << tab->runResult()->outputText;
    QTableWidget* table = tab->fieldTable();
    ASSERT_EQ(table->rowCount(), 2);
    const auto value = [&](int row) {
        return table->cellWidget(row, 2)->findChild<ui::ClampedLabel*>()->text();
    };
    EXPECT_EQ(value(0), QStringLiteral("19.9"));
    EXPECT_EQ(value(1), id);

    // An object without properties shows the output text.
    setOutput(AgentOutputKind::object({}));
    server.enqueue(ScriptedReply::text(reply));
    click(tab->runButton());
    ASSERT_TRUE(finished(agentID));
    ASSERT_TRUE(tab->outputBlock()->isVisible());
    EXPECT_EQ(tab->outputLabel()->text(), QStringLiteral(R"({"price":19.90,"orderId":)") + id + "}");
}

TEST_F(AgentPlaygroundTabTest, RunButtonNeedsSomethingBesidesWhiteSpace)
{
    struct Row {
        const char* typed;
        bool enabled;
    };
    for (const Row& row : {Row{"", false}, Row{"   ", false}, Row{" \n \n", false}, Row{"  hi  ", true}}) {
        tab->sampleEditor()->clear();
        typeText(tab->sampleEditor(), QString::fromUtf8(row.typed));
        EXPECT_EQ(tab->runButton()->isEnabled(), row.enabled) << '"' << row.typed << '"';
        EXPECT_EQ(tab->sampleInput(), QString::fromUtf8(row.typed));
    }
    // Nothing typed reaches the project.
    EXPECT_FALSE(state.isCheckpointPending());
}

TEST_F(AgentPlaygroundTabTest, ObjectOutputShowsItsFieldsAsATable)
{
    state.updateAgent(agentID, [](model::Agent& agent) {
        agent.output = AgentOutputKind::object(
            {prop("title"),
             prop("mood", PropertyKind::enumeration({[] {
                                                         AgentEnumCase c = enumCase("happy");
                                                         c.description = "glad about it";
                                                         return c;
                                                     }(),
                                                     enumCase("sad")})),
             prop("count", PropertyKind::int_()), prop("note", PropertyKind::string(), true)});
    });
    state.checkpoint();
    const quint64 revision = state.revision();
    server.enqueue(ScriptedReply::text(R"({"title":"Hi there","mood":"happy","count":3})"));

    typeText(tab->sampleEditor(), QStringLiteral(" hello "));
    click(tab->runButton());
    ASSERT_TRUE(finished(agentID));

    ASSERT_TRUE(tab->runResult().has_value());
    EXPECT_FALSE(tab->runResult()->isError) << tab->runResult()->outputText;
    // The input goes to the model exactly as typed.
    ASSERT_EQ(chats().size(), 1u);
    EXPECT_EQ(chats()[0].json["messages"].back()["content"], " hello ");
    EXPECT_TRUE(tab->runButton()->isEnabled());
    EXPECT_EQ(tab->runButton()->text(), QStringLiteral("Run Agent"));
    EXPECT_FALSE(tab->cancelButton()->isVisible());
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d+\\.\\d\\ds$")).match(tab->statusLabel()->text()).hasMatch())
        << ui::utf8(tab->statusLabel()->text());

    EXPECT_FALSE(tab->outputBlock()->isVisible());
    QTableWidget* table = tab->fieldTable();
    ASSERT_TRUE(table->isVisible());
    ASSERT_EQ(table->rowCount(), 4);
    // Rows of one-line values are 30 high; the case's pill stands over its description, and its row
    // grows to hold both. The table is as tall as its header and rows.
    for (int row : {0, 2, 3}) EXPECT_EQ(table->rowHeight(row), 30) << row;
    auto* pill = table->cellWidget(1, 2)->findChild<ui::Pill*>();
    auto* description = table->cellWidget(1, 2)->findChild<ui::ClampedLabel*>();
    ASSERT_TRUE(pill && description);
    EXPECT_LT(pill->geometry().bottom(), description->geometry().top());
    EXPECT_GE(table->rowHeight(1), 2 + pill->height() + 2 + QFontMetrics(description->font()).height() + 2);
    EXPECT_EQ(table->height(), 28 + table->rowHeight(0) + table->rowHeight(1) + 30 + 30);
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("title"));
    EXPECT_EQ(table->item(2, 0)->text(), QStringLiteral("count"));
    auto cellTexts = [&](int row) {
        QStringList texts;
        for (QLabel* label : table->cellWidget(row, 2)->findChildren<QLabel*>()) texts << label->text();
        for (ui::Pill* pill : table->cellWidget(row, 2)->findChildren<ui::Pill*>()) texts << pill->text();
        return texts;
    };
    EXPECT_TRUE(cellTexts(0).contains(QStringLiteral("Hi there")));
    EXPECT_TRUE(cellTexts(1).contains(QStringLiteral("happy")));
    EXPECT_TRUE(cellTexts(1).contains(QStringLiteral("glad about it")));
    EXPECT_TRUE(cellTexts(3).contains(QStringLiteral("—")));  // missing
    EXPECT_EQ(table->cellWidget(0, 1)->findChild<ui::Pill*>()->text(), QStringLiteral("String"));
    EXPECT_FALSE(tab->contextSection()->isVisible());

    // A run changes nothing in the project.
    EXPECT_EQ(state.revision(), revision);
    EXPECT_FALSE(state.isCheckpointPending());
}

TEST_F(AgentPlaygroundTabTest, TextOutputShowsTheAnswerAndTheContextSent)
{
    attachIndex();
    server.enqueue(ScriptedReply::text("Bananas like it warm."));
    typeText(tab->sampleEditor(), QStringLiteral("bananas"));
    click(tab->runButton());
    ASSERT_TRUE(finished(agentID));

    ASSERT_TRUE(tab->outputBlock()->isVisible());
    EXPECT_EQ(tab->outputLabel()->text(), QStringLiteral("Bananas like it warm."));
    EXPECT_FALSE(tab->fieldTable()->isVisible());
    ASSERT_TRUE(tab->contextSection()->isVisible());
    QStringList texts;
    for (QLabel* label : tab->contextSection()->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("CONTEXT SENT TO THE MODEL")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Produce")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Fruit > Banana")));

    // The next click clears the last result at once; the answer is held so that a fast machine can't
    // show it before the check.
    ScriptedReply again = ScriptedReply::text("Again.");
    again.waitsForRelease = true;
    server.enqueue(again);
    click(tab->runButton());
    EXPECT_FALSE(tab->outputBlock()->isVisible());
    EXPECT_FALSE(tab->statusLabel()->isVisible());
    EXPECT_FALSE(tab->contextSection()->isVisible());
    server.release();
    ASSERT_TRUE(finished(agentID));
    EXPECT_EQ(tab->outputLabel()->text(), QStringLiteral("Again."));
}

// A reply of megabytes, as an object's value or as a text answer: the page shows a bounded lead (the
// value cell two lines ending in "…" and its tooltip a block's worth; the output text a mebibyte with a
// note, Copy taking the whole answer), and the run's result keeps the whole reply.
TEST_F(AgentPlaygroundTabTest, AVeryLongReplyShowsItsLeadAndKeepsTheWholeReply)
{
    std::string words;
    while (words.size() < (std::size_t{3} << 20)) words += "refund granted, ";
    struct Case {
        const char* name;
        AgentOutputKind output;
        std::string reply;
        bool isObject;
    };
    const Case cases[] = {
        {"an object's value", AgentOutputKind::object({prop("summary")}), "{\"summary\":\"" + words + "\"}",
         true},
        {"a text answer", AgentOutputKind::text(), words, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setOutput(c.output);
        server.enqueue(ScriptedReply::text(c.reply));
        tab->sampleEditor()->clear();
        typeText(tab->sampleEditor(), QStringLiteral("refund"));
        click(tab->runButton());
        ASSERT_TRUE(finished(agentID));
        ASSERT_FALSE(tab->runResult()->isError) << tab->runResult()->outputText.substr(0, 200);
        EXPECT_EQ(tab->runResult()->outputText.size(), c.reply.size());
        if (c.isObject) {
            ASSERT_TRUE(tab->fieldTable()->isVisible());
            auto* value = tab->fieldTable()->cellWidget(0, 2)->findChild<ui::ClampedLabel*>();
            ASSERT_NE(value, nullptr);
            const ui::ClampedText shown = value->shown();
            EXPECT_EQ(shown.lineCount(), 2);
            EXPECT_TRUE(shown.isCut());
            EXPECT_TRUE(shown.lines().front().startsWith(QStringLiteral("refund granted")));
            EXPECT_TRUE(shown.lines().back().endsWith(QStringLiteral("\u2026")));
            EXPECT_LE(shown.height(), value->contentsRect().height());
            EXPECT_LE(value->text().size(), ui::kBlockChars + 1);
            // The tooltip shows the value's start, bounded, and says it is cut.
            QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), value->mapToGlobal(QPoint(2, 2)));
            QApplication::sendEvent(value, &help);
            EXPECT_TRUE(QToolTip::text().startsWith(QStringLiteral("refund granted")));
            EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("Cut here")));
            EXPECT_LE(QToolTip::text().size(), 2 * ui::kBlockChars);
            QToolTip::hideText();
        } else {
            // Past the bound: the lead shown with a note, and Copy takes the whole answer.
            ASSERT_TRUE(tab->outputBlock()->isVisible());
            ui::LongTextView* output = tab->outputLabel();
            EXPECT_TRUE(output->isCut());
            EXPECT_TRUE(output->shownText().startsWith(QStringLiteral("refund granted, refund granted")));
            EXPECT_LE(output->shownText().size(), ui::kLongTextShownChars);
            EXPECT_FALSE(output->cutNote().isEmpty());
            EXPECT_LE(output->width(), tab->outputBlock()->width());
            QGuiApplication::clipboard()->clear();
            QSignalSpy copied(output, &ui::LongTextView::copied);
            output->copyAction()->trigger();
            ASSERT_TRUE(copied.count() > 0 || copied.wait(30000));
            EXPECT_EQ(QGuiApplication::clipboard()->text(), ui::qs(c.reply));
        }
    }
}

// An answer of some 40,000 characters, paragraphs and a long run without a break point: shown whole
// in one block no wider than the page, selected with the mouse and the keys, copied as selected.
TEST_F(AgentPlaygroundTabTest, ALongAnswerIsShownWholeAndSelectable)
{
    std::string answer;
    for (int i = 0; answer.size() < 40000; ++i)
        answer += "Paragraph " + std::to_string(i) + ": refunds are granted within thirty days.\n";
    answer += std::string(10000, 'x') + "\nthe end";
    server.enqueue(ScriptedReply::text(answer));
    typeText(tab->sampleEditor(), QStringLiteral("refund"));
    click(tab->runButton());
    ASSERT_TRUE(finished(agentID));
    ui::LongTextView* output = tab->outputLabel();
    ASSERT_TRUE(output->isVisible());
    EXPECT_FALSE(output->isCut());
    EXPECT_EQ(output->shownText(), ui::qs(answer));
    EXPECT_LE(output->width(), tab->outputBlock()->width());

    // A drag over the first line, then Ctrl+C.
    const int middle = output->contentsRect().top() + output->fontMetrics().height() / 2;
    QTest::mousePress(output, Qt::LeftButton, {}, QPoint(output->contentsRect().left() + 1, middle));
    QTest::mouseMove(output, QPoint(output->width() - 2, middle));
    QTest::mouseRelease(output, Qt::LeftButton, {}, QPoint(output->width() - 2, middle));
    EXPECT_EQ(output->selectedText(), QStringLiteral("Paragraph 0: refunds are granted within thirty days."));
    QTest::keyClick(output, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), output->selectedText());
    // Ctrl+A and Ctrl+C: the whole answer.
    QTest::keyClick(output, Qt::Key_A, Qt::ControlModifier);
    QSignalSpy copied(output, &ui::LongTextView::copied);
    QTest::keyClick(output, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(copied.count() > 0 || copied.wait(30000));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), ui::qs(answer));
}

// An input that couldn't be embedded for a hybrid index: its entry says so and why, above the hits
// the keyword search still found.
TEST_F(AgentPlaygroundTabTest, AnInputThatCouldntBeEmbeddedSaysSoInItsIndexEntry)
{
    llm::ModelConfiguration configuration = lumisk::test::standInConfiguration(server);
    configuration.embeddingModelsByLanguage = {{"en", "embed-en"}};
    useConfiguration(configuration);
    attachIndex(model::IndexKind::hybrid);
    const auto failureText = [this]() -> QString {
        auto* label = tab->contextSection()->findChild<QLabel*>(QStringLiteral("embeddingFailure"));
        return label && label->isVisibleTo(tab->contextSection()) ? label->text() : QString();
    };
    typeText(tab->sampleEditor(), QStringLiteral("bananas"));

    server.enqueue(ScriptedReply::text("Warm."));
    click(tab->runButton());
    ASSERT_TRUE(finished(agentID));
    EXPECT_EQ(server.requests("/v1/embeddings").size(), 1u);
    EXPECT_EQ(failureText(), QString());

    server.enqueue("/v1/embeddings",
                   ScriptedReply::httpStatus(500, R"({"error":{"message":"no embedding model is loaded"}})"));
    server.enqueue(ScriptedReply::text("Warm, still."));
    click(tab->runButton());
    ASSERT_TRUE(finished(agentID));
    EXPECT_EQ(tab->outputLabel()->text(), QStringLiteral("Warm, still."));
    EXPECT_EQ(failureText(),
              QStringLiteral("The input couldn't be embedded, so the vector search found nothing "
                             "\u2014 The model server at %1 answered 500 Internal Server Error: no "
                             "embedding model is loaded")
                  .arg(QString::fromStdString(server.baseURL())));
    QStringList texts;
    for (QLabel* label : tab->contextSection()->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Fruit > Banana")));  // the keyword hit
    ASSERT_TRUE(tab->runResult());
    ASSERT_EQ(tab->runResult()->retrievedContext.size(), 1u);
    EXPECT_TRUE(tab->runResult()->retrievedContext[0].embeddingFailure.has_value());
}

// After the embedding model changes, the index's vectors (64 numbers) meet an input embedded in 32:
// its entry says the index was embedded by another model and needs a build, above the hits the
// keyword search still found.
TEST_F(AgentPlaygroundTabTest, AnInputEmbeddedByAnotherModelSaysTheIndexNeedsABuild)
{
    lumisk::test::StandInOptions options;
    options.embeddingDimension = 32;
    lumisk::test::StandInModelServer smaller(options);
    ASSERT_TRUE(smaller.listening());
    llm::ModelConfiguration configuration = lumisk::test::standInConfiguration(smaller);
    configuration.embeddingModelsByLanguage = {{"en", "embed-en"}};
    useConfiguration(configuration);
    attachIndex(model::IndexKind::hybrid);
    typeText(tab->sampleEditor(), QStringLiteral("bananas"));
    smaller.enqueue(ScriptedReply::text("Warm."));
    click(tab->runButton());
    ASSERT_TRUE(finished(agentID));
    EXPECT_EQ(tab->outputLabel()->text(), QStringLiteral("Warm."));
    auto* label = tab->contextSection()->findChild<QLabel*>(QStringLiteral("embeddingFailure"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isVisibleTo(tab->contextSection()));
    EXPECT_EQ(label->text(), QStringLiteral("The index was embedded by another model: its vectors have 64 "
                                            "numbers, the input's 32, so the vector search skipped its "
                                            "chunks \u2014 the index needs a build."));
    QStringList texts;
    for (QLabel* each : tab->contextSection()->findChildren<QLabel*>()) texts << each->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Fruit > Banana")));  // the keyword hit
}

TEST_F(AgentPlaygroundTabTest, ServerDownOrTooSlowFailsWithTheMessage)
{
    typeText(tab->sampleEditor(), QStringLiteral("hello"));

    useClosedPort();
    click(tab->runButton());
    ASSERT_TRUE(finished(agentID));
    EXPECT_EQ(tab->statusLabel()->text(), QStringLiteral("Failed"));
    EXPECT_EQ(tab->statusLabel()->palette().color(QPalette::WindowText), ui::Colors::red());
    // The agent's text, then the server and the cause.
    EXPECT_TRUE(tab->outputLabel()->text().startsWith(
        QString::fromUtf8(agents::kAgentModelUnavailableMessage) + " Couldn't reach the model server at "))
        << tab->outputLabel()->text().toStdString();
    EXPECT_TRUE(tab->outputLabel()->text().endsWith(": connection refused."));
    EXPECT_FALSE(tab->fieldTable()->isVisible());

    // A server that stops answering ends the run with the model's failure, and the next run works.
    useServer();
    ScriptedReply slow = ScriptedReply::text("late");
    slow.delaySeconds = 60;
    server.enqueue(slow);
    click(tab->runButton());
    ASSERT_TRUE(finished(agentID));
    EXPECT_EQ(tab->statusLabel()->text(), QStringLiteral("Failed"));
    EXPECT_TRUE(tab->outputLabel()->text().startsWith(QString::fromUtf8(agents::kModelFailedPrefix)))
        << ui::utf8(tab->outputLabel()->text());

    server.enqueue(ScriptedReply::text("On time."));
    click(tab->runButton());
    ASSERT_TRUE(finished(agentID));
    EXPECT_EQ(tab->outputLabel()->text(), QStringLiteral("On time."));
}

TEST_F(AgentPlaygroundTabTest, CancelEndsTheRunAtOnceAndTheNextRunWorks)
{
    typeText(tab->sampleEditor(), QStringLiteral("hello"));
    ScriptedReply slow = ScriptedReply::text("too late");
    slow.delaySeconds = 60;
    server.enqueue(slow);
    click(tab->runButton());
    ASSERT_TRUE(eventually([&] { return chats().size() == 1; }));
    // While the server holds the reply: a run can end before the click returns when its reply is quick.
    EXPECT_TRUE(tab->isRunning());
    EXPECT_FALSE(tab->runButton()->isEnabled());
    EXPECT_TRUE(tab->runButton()->text().isEmpty());  // the spinner stands in for the label
    ASSERT_TRUE(tab->cancelButton()->isVisible());
    click(tab->cancelButton());
    EXPECT_FALSE(tab->isRunning());
    EXPECT_FALSE(tab->runResult().has_value());
    EXPECT_TRUE(tab->runButton()->isEnabled());
    EXPECT_FALSE(tab->cancelButton()->isVisible());

    server.enqueue(ScriptedReply::text("Right away."));
    click(tab->runButton());
    ASSERT_TRUE(finished(agentID));
    ASSERT_TRUE(tab->runResult().has_value());
    EXPECT_EQ(tab->outputLabel()->text(), QStringLiteral("Right away."));
    // The stopped run never shows up afterwards.
    settle();
    EXPECT_EQ(tab->outputLabel()->text(), QStringLiteral("Right away."));
}

TEST_F(AgentPlaygroundTabTest, AResultLandsOnTheAgentItWasRunFor)
{
    const Uuid first = agentID;
    const Uuid second = state.addAgent();
    state.checkpoint();
    ScriptedReply reply = ScriptedReply::text("for the first");
    reply.delaySeconds = 0.5;
    server.enqueue(reply);
    typeText(tab->sampleEditor(), QStringLiteral("hello"));
    click(tab->runButton());

    // The page is handed the second agent while the first one's run is under way.
    tab->setAgentId(quuidOf(second));
    settle();
    EXPECT_FALSE(tab->isRunning());
    EXPECT_TRUE(tab->sampleInput().isEmpty());
    ASSERT_TRUE(finished(first));
    EXPECT_FALSE(tab->runResult().has_value());
    EXPECT_FALSE(tab->outputBlock()->isVisible());
    EXPECT_FALSE(tab->statusLabel()->isVisible());

    // The second agent runs on its own, and each result stays with its agent.
    server.enqueue(ScriptedReply::text("for the second"));
    typeText(tab->sampleEditor(), QStringLiteral("other"));
    click(tab->runButton());
    ASSERT_TRUE(finished(second));
    EXPECT_EQ(tab->outputLabel()->text(), QStringLiteral("for the second"));
    tab->setAgentId(first);
    settle();
    EXPECT_EQ(tab->sampleInput(), QStringLiteral("hello"));
    EXPECT_EQ(tab->outputLabel()->text(), QStringLiteral("for the first"));
}

TEST(AgentPlaygroundNumbers, DurationAndScoreHaveTwoDecimals)
{
    EXPECT_EQ(durationText(1.5), QStringLiteral("1.50s"));
    EXPECT_EQ(durationText(2), QStringLiteral("2.00s"));
    EXPECT_EQ(scoreText(0.4567), QStringLiteral("0.46"));
}

}  // namespace
}  // namespace lumisk::screens::test

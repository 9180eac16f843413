// Texts the agent screens show cut (an object value's two lines, a case's last output in three, a
// chunk sent as context in three): the whole stays within reach. The tooltip says the text is cut and
// stays within the screen; Copy in the context menu puts the whole text on the clipboard; the field
// table's cells can be selected and copied whole. Screenshots of a long value at the smallest tab and
// at 1440x900, with no row wider than its panel.

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QScreen>
#include <QTableWidget>
#include <QToolTip>
#include <functional>
#include <memory>

#include "AgentTabsFixture.hpp"
#include "Shots.hpp"
#include "screens/agents/AgentEvaluationCard.hpp"
#include "screens/agents/AgentEvaluationTab.hpp"
#include "screens/agents/AgentPlaygroundTab.hpp"
#include "support/ToolTipChecks.hpp"
#include "ui/ClampedText.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens::test {
namespace {

constexpr QSize kSmallestPlaygroundTab{1100, 530};

// A text of megabytes whose end differs from its start, so a copy of a lead is told from the whole.
std::string longText()
{
    std::string text;
    while (text.size() < (std::size_t{3} << 20)) text += "refund granted, ";
    return text + "— and that is the end.";
}

// `text` as a JSON string: the texts here hold line breaks and no other character JSON escapes.
std::string jsonString(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) quoted += c == '\n' ? std::string("\\n") : std::string(1, c);
    return quoted + "\"";
}

class CutTextsTest : public AgentTabsFixture {
protected:
    void TearDown() override
    {
        QGuiApplication::clipboard()->clear();
        AgentTabsFixture::TearDown();
    }

    // A playground run whose reply is `reply` for an agent with `output`, shown.
    std::unique_ptr<AgentPlaygroundTab> playground(const AgentOutputKind& output, const std::string& reply,
                                                   QSize size = {900, 900})
    {
        setOutput(output);
        auto tab = std::make_unique<AgentPlaygroundTab>(state, agentID);
        show(tab.get(), size);
        server.enqueue(ScriptedReply::text(reply));
        typeText(tab->sampleEditor(), QStringLiteral("bananas"));
        click(tab->runButton());
        EXPECT_TRUE(eventually([&] { return !tab->isRunning(); }));
        EXPECT_TRUE(tab->runResult() && !tab->runResult()->isError);
        settle();
        return tab;
    }
};

// Each place that cuts a model's or a file's text, with a text of megabytes and with one cut only by
// its lines: the tooltip says so and fits the screen, and Copy takes the whole text.
TEST_F(CutTextsTest, EveryCutTextKeepsItsWholeWithinReach)
{
    const std::string huge = longText();
    const std::string fewLines = "one\ntwo\nthree\nfour\nfive";
    struct Shown {
        std::unique_ptr<QWidget> page;
        ui::ClampedLabel* label = nullptr;
    };
    struct Place {
        const char* name;
        std::string text;
        std::function<Shown(const std::string&)> show;
        std::string lead;  // what the place puts before the text
    };
    const auto valueCell = [&](const std::string& text) {
        const std::string reply = "{\"summary\":" + jsonString(text) + "}";
        auto tab = playground(AgentOutputKind::object({prop("summary")}), reply);
        auto* label = tab->fieldTable()->cellWidget(0, 2)->findChild<ui::ClampedLabel*>();
        return Shown{std::move(tab), label};
    };
    const auto caseOutput = [&](const std::string& text) {
        model::AgentEvaluationCase c;
        c.input = "bananas";
        c.lastOutput = text;
        state.updateAgent(agentID, [&](model::Agent& agent) { agent.evaluationCases = {c}; });
        state.checkpoint();
        auto tab = std::make_unique<AgentEvaluationTab>(state, agentID);
        show(tab.get());
        auto* label = static_cast<ui::ClampedLabel*>(tab->cards().at(0)->lastOutputLabel());
        return Shown{std::move(tab), label};
    };
    const auto contextChunk = [&](const std::string& text) {
        state.updateSelectedIndex([](model::RAGIndex& index) {
            index.sources.clear();
            index.chunksByDocument.clear();
        });
        attachChunkIndex("Produce", "fruit.md", {chunkOf("bananas " + text, {"Fruit"}, 1)}, 2);
        state.checkpoint();
        auto tab = playground(AgentOutputKind::text(), "Bananas like it warm.");
        auto* label = tab->contextSection()->findChild<ui::ClampedLabel*>();
        return Shown{std::move(tab), label};
    };
    const std::vector<Place> places{
        {"value cell, megabytes", huge, valueCell, ""},
        {"value cell, five lines", fewLines, valueCell, ""},
        {"case output, megabytes", huge, caseOutput, ""},
        {"case output, five lines", fewLines, caseOutput, ""},
        {"chunk sent as context, megabytes", huge, contextChunk, "bananas "},
        {"chunk sent as context, five lines", fewLines, contextChunk, "bananas "},
    };
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        Shown shown = place.show(place.text);
        ASSERT_NE(shown.label, nullptr);
        const std::string whole = place.lead + place.text;
        EXPECT_TRUE(shown.label->shown().isCut());
        // The label lays out no more than its lines show.
        EXPECT_LE(shown.label->text().size(), 3 * ui::kLineChars);

        const QString tip = lumisk::test::toolTipAt(shown.label);
        const bool tipHoldsAll = place.text.size() < 100;
        EXPECT_TRUE(tip.contains(QStringLiteral("Copy in the right-click menu"))) << ui::utf8(tip.left(200));
        EXPECT_EQ(tip.contains(QStringLiteral("Cut here")), !tipHoldsAll) << ui::utf8(tip.right(200));
        EXPECT_EQ(tip.contains(QStringLiteral("Shown cut")), tipHoldsAll) << ui::utf8(tip.right(200));
        if (tipHoldsAll) {
            EXPECT_TRUE(tip.startsWith(ui::qs(whole))) << ui::utf8(tip);
        }
        // Within half the screen's height, each line within its width.
        const QFontMetrics metrics(QToolTip::font());
        const QStringList lines = tip.split(QLatin1Char('\n'));
        EXPECT_LE(static_cast<int>(lines.size()) * metrics.lineSpacing(),
                  screen.height() / 2 + metrics.lineSpacing());
        for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), screen.width());

        QGuiApplication::clipboard()->clear();
        ASSERT_TRUE(lumisk::test::chooseInContextMenu(shown.label, QStringLiteral("Copy")));
        EXPECT_TRUE(
            eventually([&] { return QGuiApplication::clipboard()->text().size() == ui::qs(whole).size(); }));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), ui::qs(whole));
    }
}

// The field table's cells can be selected: a click selects a cell, Copy takes the selected cells,
// each whole, a row's cells apart by tabs and the rows by line breaks.
TEST_F(CutTextsTest, FieldTableCellsCanBeSelectedAndCopiedWhole)
{
    const std::string huge = longText();
    const std::string reply = "{\"summary\":" + jsonString(huge) + ",\"mood\":\"calm\"}";
    auto tab = playground(AgentOutputKind::object({prop("summary"), prop("mood")}), reply);
    QTableWidget* table = tab->fieldTable();
    ASSERT_EQ(table->rowCount(), 2);

    // A click on the value's label selects its cell.
    QWidget* value = table->cellWidget(0, 2)->findChild<ui::ClampedLabel*>();
    ASSERT_NE(value, nullptr);
    QTest::mouseClick(value, Qt::LeftButton, {}, value->rect().center());
    settle();
    ASSERT_EQ(table->selectionModel()->selectedIndexes().size(), 1);
    EXPECT_EQ(table->selectionModel()->selectedIndexes().front(), table->model()->index(0, 2));
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(eventually([&] { return !QGuiApplication::clipboard()->text().isEmpty(); }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), ui::qs(huge));

    // Every cell, by the table's context menu: both rows, whole.
    table->selectAll();
    QGuiApplication::clipboard()->clear();
    const QPoint nameCell = table->visualItemRect(table->item(1, 0)).center();
    ASSERT_TRUE(lumisk::test::chooseInContextMenu(table->viewport(), QStringLiteral("Copy"), nameCell));
    const QString expected =
        QStringLiteral("summary\tString\t") + ui::qs(huge) + QStringLiteral("\nmood\tString\tcalm");
    EXPECT_TRUE(eventually([&] { return QGuiApplication::clipboard()->text().size() == expected.size(); }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
}

// A long value cell at the smallest tab and at 1440x900: nothing squeezed or overlapping, and neither
// the value nor the table wider than the tab.
TEST_F(CutTextsTest, ALongValueCellStaysWithinItsPanel)
{
    std::string unbroken(200000, 'x');
    const std::string reply =
        "{\"summary\":\"" + longText() + "\",\"path\":\"" + unbroken + "\",\"mood\":\"calm\"}";
    auto tab = playground(AgentOutputKind::object({prop("summary"), prop("path"), prop("mood")}), reply,
                          kSmallestPlaygroundTab);
    for (const auto& [name, size] : {std::pair(QStringLiteral("long-value-min"), kSmallestPlaygroundTab),
                                     std::pair(QStringLiteral("long-value-1440"), QSize(1440, 900))}) {
        SCOPED_TRACE(ui::utf8(name));
        shoot(tab.get(), name, size);
        EXPECT_EQ(lumisk::test::overlappingNeighbours(tab.get()), std::vector<std::string>{});
        QTableWidget* table = tab->fieldTable();
        const QRect tableBox(table->mapTo(tab.get(), QPoint(0, 0)), table->size());
        EXPECT_LE(tableBox.right(), tab->width());
        for (int row = 0; row < table->rowCount(); ++row) {
            auto* label = table->cellWidget(row, 2)->findChild<ui::ClampedLabel*>();
            ASSERT_NE(label, nullptr);
            const QRect box(label->mapTo(table->viewport(), QPoint(0, 0)), label->size());
            EXPECT_LE(box.right(), table->viewport()->width()) << row;
            EXPECT_LE(label->shown().naturalWidth(), label->contentsRect().width()) << row;
        }
    }
}

}  // namespace
}  // namespace lumisk::screens::test

// The agent builder's Evaluation tab: the pass/fail rule (a failed run never passes), adding,
// editing and removing cases as undoable edits, case runs with verdicts against the scripted
// stand-in model server, Run All, Cancel, and switching agents while a case runs.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "AgentTabsFixture.hpp"
#include "agents/AgentRunner.hpp"
#include "screens/agents/AgentEvaluationCard.hpp"
#include "screens/agents/AgentEvaluationTab.hpp"
#include "screens/agents/AgentEvaluationVerdict.hpp"
#include "ui/ClampedText.hpp"

namespace lumisk::screens::test {
namespace {

using model::AgentEvaluationCase;

// Both expectations default to empty, so caseWith("x") gives a case that asks for nothing and
// therefore gets no verdict. The last output and last verdict are left unset.
AgentEvaluationCase caseWith(std::string input, std::string expectedEnumCase = {},
                             std::map<std::string, std::string> expectedObjectFields = {})
{
    AgentEvaluationCase c;
    c.input = std::move(input);
    c.expectedEnumCase = std::move(expectedEnumCase);
    c.expectedObjectFields = std::move(expectedObjectFields);
    return c;
}

// The verdict has three values: true, false, and nullopt for a case that can't be judged. A failed
// run turns into false when the case has an expectation, and stays nullopt when it has none.
TEST(CaseVerdict, FollowsTheOutputKindAndAFailedRunNeverPasses)
{
    // The text row fills in both kinds of expectation, and the output contains both words, yet the
    // verdict must be nullopt: with text output, expectations left in the case are ignored.
    const AgentOutputKind text = AgentOutputKind::text();
    const AgentOutputKind sentiment =
        AgentOutputKind::enumeration(cases({"positive", "negative", "good", "not good"}));
    const AgentOutputKind city =
        AgentOutputKind::object({prop("city"), prop("country"), prop("open", PropertyKind::bool_())});
    struct Row {
        const char* what;
        AgentOutputKind output;
        AgentEvaluationCase evaluationCase;
        std::string outputText;
        bool runFailed;
        std::optional<bool> verdict;
    };
    // Blanks count differently in the two kinds. An enum expectation of " " is a real one and is
    // found in "a b", so it passes. For objects a blank value is skipped: with city "Paris" and
    // country "  ", finding paris is enough, and a lone " \n" leaves nothing to check. A value
    // that isn't blank is not trimmed, so " Paris" fails on "\"Paris\"", where a quote stands
    // before the P instead of a space.
    const std::vector<Row> rows{
        {"text output", text, caseWith("x", "positive", {{"city", "Paris"}}), "positive Paris", false,
         std::nullopt},
        {"enum, no expectation", sentiment, caseWith("x"), "positive", false, std::nullopt},
        {"enum, a blank expectation is one", sentiment, caseWith("x", " "), "a b", false, true},
        {"enum, contained whatever the case", sentiment, caseWith("x", "positive"), "Sentiment: Positive.",
         false, true},
        {"enum, not contained", sentiment, caseWith("x", "positive"), "negative", false, false},
        {"enum, containment not equality", sentiment, caseWith("x", "good"), "not good", false, true},
        {"enum, accents count", sentiment, caseWith("x", "café"), "cafe", false, false},
        {"object, only filled values", city, caseWith("x", {}, {{"city", "Paris"}, {"country", "  "}}),
         "{\"city\":\"paris\"}", false, true},
        {"object, one value missing", city, caseWith("x", {}, {{"city", "Paris"}, {"country", "France"}}),
         "Paris", false, false},
        {"object, every value blank", city, caseWith("x", {}, {{"city", " \n"}}), "anything", false,
         std::nullopt},
        {"object, searched with its spaces", city, caseWith("x", {}, {{"city", " Paris"}}), "\"Paris\"",
         false, false},
        {"object, anywhere in the text", city, caseWith("x", {}, {{"country", "Paris"}}),
         "{\"city\":\"Paris\"}", false, true},
        {"object, bool as text", city, caseWith("x", {}, {{"open", "true"}}), "{\"open\":true}", false, true},
        {"object, a removed property still counts", city, caseWith("x", {}, {{"gone", "Lyon"}}), "Paris",
         false, false},
        // A failed run's message holds the expected word, yet the run failed.
        {"failed enum run", AgentOutputKind::enumeration(cases({"model", "other"})), caseWith("x", "model"),
         agents::kAgentModelUnavailableMessage, true, false},
        {"failed object run", city, caseWith("x", {}, {{"city", "failed"}}),
         std::string(agents::kModelFailedPrefix) + "timed out", true, false},
        {"failed run without expectation", sentiment, caseWith("x"), agents::kAgentModelUnavailableMessage,
         true, std::nullopt},
    };
    // Each row gets a fresh agent, and a mismatch prints the row's description and lets the
    // remaining rows run.
    for (const Row& row : rows) {
        model::Agent agent = model::Agent::makeNew("A");
        agent.output = row.output;
        EXPECT_EQ(caseVerdict(agent, row.evaluationCase, row.outputText, row.runFailed), row.verdict)
            << row.what;
    }
}

// Puts an Evaluation tab on screen over the fixture's state and agent. Tests act through the tab's
// widgets and then check the stored cases, so both directions between tab and state are covered.
class AgentEvaluationTabTest : public AgentTabsFixture {
protected:
    void SetUp() override
    {
        // The base set-up comes first, because the tab is built from the state and agent id that
        // it prepares.
        AgentTabsFixture::SetUp();
        tab.emplace(state, agentID);
        show(&*tab);
    }
    void TearDown() override
    {
        // The tab goes before the base tear-down, since it works on the fixture's state and must
        // not outlive it.
        tab.reset();
        AgentTabsFixture::TearDown();
    }

    // Reads the fixture's agent, whichever agent the tab is showing. The agent must still exist,
    // because the pointer is dereferenced unchecked. Call it again after a step instead of holding
    // the reference across edits.
    const std::vector<AgentEvaluationCase>& stored() const { return state.agent(agentID)->evaluationCases; }

    // Cases stored directly, as one saved step.
    void storeCases(std::vector<AgentEvaluationCase> list, const Uuid& agent)
    {
        // The list is moved out inside the callback, so it serves a single call. Settling
        // afterwards lets the tab rebuild its cards before a test asks for them.
        state.updateAgent(agent, [&](model::Agent& a) { a.evaluationCases = std::move(list); });
        state.checkpoint();
        settle();
    }

    // Waits until no case is marked as running. Tests assert the result before reading outputs,
    // because a run writes its output some time after the click that started it.
    bool allFinished()
    {
        return eventually([&] { return tab->runningCaseIDs().empty(); });
    }

    // Optional, so that it can be built after the base set-up and destroyed before the base
    // tear-down.
    std::optional<AgentEvaluationTab> tab;
};

// However tall two hundred expected values make a card, its Run and Remove stand at the top of its
// row, level with the INPUT label, one above the other.
TEST_F(AgentEvaluationTabTest, RunAndRemoveStandAtTheTopOfATallCard)
{
    std::vector<AgentProperty> properties;
    // Two hundred properties give the card one expected-value editor each, which is what makes it
    // so tall.
    for (int i = 0; i < 200; ++i) properties.push_back(prop("field" + std::to_string(i)));
    setOutput(AgentOutputKind::object(properties));
    AgentEvaluationCase only;
    only.input = "Where is the Louvre?";
    storeCases({only}, agentID);
    ASSERT_EQ(tab->cards().size(), 1u);
    AgentEvaluationCard* card = tab->cards().front();
    QLabel* input = nullptr;
    // The label is found by its text. If none matches, the pointer stays null and the assertion
    // below stops the test before it is used.
    for (QLabel* label : card->findChildren<QLabel*>())
        if (label->text() == QStringLiteral("INPUT")) input = label;
    ASSERT_NE(input, nullptr);
    // Positions are mapped to the card, so widgets with different parents can be compared
    // directly.
    const auto top = [&](QWidget* widget) { return widget->mapTo(card, QPoint(0, 0)).y(); };
    EXPECT_EQ(top(input), 10);
    EXPECT_EQ(top(card->runButton()), top(input));
    // Remove sits one button height plus a gap of 6 below Run. With a Run button 24 high, that is
    // 10 + 24 + 6 = 40.
    EXPECT_EQ(top(card->removeButton()), top(card->runButton()) + card->runButton()->height() + 6);
    // The card is many times taller than the buttons: centred, they would stand far lower.
    EXPECT_GT(card->height(), 10 * (card->runButton()->height() + card->removeButton()->height()));
}

TEST_F(AgentEvaluationTabTest, AddingEditingAndRemovingAreUndoableSteps)
{
    EXPECT_TRUE(tab->emptyLabel()->isVisible());
    EXPECT_FALSE(tab->runAllButton()->isEnabled());
    EXPECT_TRUE(tab->addCaseButton()->isEnabled());

    click(tab->addCaseButton());
    // Ending the gesture closes an undo step. The three undos at the end of the test count on add,
    // type and remove being separate steps.
    endGesture("add");
    ASSERT_EQ(stored().size(), 1u);
    ASSERT_EQ(tab->cards().size(), 1u);
    EXPECT_FALSE(tab->emptyLabel()->isVisible());
    AgentEvaluationCard* card = tab->cards()[0];
    EXPECT_FALSE(card->runButton()->isEnabled());  // empty input
    EXPECT_FALSE(card->resultRow()->isVisible());
    EXPECT_EQ(card->expectedCasePicker(), nullptr);  // text output: no expectation column

    typeText(card->inputEditor(), QStringLiteral("How are you?"));
    // The typed text is already stored before the gesture ends; the end of the gesture matters for
    // undo, not for saving.
    EXPECT_EQ(stored()[0].input, "How are you?");
    EXPECT_TRUE(card->runButton()->isEnabled());
    endGesture("type");

    click(card->removeButton());
    endGesture("remove");
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(tab->cards().empty());

    state.undo();
    settle();
    ASSERT_EQ(stored().size(), 1u);
    // The card is fetched anew, because the earlier pointer belonged to the card that was removed.
    EXPECT_EQ(tab->cards()[0]->inputEditor()->toPlainText(), QStringLiteral("How are you?"));
    state.undo();
    settle();
    // The second undo takes back the typing but not the case, so an empty case remains until the
    // third undo removes it.
    EXPECT_EQ(stored()[0].input, "");
    state.undo();
    settle();
    EXPECT_TRUE(stored().empty());
}

TEST_F(AgentEvaluationTabTest, ExpectationEditorsFollowTheOutputKind)
{
    setOutput(AgentOutputKind::object({prop("city"), prop("open", PropertyKind::bool_()),
                                       prop("size", PropertyKind::enumeration(cases({"small", "large"}))),
                                       prop("count", PropertyKind::int_())}));
    storeCases({caseWith("Where?")}, agentID);
    AgentEvaluationCard* card = tab->cards().at(0);
    // The editor's widget type follows the property kind: a line edit for text and integers, a
    // combo box for bools and enums. A wrong type makes the cast null, which the assertion below
    // catches.
    auto* city = qobject_cast<QLineEdit*>(card->expectedFieldEditor(QStringLiteral("city")));
    auto* open = qobject_cast<QComboBox*>(card->expectedFieldEditor(QStringLiteral("open")));
    auto* size = qobject_cast<QComboBox*>(card->expectedFieldEditor(QStringLiteral("size")));
    auto* count = qobject_cast<QLineEdit*>(card->expectedFieldEditor(QStringLiteral("count")));
    ASSERT_TRUE(city && open && size && count);
    EXPECT_EQ(count->placeholderText(), QStringLiteral("Int"));
    // One entry more than the two bool values.
    EXPECT_EQ(open->count(), 3);

    typeInto(city, QStringLiteral("Paris"));
    // Choices are picked by first letter: "l" selects large and "t" selects true. The chosen text
    // is what gets stored, so a bool expectation is the string "true".
    pick(size, "l");
    pick(open, "t");
    endGesture("expectations");
    const auto& expected = stored()[0].expectedObjectFields;
    EXPECT_EQ(expected.at("city"), "Paris");
    EXPECT_EQ(expected.at("size"), "large");
    EXPECT_EQ(expected.at("open"), "true");
    // A field nobody touched has no entry in the map at all, not an empty string.
    EXPECT_EQ(expected.count("count"), 0u);
}

TEST_F(AgentEvaluationTabTest, CaseRunsStoreTheOutputAndTheVerdict)
{
    setOutput(AgentOutputKind::enumeration(cases({"positive", "negative"})));
    storeCases({caseWith("great", "positive"), caseWith("awful", "positive"), caseWith("meh")}, agentID);
    // These card pointers are used through several runs, so the test also relies on cards staying
    // in place when a result is stored.
    const auto cards = tab->cards();
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0]->expectedCasePicker()->currentText(), QStringLiteral("positive"));
    // A case without an expectation shows an entry of its own in the picker, so it can be told
    // apart from one that expects the first enum case.
    EXPECT_EQ(cards[2]->expectedCasePicker()->currentText(), QStringLiteral("— no expectation —"));

    struct Row {
        int card;
        const char* reply;
        bool passed;
    };
    // Each answer is held at the server until the running marks have been looked at.
    const auto held = [](const char* reply) {
        auto scripted = ScriptedReply::text(reply);
        scripted.waitsForRelease = true;
        return scripted;
    };
    for (const Row& row : {Row{0, R"("positive")", true}, Row{1, R"("negative")", false}}) {
        // The hold comes before the click. Otherwise the answer could arrive before the disabled
        // buttons are checked.
        server.hold();
        server.enqueue(held(row.reply));
        click(cards[row.card]->runButton());
        EXPECT_FALSE(cards[row.card]->runButton()->isEnabled());
        // A single running case is enough to disable Run All.
        EXPECT_FALSE(tab->runAllButton()->isEnabled());
        server.release();
        ASSERT_TRUE(allFinished());
        const AgentEvaluationCase& c = stored()[row.card];
        ASSERT_TRUE(c.lastOutput.has_value());
        EXPECT_EQ(c.lastPassed, std::optional<bool>(row.passed)) << *c.lastOutput;
        EXPECT_TRUE(cards[row.card]->resultRow()->isVisible());
        EXPECT_EQ(cards[row.card]->verdictShown(),
                  row.passed ? QStringLiteral("passed") : QStringLiteral("failed"));
        endGesture("run");
    }

    // Run All starts every case at once; each writes its own output.
    server.hold();
    // The three replies are identical because the runs start together, and nothing here fixes
    // which request takes which reply.
    for (int i = 0; i < 3; ++i) server.enqueue(held(R"("negative")"));
    click(tab->runAllButton());
    EXPECT_EQ(tab->runningCaseIDs().size(), 3u);
    EXPECT_FALSE(tab->runAllButton()->isEnabled());
    server.release();
    ASSERT_TRUE(allFinished());
    EXPECT_TRUE(tab->runAllButton()->isEnabled());
    // This case passed on "positive" in its single run above; the new answer "negative" replaces
    // that verdict with a failure.
    EXPECT_EQ(stored()[0].lastPassed, std::optional<bool>(false));
    // The model replies with a quoted JSON string, and the stored output is the bare word.
    EXPECT_EQ(stored()[2].lastOutput, std::optional<std::string>("negative"));
    EXPECT_EQ(stored()[2].lastPassed, std::nullopt);
    EXPECT_FALSE(tab->cards()[2]->verdictIcon()->isVisible());
}

TEST_F(AgentEvaluationTabTest, AFailedRunNeverPasses)
{
    // The unavailable-model message contains "model", the expected case's name.
    setOutput(AgentOutputKind::enumeration(cases({"model", "other"})));
    storeCases({caseWith("hello", "model"), caseWith("hello")}, agentID);
    useClosedPort();
    click(tab->runAllButton());
    ASSERT_TRUE(allFinished());
    ASSERT_TRUE(stored()[0].lastOutput);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // output begins with the message. More text may follow it.
    EXPECT_EQ(stored()[0].lastOutput->rfind(agents::kAgentModelUnavailableMessage, 0), 0u);
    EXPECT_EQ(stored()[0].lastPassed, std::optional<bool>(false));
    EXPECT_EQ(tab->cards()[0]->verdictShown(), QStringLiteral("failed"));
    ASSERT_TRUE(stored()[1].lastOutput);
    EXPECT_EQ(stored()[1].lastOutput->rfind(agents::kAgentModelUnavailableMessage, 0), 0u);
    // The failure message is stored here as well, but without an expectation there is nothing to
    // pass or fail.
    EXPECT_EQ(stored()[1].lastPassed, std::nullopt);
}

TEST_F(AgentEvaluationTabTest, SlowServerFailsTheCaseAndCancelStopsRuns)
{
    setOutput(AgentOutputKind::enumeration(cases({"positive", "negative"})));
    storeCases({caseWith("great", "positive")}, agentID);
    AgentEvaluationCard* card = tab->cards().at(0);

    ScriptedReply slow = ScriptedReply::text(R"("positive")");
    // Sixty seconds is longer than a run waits for its answer, so the case ends with the
    // model-failed message and not with this reply.
    slow.delaySeconds = 60;
    server.enqueue(slow);
    click(card->runButton());
    ASSERT_TRUE(allFinished());
    ASSERT_TRUE(stored()[0].lastOutput.has_value());
    EXPECT_EQ(stored()[0].lastOutput->rfind(agents::kModelFailedPrefix, 0), 0u) << *stored()[0].lastOutput;
    EXPECT_EQ(stored()[0].lastPassed, std::optional<bool>(false));

    // Cancel: the mark goes at once, nothing of the stopped run is written, and the next run works.
    storeCases({caseWith("great", "positive")}, agentID);
    // Storing replaced the case list, so the card has to be looked up again.
    card = tab->cards().at(0);
    server.enqueue(slow);
    click(card->runButton());
    // The timed-out run sent the first request, so a count of two means this run's request has
    // reached the server. Cancelling then stops a run that is truly under way.
    ASSERT_TRUE(eventually([&] { return chats().size() == 2; }));
    ASSERT_TRUE(tab->cancelButton()->isVisible());
    const quint64 revision = state.revision();
    click(tab->cancelButton());
    EXPECT_TRUE(tab->runningCaseIDs().empty());
    EXPECT_TRUE(card->runButton()->isEnabled());
    EXPECT_FALSE(tab->cancelButton()->isVisible());

    server.enqueue(ScriptedReply::text(R"("positive")"));
    click(card->runButton());
    ASSERT_TRUE(allFinished());
    EXPECT_NE(state.revision(), revision);
    EXPECT_EQ(stored()[0].lastOutput, std::optional<std::string>("positive"));
    EXPECT_EQ(stored()[0].lastPassed, std::optional<bool>(true));
}

// A case looks for its values in the reply with the numbers as the model wrote them: 19.90 passes on
// 19.90 and not on 19.9, and a 30-digit id shows whole.
TEST_F(AgentEvaluationTabTest, ACaseMatchesTheReplysNumbersAsWritten)
{
    setOutput(AgentOutputKind::object(
        {prop("price", PropertyKind::double_()), prop("orderId", PropertyKind::int_())}));
    // Thirty digits don't fit in a 64-bit integer, which holds at most 20, and a double would
    // round them. The id survives only if its digits are kept as text.
    const std::string id = "123456789012345678901234567890";
    struct Row {
        const char* reply;
        const char* output;
        bool passed;
    };
    // The output drops the spaces between JSON tokens but leaves the digits alone. In the second
    // row the id still matches, but "19.90" does not occur in "19.9", so the case fails on the
    // price.
    const Row rows[] = {
        {R"({"price": 19.90, "orderId": 123456789012345678901234567890})",
         R"({"price":19.90,"orderId":123456789012345678901234567890})", true},
        {R"({"price": 19.9, "orderId": 123456789012345678901234567890})",
         R"({"price":19.9,"orderId":123456789012345678901234567890})", false},
    };
    for (const Row& row : rows) {
        // Fresh cases for each row clear the previous output and verdict, so a row can't succeed
        // on what an earlier one left behind.
        storeCases({caseWith("order 7", {}, {{"price", "19.90"}, {"orderId", id}})}, agentID);
        server.enqueue(ScriptedReply::text(row.reply));
        click(tab->cards().at(0)->runButton());
        ASSERT_TRUE(allFinished()) << row.reply;
        EXPECT_EQ(stored()[0].lastOutput, std::optional<std::string>(row.output));
        EXPECT_EQ(stored()[0].lastPassed, std::optional<bool>(row.passed)) << row.reply;
        EXPECT_EQ(tab->cards().at(0)->lastOutputLabel()->text(), QString::fromUtf8(row.output));
    }
}

// The last output is shown as written, within three lines: its line breaks start lines, and the
// third ends in "…" when more follows.
TEST_F(AgentEvaluationTabTest, TheLastOutputKeepsItsLineBreaksWithinThreeLines)
{
    struct Row {
        const char* output;
        QStringList lines;
    };
    // The first output has four lines, so the third ends in the ellipsis. In the second, "\r\n"
    // counts as one break and yields two lines, not three.
    const Row rows[] = {
        {"Refunds\nCustomers may ask\nwithin 30 days\nof purchase.",
         {QStringLiteral("Refunds"), QStringLiteral("Customers may ask"),
          QStringLiteral("within 30 days\u2026")}},
        {"one\r\ntwo", {QStringLiteral("one"), QStringLiteral("two")}},
        {"positive", {QStringLiteral("positive")}},
    };
    for (const Row& row : rows) {
        storeCases({caseWith("x")}, agentID);
        server.enqueue(ScriptedReply::text(row.output));
        click(tab->cards().at(0)->runButton());
        ASSERT_TRUE(allFinished()) << row.output;
        // Clamping affects display alone: the stored output and the label's own text keep the
        // whole reply, including its "\r\n".
        ASSERT_EQ(stored()[0].lastOutput, std::optional<std::string>(row.output));
        auto* label = qobject_cast<ui::ClampedLabel*>(tab->cards().at(0)->lastOutputLabel());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(row.output));
        const ui::ClampedText shown = label->shown();
        EXPECT_EQ(shown.lines(), row.lines) << row.output;
        // The lines must also fit inside the label, or the last one would be cut off even though
        // the line count is right.
        EXPECT_LE(shown.height(), label->contentsRect().height()) << row.output;
    }
}

TEST_F(AgentEvaluationTabTest, ACaseRunWritesToTheAgentItStartedOn)
{
    const Uuid first = agentID;
    const Uuid second = state.addAgent();
    storeCases({caseWith("one")}, first);
    storeCases({caseWith("two")}, second);
    // The fixture's agent is the first one, so this is the id of the case that is about to run.
    const Uuid firstCase = stored()[0].id;

    ScriptedReply reply = ScriptedReply::text("first answer");
    // Half a second leaves time to switch agents while the answer is still on its way.
    reply.delaySeconds = 0.5;
    server.enqueue(reply);
    click(tab->cards().at(0)->runButton());
    tab->setAgentId(quuidOf(second));
    settle();
    ASSERT_EQ(tab->cards().size(), 1u);
    EXPECT_TRUE(tab->cards()[0]->runButton()->isEnabled());  // the other agent's case isn't running
    EXPECT_TRUE(tab->runAllButton()->isEnabled());

    // The tab now shows the second agent, so this wait works because the running marks still
    // include the first agent's case.
    ASSERT_TRUE(allFinished());
    EXPECT_EQ(state.agent(first)->evaluationCases[0].lastOutput, std::optional<std::string>("first answer"));
    EXPECT_EQ(state.agent(second)->evaluationCases[0].lastOutput, std::nullopt);
    EXPECT_FALSE(tab->cards()[0]->resultRow()->isVisible());

    tab->setAgentId(first);
    settle();
    // Coming back shows the same case by id, now with the result that arrived while the other
    // agent was on screen.
    EXPECT_EQ(tab->cards().at(0)->caseID(), firstCase);
    EXPECT_TRUE(tab->cards()[0]->resultRow()->isVisible());
}

TEST_F(AgentEvaluationTabTest, ARemovedRunningCaseDoesNotComeBack)
{
    storeCases({caseWith("one"), caseWith("two")}, agentID);
    ScriptedReply reply = ScriptedReply::text("answer");
    reply.delaySeconds = 0.5;
    server.enqueue(reply);
    click(tab->cards().at(0)->runButton());
    // The delayed reply is still outstanding when its case is removed.
    click(tab->cards().at(0)->removeButton());
    settle();
    ASSERT_EQ(tab->cards().size(), 1u);
    ASSERT_TRUE(allFinished());
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].input, "two");
    // The remaining case has moved to index 0, where the running one stood. An empty output shows
    // that the late answer was not written by position.
    EXPECT_EQ(stored()[0].lastOutput, std::nullopt);

    // Deleting the agent while its case runs writes nothing and clears the mark.
    server.enqueue(reply);
    click(tab->cards().at(0)->runButton());
    state.deleteAgent(agentID);
    ASSERT_TRUE(allFinished());
    // Asks the state directly, because stored() would dereference the null pointer of the deleted
    // agent.
    EXPECT_EQ(state.agent(agentID), nullptr);
}

}  // namespace
}  // namespace lumisk::screens::test

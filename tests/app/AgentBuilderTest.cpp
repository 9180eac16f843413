// The agent builder page and its Properties form, driven through real widgets in a project window:
// every edit of the agent lands in the document and is one step of the window's undo.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <algorithm>

#include "AgentBuilderFixture.hpp"
#include "flows/FlowEditing.hpp"
#include "screens/agents/AgentEvaluationCard.hpp"
#include "screens/agents/AgentEvaluationTab.hpp"
#include "screens/agents/AgentPlaygroundTab.hpp"
#include "screens/agents/OutputEditorSheet.hpp"
#include "screens/agents/OutputKindEditor.hpp"
#include "screens/agents/OutputPropertyEditors.hpp"
#include "screens/agents/OutputTypeModel.hpp"
#include "screens/agents/PropertyListEditor.hpp"
#include "support/WheelGestures.hpp"

namespace lumisk::app::test {
namespace {

// Drives one agent's builder page through real clicks, keys and wheel events, then compares three
// things: the stored document, the agent in the project state, and what the widgets show. Setup
// opens a project window, and the tests work on the fixture's page, its instructions section and
// the agent under test. An edit reaches the agent at once but leaves a checkpoint pending, and
// that checkpoint becomes the undo step, so tests close earlier edits with a checkpoint before
// counting steps. Widgets are brought up to date by flushing the page, which is why a flush often
// comes between changing the state and reading a label or a list.
class AgentBuilderTest : public AgentBuilderFixture {
protected:
    // The base fixture has to be set up first, because opening the window works on what it
    // prepares.
    void SetUp() override
    {
        AgentBuilderFixture::SetUp();
        open();
    }

    // Appends to the project's tools by copying the list, extending it and setting it back, so
    // existing tools keep their places. The returned copy carries the id that tests use to find
    // the tool's box.
    model::ToolDefinition addTool(const std::string& name, const std::string& description = {})
    {
        auto tool = model::ToolDefinition::makeNew(name);
        tool.description = description;
        auto tools = state->tools();
        tools.push_back(tool);
        state->setTools(tools);
        return tool;
    }

    // An index named `name` whose sources recorded these chunk counts.
    Uuid addIndex(const std::string& name, std::vector<std::int64_t> counts)
    {
        // Starts from the current list because a new project already holds an index; setting a
        // list with just the new one would drop it.
        auto indexes = state->ragIndexes();
        model::RAGIndex index(Uuid::make(), name);
        for (std::int64_t count : counts) {
            model::SourceDocument source;
            source.name = "source.md";
            // The counts are summed in the row's label: {10, 32} reads as 42 chunks, and an index
            // with no sources reads as 0.
            source.chunkCount = count;
            index.sources.push_back(source);
        }
        indexes.push_back(index);
        state->setRAGIndexes(indexes);
        return indexes.back().id;
    }

    // Keeps the window's selection on the agent (adding items elsewhere selects them).
    void showAgent()
    {
        state->selectItem(model::NavigatorSelection::agent(agentID));
        settle();
        // The page is looked up again after settling, since selecting something else may have put
        // another detail view in the window. If the cast fails, the assertion leaves just this
        // helper, and the calling test goes on with a null page.
        page = qobject_cast<AgentBuilderView*>(window->content()->detail());
        ASSERT_NE(page, nullptr);
        page->flush();
    }

    // Closes whatever edit is still pending, so that the next gesture's undo step holds that
    // gesture alone and no leftovers from preparing the test.
    void baseline()
    {
        state->checkpoint();
        settle();
        page->flush();
    }
};

TEST_F(AgentBuilderTest, AnIdNoAgentHasShowsOnlyAgentNotFound)
{
    // A fresh id matches no agent, so the view must come up in its not-found state straight from
    // construction, without a flush.
    AgentBuilderView lost(state, Uuid::make());
    EXPECT_TRUE(lost.isShowingNotFound());
    QStringList texts;
    for (QLabel* label : lost.notFoundState()->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Agent Not Found")));
    EXPECT_TRUE(texts.contains(QStringLiteral("This agent may have been deleted.")));
    EXPECT_FALSE(page->isShowingNotFound());
    // An agent that goes while its page is up turns the page into the same state.
    AgentBuilderView shown(state, agentID);
    state->updateAgent(agentID, [](model::Agent&) {});
    auto agents = state->agents();
    agents.clear();
    state->setAgents(agents);
    // The removal reaches the open view on its next refresh; the flush forces that now, so the
    // check doesn't depend on timing.
    shown.flush();
    EXPECT_TRUE(shown.isShowingNotFound());
}

TEST_F(AgentBuilderTest, TheUsageLineCountsEachFlowOnce)
{
    EXPECT_EQ(page->usageLabel()->text(), QStringLiteral("Not used in any flow yet"));
    const Uuid first = state->addFlow();
    flows::addNode(*state, model::AgentNode{agentID}, first, {100, 100});
    flows::addNode(*state, model::AgentNode{agentID}, first, {300, 100});  // the same flow twice
    // Adding the flow moved the selection away, so the agent is shown again before its page is
    // read. Two nodes in one flow must still give "1 flow", in the singular.
    showAgent();
    EXPECT_EQ(page->usageLabel()->text(), QStringLiteral("Used in 1 flow"));
    const Uuid second = state->addFlow();
    flows::addNode(*state, model::AgentNode{agentID}, second, {100, 100});
    showAgent();
    EXPECT_EQ(page->usageLabel()->text(), QStringLiteral("Used in 2 flows"));
}

TEST_F(AgentBuilderTest, AnAgentGoneMeanwhileTakesNoWriteAndNoCheckpoint)
{
    // Reading an agent that is gone yields a default one, named "New Agent" with text output, so
    // callers have something to show in place of a null.
    EXPECT_EQ(agentOrFallback(*state, Uuid::make()).name, "New Agent");
    EXPECT_EQ(agentOrFallback(*state, Uuid::make()).output, model::AgentOutputKind::text());
    const std::string before = stored();
    // The false result tells the caller that nothing was written. Neither the document nor the
    // pending checkpoint may change, or the user would get an undo step that does nothing.
    EXPECT_FALSE(editAgent(*state, Uuid::make(), [](model::Agent& agent) { agent.name = "X"; }));
    EXPECT_EQ(stored(), before);
    EXPECT_FALSE(state->isCheckpointPending());
}

// Each gesture on the Properties form: it changes the agent as stated, is one undo step, and
// Ctrl+Z in the window puts back exactly what was there.
TEST_F(AgentBuilderTest, EveryEditOfTheFormIsOneUndoStep)
{
    const auto tool = addTool("lookupOrder", "Finds an order");
    const Uuid handbook = addIndex("Handbook", {10, 32});
    showAgent();
    // One name is there from the start, because the context menu gesture needs an entry to pick
    // and the later ones extend and then shorten this list.
    state->updateAgent(agentID, [](model::Agent& a) { a.contextFieldNames = {"city"}; });
    baseline();

    // One row of the table. The act runs twice, before and after an undo, so it must work again
    // from the same starting state and look its widgets up each time instead of keeping pointers
    // from the first run.
    struct Gesture {
        const char* name;
        std::function<void()> act;
        std::function<bool(const model::Agent&)> changed;
    };
    // Order matters: each gesture is left applied for the next one. The menu entry is appended to
    // the instructions typed just before it, the top-k step and the threshold need the index
    // attached, and the detach rows undo the attachments made above them.
    const Gesture gestures[] = {
        {"name", [&] { typeInto(page->nameField(), QStringLiteral("Triage")); },
         [](const model::Agent& a) { return a.name == "Triage"; }},
        {"summary", [&] { typeInto(page->summaryField(), QStringLiteral("Sorts tickets")); },
         [](const model::Agent& a) { return a.summary == "Sorts tickets"; }},
        {"instructions", [&] { typeInto(instructions->editor(), QStringLiteral("Sort it.")); },
         [](const model::Agent& a) { return a.instructions == "Sort it."; }},
        {"context field menu",
         [&] {
             // Asking for the value at 0 gives null on an empty menu instead of failing inside the
             // list, so the assertion below can report it.
             QAction* item = instructions->contextMenu()->actions().value(0);
             ASSERT_NE(item, nullptr);
             EXPECT_EQ(item->text(), QStringLiteral("context.city"));
             item->trigger();
             settle();
         },
         [](const model::Agent& a) { return a.instructions == "Sort it. {{context.city}}"; }},
        {"add context name",
         [&] {
             // The leading spaces and the tab must both be trimmed away, leaving "region". The tab
             // is inserted directly into the field, and Return then submits the name.
             typeInto(page->contextSection()->nameField(), QStringLiteral("  region"));
             page->contextSection()->nameField()->insert(QStringLiteral("\t"));  // Tab would move the focus
             QTest::keyClick(page->contextSection()->nameField(), Qt::Key_Return);
             settle();
         },
         [](const model::Agent& a) {
             return a.contextFieldNames == std::vector<std::string>{"city", "region"};
         }},
        {"remove context name", [&] { click(page->contextSection()->chips().at(0).remove); },
         [](const model::Agent& a) { return a.contextFieldNames == std::vector<std::string>{"region"}; }},
        {"add input property", [&] { click(page->inputSection()->inputEditor()->addButton()); },
         [](const model::Agent& a) { return a.input.size() == 1; }},
        {"output definition",
         [&] {
             // Choosing the object kind and adding the property change just the sheet's draft.
             // Save writes the result to the agent, so the whole visit to the sheet counts as one
             // undo step.
             OutputKindEditor* editor = page->outputSection()->outputEditor();
             click(editor->editButton());
             OutputEditorSheet* sheet = editor->editorSheet();
             ASSERT_NE(sheet, nullptr);
             click(sheet->kindButton(wire::AgentOutputKind::Kind::object));
             sheet->draftModel()->addProperty({}, QStringLiteral("answer"));
             settle();
             click(sheet->saveButton());
         },
         [](const model::Agent& a) {
             return a.output.objectProperties() && a.output.objectProperties()->size() == 1;
         }},
        {"attach tool", [&] { click(page->toolsSection()->box(tool.id)); },
         [&](const model::Agent& a) { return a.toolIDs == std::vector<Uuid>{tool.id}; }},
        {"attach index", [&] { click(page->knowledgeSection()->row(handbook)->box); },
         [&](const model::Agent& a) {
             return a.ragAttachments.size() == 1 && a.ragAttachments[0].ragIndexID == handbook &&
                    a.ragAttachments[0].topK == 5 && a.ragAttachments[0].threshold == 0;
         }},
        {"top-k step",
         [&] {
             // The spin box needs focus before it takes the arrow key. One press up goes from the
             // default 5 to 6.
             QSpinBox* topK = page->knowledgeSection()->row(handbook)->topK;
             topK->setFocus();
             QTest::keyClick(topK, Qt::Key_Up);
             settle();
         },
         [](const model::Agent& a) { return a.ragAttachments.at(0).topK == 6; }},
        {"threshold",
         [&] {
             QLineEdit* threshold = page->knowledgeSection()->row(handbook)->threshold;
             // The number is written in the current locale, since the field reads it that way:
             // 0.35 is typed as "0,35" where the comma is the decimal separator. Return commits
             // it.
             typeInto(threshold, QLocale().toString(0.35));
             QTest::keyClick(threshold, Qt::Key_Return);
             settle();
         },
         [](const model::Agent& a) { return a.ragAttachments.at(0).threshold == 0.35; }},
        {"detach tool", [&] { click(page->toolsSection()->box(tool.id)); },
         [](const model::Agent& a) { return a.toolIDs.empty(); }},
        {"detach index", [&] { click(page->knowledgeSection()->row(handbook)->box); },
         [](const model::Agent& a) { return a.ragAttachments.empty(); }},
    };
    // Each round applies the gesture, counts one new step, undoes it and compares with the state
    // before, then applies it again so that the next row finds what it builds on.
    for (const Gesture& gesture : gestures) {
        SCOPED_TRACE(gesture.name);
        const std::string before = stored();
        const model::Agent agentBefore = agent();
        const int steps = undoSteps();
        gesture.act();
        ASSERT_TRUE(gesture.changed(agent())) << "not changed";
        expectOneStep(steps);
        undoInWindow();
        // Both are compared: the stored form shows that the gesture left nothing behind elsewhere
        // in the document, and the agent shows that the live state went back too.
        EXPECT_EQ(stored(), before);
        EXPECT_EQ(agent(), agentBefore);
        // Do it again to go on from there.
        gesture.act();
        ASSERT_TRUE(gesture.changed(agent()));
        // Closes the repeated gesture's step. Left pending, it would merge into the next gesture
        // and spoil that one's step count.
        state->checkpoint();
        settle();
        page->flush();
    }
}

// Scrolling the form, the evaluation cases or the output editor past a picker or a spin box leaves
// the agent (and the editor's draft) and the undo history as they are; a control takes the wheel
// only while it has keyboard focus.
TEST_F(AgentBuilderTest, TheWheelScrollsPastPickersAndSpinBoxesUnlessOneHasFocus)
{
    using wire::AgentProperty;
    const Uuid handbook = addIndex("Handbook", {10, 32});
    showAgent();
    auto property = [](const char* name, wire::PropertyKind kind = wire::PropertyKind::string()) {
        AgentProperty made;
        made.name = name;
        made.kind = std::move(kind);
        return made;
    };
    // Fills the agent with enough inputs, output fields and evaluation cases that the controls
    // under test sit in the middle of long lists, with content to scroll on either side.
    state->updateAgent(agentID, [&](model::Agent& a) {
        for (const char* name :
             {"city", "country", "region", "street", "postcode", "phone", "email", "notes"})
            a.input.push_back(property(name));
        std::vector<AgentProperty> fields;
        for (const char* name : {"title", "summary", "owner", "team", "due", "tags", "link", "notes"})
            fields.push_back(property(name));
        // The evaluation row below asks each case's card for the editor of this boolean field.
        fields.push_back(property("urgent", wire::PropertyKind::bool_()));
        a.output = model::AgentOutputKind::object(fields);
        model::AgentRAGAttachment attachment;
        attachment.ragIndexID = handbook;
        attachment.topK = 5;
        a.ragAttachments.push_back(attachment);
        for (int i = 0; i < 6; ++i) {
            model::AgentEvaluationCase evaluationCase;
            evaluationCase.input = "Ticket " + std::to_string(i);
            a.evaluationCases.push_back(evaluationCase);
        }
    });
    // A fixed window size keeps the amount of content that overflows independent of the platform's
    // default size, since a page that fits has nothing to scroll.
    window->resize(1100, 659);
    baseline();

    // Stays null until the last row opens the output editor. The draft reader below dereferences
    // it, so that row must be shown before its edited value is read.
    OutputEditorSheet* sheet = nullptr;
    // Joins the type labels of the draft's properties into one string, so a change to any one of
    // them shows up in a plain comparison. It relies on the draft being of the object kind.
    auto draftKinds = [&] {
        std::string kinds;
        for (const AgentProperty& property : *sheet->draft().objectProperties())
            kinds += property.kind.typeLabel() + ";";
        return kinds;
    };
    // The control is looked up by a function because its page may not be showing, or may not
    // exist, until the row before it is done.
    struct Row {
        const char* name;
        std::function<QWidget*()> show;       // brings up the control's page
        std::function<std::string()> edited;  // what the control edits
    };
    const Row rows[] = {
        {"input type",
         [&]() -> QWidget* {
             // Row 5 is the sixth input, "phone", with other rows above and below it.
             auto* row = qobject_cast<PropertyRow*>(page->inputSection()->inputEditor()->row(5));
             return row ? row->typePicker() : nullptr;
         },
         [&] { return stored(); }},
        {"knowledge top-k", [&]() -> QWidget* { return page->knowledgeSection()->row(handbook)->topK; },
         [&] { return stored(); }},
        {"evaluation expectation",
         [&]() -> QWidget* {
             click(page->tabButton(AgentBuilderTab::evaluation));
             page->flush();
             // The flush comes first so that the cards exist. A count other than six yields null,
             // which the loop reports as a missing control instead of indexing out of range.
             const auto cards = page->evaluationTab()->cards();
             return cards.size() == 6 ? cards[3]->expectedFieldEditor(QStringLiteral("urgent")) : nullptr;
         },
         [&] { return stored(); }},
        {"output property type",
         [&]() -> QWidget* {
             // The row before this one left the evaluation tab open, so the properties tab has to
             // come back before its Edit button can be clicked.
             click(page->tabButton(AgentBuilderTab::properties));
             OutputKindEditor* editor = page->outputSection()->outputEditor();
             click(editor->editButton());
             sheet = editor->editorSheet();
             // The sheet must really be on screen before wheel events are sent to its controls;
             // the wait gives up with false after a timeout.
             if (!sheet || !QTest::qWaitForWindowExposed(sheet)) return nullptr;
             auto* list = sheet->kindContent()->findChild<OutputPropertyListEditor*>();
             auto* card = list ? qobject_cast<OutputPropertyCard*>(list->row(5)) : nullptr;
             return card ? card->typePicker() : nullptr;
         },
         [&] { return draftKinds(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget* control = row.show();
        ASSERT_NE(control, nullptr);
        settle();
        // Taken after the control is shown and settled, so that the clicks that brought it up
        // aren't mistaken for an effect of the wheel.
        const std::string document = stored();
        const std::string edited = row.edited();
        const int steps = undoSteps();
        // The first check must hold while the control lacks focus: its value, the document, the
        // step count and the pending checkpoint all stay put. The second must hold once it has
        // focus. In the sheet the wheel edits the draft, which is why the edited value and the
        // document are compared separately.
        lumisk::test::expectWheelScrollsThePageUnlessFocused(
            control,
            [&] {
                return row.edited() == edited && stored() == document && undoSteps() == steps &&
                       !state->isCheckpointPending();
            },
            [&] { return row.edited() != edited; });
        // The focused wheel turn was a real edit. Closing it here lets the next row start with no
        // checkpoint pending, which its first check demands.
        baseline();
    }
}

TEST_F(AgentBuilderTest, SeveralKeystrokesCloseTogetherAreOneStep)
{
    const std::string before = stored();
    const int steps = undoSteps();
    page->nameField()->setFocus();
    // The three keys reach the agent as they are typed, while the checkpoint waits. That delay is
    // what joins them into one step.
    QTest::keyClicks(page->nameField(), QStringLiteral("abc"));
    EXPECT_TRUE(agent().name.ends_with("abc"));
    EXPECT_TRUE(state->isCheckpointPending());
    expectOneStep(steps);
    undoInWindow();
    EXPECT_EQ(stored(), before);
    // Undo changes the agent behind the field's back, so the field has to follow it, or the next
    // keystroke would write the undone text back.
    EXPECT_EQ(page->nameField()->text(), qs(agent().name));
}

TEST_F(AgentBuilderTest, FlowContextNamesAreTrimmedAddedOnceAndBlankOnesRefused)
{
    AgentContextSection* context = page->contextSection();
    typeInto(context->nameField(), QStringLiteral("   "));
    // Blank input is refused on both routes: the button is disabled, and Return leaves the field
    // as it was, spaces included, without asking for a checkpoint.
    EXPECT_FALSE(context->addButton()->isEnabled());
    QTest::keyClick(context->nameField(), Qt::Key_Return);
    EXPECT_EQ(context->nameField()->text(), QStringLiteral("   "));
    EXPECT_TRUE(agent().contextFieldNames.empty());
    EXPECT_FALSE(state->isCheckpointPending());

    typeInto(context->nameField(), QStringLiteral(" city "));
    click(context->addButton());
    EXPECT_EQ(agent().contextFieldNames, std::vector<std::string>{"city"});
    EXPECT_TRUE(context->nameField()->text().isEmpty());
    // Clears the checkpoint that adding "city" asked for; otherwise the pending check further down
    // would pass without the duplicate having asked for one.
    state->checkpoint();
    // A name already listed adds nothing, but the field still empties and a checkpoint is asked for.
    typeInto(context->nameField(), QStringLiteral("city"));
    click(context->addButton());
    EXPECT_EQ(agent().contextFieldNames, std::vector<std::string>{"city"});
    EXPECT_TRUE(context->nameField()->text().isEmpty());
    EXPECT_TRUE(state->isCheckpointPending());
    // Case matters.
    typeInto(context->nameField(), QStringLiteral("City"));
    click(context->addButton());
    EXPECT_EQ(agent().contextFieldNames, (std::vector<std::string>{"city", "City"}));
    page->flush();
    // The size is asserted before the second chip is indexed, as a missing chip would otherwise
    // read past the end.
    ASSERT_EQ(context->chips().size(), 2u);
    EXPECT_EQ(context->chips()[1].name, QStringLiteral("City"));
}

TEST_F(AgentBuilderTest, ToolsAndIndexesListEveryProjectItemInProjectOrder)
{
    // A new project has one index: no tools yet.
    EXPECT_TRUE(page->toolsSection()->emptyText()->isVisible());
    EXPECT_EQ(page->toolsSection()->emptyText()->text(),
              QStringLiteral("No tools yet \u2014 create one from the navigator."));
    const auto a = addTool("alpha");
    const auto b = addTool("beta");
    const Uuid handbook = addIndex("Handbook", {10, 32});
    const Uuid empty = addIndex("Empty", {});
    showAgent();
    EXPECT_FALSE(page->toolsSection()->emptyText()->isVisible());
    ASSERT_EQ(page->toolsSection()->boxes().size(), 2u);
    EXPECT_EQ(page->toolsSection()->boxes()[0].second->text(), QStringLiteral("alpha"));
    EXPECT_EQ(page->knowledgeSection()->row(handbook)->box->text(),
              QStringLiteral("Handbook \u00b7 42 chunks"));
    EXPECT_EQ(page->knowledgeSection()->row(empty)->box->text(), QStringLiteral("Empty \u00b7 0 chunks"));
    // The top-k and threshold controls stay hidden until the index is attached.
    EXPECT_FALSE(page->knowledgeSection()->row(handbook)->attachment->isVisible());

    // Attached B first, then A: the diagram draws them in project order.
    click(page->toolsSection()->box(b.id));
    click(page->toolsSection()->box(a.id));
    // The agent keeps the order in which the tools were attached, beta then alpha, while the
    // diagram sorts by the project. Checking both shows that drawing doesn't reorder what is
    // stored.
    EXPECT_EQ(agent().toolIDs, (std::vector<Uuid>{b.id, a.id}));
    page->flush();
    ASSERT_EQ(page->diagram()->toolNodes().size(), 2u);
    EXPECT_EQ(page->diagram()->toolNodes()[0]->title(), QStringLiteral("alpha"));

    // Attaching shows Top-K 5 and a threshold of 0; the stepper stops at 1 and at 20.
    click(page->knowledgeSection()->row(handbook)->box);
    page->flush();
    const auto* row = page->knowledgeSection()->row(handbook);
    EXPECT_TRUE(row->attachment->isVisible());
    EXPECT_EQ(row->topK->text(), QStringLiteral("Top-K 5"));
    EXPECT_EQ(row->threshold->text(), QLocale().toString(0.0));
    // Kept to show later that switching the index off and on makes a new attachment rather than
    // bringing the old one back.
    const Uuid firstID = agent().ragAttachments.at(0).id;
    row->topK->setFocus();
    // From 5 it takes 15 presses to reach 20, so the other 15 must have no effect. Going down, 19
    // presses reach 1 and the last 11 do nothing.
    for (int i = 0; i < 30; ++i) QTest::keyClick(row->topK, Qt::Key_Up);
    EXPECT_EQ(agent().ragAttachments.at(0).topK, 20);
    for (int i = 0; i < 30; ++i) QTest::keyClick(row->topK, Qt::Key_Down);
    EXPECT_EQ(agent().ragAttachments.at(0).topK, 1);
    // Text that isn't a number leaves the threshold and shows it again.
    typeInto(row->threshold, QStringLiteral("lots"));
    QTest::keyClick(row->threshold, Qt::Key_Return);
    EXPECT_EQ(agent().ragAttachments.at(0).threshold, 0);
    EXPECT_EQ(row->threshold->text(), QLocale().toString(0.0));

    // Off removes it; on again makes a new attachment with the defaults.
    click(page->knowledgeSection()->row(handbook)->box);
    page->flush();
    EXPECT_TRUE(agent().ragAttachments.empty());
    EXPECT_FALSE(page->knowledgeSection()->row(handbook)->attachment->isVisible());
    click(page->knowledgeSection()->row(handbook)->box);
    page->flush();
    ASSERT_EQ(agent().ragAttachments.size(), 1u);
    EXPECT_NE(agent().ragAttachments[0].id, firstID);
    EXPECT_EQ(agent().ragAttachments[0].topK, 5);
    EXPECT_EQ(page->knowledgeSection()->row(handbook)->topK->text(), QStringLiteral("Top-K 5"));
}

TEST_F(AgentBuilderTest, TokenEstimateAndTheRefineButtonFollowTheInstructions)
{
    struct Case {
        QString text;
        QString estimate;
        bool canRefine;
    };
    // The expected estimates fit one token for four characters, with a floor of one: 8 give 2 and
    // 400 give 100, while an empty text still gives 1. Refine needs something other than white
    // space. The accented text has 16 code units but 8 visible characters, so counting units would
    // give 4 instead of 2.
    const Case cases[] = {
        {QString(), QStringLiteral("~1 tokens"), false},
        {QStringLiteral("   \n  "), QStringLiteral("~1 tokens"), false},
        {QStringLiteral("abc"), QStringLiteral("~1 tokens"), true},
        {QStringLiteral("abcd"), QStringLiteral("~1 tokens"), true},
        {QStringLiteral("abcdefgh"), QStringLiteral("~2 tokens"), true},
        {QString(400, QLatin1Char('x')), QStringLiteral("~100 tokens"), true},
        // Characters as the user sees them: an accented letter made of two scalars counts once.
        {QStringLiteral("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"),
         QStringLiteral("~2 tokens"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.text));
        instructions->editor()->setFocus();
        // Clears the previous case's text through the keyboard, so the next text replaces it
        // instead of being added to it.
        QTest::keyClick(instructions->editor(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(instructions->editor(), Qt::Key_Delete);
        // Keys for plain letters; what a keyboard can't type comes as an input method would send it.
        const bool typeable = std::all_of(c.text.begin(), c.text.end(), [](QChar ch) {
            return ch.unicode() >= 0x20 && ch.unicode() < 0x7f;
        });
        if (typeable)
            QTest::keyClicks(instructions->editor(), c.text);
        else
            instructions->editor()->textCursor().insertText(c.text);
        page->flush();
        EXPECT_EQ(agent().instructions, utf8(c.text));
        EXPECT_EQ(instructions->tokenLabel()->text(), c.estimate);
        EXPECT_EQ(instructions->refineButton()->isEnabled(), c.canRefine);
    }
}

TEST_F(AgentBuilderTest, TheContextMenuOffersTheAgentsNamesInOrder)
{
    QList<QAction*> items = instructions->contextMenu()->actions();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Add a Flow Context field below first"));
    // With no names to offer, the single entry is a hint and must not be clickable, or it would be
    // inserted like a field.
    EXPECT_FALSE(items[0]->isEnabled());
    state->updateAgent(agentID, [](model::Agent& a) { a.contextFieldNames = {"city", "tier"}; });
    page->flush();
    // The actions are fetched again because the list above was taken before the names changed.
    items = instructions->contextMenu()->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), QStringLiteral("context.city"));
    EXPECT_EQ(items[1]->text(), QStringLiteral("context.tier"));
    // On empty instructions the placeholder still comes after a space; again appends another.
    items[0]->trigger();
    items[0]->trigger();
    EXPECT_EQ(agent().instructions, " {{context.city}} {{context.city}}");
    // Inserting from the menu must keep the editor and the agent equal, without a flush in
    // between.
    EXPECT_EQ(instructions->editor()->toPlainText(), qs(agent().instructions));
}

TEST_F(AgentBuilderTest, DraggingTheHandleResizesTheEditorWithinItsBounds)
{
    AgentInstructionsResizeBar* bar = instructions->resizeBar();
    EXPECT_EQ(instructions->instructionsHeight(), 110);
    auto drag = [&](int dy) {
        const QPoint start = bar->rect().center();
        QTest::mousePress(bar, Qt::LeftButton, {}, start);
        // The move is built by hand so that it can state that the left button is held down. Its
        // own button is none, as for mouse moves in general, because no button changes state
        // during one.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(0, dy)),
                         QPointF(bar->mapToGlobal(start + QPoint(0, dy))), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(bar, &move);
        // The bar has moved with the editor: the release is wherever it is now.
        QTest::mouseRelease(bar, Qt::LeftButton, {}, bar->rect().center());
        settle();
    };
    // From 110, moving up by 500 would give -390, so the height stops at the lower bound of 80.
    drag(-500);
    EXPECT_EQ(instructions->instructionsHeight(), 80);
    // From 80, moving down by 1000 would give 1080, so it stops at the upper bound of 600.
    drag(1000);
    EXPECT_EQ(instructions->instructionsHeight(), 600);
    drag(-100);  // a second drag starts from where the first one left it
    // 600 less 100 is 500. Had the overshoot been remembered, the drag would have started from
    // 1080 and stayed at 600.
    EXPECT_EQ(instructions->instructionsHeight(), 500);
    // The editor widget is 12 pixels taller than the height kept for the instructions.
    EXPECT_EQ(instructions->editor()->height(), 512);
    EXPECT_FALSE(state->isCheckpointPending());
}

TEST_F(AgentBuilderTest, SwitchingTabsAndAgentsKeepsThePagesViewState)
{
    const std::string before = stored();
    instructions->resizeBar()->setFocus();
    // Pressing at y 3 and moving to y 43 drags by 40, which takes the height from 110 to 150. The
    // bar moves down by the same amount, so the release at y 3 is where the pointer already is.
    QTest::mousePress(instructions->resizeBar(), Qt::LeftButton, {}, {5, 3});
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 43),
                     instructions->resizeBar()->mapToGlobal(QPointF(5, 43)), Qt::NoButton, Qt::LeftButton,
                     {});
    QApplication::sendEvent(instructions->resizeBar(), &move);
    QTest::mouseRelease(instructions->resizeBar(), Qt::LeftButton, {}, {5, 3});
    EXPECT_EQ(instructions->instructionsHeight(), 150);

    click(page->tabButton(AgentBuilderTab::playground));
    EXPECT_EQ(page->selectedTab(), AgentBuilderTab::playground);
    EXPECT_EQ(page->tabs()->currentWidget(), page->playgroundTab());
    click(page->tabButton(AgentBuilderTab::properties));
    EXPECT_EQ(page->tabs()->currentWidget(), page->split());
    EXPECT_EQ(instructions->instructionsHeight(), 150);
    // Tabs are view state: nothing stored, nothing to undo.
    EXPECT_EQ(stored(), before);
    EXPECT_FALSE(state->isCheckpointPending());

    // Another agent chosen in the navigator: the same page follows it.
    const Uuid other = state->addAgent();
    state->renameAgent(other, "Other");
    settle();
    // The window must reuse the page object, not build another. That keeps the height set above,
    // and keeps the test's own pointers to the page and its instructions valid.
    EXPECT_EQ(window->content()->detail(), page);
    page->flush();
    EXPECT_EQ(page->agentID(), other);
    EXPECT_EQ(page->nameField()->text(), QStringLiteral("Other"));
    EXPECT_EQ(instructions->instructionsHeight(), 150);
    // Its form edits the agent shown now, and only it.
    click(page->inputSection()->inputEditor()->addButton());
    EXPECT_EQ(state->agent(other)->input.size(), 1u);
    // The helper still reads the first agent, so this catches a form that goes on writing to the
    // agent it was opened for.
    EXPECT_TRUE(agent().input.empty());
}

TEST_F(AgentBuilderTest, UserTextIsShownAsPlainText)
{
    const std::string markup = "<b>bold</b> & <i>x</i>";
    addTool(markup);
    addIndex(markup, {1});
    showAgent();
    // Together with the tool and the index added above, this puts the same markup into the context
    // names and the agent's name, so several sections of the page have to display it.
    state->updateAgent(agentID, [&](model::Agent& a) {
        a.contextFieldNames = {markup};
        a.name = markup;
    });
    page->flush();
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (!label->text().contains(QStringLiteral("<b>"))) continue;
        // A label left on Qt's default format detects markup by itself and would render the tags,
        // so the plain format must be set explicitly. Labels that don't contain the tag are
        // skipped, as fixed texts may use any format.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << utf8(label->text());
    }
    // The diagram's title is checked separately, and must carry the name unchanged, with no tags
    // stripped or escaped.
    EXPECT_EQ(page->diagram()->modelNode()->title(), qs(markup));
}

}  // namespace
}  // namespace lumisk::app::test

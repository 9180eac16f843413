// Layouts that hold at any depth and length: the agent form and its output sheet with a definition
// thirty levels deep or two hundred properties wide and texts of 300 characters without a space, at
// the window's smallest size and at 1440 × 900, keep every named control inside the window; the
// Settings page keeps its Recipe in sight; a long error wraps in its alert; a pasted line break
// doesn't split a name's one line; and the cosmetic marks (a disabled Remove, the Recipe's
// requirements row, the index tiles' lines). Screenshots go to the build folder's screenshots/.

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <memory>

#include "AgentBuilderFixture.hpp"
#include "KnowledgePageFixture.hpp"
#include "app/NavigatorView.hpp"
#include "lumisk/wire/EnumText.hpp"
#include "query/TestQuestions.hpp"
#include "screens/agents/AgentCards.hpp"
#include "screens/agents/GenerableImportSheet.hpp"
#include "screens/agents/OutputEditorSheet.hpp"
#include "screens/agents/OutputKindEditor.hpp"
#include "screens/agents/OutputPropertyEditors.hpp"
#include "screens/agents/OutputViews.hpp"
#include "screens/agents/PropertyListEditor.hpp"
#include "screens/flows/debug/DebugTabButton.hpp"
#include "screens/knowledge/EvaluationPage.hpp"
#include "screens/knowledge/EvaluationPageQuestions.hpp"
#include "screens/knowledge/PipelineRecipe.hpp"
#include "screens/knowledge/SettingsPage.hpp"
#include "screens/knowledge/SettingsPageControls.hpp"
#include "screens/knowledge/SourcesPage.hpp"
#include "support/LayoutChecks.hpp"
#include "support/Screenshots.hpp"
#include "support/WheelGestures.hpp"
#include "ui/BreakAnywhere.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/Fonts.hpp"
#include "ui/LabeledSlider.hpp"
#include "ui/Pill.hpp"
#include "ui/SectionCard.hpp"
#include "ui/SidewaysScroll.hpp"
#include "ui/TabStripButton.hpp"

namespace lumisk::app::test {
namespace {

using lumisk::test::scrollTo;
using lumisk::test::textPastRightEdge;
using lumisk::test::unreachableControls;
using Controls = std::vector<std::pair<std::string, QWidget*>>;

// 300 characters without a space, as a path or a pasted token is.
std::string unbroken(const char* start)
{
    std::string text = start;
    while (text.size() < 300) text += "/segment_of_a_very_deep_path";
    return text.substr(0, 300);
}

model::AgentProperty property(std::string name, model::PropertyKind kind = model::PropertyKind::string())
{
    model::AgentProperty made;
    made.name = std::move(name);
    made.kind = std::move(kind);
    return made;
}

// `levels` objects, each holding the next; the innermost holds a property whose name and description
// are one long run.
model::AgentOutputKind nested(int levels)
{
    model::AgentProperty inner = property(unbroken("deepest_"));
    inner.description = unbroken("/home/user/");
    for (int level = levels; level >= 1; --level) {
        model::AgentProperty outer =
            property("level" + std::to_string(level), model::PropertyKind::object({inner}));
        outer.description = "Level " + std::to_string(level) + " of the nested answer.";
        inner = std::move(outer);
    }
    return model::AgentOutputKind::object({inner});
}

model::AgentOutputKind wide(int count)
{
    std::vector<model::AgentProperty> properties;
    for (int i = 0; i < count; ++i) properties.push_back(property("field" + std::to_string(i)));
    properties.front() = property(unbroken("first_"));
    properties.front().description = unbroken("https://example.org/");
    return model::AgentOutputKind::object(properties);
}

struct Definition {
    const char* name;
    model::AgentOutputKind output;
};

const std::vector<Definition>& definitions()
{
    static const std::vector<Definition> all = {{"thirty-levels", nested(30)},
                                                {"two-hundred-properties", wide(200)}};
    return all;
}

class LayoutHoldsTest : public AgentBuilderFixture {
protected:
    // The agent with two flow-context fields, three inputs, instructions and `output`, and the
    // refinement's error: a server message holding 300 characters without a space.
    void fillAgent(const model::AgentOutputKind& output)
    {
        state->updateAgent(agentID, [&](model::Agent& a) {
            a.name = "Ticket triage";
            a.instructions = "Read the customer's message and decide which queue it belongs to.";
            a.contextFieldNames = {"customerTier", "preferredDeliveryRegion"};
            a.input = {property("message"), property("customerNumber", model::PropertyKind::int_()),
                       property("tags", model::PropertyKind::array(model::PropertyKind::string()))};
            a.output = output;
        });
        settle();
        if (instructions->errorLabel()->isVisible()) return;
        server.enqueue(lumisk::test::ScriptedReply::httpStatus(
            503, R"({"error":{"message":")" + unbroken("model_loading_") + R"("}})"));
        QSignalSpy finished(instructions, &AgentInstructionsSection::refinementFinished);
        QTest::mouseClick(instructions->refineButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, 30000));
        settle();
        ASSERT_TRUE(instructions->errorLabel()->isVisible());
    }

    Controls formControls() const
    {
        Controls controls = {
            {"Refine Instructions", instructions->refineButton()},
            {"Insert Context Field", instructions->contextMenuButton()},
            {"context field", page->contextSection()->nameField()},
            {"context Add", page->contextSection()->addButton()},
            {"Add Property (input)", page->inputSection()->inputEditor()->addButton()},
            {"Edit (output)", page->outputSection()->outputEditor()->editButton()},
        };
        if (instructions->errorLabel()->isVisibleTo(page))
            controls.push_back({"refinement error", instructions->errorLabel()});
        for (const auto& chip : page->contextSection()->chips())
            controls.push_back({"remove " + utf8(chip.name), chip.remove});
        PropertyListEditor* inputs = page->inputSection()->inputEditor();
        for (int i = 0; i < inputs->rowCount(); ++i) {
            auto* row = qobject_cast<PropertyRow*>(inputs->row(i));
            const std::string n = std::to_string(i);
            controls.push_back({"input name " + n, row->nameField()});
            controls.push_back({"input type " + n, row->typePicker()});
            controls.push_back({"input optional " + n, row->optionalBox()});
            controls.push_back({"input delete " + n, row->deleteButton()});
        }
        return controls;
    }
};

TEST_F(LayoutHoldsTest, EveryControlOfTheAgentFormAndItsSheetIsReachableAtAnyDepthAndLength)
{
    open();
    const QSize smallest = window->minimumSizeHint().expandedTo(window->minimumSize());
    for (const Definition& definition : definitions()) {
        fillAgent(definition.output);
        for (const auto& [size, sizeName] : {std::pair{smallest, QStringLiteral("smallest")},
                                             std::pair{QSize(1440, 900), QStringLiteral("1440x900")}}) {
            const QString name = QString::fromLatin1(definition.name) + QLatin1Char('-') + sizeName;
            SCOPED_TRACE(utf8(name));
            window->resize(size);
            settle();
            QScrollArea* form = page->formScroll();
            // The form fits its pane's width: nothing is reached by scrolling sideways.
            EXPECT_LE(form->widget()->minimumSizeHint().width(), form->viewport()->width());
            EXPECT_LE(form->widget()->width(), form->viewport()->width());
            EXPECT_EQ(unreachableControls(formControls()), std::vector<std::string>{});
            EXPECT_EQ(textPastRightEdge(page), std::vector<std::string>{});
            form->verticalScrollBar()->setValue(0);
            saveShot(window, QStringLiteral("layout-") + name + QStringLiteral("-form"));
            scrollTo(page->outputSection()->outputEditor()->editButton());
            saveShot(window, QStringLiteral("layout-") + name + QStringLiteral("-output"));
            saveShot(page->outputSection()->outputEditor()->summaryCard(),
                     QStringLiteral("layout-") + name + QStringLiteral("-summary"));

            // The sheet, at its own smallest size and stretched: every control of the deepest (or the
            // first and the last) card, and the footer's buttons.
            click(page->outputSection()->outputEditor()->editButton());
            OutputEditorSheet* sheet = page->outputSection()->outputEditor()->editorSheet();
            ASSERT_NE(sheet, nullptr);
            sheet->resize(size == smallest ? sheet->minimumSize() : size);
            settle();
            auto* top = sheet->kindContent()->findChild<OutputPropertyListEditor*>();
            ASSERT_NE(top, nullptr);
            std::vector<OutputPropertyCard*> cards = {
                qobject_cast<OutputPropertyCard*>(top->row(0)),
                qobject_cast<OutputPropertyCard*>(top->row(top->rowCount() - 1))};
            while (cards.back()->nestedProperties() && cards.back()->nestedProperties()->rowCount() > 0)
                cards.push_back(qobject_cast<OutputPropertyCard*>(cards.back()->nestedProperties()->row(0)));
            Controls controls = {{"Save", sheet->saveButton()},
                                 {"Cancel", sheet->cancelButton()},
                                 {"Import", sheet->importButton()}};
            for (std::size_t i = 0; i < cards.size(); ++i) {
                const std::string n = std::to_string(i);
                controls.push_back({"name " + n, cards[i]->nameField()});
                controls.push_back({"type " + n, cards[i]->typePicker()});
                controls.push_back({"optional " + n, cards[i]->optionalBox()});
                controls.push_back({"delete " + n, cards[i]->deleteButton()});
                controls.push_back({"description " + n, cards[i]->descriptionField()});
            }
            EXPECT_EQ(unreachableControls(controls), std::vector<std::string>{});
            saveShot(sheet, QStringLiteral("layout-") + name + QStringLiteral("-sheet"));
            click(sheet->cancelButton());
            settle();
        }
    }
}

// The nested lists under `root`, outermost first.
std::vector<RuledColumn*> nestedLists(QWidget* root)
{
    std::vector<std::pair<int, RuledColumn*>> found;
    for (RuledColumn* list : root->findChildren<RuledColumn*>()) {
        if (!list->isVisibleTo(root)) continue;
        int depth = 0;
        for (QWidget* above = list->parentWidget(); above && above != root; above = above->parentWidget())
            depth += qobject_cast<RuledColumn*>(above) ? 1 : 0;
        found.push_back({depth, list});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<RuledColumn*> lists;
    for (const auto& [depth, list] : found) lists.push_back(list);
    return lists;
}

// Where `widget` starts across, in its window.
int leftIn(QWidget* widget)
{
    return widget->mapTo(widget->window(), QPoint(0, 0)).x();
}

// Each list draws its rule along its leading edge and nothing else before its indent.
void expectRuled(const std::vector<RuledColumn*>& lists)
{
    for (std::size_t i = 0; i < lists.size(); ++i) {
        RuledColumn* list = lists[i];
        QImage drawn(list->size(), QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        list->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
        const int middle = list->height() / 2;
        EXPECT_GT(qAlpha(drawn.pixel(0, middle)), 0) << "no rule at level " << i + 1;
        EXPECT_EQ(qAlpha(drawn.pixel(list->ruleWidth(), middle)), 0) << "level " << i + 1;
    }
}

// Thirty @Generable structures, each holding the next; the last holds a plain one.
QString thirtyLevelDeclaration()
{
    QString source;
    for (int level = 1; level <= 30; ++level)
        source += QStringLiteral(
                      "@Generable\nstruct Level%1 {\n    @Guide(description: \"Level %1\")\n    var "
                      "next: %2\n}\n\n")
                      .arg(level)
                      .arg(level < 30 ? QStringLiteral("Level%1").arg(level + 1) : QStringLiteral("Deepest"));
    return source + QStringLiteral("@Generable\nstruct Deepest {\n    var value: String\n}\n");
}

// Thirty levels at the window's smallest size: in the output summary, the editor sheet and the type
// import sheet's preview, each level stands one indent right of its parent with its rule, and the
// nested part scrolls sideways within its card, so the deepest member and every control of every
// card are reached; the wheel over the nested part scrolls the page, not sideways, and edits nothing.
TEST_F(LayoutHoldsTest, NestingIsDrawnAtEveryDepth)
{
    open();
    fillAgent(nested(30));
    window->resize(1100, 659);
    settle();
    const QString size = QStringLiteral("%1x%2").arg(window->width()).arg(window->height());

    // The summary: an indent of 14 per level.
    OutputKindEditor* output = page->outputSection()->outputEditor();
    std::vector<RuledColumn*> lists = nestedLists(output->summary());
    ASSERT_EQ(lists.size(), 30u);
    for (std::size_t i = 1; i < lists.size(); ++i)
        EXPECT_EQ(leftIn(lists[i]) - leftIn(lists[i - 1]), 14) << "summary level " << i + 1;
    expectRuled(lists);
    auto strips = output->summaryCard()->findChildren<SidewaysScrollArea*>();
    ASSERT_EQ(strips.size(), 1);
    EXPECT_TRUE(strips.front()->scrolls());
    EXPECT_LE(output->summaryCard()->width(), page->formScroll()->viewport()->width());
    Controls names;
    for (QLabel* label : output->summary()->findChildren<QLabel*>())
        if (label->text().startsWith(QStringLiteral("level")) ||
            label->text().startsWith(QStringLiteral("deepest")))
            names.push_back({utf8(label->text().left(12)), label});
    ASSERT_EQ(names.size(), 31u);
    EXPECT_EQ(unreachableControls(names), std::vector<std::string>{});
    // However deep, a name keeps its first characters in sight.
    for (const auto& [name, widget] : names) {
        auto* label = qobject_cast<QLabel*>(widget);
        const QFontMetrics metrics(label->font());
        EXPECT_GE(label->width(), std::min(metrics.horizontalAdvance(label->text()),
                                           metrics.horizontalAdvance(label->text().left(8) + QChar(0x2026))))
            << name;
    }
    scrollTo(output->summaryCard());
    strips.front()->horizontalScrollBar()->setValue(0);
    saveShot(window, QStringLiteral("layout-nesting-summary-") + size);
    scrollTo(names.back().second);
    saveShot(window, QStringLiteral("layout-nesting-summary-deepest-") + size);

    // The wheel turned over the nested part scrolls the form, not the strip.
    QWidget* fourth = names[4].second;
    scrollTo(fourth);
    const int across = strips.front()->horizontalScrollBar()->value();
    const int down = page->formScroll()->verticalScrollBar()->value();
    ASSERT_TRUE(lumisk::test::turnWheelOver(fourth, -1));
    EXPECT_NE(page->formScroll()->verticalScrollBar()->value(), down);
    EXPECT_EQ(strips.front()->horizontalScrollBar()->value(), across);

    // The editor sheet, as large as the window: each card stands its margin and the section's
    // indent, 14 + 16, right of its parent's; every control of every card can be reached.
    click(output->editButton());
    OutputEditorSheet* sheet = output->editorSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->resize(window->size());
    settle();
    auto* top = sheet->kindContent()->findChild<OutputPropertyListEditor*>();
    ASSERT_NE(top, nullptr);
    std::vector<OutputPropertyCard*> cards = {qobject_cast<OutputPropertyCard*>(top->row(0))};
    std::vector<OutputPropertyListEditor*> editors = {top};
    while (cards.back()->nestedProperties() && cards.back()->nestedProperties()->rowCount() > 0) {
        editors.push_back(cards.back()->nestedProperties());
        cards.push_back(qobject_cast<OutputPropertyCard*>(editors.back()->row(0)));
    }
    ASSERT_EQ(cards.size(), 31u);
    Controls controls = {{"Save", sheet->saveButton()}, {"Cancel", sheet->cancelButton()}};
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const std::string n = std::to_string(i);
        if (i > 0) {
            EXPECT_EQ(leftIn(cards[i]) - leftIn(cards[i - 1]), 14 + 16) << "card " << n;
        }
        EXPECT_GT(leftIn(editors[i]->addButton()), i > 0 ? leftIn(editors[i - 1]->addButton()) : -1) << n;
        controls.push_back({"name " + n, cards[i]->nameField()});
        controls.push_back({"type " + n, cards[i]->typePicker()});
        controls.push_back({"optional " + n, cards[i]->optionalBox()});
        controls.push_back({"delete " + n, cards[i]->deleteButton()});
        controls.push_back({"description " + n, cards[i]->descriptionField()});
        controls.push_back({"Add Property " + n, editors[i]->addButton()});
    }
    EXPECT_EQ(unreachableControls(controls), std::vector<std::string>{});
    lists = nestedLists(sheet->kindContent());
    ASSERT_EQ(lists.size(), 30u);
    expectRuled(lists);
    auto* strip = cards.front()->findChild<SidewaysScrollArea*>();
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(strip->scrolls());
    strip->horizontalScrollBar()->setValue(0);
    scrollTo(cards[1]->nameField());
    saveShot(sheet, QStringLiteral("layout-nesting-editor-") + size);
    scrollTo(cards.back()->nameField());
    saveShot(sheet, QStringLiteral("layout-nesting-editor-deepest-") + size);
    scrollTo(editors.front()->addButton());
    saveShot(sheet, QStringLiteral("layout-nesting-editor-end-") + size);

    // The wheel over a deep card's type picker scrolls the sheet and changes no type.
    const auto kinds = [&] {
        std::string labels;
        for (const auto* properties = sheet->draft().objectProperties(); properties && !properties->empty();
             properties = properties->front().kind.objectProperties())
            labels += properties->front().kind.typeLabel() + ";";
        return labels;
    };
    const std::string before = kinds();
    scrollTo(cards[6]->typePicker());
    lumisk::test::expectWheelScrollsThePageUnlessFocused(
        cards[6]->typePicker(), [&] { return kinds() == before; }, [&] { return kinds() != before; });
    click(sheet->cancelButton());
    settle();

    // The type import sheet's preview: an indent of 14 per level.
    GenerableImportSheet import({}, window);
    import.resize(window->size());
    import.show();
    import.editor()->setPlainText(thirtyLevelDeclaration());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !import.isBusy(); }, 30000));
    settle();
    lists = nestedLists(import.preview());
    ASSERT_EQ(lists.size(), 30u);
    for (std::size_t i = 1; i < lists.size(); ++i)
        EXPECT_EQ(leftIn(lists[i]) - leftIn(lists[i - 1]), 14) << "preview level " << i + 1;
    expectRuled(lists);
    names.clear();
    for (QLabel* label : import.preview()->findChildren<QLabel*>())
        if (label->text() == QStringLiteral("next") || label->text() == QStringLiteral("value"))
            names.push_back({utf8(label->text()) + std::to_string(names.size()), label});
    ASSERT_EQ(names.size(), 31u);
    EXPECT_EQ(unreachableControls(names), std::vector<std::string>{});
    scrollTo(import.preview()->findChild<QLabel*>());
    saveShot(&import, QStringLiteral("layout-nesting-preview-") + size);
    scrollTo(names.back().second);
    saveShot(&import, QStringLiteral("layout-nesting-preview-deepest-") + size);
}

// A run of two long flow-context names beside the field and its button stays within the form.
TEST_F(LayoutHoldsTest, FlowContextChipsNeverWidenTheForm)
{
    open();
    state->updateAgent(agentID, [&](model::Agent& a) {
        a.contextFieldNames = {"customerLoyaltyTierFromTheCRM", unbroken("region_")};
    });
    settle();
    const QSize smallest = window->minimumSizeHint().expandedTo(window->minimumSize());
    window->resize(smallest);
    settle();
    QScrollArea* form = page->formScroll();
    EXPECT_LE(form->widget()->width(), form->viewport()->width());
    EXPECT_EQ(unreachableControls(formControls()), std::vector<std::string>{});
    saveShot(window, QStringLiteral("layout-context-chips-smallest"));
}

// An alert's message holding a 300-character path wraps inside the box.
TEST_F(LayoutHoldsTest, ALongErrorWrapsInsideItsAlert)
{
    open();
    Alerts::setResponder({});  // the real message box
    QTimer poll;
    int inspected = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        poll.stop();
        ++inspected;
        settle();
        EXPECT_EQ(textPastRightEdge(box), std::vector<std::string>{});
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text().isEmpty()) continue;
            EXPECT_TRUE(box->rect().contains(QRect(label->mapTo(box, QPoint(0, 0)), label->size())))
                << utf8(label->text().left(30));
        }
        EXPECT_LE(box->width(), box->screen()->availableGeometry().width());
        saveShot(box, QStringLiteral("layout-export-failed-alert"));
        box->reject();
    });
    poll.start(10);
    Alerts::inform(QStringLiteral("Export failed"),
                   QStringLiteral("Couldn't write the package to ") + qs(unbroken("/home/user/")), window);
    poll.stop();
    EXPECT_EQ(inspected, 1);
}

// A name with a pasted line break draws exactly as the same name with a space: on one line, in the
// navigator's row, the page header and the agent's diagram.
TEST_F(LayoutHoldsTest, ANameWithALineBreakDrawsOnOneLine)
{
    open();
    window->resize(1440, 900);
    const auto shots = [&](const std::string& name) {
        state->updateAgent(agentID, [&](model::Agent& a) { a.name = name; });
        settle();
        page->flush();
        settle();
        auto* list = window->content()->navigator()->findChild<QListView*>();
        const QRect row = list->visualRect(list->model()->index(0, 0));
        return std::vector<QImage>{list->viewport()->grab(row).toImage(), page->nameField()->grab().toImage(),
                                   page->diagram()->grab().toImage()};
    };
    const std::vector<QImage> spaced = shots("Ticket triage");
    const std::vector<QImage> broken = shots("Ticket\ntriage");
    const char* const where[] = {"navigator", "header", "diagram"};
    for (std::size_t i = 0; i < spaced.size(); ++i) EXPECT_TRUE(spaced[i] == broken[i]) << where[i];
    saveShot(window, QStringLiteral("layout-name-with-line-break"));
}

// At the smallest window the Settings page's Recipe card is wholly on screen (under the other two);
// at 1440 × 900 the three cards stand side by side.
// ---- Underscores and descenders ----

// How many rows of pixels a text covers: the rows where the picture with the text differs from the
// same picture without it.
int inkRows(const QImage& with, const QImage& without)
{
    EXPECT_EQ(with.size(), without.size());
    int top = -1, bottom = -1;
    for (int y = 0; y < std::min(with.height(), without.height()); ++y) {
        for (int x = 0; x < std::min(with.width(), without.width()); ++x) {
            if (with.pixel(x, y) == without.pixel(x, y)) continue;
            if (top < 0) top = y;
            bottom = y;
            break;
        }
    }
    return top < 0 ? 0 : bottom - top + 1;
}

// The rows `text` covers drawn in `font` with nothing near to cut it.
int unclippedInkRows(const QString& text, const QFont& font)
{
    const QFontMetrics metrics(font);
    const QSize size(metrics.horizontalAdvance(text) + 40, 4 * metrics.height());
    QImage with(size, QImage::Format_RGB32), without(size, QImage::Format_RGB32);
    with.fill(Qt::white);
    without.fill(Qt::white);
    QPainter painter(&with);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPoint(20, 2 * metrics.height()), text);
    painter.end();
    return inkRows(with, without);
}

// The widget as drawn over white: a view that fills no background of its own leaves its text on
// transparent pixels, which would turn as dark as the text.
QImage picture(QWidget* widget)
{
    const QPixmap drawn = widget->grab();
    QImage image(drawn.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawPixmap(0, 0, drawn);
    return image;
}

TEST_F(LayoutHoldsTest, UnderscoresAndDescendersAreDrawnWhole)
{
    // The Evaluation page of the index, with one question, for the rows drawn by delegates.
    open();
    state->select(state->ragIndexes().front().id);
    query::addTestQuestion(*state, "Question", {"Breadcrumb"});
    state->setSelectedTab(model::AppTab::evaluation);
    window->resize(1440, 900);
    settle();
    ASSERT_NE(ragWorkspace(window), nullptr);
    auto* evaluation = qobject_cast<screens::EvaluationPage*>(ragWorkspace(window)->page());
    ASSERT_NE(evaluation, nullptr);
    screens::QuestionListView* questions = evaluation->questionList();
    const auto setQuestion = [&](const QString& question, const QString& breadcrumb) {
        state->updateSelectedIndex([&](model::RAGIndex& index) {
            index.testQuestions.front().question = utf8(question);
            // The caption ends with what came back, so only that part differs between the pictures.
            index.testQuestions.front().lastGotBreadcrumb = std::vector<std::string>{utf8(breadcrumb)};
        });
        // The page catches up with the document after the notice.
        const QModelIndex row = questions->model()->index(0, 0);
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return row.data().toString() == question &&
                   row.data(screens::QuestionListModel::captionRole).toString().endsWith(breadcrumb);
        }));
        settle();
        return picture(questions);
    };
    NavigatorView* navigator = window->content()->navigator();
    const auto setIndexName = [&](const QString& name) {
        state->updateSelectedIndex([&](model::RAGIndex& index) { index.name = utf8(name); });
        settle();
        return picture(navigator->list()->viewport());
    };

    // A widget made with `text`, at the size it takes with the probe text.
    const auto made = [](auto make, auto size) {
        return [make, size](const QString& text) {
            std::unique_ptr<QWidget> probe(make(QStringLiteral("g_y")));
            std::unique_ptr<QWidget> widget(make(text));
            widget->resize(size(probe.get()));
            return picture(widget.get());
        };
    };
    const auto least = [](QWidget* w) { return w->minimumSizeHint(); };
    const auto hinted = [](QWidget* w) { return w->sizeHint(); };
    const auto label = [](const QFont& font, bool lineBreak) {
        return [font, lineBreak](const QString& text) -> QWidget* {
            auto* made =
                new ui::ElidedLabel(lineBreak && !text.isEmpty() ? text + QLatin1Char('\n') + text : text);
            made->setFont(font);
            return made;
        };
    };

    struct Kind {
        std::string name;
        QFont font;
        QString drawn;  // what the kind draws for "g_y"
        std::function<QImage(const QString&)> render;
    };
    std::vector<Kind> kinds;
    const std::vector<std::pair<std::string, QFont>> fonts = {
        {"caption", ui::Fonts::caption()},   {"caption text", ui::Fonts::captionText()},
        {"detail", ui::Fonts::detailText()}, {"body small", ui::Fonts::bodySmall()},
        {"body", ui::Fonts::bodyText()},     {"label small", ui::Fonts::labelSmall()},
    };
    for (const auto& [name, font] : fonts) {
        kinds.push_back(
            {"label squeezed, " + name, font, QStringLiteral("g_y"), made(label(font, false), least)});
        kinds.push_back({"label with a line break, " + name, font, QStringLiteral("g_y g_y"),
                         made(label(font, true), hinted)});
    }
    kinds.push_back(
        {"pill", ui::Pill(QString(), Qt::gray).font(), QStringLiteral("g_y"),
         made([](const QString& text) -> QWidget* { return new ui::Pill(text, Qt::gray); }, hinted)});
    kinds.push_back(
        {"tab strip button", ui::TabStripButton(QString(), QString()).font(), QStringLiteral("g_y"),
         made([](const QString& text) -> QWidget* { return new ui::TabStripButton({}, text); }, least)});
    kinds.push_back({"question row, question", ui::Fonts::systemFont(13, QFont::Medium),
                     QStringLiteral("g_y"),
                     [&](const QString& text) { return setQuestion(text, QStringLiteral("Breadcrumb")); }});
    kinds.push_back({"question row, breadcrumb", ui::Fonts::caption(), QStringLiteral("g_y"),
                     [&](const QString& text) { return setQuestion(QStringLiteral("Question"), text); }});
    kinds.push_back({"navigator row", ui::Fonts::bodySmall(), QStringLiteral("g_y"),
                     [&](const QString& text) { return setIndexName(text); }});

    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const QImage with = kind.render(QStringLiteral("g_y"));
        // A space: an empty name would be shown by a stand-in text.
        const QImage without = kind.render(QStringLiteral(" "));
        EXPECT_EQ(inkRows(with, without), unclippedInkRows(kind.drawn, kind.font));
    }

    // The page as the user meets it, breadcrumbs named as files and keys are, at the window's
    // smallest size and at 1440 x 900.
    state->updateSelectedIndex([](model::RAGIndex& index) {
        index.name = "typing_guide_docs";
        index.testQuestions.front().question = "Which setting holds repo_url?";
        index.testQuestions.front().expectedBreadcrumb = {"config", "repo_url"};
        index.testQuestions.front().lastGotBreadcrumb =
            std::vector<std::string>{"draft_docs", "typing_guide"};
    });
    for (const QSize size : {QSize(1100, 640), QSize(1440, 900)}) {
        window->resize(size);
        settle();
        EXPECT_TRUE(window->grab().save(lumisk::test::shotFile(
            QStringLiteral("underscores-evaluation-%1x%2").arg(size.width()).arg(size.height()))));
    }
}

TEST_F(KnowledgePageFixture, TheRecipeIsNeverCutOff)
{
    for (const auto& [size, beside] :
         {std::pair{window->minimumSizeHint().expandedTo(window->minimumSize()), false},
          std::pair{QSize(1440, 900), true}}) {
        window->resize(size);
        SettingsPage* settings = settingsPage();
        ASSERT_NE(settings, nullptr);
        settle();
        SCOPED_TRACE(size.width());
        EXPECT_EQ(settings->isRecipeBeside(), beside);
        EXPECT_LE(settings->widget()->width(), settings->viewport()->width());
        EXPECT_EQ(unreachableControls({{"Go to Evaluation", settings->recipe()->evaluationButton()},
                                       {"Duplicate", settings->recipe()->duplicateButton()},
                                       {"Apply", settings->applyButton()},
                                       {"Context budget", settings->contextBudgetSlider()}}),
                  std::vector<std::string>{});
        // The cards are taller than the window; across, each lies wholly in the page's view.
        const QRect view(settings->viewport()->mapTo(window, QPoint(0, 0)), settings->viewport()->size());
        for (QWidget* card : std::initializer_list<QWidget*>{settings->buildCard(), settings->queryCard(),
                                                             settings->recipeCard()}) {
            const QRect at(card->mapTo(window, QPoint(0, 0)), card->size());
            EXPECT_GE(at.left(), view.left());
            EXPECT_LE(at.right(), view.right());
        }
        settings->verticalScrollBar()->setValue(0);
        saveShot(window, QStringLiteral("layout-settings-") + QString::number(size.width()));
        scrollTo(settings->recipe()->evaluationButton());
        saveShot(window, QStringLiteral("layout-settings-recipe-") + QString::number(size.width()));
    }
}

// The requirements row of the Recipe names what it holds on this platform.
TEST_F(KnowledgePageFixture, TheRecipeListsTheRequirementsUnderRequires)
{
    SettingsPage* settings = settingsPage();
    ASSERT_NE(settings, nullptr);
    QStringList labels;
    for (QLabel* label : settings->recipe()->findChildren<QLabel*>()) labels << label->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("Requires")));
    EXPECT_FALSE(labels.contains(QStringLiteral("Min OS")));
    EXPECT_EQ(settings->recipe()->requirementsValue()->text(), QStringLiteral("CMake 3.25 \u00b7 C++20"));
}

// Every index tile draws its two lines at the same place, whatever its neighbour's height.
TEST_F(KnowledgePageFixture, TheIndexTilesLinesSitAlike)
{
    for (int width : {1100, 1440}) {
        window->resize(width, 900);
        SettingsPage* settings = settingsPage();
        ASSERT_NE(settings, nullptr);
        settle();
        SCOPED_TRACE(width);
        for (model::IndexKind kind : wire::allCases<model::IndexKind>()) {
            OptionTile* tile = settings->indexTile(kind);
            SCOPED_TRACE(utf8(tile->text()));
            EXPECT_EQ(tile->titleLabel()->y(), 10);
            EXPECT_EQ(tile->subtitleLabel()->y() - tile->titleLabel()->geometry().bottom() - 1, 2);
            EXPECT_EQ(tile->titleLabel()->height(), tile->titleLabel()->sizeHint().height());
        }
    }
}

// Counts the pixels of `image` that read as red.
int redPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 150 && c.red() > c.green() + 60 && c.red() > c.blue() + 60) ++count;
        }
    return count;
}

// Remove is red while it can remove, and drawn as disabled otherwise.
TEST_F(KnowledgePageFixture, ADisabledRemoveLooksDisabled)
{
    state->updateSelectedIndex([](model::RAGIndex& index) {
        model::SourceDocument source;
        source.name = "battery.md";
        index.sources.push_back(source);
        index.selectedSourceID = source.id;
    });
    SourcesPage* sources = sourcesPage();
    ASSERT_NE(sources, nullptr);
    settle();
    QPushButton* remove = sources->removeButton();
    ASSERT_TRUE(remove->isEnabled());
    EXPECT_GT(redPixels(remove->grab().toImage()), 0);
    state->updateSelectedIndex([](model::RAGIndex& index) { index.selectedSourceID.reset(); });
    sources->flush();
    settle();
    ASSERT_FALSE(remove->isEnabled());
    EXPECT_EQ(redPixels(remove->grab().toImage()), 0);
    EXPECT_NE(remove->palette().color(QPalette::Disabled, QPalette::ButtonText),
              remove->palette().color(QPalette::Active, QPalette::ButtonText));
}

}  // namespace
}  // namespace lumisk::app::test

// Renders the agent output editors, sheets and previews offscreen at their minimum size and at
// 1440x900 for review (into $LUMISK_SHOTS_DIR, else the build folder's screenshots/), and checks
// that no text-bearing control is squeezed below the size its text needs.

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "ScreenFixture.hpp"
#include "Shots.hpp"
#include "screens/agents/GenerableImportSheet.hpp"
#include "screens/agents/OutputEditorSheet.hpp"
#include "screens/agents/OutputKindEditor.hpp"
#include "screens/agents/PropertyListEditor.hpp"
#include "ui/BreakAnywhere.hpp"
#include "ui/ElidedLabel.hpp"

namespace lumisk::screens::test {
namespace {

// Builds sheets and editors with sample content, hands each to shoot() at two or more sizes, and
// for the deep import also measures the layout. sampleObject() supplies an output with an array of
// objects, a nested enumeration, a description and an optional property, so one picture shows many
// row forms. The import tests must wait for the sheet to stop being busy before taking a picture,
// and nested groups have to be opened from the outside in.
AgentOutputKind sampleObject()
{
    AgentProperty items =
        prop("items", PropertyKind::array(PropertyKind::object(
                          {prop("title"), prop("price", PropertyKind::double_()),
                           prop("size", PropertyKind::enumeration(cases({"small", "large"})))})));
    items.description = "The things the customer asked about.";
    return AgentOutputKind::object(
        {prop("summary"), items, prop("confidence", PropertyKind::double_(), true)});
}

class ScreenshotsTest : public AgentDocument {};

TEST_F(ScreenshotsTest, EditorSheet)
{
    for (const auto& [name, output] : std::vector<std::pair<QString, AgentOutputKind>>{
             {QStringLiteral("editor-sheet-object"), sampleObject()},
             {QStringLiteral("editor-sheet-enum"),
              AgentOutputKind::enumeration(cases({"positive", "neutral", "negative"}))}}) {
        // The save callback is left empty because these sheets are only drawn; Save is never
        // clicked.
        OutputEditorSheet sheet(output, {});
        shoot(&sheet, name + QStringLiteral("-min"), sheet.minimumSize());
        shoot(&sheet, name + QStringLiteral("-1440"), {1440, 900});
    }
}

TEST_F(ScreenshotsTest, ImportSheet)
{
    GenerableImportSheet sheet({});
    sheet.editor()->setPlainText(
        QStringLiteral("@Generable\nstruct TaskSuggestion {\n    @Guide(description: \"Short task "
                       "title\")\n    var title: String\n    var priority: Priority\n    var tags: "
                       "[String]\n    var due: Date\n}\n\n@Generable\nenum Priority { case low, "
                       "normal, high }\n"));
    // Parsing goes on after setPlainText() returns, so this runs the event loop until the sheet is
    // idle, for at most 30 seconds. Without the wait the picture could show an unfinished preview.
    QTRY_VERIFY_WITH_TIMEOUT(!sheet.isBusy(), 30000);
    shoot(&sheet, QStringLiteral("import-sheet-min"), sheet.minimumSize());
    shoot(&sheet, QStringLiteral("import-sheet-1440"), {1440, 900});
    // A second sheet that is given no source, to show the state before anything is pasted.
    GenerableImportSheet empty({});
    shoot(&empty, QStringLiteral("import-sheet-empty"), empty.minimumSize());
}

TEST_F(ScreenshotsTest, CompactEditorsAndCard)
{
    setOutput(sampleObject());
    QWidget host;
    // Both editors below share this one model, so they show the same output.
    auto* model = new OutputTypeModel(&state, agentID, OutputTypeModel::Target::agentOutput, &host);
    auto* scroller = new QScrollArea(&host);
    scroller->setWidgetResizable(true);
    // Created without a parent; QScrollArea::setWidget() takes ownership of it further down.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    auto* editor = new PropertyListEditor(model, QStringLiteral("Output"), true, content);
    column->addWidget(editor);
    column->addWidget(new OutputKindEditor(model, content));
    column->addStretch(1);
    scroller->setWidget(content);
    (new QVBoxLayout(&host))->addWidget(scroller);
    show(&host);
    // Open the nested groups.
    auto* items = qobject_cast<PropertyRow*>(editor->row(1));
    // Row 1 is "items". It has to be opened first, because click() asserts that its target is
    // visible and the "size" row sits inside this group.
    click(items->disclosure());
    auto* size = qobject_cast<PropertyRow*>(items->nestedProperties()->row(2));
    click(size->disclosure());
    shoot(&host, QStringLiteral("compact-editors-min"), {560, 700});
    shoot(&host, QStringLiteral("compact-editors-1440"), {1440, 900});
}

// Thirty @Generable structs each holding the next, the last one a struct of a 300-character name that
// isn't @Generable: the preview keeps to its pane and the warning naming that struct wraps inside
// it, at the sheet's smallest size and at 1440 × 900.
TEST_F(ScreenshotsTest, ImportSheetWithADeepDeclarationAndALongWarning)
{
    std::string longName = "Unmarked";
    while (longName.size() < 300) longName += "RecordFromTheLegacyWarehouseExport";
    // The loop adds 34 characters at a time to the 8 of "Unmarked" and stops at 314, so this cuts
    // the name to exactly 300. The prefix survives, and the search for the warning label relies on
    // it.
    longName.resize(300);
    std::string source;
    // Level1 holds Level2 and so on up to Level30, whose "next" has the long-named type. The
    // titles are numbered title1 to title30 so each level can be told apart in the preview.
    for (int level = 1; level <= 30; ++level)
        source += "@Generable\nstruct Level" + std::to_string(level) +
                  " {\n    @Guide(description: \"Level " + std::to_string(level) + "\")\n    var title" +
                  std::to_string(level) +
                  ": String\n    var next: " + (level < 30 ? "Level" + std::to_string(level + 1) : longName) +
                  "\n}\n\n";
    // Declared without @Generable, which is what the single expected warning is about.
    source += "struct " + longName + " {\n    var value: String\n}\n";
    GenerableImportSheet sheet({});
    sheet.editor()->setPlainText(ui::qs(source));
    QTRY_VERIFY_WITH_TIMEOUT(!sheet.isBusy(), 30000);
    // The preview has to start at the top of the chain, or it wouldn't contain all thirty levels
    // that the checks below look for.
    ASSERT_EQ(sheet.selectedRootName(), QStringLiteral("Level1"));
    ASSERT_TRUE(sheet.previewTexts().contains(QStringLiteral("1 WARNING")));
    for (const auto& [size, name] : {std::pair{sheet.minimumSize(), QStringLiteral("min")},
                                     std::pair{QSize(1440, 900), QStringLiteral("1440")}}) {
        SCOPED_TRACE(ui::utf8(name));
        // Comes before the measurements, so that they apply to the sheet at this size.
        shoot(&sheet, QStringLiteral("import-sheet-deep-") + name, size);
        // A scroll area's widget is a child of the viewport, and the viewport is a child of the
        // scroll area, hence two steps up.
        auto* scroller = sheet.preview()->parentWidget()->parentWidget();
        EXPECT_LE(sheet.preview()->width(), scroller->width());
        EXPECT_EQ(lumisk::test::textPastRightEdge(&sheet), std::vector<std::string>{});
        QLabel* warning = nullptr;
        // The label's text may contain invisible break chances that let the long name wrap, so
        // they are removed before the prefix is compared.
        for (QLabel* label : sheet.preview()->findChildren<QLabel*>())
            if (ui::withoutBreakChances(label->text()).startsWith(QStringLiteral("`Unmarked")))
                warning = label;
        // Every level's short name is whole, the deepest too once the strip is scrolled to it.
        ui::ElidedLabel* deepest = nullptr;
        for (ui::ElidedLabel* label : sheet.preview()->findChildren<ui::ElidedLabel*>()) {
            if (!label->text().startsWith(QStringLiteral("title"))) continue;
            // Needs the exact text, since a prefix such as "title3" would also match "title30".
            if (label->text() == QStringLiteral("title30")) deepest = label;
            // Scrolled into view first, as a deep level may lie outside the visible part of the
            // strip.
            lumisk::test::scrollTo(label);
            EXPECT_FALSE(label->isElided()) << ui::utf8(label->text()) << " " << label->width();
        }
        // The result lists the names of controls that can't be reached, so an empty list means
        // that the warning, the deepest title and both buttons can be.
        EXPECT_EQ(lumisk::test::unreachableControls({{"warning", warning},
                                                     {"title30", deepest},
                                                     {"Import", sheet.importButton()},
                                                     {"Cancel", sheet.cancelButton()}}),
                  std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace lumisk::screens::test

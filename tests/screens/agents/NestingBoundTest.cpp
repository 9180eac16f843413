// The property editors at the nesting a project file holds: at the deepest level they offer no kind
// and no member that would nest deeper, say why, and refuse the edit; what they do build saves and
// opens again. Driven through the compact editor, the output editor sheet's cards and a flow's list.

#include <QAbstractItemView>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

#include "ScreenFixture.hpp"
#include "Shots.hpp"
#include "model/ProjectFile.hpp"
#include "screens/agents/OutputEditorSheet.hpp"
#include "screens/agents/OutputPropertyEditors.hpp"
#include "screens/agents/PropertyListEditor.hpp"
#include "screens/flows/FlowPropertyListEditor.hpp"

namespace lumisk::screens::test {
namespace {

using wire::kMaxPropertyKindDepth;

// An object output whose properties p1 › p2 › … nest so that the last one, "leaf", a String, lies at
// `level`.
AgentOutputKind chainTo(std::size_t level)
{
    AgentProperty property = prop("leaf");
    for (std::size_t i = level - 1; i >= 1; --i)
        property = prop("p" + std::to_string(i), PropertyKind::object({property}));
    return AgentOutputKind::object({property});
}

// Whether the picker offers the kind, and what its entry says when it doesn't.
struct Offer {
    bool enabled;
    QString toolTip;
};
Offer offerOf(QComboBox* picker, BaseKind kind)
{
    const auto* items = qobject_cast<QStandardItemModel*>(picker->model());
    const QStandardItem* item = items->item(picker->findData(static_cast<int>(kind)));
    return {item->isEnabled(), item->toolTip()};
}

void expectOffers(QComboBox* picker, const std::vector<BaseKind>& refused, const char* where)
{
    for (BaseKind kind : allBaseKinds()) {
        if (picker->findData(static_cast<int>(kind)) < 0) continue;  // a picker without arrays
        const bool isRefused = std::find(refused.begin(), refused.end(), kind) != refused.end();
        const Offer offer = offerOf(picker, kind);
        EXPECT_EQ(offer.enabled, !isRefused) << where << ": " << ui::utf8(baseKindText(kind));
        EXPECT_EQ(offer.toolTip, isRefused ? nestingLimitNote() : QString())
            << where << ": " << ui::utf8(baseKindText(kind));
    }
}

// The way down to a level, as each editor shows it: its rows and their nested property lists.
struct EditorKind {
    const char* name;
    std::function<PropertyItemRow*(ModelListEditor*, int)> row;
    std::function<ModelListEditor*(PropertyItemRow*)> open;  // shows the row's members
};

const std::vector<EditorKind>& editorKinds()
{
    static const std::vector<EditorKind> all{
        {"compact editor", [](ModelListEditor* e, int i) { return qobject_cast<PropertyRow*>(e->row(i)); },
         [](PropertyItemRow* r) -> ModelListEditor* {
             auto* row = qobject_cast<PropertyRow*>(r);
             if (row->nestedProperties() && !row->nestedProperties()->isVisible()) click(row->disclosure());
             return row->nestedProperties();
         }},
        {"sheet cards",
         [](ModelListEditor* e, int i) { return qobject_cast<OutputPropertyCard*>(e->row(i)); },
         [](PropertyItemRow* r) -> ModelListEditor* {
             return qobject_cast<OutputPropertyCard*>(r)->nestedProperties();
         }},
    };
    return all;
}

QAbstractButton* addButtonOf(ModelListEditor* editor)
{
    if (auto* compact = qobject_cast<PropertyListEditor*>(editor)) return compact->addButton();
    return qobject_cast<OutputPropertyListEditor*>(editor)->addButton();
}

class NestingBoundTest : public AgentDocument {
protected:
    // The editor of the given kind over the agent's output: the compact one bound to the agent, or
    // the sheet's over a draft.
    ModelListEditor* makeEditor(const EditorKind& kind)
    {
        if (std::string_view(kind.name) == "sheet cards") {
            auto owned = std::make_unique<OutputEditorSheet>(output(), OutputEditorSheet::SaveAction{});
            sheet = owned.get();
            host = std::move(owned);
            show(host.get(), {1440, 900});
            for (auto* list : sheet->kindContent()->findChildren<OutputPropertyListEditor*>())
                if (!list->isNested()) return list;
            return nullptr;
        }
        sheet = nullptr;
        host = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(host.get());
        model = new OutputTypeModel(&state, agentID, OutputTypeModel::Target::agentOutput, host.get());
        auto* scroller = new QScrollArea(host.get());
        scroller->setWidgetResizable(true);
        auto* editor = new PropertyListEditor(model, QStringLiteral("Output"), true);
        scroller->setWidget(editor);
        column->addWidget(scroller);
        show(host.get(), {1440, 900});
        return editor;
    }
    const AgentOutputKind& edited() const { return sheet ? sheet->draft() : output(); }

    // The rows down to `level`, the top one first.
    std::vector<PropertyItemRow*> rowsDownTo(const EditorKind& kind, ModelListEditor* editor,
                                             std::size_t level)
    {
        std::vector<PropertyItemRow*> rows;
        ModelListEditor* list = editor;
        for (std::size_t i = 1; i <= level; ++i) {
            PropertyItemRow* row = kind.row(list, 0);
            if (!row) return rows;
            rows.push_back(row);
            if (i < level) list = kind.open(row);
            settle();
        }
        return rows;
    }

    // The output's chain to the bound, shown in the editor of the given kind down to its leaf.
    std::vector<PropertyItemRow*> showChainToTheBound(const EditorKind& kind)
    {
        setOutput(chainTo(kMaxPropertyKindDepth));
        editor = makeEditor(kind);
        return rowsDownTo(kind, editor, kMaxPropertyKindDepth);
    }

    std::unique_ptr<QWidget> host;
    ModelListEditor* editor = nullptr;
    OutputTypeModel* model = nullptr;
    OutputEditorSheet* sheet = nullptr;
};

TEST_F(NestingBoundTest, TheDeepestLevelOffersNothingDeeperSaysWhyAndRefusesIt)
{
    for (const EditorKind& kind : editorKinds()) {
        SCOPED_TRACE(kind.name);
        const std::vector<PropertyItemRow*> rows = showChainToTheBound(kind);
        ASSERT_EQ(rows.size(), kMaxPropertyKindDepth);
        PropertyItemRow* leaf = rows.back();
        PropertyItemRow* above = rows[rows.size() - 2];
        EXPECT_EQ(leaf->nameField()->text(), QStringLiteral("leaf"));

        // At the bound a String may become an object of no members or an enumeration, never an array;
        // above it no object of the chain may become an array of it, which would take the leaf past.
        expectOffers(leaf->typePicker(), {BaseKind::array}, "leaf");
        expectOffers(above->typePicker(), {BaseKind::array}, "above");
        expectOffers(rows.front()->typePicker(), {BaseKind::array}, "top");
        const AgentOutputKind before = edited();
        pick(leaf->typePicker(), "A");
        settle();
        EXPECT_EQ(edited(), before);

        // An object at the bound can't be given properties: its Add is disabled and says why.
        pick(leaf->typePicker(), "O");
        settle();
        ModelListEditor* members = kind.open(leaf);
        ASSERT_TRUE(members);
        settle();
        QAbstractButton* add = addButtonOf(members);
        ASSERT_TRUE(add->isVisible());
        EXPECT_FALSE(add->isEnabled());
        EXPECT_EQ(add->toolTip(), nestingLimitNote());
        ASSERT_TRUE(members->limitNote());
        EXPECT_TRUE(members->limitNote()->isVisible());
        EXPECT_EQ(members->limitNote()->text(), nestingLimitNote());
        const AgentOutputKind objectAtBound = edited();
        click(add);
        settle();
        EXPECT_EQ(edited(), objectAtBound);
        EXPECT_EQ(members->rowCount(), 0);

        // What the editor built is saved and opened again whole.
        model::PersistedProject project = state.makeSnapshot();
        if (sheet) project.agents.front().output = edited();
        const auto bytes = model::encodeProjectFile(project);
        ASSERT_TRUE(bytes) << bytes.error().message();
        const auto read = model::decodeProjectFile(*bytes);
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(read->agents.front().output, edited());

        // With the leaf gone, every level has room for an array again, and the list above's Add is back.
        click(leaf->deleteButton());
        settle();
        expectOffers(above->typePicker(), {}, "above, leaf gone");
        expectOffers(rows.front()->typePicker(), {}, "top, leaf gone");
        ModelListEditor* aboveMembers = kind.open(above);
        EXPECT_TRUE(addButtonOf(aboveMembers)->isEnabled());
        EXPECT_EQ(addButtonOf(aboveMembers)->toolTip(), QString());
        EXPECT_FALSE(aboveMembers->limitNote()->isVisible());
        // An array one level above the bound: its element may not become an array in turn.
        pick(above->typePicker(), "A");
        settle();
        expectOffers(above->elementPicker(), {BaseKind::array}, "above's element");
        EXPECT_EQ(rowsDownTo(kind, editor, kMaxPropertyKindDepth - 1).size(), kMaxPropertyKindDepth - 1);
        host.reset();
    }
}

// Both editors at the bound, scrolled to the deepest level, at the smallest size they take and at
// 1440 × 900: the disabled Add and the pickers beside it are whole and nothing overlaps.
TEST_F(NestingBoundTest, Screenshots)
{
    for (const EditorKind& kind : editorKinds()) {
        SCOPED_TRACE(kind.name);
        const std::vector<PropertyItemRow*> rows = showChainToTheBound(kind);
        ASSERT_EQ(rows.size(), kMaxPropertyKindDepth);
        pick(rows.back()->typePicker(), "O");
        settle();
        ModelListEditor* members = kind.open(rows.back());
        QAbstractButton* add = addButtonOf(members);
        ASSERT_FALSE(add->isEnabled());
        const bool isSheet = sheet != nullptr;
        const QSize smallest = isSheet ? sheet->minimumSize() : QSize(560, 700);
        const QString name = QStringLiteral("nesting-bound-") +
                             (isSheet ? QStringLiteral("sheet") : QStringLiteral("compact"));
        for (const auto& [size, suffix] : {std::pair{smallest, QStringLiteral("-min")},
                                           std::pair{QSize(1440, 900), QStringLiteral("-1440")}}) {
            SCOPED_TRACE(ui::utf8(suffix));
            host->resize(size);
            settle();
            lumisk::test::scrollTo(add);
            shoot(host.get(), name + suffix, size);
            EXPECT_EQ(lumisk::test::overlappingNeighbours(host.get()), std::vector<std::string>{});
            EXPECT_EQ(lumisk::test::unreachableControls({{"Add", add},
                                                         {"note", members->limitNote()},
                                                         {"type", rows.back()->typePicker()},
                                                         {"name", rows.back()->nameField()}}),
                      std::vector<std::string>{});
        }
        host.reset();
    }
}

// A flow's start input and context list edits the top level only; its type picker, too, offers no
// kind that would take a type past the bound.
TEST(FlowPropertyNesting, ThePickerOffersOnlyKindsThatKeepWithinTheBound)
{
    PropertyKind full = PropertyKind::string();
    for (std::size_t i = 1; i < kMaxPropertyKindDepth; ++i) full = PropertyKind::object({prop("p", full)});
    PropertyKind fullArray = PropertyKind::string();
    for (std::size_t i = 1; i < kMaxPropertyKindDepth; ++i) fullArray = PropertyKind::array(fullArray);
    struct Case {
        const char* name;
        PropertyKind kind;
        std::vector<BaseKind> refused;
    };
    const std::vector<Case> cases = {
        {"scalar", PropertyKind::string(), {}},
        {"shallow object", PropertyKind::object({prop("x")}), {}},
        {"object 64 levels deep: no array of it", full, {BaseKind::array}},
        {"array 64 levels deep: stays an array", fullArray, {}},
    };
    std::vector<AgentProperty> list;
    for (const Case& c : cases) list.push_back(prop(c.name, c.kind));
    FlowPropertyListEditor editor([&] { return list; },
                                  [&](std::vector<AgentProperty> changed) { list = std::move(changed); });
    editor.show();
    settle();
    ASSERT_EQ(editor.rows().size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        QComboBox* picker = editor.rows()[i]->typePicker();
        expectOffers(picker, cases[i].refused, cases[i].name);
        const std::vector<AgentProperty> before = list;
        pick(picker, "A");
        settle();
        if (cases[i].refused.empty())
            EXPECT_EQ(list[i].kind, cases[i].kind.converted(BaseKind::array)) << cases[i].name;
        else
            EXPECT_EQ(list, before) << cases[i].name;
    }
}

}  // namespace
}  // namespace lumisk::screens::test

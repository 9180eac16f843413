// "HOW THIS AGENT RUNS" drawn from an agent's definition and the project's tools and indexes.

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include "AgentBuilderFixture.hpp"

namespace lumisk::app::test {
namespace {

using model::AgentOutputKind;
using model::AgentProperty;
using model::PropertyKind;

// The fields left out here keep their defaults, so a case states just the name and kind that its
// expected line is built from, as in "city: String".
AgentProperty property(const std::string& name, PropertyKind kind)
{
    AgentProperty p;
    p.name = name;
    p.kind = std::move(kind);
    return p;
}

// The description is a marker. The expected lines hold the case's name alone, so a diagram that
// also printed the description would fail the comparison.
model::AgentEnumCase enumCase(const std::string& name)
{
    model::AgentEnumCase c;
    c.name = name;
    c.description = "not shown";
    return c;
}

// The view is filled by hand from three plain members, with no page or app state behind it. A test
// edits the members and then calls draw(), which hands over all three together. googletest builds
// a new fixture for each test, so the lists start empty every time.
class AgentDiagramTest : public ::testing::Test {
protected:
    void draw() { diagram.setContent(agent, tools, indexes); }

    model::Agent agent = model::Agent::makeNew("Triage");
    std::vector<model::ToolDefinition> tools;
    std::vector<model::RAGIndex> indexes;
    AgentDiagramView diagram;
};

TEST_F(AgentDiagramTest, ABareAgentIsInputModelAndOutput)
{
    // makeNew gave the agent the name "Triage". It is cleared so that the titles below are those
    // of an agent without a name.
    agent.name.clear();
    draw();
    EXPECT_EQ(diagram.titleLabel()->text(), QStringLiteral("HOW THIS AGENT RUNS"));
    EXPECT_EQ(diagram.inputNode()->title(), QStringLiteral("Input"));
    EXPECT_EQ(diagram.inputNode()->lines(), QStringList{QStringLiteral("No input fields yet")});
    EXPECT_EQ(diagram.modelNode()->title(), QStringLiteral("Model"));
    EXPECT_EQ(diagram.modelNode()->lines(), QStringList{QStringLiteral("~1 instruction tokens")});
    EXPECT_EQ(diagram.outputNode()->title(), QStringLiteral("Output"));
    EXPECT_EQ(diagram.outputNode()->lines(), QStringList{QStringLiteral("Plain text")});
    EXPECT_EQ(diagram.knowledgeColumn(), nullptr);
    EXPECT_EQ(diagram.toolColumn(), nullptr);
    EXPECT_EQ(diagram.inputNode()->symbol(), QStringLiteral("play.circle.fill"));
    EXPECT_EQ(diagram.outputNode()->symbol(), QStringLiteral("flag.checkered"));
}

// All cases redraw one view, so a line left over from the case before would also fail the
// comparison.
TEST_F(AgentDiagramTest, TheNodesShowTheDefinitionsLines)
{
    struct Case {
        const char* name;
        std::function<void(model::Agent&)> change;
        // The node is fetched through a function, after the redraw, so no case holds a node
        // pointer from before setContent ran.
        std::function<AgentDiagramNode*(AgentDiagramView&)> node;
        QStringList lines;
    };
    auto input = [](AgentDiagramView& d) { return d.inputNode(); };
    auto modelNode = [](AgentDiagramView& d) { return d.modelNode(); };
    auto output = [](AgentDiagramView& d) { return d.outputNode(); };
    const Case cases[] = {
        {"input lines",
         [](model::Agent& a) {
             a.input = {property("city", PropertyKind::string()),
                        property("tags", PropertyKind::array(PropertyKind::string()))};
         },
         input,
         {QStringLiteral("city: String"), QStringLiteral("tags: [String]")}},
        {"7 characters",
         [](model::Agent& a) { a.instructions = "1234567"; },
         modelNode,
         {QStringLiteral("~1 instruction tokens")}},
        {"8 characters",
         [](model::Agent& a) { a.instructions = "12345678"; },
         modelNode,
         {QStringLiteral("~2 instruction tokens")}},
        {"placeholders",
         [](model::Agent& a) {
             // The placeholders come after the token line, in the order the names are given.
             a.contextFieldNames = {"city", "tier"};
         },
         modelNode,
         {QStringLiteral("~1 instruction tokens"), QStringLiteral("{{context.city}}"),
          QStringLiteral("{{context.tier}}")}},
        {"enum cases",
         [](model::Agent& a) {
             a.output = AgentOutputKind::enumeration({enumCase("high"), enumCase("low")});
         },
         output,
         {QStringLiteral("high"), QStringLiteral("low")}},
        {"no cases",
         [](model::Agent& a) { a.output = AgentOutputKind::enumeration({}); },
         output,
         {QStringLiteral("No cases yet")}},
        {"no properties",
         [](model::Agent& a) { a.output = AgentOutputKind::object({}); },
         output,
         {QStringLiteral("No properties yet")}},
        {"nested object is one line",
         [](model::Agent& a) {
             // The inner "street" must not show: an object inside an object is one line with its
             // kind, and its own properties are not listed.
             a.output = AgentOutputKind::object(
                 {property("address", PropertyKind::object({property("street", PropertyKind::string())}))});
         },
         output,
         {QStringLiteral("address: Object")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new agent. Otherwise the eight characters of the case before
        // would still be there for "placeholders", and it would show ~2 tokens instead of ~1.
        agent = model::Agent::makeNew("Triage");
        c.change(agent);
        draw();
        EXPECT_EQ(c.node(diagram)->lines(), c.lines);
    }
}

TEST_F(AgentDiagramTest, KnowledgeAndToolsFeedTheModelFromEitherSide)
{
    model::RAGIndex handbook(Uuid::make(), "Handbook");
    // The chunk counts of an index's sources are added up: 10 + 32 gives the 42 chunks expected
    // below.
    for (std::int64_t count : {10, 32}) {
        model::SourceDocument source;
        source.chunkCount = count;
        handbook.sources.push_back(source);
    }
    // An index without sources still gets its node, with a count of 0.
    model::RAGIndex empty(Uuid::make(), "Empty");
    indexes = {handbook, empty};
    auto a = model::ToolDefinition::makeNew("alpha");
    auto b = model::ToolDefinition::makeNew("beta");
    // 400 letters without a space, so the text has to be broken inside a word and is still far too
    // long for two lines.
    b.description = std::string(400, 'w') + " end";
    tools = {a, b};

    model::AgentRAGAttachment toHandbook;
    toHandbook.ragIndexID = handbook.id;
    toHandbook.topK = 5;
    model::AgentRAGAttachment toEmpty = toHandbook;
    toEmpty.ragIndexID = empty.id;
    agent.ragAttachments = {toHandbook, toEmpty};
    agent.toolIDs = {b.id, Uuid::make(), a.id};  // attached B first; one id names no tool
    draw();
    // An assertion that stops the test, because the lines below index into the list and would read
    // past the end of a shorter one.
    ASSERT_EQ(diagram.knowledgeNodes().size(), 2u);
    EXPECT_EQ(diagram.knowledgeNodes()[0]->title(), QStringLiteral("Handbook"));
    EXPECT_EQ(diagram.knowledgeNodes()[0]->lines(), QStringList{QStringLiteral("top-5 \u00b7 42 chunks")});
    EXPECT_EQ(diagram.knowledgeNodes()[1]->lines(), QStringList{QStringLiteral("top-5 \u00b7 0 chunks")});
    ASSERT_EQ(diagram.toolNodes().size(), 2u);
    // alpha comes first although beta's id was attached first. Three ids give two nodes, as the
    // unknown one is skipped.
    EXPECT_EQ(diagram.toolNodes()[0]->title(), QStringLiteral("alpha"));
    EXPECT_EQ(diagram.toolNodes()[0]->lines(), QStringList{QStringLiteral("No description")});
    EXPECT_EQ(diagram.toolNodes()[1]->title(), QStringLiteral("beta"));
    // A long description is cut after two lines.
    QLabel* description = diagram.toolNodes()[1]->findChildren<QLabel*>().last();
    // The breaks are in the label's own text, so two lines mean exactly one newline.
    EXPECT_EQ(description->text().count(QLatin1Char('\n')), 1) << utf8(description->text());
    EXPECT_TRUE(description->text().endsWith(QChar(0x2026)));

    // An attachment whose index is gone draws no node, but its column and arrow stay.
    agent.ragAttachments = {toHandbook};
    agent.ragAttachments[0].ragIndexID = Uuid::make();
    // No id names a tool: no tool column, no arrow.
    agent.toolIDs = {Uuid::make()};
    // This draws over the earlier content, so the tool column from the first draw has to go away
    // again.
    draw();
    EXPECT_NE(diagram.knowledgeColumn(), nullptr);
    EXPECT_TRUE(diagram.knowledgeNodes().empty());
    EXPECT_EQ(diagram.toolColumn(), nullptr);
}

TEST_F(AgentDiagramTest, ALargeDiagramScrollsBothWays)
{
    // Twelve cards on each side of the model make the diagram far taller than the 300 pixels it
    // gets below.
    for (int i = 0; i < 12; ++i) {
        auto tool = model::ToolDefinition::makeNew("tool" + std::to_string(i));
        tools.push_back(tool);
        agent.toolIDs.push_back(tool.id);
        model::RAGIndex index(Uuid::make(), "Index " + std::to_string(i));
        indexes.push_back(index);
        model::AgentRAGAttachment attachment;
        attachment.ragIndexID = index.id;
        attachment.topK = 5;
        agent.ragAttachments.push_back(attachment);
    }
    draw();
    diagram.resize(300, 300);
    diagram.show();
    // Widths and scroll ranges are read only once the window is shown and its pending layout work
    // has run.
    settle();
    // Too little room scrolls; it never squeezes a card below its least width.
    for (AgentDiagramNode* node : diagram.findChildren<AgentDiagramNode*>())
        EXPECT_GE(node->width(), AgentDiagramNode::kMinWidth)
            << utf8(node->title()) << " min " << node->minimumSizeHint().width();
    // A scroll bar's maximum stays 0 while the content fits, so a value above 0 shows that there
    // is something to scroll to.
    EXPECT_GT(diagram.scrollArea()->horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(diagram.scrollArea()->verticalScrollBar()->maximum(), 0);
}

}  // namespace
}  // namespace lumisk::app::test

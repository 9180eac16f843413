/*
 * Builds projects that repeat one text many times, from a table of rows that each know how to
 * place it. projectWithTextIn makes a small project with one index and hands it to the row's
 * `fill`, which calls one of the add helpers or pushes records itself. The helpers make records
 * with short default values and then pass each to a callback that puts the text in place. The
 * index has to exist before a row runs, as many rows write into the project's first one.
 */
#pragma once
// Projects whose records of one kind all hold one long text in one field, as the studio saves them: a
// long text is written once and named again while reading's copies of it stay within what the file
// grants, so such a file copies nearly as much as a reader may. One row for every field of a record
// that holds a text, data or a key of the user's.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "model/PersistedProject.hpp"

namespace lumisk::test {

// One row of the table: a label and the function that places the text. `fill` adds to what the
// project already holds, and rows for sources, chunks, questions, variants and indexes need at
// least one index in it.
struct TextField {
    const char* name;
    // Adds `count` records (or parts of one) holding `text` in the field.
    std::function<void(model::PersistedProject&, const std::string& text, std::size_t count)> fill;
};

// A text of `bytes` bytes that is written as ASCII, or (`wide`) of CJK characters of three bytes
// each in UTF-8, written as UTF-16.
inline std::string longText(std::size_t bytes, bool wide = false)
{
    if (!wide) return std::string(bytes, 'o');
    std::string text;
    text.reserve(bytes);
    // Stops before a character that wouldn't fit whole, so the result may be up to two bytes
    // short: 10 bytes asked for give 9, three characters. The ASCII form is exactly `bytes` long.
    for (std::size_t i = 0; text.size() + 3 <= bytes; ++i) {
        // The remainder keeps the code points between 0x4E00 and 0x9DFF, where each takes three
        // bytes in UTF-8 and a single unit in UTF-16, however long the text grows.
        const char32_t cp = 0x4E00 + static_cast<char32_t>(i % 0x5000);
        // The three bytes carry the top 4, middle 6 and low 6 bits of the code point: 0x4E00
        // becomes E4 B8 80.
        text += static_cast<char>(0xE0 | (cp >> 12));
        text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return text;
}

namespace text_field_detail {

using namespace model;

// Calling front on an empty list is undefined, so the project must already have an index. New
// indexes are pushed at the back, so this stays the same one.
inline PersistedRAGIndex& firstIndex(PersistedProject& project)
{
    return project.ragIndexes.front();
}

// `count` chunks in sources of 50, each filled by `fill`.
template <class Fill>
void addChunks(PersistedProject& project, std::size_t count, Fill fill)
{
    PersistedRAGIndex& index = firstIndex(project);
    // A count of 120 gives sources of 50, 50 and 20 chunks. The chunk's index starts again at 1 in
    // each source, while the number in its text runs on over all of them.
    for (std::size_t first = 0; first < count; first += 50) {
        PersistedSourceDocument source;
        source.id = Uuid::make();
        source.name = "Source " + std::to_string(first / 50) + ".md";
        source.type = SourceType::markdown;
        ChunkList chunks;
        for (std::size_t i = first; i < std::min(first + 50, count); ++i) {
            DocumentChunk chunk;
            chunk.index = static_cast<std::int64_t>(i - first + 1);
            chunk.breadcrumb = {source.name};
            chunk.text = "Chunk " + std::to_string(i);
            // Runs after the defaults are set, so the callback can replace a value or, as the
            // breadcrumb row does, add to it.
            fill(chunk);
            chunks.push_back(std::move(chunk));
        }
        // The order matters: the size is read before the chunks are moved away, and the id is used
        // as the key before the source is moved.
        source.chunkCount = static_cast<std::int64_t>(chunks.size());
        index.chunksByDocument[source.id] = Shared<ChunkList>(std::move(chunks));
        index.sources.push_back(std::move(source));
    }
}

// These sources get no chunks and no entry in chunksByDocument; only the fields of the source
// itself are of interest.
template <class Fill>
void addSources(PersistedProject& project, std::size_t count, Fill fill)
{
    for (std::size_t i = 0; i < count; ++i) {
        PersistedSourceDocument source;
        source.id = Uuid::make();
        source.name = "Source " + std::to_string(i);
        fill(source);
        firstIndex(project).sources.push_back(std::move(source));
    }
}

template <class Fill>
void addQuestions(PersistedProject& project, std::size_t count, Fill fill)
{
    for (std::size_t i = 0; i < count; ++i) {
        TestQuestion question;
        question.question = "Question " + std::to_string(i);
        fill(question);
        firstIndex(project).testQuestions.push_back(std::move(question));
    }
}

template <class Fill>
void addAgents(PersistedProject& project, std::size_t count, Fill fill)
{
    for (std::size_t i = 0; i < count; ++i) {
        Agent agent = Agent::makeNew("Agent " + std::to_string(i));
        fill(agent);
        project.agents.push_back(std::move(agent));
    }
}

// Puts all the cases in one agent, so `count` is the number of cases here, not of agents. The
// agent is pushed last, once it is filled.
template <class Fill>
void addCases(PersistedProject& project, std::size_t count, Fill fill)
{
    Agent agent = Agent::makeNew("Judge");
    for (std::size_t i = 0; i < count; ++i) {
        AgentEvaluationCase evaluation;
        evaluation.input = "Case " + std::to_string(i);
        fill(evaluation);
        agent.evaluationCases.push_back(std::move(evaluation));
    }
    project.agents.push_back(std::move(agent));
}

template <class Fill>
void addTools(PersistedProject& project, std::size_t count, Fill fill)
{
    for (std::size_t i = 0; i < count; ++i) {
        ToolDefinition tool = ToolDefinition::makeNew("Tool " + std::to_string(i));
        fill(tool);
        project.tools.push_back(std::move(tool));
    }
}

template <class Fill>
void addFlows(PersistedProject& project, std::size_t count, Fill fill)
{
    for (std::size_t i = 0; i < count; ++i) {
        Flow flow = Flow::makeNew("Flow " + std::to_string(i));
        fill(flow);
        project.flows.push_back(std::move(flow));
    }
}

// Sets only the name and leaves the rest at its defaults. Inside the body the local variable hides
// the function of the same name, as it does in `node`.
inline wire::AgentProperty property(const std::string& name)
{
    wire::AgentProperty property;
    property.name = name;
    return property;
}

inline wire::AgentEnumCase enumCase(const std::string& name)
{
    wire::AgentEnumCase choice;
    choice.name = name;
    return choice;
}

inline FlowNode node(FlowNodeKind kind)
{
    FlowNode node;
    node.kind = std::move(kind);
    return node;
}

}  // namespace text_field_detail

// The table is built on the first call and lives until the program ends, so references to its rows
// stay valid. The inner lambdas capture the text by reference, which is sound because the helpers
// call them before returning and keep none of them. A new text field of a record needs a row here
// to be covered.
inline const std::vector<TextField>& textFields()
{
    using namespace text_field_detail;
    using Project = PersistedProject;
    using Text = const std::string&;
    static const std::vector<TextField> fields{
        {"source name",
         [](Project& p, Text t, std::size_t n) { addSources(p, n, [&](auto& s) { s.name = t; }); }},
        {"source bookmark",
         [](Project& p, Text t, std::size_t n) {
             // The field holds bytes, not a string, so the text is copied over byte by byte.
             addSources(p, n, [&](auto& s) { s.bookmarkData = wire::Bytes(t.begin(), t.end()); });
         }},
        {"source pasted text",
         [](Project& p, Text t, std::size_t n) {
             // Every source gets its own Shared made from a fresh copy of the text, rather than
             // one Shared handed to all.
             addSources(p, n, [&](auto& s) { s.pastedText = Shared<std::string>(std::string(t)); });
         }},
        {"chunk text",
         [](Project& p, Text t, std::size_t n) { addChunks(p, n, [&](auto& c) { c.text = t; }); }},
        {"chunk breadcrumb",
         [](Project& p, Text t, std::size_t n) {
             // Joins the source name that addChunks has put there, so the breadcrumb has two
             // parts.
             addChunks(p, n, [&](auto& c) { c.breadcrumb.push_back(t); });
         }},
        {"chunk contextual note",
         [](Project& p, Text t, std::size_t n) { addChunks(p, n, [&](auto& c) { c.contextualNote = t; }); }},
        {"chunk generated question",
         [](Project& p, Text t, std::size_t n) {
             addChunks(p, n, [&](auto& c) { c.generatedQuestions = std::vector<std::string>{t}; });
         }},
        {"chunk parent text",
         [](Project& p, Text t, std::size_t n) { addChunks(p, n, [&](auto& c) { c.parentText = t; }); }},
        {"index name",
         [](Project& p, Text t, std::size_t n) {
             // Each new index is a copy of the first, variants included, with an id of its own so
             // that it stays distinct. The project ends with n + 1 indexes, and the first keeps
             // its short name and stays selected.
             for (std::size_t i = 0; i < n; ++i) {
                 PersistedRAGIndex index = firstIndex(p);
                 index.id = Uuid::make();
                 index.name = t;
                 p.ragIndexes.push_back(std::move(index));
             }
         }},
        {"index playground question",
         [](Project& p, Text t, std::size_t n) {
             for (std::size_t i = 0; i < n; ++i) {
                 PersistedRAGIndex index = firstIndex(p);
                 index.id = Uuid::make();
                 index.playgroundQuestion = t;
                 p.ragIndexes.push_back(std::move(index));
             }
         }},
        {"variant name",
         [](Project& p, Text t, std::size_t n) {
             // Adds to the variant the index already has, so n + 1 are there in the end and the
             // selected one is untouched.
             for (std::size_t i = 0; i < n; ++i) {
                 Variant variant;
                 variant.name = t;
                 firstIndex(p).variants.push_back(std::move(variant));
             }
         }},
        {"test question",
         [](Project& p, Text t, std::size_t n) { addQuestions(p, n, [&](auto& q) { q.question = t; }); }},
        {"test question's expected breadcrumb",
         [](Project& p, Text t, std::size_t n) {
             addQuestions(p, n, [&](auto& q) { q.expectedBreadcrumb = {t}; });
         }},
        {"test question's last breadcrumb",
         [](Project& p, Text t, std::size_t n) {
             addQuestions(p, n, [&](auto& q) { q.lastGotBreadcrumb = std::vector<std::string>{t}; });
         }},
        {"agent name",
         [](Project& p, Text t, std::size_t n) { addAgents(p, n, [&](auto& a) { a.name = t; }); }},
        {"agent summary",
         [](Project& p, Text t, std::size_t n) { addAgents(p, n, [&](auto& a) { a.summary = t; }); }},
        {"agent instructions",
         [](Project& p, Text t, std::size_t n) { addAgents(p, n, [&](auto& a) { a.instructions = t; }); }},
        {"agent input's name",
         [](Project& p, Text t, std::size_t n) {
             addAgents(p, n, [&](auto& a) { a.input = {property(t)}; });
         }},
        {"agent input's description",
         [](Project& p, Text t, std::size_t n) {
             addAgents(p, n, [&](auto& a) {
                 // A description needs an input to belong to, so one with a short name is made
                 // first.
                 a.input = {property("topic")};
                 a.input[0].description = t;
             });
         }},
        {"agent output's case name",
         [](Project& p, Text t, std::size_t n) {
             addAgents(p, n, [&](auto& a) { a.output = wire::AgentOutputKind::enumeration({enumCase(t)}); });
         }},
        {"agent output's case description",
         [](Project& p, Text t, std::size_t n) {
             addAgents(p, n, [&](auto& a) {
                 auto choice = enumCase("yes");
                 choice.description = t;
                 a.output = wire::AgentOutputKind::enumeration({choice});
             });
         }},
        {"agent output's field of an enumeration",
         [](Project& p, Text t, std::size_t n) {
             // Nests the text deeper than the rows above: the output is an object, its one field
             // is an enumeration, and the text names that field's case.
             addAgents(p, n, [&](auto& a) {
                 auto field = property("verdict");
                 field.kind = wire::PropertyKind::enumeration({enumCase(t)});
                 a.output = wire::AgentOutputKind::object({field});
             });
         }},
        {"agent context field",
         [](Project& p, Text t, std::size_t n) {
             addAgents(p, n, [&](auto& a) { a.contextFieldNames = {t}; });
         }},
        {"evaluation case input",
         [](Project& p, Text t, std::size_t n) { addCases(p, n, [&](auto& c) { c.input = t; }); }},
        {"evaluation case expected case",
         [](Project& p, Text t, std::size_t n) { addCases(p, n, [&](auto& c) { c.expectedEnumCase = t; }); }},
        {"evaluation case expected field's key",
         [](Project& p, Text t, std::size_t n) {
             // The text is the key and the value is short; the next row turns this round. Each
             // case has a map of its own, so equal keys don't collide.
             addCases(p, n, [&](auto& c) { c.expectedObjectFields = {{t, "yes"}}; });
         }},
        {"evaluation case expected field's value",
         [](Project& p, Text t, std::size_t n) {
             addCases(p, n, [&](auto& c) { c.expectedObjectFields = {{"verdict", t}}; });
         }},
        {"evaluation case last output",
         [](Project& p, Text t, std::size_t n) { addCases(p, n, [&](auto& c) { c.lastOutput = t; }); }},
        {"tool name",
         [](Project& p, Text t, std::size_t n) { addTools(p, n, [&](auto& x) { x.name = t; }); }},
        {"tool description",
         [](Project& p, Text t, std::size_t n) { addTools(p, n, [&](auto& x) { x.description = t; }); }},
        {"tool argument's name",
         [](Project& p, Text t, std::size_t n) {
             addTools(p, n, [&](auto& x) { x.arguments = {property(t)}; });
         }},
        {"tool mock response",
         [](Project& p, Text t, std::size_t n) { addTools(p, n, [&](auto& x) { x.mockResponseJSON = t; }); }},
        {"flow name",
         [](Project& p, Text t, std::size_t n) { addFlows(p, n, [&](auto& f) { f.name = t; }); }},
        {"flow start input's name",
         [](Project& p, Text t, std::size_t n) {
             addFlows(p, n, [&](auto& f) { f.startInput = {property(t)}; });
         }},
        {"flow context field's name",
         [](Project& p, Text t, std::size_t n) {
             addFlows(p, n, [&](auto& f) { f.contextFields = {property(t)}; });
         }},
        {"branch field",
         [](Project& p, Text t, std::size_t n) {
             // The text goes in the first member, the field, with a short value in the third; the
             // next row swaps the two.
             addFlows(p, n, [&](auto& f) { f.nodes.push_back(node(BranchNode{t, {}, "yes"})); });
         }},
        {"branch value",
         [](Project& p, Text t, std::size_t n) {
             addFlows(p, n, [&](auto& f) { f.nodes.push_back(node(BranchNode{"verdict", {}, t})); });
         }},
        {"end case name",
         [](Project& p, Text t, std::size_t n) {
             addFlows(p, n, [&](auto& f) { f.nodes.push_back(node(EndNode{t, false})); });
         }},
        {"edge port",
         [](Project& p, Text t, std::size_t n) {
             addFlows(p, n, [&](auto& f) {
                 FlowEdge edge;
                 // Both ends name the flow's own first node, so the edge points at a node that
                 // exists. This relies on Flow::makeNew giving at least one.
                 edge.fromNodeID = f.nodes.front().id;
                 edge.toNodeID = f.nodes.front().id;
                 edge.fromPort = t;
                 f.edges.push_back(std::move(edge));
             });
         }},
    };
    return fields;
}

// A project of one keyword index whose `field` holds `text` in `count` records.
inline model::PersistedProject projectWithTextIn(const TextField& field, const std::string& text,
                                                 std::size_t count)
{
    model::PersistedProject project;
    model::PersistedRAGIndex index;
    index.id = Uuid::make();
    index.name = "Owls";
    model::Variant variant;
    variant.name = "Default";
    variant.settings.index = model::IndexKind::keyword;
    variant.settings.enrichments.clear();
    // Copies the variant, so its id can still be read on the next line.
    index.variants = {variant};
    index.selectedVariantID = variant.id;
    // The index is moved from here on, so its id is read back from the project for both
    // selections.
    project.ragIndexes.push_back(std::move(index));
    project.selectedRAGIndexID = project.ragIndexes[0].id;
    project.selectedNavigatorItem = model::NavigatorSelection::rag(project.selectedRAGIndexID);
    // Comes last because the row may need the index set up above. The result holds `count` records
    // with the text besides this base: 100 for "variant name" leaves 101 variants.
    field.fill(project, text, count);
    return project;
}

}  // namespace lumisk::test

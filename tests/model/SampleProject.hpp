/*
 * Assembles one PersistedProject in memory, from the leaves up: sources and chunks go into an
 * index, properties into agents and a tool, nodes and edges into a flow. Records refer to each
 * other by id, and the ids are read from the local objects before those are copied into the
 * project. Each call makes new ids, so two results are not equal, and a round trip must be
 * compared with the very object that was written. Tests also reach into the lists by position, so
 * entries should keep their order.
 */
#pragma once
// A project holding every kind of record, for round trips and damage tests.

#include "model/ProjectFile.hpp"

namespace lumisk::model::test {

// Being inline lets several test sources include this header without clashing definitions.
inline PersistedProject makeSampleProject()
{
    using wire::AgentEnumCase;
    using wire::AgentProperty;
    using wire::PropertyKind;

    PersistedProject p;
    p.project.name = "Field Guide";
    p.project.lastBuiltDescription = "Build Succeeded";
    // A fraction of .25 is exact in binary floating point, so a round trip that drops it shows up
    // as a difference.
    p.project.lastBuildFinishedAt = Date{786'000'000.25};
    p.project.lastBuiltSettings = BuildSettings{};

    PersistedRAGIndex index;
    index.id = Uuid::make();
    index.name = "Birds";
    PersistedSourceDocument file;
    file.id = Uuid::make();
    file.name = "owls.pdf";
    file.type = SourceType::pdf;
    file.pageCount = 3;
    file.chunkCount = 2;
    file.tokenCount = 120;
    file.status = SourceStatus::emptyPage(1);
    file.bookmarkData = makeBookmark("/home/ada/Documents/owls.pdf");
    // The counterpart of the file above: it carries its text directly and sets neither a bookmark
    // nor a page count.
    PersistedSourceDocument pasted;
    pasted.id = Uuid::make();
    pasted.name = "Pasted text";
    pasted.type = SourceType::text;
    pasted.chunkCount = 1;
    pasted.tokenCount = 5;
    pasted.status = SourceStatus::oversized(2);
    // Mixes a precomposed letter, a combining mark and a character beyond U+FFFF, so text that
    // gets normalized or cut to 16 bits per character no longer matches.
    pasted.pastedText = std::string("Caf\u00E9 na\u0308ive \U0001F989");
    index.sources = {file, pasted};

    DocumentChunk a;
    a.index = 1;
    a.breadcrumb = {"owls", "Page 1"};
    a.tokenCount = 60;
    a.text = "Owls hunt at night.";
    // Present but empty, which must survive as different from the absent note of the second chunk.
    a.contextualNote = "";
    a.generatedQuestions = std::vector<std::string>{"When do owls hunt?", "What do owls eat?"};
    a.parentText = "Owls hunt at night. They eat mice.";
    // 3e-310 lies below the smallest normal double and 1e300 far above the float range, so only
    // full double precision with subnormals brings all four numbers back.
    a.embedding = Embedding(std::vector<double>{0.25, -1.5, 3e-310, 1e300});
    // Sets no note, questions, parent text or embedding, so the absent form of each is covered as
    // well.
    DocumentChunk b;
    b.index = 2;
    b.breadcrumb = {"owls", "Page 3"};
    b.tokenCount = 1;
    b.text = "Barn owls";
    index.chunksByDocument[file.id] = Shared<ChunkList>(ChunkList{a, b});
    // The key is there with an empty list, which is not the same as having no entry for the
    // document.
    index.chunksByDocument[pasted.id] = Shared<ChunkList>(ChunkList{});

    Variant first;
    first.name = "Default";
    Variant second;
    second.name = "Keyword only";
    // The second variant moves its settings away from the defaults, while the first keeps them, so
    // a reader that falls back to defaults is noticed.
    second.settings.index = IndexKind::keyword;
    second.settings.enrichments = {Enrichment::parentChild, Enrichment::generatedQuestions};
    second.settings.transform = QueryTransform::tool;
    second.settings.rerank = true;
    second.settings.topK = 12.5;
    second.recallAt5 = 0.75;
    second.mrr = 0.5;
    second.recordedLatencies = {1.5, 0.25};
    index.variants = {first, second};
    // Both selections name the second entry of their list, so falling back to the first would
    // show.
    index.selectedVariantID = second.id;
    index.selectedSourceID = pasted.id;

    TestQuestion q1;
    q1.question = "When do owls hunt?";
    q1.expectedBreadcrumb = {"owls", "Page 1"};
    q1.lastGotBreadcrumb = std::vector<std::string>{"owls", "Page 3"};
    q1.lastRank = 2;
    q1.status = QuestionStatus::passing;
    q1.isDrafted = true;
    TestQuestion q2;
    q2.question = "Where?";
    index.testQuestions = {q1, q2};
    index.playgroundQuestion = "What do owls eat?";

    // An index without sources, chunks or questions that still has one variant, with that variant
    // selected.
    PersistedRAGIndex empty;
    empty.id = Uuid::make();
    empty.name = "Empty";
    empty.variants = {Variant{}};
    empty.variants[0].name = "Default";
    // Read from the stored element, so the selection names a variant the list really holds.
    empty.selectedVariantID = empty.variants[0].id;
    p.ragIndexes = {index, empty};
    p.selectedRAGIndexID = index.id;

    // One case has a description and the other has none. Both are used twice, in the mood property
    // and as the output of the second agent.
    AgentEnumCase yes{Uuid::make(), "yes", "Agree"};
    AgentEnumCase no{Uuid::make(), "no", std::nullopt};
    AgentProperty title{Uuid::make(), "title", PropertyKind::string(), "The title", false};
    // Arrays within arrays, with a description that is empty but present. Together with the other
    // three properties this covers string, integer, double, boolean, enumeration, array and
    // object.
    AgentProperty tags{Uuid::make(), "tags", PropertyKind::array(PropertyKind::array(PropertyKind::int_())),
                       "", true};
    AgentProperty mood{Uuid::make(), "mood", PropertyKind::enumeration({yes, no}), std::nullopt, false};
    AgentProperty nested{
        Uuid::make(), "where",
        PropertyKind::object(
            {AgentProperty{Uuid::make(), "lat", PropertyKind::double_(), std::nullopt, false},
             AgentProperty{Uuid::make(), "ok", PropertyKind::bool_(), std::nullopt, true}}),
        std::nullopt, true};

    Agent writer = Agent::makeNew("Writer");
    writer.summary = "Writes";
    writer.instructions = "Use {{context.topic}}.";
    writer.input = {title};
    writer.output = AgentOutputKind::object({title, tags, mood, nested});
    writer.contextFieldNames = {"topic"};
    writer.ragAttachments = {AgentRAGAttachment{Uuid::make(), index.id, 4, 0.015}};
    AgentEvaluationCase run;
    run.input = "Hello";
    // The keys match two properties of this agent's object output.
    run.expectedObjectFields = {{"title", "Hi"}, {"mood", "yes"}};
    run.lastOutput = "{}";
    run.lastPassed = false;
    writer.evaluationCases = {run, AgentEvaluationCase{}};
    Agent judge = Agent::makeNew("Judge");
    judge.output = AgentOutputKind::enumeration({yes, no});
    // Keeps the text output of a new agent, so the three agents show an object, an enumeration and
    // text.
    Agent plain = Agent::makeNew("Plain");
    ToolDefinition lookup = ToolDefinition::makeNew("lookup");
    lookup.arguments = {title};
    // The same id twice: the list has to keep duplicates, which a set would merge. It must be
    // filled before the agents are copied into the project below.
    writer.toolIDs = {lookup.id, lookup.id};
    p.agents = {writer, judge, plain};
    p.tools = {lookup};

    Flow flow = Flow::makeNew("Pipeline");
    flow.kind = FlowKind::conversational;
    flow.maxHops = 9;
    flow.maxHistoryTokens = 1500;
    flow.contextFields = {title};
    // Relies on a new flow having its start node as the first and only node.
    const Uuid start = flow.nodes[0].id;
    FlowNode agentNode{Uuid::make(), AgentNode{judge.id}, Point{300, 160.5}};
    FlowNode branchNode{Uuid::make(), BranchNode{"score", WireBranchOperator::greaterThan, "3"},
                        Point{500, -20}};
    FlowNode toolNode{Uuid::make(), ToolNode{lookup.id}, Point{700, 0}};
    FlowNode endNode{Uuid::make(), EndNode{"done", true}, Point{900, 0}};
    flow.nodes.insert(flow.nodes.end(), {agentNode, branchNode, toolNode, endNode});
    // The edges form one path: start, agent, branch, tool, end. Ports are absent on the first and
    // last edge and named on the others, where "yes" is a case of the judge's output.
    flow.edges = {FlowEdge{Uuid::make(), start, std::nullopt, agentNode.id},
                  FlowEdge{Uuid::make(), agentNode.id, "yes", branchNode.id},
                  FlowEdge{Uuid::make(), branchNode.id, "true", toolNode.id},
                  FlowEdge{Uuid::make(), toolNode.id, std::nullopt, endNode.id}};
    // The second flow stays as created, next to one with nearly everything changed.
    p.flows = {flow, Flow::makeNew("Second")};
    p.selectedNavigatorItem = NavigatorSelection::agent(judge.id);
    return p;
}

}  // namespace lumisk::model::test

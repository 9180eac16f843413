#pragma once
// The stored form of every record: one `encode` and one `decode` per type, over the value tree
// shared by the project file (binary property list) and the request files (JSON).

#include "lumisk/wire/AgentCoding.hpp"
#include "lumisk/wire/Coding.hpp"
#include "model/AgentRecords.hpp"
#include "model/FlowRecords.hpp"
#include "model/RagRecords.hpp"

namespace lumisk::model {

using wire::Node;
using wire::Value;

Value encode(const SourceStatus& value);
Value encode(const Embedding& value);
Value encode(const DocumentChunk& value);
Value encode(const BuildSettings& value);
Value encode(const Variant& value);
Value encode(const TestQuestion& value);
Value encode(const Project& value);
Value encode(const AgentRAGAttachment& value);
Value encode(const AgentEvaluationCase& value);
Value encode(const Agent& value);
Value encode(const ToolDefinition& value);
Value encode(const NavigatorSelection& value);
Value encode(const Point& value);
Value encode(const FlowNodeKind& value);
Value encode(const FlowNode& value);
Value encode(const FlowEdge& value);
Value encode(const Flow& value);

void decode(const Node& n, SourceStatus& out);
void decode(const Node& n, Embedding& out);
void decode(const Node& n, DocumentChunk& out);
void decode(const Node& n, BuildSettings& out);
void decode(const Node& n, Variant& out);
void decode(const Node& n, TestQuestion& out);
void decode(const Node& n, Project& out);
void decode(const Node& n, AgentRAGAttachment& out);
void decode(const Node& n, AgentEvaluationCase& out);
void decode(const Node& n, Agent& out);
void decode(const Node& n, ToolDefinition& out);
void decode(const Node& n, NavigatorSelection& out);
void decode(const Node& n, Point& out);
void decode(const Node& n, FlowNodeKind& out);
void decode(const Node& n, FlowNode& out);
void decode(const Node& n, FlowEdge& out);
void decode(const Node& n, Flow& out);

// While one lives on a thread, decoding chunk lists on that thread frees each list's part of the value
// tree once the list is read, so that the memory of a large project's tree serves its records. Only
// for a caller that owns the tree and throws it away afterwards, having read nothing else of it twice.
class ConsumingTree {
public:
    ConsumingTree();
    ~ConsumingTree();
    ConsumingTree(const ConsumingTree&) = delete;
    ConsumingTree& operator=(const ConsumingTree&) = delete;

private:
    bool before_;
};

// Chunk lists by source id: an object keyed by the id's text. Reading also takes the form of an
// array alternating id and list.
Value encode(const ChunksByDocument& value);
void decode(const Node& n, ChunksByDocument& out);

}  // namespace lumisk::model

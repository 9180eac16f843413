#include "lumisk/flow/FlowEngine.hpp"

#include <algorithm>
#include <charconv>
#include <deque>
#include <memory>
#include <set>
#include <span>
#include <unordered_map>
#include <variant>

#include "lumisk/agent/AgentStep.hpp"
#include "lumisk/core/OutOfMemory.hpp"
#include "lumisk/core/Uuid.hpp"
#include "lumisk/flow/BranchTest.hpp"
#include "lumisk/flow/ConversationHistory.hpp"
#include "lumisk/flow/FlowValues.hpp"
#include "lumisk/flow/TurnCache.hpp"
#include "lumisk/llm/ModelClient.hpp"
#include "lumisk/retrieval/ChunkSearcher.hpp"
#include "lumisk/text/Text.hpp"
#include "lumisk/wire/Json.hpp"
#include "lumisk/wire/WireCoding.hpp"

namespace lumisk::flow {
namespace {

using wire::WireAgentSpec;
using wire::WireFlowDestination;
using wire::WireFlowRouting;
using FieldNames = std::set<std::string, std::less<>>;

// "%.2f", whatever the process's locale.
std::string scoreText(double score)
{
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, score, std::chars_format::fixed, 2);
    return std::string(buffer, written.ptr);
}

retrieval::SearchKind searchKind(wire::WireRAGIndexKind kind)
{
    switch (kind) {
        case wire::WireRAGIndexKind::keyword:
            return retrieval::SearchKind::keyword;
        case wire::WireRAGIndexKind::vector:
            return retrieval::SearchKind::vector;
        case wire::WireRAGIndexKind::hybrid:
            return retrieval::SearchKind::hybrid;
    }
    return retrieval::SearchKind::keyword;
}

// An agent's attachments as the runtime's agent step reads them: views into the request's chunks,
// which live as long as the request.
struct PreparedAttachments {
    std::deque<std::vector<std::string>> ids;  // chunk ids as text; a deque never moves its elements
    std::vector<agent::Attachment> attachments;
};

// Chunks prepared between two checks of the stop.
constexpr std::size_t kChunksBetweenChecks = 1 << 14;

// Nothing once `cancel` is raised: a request of millions of chunks takes a while.
std::unique_ptr<PreparedAttachments> prepareAttachments(const WireAgentSpec& agent, const CancelToken& cancel)
{
    auto prepared = std::make_unique<PreparedAttachments>();
    std::size_t preparedChunks = 0;
    for (const wire::WireRAGAttachment& attachment : agent.ragAttachments) {
        const std::vector<wire::WireRAGChunk>& chunks = *attachment.chunks;
        std::vector<std::string>& ids = prepared->ids.emplace_back();
        ids.reserve(chunks.size());
        agent::Attachment step;
        step.indexKind = searchKind(attachment.indexKind);
        step.topK = attachment.topK;
        step.threshold = attachment.threshold;
        step.chunks.reserve(chunks.size());
        for (const wire::WireRAGChunk& chunk : chunks) {
            if (++preparedChunks % kChunksBetweenChecks == 0 && cancel.isCancelled()) return nullptr;
            retrieval::ChunkView view;
            view.id = ids.emplace_back(chunk.id.toString());
            view.searchText = chunk.searchableText;
            // The packable text is already what a hit puts into the prompt (the parent section when
            // the chunk has one).
            view.text = chunk.packableText;
            view.breadcrumb = {chunk.breadcrumb};
            if (chunk.embedding && *chunk.embedding)
                view.embedding = std::span<const double>(**chunk.embedding);
            step.chunks.push_back(std::move(view));
        }
        prepared->attachments.push_back(std::move(step));
    }
    return prepared;
}

// Why the input's embedding took no part in the search, once per cause: the search fell back to
// keywords or found nothing, and must not pass for one that ran.
std::vector<std::string> embeddingFailures(const std::vector<agent::AgentRetrievedContext>& context)
{
    std::vector<std::string> out;
    for (const agent::AgentRetrievedContext& entry : context)
        if (entry.embeddingFailure) {
            std::string line = retrieval::embeddingProblemText(*entry.embeddingFailure, "input", true);
            if (std::find(out.begin(), out.end(), line) == out.end()) out.push_back(std::move(line));
        }
    return out;
}

std::string retrievalDetail(const std::vector<agent::AgentRetrievedContext>& context,
                            const std::vector<std::string>& failures)
{
    std::string detail;
    for (const std::string& failure : failures) detail += failure + "\n";
    std::int64_t number = 0;
    for (const agent::AgentRetrievedContext& entry : context)
        for (const agent::RetrievedContextChunk& chunk : entry.chunks) {
            if (number > 0) detail += '\n';
            detail += '[';
            detail += std::to_string(++number);
            detail += "] ";
            detail += chunk.breadcrumb;
            detail += " (score ";
            detail += scoreText(chunk.score);
            detail += ')';
        }
    if (number == 0) detail += "No chunk passed the threshold.";
    return detail;
}

FieldNames contextFieldNames(const wire::WireFlowSpec& spec)
{
    FieldNames names;
    for (const wire::AgentProperty& field : spec.contextFields) names.insert(field.name);
    return names;
}

}  // namespace

std::string hopLimitMessage(std::int64_t maxHops)
{
    if (maxHops < 1)
        return "Max hops is " + std::to_string(maxHops) +
               ", so the run can't leave its first agent \u2014 set Max hops to 1 or more in the flow "
               "inspector.";
    return "Stopped after " + std::to_string(maxHops) + (maxHops == 1 ? " hop" : " hops") +
           " \u2014 raise Max hops in the flow inspector.";
}

// One run of the steps, from Start to an End or a failure.
using Failure = FlowEngine::Failure;

class FlowEngine::Turn {
public:
    // `input` is what the first agent reads, `inputDetail` what "flowStarted" shows; `history` goes with
    // the first agent's request.
    Turn(FlowEngine& engine, const wire::WireFlowSpec& spec, std::string input, std::string inputDetail,
         FlowContext context, FieldNames known, std::span<const ConversationTurn> history)
        : engine_(engine),
          out_(engine.output_),
          spec_(spec),
          input_(std::move(input)),
          inputDetail_(std::move(inputDetail)),
          context_(std::move(context)),
          known_(std::move(known)),
          contextFields_(contextFieldNames(spec)),
          history_(history)
    {
    }

    std::variant<FlowEnd, Failure> run()
    {
        out_.trace("flowStarted", std::nullopt, inputDetail_);
        // No End can be reached without leaving the first agent: don't ask the model for nothing.
        if (spec_.maxHops < 1) return Failure{hopLimitMessage(spec_.maxHops), std::nullopt};
        const WireAgentSpec* agent = &spec_.firstAgent;
        const WireFlowRouting* routing = &spec_.routing;
        for (;;) {
            if (std::optional<Failure> failed = agentStep(*agent)) return *failed;
            const WireFlowDestination* next = nullptr;
            if (std::optional<Failure> failed = route(*routing, agent->name, next)) return *failed;
            if (std::optional<Failure> failed = leave(agent->name)) return *failed;

            // Branches and tools up to the next agent or an End.
            for (;;) {
                if (engine_.cancel_.isCancelled()) return Failure{kRunStoppedMessage, std::nullopt};
                if (const auto* step = std::get_if<WireFlowDestination::Agent>(&next->value)) {
                    agent = &step->agent;
                    routing = &*step->next;
                    break;
                }
                if (const auto* branch = std::get_if<WireFlowDestination::Branch>(&next->value)) {
                    const BranchDecision decision =
                        decideBranch(lastOutput_, branch->field, branch->op, branch->value, engine_.cancel_);
                    if (decision.stopped) return Failure{kRunStoppedMessage, std::nullopt};
                    out_.trace("branch", std::nullopt, decision.detail);
                    out_.step("Branch: " + decision.line);
                    if (std::optional<Failure> failed = leave(std::nullopt)) return *failed;
                    next = decision.holds ? &*branch->then : &*branch->otherwise;
                    continue;
                }
                if (const auto* tool = std::get_if<WireFlowDestination::Tool>(&next->value)) {
                    std::variant<std::string, Failure> answer = toolAnswer(tool->tool);
                    if (auto* failure = std::get_if<Failure>(&answer)) return std::move(*failure);
                    const std::string& response = std::get<std::string>(answer);
                    out_.trace("toolCalled", tool->tool.name, response);
                    out_.step("Called " + text::quotedName(tool->tool.name));
                    toolResults_.emplace_back(tool->tool.name, toolResponseText(response));
                    if (std::optional<Failure> failed = leave(tool->tool.name)) return *failed;
                    next = &*tool->next;
                    continue;
                }
                const auto& end = std::get<WireFlowDestination::End>(next->value);
                // A request that can't be read all through fails even where its run didn't need the rest.
                if (std::optional<Failure> failed = engine_.awaitChunks(nullptr)) return *failed;
                std::string result = end.carriesOutput ? outputText(lastOutput_) : "." + end.caseName;
                out_.trace("flowFinished", std::nullopt, result);
                out_.result(result);
                out_.step("Finished at End (." + text::quotedValue(end.caseName, text::QuoteMarks::none) +
                          ")");
                return FlowEnd{std::move(result), end.caseName};
            }
        }
    }

private:
    // The first agent reads the run input; an agent after an enumeration agent reads what that agent
    // read, since its case only chose the route (a router hands its specialists the question); any
    // other agent reads the last output. Waiting tool results follow.
    std::string agentInput()
    {
        std::string input = firstAgent_ ? input_ : routedInput_ ? *routedInput_ : agentInputText(lastOutput_);
        if (!toolResults_.empty()) {
            input += "\n\nTool results:";
            for (const auto& [name, response] : toolResults_) input += "\n" + name + ": " + response;
            toolResults_.clear();
        }
        return input;
    }

    std::optional<Failure> agentStep(const WireAgentSpec& agent)
    {
        const std::string input = agentInput();
        routedInput_.reset();
        if (agent.output.enumerationCases()) routedInput_ = input;
        out_.trace("nodeEntered", agent.name, "input: " + input);
        out_.liveStep("Running " + text::quotedName(agent.name) + "\u2026");
        // A check that a stop cut short says nothing about the server.
        const std::optional<std::string> unavailable = engine_.modelUnavailable();
        if (engine_.cancel_.isCancelled()) return Failure{kRunStoppedMessage, agent.name};
        if (unavailable) return Failure{*unavailable, agent.name};
        // The lists of a request still being read: those this agent searches, and the ones before them.
        bool announced = false;
        for (const wire::WireRAGAttachment& attachment : agent.ragAttachments)
            if (std::optional<Failure> failed =
                    engine_.awaitChunks(&*attachment.chunks, agent.name, &announced))
                return failed;

        const auto prepared = prepareAttachments(agent, engine_.cancel_);
        if (!prepared) return Failure{kRunStoppedMessage, agent.name};
        const auto embedding = std::make_shared<retrieval::EmbeddingFailure>();
        const std::vector<agent::AgentRetrievedContext> context =
            agent::retrieveContext(prepared->attachments, input,
                                   retrieval::queryEmbedder(engine_.client_, engine_.cancel_, embedding),
                                   embedding.get(), engine_.cancel_);
        // A search the stop cut short found nothing that means anything.
        if (engine_.cancel_.isCancelled()) return Failure{kRunStoppedMessage, agent.name};
        if (!agent.ragAttachments.empty()) {
            // The agent still answers with what the search found, as the studio's agent runs do.
            const std::vector<std::string> failures = embeddingFailures(context);
            out_.trace("ragRetrieved", agent.name, retrievalDetail(context, failures));
            for (const std::string& failure : failures)
                out_.failure(text::quotedName(agent.name) + ": " + failure);
        }

        const std::string instructions = agent::composeInstructions(
            fillContextPlaceholders(agent.instructions, known_, context_), context);
        const std::span<const ConversationTurn> history =
            firstAgent_ ? history_ : std::span<const ConversationTurn>();
        firstAgent_ = false;
        const std::int64_t tokens =
            text::estimateTokens(instructions) + historyTokens(history) + text::estimateTokens(input);
        out_.trace("promptBuilt", agent.name, "Instructions:\n" + instructions + "\n\nPrompt:\n" + input,
                   tokens);

        // The context is in the instructions already: the step only asks, after the history.
        agent::AgentStep step;
        step.instructions = instructions;
        step.output = agent.output;
        step.availableForRun = true;  // modelUnavailable() asked the server once for the whole run
        for (const ConversationTurn& turn : history) step.history.push_back({turn.message, turn.reply});
        agent::AgentRunResult result = agent::runAgentStep(step, input, engine_.client_, engine_.cancel_);
        if (engine_.cancel_.isCancelled()) return Failure{kRunStoppedMessage, agent.name};
        if (result.isError) return Failure{result.outputText, agent.name};

        lastOutput_ = std::move(result.output);
        const std::string shown = outputText(lastOutput_);
        out_.trace("outputReceived", agent.name, shown);
        out_.output(shown);
        if (lastOutput_.isObject())
            for (const auto& [name, value] : lastOutput_.asObject())
                if (contextFields_.count(name)) context_.insert_or_assign(name, value);
        return std::nullopt;
    }

    // Sets `next` to the destination after an agent; fails when its case has no route.
    std::optional<Failure> route(const WireFlowRouting& routing, const std::string& agentName,
                                 const WireFlowDestination*& next)
    {
        if (const auto* single = std::get_if<WireFlowRouting::Single>(&routing.value)) {
            next = &single->destination;
            return std::nullopt;
        }
        const auto& byCase = std::get<WireFlowRouting::ByCase>(routing.value);
        const std::string caseName = outputText(lastOutput_);
        out_.trace("routeTaken", agentName, caseName);
        out_.step("Route " + text::quotedName(caseName));
        const auto found = byCase.destinations.find(caseName);
        if (found == byCase.destinations.end())
            return Failure{"It answered " + text::quotedName(caseName) +
                               ", and no connection leaves by that case \u2014 connect it in the flow.",
                           agentName};
        next = &found->second;
        return std::nullopt;
    }

    // The tool's mock response, or what the program's function of the tool returns.
    std::variant<std::string, Failure> toolAnswer(const wire::WireToolSpec& tool)
    {
        const ToolBinding* tools = engine_.tools_;
        if (!tools || !tools->functions) return tool.mockResponseJSON;
        if (!stepNumbers_) {
            stepNumbers_.emplace();
            const std::vector<const wire::WireToolSpec*> steps = toolSteps(spec_);
            for (std::size_t i = 0; i < steps.size(); ++i) stepNumbers_->emplace(steps[i], i);
        }
        const auto step = stepNumbers_->find(&tool);
        if (step == stepNumbers_->end() || step->second >= tools->stepFunctions.size())
            return tool.mockResponseJSON;
        const ToolCall call = toolCall(tool, lastOutput_, context_);
        try {
            return tools->functions->callTool(tools->stepFunctions[step->second], call);
        } catch (const std::exception& exception) {
            return Failure{
                "The program\u2019s function of this tool failed: " + std::string(exception.what()),
                tool.name};
        } catch (...) {
            return Failure{
                "The program\u2019s function of this tool failed with an exception that says nothing.",
                tool.name};
        }
    }

    // Counts the hop out of a node; fails past the flow's limit.
    std::optional<Failure> leave(const std::optional<std::string>& node)
    {
        ++hops_;
        if (hops_ > spec_.maxHops) return Failure{hopLimitMessage(spec_.maxHops), node};
        return std::nullopt;
    }

    FlowEngine& engine_;
    FlowOutput& out_;
    const wire::WireFlowSpec& spec_;
    const std::string input_;
    const std::string inputDetail_;
    FlowContext context_;
    const FieldNames known_;          // fields whose placeholders are filled
    const FieldNames contextFields_;  // the flow's context fields, which object outputs fill
    const std::span<const ConversationTurn> history_;

    wire::Value lastOutput_;
    std::optional<std::string> routedInput_;  // what the last agent read, when it was an enumeration agent
    std::vector<std::pair<std::string, std::string>> toolResults_;  // tool name, response text
    std::int64_t hops_ = 0;
    bool firstAgent_ = true;
    // The number of each tool step of the flow, once a program's function is to be called.
    std::optional<std::unordered_map<const wire::WireToolSpec*, std::size_t>> stepNumbers_;
};

FlowEngine::FlowEngine(const llm::ModelClient& client, FlowSink& sink, CancelToken cancel,
                       Clock::time_point start)
    : client_(client), output_(sink, start), cancel_(std::move(cancel))
{
}

std::optional<std::string> FlowEngine::modelUnavailable()
{
    if (!availabilityAsked_) {
        availabilityAsked_ = true;
        const llm::Availability availability = client_.availability(cancel_);
        servedModel_ = availability.model;
        if (!availability.isAvailable())
            unavailable_ = availability.description() + " \u2014 " + availability.remedy() +
                           ", then run the flow again.";
    }
    return unavailable_;
}

void FlowEngine::reportFailure(const std::string& message, const std::optional<std::string>& node)
{
    output_.trace("error", node, message);
    output_.failure(node ? text::quotedName(*node) + ": " + message : message);
}

RunExit FlowEngine::runRequestFile(const std::filesystem::path& path)
{
    // The run starts once its flow and input are read; the chunk lists of a large request follow.
    Result<wire::StagedRunRequest> request = wire::readFlowRunRequestInStages(path, cancel_);
    if (!request && request.error().category() == Error::Category::cancelled) {
        reportFailure(kRunStoppedMessage);
        return RunExit::failed;
    }
    if (!request) {
        reportFailure(request.error().message());
        return RunExit::unreadable;
    }
    pending_ = request->pending.get();
    flowDigest_ = std::move(request->flowDigest);
    unreadable_ = false;
    // What a run allocates follows its request and the model's replies: out of memory, the run fails
    // saying so, rather than the runner ending in terminate.
    RunExit exit = unlessOutOfMemory(
        [&] { return run(request->request); },
        [&] {
            reportFailure(outOfMemoryError("The run", "close other programs, then run it again.").message());
            return RunExit::failed;
        });
    if (unreadable_) exit = RunExit::unreadable;
    pending_ = nullptr;
    flowDigest_.clear();
    return exit;
}

std::optional<FlowEngine::Failure> FlowEngine::awaitChunks(const std::vector<wire::WireRAGChunk>* chunks,
                                                           const std::optional<std::string>& agent,
                                                           bool* announced)
{
    if (!pending_) return std::nullopt;
    // A wait of a second or more on a large index: the console (and the studio's phase) says why.
    const auto waiting = [&] {
        if (announced && *announced) return;
        if (announced) *announced = true;
        output_.liveStep(agent ? "Reading the indexes " + text::quotedName(*agent) + " searches\u2026"
                               : std::string("Reading the flow\u2019s indexes\u2026"));
    };
    const Status read =
        chunks ? pending_->waitFor(*chunks, cancel_, waiting) : pending_->waitForAll(cancel_, waiting);
    if (read) return std::nullopt;
    if (read.error().category() == Error::Category::cancelled) return Failure{kRunStoppedMessage, agent};
    unreadable_ = true;
    return Failure{read.error().message(), std::nullopt};
}

RunExit FlowEngine::run(const wire::WireFlowRunRequest& request)
{
    // Read keeping each number's text: an amount or an id reaches the agents and the result as given.
    Result<wire::Value> input = wire::parseJsonAsWritten(request.inputJSON, wire::RepeatedKeys::refused,
                                                         nullptr, wire::kMaxNesting, cancel_.flag());
    if (!input && input.error().category() == Error::Category::cancelled) {
        reportFailure(kRunStoppedMessage);
        return RunExit::failed;
    }
    if (!input) {
        reportFailure("The run's input isn't JSON (" + input.error().message() +
                      ") \u2014 start the run again from the studio.");
        return RunExit::unreadable;
    }
    if (request.flow.kind == wire::FlowKind::singleShot) return runSingleShot(request, *input);

    std::vector<std::string> messages;
    if (input->type() == wire::Value::Type::array)
        for (const wire::Value& message : input->asArray()) {
            if (!message.isString()) {
                messages.clear();
                break;
            }
            messages.push_back(message.asString());
        }
    if (messages.empty()) {
        reportFailure(
            "A conversational run's input must be the conversation, a list of one or more messages \u2014 "
            "send the message again from the chat.");
        return RunExit::unreadable;
    }
    return runConversation(request, messages);
}

RunExit FlowEngine::runSingleShot(const wire::WireFlowRunRequest& request, const wire::Value& input)
{
    return runOnce(request.flow, input, request.inputJSON) ? RunExit::completed : RunExit::failed;
}

std::optional<FlowEnd> FlowEngine::runOnce(const wire::WireFlowSpec& spec, const wire::Value& input,
                                           const std::string& inputJSON)
{
    const FieldNames known = contextFieldNames(spec);
    FlowContext context;
    if (input.isObject())
        for (const auto& [name, value] : input.asObject())
            if (known.count(name)) context.emplace(name, value);
    Turn turn(*this, spec, runInputText(input), inputJSON, std::move(context), known, {});
    std::variant<FlowEnd, Failure> outcome = turn.run();
    if (const auto* failure = std::get_if<Failure>(&outcome)) {
        reportFailure(failure->message, failure->node);
        return std::nullopt;
    }
    return std::get<FlowEnd>(std::move(outcome));
}

std::optional<FlowEnd> FlowEngine::runTurn(const wire::WireFlowSpec& spec, const std::string& message,
                                           std::span<const ConversationTurn> history)
{
    FieldNames known = contextFieldNames(spec);
    known.insert("history");
    FlowContext context;
    context.emplace("history", transcript(history));
    Turn turn(*this, spec, message, message, std::move(context), std::move(known), history);
    std::variant<FlowEnd, Failure> outcome = turn.run();
    if (const auto* failure = std::get_if<Failure>(&outcome)) {
        reportFailure(failure->message, failure->node);
        return std::nullopt;
    }
    return std::get<FlowEnd>(std::move(outcome));
}

RunExit FlowEngine::runConversation(const wire::WireFlowRunRequest& request,
                                    const std::vector<std::string>& messages)
{
    const wire::WireFlowSpec& spec = request.flow;
    std::optional<TurnCache> cache;
    const std::filesystem::path packageDirectory(request.packageDirectory);
    if (!packageDirectory.is_absolute()) {
        output_.output("Answers aren't kept between runs: the request names no package folder.");
    } else {
        // A turn is kept under the whole flow, chunk lists and all: the digest the file's reading took
        // of it, or else of the flow encoded again once its lists are read.
        std::string digest = flowDigest_;
        if (digest.empty()) {
            if (std::optional<Failure> failed = awaitChunks(nullptr)) {
                reportFailure(failed->message, failed->node);
                return unreadable_ ? RunExit::unreadable : RunExit::failed;
            }
            if (Result<std::string> specJson = wire::encodeJson(spec))
                digest = sha256Hex(*specJson);
            else
                output_.output("Answers aren't kept between runs: " + specJson.error().message());
        }
        if (!digest.empty()) {
            // A kept answer is the answer of one model: without a configured one, the server names it,
            // and when it can't be asked, the one it named for the turns kept last still finds them.
            std::string chatModel = client_.configuration().model;
            if (chatModel.empty() && !modelUnavailable()) chatModel = servedModel_;
            if (chatModel.empty())
                chatModel = keptServedModel(packageDirectory, client_.configuration()).value_or("");
            cache.emplace(packageDirectory, digest, modelSettingText(client_.configuration(), chatModel));
        }
    }

    // The chat sends the whole conversation, and "Clear conversation" empties it: a conversation of
    // one message has just begun, and nothing kept from before it is replayed.
    const bool replays = messages.size() > 1;
    std::string conversation;  // the id its first turn keeps
    std::vector<ConversationTurn> turns;
    bool servedModelKept = false;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (cancel_.isCancelled()) {
            reportFailure(kRunStoppedMessage);
            return RunExit::failed;
        }
        const std::string number = std::to_string(i + 1);
        std::string key;
        if (cache) {
            key =
                cache->key(std::span<const std::string>(messages.data(), i + 1), i == 0 ? "" : conversation);
            Result<std::optional<CachedTurn>> kept =
                replays ? cache->load(key) : Result<std::optional<CachedTurn>>(std::nullopt);
            if (kept && *kept) {
                const CachedTurn& turn = **kept;
                if (i == 0) conversation = turn.conversation;
                cache->touch(key);
                output_.step("Message " + number + " was answered before: its turn is replayed");
                for (const TraceEvent& event : turn.recording.events) output_.replay(event);
                output_.result(turn.result);
                for (const ConsoleLine& line : turn.recording.console) output_.console(line.kind, line.text);
                turns.push_back({messages[i], turn.result});
                continue;
            }
            if (!kept)
                output_.output(kept.error().message() + " \u2014 message " + number + " is answered again.");
        }

        const std::span<const ConversationTurn> history = trimmedHistory(turns, spec.maxHistoryTokens);
        TurnRecording recording;
        output_.record(&recording);
        std::optional<FlowEnd> end = runTurn(spec, messages[i], history);
        output_.record(nullptr);
        if (!end) return RunExit::failed;
        std::string result = std::move(end->result);
        // A first turn answered now begins a conversation: the later turns of any other are not its.
        if (i == 0) conversation = Uuid::make().toString();
        if (cache) {
            const Status stored = cache->store(key, CachedTurn{conversation, result, std::move(recording)});
            if (!stored) {
                output_.output("The answer to message " + number +
                               " isn't kept: " + stored.error().message());
            } else if (!servedModelKept && client_.configuration().model.empty() && !servedModel_.empty()) {
                servedModelKept = true;
                if (const Status kept =
                        keepServedModel(packageDirectory, client_.configuration(), servedModel_);
                    !kept)
                    output_.output("Kept answers are replayed only while the model server can be asked: " +
                                   kept.error().message());
            }
        }
        turns.push_back({messages[i], std::move(result)});
    }
    return RunExit::completed;
}

}  // namespace lumisk::flow

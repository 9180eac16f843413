/*
 * Lets a program run one flow and get the outcome as a value, with nothing printed. A session
 * keeps the decoded spec, the model client, the bound tools and the conversation so far; run and
 * send each build a fresh Engine whose recording becomes the returned FlowRun. A spec that can't
 * be read doesn't fail the construction: its message is kept and comes back from run and send.
 */
#include "lumisk/flow/FlowSession.hpp"

#include "lumisk/flow/FlowEngine.hpp"
#include "lumisk/llm/ModelClient.hpp"
#include "lumisk/text/Text.hpp"
#include "lumisk/wire/Json.hpp"
#include "lumisk/wire/WireCoding.hpp"

namespace lumisk::flow {
namespace {

FlowRun failedRun(std::string error)
{
    FlowRun run;
    run.error = std::move(error);
    return run;
}

}  // namespace

// One run's engine, writing into a recording.
struct FlowSession::Engine {
    // The session keeps the events, not the printed lines. A member type rather than one of this
    // file's own, so that a build joining several files into one never sees it change linkage.
    class DiscardingSink final : public FlowSink {
    public:
        void outputLine(std::string_view) override {}
        void consoleLine(std::string_view) override {}
    };

    Engine(const llm::ModelClient& client, const ToolBinding& tools, const CancelToken& cancel)
        : engine(client, sink, cancel)
    {
        engine.output().record(&recording);
        // Without functions the engine is left without tools. It gets the binding's address, so
        // the session's tools_ must stay put during the run.
        if (tools.functions) engine.useTools(&tools);
    }

    // Detaches the recording, then moves its events out, so it can be called only once for an
    // engine. Without an end the run stays unfinished and takes its error from the trace.
    FlowRun finish(std::optional<FlowEnd> end)
    {
        engine.output().record(nullptr);
        FlowRun run;
        run.trace = std::move(recording.events);
        if (end) {
            run.finished = true;
            run.result = std::move(end->result);
            run.endCase = std::move(end->caseName);
        } else {
            // Searched from the back, so the last error wins: after errors at A and then B, the
            // message names B. With no error event the message stays empty.
            for (auto event = run.trace.rbegin(); event != run.trace.rend(); ++event)
                if (event->kind == "error") {
                    run.error =
                        event->node ? text::quotedName(*event->node) + ": " + event->detail : event->detail;
                    break;
                }
        }
        return run;
    }

    // Declared ahead of `engine`, which is constructed with it: members are built in this order
    // and destroyed in reverse.
    DiscardingSink sink;
    TurnRecording recording;
    FlowEngine engine;
};

FlowSession::FlowSession(std::string_view specJson) : FlowSession(specJson, llm::loadModelConfiguration()) {}

FlowSession::FlowSession(std::string_view specJson, llm::ModelConfiguration configuration)
    : FlowSession(wire::decodeFlowSpec(specJson), std::move(configuration))
{
}

FlowSession::FlowSession(EmbeddedFlowSpec spec)
    : FlowSession(wire::decodeEmbeddedFlowSpec(spec.json), llm::loadModelConfiguration())
{
}

FlowSession::FlowSession(Result<wire::WireFlowSpec> spec, llm::ModelConfiguration configuration)
    : client_(std::make_unique<llm::ModelClient>(std::move(configuration)))
{
    if (spec)
        spec_ = std::move(*spec);
    else
        unreadable_ = "The flow can't be read: " + spec.error().message() +
                      " \u2014 export the package again with the same version of the runtime.";
}

FlowSession::~FlowSession() = default;
// Moving hands over the client, so a session that was moved from must not run until it is assigned
// again.
FlowSession::FlowSession(FlowSession&&) noexcept = default;
FlowSession& FlowSession::operator=(FlowSession&&) noexcept = default;

std::string FlowSession::name() const
{
    return spec_ ? spec_->name : std::string();
}

wire::FlowKind FlowSession::kind() const
{
    // An unreadable spec also answers singleShot, so the kind alone doesn't show that the flow was
    // read.
    return spec_ ? spec_->kind : wire::FlowKind::singleShot;
}

FlowRun FlowSession::run(std::string_view inputJSON, const CancelToken& cancel)
{
    if (!spec_) return failedRun(unreadable_);
    if (spec_->kind != wire::FlowKind::singleShot)
        return failedRun(text::quotedName(spec_->name) +
                         " is a conversational flow \u2014 send it messages instead.");
    // Read keeping each number's text: an amount or an id reaches the agents and the result as given.
    Result<wire::Value> input = wire::parseJsonAsWritten(inputJSON, wire::RepeatedKeys::refused, nullptr,
                                                         wire::kMaxNesting, cancel.flag());
    // The parser watches the cancel flag, and a stop during it must not be reported as bad JSON.
    if (!input && input.error().category() == Error::Category::cancelled)
        return failedRun(kRunStoppedMessage);
    if (!input)
        return failedRun("The input isn't JSON (" + input.error().message() +
                         ") \u2014 pass a JSON object with the flow's input fields.");
    Engine engine(*client_, tools_, cancel);
    return engine.finish(engine.engine.runOnce(*spec_, *input, std::string(inputJSON)));
}

FlowRun FlowSession::send(std::string_view message, const CancelToken& cancel)
{
    if (!spec_) return failedRun(unreadable_);
    if (spec_->kind != wire::FlowKind::conversational)
        return failedRun(text::quotedName(spec_->name) +
                         " is a single-shot flow \u2014 run it with its input instead.");
    const std::string text(message);
    Engine engine(*client_, tools_, cancel);
    FlowRun run = engine.finish(engine.engine.runTurn(*spec_, text, history_));
    // A failed turn isn't added, so the next message builds on the last finished one.
    if (run.finished) {
        // Only what the next turn can still carry is kept: trimming drops the oldest whole turns, so
        // the next trim never wants a turn dropped now.
        history_.push_back({text, run.result});
        const std::span<const ConversationTurn> kept = trimmedHistory(history_, spec_->maxHistoryTokens);
        // The kept turns are the newest, so the difference in size is the number to drop from the
        // front: 5 turns with 3 kept loses the first 2. `kept` views history_ and must not be used
        // after the erase.
        history_.erase(history_.begin(),
                       history_.begin() + static_cast<std::ptrdiff_t>(history_.size() - kept.size()));
    }
    return run;
}

void FlowSession::reset()
{
    // Forgets only the conversation; the spec, the client and the tools stay.
    history_.clear();
}

void FlowSession::useTools(ToolFunctions& functions, std::span<const std::size_t> stepFunctions)
{
    // Only the address of the functions is kept, so they must outlive the runs that use them. The
    // binding takes effect with the next run or send.
    tools_ = ToolBinding{&functions, stepFunctions};
}

}  // namespace lumisk::flow

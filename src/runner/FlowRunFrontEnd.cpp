/*
 * Starts flow runs for a document and folds what they produce back into it. A single run and a
 * conversational turn take one path: refuse early, copy the flow, mark the document busy, make the
 * input JSON, and let startRun open the console and launch runTask. That coroutine works on copies
 * and reaches the document through a QPointer, testing it before each use. Console lines and trace
 * events update the document as they arrive, and finishFlowRun then stores the outcome and clears
 * the busy flag, which has to stay set from before the launch until then.
 */
#include "runner/FlowRunFrontEnd.hpp"

#include <QLocale>
#include <QPointer>
#include <QTime>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <variant>

#include "flows/FlowCompiler.hpp"
#include "flows/FlowEditing.hpp"
#include "lumisk/flow/FlowOutput.hpp"
#include "lumisk/text/NumberText.hpp"
#include "lumisk/text/Text.hpp"
#include "lumisk/wire/Json.hpp"
#include "lumisk/wire/WireCoding.hpp"
#include "runner/FlowRunner.hpp"
#include "runner/PackageLocator.hpp"

namespace lumisk::runner {

namespace fs = std::filesystem;
using model::AppState;
using model::Flow;
using model::FlowConsoleLine;
using model::FlowRunHighlight;
using model::FlowRunOutcome;

namespace {

// Takes one optional sign and then ASCII digits to the end of the text, so " 7", "1.5" and "+-3"
// all give nothing.
std::optional<std::int64_t> readInteger(const std::string& text)
{
    std::string_view digits = text;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    // Refuses a lone sign as well as empty text, which is also what makes reading text[0] below
    // valid.
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t value = 0;
    // from_chars takes the minus sign but not the plus sign.
    const std::string_view signedText =
        text[0] == '+' ? std::string_view(text).substr(1) : std::string_view(text);
    const auto [end, error] =
        std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    // Digits alone can still overflow: "9223372036854775808" is one past the largest 64-bit value
    // and gives nothing, while the same digits with a minus sign just fit.
    if (error != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
    return value;
}

std::optional<double> readDouble(const std::string& text)
{
    const std::optional<double> value = text::readNumber(text);
    // Infinity and not-a-number can't be written as JSON: they read like other unreadable text.
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

// Decides on the first character left after whitespace, one sign and any zeros; what follows it is
// not read. "007" stops at 7 and is true, "-0" runs out and is false, "0.5" stops at the point and
// is false.
bool readBool(const std::string& text)
{
    // The cast is needed because isspace has undefined behaviour for a negative char, which a byte
    // of non-ASCII text can be.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i >= text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// Empty text when there is no start time. The difference is held at zero or above, so a clock set
// back during a run doesn't show a negative time.
std::string secondsSince(const std::optional<model::Date>& start)
{
    if (!start) return {};
    char text[64];
    std::snprintf(
        text, sizeof text, "%.1f s",
        std::max(0.0, model::Date::now().secondsSinceReferenceDate - start->secondsSinceReferenceDate));
    return text;
}

FlowRunOutcome failedOutcome(std::string message)
{
    FlowRunOutcome outcome;
    outcome.errorMessage = std::move(message);
    return outcome;
}

// Writes the request file; the message that ends the run when it can't. Runs on the pool: compiling
// copies every chunk of the flow's indexes and the file can be large.
std::optional<std::string> writeRunRequest(const fs::path& file, const Flow& flow,
                                           const std::vector<model::Agent>& agents,
                                           const std::vector<model::ToolDefinition>& tools,
                                           const std::vector<model::RAGIndex>& ragIndexes,
                                           const std::string& input, const std::string& runtimePath)
{
    // The builder returns either an error or a spec, so the error has to be ruled out before
    // std::get takes the spec, which would throw otherwise.
    auto compiled = flows::FlowSpecBuilder::build(flow, agents, tools, ragIndexes);
    if (auto* error = std::get_if<flows::FlowSpecBuilderError>(&compiled)) return error->description();
    wire::WireFlowRunRequest request;
    request.flow = std::move(std::get<wire::WireFlowSpec>(compiled));
    request.runtimePath = runtimePath;
    request.packageDirectory = FlowRunner::packageDirectory(flow.id).string();
    request.inputJSON = input;
    const Status written = wire::writeRequestFile(file, request);
    if (!written) return "Couldn't encode the run request: " + written.error().message();
    return std::nullopt;
}

// The parameters are taken by value because the coroutine goes on after startRun has returned;
// references to the caller's flow or input would dangle after the first suspension.
QCoro::Task<> runTask(QPointer<AppState> state, Flow flow, std::vector<model::Agent> agents,
                      std::vector<model::ToolDefinition> tools, std::vector<model::RAGIndex> ragIndexes,
                      std::string input, std::string resultPlace)
{
    auto checking = checkReadiness();
    std::optional<std::string> message = co_await std::move(checking);
    FlowRunOutcome outcome;
    // A message from the readiness check becomes the outcome directly, so no request is written
    // and no runner is built; the closing step below is still reached.
    if (message) {
        outcome = failedOutcome(*message);
    } else {
        // The window may close while the runner works: the run goes on to its end, and the
        // callbacks and the closing step then find no document.
        auto running = FlowRunner::run(
            [flow = std::move(flow), agents = std::move(agents), tools = std::move(tools),
             ragIndexes = std::move(ragIndexes), input = std::move(input)](const fs::path& file) {
                // The writer owns the moved-in copies, so it doesn't touch the document from the
                // pool thread.
                return writeRunRequest(file, flow, agents, tools, ragIndexes, input, runtimePackagePath());
            },
            [state](const std::string& line) {
                if (state) appendConsoleLine(*state, line);
            },
            [state](const model::FlowTraceEvent& event) {
                if (!state || !state->flowRunHighlight()) return;
                state->updateFlowRunHighlight([&](std::optional<FlowRunHighlight>& highlight) {
                    if (highlight) highlight->apply(event);
                });
            });
        outcome = co_await std::move(running);
    }
    if (state) finishFlowRun(*state, std::move(outcome), resultPlace);
}

// The order matters: a QCoro task starts running inside the call that makes it, so the console and
// highlight must exist before runTask can add to them or finish them. The returned task is
// dropped, and the coroutine carries on without it.
void startRun(AppState& state, const Flow& flow, std::string input, const char* resultPlace)
{
    beginRunConsole(state, flow.name);
    state.setFlowRunHighlight(FlowRunHighlight::make(flow, state.agents(), state.tools()));
    runTask(QPointer<AppState>(&state), flow, state.agents(), state.tools(), state.ragIndexes(),
            std::move(input), resultPlace);
}

}  // namespace

std::string startInputJSON(const Flow& flow, const std::map<std::string, std::string>& samples)
{
    wire::Object object;
    for (const auto& field : flow.startInput) {
        const auto found = samples.find(field.name);
        // A field with no sample is treated like an empty one, which gives 0, 0.0, false or ""
        // depending on its kind.
        const std::string sample = found == samples.end() ? std::string() : found->second;
        // One name or sample that isn't valid UTF-8 gives up the whole input, not just its own
        // member.
        if (!text::isValidUtf8(sample) || !text::isValidUtf8(field.name)) return "{}";
        wire::Value value;
        switch (field.kind.baseKind()) {
            case wire::PropertyKind::BaseKind::int_:
                value = wire::Value(readInteger(sample).value_or(0));
                break;
            case wire::PropertyKind::BaseKind::double_:
                value = wire::Value(readDouble(sample).value_or(0.0));
                break;
            case wire::PropertyKind::BaseKind::bool_:
                value = wire::Value(readBool(sample));
                break;
            // The remaining kinds go in as a JSON string holding the sample as typed; a sample
            // such as [1,2] is not parsed into an array here.
            default:
                value = wire::Value(sample);
        }
        // A repeated field name keeps its first position and takes the later value, so the object
        // has no duplicate keys. With sample "5", a field n declared as int and then as string
        // ends up as {"n":"5"}.
        auto same = std::find_if(object.begin(), object.end(),
                                 [&](const auto& member) { return member.first == field.name; });
        if (same != object.end())
            same->second = std::move(value);
        else
            object.emplace_back(field.name, std::move(value));
    }
    return wire::toJson(wire::Value(std::move(object)));
}

void beginRunConsole(AppState& state, const std::string& flowName)
{
    state.setFlowRunStartedAt(model::Date::now());
    state.setFlowRunPhase(std::string("Starting…"));
    const std::string time =
        QLocale::system().toString(QTime::currentTime(), QLocale::ShortFormat).toStdString();
    // Replaces the earlier console entirely, which puts the start line at index 0, the one line
    // that appendConsoleLine spares when it trims.
    state.setFlowConsoleLines(
        {FlowConsoleLine{Uuid::make(), "Run of " + text::quotedName(flowName) + " started at " + time,
                         FlowConsoleLine::Kind::info}});
}

void appendConsoleLine(AppState& state, const std::string& line)
{
    // Read as the runner writes it, so that a reply beginning like a step stays output.
    flow::ConsoleLine read = flow::readConsoleLine(line);
    FlowConsoleLine entry{Uuid::make(), std::move(read.text), FlowConsoleLine::Kind::output};
    if (read.kind == flow::ConsoleKind::step) entry.kind = FlowConsoleLine::Kind::step;
    if (read.kind == flow::ConsoleKind::failure) entry.kind = FlowConsoleLine::Kind::failure;
    const bool isStep = entry.kind == FlowConsoleLine::Kind::step;
    // Copied out now because the entry is moved into the console below, before the phase is set.
    const std::string phase = isStep ? entry.text : std::string();
    state.updateFlowConsoleLines([&](std::vector<FlowConsoleLine>& lines) {
        lines.push_back(std::move(entry));
        // Cuts in blocks rather than one line at a time. At 4001 lines it erases indexes 1 to 500,
        // leaving the start line and the newest 3500, so the next cut comes 500 lines later.
        if (lines.size() > kConsoleLineLimit)
            lines.erase(lines.begin() + 1, lines.end() - static_cast<std::ptrdiff_t>(kConsoleLinesKept));
    });
    // Only a run has a phase: an export's steps (FlowExport.hpp) leave none behind.
    if (isStep && state.flowRunPhase()) state.setFlowRunPhase(phase);
}

void finishFlowRun(AppState& state, FlowRunOutcome outcome, const std::string& resultPlace)
{
    // Must be read before the start time is cleared further down, or the closing line would have
    // no duration.
    const std::string elapsed = secondsSince(state.flowRunStartedAt());
    FlowConsoleLine closing{Uuid::make(), {}, FlowConsoleLine::Kind::success};
    if (outcome.errorMessage) {
        closing.kind = FlowConsoleLine::Kind::failure;
        closing.text = "Failed after " + elapsed + ": " + *outcome.errorMessage;
    } else {
        closing.text = "Finished in " + elapsed + " — the result is in " + resultPlace + ".";
    }
    state.updateFlowConsoleLines(
        [&](std::vector<FlowConsoleLine>& lines) { lines.push_back(std::move(closing)); });
    state.setFlowRunPhase(std::nullopt);
    state.setFlowRunStartedAt(std::nullopt);
    if (std::optional<FlowRunHighlight> highlight = state.flowRunHighlight()) {
        // The trace is replayed only if no node was marked while the runner worked; otherwise
        // events already applied live would be applied a second time.
        if (highlight->visitedNodeIDs.empty())
            for (const auto& event : outcome.trace) highlight->apply(event);
        highlight->finish(!outcome.errorMessage.has_value());
        state.setFlowRunHighlight(std::move(highlight));
    }
    // Moved away only here because the closing line and the highlight above still read its error
    // and trace. The busy flag falls last, so whoever reacts to it finds the outcome stored.
    state.setLastFlowRunOutcome(std::move(outcome));
    state.setIsRunningFlow(false);
}

void runFlow(AppState& state, const Uuid& flowID)
{
    if (state.isRunningFlow()) return;
    const Flow* found = state.flow(flowID);
    if (!found || !flows::canRunFlow(state, flowID)) return;
    // A copy, because found points at the document's own flow and the setters below change the
    // document.
    const Flow flow = *found;
    state.setIsRunningFlow(true);
    state.setLastFlowRunOutcome(std::nullopt);
    std::string input = startInputJSON(flow, state.flowSampleInputValues());
    startRun(state, flow, std::move(input), kTracePlace);
}

void sendConversationMessage(AppState& state, const Uuid& flowID, const std::string& text)
{
    const std::string message(text::trimWhitespace(text));
    if (message.empty() || state.isRunningFlow()) return;
    const Flow* found = state.flow(flowID);
    if (!found || !flows::canRunFlow(state, flowID)) return;
    const Flow flow = *found;
    // Added before the input is made, so the loop below reads the new message back as the last of
    // the conversation and the lookup by flowID finds an entry.
    state.updateConversationMessages([&](auto& conversations) { conversations[flowID].push_back(message); });
    state.setIsRunningFlow(true);
    state.setLastFlowRunOutcome(std::nullopt);
    // The input of a turn is a JSON array of the messages, oldest first: "hi" followed by "more"
    // is sent as ["hi","more"].
    wire::Array messages;
    for (const std::string& each : state.conversationMessages().at(flowID)) {
        if (!text::isValidUtf8(each)) {
            state.setIsRunningFlow(false);
            return;
        }
        messages.emplace_back(each);
    }
    startRun(state, flow, wire::toJson(wire::Value(std::move(messages))), kChatPlace);
}

// The stored outcome goes too, whichever flow it came from, as the document holds just one.
void clearConversation(AppState& state, const Uuid& flowID)
{
    state.updateConversationMessages([&](auto& conversations) { conversations.erase(flowID); });
    state.setLastFlowRunOutcome(std::nullopt);
}

}  // namespace lumisk::runner

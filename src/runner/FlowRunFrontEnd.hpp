#pragma once
// The document's operations that run a flow: one run with the start input made from the sample
// values, one conversational turn with the whole conversation as input, and forgetting a
// conversation. A run opens the console, starts the run highlight, writes the request file (0600,
// in the temp folder), runs the runner through the bridge, brings its console lines and trace events
// into the document as they come, and closes with one console line and the stored outcome.
//
// A run and a turn differ only in their input and the place the closing line names ("the Trace tab"
// or "the Chat tab"). A refused start (a run already going in the document, no such flow, a flow
// with an error finding, an empty message) changes nothing at all.
//
// The studio never stops a runner. Closing the window (the AppState going) lets its run go on to its
// end: the callbacks and the closing step hold the document weakly and then do nothing, and the
// request file is still removed. Quitting the studio lets the runner run on too; it removes the
// request file it was handed when it ends (RequestFile.hpp). Two windows may run the same flow at
// once, each with its own run state.
//
// GUI thread only; nothing here waits on a file, a process or the model server.

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "lumisk/core/Uuid.hpp"
#include "model/AppState.hpp"

namespace lumisk::runner {

inline constexpr std::size_t kConsoleLineLimit = 4000;  // past it, the console is cut back to
inline constexpr std::size_t kConsoleLinesKept = 3500;  // the start line and the newest 3500
inline constexpr const char* kTracePlace = "the Trace tab";
inline constexpr const char* kChatPlace = "the Chat tab";

// ---- Operations ----

void runFlow(model::AppState& state, const Uuid& flowID);
void sendConversationMessage(model::AppState& state, const Uuid& flowID, const std::string& text);
void clearConversation(model::AppState& state, const Uuid& flowID);

// ---- Their steps ----

// The start input of a single run: one member per start-input field from its sample value (strings,
// objects, arrays and enumerations as written; int as an optionally signed decimal integer; double
// by strtod in the C locale over the whole text; bool by the leading-character rule), 0 or false
// for what doesn't read; compact JSON. "{}" when it can't be written.
std::string startInputJSON(const model::Flow& flow, const std::map<std::string, std::string>& samples);

// Start time, phase "Starting…" and the start line "Run of “<name>” started at <time>", the name
// escaped and cut as a console line names it (text::quotedName).
void beginRunConsole(model::AppState& state, const std::string& flowName);
// One console line from the runner or the build: "▸ " a step (also the phase), "✗ " a failure, else
// output, read as flow::readConsoleLine reads it (an escaped reply line loses its escape). Past 4000
// lines the console keeps its first line and the newest 3500.
void appendConsoleLine(model::AppState& state, const std::string& line);
// The closing step: the closing line, the phase and start time cleared, the highlight finished
// (replaying the outcome's trace when no event reached it live), the outcome stored, not busy.
void finishFlowRun(model::AppState& state, model::FlowRunOutcome outcome, const std::string& resultPlace);

}  // namespace lumisk::runner

#pragma once
// What the flow runner prints, and where it goes. Standard output carries result lines
// ("RESULT: " + text) and trace events, one compact JSON object per line; standard error carries
// console lines ("▸ " + a step, "✗ " + a failure, plain text for output). The studio reads both
// while the runner works, so every line is handed on whole and at once, and no line ever holds a
// raw line feed: line breaks inside a text become U+2028 LINE SEPARATOR, and every line goes out
// through text::printedLine, so that nothing in it is hidden, reordered or obeyed by a terminal.
//
// Output is the models' text, which may begin like a step or a failure line. Such an output line gets
// one U+2060 WORD JOINER in front: it can't pass for a marked line, a terminal shows it as written, and
// readConsoleLine takes the escape off again. A word joiner of the text's own is shown as an escape with
// every other invisible character, so the one in front is always the runner's.
//
// A FlowSink receives finished lines; FlowOutput formats them. Neither is shared between threads:
// one run writes through one FlowOutput.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumisk::flow {

// One trace event as the runner prints it.
struct TraceEvent {
    std::string kind;                 // "flowStarted", "nodeEntered", "error", …
    std::optional<std::string> node;  // the agent's or the tool's display name
    std::string detail;
    std::int64_t elapsedMS = 0;  // since the runner started
    std::optional<std::int64_t> tokenEstimate;

    friend bool operator==(const TraceEvent&, const TraceEvent&) = default;
};

enum class ConsoleKind { step, failure, output };

// One console line before its marker is added.
struct ConsoleLine {
    ConsoleKind kind = ConsoleKind::output;
    std::string text;

    friend bool operator==(const ConsoleLine&, const ConsoleLine&) = default;
};

// The compact JSON line of an event, keys in the order kind, node, detail, elapsedMS,
// tokenEstimate; node and tokenEstimate are left out when absent. Bytes that aren't UTF-8 become
// U+FFFD, so the line is always valid JSON; the characters a terminal would obey, hide or reorder are
// written as JSON escapes (text::printedLine), which a reader decodes to the text the event holds.
std::string traceLine(const TraceEvent& event);

inline constexpr std::string_view kStepMarker = "\u25B8 ";
inline constexpr std::string_view kFailureMarker = "\u2717 ";
inline constexpr std::string_view kOutputEscape = "\u2060";

// The console line with its marker: "▸ " for a step, "✗ " for a failure, nothing for output (with
// the escape in front when the text begins with a marker); its text as text::printedLine
// writes every line a program of ours prints: control, bidi and invisible characters escaped, a line
// break as U+2028.
std::string consoleText(const ConsoleLine& line);

// A console line as the studio reads it: a step or a failure by its marker, else output, whose
// escape is taken off. consoleText and readConsoleLine agree: every line reads back as it was written.
ConsoleLine readConsoleLine(std::string_view line);

// Receives whole lines without their line feed. An implementation hands each line on before it
// returns (a pipe would otherwise hold it back, and the studio's canvas would stay dark).
class FlowSink {
public:
    virtual ~FlowSink() = default;
    // A standard-output line: a result line or a trace event.
    virtual void outputLine(std::string_view line) = 0;
    // A standard-error line: a console line.
    virtual void consoleLine(std::string_view line) = 0;
};

// Writes each line with its line feed in one write(2) to a file descriptor: no buffer holds it back.
// A descriptor that can't be written any more (the reader went away) is given up silently; the
// run goes on and ends with its exit status. Used from one thread at a time.
class FileDescriptorSink final : public FlowSink {
public:
    FileDescriptorSink(int outputFd, int consoleFd) : outputFd_(outputFd), consoleFd_(consoleFd) {}
    void outputLine(std::string_view line) override;
    void consoleLine(std::string_view line) override;

private:
    static void writeLine(int& fd, std::string_view line);
    int outputFd_;
    int consoleFd_;
};

// The events and console lines of one conversational turn, kept so that the turn can be replayed.
struct TurnRecording {
    std::vector<TraceEvent> events;
    std::vector<ConsoleLine> console;
};

// Formats the runner's lines into a sink, stamping events with the time since `start`.
class FlowOutput {
public:
    using Clock = std::chrono::steady_clock;

    // REQUIRES: `sink` outlives this.
    FlowOutput(FlowSink& sink, Clock::time_point start) : sink_(sink), start_(start) {}

    std::int64_t elapsedMS() const;

    // "RESULT: " + text::printedLine(text): a text result's line breaks as U+2028, and an object's
    // compact JSON, whose escapes read back as the object.
    void result(std::string_view text);
    void trace(std::string kind, std::optional<std::string> node, std::string detail,
               std::optional<std::int64_t> tokenEstimate = std::nullopt);
    // An event recorded earlier, written again with the current time.
    void replay(TraceEvent event);
    void console(ConsoleKind kind, std::string text);
    void step(std::string text) { console(ConsoleKind::step, std::move(text)); }
    // A step line that isn't recorded: a replayed turn says that it is replayed instead.
    void liveStep(std::string text);
    void failure(std::string text) { console(ConsoleKind::failure, std::move(text)); }
    void output(std::string text) { console(ConsoleKind::output, std::move(text)); }

    // Events and console lines from now on are also appended to `recording`, until it is set to null.
    // REQUIRES: `recording` outlives its use.
    void record(TurnRecording* recording) { recording_ = recording; }

private:
    FlowSink& sink_;
    const Clock::time_point start_;
    TurnRecording* recording_ = nullptr;
};

}  // namespace lumisk::flow

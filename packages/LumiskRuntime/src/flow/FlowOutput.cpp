/*
 * Turns what a flow reports into lines of text: results and trace events go to a sink's output
 * channel, steps and messages to its console channel. A trace event becomes one JSON object on a
 * line, and a console line gets a marker in front that readConsoleLine takes off again. While a
 * recording is attached, replay and console also add to it what they sent; result and liveStep
 * don't.
 */
#include "lumisk/flow/FlowOutput.hpp"

#include <unistd.h>

#include <cerrno>

#include "lumisk/text/Text.hpp"
#include "lumisk/wire/Json.hpp"

namespace lumisk::flow {

std::string traceLine(const TraceEvent& event)
{
    std::string line = "{\"kind\":";
    wire::appendJsonString(line, event.kind);
    if (event.node) {
        line += ",\"node\":";
        wire::appendJsonString(line, *event.node);
    }
    line += ",\"detail\":";
    wire::appendJsonString(line, event.detail);
    line += ",\"elapsedMS\":" + std::to_string(event.elapsedMS);
    // An absent node or estimate leaves its key out altogether, so an event with neither reads
    // {"kind":"error","detail":"x","elapsedMS":5}.
    if (event.tokenEstimate) line += ",\"tokenEstimate\":" + std::to_string(*event.tokenEstimate);
    line += '}';
    // What the JSON writer leaves as it is but a terminal would obey or hide is escaped inside the
    // strings, which read back the same.
    return text::printedLine(line);
}

std::string consoleText(const ConsoleLine& line)
{
    std::string marker;
    // Escaped before the marker is put in front, so the marker itself stays as readConsoleLine
    // expects it.
    std::string text = text::printedLine(line.text);
    switch (line.kind) {
        case ConsoleKind::step:
            marker = kStepMarker;
            break;
        case ConsoleKind::failure:
            marker = kFailureMarker;
            break;
        case ConsoleKind::output:
            // The text's own word joiners are escaped already.
            if (text.starts_with(kStepMarker) || text.starts_with(kFailureMarker)) marker = kOutputEscape;
            break;
    }
    return marker + text;
}

ConsoleLine readConsoleLine(std::string_view line)
{
    if (line.starts_with(kStepMarker))
        return {ConsoleKind::step, std::string(line.substr(kStepMarker.size()))};
    if (line.starts_with(kFailureMarker))
        return {ConsoleKind::failure, std::string(line.substr(kFailureMarker.size()))};
    // Only one escape is taken off and the rest isn't looked at again, so output that itself
    // begins with a step marker stays output.
    if (line.starts_with(kOutputEscape)) line.remove_prefix(kOutputEscape.size());
    return {ConsoleKind::output, std::string(line)};
}

// Takes the descriptor by reference so that a failed write can set it to -1; later lines for that
// channel are then dropped, while the other channel goes on.
void FileDescriptorSink::writeLine(int& fd, std::string_view line)
{
    if (fd < 0) return;
    std::string bytes;
    bytes.reserve(line.size() + 1);
    bytes.append(line);
    bytes += '\n';
    std::size_t written = 0;
    // A write may take only part of the bytes: if 60 of 100 go out, the next call starts at offset
    // 60 with 40 left.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fd = -1;  // the reader is gone: nobody is left to tell
            return;
        }
        written += static_cast<std::size_t>(n);
    }
}

void FileDescriptorSink::outputLine(std::string_view line)
{
    writeLine(outputFd_, line);
}

void FileDescriptorSink::consoleLine(std::string_view line)
{
    writeLine(consoleFd_, line);
}

std::int64_t FlowOutput::elapsedMS() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
}

void FlowOutput::result(std::string_view text)
{
    std::string line = "RESULT: ";
    line += text::printedLine(text);
    sink_.outputLine(line);
}

void FlowOutput::trace(std::string kind, std::optional<std::string> node, std::string detail,
                       std::optional<std::int64_t> tokenEstimate)
{
    replay(TraceEvent{std::move(kind), std::move(node), std::move(detail), 0, tokenEstimate});
}

void FlowOutput::replay(TraceEvent event)
{
    // Whatever time the event came with is replaced by this run's own, which is why trace can pass
    // 0.
    event.elapsedMS = elapsedMS();
    sink_.outputLine(traceLine(event));
    // The event is moved away here, so its line has to be made first.
    if (recording_) recording_->events.push_back(std::move(event));
}

void FlowOutput::liveStep(std::string text)
{
    sink_.consoleLine(consoleText({ConsoleKind::step, std::move(text)}));
}

void FlowOutput::console(ConsoleKind kind, std::string text)
{
    ConsoleLine line{kind, std::move(text)};
    sink_.consoleLine(consoleText(line));
    if (recording_) recording_->console.push_back(std::move(line));
}

}  // namespace lumisk::flow

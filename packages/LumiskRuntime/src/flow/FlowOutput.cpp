#include "lumisk/flow/FlowOutput.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "lumisk/text/Text.hpp"
#include "lumisk/wire/Json.hpp"

namespace lumisk::flow {
namespace {

constexpr std::string_view kLineSeparator = "\u2028";

}  // namespace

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
    if (event.tokenEstimate) line += ",\"tokenEstimate\":" + std::to_string(*event.tokenEstimate);
    line += '}';
    return line;
}

std::string singleLine(std::string_view text)
{
    std::string valid;
    if (!text::isValidUtf8(text)) {
        // An error text may quote the bytes it couldn't read.
        for (std::size_t at = 0; at < text.size();) text::appendUtf8(valid, text::nextScalar(text, at));
        text = valid;
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += kLineSeparator;
        } else if (c == '\n') {
            out += kLineSeparator;
        } else {
            out += c;
        }
    }
    return out;
}

std::string consoleLineText(std::string_view text)
{
    std::string out = singleLine(text);
    const auto isControl = [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F || c == 0xC2; };
    if (std::none_of(out.begin(), out.end(), isControl)) return out;
    std::string shown;
    shown.reserve(out.size() + 16);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            text::appendUtf8(shown, c == 0x7F ? 0x2421 : 0x2400 + c);
        } else if (c == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) < 0xA0) {
            // U+0080 to U+009F (the text is valid UTF-8: the next byte continues this one).
            shown += "\uFFFD";
            ++i;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

std::string consoleText(const ConsoleLine& line)
{
    std::string marker;
    std::string text = consoleLineText(line.text);
    switch (line.kind) {
        case ConsoleKind::step:
            marker = kStepMarker;
            break;
        case ConsoleKind::failure:
            marker = kFailureMarker;
            break;
        case ConsoleKind::output:
            if (text.starts_with(kStepMarker) || text.starts_with(kFailureMarker) ||
                text.starts_with(kOutputEscape))
                marker = kOutputEscape;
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
    if (line.starts_with(kOutputEscape)) line.remove_prefix(kOutputEscape.size());
    return {ConsoleKind::output, std::string(line)};
}

void FileDescriptorSink::writeLine(int& fd, std::string_view line)
{
    if (fd < 0) return;
    std::string bytes;
    bytes.reserve(line.size() + 1);
    bytes.append(line);
    bytes += '\n';
    std::size_t written = 0;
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
    line += singleLine(text);
    sink_.outputLine(line);
}

void FlowOutput::trace(std::string kind, std::optional<std::string> node, std::string detail,
                       std::optional<std::int64_t> tokenEstimate)
{
    replay(TraceEvent{std::move(kind), std::move(node), std::move(detail), 0, tokenEstimate});
}

void FlowOutput::replay(TraceEvent event)
{
    event.elapsedMS = elapsedMS();
    sink_.outputLine(traceLine(event));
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

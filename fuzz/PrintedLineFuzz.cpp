// Any bytes as a name, a value or a model's output in the lines a program of ours prints: a printed
// line is valid UTF-8 and holds nothing a terminal would obey, hide or reorder, nor a line break; a
// trace line reads back as the text the event held; a console line reads back with its kind; a
// quoted value is one line too, and never longer than its limit allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lumisk/flow/FlowOutput.hpp"
#include "lumisk/text/Text.hpp"
#include "lumisk/wire/Json.hpp"

namespace {

using namespace lumisk;

bool isTag(char32_t c)
{
    return c >= 0xE0000 && c <= 0xE007F;
}

// What no printed line holds as it is: C0 controls but the tab, DEL, C1 controls, U+2029, the bidi
// embeddings, overrides and isolates, and the characters drawn as nothing that no script spells with;
// tag characters only as an emoji's tag sequence (tags up to U+E007E, then U+E007F). A quoted value
// holds none of the invisible ones either (a joiner or a selector of an emoji aside).
void checkPrinted(std::string_view line, bool lineSeparatorAllowed, bool quoted)
{
    if (!text::isValidUtf8(line)) std::abort();
    char32_t previous = 0;
    for (std::size_t at = 0; at < line.size();) {
        const char32_t c = text::nextScalar(line, at);
        if ((c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F) || c == 0x2029) std::abort();
        if (c == 0x2028 && !lineSeparatorAllowed) std::abort();
        if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF || c == 0x200B ||
            c == 0x2060)
            std::abort();
        if (quoted && (c == 0x200E || c == 0x200F || c == 0x061C || c == 0x00AD)) std::abort();
        if (isTag(c)) {
            // The whole sequence is read here, from its first tag on.
            if (previous < 0x80 || isTag(previous) || c == 0xE007F || c < 0xE0020) std::abort();
            char32_t tag = c;
            while (tag != 0xE007F) {
                if (at >= line.size()) std::abort();
                tag = text::nextScalar(line, at);
                if (tag < 0xE0020 || tag > 0xE007F) std::abort();
            }
            previous = tag;
            continue;
        }
        if (!quoted && c != 0x2028 && text::escapedInPrintedLine(c)) std::abort();
        previous = c;
    }
}

// The text as the JSON writer writes it and a JSON reader reads it back: ill-formed bytes as U+FFFD.
std::string asRead(std::string_view text)
{
    std::string json;
    wire::appendJsonString(json, text);
    const Result<wire::Value> read = wire::parseJson(json);
    if (!read || !read->isString()) std::abort();
    return read->asString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const std::string printed = text::printedLine(bytes);
    checkPrinted(printed, true, false);
    // Without a backslash of the text's own, a printed line reads back as its text, each line break as a
    // line feed.
    if (bytes.find('\\') == std::string_view::npos) {
        std::string expected;
        const std::string read = asRead(bytes);
        for (std::size_t i = 0; i < read.size(); ++i) {
            if (read[i] != '\r') {
                expected += read[i];
            } else if (i + 1 >= read.size() || read[i + 1] != '\n') {
                expected += '\n';
            }
        }
        if (text::readPrintedLine(printed) != expected) std::abort();
    }

    const std::string quoted = text::quotedValue(bytes);
    checkPrinted(quoted, false, true);
    // A quoted value shows at most its limit's characters and a cut's "…" between its marks; one
    // escape may take up to ten.
    std::size_t characters = 0;
    for (std::size_t at = 0; at < quoted.size(); ++characters) text::nextScalar(quoted, at);
    if (characters > text::kQuotedValueLimit + 3) std::abort();

    const flow::TraceEvent event{"outputReceived", std::string(bytes), std::string(bytes), 1, std::nullopt};
    const std::string line = flow::traceLine(event);
    checkPrinted(line, false, false);
    const Result<wire::Value> read = wire::parseJson(line);
    if (!read || !read->isObject()) std::abort();
    const wire::Value* detail = read->find("detail");
    const wire::Value* node = read->find("node");
    const std::string expected = asRead(bytes);
    if (!detail || !detail->isString() || detail->asString() != expected) std::abort();
    if (!node || !node->isString() || node->asString() != expected) std::abort();

    for (const flow::ConsoleKind kind :
         {flow::ConsoleKind::step, flow::ConsoleKind::failure, flow::ConsoleKind::output}) {
        const std::string console = flow::consoleText({kind, std::string(bytes)});
        // Only the runner's own word joiner, in front of an output line that looks marked, stays.
        std::string_view shown = console;
        if (kind == flow::ConsoleKind::output && shown.starts_with(flow::kOutputEscape))
            shown.remove_prefix(flow::kOutputEscape.size());
        checkPrinted(shown, true, false);
        if (flow::readConsoleLine(console).kind != kind) std::abort();
    }
    return 0;
}

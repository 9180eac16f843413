// Fuzz target for reading a model server's guided reply into an agent's output type: any reply text,
// read against a fixed set of output definitions (nested objects, arrays, enumerations, every scalar).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lumisk/llm/OutputFields.hpp"
#include "lumisk/wire/Json.hpp"

namespace {

using lumisk::wire::AgentEnumCase;
using lumisk::wire::AgentOutputKind;
using lumisk::wire::AgentProperty;
using lumisk::wire::PropertyKind;

AgentProperty property(const char* name, PropertyKind kind)
{
    AgentProperty p;
    p.name = name;
    p.kind = std::move(kind);
    return p;
}

AgentEnumCase enumCase(const char* name)
{
    AgentEnumCase c;
    c.name = name;
    return c;
}

std::vector<AgentOutputKind> outputs()
{
    AgentEnumCase a = enumCase("a"), b = enumCase("b");
    b.description = "the second";
    const auto choice = PropertyKind::enumeration({a, b});
    const auto inner = PropertyKind::object({property("x", PropertyKind::int_()), property("y", choice)});
    return {
        AgentOutputKind::text(),
        AgentOutputKind::enumeration({a, b}),
        AgentOutputKind::object({}),
        AgentOutputKind::object({property("s", PropertyKind::string()), property("i", PropertyKind::int_()),
                                 property("d", PropertyKind::double_()), property("b", PropertyKind::bool_()),
                                 property("e", choice), property("o", inner),
                                 property("l", PropertyKind::array(PropertyKind::array(inner)))}),
    };
}

void readAll(const lumisk::wire::Value& content)
{
    static const std::vector<AgentOutputKind> kinds = outputs();
    (void)lumisk::llm::generatedText(content);
    for (const AgentOutputKind& output : kinds) {
        const auto readable = lumisk::llm::checkGeneratedContent(content, output);
        const auto* properties = output.objectProperties();
        if (!properties) continue;
        const auto fields = lumisk::llm::objectFields(content, *properties);
        // A readable object reply has one field per declared property.
        if (readable.ok() && fields.size() != properties->size()) __builtin_trap();
        for (const AgentProperty& p : *properties) (void)lumisk::llm::displayText(content, p.kind);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // As the model client reads a reply, and as a request file's parser reads JSON: that one nests
    // deeper (past the rendering bound) and keeps a repeated key twice.
    if (const auto content = lumisk::llm::parseGeneratedContent(input)) {
        readAll(*content);
        // The reply's numbers keep their texts: written out, it reads back as the same values and
        // writes the same text again.
        const std::string written = lumisk::wire::toJson(*content);
        const auto again = lumisk::wire::parseJsonAsWritten(written, lumisk::wire::RepeatedKeys::lastCounts);
        if (!again || !(*again == *content) || lumisk::wire::toJson(*again) != written) __builtin_trap();
    }
    if (const auto content = lumisk::wire::parseJson(input)) readAll(*content);
    return 0;
}

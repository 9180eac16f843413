#pragma once
// A project file whose chunks all name one long text, made by hand: the studio writes a long text once
// more before reading's copies of it pass what the file grants, so no file it saves names one so often.

#include <string>

#include "model/ProjectFile.hpp"
#include "support/LargeProject.hpp"
#include "support/PropertyListBytes.hpp"

namespace lumisk::test {

// A keyword index of `chunks` chunks in sources of 50, each chunk's text the one text of `textBytes`
// (over 30) bytes.
inline std::string projectNamingOneText(std::size_t chunks, std::size_t textBytes)
{
    const std::string placeholder = "The text that every chunk names";
    const auto project =
        oneIndexProject("Owls", model::IndexKind::keyword, chunks, 50, "Owls",
                        [&](std::size_t, model::DocumentChunk& chunk) { chunk.text = placeholder; });
    const auto bytes = model::encodeProjectFile(project);
    if (!bytes) return {};
    return withObjectReplaced(
        *bytes, "\x5F\x10" + std::string(1, static_cast<char>(placeholder.size())) + placeholder,
        asciiTextObject(std::string(textBytes, 'o')));
}

}  // namespace lumisk::test

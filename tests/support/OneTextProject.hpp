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

// The same project as the studio writes it when every chunk's record holds the text: the writer names
// one written copy from at most kNamesPerWrittenText places (the copies reading makes stay within what
// the file grants) and writes the text again for the next ones. Made by hand all the same: a project
// holding the text in every record would take `chunks` × `textBytes` of memory to write.
inline constexpr std::size_t kNamesPerWrittenText = 64;

inline std::string projectAsWrittenNamingOneText(std::size_t chunks, std::size_t textBytes)
{
    const auto placeholder = [](std::size_t group) {
        std::string number = std::to_string(group);
        return "The text every chunk names " + std::string(4 - number.size(), '0') + number;
    };
    const auto project = oneIndexProject("Owls", model::IndexKind::keyword, chunks, 50, "Owls",
                                         [&](std::size_t i, model::DocumentChunk& chunk) {
                                             chunk.text = placeholder(i / kNamesPerWrittenText);
                                         });
    const auto encoded = model::encodeProjectFile(project);
    if (!encoded) return {};
    std::string bytes = *encoded;
    const std::string text = asciiTextObject(std::string(textBytes, 'o'));
    for (std::size_t group = 0; group * kNamesPerWrittenText < chunks; ++group) {
        const std::string name = placeholder(group);
        bytes = withObjectReplaced(bytes, "\x5F\x10" + std::string(1, static_cast<char>(name.size())) + name,
                                   text);
        if (bytes.empty()) return {};
    }
    return bytes;
}

}  // namespace lumisk::test

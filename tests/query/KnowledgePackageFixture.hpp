#pragma once
// The small index that the knowledge-package tests export: three chunks whose texts hold every
// character the literals must escape, one with a parent section, one with an embedding.

#include <filesystem>
#include <string>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "model/RAGIndex.hpp"

namespace lumisk::query::testing {

using namespace std::string_literals;

inline model::DocumentChunk packageChunk(const char* id, std::vector<std::string> breadcrumb,
                                         std::string text, std::int64_t tokenCount)
{
    model::DocumentChunk chunk;
    chunk.id = *Uuid::parse(id);
    chunk.breadcrumb = std::move(breadcrumb);
    chunk.text = std::move(text);
    chunk.tokenCount = tokenCount;
    return chunk;
}

// Knots: quotes, backslash, tab, line feed, form feed and NUL; a note and a question; embedded.
// Clouds: a parent section; never embedded. Codes: no breadcrumb; controls a literal must not
// merge with the digit after them, DEL, a C1 control and a bidirectional override; a parent
// section equal to its text.
inline std::vector<model::ChunkEntry> packageChunks()
{
    auto source = std::make_shared<model::SourceDocument>();
    source->id = *Uuid::parse("0A0A0A0A-0000-4000-8000-00000000000A");
    source->name = "handbook.md";

    model::DocumentChunk knots = packageChunk(
        "11111111-1111-4111-8111-111111111111", {"Field Handbook", "Knots"},
        "Tie a \"bowline\":\tmake a loop,\npass the end back\\through.\fPull it tight.\0Done."s, 19);
    knots.contextualNote = "How to tie a bowline knot.";
    knots.generatedQuestions = std::vector<std::string>{"Which knot makes a fixed loop?"};
    knots.embedding = model::Embedding({0.5, -0.25, 1.0, 1e-07, 1.0 / 3.0});

    model::DocumentChunk clouds =
        packageChunk("22222222-2222-4222-8222-222222222222", {"Field Handbook", "Weather", "Clouds"},
                     "Cumulus clouds mean fair weather.", 8);
    clouds.parentText =
        "## Clouds\nCumulus clouds mean fair weather. Cumulonimbus clouds bring storms, hail and lightning.";

    model::DocumentChunk codes = packageChunk("33333333-3333-4333-8333-333333333333", {},
                                              "Signal codes: \x01"
                                              "7 then DEL \x7F, next line \u0085, override \u202E end.",
                                              12);
    codes.parentText = codes.text;

    return {{source, knots}, {source, clouds}, {source, codes}};
}

// The runtime package folder that exported packages copy: the source tree's.
inline std::filesystem::path runtimeSource()
{
    return LUMISK_RUNTIME_SOURCE_DIR;
}

// tests/fixtures/knowledge-package in the source tree.
inline std::filesystem::path packageFixtures()
{
    return std::filesystem::path(LUMISK_TEST_SUPPORT_DIR) / ".." / "fixtures" / "knowledge-package";
}

}  // namespace lumisk::query::testing

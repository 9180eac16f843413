#pragma once
// What the benchmarks that import or paste text share: generated Markdown notes of a few paragraphs
// under two headings, different in each, and folders of them (nothing third-party is read); and the
// settings under which sources are read without a model server.

#include <filesystem>
#include <fstream>
#include <string>

#include "lumisk/core/Uuid.hpp"
#include "model/AppState.hpp"

namespace lumisk::bench {

// Note `i`: about 700 bytes.
inline std::string noteText(int i)
{
    const std::string n = std::to_string(i);
    std::string text =
        "# Note " + n + "\n\nBattery care, charging habits and heat: item " + n + ".\n\n## Details\n\n";
    for (int p = 0; p < 6; ++p)
        text += "Paragraph " + std::to_string(p) + " of note " + n +
                " says how the phone keeps its battery healthy when it charges overnight.\n\n";
    return text;
}

// Notes one after the other up to `bytes` (at least one note).
inline std::string notesOfSize(std::size_t bytes)
{
    std::string text;
    text.reserve(bytes + 1024);
    for (int i = 0; text.size() < bytes; ++i) text += noteText(i);
    return text;
}

// A new folder under the temporary directory holding `count` notes, 500 to a subfolder.
inline std::filesystem::path writeNoteFolder(int count)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("lumisk-bench-notes-" + Uuid::make().toString());
    for (int i = 0; i < count; ++i) {
        const fs::path folder = root / ("part" + std::to_string(i / 500));
        if (i % 500 == 0) fs::create_directories(folder);
        std::ofstream(folder / ("note" + std::to_string(i) + ".md")) << noteText(i);
    }
    return root;
}

// The selected index searched by keyword, without enrichments: reading its sources and the build
// after it ask nothing of a model.
inline void searchByKeywordOnly(model::AppState& state)
{
    model::Variant variant = state.currentVariant();
    variant.settings.index = model::IndexKind::keyword;
    variant.settings.enrichments.clear();
    state.updateCurrentVariant(variant);
}

}  // namespace lumisk::bench

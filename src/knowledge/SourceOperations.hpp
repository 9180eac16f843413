#pragma once
// The document object's operations on the sources of the selected index: import of files and
// folders, re-scan, pasted text, removal and opening. GUI thread; each runs to its end before it
// returns (the enrichment it ends with may start a task of its own).

#include <optional>
#include <string>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "model/RagRecords.hpp"

namespace lumisk::model {
class AppState;
}

namespace lumisk::knowledge {

// Imports every supported file found at the paths into the selected index; a file imported again
// replaces its earlier source. importError gets the last failure of the run, or is cleared.
void importFiles(model::AppState& state, const std::vector<std::string>& paths);

// Reads every source of the selected index again with the current chunking settings, keeping the
// notes, questions and embeddings of chunks whose breadcrumb and text are unchanged. A source that
// can't be read keeps its previous contents.
void rescanSources(model::AppState& state);

// Adds a pasted-text source, or replaces the text of the source `target` names. Returns its id.
Uuid savePastedText(model::AppState& state, const std::string& title, const std::string& text,
                    const std::optional<Uuid>& target, bool rescanning = false);

void removeSource(model::AppState& state, const Uuid& id);

// Hands a file source to the desktop's default application; the outcome isn't looked at.
void openSource(model::AppState& state, const Uuid& id);

// The source of the selected index named by its selectedSourceID.
std::optional<model::SourceDocument> selectedSource(const model::AppState& state);

}  // namespace lumisk::knowledge

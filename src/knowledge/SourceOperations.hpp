#pragma once
// The document object's operations on the sources of the selected index: import of files and
// folders, re-scan, pasted text, removal and opening. GUI thread.
//
// Import and re-scan read files, and a PDF can take the PDF reader up to its time limit, so both
// are coroutines that never block the window: they find and read the files on a thread pool (each
// PDF in the PDF reader's child process, PDFTextReader.hpp) and store the results on the GUI thread
// as they come (an import stores the files read within a few hundredths of a second in one write).
// Each keeps the id of the index that was selected when it was called and writes there only; once
// that index is gone it stops, and once the window's state is destroyed it does nothing more. While one runs,
// its index's isReadingSources is true and readingProgress counts the files (or sources) done; both are
// cleared when it ends. Imports and re-scans of one index run one after the other, in the order they were
// called.

#include <QCoro/QCoroTask>
#include <functional>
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
// replaces its earlier source. importError gets the last failure of the run, or is cleared; then
// the enrichments are applied (started) and a checkpoint is scheduled. The task ends when all of
// that is done; dropping it doesn't stop the import.
QCoro::Task<> importFiles(model::AppState& state, std::vector<std::string> paths);

// One import per item, in the order given, each as importFiles, the next starting where the one
// before ends. The index stays busy from the first item to the last, and the last applies the
// enrichments.
void importEach(model::AppState& state, const std::vector<std::string>& items);

// Reads every source of the selected index again with the current chunking settings, keeping the
// notes, questions and embeddings of chunks whose breadcrumb and text are unchanged. A source that
// can't be read keeps its previous contents. Ends like importFiles.
QCoro::Task<> rescanSources(model::AppState& state);

// Adds a pasted-text source, or replaces the text of the source `target` names. Returns its id.
// The source keeps `text` itself: a caller done with it moves it in.
Uuid savePastedText(model::AppState& state, const std::string& title, std::string text,
                    const std::optional<Uuid>& target, bool rescanning = false);

void removeSource(model::AppState& state, Uuid id);

// Hands the path of a file source of the selected index to the file opener; nothing for a source
// without a file or an id the index doesn't hold. The outcome isn't looked at.
void openSource(model::AppState& state, Uuid id);

// What opens a file with the desktop's default application. The shell installs it, so that this
// library needs no GUI; until then openSource opens nothing.
using FileOpener = std::function<void(const std::string& path)>;
void setFileOpener(FileOpener opener);

// The source of the selected index named by its selectedSourceID.
std::optional<model::SourceDocument> selectedSource(const model::AppState& state);

}  // namespace lumisk::knowledge

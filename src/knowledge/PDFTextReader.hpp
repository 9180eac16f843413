#pragma once
// Reading a PDF's pages in a child process: the studio's own helper, lumisk-pdf-text, runs once per
// PDF under a time limit, an address-space limit and a bound on its output, so that a PDF that keeps
// the PDF library busy or makes it grab memory costs one failed file, never the studio.
//
// Blocking: readPDFText waits for the child. Call it off the GUI thread; any number of threads may
// call it at once. The child gets an argument list (no shell), /dev/null as standard input, and both
// of its pipes are drained while it runs.

#include <chrono>
#include <cstdint>
#include <string>

#include "knowledge/PDFTextFraming.hpp"

namespace lumisk::knowledge {

struct PDFReadLimits {
    // Wall-clock time for one PDF; the reader is killed when it passes it. Its CPU time is limited
    // too, a little above this, in case nobody is left to kill it.
    std::chrono::milliseconds timeLimit{60'000};
    // The reader's address space (RLIMIT_AS); the PDF library fails its allocations beyond it.
    std::uint64_t memoryBytes = std::uint64_t{1} << 30;
    // Everything the reader may write for one PDF (page texts and framing); it is killed beyond it.
    std::uint64_t outputBytes = std::uint64_t{256} << 20;
};

// How a read ended.
enum class PDFReadEnd {
    read,         // the pages are in `pages`
    unreadable,   // the reader couldn't open the file as a PDF (missing, not a regular file, damaged, locked)
    timeLimit,    // killed at the time limit, or at its CPU time limit
    memoryLimit,  // an allocation failed: the memory limit, mostly
    outputLimit,  // killed for writing more than the output bound
    failed,       // ended by another signal, another exit status, or a malformed stream
    notStarted,   // the reader couldn't be started; `detail` says why
};

struct PDFReadOutcome {
    PDFReadEnd end = PDFReadEnd::failed;
    PDFTextFraming::Pages pages;
    std::string detail;  // for notStarted and failed: what happened, for messages and tests
};

// Where the reader is: "lumisk-pdf-text" next to the running executable (the installed studio, and
// the studio in its build folder), else the copy in the build folder this code was built in (test
// programs). The first path when neither exists.
std::string pdfTextReaderPath();

// Reads the PDF at `path` (any bytes, used as they are) in a child process, the program `reader`,
// under `limits`. A whole stream (up to its end record, nothing after it) is read, however the reader
// ended after writing it.
PDFReadOutcome readPDFText(const std::string& path, const PDFReadLimits& limits,
                           const std::string& reader = pdfTextReaderPath());

// The limits that imports and re-scans use: the defaults, or those of the innermost live
// ScopedPDFReadLimits. Safe from any thread.
PDFReadLimits pdfReadLimits();

// Sets the limits of imports and re-scans for its lifetime (a test's short time limit). Made and
// destroyed on one thread, innermost last.
class ScopedPDFReadLimits {
public:
    explicit ScopedPDFReadLimits(const PDFReadLimits& limits);
    ~ScopedPDFReadLimits();
    ScopedPDFReadLimits(const ScopedPDFReadLimits&) = delete;
    ScopedPDFReadLimits& operator=(const ScopedPDFReadLimits&) = delete;

private:
    PDFReadLimits previous_;
};

}  // namespace lumisk::knowledge

// ExportCLI <request.json>: writes the flows of one export request as a C++ package into the folder
// the request names (lumisk/flow/FlowExport.hpp). Progress and failures go to standard error as
// console lines; "EXPORT_SUCCEEDED" goes to standard output, alone on its line, only once every file
// is written.
//
// Exit status: 0 when the package is in place; 1 when writing failed, was stopped, or a folder the
// export did not make is in the way; 2 when the request can't be read or its arguments can't be used.
// SIGINT, SIGTERM and SIGHUP (the terminal went away) stop the export: it ends with its "✗ " line,
// the staging folder goes, and the destination is as it was; the process then ends at once.
//
// A request file the studio handed over and named so (lumisk/core/HandedFile.hpp) is removed as soon
// as it has been read: the export goes on by itself if the studio is gone, and the file holds the
// project's flows. A file named by hand stays.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "lumisk/core/CancelToken.hpp"
#include "lumisk/core/HandedFile.hpp"
#include "lumisk/core/OutOfMemory.hpp"
#include "lumisk/flow/FlowExport.hpp"
#include "lumisk/flow/FlowOutput.hpp"

namespace {

// Raised by the signal handler: storing to a lock-free atomic is all it does.
const lumisk::CancelToken* stopRequest = nullptr;

extern "C" void stopExport(int)
{
    if (stopRequest) stopRequest->cancel();
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace lumisk;
    // Taken before anything opens the file or starts.
    HandedFile handed(argc == 2 ? argv[1] : "");
    // A reader that went away must not end the export halfway through writing a file.
    std::signal(SIGPIPE, SIG_IGN);
    flow::FileDescriptorSink sink(STDOUT_FILENO, STDERR_FILENO);

    const CancelToken cancel = CancelToken::make();
    stopRequest = &cancel;
    struct sigaction action = {};
    action.sa_handler = stopExport;
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);

    if (argc != 2) {
        sink.consoleLine(flow::consoleText(
            {flow::ConsoleKind::failure,
             "ExportCLI takes one argument, the export request file: ExportCLI <request.json>"}));
        return static_cast<int>(flow::ExportExit::unreadable);
    }
    // Once stopped, nothing is left to do but free the request, which for a large one takes longer
    // than the stop may: the lines are written already, so the process ends without it.
    const auto endNow = [] {
        std::fflush(nullptr);
        std::_Exit(static_cast<int>(flow::ExportExit::failed));
    };
    // Reading and writing end an export that runs out of memory with their own error; anything else
    // that does ends here, with a line that says so.
    return unlessOutOfMemory(
        [&] {
            return static_cast<int>(
                flow::runExportTool(argv[1], sink, cancel, endNow, [&handed] { handed.remove(); }));
        },
        [&] {
            sink.consoleLine(flow::consoleText(
                {flow::ConsoleKind::failure,
                 outOfMemoryError("ExportCLI", "close other programs, then export again.").message()}));
            return static_cast<int>(flow::ExportExit::failed);
        });
}

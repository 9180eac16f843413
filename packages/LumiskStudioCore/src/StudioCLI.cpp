// StudioCLI <request.json>: runs one flow run request (a single-shot run or a whole conversation)
// against the local model server and prints its trace events and result lines on standard output and
// its console lines on standard error, one flushed line at a time (lumisk/flow/FlowEngine.hpp).
//
// Exit status: 0 when every run reached an End; 1 when the flow failed while running; 2 when the
// request can't be read. A non-zero exit is preceded by an "error" trace event and a "✗ " line.
// SIGINT, SIGTERM and SIGHUP (the terminal went away) stop the run: model requests end at once, the
// runner's own work (reading the request, searching, a branch's test) within a few milliseconds, and
// the run fails with its error event and "✗ " line.
//
// A request file the studio handed over and named so (lumisk/core/HandedFile.hpp) is removed when
// the run ends: the runner may outlive the studio that started it. A file named by hand stays.

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "lumisk/core/CancelToken.hpp"
#include "lumisk/core/HandedFile.hpp"
#include "lumisk/core/OutOfMemory.hpp"
#include "lumisk/flow/FlowEngine.hpp"
#include "lumisk/flow/FlowOutput.hpp"
#include "lumisk/llm/ModelClient.hpp"
#include "lumisk/llm/ModelConfiguration.hpp"

namespace {

// Raised by the signal handler: storing to a lock-free atomic is all it does.
const lumisk::CancelToken* stopRequest = nullptr;

extern "C" void stopRun(int)
{
    if (stopRequest) stopRequest->cancel();
}

void onStopSignals(const lumisk::CancelToken& token)
{
    stopRequest = &token;
    struct sigaction action = {};
    action.sa_handler = stopRun;
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace lumisk;
    const auto start = std::chrono::steady_clock::now();
    // Taken before anything opens the file or starts; removed last, when main returns.
    HandedFile request(argc == 2 ? argv[1] : "");
    // A reader that went away must not end the run halfway through writing a file.
    std::signal(SIGPIPE, SIG_IGN);

    flow::FileDescriptorSink sink(STDOUT_FILENO, STDERR_FILENO);
    std::vector<std::string> warnings;
    // Written as output lines: a server's text in them must not pass for a step or a failure.
    const auto output = [&sink](const std::string& line) {
        sink.consoleLine(flow::consoleText({flow::ConsoleKind::output, line}));
    };
    const llm::ModelClient client(llm::loadModelConfiguration(&warnings), output);
    for (const std::string& warning : warnings) output(warning);

    const CancelToken cancel = CancelToken::make();
    onStopSignals(cancel);
    flow::FlowEngine engine(client, sink, cancel, start);
    if (argc != 2) {
        engine.reportFailure("StudioCLI takes one argument, the run request file: StudioCLI <request.json>");
        return static_cast<int>(flow::RunExit::unreadable);
    }
    // The engine ends a run that runs out of memory with its own error; anything else that does ends
    // here, with a line that says so.
    return unlessOutOfMemory(
        [&] { return static_cast<int>(engine.runRequestFile(argv[1])); },
        [&] {
            engine.reportFailure(
                outOfMemoryError("StudioCLI", "close other programs, then run it again.").message());
            return static_cast<int>(flow::RunExit::failed);
        });
}

#pragma once
// Child processes of the studio (runner builds, runs, exports): started from argument lists with
// standard input from /dev/null and awaited on the GUI thread without blocking it. The studio never
// ends one while it runs: each runs until it exits by itself.
//
// A child's QProcess belongs to a keeper object of the application, not to a window: a window that
// closes leaves its child running and the keeper reaps it. When the application object goes, a
// child that outlives the studio (a runner) is let go and runs on; any other child still running
// (a build, an export) is ended with the studio.
//
// GUI thread only.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumisk::runner {

// How a child ended.
struct ProcessEnd {
    bool launched = false;
    std::string launchError;  // the system's description when it couldn't be started
    // The exit status; for a child ended by a signal, 128 + the signal's number, as shells write it.
    int exitStatus = 0;
};

// How a child is started.
struct ChildOptions {
    // Runs on when the studio quits; else it is ended with the studio.
    bool outlivesStudio = false;
    // A file handed to the child for good (lumisk/core/HandedFile.hpp): the child alone inherits an
    // open descriptor on it, named in its environment. The studio's own descriptor is closed once
    // the child is started.
    std::optional<std::filesystem::path> handedFile;
    // How long an output channel read to its end (ChildOutput) is read on once the child has exited,
    // while a process the child left behind still holds it open; at 0, only what is in it then.
    std::chrono::milliseconds outputAfterExit{10'000};
    // The child's environment; the studio's when none is given.
    std::optional<QProcessEnvironment> environment;
};

// A new process owned by the keeper, standard input from /dev/null.
QProcess* newChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const ChildOptions& options = {});

// Starts the process and waits, without blocking the thread's event loop, until it has ended and
// its output channels have been read to their end (collectors drained on it before this call see
// every byte before it returns, ChildOutput's included). `onStarted` is called once the child exists (it may
// still fail to run its program), before the wait. The process is deleted later, once it has ended.
QCoro::Task<ProcessEnd> runToEnd(QPointer<QProcess> process, std::function<void()> onStarted = {});

// The number of children the keeper still holds (running or not yet reaped); for tests.
int childProcessCount();

// One output channel of a child read to its end of file: the child's standard output (with merged
// channels, its standard error too) or standard error goes into a pipe of its own instead of the
// QProcess's, whose reading ends when the child exits. A process the child leaves running in the
// background holds the pipe and may write to it after the child has exited; its lines arrive too.
// Reading ends at end of file, or ChildOptions::outputAfterExit after the child has exited, whatever
// still holds the pipe. runToEnd waits for it. A child object of the process; its thread only.
class ChildOutput : public QObject {
    Q_OBJECT
public:
    // Made on `process` before it is started; nothing when no pipe can be had (the QProcess's own
    // channel is then left as it is).
    static ChildOutput* attach(QProcess& process, QProcess::ProcessChannel channel);
    ~ChildOutput() override;

    bool atEnd() const { return descriptor_ < 0; }

signals:
    void received(const QByteArray& bytes);
    // Once: at end of file, at the bound after the child's exit, or when the output goes.
    void ended();

private:
    ChildOutput(int descriptor, std::chrono::milliseconds afterExit, QProcess& process);
    void readAvailable();
    void childExited();
    void finish();

    int descriptor_;
    std::chrono::milliseconds afterExit_;
};

// Signals the end of one process run to its awaiter.
class ProcessWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool done = false;
    ProcessEnd end;
    void finish(ProcessEnd value);
signals:
    void ended();
};

}  // namespace lumisk::runner

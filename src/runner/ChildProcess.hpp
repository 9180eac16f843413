#pragma once
// Child processes of the studio (runner builds, runs, exports): started from argument lists with
// standard input from /dev/null and awaited on the GUI thread without blocking it. The studio never
// ends one: each runs until it exits by itself.
//
// A child's QProcess belongs to a keeper object of the application, not to a window: a window that
// closes leaves its child running and the keeper reaps it; when the application object goes, every
// child still running is killed with it. No child outlives the studio.
//
// GUI thread only.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QProcess>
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

// A new process owned by the keeper, standard input from /dev/null.
QProcess* newChildProcess(const std::string& program, const std::vector<std::string>& arguments);

// Starts the process and waits, without blocking the thread's event loop, until it has ended and
// its output channels have been read to their end (collectors drained on it before this call see
// every byte before it returns). The process is deleted later, once it has ended.
QCoro::Task<ProcessEnd> runToEnd(QPointer<QProcess> process);

// The number of children the keeper still holds (running or not yet reaped); for tests.
int childProcessCount();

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

#include "runner/ChildProcess.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QVariant>
#include <memory>

namespace lumisk::runner {

namespace {

const char* const kOutlivesStudio = "lumiskOutlivesStudio";

// Holds every child; a child of the application object, so that the children go with it.
class Keeper : public QObject {
public:
    using QObject::QObject;
    ~Keeper() override
    {
        // The studio is going. A child that outlives it is let go before QProcess's destructor
        // would kill it: never deleted, it runs on and its output goes nowhere.
        for (QProcess* process : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
            if (!process->property(kOutlivesStudio).toBool() || process->state() == QProcess::NotRunning)
                continue;
            process->blockSignals(true);
            process->setParent(nullptr);
        }
    }
};

QObject* keeper()
{
    static QPointer<QObject> instance;
    if (!instance) {
        instance = new Keeper(QCoreApplication::instance());
        instance->setObjectName(QStringLiteral("lumisk-child-processes"));
    }
    return instance;
}

// The studio's descriptor on a file handed to a child, a child object of its process: open until
// the child is started.
const QString kHandedDescriptor = QStringLiteral("lumisk-handed-descriptor");

class HandedDescriptor : public QObject {
public:
    HandedDescriptor(int descriptor, QObject* parent) : QObject(parent), descriptor_(descriptor)
    {
        setObjectName(kHandedDescriptor);
    }
    ~HandedDescriptor() override { ::close(descriptor_); }

private:
    int descriptor_;
};

}  // namespace

void ProcessWatch::finish(ProcessEnd value)
{
    if (done) return;
    done = true;
    end = std::move(value);
    emit ended();
}

QProcess* newChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const ChildOptions& options)
{
    auto* process = new QProcess(keeper());
    process->setProgram(QString::fromStdString(program));
    QStringList list;
    for (const auto& argument : arguments) list << QString::fromStdString(argument);
    process->setArguments(list);
    process->setStandardInputFile(QProcess::nullDevice());
    if (options.outlivesStudio) process->setProperty(kOutlivesStudio, true);
    if (options.handedFile) {
        // Close-on-exec here, so that no other child started meanwhile inherits it; cleared in this
        // child alone, between fork and exec.
        const int descriptor = ::open(options.handedFile->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (descriptor >= 0) {
            new HandedDescriptor(descriptor, process);
            process->setChildProcessModifier([descriptor] { ::fcntl(descriptor, F_SETFD, 0); });
        }
    }
    return process;
}

QCoro::Task<ProcessEnd> runToEnd(QPointer<QProcess> process, std::function<void()> onStarted)
{
    if (!process) co_return ProcessEnd{false, "the process is gone", 0};
    auto* watch = new ProcessWatch(process);
    QPointer<ProcessWatch> guard(watch);
    QObject::connect(process, &QProcess::errorOccurred, watch,
                     [watch, process](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart)
                             watch->finish({false, process->errorString().toStdString(), 0});
                     });
    QObject::connect(process, &QProcess::finished, watch, [watch](int code, QProcess::ExitStatus status) {
        watch->finish({true, {}, status == QProcess::CrashExit ? 128 + code : code});
    });
    process->start();
    if (process) {
        // The child has its copy of a handed descriptor now (or never will).
        delete process->findChild<QObject*>(kHandedDescriptor, Qt::FindDirectChildrenOnly);
        if (onStarted && process->state() != QProcess::NotRunning) onStarted();
    }
    if (guard && !guard->done) {
        auto ended = qCoro(guard.data(), &ProcessWatch::ended);
        co_await ended;
    }
    const ProcessEnd end = guard ? guard->end : ProcessEnd{true, {}, 128 + 9};
    if (process) process->deleteLater();
    co_return end;
}

int childProcessCount()
{
    return keeper()->findChildren<QProcess*>(Qt::FindDirectChildrenOnly).size();
}

}  // namespace lumisk::runner

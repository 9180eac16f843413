#include "runner/ChildProcess.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QTimer>
#include <QVariant>
#include <cerrno>
#include <memory>
#include <vector>

#include "lumisk/core/HandedFile.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define LUMISK_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMISK_LEAK_CHECKS 1
#endif
#endif
#ifdef LUMISK_LEAK_CHECKS
#include <sanitizer/lsan_interface.h>
#endif

namespace lumisk::runner {

namespace {

const char* const kOutlivesStudio = "lumiskOutlivesStudio";
const char* const kOutputAfterExit = "lumiskOutputAfterExit";  // in milliseconds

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
#ifdef LUMISK_LEAK_CHECKS
            // Let go on purpose, with the run that waits on it: the leak checker is told so.
            __lsan_ignore_object(process);
#endif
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
    process->setProperty(kOutputAfterExit, static_cast<qlonglong>(options.outputAfterExit.count()));
    // Only the child it is handed to is told of a handed descriptor: never one that the studio's
    // own environment happens to name.
    const QString variable = QString::fromLatin1(kHandedDescriptorVariable);
    QProcessEnvironment environment = options.environment.value_or(QProcessEnvironment::systemEnvironment());
    environment.remove(variable);
    if (options.handedFile) {
        // Close-on-exec here, so that no other child started meanwhile inherits it; cleared in this
        // child alone, between fork and exec.
        const int descriptor = ::open(options.handedFile->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (descriptor >= 0) {
            new HandedDescriptor(descriptor, process);
            process->setChildProcessModifier([descriptor] { ::fcntl(descriptor, F_SETFD, 0); });
            environment.insert(variable, QString::number(descriptor));
        }
    }
    process->setProcessEnvironment(environment);
    return process;
}

ChildOutput* ChildOutput::attach(QProcess& process, QProcess::ProcessChannel channel)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return nullptr;
    // Only the studio's end waits for nothing; the child writes as to any pipe.
    if (::fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return nullptr;
    }
    // The QProcess's channel goes nowhere; the child's descriptor is made the pipe once the QProcess
    // has set up its own (a modifier runs after that, just before the program).
    int targets[2] = {-1, -1};
    if (channel == QProcess::StandardOutput) {
        targets[0] = STDOUT_FILENO;
        if (process.processChannelMode() == QProcess::MergedChannels) targets[1] = STDERR_FILENO;
        process.setStandardOutputFile(QProcess::nullDevice());
    } else {
        targets[0] = STDERR_FILENO;
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    const int write = ends[1];
    process.setChildProcessModifier([previous = process.childProcessModifier(), write, targets] {
        if (previous) previous();
        for (const int target : targets)
            if (target >= 0) ::dup2(write, target);
    });
    // The studio's copy of the writing end goes once the child has its own, as a handed file's does:
    // the pipe ends when the child and whatever it leaves behind have closed theirs.
    new HandedDescriptor(write, &process);
    const QVariant afterExit = process.property(kOutputAfterExit);
    return new ChildOutput(
        ends[0], std::chrono::milliseconds(afterExit.isValid() ? afterExit.toLongLong() : 10'000), process);
}

ChildOutput::ChildOutput(int descriptor, std::chrono::milliseconds afterExit, QProcess& process)
    : QObject(&process), descriptor_(descriptor), afterExit_(afterExit)
{
    auto* notifier = new QSocketNotifier(descriptor_, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &ChildOutput::readAvailable);
    connect(&process, &QProcess::finished, this, &ChildOutput::childExited);
}

ChildOutput::~ChildOutput()
{
    finish();
}

void ChildOutput::readAvailable()
{
    // A bounded share per wake-up, so that a child writing without pause doesn't hold the thread.
    QPointer<ChildOutput> alive(this);
    char buffer[65536];
    for (int reads = 0; reads < 16 && alive && descriptor_ >= 0; ++reads) {
        const ssize_t n = ::read(descriptor_, buffer, sizeof buffer);
        if (n > 0) {
            emit received(QByteArray(buffer, static_cast<qsizetype>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        finish();  // end of file, or a pipe that can't be read
    }
}

void ChildOutput::childExited()
{
    if (atEnd()) return;
    QTimer::singleShot(afterExit_, this, [this] {
        readAvailable();
        finish();
    });
}

void ChildOutput::finish()
{
    if (descriptor_ < 0) return;
    delete findChild<QSocketNotifier*>();
    ::close(descriptor_);
    descriptor_ = -1;
    emit ended();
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
        qDeleteAll(process->findChildren<QObject*>(kHandedDescriptor, Qt::FindDirectChildrenOnly));
        if (onStarted && process->state() != QProcess::NotRunning) onStarted();
    }
    if (guard && !guard->done) {
        auto ended = qCoro(guard.data(), &ProcessWatch::ended);
        co_await ended;
    }
    const ProcessEnd end = guard ? guard->end : ProcessEnd{true, {}, 128 + 9};
    // Output channels read to their end: a process the child left behind may still write to them.
    std::vector<QPointer<ChildOutput>> outputs;
    if (process)
        for (ChildOutput* output : process->findChildren<ChildOutput*>(Qt::FindDirectChildrenOnly))
            outputs.emplace_back(output);
    for (const QPointer<ChildOutput>& output : outputs) {
        if (!output || output->atEnd()) continue;
        auto ended = qCoro(output.data(), &ChildOutput::ended);
        co_await ended;
    }
    if (process) process->deleteLater();
    co_return end;
}

int childProcessCount()
{
    return keeper()->findChildren<QProcess*>(Qt::FindDirectChildrenOnly).size();
}

}  // namespace lumisk::runner

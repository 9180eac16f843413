#include "runner/ChildProcess.hpp"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <memory>

namespace lumisk::runner {

namespace {

// Holds every child; a child of the application object, so the children die with the application.
QObject* keeper()
{
    static QPointer<QObject> instance;
    if (!instance) {
        instance = new QObject(QCoreApplication::instance());
        instance->setObjectName(QStringLiteral("lumisk-child-processes"));
    }
    return instance;
}

}  // namespace

void ProcessWatch::finish(ProcessEnd value)
{
    if (done) return;
    done = true;
    end = std::move(value);
    emit ended();
}

QProcess* newChildProcess(const std::string& program, const std::vector<std::string>& arguments)
{
    auto* process = new QProcess(keeper());
    process->setProgram(QString::fromStdString(program));
    QStringList list;
    for (const auto& argument : arguments) list << QString::fromStdString(argument);
    process->setArguments(list);
    process->setStandardInputFile(QProcess::nullDevice());
    return process;
}

QCoro::Task<ProcessEnd> runToEnd(QPointer<QProcess> process)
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

#pragma once
// Runs a coroutine to its end on the test's event loop and hands back its result; or runs the loop
// until a condition holds, for work that must end but is not awaited.

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace lumisk::test {

// QCoro::waitFor needs a default-constructible result; Result<T> and most records have none.
template <class T>
T wait(QCoro::Task<T> task)
{
    std::optional<T> out;
    QCoro::waitFor([&]() -> QCoro::Task<> { out.emplace(co_await task); }());
    return std::move(*out);
}

inline void wait(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

// Runs the event loop (deferred deletes included) until `holds()` or until `bound` has passed;
// whether it held. Only for "ends within a few seconds": the bound is far above the expected time.
inline bool holdsWithin(std::chrono::milliseconds bound, const std::function<bool()>& holds)
{
    const QDeadlineTimer deadline(bound);
    while (!holds()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(5);
    }
    return true;
}

// Runs the event loop until `holds()`, however long that takes: for work that ends with an event on
// this thread (a result or a change notice), so that a busy machine only makes the wait longer. The
// test program's own time limit stops a wait that never ends.
inline void waitUntil(const std::function<bool()>& holds)
{
    while (!holds()) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!holds()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

// Runs the event loop until `holds()`, however long that takes, looking again every few
// milliseconds: for a condition another thread makes true without an event on this one (a request
// the stand-in server has recorded).
inline void pollUntil(const std::function<bool()>& holds)
{
    while (!holds()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(5);
    }
}

// Starts awaiting `task` and returns a flag raised when it has ended, so that a test can go on while
// it runs. The flag outlives the test's locals.
inline std::shared_ptr<bool> whenDone(QCoro::Task<> task)
{
    auto done = std::make_shared<bool>(false);
    [](QCoro::Task<> task, std::shared_ptr<bool> done) -> QCoro::Task<> {
        co_await std::move(task);
        *done = true;
    }(std::move(task), done);
    return done;
}

}  // namespace lumisk::test

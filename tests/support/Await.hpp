#pragma once
// Runs a coroutine to its end on the test's event loop and hands back its result.

#include <QCoro/QCoroTask>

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

}  // namespace lumisk::test

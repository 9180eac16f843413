#pragma once
// Qt Test's checks (QVERIFY, QCOMPARE, QFAIL and the QTRY_ waits built on them) report to Qt Test's
// own log, which exists only inside QTest::qExec. In a GoogleTest program a failed check would just
// return from the function and the test would pass. Every test program that links Qt Test gets this
// header before its own code, so that these checks are GoogleTest fatal failures at the line that
// made them, with the same return, and their QTRY_ waits unchanged.

#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <string>

namespace lumisk::test::detail {

// Qt Test's text for a value, when it has one.
template <class T>
std::string qtTestText(const T& value)
{
    const std::unique_ptr<char[]> text(QTest::toString(value));
    return text ? std::string(text.get()) : std::string("(a value Qt Test can't print)");
}

}  // namespace lumisk::test::detail

#undef QVERIFY
#define QVERIFY(statement)                                                                         \
    do {                                                                                           \
        if (!static_cast<bool>(statement)) GTEST_FAIL() << "QVERIFY(" #statement ") did not hold"; \
    } while (false)

#undef QVERIFY2
#define QVERIFY2(statement, description)                                                \
    do {                                                                                \
        if (!static_cast<bool>(statement))                                              \
            GTEST_FAIL() << "QVERIFY2(" #statement ") did not hold: " << (description); \
    } while (false)

#undef QCOMPARE
#define QCOMPARE(actual, expected)                                                      \
    do {                                                                                \
        /* Qt Test records its own text of a failure in a log no one reads here. */     \
        if (!QTest::qCompare(actual, expected, #actual, #expected, __FILE__, __LINE__)) \
            GTEST_FAIL() << "QCOMPARE(" #actual ", " #expected ") differs: "            \
                         << ::lumisk::test::detail::qtTestText(actual) << " is not "    \
                         << ::lumisk::test::detail::qtTestText(expected);               \
    } while (false)

#undef QFAIL
#define QFAIL(message)                                     \
    do {                                                   \
        GTEST_FAIL() << static_cast<const char*>(message); \
    } while (false)

// Qt Test's checks inside GoogleTest tests: a failed QVERIFY, QCOMPARE or QTRY_ wait is a fatal
// GoogleTest failure at its line and returns from the function, and one that holds lets it go on.

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QString>
#include <QTimer>
#include <functional>
#include <string>

namespace lumisk::app::test {
namespace {

bool reachedTheEnd = false;

struct CheckCase {
    const char* name;
    std::function<void()> check;  // sets reachedTheEnd when it gets past its check
    const char* failure;          // a part of the failure's text; null when the check holds
};

void verifyFalse()
{
    QVERIFY(1 + 1 == 3);
    reachedTheEnd = true;
}

void verify2False()
{
    QVERIFY2(QString("a").isEmpty(), "the text was not empty");
    reachedTheEnd = true;
}

void compareDiffers()
{
    QCOMPARE(QString("apple"), QString("pear"));
    reachedTheEnd = true;
}

void tryVerifyNeverHolds()
{
    QTRY_VERIFY_WITH_TIMEOUT(QString("a").isEmpty(), 10);
    reachedTheEnd = true;
}

void tryCompareNeverEqual()
{
    QTRY_COMPARE_WITH_TIMEOUT(QString("apple").size(), 4, 10);
    reachedTheEnd = true;
}

void failOutright()
{
    QFAIL("told to fail");
    reachedTheEnd = true;
}

void verifyTrue()
{
    QVERIFY(1 + 1 == 2);
    QVERIFY2(!QString("a").isEmpty(), "never shown");
    QCOMPARE(QString("apple"), QStringLiteral("apple"));
    reachedTheEnd = true;
}

void tryVerifyHoldsOnceTheLoopTurns()
{
    bool fired = false;
    QTimer::singleShot(0, [&fired] { fired = true; });
    QTRY_VERIFY_WITH_TIMEOUT(fired, 10000);
    int count = 0;
    QTimer::singleShot(0, [&count] { count = 3; });
    QTRY_COMPARE(count, 3);
    reachedTheEnd = true;
}

TEST(QtChecksTest, AFailedQtCheckFailsTheTestAtItsLineAndReturns)
{
    const CheckCase cases[] = {
        {"QVERIFY", verifyFalse, "QVERIFY(1 + 1 == 3)"},
        {"QVERIFY2", verify2False, "the text was not empty"},
        {"QCOMPARE", compareDiffers, "\"apple\" is not \"pear\""},
        {"QTRY_VERIFY_WITH_TIMEOUT", tryVerifyNeverHolds, "QString(\"a\").isEmpty()"},
        {"QTRY_COMPARE_WITH_TIMEOUT", tryCompareNeverEqual, "QString(\"apple\").size()"},
        {"QFAIL", failOutright, "told to fail"},
        {"checks that hold", verifyTrue, nullptr},
        {"waits that come true", tryVerifyHoldsOnceTheLoopTurns, nullptr},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        reachedTheEnd = false;
        testing::TestPartResultArray results;
        {
            const testing::ScopedFakeTestPartResultReporter reporter(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            c.check();
        }
        if (!c.failure) {
            EXPECT_EQ(results.size(), 0);
            EXPECT_TRUE(reachedTheEnd);
            continue;
        }
        ASSERT_EQ(results.size(), 1);
        const testing::TestPartResult& result = results.GetTestPartResult(0);
        EXPECT_TRUE(result.fatally_failed());
        EXPECT_THAT(result.message(), testing::HasSubstr(c.failure));
        EXPECT_THAT(std::string(result.file_name()), testing::EndsWith("QtChecksTest.cpp"));
        EXPECT_FALSE(reachedTheEnd);  // the failed check returned
    }
}

}  // namespace
}  // namespace lumisk::app::test

/*
 * Turns the time between two dates into an English phrase or a short absolute date, and converts
 * between the records' dates and QDateTime. The phrase comes from a table of units searched from
 * the largest down, by elapsed seconds and not by calendar days: 23 hours ago is never
 * "yesterday".
 */
#include "ui/RelativeDate.hpp"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace lumisk::ui {

namespace {

constexpr double kReferenceDateOffset = wire::Date::kUnixSecondsAtReferenceDate;
// Dates from a file can hold any number; beyond ±100 million days they are shown at that limit.
constexpr double kLargestMilliseconds = 8.64e15;
constexpr qint64 kMinute = 60, kHour = 3600, kDay = 86400, kWeek = 7 * kDay;

struct Unit {
    qint64 seconds;
    const char* full;
    const char* abbreviated;
    const char* previous;  // the named form for one unit back
    const char* next;
};

// The order matters: the first unit that fits is used, so larger units must come first and the
// second last. Months and years are fixed at 30 and 365 days.
constexpr Unit kUnits[] = {
    {365 * kDay, "year", "yr.", "last year", "next year"},
    {30 * kDay, "month", "mo.", "last month", "next month"},
    {kWeek, "week", "wk.", "last week", "next week"},
    {kDay, "day", "day", "yesterday", "tomorrow"},
    {kHour, "hour", "hr.", nullptr, nullptr},
    {kMinute, "minute", "min.", nullptr, nullptr},
    {1, "second", "sec.", nullptr, nullptr},
};

}  // namespace

QString relativeDateText(const QDateTime& date, const QDateTime& now, UnitsStyle style)
{
    const qint64 difference = date.secsTo(now);  // positive: in the past
    const qint64 magnitude = std::llabs(difference);
    if (magnitude < kMinute && style == UnitsStyle::full) return QStringLiteral("now");
    for (const Unit& unit : kUnits) {
        // The seconds row is taken even at 0, so abbreviated units give "0 sec. ago" for equal
        // times.
        if (magnitude < unit.seconds && unit.seconds != 1) continue;
        // Rounded down: 10 days is 864000 / 604800 = 1 week, so "last week" in full or "1 wk. ago"
        // abbreviated.
        const qint64 count = magnitude / unit.seconds;
        if (style == UnitsStyle::full && count == 1 && unit.previous)
            return QString::fromLatin1(difference >= 0 ? unit.previous : unit.next);
        QString name = QString::fromLatin1(style == UnitsStyle::full ? unit.full : unit.abbreviated);
        // Of the abbreviations only "day" takes an "s": "2 days ago", but "2 hr. ago".
        const bool pluralised = style == UnitsStyle::full || unit.seconds == kDay;
        if (pluralised && count != 1) name += QLatin1Char('s');
        const QString amount = QString::number(count) + QLatin1Char(' ') + name;
        return difference >= 0 ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
    }
    return QStringLiteral("now");
}

QString recentDateText(const QDateTime& date, const QDateTime& now)
{
    // A future date gives a negative difference and so passes at any distance.
    if (date.secsTo(now) < kWeek) {
        QString text = relativeDateText(date, now, UnitsStyle::full);
        if (!text.isEmpty()) text[0] = text[0].toUpper();
        return text;
    }
    const QLocale locale;
    // Day and year are both taken in local time, so near New Year the year may differ from the UTC
    // one.
    const QDate day = date.toLocalTime().date();
    if (day.year() == now.toLocalTime().date().year()) return locale.toString(day, QStringLiteral("MMM d"));
    return locale.toString(day, QStringLiteral("MMM d, yyyy"));
}

QDateTime toDateTime(const wire::Date& date)
{
    const double milliseconds = date.unixSeconds() * 1000.0;
    // NaN passes through clamp unchanged and has no integer value, so it is caught first and
    // becomes the reference date. Infinities are handled by the clamp.
    if (std::isnan(milliseconds)) return QDateTime::fromSecsSinceEpoch(qint64(kReferenceDateOffset), Qt::UTC);
    return QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(std::clamp(milliseconds, -kLargestMilliseconds, kLargestMilliseconds)), Qt::UTC);
}

wire::Date toDate(const QDateTime& dateTime)
{
    return wire::Date{static_cast<double>(dateTime.toMSecsSinceEpoch()) / 1000.0 - kReferenceDateOffset};
}

}  // namespace lumisk::ui

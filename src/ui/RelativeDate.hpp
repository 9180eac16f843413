#pragma once
// Date texts: the relative phrases of the top bar and the welcome window's rows ("2 hours ago",
// "Yesterday"), and the absolute forms of older dates. English phrases; month names follow the
// current locale. No state; any thread.

#include <QDateTime>
#include <QString>

#include "lumisk/wire/Value.hpp"

namespace lumisk::ui {

enum class UnitsStyle { full, abbreviated };

// The phrase for `date` seen from `now`: "now", "in 5 minutes", "3 hr. ago", and with full units the
// named forms "yesterday", "tomorrow", "last week", "next month", "last year".
QString relativeDateText(const QDateTime& date, const QDateTime& now, UnitsStyle style);

// The welcome window's date of a recent project: less than seven days back (or in the future) the
// full relative phrase with a capital first letter; else "Mar 5" within the year of `now`, else
// "Mar 5, 2025".
QString recentDateText(const QDateTime& date, const QDateTime& now);

// Dates of the records are seconds since 2001-01-01 UTC.
QDateTime toDateTime(const wire::Date& date);
wire::Date toDate(const QDateTime& dateTime);

}  // namespace lumisk::ui

#include "foundation/datetime.h"

#include "foundation/exceptions.h"

#include <QTimeZone>
#include <cmath>

namespace dunel {

namespace {
const int64_t kEpochJulianDay = QDate(1899, 12, 30).toJulianDay();
constexpr int64_t kMsPerDay = 86400000;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
} // namespace

bool IsLeapYear(int year) { return (year % 4 == 0) && ((year % 100 != 0) || (year % 400 == 0)); }

int DaysInMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return (month == 2 && IsLeapYear(year)) ? 29 : days[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
    result = static_cast<double>(QDate(year, month, day).toJulianDay() - kEpochJulianDay);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result) {
    if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60 || msec < 0 || msec >= 1000)
        return false;
    result = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / MSecsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime r;
    if (!TryEncodeDate(year, month, day, r)) throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    return r;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
    TDateTime r;
    if (!TryEncodeTime(hour, minute, second, msec, r)) throw EConvertError(QStringLiteral("Invalid argument to time encode"));
    return r;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
    const TDateTime d = EncodeDate(year, month, day);
    const TDateTime t = EncodeTime(hour, minute, second, msec);
    return d >= 0 ? d + t : d - t;
}

int64_t DateTimeToMSecs(TDateTime value) {
    const double days = std::trunc(value);
    const int64_t frac = std::llround(std::fabs(value - days) * MSecsPerDay);
    return static_cast<int64_t>(days) * kMsPerDay + frac;
}

TDateTime MSecsToDateTime(int64_t msecs) {
    const int64_t days = FloorDiv(msecs, kMsPerDay);
    const int64_t rem = msecs - days * kMsPerDay;
    const double frac = static_cast<double>(rem) / MSecsPerDay;
    return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second, int& msec) {
    const int64_t ms = DateTimeToMSecs(value);
    const int64_t days = FloorDiv(ms, kMsPerDay);
    int64_t rem = ms - days * kMsPerDay;
    const QDate d = QDate::fromJulianDay(days + kEpochJulianDay);
    year = d.year();
    month = d.month();
    day = d.day();
    msec = static_cast<int>(rem % 1000);
    rem /= 1000;
    second = static_cast<int>(rem % 60);
    rem /= 60;
    minute = static_cast<int>(rem % 60);
    hour = static_cast<int>(rem / 60);
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    int h, n, s, z;
    DecodeDateTime(value, year, month, day, h, n, s, z);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
    int y, m, d;
    DecodeDateTime(value, y, m, d, hour, minute, second, msec);
}

int DayOfWeek(TDateTime value) {
    const int64_t days = FloorDiv(DateTimeToMSecs(value), kMsPerDay);
    // 1899-12-30 was a Saturday (7).
    return static_cast<int>(((days % 7) + 7 + 6) % 7) + 1;
}

TDateTime DateOf(TDateTime value) { return std::trunc(value); }
TDateTime TimeOf(TDateTime value) { return std::fabs(value - std::trunc(value)); }

TDateTime IncMilliSecond(TDateTime value, int64_t msecs) { return MSecsToDateTime(DateTimeToMSecs(value) + msecs); }

int64_t MilliSecondsBetween(TDateTime a, TDateTime b) {
    const int64_t d = DateTimeToMSecs(a) - DateTimeToMSecs(b);
    return d < 0 ? -d : d;
}

TDateTime FromQDateTime(const QDateTime& dt) {
    const QDate d = dt.date();
    const QTime t = dt.time();
    const int64_t days = d.toJulianDay() - kEpochJulianDay;
    return MSecsToDateTime(days * kMsPerDay + t.msecsSinceStartOfDay());
}

QDateTime ToQDateTime(TDateTime value, Qt::TimeSpec spec) {
    int y, m, d, h, n, s, z;
    DecodeDateTime(value, y, m, d, h, n, s, z);
    return QDateTime(QDate(y, m, d), QTime(h, n, s, z), spec);
}

TDateTime Now() { return FromQDateTime(QDateTime::currentDateTime()); }
TDateTime NowUTC() { return FromQDateTime(QDateTime::currentDateTimeUtc()); }
TDateTime Date() { return DateOf(Now()); }
TDateTime Time() { return TimeOf(Now()); }

int LocalUtcOffsetSecs(TDateTime localValue) {
    // A wall-clock time skipped by a daylight-saving change does not exist
    // (Qt makes it invalid, offset 0): take the offset in force before the change.
    QDateTime dt = ToQDateTime(localValue, Qt::LocalTime);
    for (int64_t back = 1; !dt.isValid() && back <= 50; ++back)
        dt = ToQDateTime(IncMilliSecond(localValue, -back * 1800000), Qt::LocalTime);
    return dt.offsetFromUtc();
}

} // namespace dunel

#include "foundation/datetime.h"

#include "foundation/exceptions.h"

#include <QTimeZone>
#include <cmath>

namespace dunel {

namespace {
const int64_t kEpochJulianDay = QDate(1899, 12, 30).toJulianDay();
constexpr int64_t kMsPerDay = 86400000;

int64_t FloorDiv(int64_t aDividend, int64_t aDivisor) { return aDividend / aDivisor - ((aDividend % aDivisor != 0) && ((aDividend < 0) != (aDivisor < 0))); }
} // namespace

bool IsLeapYear(int aYear) { return (aYear % 4 == 0) && ((aYear % 100 != 0) || (aYear % 400 == 0)); }

int DaysInMonth(int aYear, int aMonth) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (aMonth < 1 || aMonth > 12) return 0;
    return (aMonth == 2 && IsLeapYear(aYear)) ? 29 : days[aMonth - 1];
}

bool TryEncodeDate(int aYear, int aMonth, int aDay, TDateTime& aResult) {
    if (aYear < 1 || aYear > 9999 || aMonth < 1 || aMonth > 12 || aDay < 1 || aDay > DaysInMonth(aYear, aMonth)) return false;
    aResult = static_cast<double>(QDate(aYear, aMonth, aDay).toJulianDay() - kEpochJulianDay);
    return true;
}

bool TryEncodeTime(int aHour, int aMinute, int aSecond, int aMsec, TDateTime& aResult) {
    if (aHour < 0 || aHour >= 24 || aMinute < 0 || aMinute >= 60 || aSecond < 0 || aSecond >= 60 || aMsec < 0 || aMsec >= 1000)
        return false;
    aResult = (((aHour * 60.0 + aMinute) * 60.0 + aSecond) * 1000.0 + aMsec) / kMSecsPerDay;
    return true;
}

TDateTime EncodeDate(int aYear, int aMonth, int aDay) {
    TDateTime r;
    if (!TryEncodeDate(aYear, aMonth, aDay, r)) throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    return r;
}

TDateTime EncodeTime(int aHour, int aMinute, int aSecond, int aMsec) {
    TDateTime r;
    if (!TryEncodeTime(aHour, aMinute, aSecond, aMsec, r)) throw EConvertError(QStringLiteral("Invalid argument to time encode"));
    return r;
}

TDateTime EncodeDateTime(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond, int aMsec) {
    const TDateTime d = EncodeDate(aYear, aMonth, aDay);
    const TDateTime t = EncodeTime(aHour, aMinute, aSecond, aMsec);
    return d >= 0 ? d + t : d - t;
}

int64_t DateTimeToMSecs(TDateTime aValue) {
    const double days = std::trunc(aValue);
    const int64_t frac = std::llround(std::fabs(aValue - days) * kMSecsPerDay);
    return static_cast<int64_t>(days) * kMsPerDay + frac;
}

TDateTime MSecsToDateTime(int64_t aMsecs) {
    const int64_t days = FloorDiv(aMsecs, kMsPerDay);
    const int64_t rem = aMsecs - days * kMsPerDay;
    const double frac = static_cast<double>(rem) / kMSecsPerDay;
    return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

void DecodeDateTime(TDateTime aValue, int& aYear, int& aMonth, int& aDay, int& aHour, int& aMinute, int& aSecond, int& aMsec) {
    const int64_t ms = DateTimeToMSecs(aValue);
    const int64_t days = FloorDiv(ms, kMsPerDay);
    int64_t rem = ms - days * kMsPerDay;
    const QDate d = QDate::fromJulianDay(days + kEpochJulianDay);
    aYear = d.year();
    aMonth = d.month();
    aDay = d.day();
    aMsec = static_cast<int>(rem % 1000);
    rem /= 1000;
    aSecond = static_cast<int>(rem % 60);
    rem /= 60;
    aMinute = static_cast<int>(rem % 60);
    aHour = static_cast<int>(rem / 60);
}

void DecodeDate(TDateTime aValue, int& aYear, int& aMonth, int& aDay) {
    int h, n, s, z;
    DecodeDateTime(aValue, aYear, aMonth, aDay, h, n, s, z);
}

void DecodeTime(TDateTime aValue, int& aHour, int& aMinute, int& aSecond, int& aMsec) {
    int y, m, d;
    DecodeDateTime(aValue, y, m, d, aHour, aMinute, aSecond, aMsec);
}

int DayOfWeek(TDateTime aValue) {
    const int64_t days = FloorDiv(DateTimeToMSecs(aValue), kMsPerDay);
    // 1899-12-30 was a Saturday (7).
    return static_cast<int>(((days % 7) + 7 + 6) % 7) + 1;
}

TDateTime DateOf(TDateTime aValue) { return std::trunc(aValue); }
TDateTime TimeOf(TDateTime aValue) { return std::fabs(aValue - std::trunc(aValue)); }

TDateTime IncMilliSecond(TDateTime aValue, int64_t aMsecs) { return MSecsToDateTime(DateTimeToMSecs(aValue) + aMsecs); }

int64_t MilliSecondsBetween(TDateTime aLeft, TDateTime aRight) {
    const int64_t d = DateTimeToMSecs(aLeft) - DateTimeToMSecs(aRight);
    return d < 0 ? -d : d;
}

TDateTime FromQDateTime(const QDateTime& aDateTime) {
    const QDate d = aDateTime.date();
    const QTime t = aDateTime.time();
    const int64_t days = d.toJulianDay() - kEpochJulianDay;
    return MSecsToDateTime(days * kMsPerDay + t.msecsSinceStartOfDay());
}

QDateTime ToQDateTime(TDateTime aValue, Qt::TimeSpec aSpec) {
    int y, m, d, h, n, s, z;
    DecodeDateTime(aValue, y, m, d, h, n, s, z);
    return QDateTime(QDate(y, m, d), QTime(h, n, s, z), aSpec);
}

TDateTime Now() { return FromQDateTime(QDateTime::currentDateTime()); }
TDateTime NowUTC() { return FromQDateTime(QDateTime::currentDateTimeUtc()); }
TDateTime Date() { return DateOf(Now()); }
TDateTime Time() { return TimeOf(Now()); }

int LocalUtcOffsetSecs(TDateTime aLocalValue) {
    // A wall-clock time skipped by a daylight-saving change does not exist
    // (Qt makes it invalid, offset 0): take the offset in force before the change.
    QDateTime dt = ToQDateTime(aLocalValue, Qt::LocalTime);
    for (int64_t back = 1; !dt.isValid() && back <= 50; ++back)
        dt = ToQDateTime(IncMilliSecond(aLocalValue, -back * 1800000), Qt::LocalTime);
    return dt.offsetFromUtc();
}

} // namespace dunel

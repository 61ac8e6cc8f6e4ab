/*
 * Converts between TDateTime doubles, calendar fields, Qt date-times and Unix milliseconds, in UTC
 * and in local time. Whole milliseconds are the common ground: decoding, weekdays, differences and
 * zone conversions turn the double into an integer first, so rounding happens in one place and
 * negative values follow ordinary arithmetic. Local conversions add or subtract an offset that
 * TLocalZone looks up under its one lock; the other conversions need no zone at all.
 */
#include "foundation/datetime.h"

#include "foundation/exceptions.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>

namespace dunel {

namespace {
// Day zero of TDateTime as a Julian day number; subtracting it turns a QDate into whole days,
// 1900-01-01 giving 2.
const int64_t kEpochJulianDay = QDate(1899, 12, 30).toJulianDay();
// Integer counterpart of kMSecsPerDay, so that day arithmetic on int64_t stays exact.
constexpr int64_t kMsPerDay = 86400000;
// 1970-01-01 in milliseconds since 1899-12-30.
constexpr int64_t kUnixEpochMSecs = int64_t{25569} * kMsPerDay;

// C++ division rounds towards zero; this rounds down, so the remainder left for the time of day is
// not negative. One millisecond before the epoch gives day -1 with remainder 86399999, not day 0
// with remainder -1.
int64_t FloorDiv(int64_t aDividend, int64_t aDivisor) { return aDividend / aDivisor - ((aDividend % aDivisor != 0) && ((aDividend < 0) != (aDivisor < 0))); }
} // namespace

bool IsLeapYear(int aYear) { return (aYear % 4 == 0) && ((aYear % 100 != 0) || (aYear % 400 == 0)); }

int DaysInMonth(int aYear, int aMonth) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (aMonth < 1 || aMonth > 12) return 0;
    return (aMonth == 2 && IsLeapYear(aYear)) ? 29 : days[aMonth - 1];
}

bool TryEncodeDate(int aYear, int aMonth, int aDay, TDateTime& aResult) {
    // The month is tested before DaysInMonth is called, and aResult is left untouched on failure.
    if (aYear < 1 || aYear > 9999 || aMonth < 1 || aMonth > 12 || aDay < 1 || aDay > DaysInMonth(aYear, aMonth)) return false;
    aResult = static_cast<double>(QDate(aYear, aMonth, aDay).toJulianDay() - kEpochJulianDay);
    return true;
}

bool TryEncodeTime(int aHour, int aMinute, int aSecond, int aMsec, TDateTime& aResult) {
    if (aHour < 0 || aHour >= 24 || aMinute < 0 || aMinute >= 60 || aSecond < 0 || aSecond >= 60 || aMsec < 0 || aMsec >= 1000)
        return false;
    // The 60.0 factors keep the sum in floating point; 06:00 gives 21600000 / 86400000 = 0.25.
    aResult = (((aHour * 60.0 + aMinute) * 60.0 + aSecond) * 1000.0 + aMsec) / kMSecsPerDay;
    return true;
}

TDateTime EncodeDate(int aYear, int aMonth, int aDay) {
    TDateTime r;
    if (!TryEncodeDate(aYear, aMonth, aDay, r)) throw EConvertError(QStringLiteral("Недопустимые год, месяц или день даты!"));
    return r;
}

TDateTime EncodeTime(int aHour, int aMinute, int aSecond, int aMsec) {
    TDateTime r;
    if (!TryEncodeTime(aHour, aMinute, aSecond, aMsec, r)) throw EConvertError(QStringLiteral("Недопустимые часы, минуты, секунды или миллисекунды времени!"));
    return r;
}

TDateTime EncodeDateTime(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond, int aMsec) {
    const TDateTime d = EncodeDate(aYear, aMonth, aDay);
    const TDateTime t = EncodeTime(aHour, aMinute, aSecond, aMsec);
    // Before the epoch the time is still a forward fraction of its day, so it is subtracted: day
    // -1 at 06:00 is -1.25.
    return d >= 0 ? d + t : d - t;
}

int64_t DateTimeToMSecs(TDateTime aValue) {
    const double days = std::trunc(aValue);
    // Rounding to the nearest millisecond absorbs the double's error. A fraction just short of 1
    // may round to a full 86400000, which the sum below carries into the next day.
    const int64_t frac = std::llround(std::fabs(aValue - days) * kMSecsPerDay);
    return static_cast<int64_t>(days) * kMsPerDay + frac;
}

TDateTime MSecsToDateTime(int64_t aMsecs) {
    const int64_t days = FloorDiv(aMsecs, kMsPerDay);
    const int64_t rem = aMsecs - days * kMsPerDay;
    const double frac = static_cast<double>(rem) / kMSecsPerDay;
    // Mirrors EncodeDateTime: -64800000 splits into day -1 and remainder 21600000, giving -1.25.
    return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

void DecodeDateTime(TDateTime aValue, int& aYear, int& aMonth, int& aDay, int& aHour, int& aMinute, int& aSecond, int& aMsec) {
    // Fields come from the rounded milliseconds, so a time a hair before midnight moves the date
    // along with the clock.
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
    // Day 0 gives (0 + 7 + 6) % 7 + 1 = 7 and day 1 gives 1. The added 7 keeps the sum positive,
    // as days % 7 can be as low as -6.
    const int64_t days = FloorDiv(DateTimeToMSecs(aValue), kMsPerDay);
    // 1899-12-30 was a Saturday (7).
    return static_cast<int>(((days % 7) + 7 + 6) % 7) + 1;
}

// Truncating towards zero finds the right day on both sides of the epoch, because -1.25 belongs to
// day -1. Neither this nor TimeOf rounds to milliseconds.
TDateTime DateOf(TDateTime aValue) { return std::trunc(aValue); }
TDateTime TimeOf(TDateTime aValue) { return std::fabs(aValue - std::trunc(aValue)); }

// Adding a fraction to the double directly would run the clock backwards within a day before the
// epoch.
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

QDateTime ToQDateTime(TDateTime aValue) {
    int y, m, d, h, n, s, z;
    DecodeDateTime(aValue, y, m, d, h, n, s, z);
    return QDateTime(QDate(y, m, d), QTime(h, n, s, z), Qt::UTC);
}

// ---- local time ------------------------------------------------------------------

namespace {

// Guards every call into the C library's zone state (see the header).
class TLocalZone {
public:
    static TLocalZone& Instance() {
        static TLocalZone zone;
        return zone;
    }

    // The offset from UTC at a moment, in seconds east.
    int OffsetAt(int64_t aUnixSecs) {
        std::lock_guard lock(fLock);
        return OffsetAtLocked(aUnixSecs);
    }

    int OffsetOfWallClock(int64_t aWallSecs) {
        std::lock_guard lock(fLock);
        // The hour skipped in spring names no moment: the offset in force
        // before the change, found half an hour at a time.
        for (int64_t back = 0; back <= 50; ++back) {
            // Fifty half-hour steps reach back 25 hours, enough to pass even a whole skipped day.
            // In Berlin on 2024-03-31, 02:30 and 02:00 name no moment, and 01:30 gives 3600.
            int offset = 0;
            if (OffsetNamingAMoment(aWallSecs - back * 1800, offset)) return offset;
        }
        return OffsetAtLocked(aWallSecs);
    }

    void Reload() {
        std::lock_guard lock(fLock);
        tzset();
        fRead = true;
    }

private:
    // The caller must hold fLock. The mutex is not recursive, so calling OffsetAt from here would
    // deadlock.
    int OffsetAtLocked(int64_t aUnixSecs) {
        if (!fRead) {
            tzset();
            fRead = true;
        }
        const std::time_t t = static_cast<std::time_t>(aUnixSecs);
        std::tm local{};
        // localtime_r reads the zone tzset read and does not read it again.
        return localtime_r(&t, &local) ? static_cast<int>(local.tm_gmtoff) : 0;
    }

    // The offset under which the wall-clock time names a moment; of two
    // (the hour that comes twice in autumn) the larger, the earlier moment.
    // The moment lies within a day of the wall-clock time read as UTC, so
    // the offsets around it are all the candidates.
    bool OffsetNamingAMoment(int64_t aWallSecs, int& aOffset) {
        bool found = false;
        for (const int64_t probe : {aWallSecs - 86400, aWallSecs, aWallSecs + 86400}) {
            const int guess = OffsetAtLocked(probe);
            for (const int candidate : {guess, OffsetAtLocked(aWallSecs - guess)}) {
                // A candidate counts only if the moment it leads to really has that offset. For
                // 02:30 on 2024-10-27 in Berlin both 7200 and 3600 pass, and 7200 is kept.
                if (OffsetAtLocked(aWallSecs - candidate) != candidate || (found && candidate <= aOffset)) continue;
                aOffset = candidate;
                found = true;
            }
        }
        return found;
    }

    // Guards fRead as well as the C library calls.
    std::mutex fLock;
    bool fRead = false; // tzset has run
};

int64_t UnixNowMSecs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

TDateTime UnixMSecsToLocal(int64_t aUnixMSecs) {
    // Rounding down puts -1 ms into second -1, so moments before 1970 look up the right second.
    const int offset = TLocalZone::Instance().OffsetAt(FloorDiv(aUnixMSecs, 1000));
    return MSecsToDateTime(aUnixMSecs + int64_t{offset} * 1000 + kUnixEpochMSecs);
}

int LocalUtcOffsetSecs(TDateTime aLocalValue) {
    return TLocalZone::Instance().OffsetOfWallClock(FloorDiv(DateTimeToMSecs(aLocalValue) - kUnixEpochMSecs, 1000));
}

int64_t LocalToUnixMSecs(TDateTime aLocalValue) {
    // A repeated hour resolves to its first pass, so a moment in the second pass does not survive
    // the trip to local time and back.
    return DateTimeToMSecs(aLocalValue) - kUnixEpochMSecs - int64_t{LocalUtcOffsetSecs(aLocalValue)} * 1000;
}

void ReloadLocalZone() { TLocalZone::Instance().Reload(); }

QDateTime LocalQDateTime(int64_t aUnixMSecs) {
    return QDateTime::fromMSecsSinceEpoch(aUnixMSecs, Qt::OffsetFromUTC, TLocalZone::Instance().OffsetAt(FloorDiv(aUnixMSecs, 1000)));
}

QDateTime CurrentLocalQDateTime() { return LocalQDateTime(UnixNowMSecs()); }

TDateTime Now() { return UnixMSecsToLocal(UnixNowMSecs()); }
TDateTime NowUTC() { return MSecsToDateTime(UnixNowMSecs() + kUnixEpochMSecs); }
// Date and Time each read the clock anew; code that needs both should split a single Now(), or
// midnight may fall between the calls.
TDateTime Date() { return DateOf(Now()); }
TDateTime Time() { return TimeOf(Now()); }

} // namespace dunel

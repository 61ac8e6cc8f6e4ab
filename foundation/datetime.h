#pragma once
// TDateTime: days since 1899-12-30 as a double; the fraction is the time of
// day. Values before the epoch keep the time as a positive fraction of the
// day (-1.25 is 1899-12-29 06:00), as stored values count it.

#include <QDateTime>
#include <cstdint>

namespace dunel {

using TDateTime = double;

constexpr double kMSecsPerDay = 86400000.0;
constexpr double kSecsPerDay = 86400.0;
constexpr TDateTime kMinDateTime = -693593.0; // 0001-01-01
constexpr TDateTime kMaxDateTime = 2958465.99999;  // 9999-12-31 23:59:59.999

bool IsLeapYear(int aYear);
int DaysInMonth(int aYear, int aMonth);
bool TryEncodeDate(int aYear, int aMonth, int aDay, TDateTime& aResult);
bool TryEncodeTime(int aHour, int aMinute, int aSecond, int aMsec, TDateTime& aResult);
TDateTime EncodeDate(int aYear, int aMonth, int aDay);                  // EConvertError on an invalid date
TDateTime EncodeTime(int aHour, int aMinute, int aSecond, int aMsec);    // EConvertError on an invalid time
TDateTime EncodeDateTime(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond, int aMsec);
void DecodeDate(TDateTime aValue, int& aYear, int& aMonth, int& aDay);
void DecodeTime(TDateTime aValue, int& aHour, int& aMinute, int& aSecond, int& aMsec);
void DecodeDateTime(TDateTime aValue, int& aYear, int& aMonth, int& aDay, int& aHour, int& aMinute, int& aSecond, int& aMsec);
int DayOfWeek(TDateTime aValue); // 1 = Sunday … 7 = Saturday

TDateTime DateOf(TDateTime aValue);
TDateTime TimeOf(TDateTime aValue);
TDateTime IncMilliSecond(TDateTime aValue, int64_t aMsecs);
int64_t MilliSecondsBetween(TDateTime aLeft, TDateTime aRight);
// Milliseconds since the epoch of TDateTime, exact for the stored range.
int64_t DateTimeToMSecs(TDateTime aValue);
TDateTime MSecsToDateTime(int64_t aMsecs);

// Local wall-clock time; the date-time carries no zone.
TDateTime Now();
TDateTime Date();
TDateTime Time();
TDateTime NowUTC();

// Local time. Every conversion between UTC and the local wall clock goes
// through these, from any thread: the C library's zone state is not safe on
// two threads at once, and the lock it takes inside is one the thread
// sanitizer cannot see. One lock of ours guards each call into it; the zone
// is read (tzset) once, on first use, and again only by ReloadLocalZone.
// Nothing else of the program asks the C library or Qt for local time
// (no Qt::LocalTime, toLocalTime, currentDateTime or QFileInfo times, all
// of which read the zone again); the log's time stamps use localtime_r,
// which does not.
//
// Milliseconds since 1970-01-01 UTC as local wall-clock time.
TDateTime UnixMSecsToLocal(int64_t aUnixMSecs);
// The moment a local wall-clock time names, in milliseconds since 1970 UTC
// (with the offset LocalUtcOffsetSecs gives).
int64_t LocalToUnixMSecs(TDateTime aLocalValue);
// Offset from UTC in seconds of the local zone at a local wall-clock time.
// A time skipped by a daylight-saving change takes the offset in force
// before the change; a time that comes twice, the earlier moment's.
int LocalUtcOffsetSecs(TDateTime aLocalValue);
// Reads the zone (the TZ variable) again; for tests that change TZ.
void ReloadLocalZone();
// A moment as a Qt date-time on the local wall clock with its offset fixed
// (Qt::OffsetFromUTC), for Qt calls that want local time: date(), time(),
// toString and comparisons then need no zone. Instead of
// QDateTime::currentDateTime() and QFileInfo's times.
QDateTime LocalQDateTime(int64_t aUnixMSecs);
QDateTime CurrentLocalQDateTime();

// Conversions with QDateTime, zone-free: ToQDateTime gives the wall-clock
// fields as a UTC date-time, FromQDateTime takes the wall-clock fields of
// any date-time as given.
QDateTime ToQDateTime(TDateTime aValue);
TDateTime FromQDateTime(const QDateTime& aDateTime);

} // namespace dunel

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

// Conversions with QDateTime. ToQDateTime reads the value as local time
// (or as UTC with the second form).
QDateTime ToQDateTime(TDateTime aValue, Qt::TimeSpec aSpec = Qt::LocalTime);
TDateTime FromQDateTime(const QDateTime& aDateTime); // the wall-clock fields of dt as given
// Offset from UTC in seconds of the local zone at a local wall-clock time.
int LocalUtcOffsetSecs(TDateTime aLocalValue);

} // namespace dunel

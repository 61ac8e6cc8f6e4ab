#pragma once
// TDateTime: days since 1899-12-30 as a double; the fraction is the time of
// day. Values before the epoch keep the time as a positive fraction of the
// day (-1.25 is 1899-12-29 06:00), as stored values count it.

#include <QDateTime>
#include <cstdint>

namespace dunel {

using TDateTime = double;

constexpr double MSecsPerDay = 86400000.0;
constexpr double SecsPerDay = 86400.0;
constexpr TDateTime MinDateTime = -693593.0; // 0001-01-01
constexpr TDateTime MaxDateTime = 2958465.99999;  // 9999-12-31 23:59:59.999

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result);
TDateTime EncodeDate(int year, int month, int day);                  // EConvertError on an invalid date
TDateTime EncodeTime(int hour, int minute, int second, int msec);    // EConvertError on an invalid time
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second, int& msec);
int DayOfWeek(TDateTime value); // 1 = Sunday … 7 = Saturday

TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);
TDateTime IncMilliSecond(TDateTime value, int64_t msecs);
int64_t MilliSecondsBetween(TDateTime a, TDateTime b);
// Milliseconds since the epoch of TDateTime, exact for the stored range.
int64_t DateTimeToMSecs(TDateTime value);
TDateTime MSecsToDateTime(int64_t msecs);

// Local wall-clock time; the date-time carries no zone.
TDateTime Now();
TDateTime Date();
TDateTime Time();
TDateTime NowUTC();

// Conversions with QDateTime. ToQDateTime reads the value as local time
// (or as UTC with the second form).
QDateTime ToQDateTime(TDateTime value, Qt::TimeSpec spec = Qt::LocalTime);
TDateTime FromQDateTime(const QDateTime& dt); // the wall-clock fields of dt as given
// Offset from UTC in seconds of the local zone at a local wall-clock time.
int LocalUtcOffsetSecs(TDateTime localValue);

} // namespace dunel

#pragma once
// Locale-dependent and fixed format settings, and the number and date-time
// conversions that take them. Everything written to files, XML attributes or
// protocol texts uses FixedFormatSettings(), so it never depends on the
// user's locale.

#include "foundation/datetime.h"

#include <QString>
#include <QStringList>
#include <cstdint>

namespace dunel {

struct TFormatSettings {
    QChar DecimalSeparator = u'.';
    QChar ThousandSeparator = u',';
    QChar DateSeparator = u'.';
    QChar TimeSeparator = u':';
    QString ShortDateFormat = QStringLiteral("dd/MM/yyyy");
    QString LongDateFormat = QStringLiteral("d MMMM yyyy");
    QString ShortTimeFormat = QStringLiteral("hh:nn");
    QString LongTimeFormat = QStringLiteral("hh:nn:ss");
    QString TimeAMString = QStringLiteral("AM");
    QString TimePMString = QStringLiteral("PM");
    QStringList ShortMonthNames;  // 12 entries
    QStringList LongMonthNames;   // 12 entries
    QStringList ShortDayNames;    // 7 entries, Sunday first
    QStringList LongDayNames;     // 7 entries, Sunday first
};

// The user's locale as it is at the time of the call.
TFormatSettings LocaleFormatSettings();
// The process-wide settings of the user's locale, taken once.
const TFormatSettings& DefaultFormatSettings();
// The locale's settings with '.' as decimal and date separator, ':' as time
// separator, "dd/MM/yyyy" and "hh:nn:ss.zzz" as the short formats.
const TFormatSettings& FixedFormatSettings();
// The program's Russian format of dates and times on screen, whatever the
// system's locale: "14.12.2026", "17:17:14", Russian month and day names.
// The date-time texts below use it unless told otherwise.
const TFormatSettings& DisplayFormatSettings();

// The messages of the conversion errors, which reach the user: "Значение
// 'abc' не является числом!", "... целым числом!", "... временем!",
// "... датой и временем!".
QString NotANumberMessage(const QString& aText);
QString NotAnIntegerMessage(const QString& aText);
QString NotATimeMessage(const QString& aText);
QString NotADateTimeMessage(const QString& aText);

// Integers.
QString IntToStr(int64_t aValue);
QString IntToHex(uint64_t aValue, int aDigits);
// Accepts an optional sign, decimal digits, or hex with "$", "0x" or "x".
bool TryStrToInt(const QString& aText, int32_t& aValue);
bool TryStrToInt64(const QString& aText, int64_t& aValue);
int32_t StrToInt(const QString& aText);     // EConvertError NotAnIntegerMessage
int64_t StrToInt64(const QString& aText);
int32_t StrToIntDef(const QString& aText, int32_t aDefault);
int64_t StrToInt64Def(const QString& aText, int64_t aDefault);

// Floating point. General format: up to `precision` significant digits,
// scientific notation only where the fixed form would not fit.
QString FloatToStr(double aValue, const TFormatSettings& aSettings = FixedFormatSettings());
QString FloatToStrGeneral(double aValue, int aPrecision, const TFormatSettings& aSettings);
QString FloatToStrFixed(double aValue, int aDecimals, const TFormatSettings& aSettings, bool aThousands = false);
QString FloatToStrExponent(double aValue, int aPrecision, int aExpDigits, const TFormatSettings& aSettings);
bool TryStrToFloat(const QString& aText, double& aValue, const TFormatSettings& aSettings = FixedFormatSettings());
double StrToFloat(const QString& aText, const TFormatSettings& aSettings = FixedFormatSettings()); // EConvertError NotANumberMessage
double StrToFloatDef(const QString& aText, double aDefault, const TFormatSettings& aSettings = FixedFormatSettings());

// Date-time text with Delphi format specifiers (d dd ddd dddd ddddd m mm mmm
// mmmm yy yyyy h hh n nn s ss z zzz t tt c am/pm ampm / : and quoted text).
// Shown on screen, a local date-time is written as DateTimeToStr writes it:
// "14.12.2026 17:17:14" (the time left out at midnight).
QString FormatDateTime(const QString& aFormat, TDateTime aValue, const TFormatSettings& aSettings = DisplayFormatSettings());
QString DateToStr(TDateTime aValue, const TFormatSettings& aSettings = DisplayFormatSettings());
QString TimeToStr(TDateTime aValue, const TFormatSettings& aSettings = DisplayFormatSettings());
QString DateTimeToStr(TDateTime aValue, const TFormatSettings& aSettings = DisplayFormatSettings());

} // namespace dunel

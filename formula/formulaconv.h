#pragma once
// Text conversions that the full engine's built-ins need and the foundation
// does not have: numbers written by a picture (FORMAT), by a format with one
// floating-point conversion (FORMATF), and date-times read from text (DATE).
// All take the format settings to use; none ever hands text to printf.

#include "foundation/datetime.h"

#include <QString>

namespace dunel {

struct TFormatSettings;

// aValue written by a picture, in up to three sections separated by ";"
// (positive; negative; zero; an empty section falls back to the first):
//   0      a digit, or 0 where the number has none
//   #      a digit, or nothing
//   .      the decimal separator (the first one counts)
//   ,      thousand separators in the integer part
//   E+ E- e+ e-  scientific notation, the exponent as wide as the 0s after
//          it; "+" always writes the exponent's sign, "-" only a minus
//   '…' "…"  text as it is; any other character stands for itself
// The number is rounded to the decimals the picture has. An empty picture,
// or a value of 1E18 or more in a picture without an exponent, writes the
// general format; values that are not finite write "NAN", "INF", "-INF".
QString FormatFloat(const QString& aFormat, double aValue, const TFormatSettings& aSettings);

// aValue written by aFormat, which holds literal text, "%%" and exactly one
// floating-point conversion "%" [-] [width] [.precision] and one of e f g n
// (width and precision up to 999). Anything else raises FormulaException.
QString FormatF(const QString& aFormat, double aValue, const TFormatSettings& aSettings);

// A date, a time, or a date and a blank and a time, read by the settings:
// the date's numbers in the order of ShortDateFormat, separated by
// DateSeparator (a missing year is the current one, a year of one or two
// digits falls within 50 years of now); the time as hours, minutes and
// optional seconds and milliseconds separated by TimeSeparator and ".",
// with TimeAMString or TimePMString after it for a 12-hour clock.
bool TryStrToDateTime(const QString& aText, TDateTime& aValue, const TFormatSettings& aSettings);

} // namespace dunel

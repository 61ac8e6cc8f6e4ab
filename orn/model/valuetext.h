#pragma once
// The text forms of parameter values: the integer text that users and
// packages type, the numbers that the data model reads and writes in its
// own texts, and the display format of a floating-point value.
//
// Display formats come from firmware packages, so they are outside input:
// FormatFloatValue reads them with a parser of its own that knows exactly
// one floating-point conversion and nothing else, and the value never goes
// near a C formatting routine.
//
// Every routine here is a pure function; any thread.

#include <QString>
#include <cstdint>

namespace dunel {

struct TFormatSettings;

// The integer text rule: leading blanks, an optional sign, then decimal
// digits within the signed 32-bit range, or up to 8 hexadecimal digits
// after "$", "x", "X", "0x" or "0X" taken as the raw 32-bit pattern
// ("$FFFFFFFF" is -1). Returns 0 and sets aValue on success; otherwise
// returns the 1-based position where reading stopped (1 for an empty
// text, one past the end when the text ends too early) and leaves aValue.
int32_t ParseIntegerText(const QString& aText, int32_t& aValue);

// A number written with "." or "," as the decimal separator, whatever the
// user's locale.
bool TryValueTextToFloat(const QString& aText, double& aValue);
// EConvertError for a text that is no number.
double ValueTextToFloat(const QString& aText);

// aValue through the display format aFormat: literal text ("%%" for a
// percent sign) around exactly one conversion
//   %[0:][-][width][.precision]type   type f, e, g, n or m, either case
// (f fixed, e exponent, g general, n fixed with thousands, m the money
// form of the user's locale). Numbers use aSettings' separators. Anything
// else, no conversion or a second one, a width or precision above 255,
// raises EConvertError "Format '<fmt>' invalid or incompatible with
// argument".
QString FormatFloatValue(const QString& aFormat, double aValue, const TFormatSettings& aSettings);

} // namespace dunel

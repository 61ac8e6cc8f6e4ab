#pragma once
// Colours as property values hold them, without the windowing toolkit:
// colours are 0x00BBGGRR integers, values with the high bit set are system
// colours (0x80000000 + index), kColorNone (0x1FFFFFFF) means no colour and
// kColorDefault (0x20000000) the default colour. Stored files also hold the
// toolkit's colour names ("clRed", "clBtnFace").
//
// System colours take their current value from the palette, which only the
// visual layer knows: it installs a resolver at start-up. Without one, a
// system colour is written by its name, which reads back as the same colour.

#include <QString>
#include <cstdint>

namespace dunel {

using TColor = int32_t;

constexpr TColor kColorNone = 0x1FFFFFFF;
constexpr TColor kColorDefault = 0x20000000;

// The colour-text rule of property values: "#RGB" (each digit doubled) or
// "#RRGGBB", red first; "#" with another number of digits and the empty text
// give kColorNone; "$..." is the value as it stands in hexadecimal; else a
// colour name or an integer. Anything else raises EConvertError.
TColor ColorFromText(const QString& aText);
// "#RRGGBB" in upper-case digits, system colours resolved first.
QString ColorToHtmlText(TColor aColor);
// The colour's name when it has one, else "$" and eight lower-case digits.
QString ColorToIdentText(TColor aColor);
// The value of a colour name (letters a-z compared without case).
bool ColorFromIdent(const QString& aIdent, TColor& aColor);
bool ColorToIdent(TColor aColor, QString& aIdent);

// A system colour as its current 0x00BBGGRR value; installed by the visual
// layer (nullptr removes it). Called from any thread.
using TSystemColorResolver = TColor (*)(TColor aColor);
void SetSystemColorResolver(TSystemColorResolver aResolver);

} // namespace dunel

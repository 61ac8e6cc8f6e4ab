#pragma once
// Texts kept in controller memory: the system's ANSI code page (CP1251),
// one byte per character, 0x00 or 0xFF ending the text. A text byte 0xFF
// travels as 0x01 so that it cannot end the text.

#include "foundation/types.h"

#include <QString>

namespace dunel {

// Encodes the text (EConvertError for a character CP1251 lacks), maps 0xFF
// to 0x01 and appends aPad until aMinLength is reached; never cuts.
TBytes AnsiStringToBytes(const QString& aText, int aMinLength, uint8_t aPad);
// Cuts at the first 0x00 or 0xFF, maps 0x01 back to 0xFF and decodes.
QString BytesToAnsiString(const TBytes& aBytes);

} // namespace dunel

/*
 * Converts text to and from its byte form in controller memory; a 0x01 character in the text comes
 * back as 0xFF.
 */
#include "orn/model/ansitext.h"

#include "foundation/dataparts.h"
#include "foundation/streamutils.h"

#include <algorithm>

namespace dunel {

TBytes AnsiStringToBytes(const QString& aText, int aMinLength, uint8_t aPad) {
    TBytes bytes = EncodeText(aText, kAnsiEncoding);
    std::replace(bytes.begin(), bytes.end(), uint8_t{0xFF}, uint8_t{0x01});
    if (aMinLength > 0 && bytes.size() < static_cast<size_t>(aMinLength)) bytes.resize(static_cast<size_t>(aMinLength), aPad);
    return bytes;
}

QString BytesToAnsiString(const TBytes& aBytes) {
    TBytes bytes = aBytes;
    // Cut before mapping back, or a restored 0xFF would end the text at its own letter.
    CutAtAnyByte(bytes, {0x00, 0xFF});
    std::replace(bytes.begin(), bytes.end(), uint8_t{0x01}, uint8_t{0xFF});
    return DecodeText(bytes, kAnsiEncoding);
}

} // namespace dunel

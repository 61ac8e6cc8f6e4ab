#pragma once
// Length-prefixed fields on any stream, the bricks of the stored binary
// formats (named-stream containers, restore points, data files, history).
// Lengths are little-endian and stand directly before the bytes they count:
//   short string  1-byte length, bytes      long string  2-byte length, bytes
//   byte array    2-byte length, bytes      nested stream 8-byte signed length, bytes
// Strings are UTF-8 unless the caller names another encoding, without BOM.
// Each routine works at the stream's position and leaves it after the field.

#include "foundation/streams.h"
#include "foundation/types.h"

#include <QString>
#include <QtEndian>

namespace dunel {

// Encoding names as Qt knows them; nullptr means UTF-8.
inline constexpr const char* kAnsiEncoding = "windows-1251"; // the system's ANSI code page

// Text to bytes; EConvertError when a character has no code in the encoding,
// so nothing is stored as '?' unnoticed.
TBytes EncodeText(const QString& aText, const char* aEncoding = nullptr);
QString DecodeText(const uint8_t* aData, size_t aSize, const char* aEncoding = nullptr);
inline QString DecodeText(const TBytes& aBytes, const char* aEncoding = nullptr) {
    return DecodeText(aBytes.data(), aBytes.size(), aEncoding);
}

// Writers raise "Max length is %d" (255 or 65,535) before writing anything
// when the field cannot hold the value. Readers raise EReadError when the
// stream ends inside a field, and never allocate more than what remains.
void WriteStr8(TStream& aStream, const QString& aText, const char* aEncoding = nullptr);
QString ReadStr8(TStream& aStream, const char* aEncoding = nullptr);
void WriteStr16(TStream& aStream, const QString& aText, const char* aEncoding = nullptr);
QString ReadStr16(TStream& aStream, const char* aEncoding = nullptr);
void WriteBytes16(TStream& aStream, const TBytes& aBytes);
TBytes ReadBytes16(TStream& aStream);

// The whole of aStream from its beginning, wherever it stands, in 1 MiB
// chunks, into aTarget.
void WriteStream(TStream& aTarget, TStream* aStream);
// Appends the nested stream's bytes read from aSource at aStream's position;
// a length of 0 or less copies nothing.
void ReadStream(TStream& aSource, TStream* aStream);

// Little-endian integers, exact reads (EReadError).
template <typename T>
void WriteLE(TStream& aStream, T aValue) {
    const T le = qToLittleEndian(aValue);
    aStream.WriteBuffer(&le, sizeof le);
}
template <typename T>
T ReadLE(TStream& aStream) {
    T le;
    aStream.ReadBuffer(&le, sizeof le);
    return qFromLittleEndian(le);
}

} // namespace dunel

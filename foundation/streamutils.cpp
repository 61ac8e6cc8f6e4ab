/*
 * Turns text, byte arrays and whole streams into length-prefixed fields and back. Text is first
 * encoded by a converter made for that call, then WriteCounted checks the byte count and writes
 * prefix and bytes; reading takes the same steps backwards. Nothing in a field records its kind,
 * so it must be read with the prefix width and encoding it was written with. Nested streams go
 * through CopyFrom instead of a byte array.
 */
#include "foundation/streamutils.h"

#include "foundation/format.h"
#include "foundation/utils.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace dunel {

namespace {

const char* EncodingName(const char* aEncoding) { return aEncoding ? aEncoding : "UTF-8"; }

// UTF-8, the common case, without a look-up by name.
template <typename Converter>
Converter MakeConverter(const char* aEncoding) {
    // Stateless makes a character cut off at the end of the input an error instead of a state kept
    // for a next call.
    Converter converter = aEncoding ? Converter(aEncoding, QStringConverter::Flag::Stateless)
                                   : Converter(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // A null aEncoding never reaches this message, because the built-in UTF-8 converter is valid.
    if (!converter.isValid()) throw EConvertError(Format(QStringLiteral("Unknown text encoding \"%s\"!"), {aEncoding}));
    return converter;
}

[[noreturn]] void RaiseMaxLength(int64_t aLimit) {
    throw Exception(Format(QStringLiteral("Max length is %d"), {aLimit}));
}

void WriteCounted(TStream& aStream, const TBytes& aBytes, int aLengthBytes) {
    // One length byte gives 256 - 1 = 255, two give 65,535.
    const int64_t limit = (int64_t{1} << (8 * aLengthBytes)) - 1;
    if (static_cast<int64_t>(aBytes.size()) > limit) RaiseMaxLength(limit);
    if (aLengthBytes == 1) WriteLE<uint8_t>(aStream, static_cast<uint8_t>(aBytes.size()));
    else WriteLE<uint16_t>(aStream, static_cast<uint16_t>(aBytes.size()));
    aStream.WriteBytes(aBytes);
}

TBytes ReadCounted(TStream& aStream, int aLengthBytes) {
    const int64_t n = aLengthBytes == 1 ? ReadLE<uint8_t>(aStream) : ReadLE<uint16_t>(aStream);
    return aStream.ReadBytes(n);
}

} // namespace

TBytes EncodeText(const QString& aText, const char* aEncoding) {
    auto encoder = MakeConverter<QStringEncoder>(aEncoding);
    // encode returns a lazy result that is converted only on becoming a QByteArray; kept as auto,
    // it would leave hasError with nothing to report.
    const QByteArray bytes = encoder.encode(aText);
    if (encoder.hasError())
        throw EConvertError(Format(QStringLiteral("Text has characters that %s cannot represent!"), {EncodingName(aEncoding)}));
    return TBytes(bytes.begin(), bytes.end());
}

// Unlike EncodeText, this does not ask hasError: malformed bytes become replacement characters, so
// the text may need more bytes when written back.
QString DecodeText(const uint8_t* aData, size_t aSize, const char* aEncoding) {
    auto decoder = MakeConverter<QStringDecoder>(aEncoding);
    return decoder.decode(QByteArrayView(aData, static_cast<qsizetype>(aSize)));
}

void WriteStr8(TStream& aStream, const QString& aText, const char* aEncoding) {
    WriteCounted(aStream, EncodeText(aText, aEncoding), 1);
}

QString ReadStr8(TStream& aStream, const char* aEncoding) { return DecodeText(ReadCounted(aStream, 1), aEncoding); }

void WriteStr16(TStream& aStream, const QString& aText, const char* aEncoding) {
    WriteCounted(aStream, EncodeText(aText, aEncoding), 2);
}

QString ReadStr16(TStream& aStream, const char* aEncoding) { return DecodeText(ReadCounted(aStream, 2), aEncoding); }

void WriteBytes16(TStream& aStream, const TBytes& aBytes) { WriteCounted(aStream, aBytes, 2); }

TBytes ReadBytes16(TStream& aStream) { return ReadCounted(aStream, 2); }

void WriteStream(TStream& aTarget, TStream* aStream) {
    CheckAssigned(aStream, QString::fromLatin1(aTarget.ClassName()) + QStringLiteral(".WriteStream"), QStringLiteral("aStream"));
    const int64_t size = aStream->Size();
    WriteLE<int64_t>(aTarget, size);
    if (size > 0) aTarget.CopyFrom(*aStream, 0);
}

void ReadStream(TStream& aSource, TStream* aStream) {
    CheckAssigned(aStream, QString::fromLatin1(aSource.ClassName()) + QStringLiteral(".ReadStream"), QStringLiteral("aStream"));
    const int64_t size = ReadLE<int64_t>(aSource);
    // Has to return before CopyFrom, where a count of 0 stands for the whole source, as
    // WriteStream uses it.
    if (size <= 0) return;
    // A damaged length must not grow the target before the read fails.
    if (size > aSource.Remaining()) RaiseStreamReadError();
    aStream->CopyFrom(aSource, size);
}

} // namespace dunel

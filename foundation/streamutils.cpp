#include "foundation/streamutils.h"

#include "foundation/format.h"
#include "foundation/utils.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace dunel {

namespace {

const char* EncodingName(const char* encoding) { return encoding ? encoding : "UTF-8"; }

// UTF-8, the common case, without a look-up by name.
template <typename Converter>
Converter MakeConverter(const char* encoding) {
    Converter converter = encoding ? Converter(encoding, QStringConverter::Flag::Stateless)
                                   : Converter(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    if (!converter.isValid()) throw EConvertError(Format(QStringLiteral("Unknown text encoding \"%s\"!"), {encoding}));
    return converter;
}

[[noreturn]] void RaiseMaxLength(int64_t limit) {
    throw Exception(Format(QStringLiteral("Max length is %d"), {limit}));
}

void WriteCounted(TStream& stream, const TBytes& bytes, int lengthBytes) {
    const int64_t limit = (int64_t{1} << (8 * lengthBytes)) - 1;
    if (static_cast<int64_t>(bytes.size()) > limit) RaiseMaxLength(limit);
    if (lengthBytes == 1) WriteLE<uint8_t>(stream, static_cast<uint8_t>(bytes.size()));
    else WriteLE<uint16_t>(stream, static_cast<uint16_t>(bytes.size()));
    stream.WriteBytes(bytes);
}

TBytes ReadCounted(TStream& stream, int lengthBytes) {
    const int64_t n = lengthBytes == 1 ? ReadLE<uint8_t>(stream) : ReadLE<uint16_t>(stream);
    return stream.ReadBytes(n);
}

} // namespace

TBytes EncodeText(const QString& text, const char* encoding) {
    auto encoder = MakeConverter<QStringEncoder>(encoding);
    const QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        throw EConvertError(Format(QStringLiteral("Text has characters that %s cannot represent!"), {EncodingName(encoding)}));
    return TBytes(bytes.begin(), bytes.end());
}

QString DecodeText(const uint8_t* data, size_t size, const char* encoding) {
    auto decoder = MakeConverter<QStringDecoder>(encoding);
    return decoder.decode(QByteArrayView(data, static_cast<qsizetype>(size)));
}

void WriteStr8(TStream& stream, const QString& text, const char* encoding) {
    WriteCounted(stream, EncodeText(text, encoding), 1);
}

QString ReadStr8(TStream& stream, const char* encoding) { return DecodeText(ReadCounted(stream, 1), encoding); }

void WriteStr16(TStream& stream, const QString& text, const char* encoding) {
    WriteCounted(stream, EncodeText(text, encoding), 2);
}

QString ReadStr16(TStream& stream, const char* encoding) { return DecodeText(ReadCounted(stream, 2), encoding); }

void WriteBytes16(TStream& stream, const TBytes& bytes) { WriteCounted(stream, bytes, 2); }

TBytes ReadBytes16(TStream& stream) { return ReadCounted(stream, 2); }

void WriteStream(TStream& stream, TStream* aStream) {
    CheckAssigned(aStream, QString::fromLatin1(stream.ClassName()) + QStringLiteral(".WriteStream"), QStringLiteral("aStream"));
    const int64_t size = aStream->Size();
    WriteLE<int64_t>(stream, size);
    if (size > 0) stream.CopyFrom(*aStream, 0);
}

void ReadStream(TStream& stream, TStream* aStream) {
    CheckAssigned(aStream, QString::fromLatin1(stream.ClassName()) + QStringLiteral(".ReadStream"), QStringLiteral("aStream"));
    const int64_t size = ReadLE<int64_t>(stream);
    if (size <= 0) return;
    // A damaged length must not grow the target before the read fails.
    if (size > stream.Remaining()) throw EReadError(QStringLiteral("Stream read error"));
    aStream->CopyFrom(stream, size);
}

} // namespace dunel

#include "orn/firmware/firmwareutils.h"

#include "foundation/format.h"
#include "foundation/streamutils.h"
#include "foundation/xml/xmldocument.h"
#include "orn/firmware/crypt.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <zlib.h>

namespace dunel {

namespace {

[[noreturn]] void RaiseCorrupt(const char* aWhat) {
    throw EFirmwareDataError(Format(QStringLiteral("Corrupt compressed data: %s!"), {aWhat}));
}

int32_t CheckedBlockLength(TStream& aStream) {
    const int32_t length = ReadLE<int32_t>(aStream);
    if (length < 0 || length > aStream.Remaining()) throw EReadError(QStringLiteral("Stream read error"));
    return length;
}

} // namespace

TBytes ZlibDeflate(const uint8_t* aData, size_t aSize) {
    if (aSize > std::numeric_limits<uLong>::max() / 2) throw EFirmwareDataError(QStringLiteral("Block too large to compress!"));
    uLongf size = compressBound(static_cast<uLong>(aSize));
    TBytes packed(size);
    if (compress2(packed.data(), &size, aData, static_cast<uLong>(aSize), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw EFirmwareDataError(QStringLiteral("Block compression failed!"));
    packed.resize(size);
    return packed;
}

TBytes ZlibInflate(const uint8_t* aData, size_t aSize, int64_t aMaxSize) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw EFirmwareDataError(QStringLiteral("Block decompression failed!"));
    TBytes out;
    // XML compresses about eight to one; the buffer doubles from there.
    out.resize(static_cast<size_t>(std::clamp<int64_t>(static_cast<int64_t>(aSize) * 8, 4096, aMaxSize + 1)));
    size_t done = 0;
    size_t inputLeft = aSize;
    const uint8_t* input = aData;
    int rc = Z_OK;
    while (true) {
        if (z.avail_in == 0 && inputLeft > 0) {
            const size_t n = std::min<size_t>(inputLeft, std::numeric_limits<uInt>::max());
            z.next_in = const_cast<Bytef*>(input);
            z.avail_in = static_cast<uInt>(n);
            input += n;
            inputLeft -= n;
        }
        if (done == out.size()) {
            if (static_cast<int64_t>(done) > aMaxSize) break;
            out.resize(static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(out.size()) * 2, aMaxSize + 1)));
        }
        const size_t room = std::min<size_t>(out.size() - done, std::numeric_limits<uInt>::max());
        z.next_out = out.data() + done;
        z.avail_out = static_cast<uInt>(room);
        rc = inflate(&z, Z_NO_FLUSH);
        done += room - z.avail_out;
        if (rc != Z_OK) break;
        if (z.avail_in == 0 && inputLeft == 0 && z.avail_out != 0) {
            rc = Z_BUF_ERROR; // the input ended inside the stream
            break;
        }
    }
    const char* message = z.msg;
    inflateEnd(&z);
    if (static_cast<int64_t>(done) > aMaxSize)
        throw EFirmwareDataError(Format(QStringLiteral("Block inflates beyond %d bytes!"), {aMaxSize}));
    if (rc == Z_BUF_ERROR) RaiseCorrupt("unexpected end");
    if (rc != Z_STREAM_END) RaiseCorrupt(message ? message : "unknown error");
    out.resize(done);
    return out;
}

TBytes ReadBlockBytes(TStream& aStream, ICrypt* aCrypt) {
    const int32_t length = CheckedBlockLength(aStream);
    TBytes packed = aStream.ReadBytes(length);
    if (aCrypt) aCrypt->DecryptMem(packed.data(), length);
    return ZlibInflate(packed.data(), packed.size(), kMaxXmlBlockSize);
}

void WriteBlockBytes(TStream& aStream, const TBytes& aBytes, ICrypt* aCrypt) {
    TBytes packed = ZlibDeflate(aBytes.data(), aBytes.size());
    if (packed.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw EFirmwareDataError(QStringLiteral("Block too large to compress!"));
    const int32_t length = static_cast<int32_t>(packed.size());
    if (aCrypt) aCrypt->EncryptMem(packed.data(), length);
    WriteLE<int32_t>(aStream, length);
    aStream.WriteBuffer(packed.data(), length);
}

void ReadXmlBlock(const ILyxXmlDocumentPtr& aDocument, TStream& aStream, ICrypt* aCrypt) {
    const TBytes text = ReadBlockBytes(aStream, aCrypt);
    aDocument->Load(std::make_shared<TMemoryLoader>(text.data(), static_cast<int64_t>(text.size()), true, QStringList(),
                                                    kPackageXmlLimits));
}

TBytes XmlDocumentBytes(const ILyxXmlDocumentPtr& aDocument) {
    TMemoryStream text;
    aDocument->Save(std::make_shared<TStreamSaver>(text, QStringConverter::Utf8, QStringLiteral("\r\n"), QStringLiteral("  ")));
    return text.TakeBytes();
}

void WriteXmlBlock(const ILyxXmlDocumentPtr& aDocument, TStream& aStream, ICrypt* aCrypt) {
    WriteBlockBytes(aStream, XmlDocumentBytes(aDocument), aCrypt);
}

void SkipBlock(TStream& aStream) {
    const int32_t length = CheckedBlockLength(aStream);
    aStream.Seek(length, TSeekOrigin::soCurrent);
}

// ---- Base64 ---------------------------------------------------------------------------

QString EncodeBase64Lines(const TBytes& aBytes) {
    const QByteArray plain = QByteArray::fromRawData(reinterpret_cast<const char*>(aBytes.data()), static_cast<qsizetype>(aBytes.size()))
                                 .toBase64();
    QString text;
    text.reserve(plain.size() + plain.size() / 76 * 2);
    for (qsizetype i = 0; i < plain.size(); i += 76) {
        if (i > 0) text += QStringLiteral("\r\n");
        text += QLatin1String(plain.constData() + i, std::min<qsizetype>(76, plain.size() - i));
    }
    return text;
}

namespace {

// The text without blanks and line breaks, as Latin-1 bytes; false when it
// holds a character beyond Latin-1.
bool Base64Text(const QString& aText, QByteArray& aOut) {
    aOut.reserve(aText.size());
    for (QChar c : aText) {
        if (c == u'\r' || c == u'\n' || c == u' ' || c == u'\t') continue;
        if (c.unicode() > 0xFF) return false;
        aOut += static_cast<char>(c.unicode());
    }
    return true;
}

} // namespace

TBytes DecodeBase64Lines(const QString& aText) {
    // Qt's lenient decoding skips every character outside the alphabet, line
    // breaks included (and what Latin-1 cannot hold turns into '?').
    const QByteArray bytes = QByteArray::fromBase64(aText.toLatin1());
    return TBytes(bytes.begin(), bytes.end());
}

bool TryDecodeBase64Lines(const QString& aText, TBytes& aBytes) {
    QByteArray text;
    if (!Base64Text(aText, text)) return false;
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return false;
    aBytes.assign(result.decoded.begin(), result.decoded.end());
    return true;
}

// ---- file names -------------------------------------------------------------------------

QString ChangeFileExt(const QString& aFileName, const QString& aExtension) {
    const qsizetype dot = aFileName.lastIndexOf(u'.');
    const qsizetype slash = std::max(aFileName.lastIndexOf(u'/'), aFileName.lastIndexOf(u'\\'));
    if (dot < 0 || dot < slash) return aFileName + aExtension;
    return aFileName.left(dot) + aExtension;
}

QString PackageFileName(const QString& aID, const QString& aExtension) {
    bool plain = !aID.isEmpty() && aID != QLatin1String(".") && aID != QLatin1String("..");
    for (QChar c : aID) plain = plain && c != u'/' && c != u'\\' && c.unicode() >= 32;
    const QString name = ChangeFileExt(aID, aExtension);
    if (!plain || name == QLatin1String(".") || name == QLatin1String(".."))
        throw EFirmwareFileName(Format(QStringLiteral("Идентификатор прошивки \"%s\" не может быть именем файла!"), {aID}));
    return name;
}

QString FindFileNoCase(const QString& aFolder, const QString& aName) {
    QDir dir(aFolder);
    const QString exact = dir.filePath(aName);
    if (QFile::exists(exact)) return exact;
    QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : names)
        if (name.compare(aName, Qt::CaseInsensitive) == 0) return dir.filePath(name);
    return QString();
}

QString PackageFilePath(const QString& aFolder, const QString& aID, const QString& aExtension) {
    const QString name = PackageFileName(aID, aExtension);
    const QString found = FindFileNoCase(aFolder, name);
    return found.isEmpty() ? QDir(aFolder).filePath(name) : found;
}

TDateTime FileWriteTimeSeconds(const QString& aFileName) {
    struct stat st {};
    if (::stat(QFile::encodeName(aFileName).constData(), &st) != 0) {
        const int error = errno;
        throw EFOpenError(Format(QStringLiteral("Cannot open file \"%s\". %s"), {aFileName, QString::fromLocal8Bit(std::strerror(error))}));
    }
    return FromQDateTime(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(st.st_mtim.tv_sec), Qt::LocalTime));
}

TDateTime TruncToSeconds(TDateTime aValue) {
    const int64_t msecs = DateTimeToMSecs(aValue);
    return MSecsToDateTime(msecs - msecs % 1000);
}

QString AttrOrEmpty(const ILyxXmlNodePtr& aNode, const QString& aName) {
    return aNode->HasAttribute(aName) ? aNode->GetAttrs(aName) : QString();
}

} // namespace dunel

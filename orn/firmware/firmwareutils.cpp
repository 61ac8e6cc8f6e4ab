/*
 * Turns package blocks into bytes or XML and back, and holds the Base64, file name and time
 * helpers around that. A block is a 32-bit little-endian length followed by a zlib stream,
 * enciphered when a cipher is given. Reading checks the length, deciphers, inflates under a size
 * limit and then parses; writing runs the same steps backwards. The two directions must stay
 * mirror images and share their limits, or a package that was saved could not be opened again.
 */
#include "orn/firmware/firmwareutils.h"

#include "foundation/format.h"
#include "foundation/streamutils.h"
#include "foundation/systemerror.h"
#include "foundation/xml/xmldocument.h"
#include "foundation/xml/xmltext.h"
#include "orn/firmware/crypt.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <zlib.h>

namespace dunel {

namespace {

// Memory from realloc has to go back through free; the default deleter would use delete.
struct TFreeBytes {
    void operator()(uint8_t* aData) const { std::free(aData); }
};
// Bytes from malloc: grown with realloc and never zero-filled, since every
// byte used is written first.
using TRawBytes = std::unique_ptr<uint8_t, TFreeBytes>;

// With no old block this is a plain allocation. When realloc fails the old block is still valid
// and still owned by aOld, which frees it as the exception leaves; ownership is given up only
// after success. A size of zero is raised to one, since realloc to zero may return null without
// having failed.
TRawBytes AllocRaw(TRawBytes aOld, size_t aSize) {
    auto* data = static_cast<uint8_t*>(std::realloc(aOld.get(), std::max<size_t>(aSize, 1)));
    if (!data) throw std::bad_alloc();
    (void)aOld.release();
    return TRawBytes(data);
}

// Size is the number of bytes written; the allocation behind Data may be larger, and what follows
// Size is uninitialised.
struct TInflated {
    TRawBytes Data;
    size_t Size = 0;
};

[[noreturn]] void RaiseTooLarge(int64_t aMaxSize) {
    throw EFirmwareDataError(Format(QStringLiteral("распакованные данные больше %d байт"), {aMaxSize}));
}

[[noreturn]] void RaiseCorrupt(const QString& aWhat) {
    throw EFirmwareDataError(QStringLiteral("сжатые данные повреждены: ") + aWhat);
}

// Succeeds only when the input is exactly one complete zlib stream whose output fits in aMaxSize.
// Output over the limit, an early end, damage and leftover input each raise EFirmwareDataError
// with a text of their own.
TInflated Inflate(const uint8_t* aData, size_t aSize, int64_t aMaxSize) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw EFirmwareDataError(QStringLiteral("не удалось начать распаковку"));
    // XML compresses well, machine code in Base64 hardly: the buffer starts
    // at four times the input and doubles as the stream asks. It stays under
    // the heap's mapping threshold for blocks of the usual sizes, so its
    // pages are warm ones of the heap and not mapped afresh at every load.
    TInflated out;
    // An input of 10000 bytes gives 40000, raised to 65536; 100000 gives 400000. The ceiling is
    // one byte above the limit, so that output of exactly aMaxSize can be told from output that
    // goes over. std::clamp needs ordered bounds, so aMaxSize must be at least 65535.
    size_t capacity = static_cast<size_t>(std::clamp<int64_t>(static_cast<int64_t>(aSize) * 4, 64 * 1024, aMaxSize + 1));
    out.Data = AllocRaw(nullptr, capacity);
    size_t inputLeft = aSize;
    const uint8_t* input = aData;
    int rc = Z_OK;
    while (true) {
        // zlib counts input in a uInt, so a longer input is handed over in pieces, the next one
        // when the last is used up.
        if (z.avail_in == 0 && inputLeft > 0) {
            const size_t n = std::min<size_t>(inputLeft, std::numeric_limits<uInt>::max());
            z.next_in = const_cast<Bytef*>(input);
            z.avail_in = static_cast<uInt>(n);
            input += n;
            inputLeft -= n;
        }
        if (out.Size == capacity) {
            // The extra byte has been filled, so the output is over the limit. This leaves the
            // loop with rc still Z_OK; the size check after the loop reports it.
            if (static_cast<int64_t>(out.Size) > aMaxSize) break;
            capacity = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(capacity) * 2, aMaxSize + 1));
            out.Data = AllocRaw(std::move(out.Data), capacity);
        }
        const size_t room = std::min<size_t>(capacity - out.Size, std::numeric_limits<uInt>::max());
        z.next_out = out.Data.get() + out.Size;
        z.avail_out = static_cast<uInt>(room);
        rc = inflate(&z, Z_NO_FLUSH);
        out.Size += room - z.avail_out;
        // Z_STREAM_END leaves here as well as the errors; they are told apart below.
        if (rc != Z_OK) break;
        // Free output space shows that zlib has nothing more to deliver. With the output full,
        // data may still be pending, so the loop goes round again with a larger buffer.
        if (z.avail_in == 0 && inputLeft == 0 && z.avail_out != 0) {
            rc = Z_BUF_ERROR; // the input ended inside the stream
            break;
        }
    }
    const QString message = z.msg ? QString::fromLatin1(z.msg) : QStringLiteral("неизвестная ошибка");
    // Bytes zlib was given but did not use, plus those never handed over.
    const uint64_t trailing = uint64_t{z.avail_in} + inputLeft;
    inflateEnd(&z);
    // Must come first: the break at the limit leaves rc at Z_OK, which the checks below would
    // report as corrupt data.
    if (static_cast<int64_t>(out.Size) > aMaxSize) RaiseTooLarge(aMaxSize);
    if (rc == Z_BUF_ERROR) throw EFirmwareDataError(QStringLiteral("сжатые данные обрываются"));
    if (rc != Z_STREAM_END) RaiseCorrupt(message);
    // A block read with a length that is too long holds what follows it.
    if (trailing > 0) throw EFirmwareDataError(Format(QStringLiteral("после сжатых данных ещё %d байт"), {static_cast<int64_t>(trailing)}));
    return out;
}

// Checks the length before anything is allocated or skipped, so a damaged field cannot ask for
// more than the file still holds. Zero passes: SkipBlock accepts it, while Inflate refuses an
// empty input as cut off.
int32_t CheckedBlockLength(TStream& aStream, int aBlock) {
    const QString title = FirmwareBlockTitle(aBlock);
    if (aStream.Remaining() < 4) throw EReadError(title + QStringLiteral(": файл обрывается в поле длины"));
    const int32_t length = ReadLE<int32_t>(aStream);
    if (length < 0) throw EReadError(Format(QStringLiteral("%s: отрицательная длина %d"), {title, length}));
    if (length > aStream.Remaining())
        throw EReadError(Format(QStringLiteral("%s: длина %d больше, чем осталось в файле (%d байт)"), {title, length, aStream.Remaining()}));
    return length;
}

// The block read, deciphered and inflated.
TInflated ReadBlock(TStream& aStream, ICrypt* aCrypt, int aBlock) {
    const int32_t length = CheckedBlockLength(aStream, aBlock);
    TRawBytes packed = AllocRaw(nullptr, static_cast<size_t>(length));
    aStream.ReadBuffer(packed.get(), length);
    // Deciphers in place, and before inflating, because the writer compresses first. A null cipher
    // means the block is stored plain.
    if (aCrypt) aCrypt->DecryptMem(packed.get(), length);
    TInflated text;
    WithinFirmwareBlock(aBlock, [&] { text = Inflate(packed.get(), static_cast<size_t>(length), kMaxXmlBlockSize); });
    return text;
}

} // namespace

QString FirmwareBlockTitle(int aBlock) {
    static const char* const kNames[] = {"props", "main", "consts", "work", "styles", "visual"};
    // Blocks are numbered from 1, so 3 gives "consts". A number out of range gives "?" instead of
    // reading past the table; kNames must grow along with kFirmwareBlockCount.
    const QString name = aBlock >= 1 && aBlock <= kFirmwareBlockCount ? QString::fromLatin1(kNames[aBlock - 1]) : QStringLiteral("?");
    return Format(QStringLiteral("Блок %d (%s)"), {aBlock, name});
}

TBytes ZlibDeflate(const uint8_t* aData, size_t aSize) {
    if (aSize > std::numeric_limits<uLong>::max() / 2) throw EFirmwareDataError(QStringLiteral("Block too large to compress!"));
    // compressBound is the worst case for this input size, so the buffer cannot prove too small.
    // compress2 then replaces size with the length actually used, and the vector is cut to it.
    uLongf size = compressBound(static_cast<uLong>(aSize));
    TBytes packed(size);
    if (compress2(packed.data(), &size, aData, static_cast<uLong>(aSize), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw EFirmwareDataError(QStringLiteral("Block compression failed!"));
    packed.resize(size);
    return packed;
}

TBytes ZlibInflate(const uint8_t* aData, size_t aSize, int64_t aMaxSize) {
    const TInflated text = Inflate(aData, aSize, aMaxSize);
    return TBytes(text.Data.get(), text.Data.get() + text.Size);
}

TBytes ReadBlockBytes(TStream& aStream, ICrypt* aCrypt, int aBlock) {
    const TInflated text = ReadBlock(aStream, aCrypt, aBlock);
    return TBytes(text.Data.get(), text.Data.get() + text.Size);
}

TBytes PackBlockBytes(const TBytes& aBytes, ICrypt* aCrypt) {
    TBytes packed = ZlibDeflate(aBytes.data(), aBytes.size());
    // The length field is a signed 32-bit number. WritePackedBlock casts to it without a check and
    // relies on this one.
    if (packed.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw EFirmwareDataError(QStringLiteral("Block too large to compress!"));
    if (aCrypt) aCrypt->EncryptMem(packed.data(), static_cast<int32_t>(packed.size()));
    return packed;
}

// Expects bytes from PackBlockBytes, already compressed, enciphered and known to fit the length
// field.
void WritePackedBlock(TStream& aStream, const TBytes& aPacked) {
    const int32_t length = static_cast<int32_t>(aPacked.size());
    WriteLE<int32_t>(aStream, length);
    aStream.WriteBuffer(aPacked.data(), length);
}

void WriteBlockBytes(TStream& aStream, const TBytes& aBytes, ICrypt* aCrypt) { WritePackedBlock(aStream, PackBlockBytes(aBytes, aCrypt)); }

namespace {

// Shared by the reader and by CheckXmlBlock, so that both apply the same parsing limits.
void LoadBlockText(const ILyxXmlDocumentPtr& aDocument, const uint8_t* aText, size_t aSize) {
    aDocument->Load(std::make_shared<TMemoryLoader>(aText, static_cast<int64_t>(aSize), true, QStringList(), kPackageXmlLimits));
}

} // namespace

void ReadXmlBlock(const ILyxXmlDocumentPtr& aDocument, TStream& aStream, ICrypt* aCrypt, int aBlock) {
    const TInflated text = ReadBlock(aStream, aCrypt, aBlock);
    WithinFirmwareBlock(aBlock, [&] { LoadBlockText(aDocument, text.Data.get(), text.Size); });
}

TBytes XmlDocumentBytes(const ILyxXmlDocumentPtr& aDocument) {
    const QString eol = QStringLiteral("\r\n");
    const QString indent = QStringLiteral("  ");
    // A damaged package's block that holds no element reads as a document
    // without one, and the package opens: its block is written as it was
    // read, an empty one empty, so that the package stays savable.
    if (!aDocument->IsRootExists()) {
        const ILyxXmlNodesPtr nodes = aDocument->ChildNodes();
        // No bytes at all, not even a byte order mark. PackBlockBytes still makes a valid stream
        // of them, which inflates to nothing.
        if (nodes->Count() == 0) return {};
        // The leading bytes are the UTF-8 byte order mark, put in by hand because toUtf8 adds
        // none.
        const QByteArray text = "\xEF\xBB\xBF" + ChildNodesToXmlText(nodes, 0, eol, indent).toUtf8();
        return TBytes(text.begin(), text.end());
    }
    TMemoryStream text;
    aDocument->Save(std::make_shared<TStreamSaver>(text, QStringConverter::Utf8, eol, indent));
    return text.TakeBytes();
}

// Tells by exception whether the document would be refused on reading, without packing it. With a
// root the tree is measured directly and no text is made.
void CheckXmlBlock(const ILyxXmlDocumentPtr& aDocument, int aBlock) {
    WithinFirmwareBlock(aBlock, [&] {
        if (aDocument->IsRootExists()) {
            CheckXmlLimits(aDocument, kPackageXmlLimits);
            return;
        }
        // Without an element the text is a few top-level nodes: read back
        // as the loader reads it.
        const TBytes text = XmlDocumentBytes(aDocument);
        // The parsed document is thrown away; what counts is whether loading raises.
        LoadBlockText(std::make_shared<TLyxXmlDocument>(QStringLiteral("root")), text.data(), text.size());
    });
}

TBytes PackXmlBlock(const ILyxXmlDocumentPtr& aDocument, ICrypt* aCrypt, int aBlock) {
    TBytes packed;
    WithinFirmwareBlock(aBlock, [&] {
        const TBytes text = XmlDocumentBytes(aDocument);
        // The same limit ReadBlock inflates under, so a text that passes here is not refused for
        // its size when read back. Exactly the limit is allowed on both sides.
        if (static_cast<int64_t>(text.size()) > kMaxXmlBlockSize) RaiseTooLarge(kMaxXmlBlockSize);
        packed = PackBlockBytes(text, aCrypt);
    });
    return packed;
}

// Steps over a block without deciphering or inflating it, so damage inside the block goes
// unnoticed.
void SkipBlock(TStream& aStream, int aBlock) {
    const int32_t length = CheckedBlockLength(aStream, aBlock);
    aStream.Seek(length, TSeekOrigin::soCurrent);
}

// ---- Base64 ---------------------------------------------------------------------------

QString EncodeBase64Lines(const TBytes& aBytes) {
    // fromRawData only borrows the bytes; toBase64 makes its own copy before the borrowed array
    // goes away.
    const QByteArray plain = QByteArray::fromRawData(reinterpret_cast<const char*>(aBytes.data()), static_cast<qsizetype>(aBytes.size()))
                                 .toBase64();
    QString text;
    text.reserve(plain.size() + plain.size() / 76 * 2);
    // Breaks stand between lines, not after the last: 57 bytes make 76 characters and no break, 60
    // bytes make 80, split into 76 and 4. No bytes give an empty text.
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
        // Without this the cast would cut the character to its low byte: U+0141 would turn into
        // "A" and decode as valid data.
        if (c.unicode() > 0xFF) return false;
        aOut += static_cast<char>(c.unicode());
    }
    return true;
}

} // namespace

// The lenient decoder: it reports no error, and a text without a single valid character gives no
// bytes. TryDecodeBase64Lines is the one that refuses bad text.
TBytes DecodeBase64Lines(const QString& aText) {
    // Every character outside the alphabet is skipped, line breaks and "="
    // included, as Qt's lenient decoding does; straight from the UTF-16 text
    // through a table, since brick text runs to megabytes.
    static const std::array<int8_t, 128> kValues = [] {
        std::array<int8_t, 128> values{};
        values.fill(-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int8_t i = 0; i < 64; ++i) values[static_cast<uint8_t>(alphabet[i])] = i;
        return values;
    }();
    // An upper bound, cut to the real length at the end: skipped characters only make the result
    // shorter.
    TBytes out(static_cast<size_t>(aText.size()) * 3 / 4 + 1);
    uint8_t* next = out.data();
    uint32_t bits = 0;
    int count = 0;
    for (const QChar c : aText) {
        const char16_t u = c.unicode();
        const int value = u < 128 ? kValues[u] : -1;
        if (value < 0) continue;
        // Each character adds six bits and a byte is taken out once eight are there. "TWFu" has 12
        // bits after "W", gives "M" and keeps 4; "F" gives "a" and keeps 2; "u" gives "n" and
        // keeps none. Older bits shift out at the top unused, and fewer than eight left at the end
        // are dropped.
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            *next++ = static_cast<uint8_t>(bits >> count);
        }
    }
    out.resize(static_cast<size_t>(next - out.data()));
    return out;
}

// Strict apart from blanks and line breaks. On failure aBytes keeps its old content, since it is
// assigned last.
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
    // A dot before the last separator belongs to a folder: "a.b/c" with ".m3" becomes "a.b/c.m3",
    // while "p.old" becomes "p.m3". The extension is expected to bring its own dot.
    if (dot < 0 || dot < slash) return aFileName + aExtension;
    return aFileName.left(dot) + aExtension;
}

// Keeps the ID to a single name inside the folder: separators, control characters and the dot
// names are refused. The result is tested again because changing the extension can produce such a
// name: "..." with an empty extension becomes "..".
QString PackageFileName(const QString& aID, const QString& aExtension) {
    bool plain = !aID.isEmpty() && aID != QLatin1String(".") && aID != QLatin1String("..");
    for (QChar c : aID) plain = plain && c != u'/' && c != u'\\' && c.unicode() >= 32;
    const QString name = ChangeFileExt(aID, aExtension);
    if (!plain || name == QLatin1String(".") || name == QLatin1String(".."))
        throw EFirmwareFileName(Format(QStringLiteral("Идентификатор прошивки \"%s\" не может быть именем файла!"), {aID}));
    return name;
}

// Prefers the exact name, then takes the first match in sorted order when several differ only in
// case. An empty result means there is none.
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
    // A file already there under another case is reused, so "P.M3" is not joined by a second
    // "p.m3".
    return found.isEmpty() ? QDir(aFolder).filePath(name) : found;
}

TDateTime FileWriteTimeSeconds(const QString& aFileName) {
    struct stat st {};
    if (::stat(QFile::encodeName(aFileName).constData(), &st) != 0) {
        // Saved at once, before the calls that build the message can overwrite errno.
        const int error = errno;
        throw EFOpenError(Format(QStringLiteral("Не удалось открыть файл \"%s\". %s"), {aFileName, FileErrorText(error)}));
    }
    // The fraction of a second is left out, so the result is in whole seconds.
    return UnixMSecsToLocal(int64_t{st.st_mtim.tv_sec} * 1000);
}

TDateTime TruncToSeconds(TDateTime aValue) {
    const int64_t msecs = DateTimeToMSecs(aValue);
    // Cuts, does not round: 5750 ms becomes 5000.
    return MSecsToDateTime(msecs - msecs % 1000);
}

// The caller cannot tell a missing attribute from an empty one.
QString AttrOrEmpty(const ILyxXmlNodePtr& aNode, const QString& aName) {
    return aNode->HasAttribute(aName) ? aNode->GetAttrs(aName) : QString();
}

} // namespace dunel

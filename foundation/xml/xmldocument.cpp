/*
 * Keeps the top level of an XML document as a list of nodes and moves documents between that tree
 * and bytes. The document's Load and Save only pass the document itself to a loader or saver. The
 * loaders gather bytes, choose the encoding by the byte-order mark and parse into the document's
 * child list. The file loader and file saver open their file and go back through the document to
 * the stream forms. The stream saver makes the whole text before it writes, and the file saver
 * commits last, so a tree that cannot be written leaves the target as it was.
 */
#include "foundation/xml/xmldocument.h"

#include "foundation/strings.h"
#include "foundation/utils.h"
#include "foundation/xml/xmltext.h"

#include <QByteArray>

namespace dunel {

// ---- TLyxXmlDocument ----------------------------------------------------------------

TLyxXmlDocument::TLyxXmlDocument(const QString& aRootNodeName) : fChildNodes(std::make_shared<TLyxXmlNodes>()) {
    Init(aRootNodeName);
}

// Matches by kind and lower-cased value, so "<?XML ...?>" counts too. The first match wins, and
// null means there is no declaration.
ILyxXmlNodePtr TLyxXmlDocument::XmlTag() {
    for (const ILyxXmlNodePtr& node : fChildNodes->Items()) {
        const TLyxXmlNode& n = NodeImpl(*node);
        if (n.Kind() == ntDocInfo && AnsiLowerCase(n.ValueRef()) == QLatin1String("xml")) return node;
    }
    return nullptr;
}

// The question to ask before Root, which raises when there is no element.
bool TLyxXmlDocument::IsRootExists() {
    for (const ILyxXmlNodePtr& node : fChildNodes->Items())
        if (NodeImpl(*node).Kind() == ntElement) return true;
    return false;
}

// Returns the first top-level element, passing over declarations and comments, and raises instead
// of returning null.
ILyxXmlNodePtr TLyxXmlDocument::Root() {
    for (const ILyxXmlNodePtr& node : fChildNodes->Items())
        if (NodeImpl(*node).Kind() == ntElement) return node;
    throw Exception(QStringLiteral("Root element not assigned!"));
}

// Drops the whole old top level. The declaration goes in first because XML allows nothing before
// it. The constructor runs this too, so a new document already has two nodes.
void TLyxXmlDocument::Init(const QString& aRootNodeName) {
    fChildNodes->Clear();
    TLyxXmlNode& declaration = NodeImpl(*fChildNodes->Append(ntDocInfo, QStringLiteral("xml")));
    declaration.SetAttr(QStringLiteral("version"), QStringLiteral("1.0"));
    declaration.SetAttr(QStringLiteral("encoding"), QStringLiteral("utf-8"));
    fChildNodes->AddElement(aRootNodeName);
}

void TLyxXmlDocument::Load(const ILyxXmlLoaderPtr& aLoader) {
    CheckAssigned(aLoader, QStringLiteral("TLyxXmlDocument.Load"), QStringLiteral("Loader"));
    aLoader->Load(SelfAs<ILyxXmlDocument>());
}

void TLyxXmlDocument::Save(const ILyxXmlSaverPtr& aSaver) {
    CheckAssigned(aSaver, QStringLiteral("TLyxXmlDocument.Save"), QStringLiteral("Saver"));
    aSaver->Save(SelfAs<ILyxXmlDocument>());
}

// ---- bytes and encodings ------------------------------------------------------------

QStringConverter::Encoding DetectXmlEncoding(const uint8_t* aData, size_t aSize, size_t& aBomSize) {
    // Each size is tested before the bytes are touched, so an empty block, even at a null pointer,
    // falls through to UTF-8. aBomSize is set on every path, which is why callers may leave theirs
    // uninitialised. An encoding named in the XML declaration is not consulted.
    if (aSize >= 3 && aData[0] == 0xEF && aData[1] == 0xBB && aData[2] == 0xBF) {
        aBomSize = 3;
        return QStringConverter::Utf8;
    }
    if (aSize >= 2 && aData[0] == 0xFF && aData[1] == 0xFE) {
        aBomSize = 2;
        return QStringConverter::Utf16LE;
    }
    if (aSize >= 2 && aData[0] == 0xFE && aData[1] == 0xFF) {
        aBomSize = 2;
        return QStringConverter::Utf16BE;
    }
    aBomSize = 0;
    return QStringConverter::Utf8;
}

QString DecodeXmlBytes(const uint8_t* aData, size_t aSize) {
    size_t bom;
    const QStringConverter::Encoding encoding = DetectXmlEncoding(aData, aSize, bom);
    // Only the one mark is removed; the decoder keeps whatever follows it.
    return DecodeXmlText(encoding, QByteArrayView(aData + bom, static_cast<qsizetype>(aSize - bom)));
}

namespace {

// UTF-8 is parsed straight from the bytes, past the mark. Other encodings go through
// DecodeXmlBytes, which looks for the mark itself and so needs the block from its first byte.
void ParseBytesInto(const ILyxXmlDocumentPtr& aDocument, const uint8_t* aData, size_t aSize, bool aStrictMode,
                    const QStringList& aAutoCloseTagNames, const TXmlLimits& aLimits) {
    CheckAssigned(aDocument, QStringLiteral("ILoader.Load"), QStringLiteral("aDocument"));
    size_t bom;
    if (DetectXmlEncoding(aData, aSize, bom) == QStringConverter::Utf8)
        ParseXmlUtf8(aDocument->ChildNodes(), QByteArrayView(aData + bom, static_cast<qsizetype>(aSize - bom)), aStrictMode,
                     aAutoCloseTagNames, aLimits);
    else ParseXmlText(aDocument->ChildNodes(), DecodeXmlBytes(aData, aSize), aStrictMode, aAutoCloseTagNames, aLimits);
}

} // namespace

// ---- loaders ------------------------------------------------------------------------

void TStreamLoader::Load(const ILyxXmlDocumentPtr& aDocument) {
    // The stream may stand anywhere, so it is rewound before its full size is read.
    fStream.SetPosition(0);
    const TBytes bytes = fStream.ReadBytes(fStream.Size());
    ParseBytesInto(aDocument, bytes.data(), bytes.size(), fStrictMode, fAutoCloseTagNames, fLimits);
}

void TMemoryLoader::Load(const ILyxXmlDocumentPtr& aDocument) {
    // A null pointer or a negative size counts as an empty block; cast directly, -1 would become
    // an enormous size_t.
    const size_t size = fPointer && fSize > 0 ? static_cast<size_t>(fSize) : 0;
    ParseBytesInto(aDocument, static_cast<const uint8_t*>(fPointer), size, fStrictMode, fAutoCloseTagNames, fLimits);
}

void TFileLoader::Load(const ILyxXmlDocumentPtr& aDocument) {
    CheckAssigned(aDocument, QStringLiteral("TFileLoader.Load"), QStringLiteral("aDocument"));
    // Opened before the document is handed on, so a file that cannot be opened leaves the old tree
    // in place. The stream loader only refers to this local, which outlives the call.
    TFileStream file(fFileName, TFileMode::fmOpenRead);
    aDocument->Load(std::make_shared<TStreamLoader>(file, fStrictMode, fAutoCloseTagNames, fLimits));
}

// ---- savers -------------------------------------------------------------------------

void TStringSaver::Save(const ILyxXmlDocumentPtr& aDocument) {
    // Assigned once the text is complete, so a save that raises keeps the text of the one before.
    fStr = DocumentToXmlText(aDocument, fEOLValue, fIndentValue);
}

namespace {

// Encodings without a stated byte order take the machine's, so that the
// mark is written once, by the saver.
QStringConverter::Encoding WithByteOrder(QStringConverter::Encoding aEncoding) {
    // On a little-endian machine Utf16 becomes Utf16LE and Utf32 becomes Utf32LE; the other
    // encodings pass unchanged.
    const bool little = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    if (aEncoding == QStringConverter::Utf16) return little ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
    if (aEncoding == QStringConverter::Utf32) return little ? QStringConverter::Utf32LE : QStringConverter::Utf32BE;
    return aEncoding;
}

bool HasByteOrderMark(QStringConverter::Encoding aEncoding) {
    return aEncoding != QStringConverter::Latin1 && aEncoding != QStringConverter::System;
}

} // namespace

void TStreamSaver::Save(const ILyxXmlDocumentPtr& aDocument) {
    CheckAssigned(aDocument, QStringLiteral("TStreamSaver.Save"), QStringLiteral("aDocument"));
    std::optional<QStringConverter::Encoding> encoding = fEncoding;
    if (encoding) encoding = WithByteOrder(*encoding);
    // The whole text is made before the stream is touched, so a tree the
    // text form cannot hold leaves it as it was; UTF-8, the writer's own
    // form, then goes to the stream at once, its mark first.
    TXmlOut out;
    // An empty optional equals no encoding, so the legacy code page takes the longer way below.
    const bool utf8 = encoding == QStringConverter::Utf8;
    if (utf8) out.Put(std::string_view("\xEF\xBB\xBF"));
    WriteDocumentXml(out, aDocument, fEOLValue, fIndentValue);
    if (utf8) {
        // A memory stream takes its new size at once instead of doubling.
        if (auto* memory = dynamic_cast<TMemoryStream*>(&fStream)) {
            // Counted from the position, since earlier content may be overwritten: at position 10,
            // 100 bytes end at 110, and a stream of 200 keeps its size.
            const int64_t end = memory->Position() + static_cast<int64_t>(out.Size());
            if (end > memory->Size()) memory->SetSize(end);
        }
        out.ForEachPiece([this](const char* aData, size_t aSize) { fStream.WriteBuffer(aData, static_cast<int64_t>(aSize)); });
        return;
    }
    QString text = out.ToString();
    // The mark goes in as a character, and the encoder turns it into the right bytes, FF FE for
    // UTF-16 LE.
    if (encoding && HasByteOrderMark(*encoding)) text.prepend(QChar(QChar::ByteOrderMark));
    // The Encoding enumeration has no entry for this code page, so it is asked for by name.
    QStringEncoder encoder = encoding ? QStringEncoder(*encoding) : QStringEncoder("windows-1251");
    const QByteArray bytes = encoder.encode(text);
    fStream.WriteBuffer(bytes.constData(), bytes.size());
}

void TFileSaver::Save(const ILyxXmlDocumentPtr& aDocument) {
    CheckAssigned(aDocument, QStringLiteral("TFileSaver.Save"), QStringLiteral("aDocument"));
    // Until Commit the target keeps its old content; if Save raises, Commit is never reached.
    TAtomicFileStream file(fFileName);
    aDocument->Save(std::make_shared<TStreamSaver>(file, QStringConverter::Utf8, QStringLiteral("\r\n"), QStringLiteral("  ")));
    file.Commit();
}

} // namespace dunel

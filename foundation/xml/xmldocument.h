#pragma once
// XML documents and the loaders and savers that move them between their
// text form and files, streams, memory blocks and strings.
//
// Files are written as UTF-8 with a byte-order mark, CR LF line ends and a
// two-space indent, through a temporary file in the same folder that
// replaces the target only once it is complete.

#include "foundation/xml/xmlnodes.h"
#include "foundation/xml/xmltypes.h"

#include <QStringConverter>
#include <optional>

namespace dunel {

class TLyxXmlDocument final : public ILyxXmlDocument, public TInterfacedObject {
public:
    explicit TLyxXmlDocument(const QString& aRootNodeName);

    ILyxXmlNodesPtr ChildNodes() override { return fChildNodes; }
    ILyxXmlNodePtr XmlTag() override;
    bool IsRootExists() override;
    ILyxXmlNodePtr Root() override;
    void Init(const QString& aRootNodeName) override;
    void Load(const ILyxXmlLoaderPtr& aLoader) override;
    void Save(const ILyxXmlSaverPtr& aSaver) override;

private:
    std::shared_ptr<TLyxXmlNodes> fChildNodes;
};

// The encoding a byte block is read with: chosen by its byte-order mark
// (UTF-8, UTF-16 LE, UTF-16 BE), UTF-8 without one. aBomSize receives the
// length of the mark.
QStringConverter::Encoding DetectXmlEncoding(const uint8_t* aData, size_t aSize, size_t& aBomSize);
// The text of a byte block, decoded as DetectXmlEncoding chooses, mark removed.
QString DecodeXmlBytes(const uint8_t* aData, size_t aSize);

// The loaders refuse text beyond aLimits (ParseXmlText), as readers of
// outside input should.

// Reads the whole stream from its start; the stream stays the caller's.
class TStreamLoader final : public ILoader<ILyxXmlDocument> {
public:
    TStreamLoader(TStream& aStream, bool aStrictMode, QStringList aAutoCloseTagNames = {}, const TXmlLimits& aLimits = {})
        : fStream(aStream), fStrictMode(aStrictMode), fAutoCloseTagNames(std::move(aAutoCloseTagNames)), fLimits(aLimits) {}
    void Load(const ILyxXmlDocumentPtr& aDocument) override;

private:
    TStream& fStream;
    bool fStrictMode;
    QStringList fAutoCloseTagNames;
    TXmlLimits fLimits;
};

// Reads aSize bytes at aPointer; the block stays the caller's.
class TMemoryLoader final : public ILoader<ILyxXmlDocument> {
public:
    TMemoryLoader(const void* aPointer, int64_t aSize, bool aStrictMode, QStringList aAutoCloseTagNames = {},
                  const TXmlLimits& aLimits = {})
        : fPointer(aPointer), fSize(aSize), fStrictMode(aStrictMode), fAutoCloseTagNames(std::move(aAutoCloseTagNames)),
          fLimits(aLimits) {}
    void Load(const ILyxXmlDocumentPtr& aDocument) override;

private:
    const void* fPointer;
    int64_t fSize;
    bool fStrictMode;
    QStringList fAutoCloseTagNames;
    TXmlLimits fLimits;
};

class TFileLoader final : public ILoader<ILyxXmlDocument> {
public:
    TFileLoader(QString aFileName, bool aStrictMode, QStringList aAutoCloseTagNames = {}, const TXmlLimits& aLimits = {})
        : fFileName(std::move(aFileName)), fStrictMode(aStrictMode), fAutoCloseTagNames(std::move(aAutoCloseTagNames)),
          fLimits(aLimits) {}
    void Load(const ILyxXmlDocumentPtr& aDocument) override;

private:
    QString fFileName;
    bool fStrictMode;
    QStringList fAutoCloseTagNames;
    TXmlLimits fLimits;
};

class TCustomSaver : public ISaver<ILyxXmlDocument> {
public:
    TCustomSaver(QString aEOLValue, QString aIndentValue)
        : fEOLValue(std::move(aEOLValue)), fIndentValue(std::move(aIndentValue)) {}

protected:
    QString fEOLValue;
    QString fIndentValue;
};

class TStringSaver final : public TCustomSaver {
public:
    using TCustomSaver::TCustomSaver;
    void Save(const ILyxXmlDocumentPtr& aDocument) override;
    // The text of the last save.
    const QString& Str() const { return fStr; }

private:
    QString fStr;
};

// Writes the encoding's byte-order mark and the text at the stream's
// position. No encoding means the legacy code page (CP1251), without a mark.
class TStreamSaver final : public TCustomSaver {
public:
    TStreamSaver(TStream& aStream, std::optional<QStringConverter::Encoding> aEncoding, QString aEOLValue,
                 QString aIndentValue)
        : TCustomSaver(std::move(aEOLValue), std::move(aIndentValue)), fStream(aStream), fEncoding(aEncoding) {}
    void Save(const ILyxXmlDocumentPtr& aDocument) override;

private:
    TStream& fStream;
    std::optional<QStringConverter::Encoding> fEncoding;
};

// UTF-8 with a mark, CR LF and two spaces, replacing the file only once the
// new text is completely written.
class TFileSaver final : public ISaver<ILyxXmlDocument> {
public:
    explicit TFileSaver(QString aFileName) : fFileName(std::move(aFileName)) {}
    void Save(const ILyxXmlDocumentPtr& aDocument) override;

private:
    QString fFileName;
};

} // namespace dunel

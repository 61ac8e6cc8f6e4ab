/*
 * Holds a firmware package in memory: its properties, XML documents, image data, constants, media
 * and variables. Reading and writing are left to loader and saver objects, which receive the
 * object itself and fill or read it through its interface. TFirmware creates its parts empty, so
 * they exist before any load, and guards the pointers to its properties, loader and saver with one
 * lock. The constants are served by a provider that works on the package's own constants document,
 * not on a copy.
 */
#include "orn/firmware/firmware.h"

#include "customprops/medialib.h"
#include "customprops/modconsts.h"
#include "foundation/fileutils.h"
#include "foundation/format.h"
#include "foundation/utils.h"
#include "foundation/xml/xmldocument.h"
#include "orn/firmware/ornvariables.h"

namespace dunel {

namespace {

const QString kRootName = QStringLiteral("root");

// Lists made here accept duplicates, so repeated entries are kept.
template <typename T>
std::shared_ptr<IList<T>> NewList() {
    return std::make_shared<TInterfacedList<T>>(dupAccept);
}

} // namespace

// ---- TFirmwareProps ------------------------------------------------------------------

TFirmwareProps::TFirmwareProps() : fParamCaptions(std::make_shared<TInterfacedDictionary<QString, QString>>()) {}

void TFirmwareProps::Load(const std::shared_ptr<ILoader<IFirmwareProps>>& aLoader) {
    CheckAssigned(aLoader, QStringLiteral("TFirmwareProps.Load"), QStringLiteral("aLoader"));
    aLoader->Load(SelfAs<IFirmwareProps>());
}

void TFirmwareProps::Save(const std::shared_ptr<ISaver<IFirmwareProps>>& aSaver) {
    CheckAssigned(aSaver, QStringLiteral("TFirmwareProps.Save"), QStringLiteral("aSaver"));
    aSaver->Save(SelfAs<IFirmwareProps>());
}

// Copies field by field into a new object, and the captions entry by entry into the copy's own
// dictionary, so later caption changes on one side do not reach the other. A property added to the
// interface needs a line here, or copies will lack it.
IFirmwarePropsPtr CopyFirmwareProps(const IFirmwarePropsPtr& aSource) {
    CheckAssigned(aSource, QStringLiteral("CopyFirmwareProps"), QStringLiteral("aSource"));
    auto copy = std::make_shared<TFirmwareProps>();
    copy->SetVersion(aSource->Version());
    copy->SetID(aSource->ID());
    copy->SetActive(aSource->Active());
    copy->SetFirmwareDateTime(aSource->FirmwareDateTime());
    copy->SetFileDateTime(aSource->FileDateTime());
    copy->SetBlockIdents(aSource->BlockIdents());
    copy->SetNote(aSource->Note());
    copy->SetTimeParameterName(aSource->TimeParameterName());
    for (const auto& [name, caption] : aSource->ParamCaptions()->ToArray()) copy->ParamCaptions()->SetValue(name, caption);
    return copy;
}

// ---- bricks and images -----------------------------------------------------------------

int32_t TImageDataBrick::DataSize() {
    // The limit counts words of three bytes: 65535 words, or 196605 bytes, still pass. DataAsBytes
    // and RecalcCRC32 take their count from here and so throw for the same bricks.
    if (fData.size() >= 65536) throw Exception(QStringLiteral("Размер данных превышает 64Кб!"));
    return static_cast<int32_t>(fData.size());
}

// Lays the words end to end in their stored byte order: word 2 fills bytes 6 to 8.
TBytes TImageDataBrick::DataAsBytes() {
    const size_t words = static_cast<size_t>(DataSize());
    TBytes bytes(words * 3);
    for (size_t i = 0; i < words; ++i)
        for (size_t j = 0; j < 3; ++j) bytes[i * 3 + j] = fData[i][j];
    return bytes;
}

// Bytes beyond the last full word are dropped: 7 bytes give 2 words. The new data is built aside
// and moved in at the end, and the checksum stays as it was until RecalcCRC32 is called.
void TImageDataBrick::SetDataAsBytes(const TBytes& aValue) {
    const size_t words = aValue.size() / 3;
    std::vector<TImageWord> data(words);
    for (size_t i = 0; i < words; ++i) data[i] = {aValue[i * 3], aValue[i * 3 + 1], aValue[i * 3 + 2]};
    fData = std::move(data);
}

// The value is a plain sum of all bytes kept to 16 bits. For 200 words of FF FF FF it is 600 * 255
// = 153000, which wraps to 21928.
void TImageDataBrick::RecalcCRC32() {
    const int32_t words = DataSize();
    uint16_t sum = 0;
    for (int32_t i = 0; i < words; ++i)
        for (uint8_t b : fData[static_cast<size_t>(i)]) sum = static_cast<uint16_t>(sum + b);
    fCRC32 = sum;
}

TImageData::TImageData() : fDataBricks(NewList<IImageDataBrick>()) {}

TImageDataFile::TImageDataFile(const QString& aFileName) : fFileName(aFileName), fImageData(std::make_shared<TImageData>()) {}

void TImageDataFile::Parse(const std::shared_ptr<IImageDataParser>& aParser, const QString& aCodeTableFileName) {
    CheckAssigned(aParser, QStringLiteral("TImageDataFile.Parse"), QStringLiteral("aParser"));
    // With a confining folder set, both file names are checked before the parser sees them. The
    // resolved paths are not used: the calls matter only for the error that stops the parse. Empty
    // names are skipped.
    if (!fConfinedTo.isEmpty()) {
        if (!fFileName.isEmpty()) ResolvePathWithin(fConfinedTo, fFileName);
        if (!aCodeTableFileName.isEmpty()) ResolvePathWithin(fConfinedTo, aCodeTableFileName);
    }
    aParser->Parse(SelfAs<IImageDataFile>(), aCodeTableFileName);
}

TEEPROMFile::TEEPROMFile() : fEEPROMData(NewList<IEEPROMData>()) {}

void TEEPROMFile::Parse(const std::shared_ptr<ILoader<IEEPROMFile>>& aLoader) {
    CheckAssigned(aLoader, QStringLiteral("TEEPROMFile.Parse"), QStringLiteral("aLoader"));
    aLoader->Load(SelfAs<IEEPROMFile>());
}

TImageRule::TImageRule() : fImageDataFilesDict(std::make_shared<TInterfacedDictionary<uint8_t, QString>>()) {}

TMainImageData::TMainImageData()
    : fFiles(NewList<IImageDataFile>()),
      fEEPROMFiles(NewList<IEEPROMFile>()),
      fConfigXML(std::make_shared<TLyxXmlNode>(QStringLiteral("xml"))),
      fImageRules(NewList<IImageRule>()) {}

void TMainImageData::Load(const std::shared_ptr<ILoader<IMainImageData>>& aLoader) {
    CheckAssigned(aLoader, QStringLiteral("TMainImageData.Load"), QStringLiteral("aLoader"));
    aLoader->Load(SelfAs<IMainImageData>());
}

void TMainImageData::Save(const std::shared_ptr<ISaver<IMainImageData>>& aSaver) {
    CheckAssigned(aSaver, QStringLiteral("TMainImageData.Save"), QStringLiteral("aSaver"));
    aSaver->Save(SelfAs<IMainImageData>());
}

// ---- TFirmware ---------------------------------------------------------------------------

TFirmware::TFirmware()
    : fProps(std::make_shared<TFirmwareProps>()),
      fStylesXMLDoc(std::make_shared<TLyxXmlDocument>(kRootName)),
      fMainXMLDoc(std::make_shared<TLyxXmlDocument>(kRootName)),
      fVisualXMLDoc(std::make_shared<TLyxXmlDocument>(kRootName)),
      fWorkXMLDoc(std::make_shared<TLyxXmlDocument>(kRootName)),
      fConstsXMLDoc(std::make_shared<TLyxXmlDocument>(kRootName)),
      fMain(std::make_shared<TMainImageData>()),
      fModConsts(std::make_shared<TModConsts>(std::make_shared<TConstsXMLProvider>(fConstsXMLDoc))),
      fMediaLib(std::make_shared<TMediaLib>()),
      fVariables(std::make_shared<TOrnVars>()) {}

// The lock covers the pointer, not the properties behind it. A caller keeps the object it got
// alive even when SetProps puts in another one meanwhile.
IFirmwarePropsPtr TFirmware::Props() {
    std::lock_guard g(fLock);
    return fProps;
}

void TFirmware::SetProps(IFirmwarePropsPtr aValue) {
    CheckAssigned(aValue, QStringLiteral("TFirmware.SetProps"), QStringLiteral("aValue"));
    std::unique_lock g(fLock);
    std::swap(fProps, aValue); // the old props leave after the lock
}

std::shared_ptr<IFirmwareLoader> TFirmware::Loader() {
    std::lock_guard g(fLock);
    return fLoader;
}

// Unlike SetProps this accepts null, which takes the loader away; Load then reports it. SetSaver
// and Save work the same way.
void TFirmware::SetLoader(std::shared_ptr<IFirmwareLoader> aValue) {
    std::unique_lock g(fLock);
    std::swap(fLoader, aValue);
}

std::shared_ptr<ISaver<IFirmware>> TFirmware::Saver() {
    std::lock_guard g(fLock);
    return fSaver;
}

void TFirmware::SetSaver(std::shared_ptr<ISaver<IFirmware>> aValue) {
    std::unique_lock g(fLock);
    std::swap(fSaver, aValue);
}

// The loader is fetched once under the lock and called without it, so it can use the locking
// accessors of this object, and a change of loader during the run affects only the next one. A
// missing loader is reported before the loaded flag is touched.
void TFirmware::Load() {
    const std::shared_ptr<IFirmwareLoader> loader = Loader();
    if (!loader) throw Exception(Format(QStringLiteral("%s: \"Loader\" must be assigned!"), {QStringLiteral("TFirmware")}));
    // The parts are about to be replaced: until the loader succeeds they may
    // hold a mixture, which must never be taken for the package.
    fIsLoaded = false;
    loader->Load(SelfAs<IFirmware>());
    // Reached only when the loader returns normally; after an exception the flag stays false.
    fIsLoaded = true;
}

void TFirmware::Save() {
    const std::shared_ptr<ISaver<IFirmware>> saver = Saver();
    if (!saver) throw Exception(Format(QStringLiteral("%s: \"Saver\" must be assigned!"), {QStringLiteral("TFirmware")}));
    saver->Save(SelfAs<IFirmware>());
}

// ---- TConstsXMLProvider ------------------------------------------------------------------

TConstsXMLProvider::TConstsXMLProvider(const IFirmwarePtr& aFirmware)
    : TConstsXMLProvider(aFirmware ? aFirmware->ConstsXMLDoc() : nullptr) {}

TConstsXMLProvider::TConstsXMLProvider(ILyxXmlDocumentPtr aConstsXMLDoc) : fConstsXMLDoc(std::move(aConstsXMLDoc)) {
    // The constructor taking a firmware passes a null document when the firmware is null, so that
    // case ends up in this check too.
    CheckAssigned(fConstsXMLDoc, QStringLiteral("TConstsXMLProvider"), QStringLiteral("aFirmware"));
}

// Looked up anew on each call, so the provider holds no node that could go stale when the
// document's content is replaced.
ILyxXmlNodePtr TConstsXMLProvider::GetRoot() { return fConstsXMLDoc->Root()->ChildNodes()->GetItems(QStringLiteral("cs")); }

int32_t TConstsXMLProvider::GetCount() { return GetRoot()->ChildNodes()->Count(); }

ILyxXmlNodePtr TConstsXMLProvider::GetXMLNodeByIndex(int32_t aIndex) { return GetRoot()->ChildNodes()->Get(aIndex); }

// The comparison is exact and the first match in document order wins. Elements without the
// attribute "n" are passed over, even when an empty name is sought; null means not found.
ILyxXmlNodePtr TConstsXMLProvider::GetXMLNodeByName(const QString& aName) {
    for (const ILyxXmlNodePtr& node : Enumerate(GetRoot()->Elements()))
        if (node->HasAttribute(QStringLiteral("n")) && node->GetAttrs(QStringLiteral("n")) == aName) return node;
    return nullptr;
}

void TConstsXMLProvider::CopyFrom(const ILyxXmlNodePtr& aXML) {
    const ILyxXmlNodePtr root = GetRoot();
    root->Assign(aXML);
    // Set after Assign, so that GetRoot still finds the node as "cs" whatever the name of the node
    // copied from.
    root->SetNodeName(QStringLiteral("cs"));
}

} // namespace dunel

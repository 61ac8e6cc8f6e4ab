/*
 * Reads and writes version-3 packages: a signature, a props block, an encrypted main block,
 * further XML blocks and the media library. Loading turns the main document into config, image
 * files, EEPROM files and rules; saving rebuilds the document from them, so both halves must agree
 * on element names and number bases. File loads are tried up to kAttempts times, each time on a
 * newly opened file. Saving checks and packs all XML blocks before the first byte is written.
 */
#include "orn/firmware/storagev3.h"

#include "customprops/interfaces.h"
#include "foundation/fileutils.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/logger.h"
#include "foundation/streamutils.h"
#include "foundation/utils.h"
#include "foundation/xml/xmlattributes.h"
#include "foundation/xml/xmldocument.h"
#include "orn/firmware/crypt.h"
#include "orn/firmware/firmware.h"
#include "orn/firmware/firmwareutils.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace dunel {

namespace {

// Must stay at least 1: DoLoad ends by rethrowing the exception its last attempt stored, and with
// no attempt there would be none to rethrow.
constexpr int kAttempts = 3;

// Counterpart of SetAttrHex in the writers: "1F" gives 31. Attributes written with SetAttrInt must
// go through XmlStrToInt instead, or "10" would come back as 16.
int32_t HexAttr(const ILyxXmlNodePtr& aNode, const QString& aName) { return XmlHexToInt(AttrOrEmpty(aNode, aName)); }

// ISO 8601 as UTC wall-clock time: no conversion to local time. A text
// without a zone is UTC already.
TDateTime Iso8601ToUtc(const QString& aText) {
    // A text without a zone is given one, so that Qt never reads it as
    // local time (which would ask the C library for the zone).
    QString text = aText.trimmed();
    // A bare date has no T and is taken as midnight: "2024-03-05" becomes "2024-03-05T00:00:00".
    const qsizetype time = text.indexOf(u'T');
    if (time < 0) text += QStringLiteral("T00:00:00");
    // Only the time part is searched for a zone, since the hyphens of the date would pass for a
    // negative offset. For a bare date, the last 8 characters are the "00:00:00" just added, which
    // has no zone, so Z follows.
    const QStringView clock = QStringView(text).sliced(time < 0 ? text.size() - 8 : time);
    if (!clock.contains(u'Z') && !clock.contains(u'+') && !clock.contains(u'-')) text += u'Z';
    const QDateTime value = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Impossible dates such as "2024-02-30" end here, as does a value Qt still took for local
    // time. The message quotes the text as given, without the parts added above.
    if (!value.isValid() || value.timeSpec() == Qt::LocalTime)
        throw EConvertError(NotADateTimeMessage(aText));
    // An explicit offset is applied: "2024-03-05T10:00:00+02:00" gives 08:00 on that day.
    return FromQDateTime(value.toUTC());
}

// Expects a value that is UTC already, as Iso8601ToUtc returns it; nothing is converted, only
// marked with Z. Fixed format settings keep the text independent of the user's locale. Example: 5
// March 2024, 7:08:09 and 12 ms gives "2024-03-05T07:08:09.012Z".
QString UtcToIso8601(TDateTime aValue) {
    int y, m, d, h, n, s, z;
    DecodeDateTime(aValue, y, m, d, h, n, s, z);
    return Format(QStringLiteral("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ"), {y, m, d, h, n, s, z}, FixedFormatSettings());
}

// An empty path means no file name and stays empty, rather than being turned into a path relative
// to the folder. With folder "/pkg", "/pkg/img/a.hex" gives "img/a.hex" and "/other/b.hex" gives
// "../other/b.hex".
QString RelativePath(const QString& aFolder, const QString& aPath) {
    return aPath.isEmpty() ? QString() : QDir(aFolder).relativeFilePath(aPath);
}

// Builds one image file from its element, the inverse of WriteImageFile. The bricks come from the
// package itself, so the file on disk is not needed for them. "FileTime", "excludes" and "data"
// may be missing: the time and data type then keep their initial values, and the interval or brick
// list gets no entries.
std::shared_ptr<IImageDataFile> ReadImageFile(const ILyxXmlNodePtr& aItem, const QString& aFolder) {
    auto file = std::make_shared<TImageDataFile>(ResolvePackagePathKept(aFolder, AttrOrEmpty(aItem, QStringLiteral("FileName"))));
    file->ConfineTo(aFolder);
    const std::shared_ptr<IImageData> image = file->ImageData();
    image->SetID(AttrOrEmpty(aItem, QStringLiteral("ID")));
    if (aItem->HasAttribute(QStringLiteral("FileTime"))) file->SetFileTime(Iso8601ToUtc(aItem->GetAttrs(QStringLiteral("FileTime"))));
    // Interval bounds go through XmlStrToInt while the brick numbers below go through HexAttr,
    // matching SetAttrInt and SetAttrHex in WriteImageFile. Changing the base on one side alone
    // would shift addresses without an error.
    std::vector<RAddressInterval> excludes;
    if (const ILyxXmlNodePtr list = aItem->ChildNodes()->FindByNodeName(QStringLiteral("excludes")))
        for (const ILyxXmlNodePtr& interval : Enumerate(list->Elements()))
            excludes.push_back(RAddressInterval::Create(static_cast<uint16_t>(XmlStrToInt(AttrOrEmpty(interval, QStringLiteral("from")))),
                                                        static_cast<uint16_t>(XmlStrToInt(AttrOrEmpty(interval, QStringLiteral("to"))))));
    file->SetExcludeAddressIntervals(std::move(excludes));
    if (const ILyxXmlNodePtr data = aItem->ChildNodes()->FindByNodeName(QStringLiteral("data"))) {
        // Types other than 1 are read as idtDefault, so an unknown number does not stop the load.
        image->SetDataType(HexAttr(data, QStringLiteral("type")) == 1 ? idtMain : idtDefault);
        for (const ILyxXmlNodePtr& item : Enumerate(data->Elements())) {
            auto brick = std::make_shared<TImageDataBrick>();
            brick->SetAddress(static_cast<uint16_t>(HexAttr(item, QStringLiteral("addr"))));
            brick->SetCodeTableIndex(static_cast<uint8_t>(HexAttr(item, QStringLiteral("idx"))));
            // Only 16 bits are kept in spite of the name: hex 12345 would be stored as 2345.
            brick->SetCRC32(static_cast<uint16_t>(HexAttr(item, QStringLiteral("crc"))));
            brick->SetPageIndex(static_cast<uint16_t>(HexAttr(item, QStringLiteral("page"))));
            // The encoded header travels as an attribute and the brick's data as the element's
            // text, both in Base64.
            brick->SetEncodedHeader(DecodeBase64Lines(AttrOrEmpty(item, QStringLiteral("ehead"))));
            brick->SetDataAsBytes(DecodeBase64Lines(item->Text()));
            image->DataBricks()->Add(brick);
        }
    }
    return file;
}

// Writes what ReadImageFile reads. The file name is stored relative to the package's folder, so
// package and images can be moved together. "excludes" and "data" are written even when they have
// no entries.
void WriteImageFile(const ILyxXmlNodePtr& aItem, const std::shared_ptr<IImageDataFile>& aFile, const QString& aFolder) {
    const std::shared_ptr<IImageData> image = aFile->ImageData();
    aItem->SetAttrs(QStringLiteral("ID"), image->ID());
    aItem->SetAttrs(QStringLiteral("FileName"), RelativePath(aFolder, aFile->FileName()));
    aItem->SetAttrs(QStringLiteral("FileTime"), UtcToIso8601(aFile->FileTime()));
    const ILyxXmlNodePtr excludes = aItem->AddElement(QStringLiteral("excludes"));
    for (const RAddressInterval& interval : aFile->ExcludeAddressIntervals()) {
        const ILyxXmlNodePtr item = excludes->AddElement(QStringLiteral("interval"));
        item->SetAttrInt(QStringLiteral("from"), interval.AddressFrom);
        item->SetAttrInt(QStringLiteral("to"), interval.AddressTo);
    }
    const ILyxXmlNodePtr data = aItem->AddElement(QStringLiteral("data"));
    data->SetAttrHex(QStringLiteral("type"), static_cast<int32_t>(image->DataType()));
    for (const std::shared_ptr<IImageDataBrick>& brick : image->DataBricks()->ToArray()) {
        const ILyxXmlNodePtr item = data->AddElement(QStringLiteral("brick"));
        item->SetAttrHex(QStringLiteral("addr"), brick->Address());
        item->SetAttrHex(QStringLiteral("idx"), brick->CodeTableIndex());
        item->SetAttrHex(QStringLiteral("crc"), brick->CRC32());
        item->SetAttrHex(QStringLiteral("page"), brick->PageIndex());
        item->SetAttrs(QStringLiteral("ehead"), EncodeBase64Lines(brick->EncodedHeader()));
        item->SetText(EncodeBase64Lines(brick->DataAsBytes()));
    }
}

} // namespace

// ---- main document ------------------------------------------------------------------------

void TMainImageDataLoaderV3::Load(const std::shared_ptr<IMainImageData>& aMain) {
    CheckAssigned(aMain, QStringLiteral("TMainImageDataLoaderV3.Load"), QStringLiteral("aMain"));
    // The file name serves only to find the folder against which the stored relative paths are
    // resolved; the content comes from fXML.
    const QString folder = QFileInfo(fFileName).absolutePath();
    const ILyxXmlNodesPtr children = fXML->ChildNodes();
    AssignContent(aMain->ConfigXML(), children->GetItems(QStringLiteral("Config")));
    aMain->SetCodeTableFileName(ResolvePackagePathKept(folder, children->GetItems(QStringLiteral("CodeTableFileName"))->Text()));

    // An image whose file lies outside the package's folder is kept: its
    // bricks are in the package; only its file is never opened.
    aMain->Files()->Clear();
    for (const ILyxXmlNodePtr& item : Enumerate(children->GetItems(QStringLiteral("Files"))->Elements()))
        aMain->Files()->Add(ReadImageFile(item, folder));

    // EEPROM file names are taken as they stand, unlike image and code table names, which are
    // resolved against the folder. The saver likewise writes them unchanged.
    aMain->EEPROMFiles()->Clear();
    for (const ILyxXmlNodePtr& item : Enumerate(children->GetItems(QStringLiteral("EEPROM"))->Elements())) {
        auto file = std::make_shared<TEEPROMFile>();
        file->SetFileName(AttrOrEmpty(item, QStringLiteral("FileName")));
        aMain->EEPROMFiles()->Add(file);
        for (const ILyxXmlNodePtr& section : Enumerate(item->Elements()))
            file->EEPROMData()->Add(std::make_shared<TEEPROMData>(static_cast<uint16_t>(HexAttr(section, QStringLiteral("addr"))),
                                                                  DecodeBase64Lines(section->Text())));
    }

    aMain->ImageRules()->Clear();
    for (const ILyxXmlNodePtr& item : Enumerate(children->GetItems(QStringLiteral("Rules"))->Elements())) {
        auto rule = std::make_shared<TImageRule>();
        // Rule numbers are hexadecimal in this version: "o" of "10" is offset 16, where the
        // version-2 loader reads "ofs" of "10" as 10. The image name sits in the attribute "n",
        // not in the element's text.
        rule->SetOffset(HexAttr(item, QStringLiteral("o")));
        for (const ILyxXmlNodePtr& entry : Enumerate(item->Elements()))
            rule->ImageDataFilesDict()->SetValue(static_cast<uint8_t>(HexAttr(entry, QStringLiteral("v"))), AttrOrEmpty(entry, QStringLiteral("n")));
        aMain->ImageRules()->Add(rule);
    }
}

void TMainImageDataSaverV3::Save(const std::shared_ptr<IMainImageData>& aMain) {
    CheckAssigned(aMain, QStringLiteral("TMainImageDataSaverV3.Save"), QStringLiteral("aMain"));
    const QString folder = QFileInfo(fFileName).absolutePath();
    // The root is emptied first, as the document may still hold the elements of a load or an
    // earlier save, and the new ones would be added after them.
    fXML->ChildNodes()->Clear();
    AssignContent(fXML->AddElement(QStringLiteral("Config")), aMain->ConfigXML());
    fXML->AddElement(QStringLiteral("CodeTableFileName"))->SetText(RelativePath(folder, aMain->CodeTableFileName()));

    const ILyxXmlNodePtr files = fXML->AddElement(QStringLiteral("Files"));
    for (const std::shared_ptr<IImageDataFile>& file : aMain->Files()->ToArray())
        WriteImageFile(files->AddElement(QStringLiteral("File")), file, folder);

    const ILyxXmlNodePtr eeprom = fXML->AddElement(QStringLiteral("EEPROM"));
    for (const std::shared_ptr<IEEPROMFile>& file : aMain->EEPROMFiles()->ToArray()) {
        const ILyxXmlNodePtr item = eeprom->AddElement(QStringLiteral("file"));
        item->SetAttrs(QStringLiteral("FileName"), file->FileName());
        for (const std::shared_ptr<IEEPROMData>& data : file->EEPROMData()->ToArray()) {
            const ILyxXmlNodePtr section = item->AddElement(QStringLiteral("section"));
            section->SetAttrHex(QStringLiteral("addr"), data->Address());
            section->SetText(EncodeBase64Lines(data->Data()));
        }
    }

    const ILyxXmlNodePtr rules = fXML->AddElement(QStringLiteral("Rules"));
    for (const std::shared_ptr<IImageRule>& rule : aMain->ImageRules()->ToArray()) {
        const ILyxXmlNodePtr item = rules->AddElement(QStringLiteral("r"));
        item->SetAttrHex(QStringLiteral("o"), rule->Offset());
        std::vector<TPair<uint8_t, QString>> entries = rule->ImageDataFilesDict()->ToArray();
        // Sorting by key makes the same rule give the same text, whatever order ToArray returns.
        // Entries with keys 7, 0 and 3 are written as 0, 3, 7.
        std::sort(entries.begin(), entries.end(), [](const auto& aA, const auto& aB) { return aA.Key < aB.Key; });
        for (const auto& [value, name] : entries) {
            const ILyxXmlNodePtr entry = item->AddElement(QStringLiteral("i"));
            entry->SetAttrHex(QStringLiteral("v"), value);
            entry->SetAttrs(QStringLiteral("n"), name);
        }
    }
}

// ---- loading --------------------------------------------------------------------------------

ILyxXmlNodePtr ReadFirmwarePropsV3(TStream& aStream) {
    CheckFirmwareSignature(aStream, FirmwareSignatures[3]);
    auto document = std::make_shared<TLyxXmlDocument>(QStringLiteral("props"));
    ReadXmlBlock(document, aStream, nullptr, fbProps);
    return document->Root();
}

// Loads one package from a stream in a single attempt; retrying is up to the caller. aLog may be
// null. A caller that retries passes its own log, so that a failure repeated across attempts is
// not logged again.
void LoadFirmwareStreamV3(TStream& aStream, const IFirmwarePtr& aFirmware, const QString& aFileName, TLogOnce* aLog) {
    CheckFirmwareSignature(aStream, FirmwareSignatures[3]);
    SkipBlock(aStream, fbProps);
    // Failures in reading the encrypted main block get a log entry of their own before they travel
    // on. Errors from building the images or from the tail are not caught here and reach the
    // caller directly.
    try {
        TCrypt crypt;
        ReadXmlBlock(aFirmware->MainXMLDoc(), aStream, &crypt, fbMain);
    } catch (const std::exception& e) {
        TLogOnce single;
        (aLog ? *aLog : single).Error(QStringLiteral("Ошибка чтения зашифрованных данных: %s"), ExceptionMessage(e));
        throw;
    }
    WithinFirmwareBlock(fbMain, [&] {
        aFirmware->Main()->Load(std::make_shared<TMainImageDataLoaderV3>(aFirmware->MainXMLDoc()->Root(), aFileName));
    });
    // Continues from the position behind the main block, so it has to come after ReadXmlBlock.
    ReadPackageTail(aStream, aFirmware);
}

namespace StorageV3 {

// Unlike DoLoad, this does not throw once the attempts are used up: it returns null and leaves the
// last message with SetPropsError. The file is closed on return, which is fine because the loader
// works on the parsed document rather than the stream.
std::shared_ptr<ILoader<IFirmwareProps>> TFirmwareLoader::CreatePropsLoader() {
    TLogOnce log;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        try {
            TFileStream file(FileName(), TFileMode::fmOpenRead);
            return std::make_shared<TFirmwarePropsXMLLoader>(ReadFirmwarePropsV3(file));
        } catch (const std::exception& e) {
            log.Error(QStringLiteral("LoaderV3.GetPropsLoader: %s"), ExceptionMessage(e));
            SetPropsError(ExceptionMessage(e));
        }
    }
    return nullptr;
}

// Props are loaded once, outside the retry loop; only the package body is tried again.
void TFirmwareLoader::DoLoad(const IFirmwarePtr& aFirmware) {
    LoadProps(aFirmware);
    std::exception_ptr last;
    // A failure that repeats itself is logged once.
    TLogOnce log;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        try {
            // Opening inside the loop starts each attempt at the signature again. The main lists
            // filled by a failed attempt do no harm to the next one, since TMainImageDataLoaderV3
            // clears them before filling.
            TFileStream file(FileName(), TFileMode::fmOpenRead);
            LoadFirmwareStreamV3(file, aFirmware, FileName(), &log);
            return;
        } catch (const std::exception& e) {
            log.Error(QStringLiteral("LoaderV3: %s"), ExceptionMessage(e));
            // Reaching the end of the loop means that no attempt returned, so this has been set by
            // then.
            last = std::current_exception();
        }
    }
    // A package that the last attempt left half read must not pass for loaded.
    std::rethrow_exception(last);
}

} // namespace StorageV3

// ---- saving ---------------------------------------------------------------------------------

IFirmwarePropsPtr SaveFirmwareStreamV3(TStream& aStream, const IFirmwarePtr& aFirmware, const QString& aFileName,
                                       const std::shared_ptr<IClock>& aClock) {
    CheckAssigned(aFirmware, QStringLiteral("TFirmwareSaver.Save"), QStringLiteral("aFirmware"));
    const IFirmwarePropsPtr current = aFirmware->Props();
    if (current->Version() != kFirmwareSaveVersion)
        throw Exception(Format(QStringLiteral("Wrong firmware version: %d (need version: %d)"), {current->Version(), kFirmwareSaveVersion}));
    // Variables live outside the XML until now; they must be in the work document before it is
    // checked and packed below.
    aFirmware->Variables()->SaveToXMLNode(aFirmware->WorkXML()->ChildNodes()->GetItems(QStringLiteral("vars")));

    // The saved time goes into a copy: the package's props may be read by
    // other threads meanwhile.
    const IFirmwarePropsPtr props = CopyFirmwareProps(current);
    auto propsDocument = std::make_shared<TLyxXmlDocument>(QStringLiteral("props"));
    props->Save(std::make_shared<TFirmwarePropsXMLSaver>(propsDocument->Root(), aClock));
    aFirmware->Main()->Save(std::make_shared<TMainImageDataSaverV3>(aFileName, aFirmware->MainXMLDoc()->Root()));

    // What the loader would refuse is refused, naming the block, before a
    // byte is written: the limits of every block first, as they cost little.
    const ILyxXmlDocumentPtr documents[kFirmwareBlockCount] = {propsDocument,          aFirmware->MainXMLDoc(),
                                                               aFirmware->ConstsXMLDoc(), aFirmware->WorkXMLDoc(),
                                                               aFirmware->StylesXMLDoc(), aFirmware->VisualXMLDoc()};
    // Block numbers start at 1 and the array at 0, hence block - 1. The order of the documents
    // above must follow the block numbers, which also decide the order in the stream.
    for (int block = fbProps; block <= kFirmwareBlockCount; ++block) CheckXmlBlock(documents[block - 1], block);
    TBytes packed[kFirmwareBlockCount];
    for (int block = fbProps; block <= kFirmwareBlockCount; ++block) {
        // A new cipher object for each block, though only the main block uses it. The loader
        // passes one for main and none for props, so both sides must change together.
        TCrypt crypt;
        packed[block - 1] = PackXmlBlock(documents[block - 1], block == fbMain ? &crypt : nullptr, block);
    }

    // Writing starts only here, after every block has been packed, so a document that fails its
    // check or packing leaves the stream untouched.
    WriteLE<uint16_t>(aStream, FirmwareSignatures[kFirmwareSaveVersion]);
    for (const TBytes& block : packed) WritePackedBlock(aStream, block);
    aFirmware->MediaLib()->SaveToStream(aStream);
    // The copy is returned rather than set on aFirmware, as only the caller knows when the
    // stream's content has become final.
    return props;
}

void TFirmwareSaver::Save(const IFirmwarePtr& aFirmware) {
    // Checked here as well, so that a null firmware is refused before the output file is created.
    CheckAssigned(aFirmware, QStringLiteral("TFirmwareSaver.Save"), QStringLiteral("aFirmware"));
    TAtomicFileStream file(FileName());
    const IFirmwarePropsPtr props = SaveFirmwareStreamV3(file, aFirmware, FileName(), fClock);
    // Commit comes before SetProps: if writing or committing throws, aFirmware keeps its former
    // props and does not claim a save that never took place.
    file.Commit();
    aFirmware->SetProps(props);
}

} // namespace dunel

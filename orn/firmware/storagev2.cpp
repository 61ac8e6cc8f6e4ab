/*
 * Reads version-2 packages: the props block on its own for a props loader, and the whole package
 * into a firmware object. Both stream functions begin at the signature, so the file loader opens
 * the file anew for each of them. The main block is decrypted into the firmware's main document
 * first; TMainImageDataLoaderV2 then fills config, rules and image files from that document. The
 * blocks after it are left to ReadPackageTail.
 */
#include "orn/firmware/storagev2.h"

#include "foundation/formatsettings.h"
#include "foundation/utils.h"
#include "foundation/xml/xmldocument.h"
#include "orn/firmware/crypt.h"
#include "orn/firmware/firmware.h"
#include "orn/firmware/firmwareutils.h"
#include "orn/firmware/propsxml.h"

#include <QFileInfo>

namespace dunel {

// Rules and files are replaced, not merged: each list is cleared before it is filled, so loading
// twice into the same aMain gives no duplicates.
void TMainImageDataLoaderV2::Load(const std::shared_ptr<IMainImageData>& aMain) {
    CheckAssigned(aMain, QStringLiteral("TMainImageDataLoaderV2.Load"), QStringLiteral("aMain"));
    const QString folder = QFileInfo(fFileName).absolutePath();
    const ILyxXmlNodePtr img = fXML->ChildNodes()->GetItems(QStringLiteral("Img"));
    const ILyxXmlNodePtr config = img->ChildNodes()->GetItems(QStringLiteral("Config"));
    AssignContent(aMain->ConfigXML(), config);

    aMain->ImageRules()->Clear();
    for (const ILyxXmlNodePtr& item : Enumerate(img->ChildNodes()->GetItems(QStringLiteral("Rules"))->Elements())) {
        auto rule = std::make_shared<TImageRule>();
        rule->SetOffset(StrToInt(item->HasAttribute(QStringLiteral("ofs")) ? item->GetAttrs(QStringLiteral("ofs")) : QString()));
        for (const ILyxXmlNodePtr& entry : Enumerate(item->Elements())) {
            const int32_t value = StrToInt(entry->HasAttribute(QStringLiteral("v")) ? entry->GetAttrs(QStringLiteral("v")) : QString());
            // The cast keeps the low 8 bits, so "v" of 300 becomes key 44.
            rule->ImageDataFilesDict()->SetValue(static_cast<uint8_t>(value), entry->Text());
        }
        aMain->ImageRules()->Add(rule);
    }

    aMain->Files()->Clear();
    // Nothing below adds EEPROM files, so the list ends empty; clearing it drops entries from an
    // earlier load.
    aMain->EEPROMFiles()->Clear();
    for (const ILyxXmlNodePtr& item : Enumerate(config->ChildNodes()->GetItems(QStringLiteral("Hex"))->Elements())) {
        const QString name = item->HasAttribute(QStringLiteral("Name")) ? item->GetAttrs(QStringLiteral("Name")) : QString();
        // A file outside the package's folder is kept, never opened.
        auto file = std::make_shared<TImageDataFile>(ResolvePackagePathKept(folder, name));
        file->ConfineTo(folder);
        file->ImageData()->SetID(item->HasAttribute(QStringLiteral("Caption")) ? item->GetAttrs(QStringLiteral("Caption")) : QString());
        // Only the exact text "1" marks the main image; otherwise the data type stays as
        // constructed.
        if (item->HasAttribute(QStringLiteral("Main")) && item->GetAttrs(QStringLiteral("Main")) == QLatin1String("1"))
            file->ImageData()->SetDataType(idtMain);
        aMain->Files()->Add(file);
    }
}

// The attribute "Saved" on the root tells the current layout from the older one. The block is read
// without a cipher.
std::shared_ptr<ILoader<IFirmwareProps>> ReadFirmwarePropsV2(TStream& aStream) {
    CheckFirmwareSignature(aStream, FirmwareSignatures[2]);
    auto document = std::make_shared<TLyxXmlDocument>(QStringLiteral("props"));
    ReadXmlBlock(document, aStream, nullptr, fbProps);
    const ILyxXmlNodePtr root = document->Root();
    if (root->HasAttribute(QStringLiteral("Saved"))) return std::make_shared<TFirmwarePropsLoader>(root);
    return std::make_shared<TOrnFilePrevVersionFirmwarePropsLoader>(root);
}

// Blocks are read in sequence, so props must be skipped before main can be read.
void LoadFirmwareStreamV2(TStream& aStream, const IFirmwarePtr& aFirmware, const QString& aFileName) {
    CheckFirmwareSignature(aStream, FirmwareSignatures[2]);
    SkipBlock(aStream, fbProps);
    {
        TCrypt crypt;
        ReadXmlBlock(aFirmware->MainXMLDoc(), aStream, &crypt, fbMain);
    }
    WithinFirmwareBlock(fbMain, [&] {
        aFirmware->Main()->Load(std::make_shared<TMainImageDataLoaderV2>(aFirmware->MainXMLDoc()->Root(), aFileName));
    });
    ReadPackageTail(aStream, aFirmware);
}

namespace StorageV2 {

std::shared_ptr<ILoader<IFirmwareProps>> TFirmwareLoader::CreatePropsLoader() {
    TFileStream file(FileName(), TFileMode::fmOpenRead);
    return ReadFirmwarePropsV2(file);
}

// Opened again because LoadFirmwareStreamV2 expects the signature at the stream's position.
void TFirmwareLoader::DoLoad(const IFirmwarePtr& aFirmware) {
    LoadProps(aFirmware);
    TFileStream file(FileName(), TFileMode::fmOpenRead);
    LoadFirmwareStreamV2(file, aFirmware, FileName());
}

} // namespace StorageV2

} // namespace dunel

#pragma once
// Firmware packages for tests, made by the program's own writers: a package
// with something in every part (documents, images with bricks, EEPROM data,
// image rules, variables, media library), saved at a fixed time.

#include "customprops/medialib.h"
#include "foundation/clock.h"
#include "foundation/datetime.h"
#include "orn/firmware/firmware.h"
#include "orn/firmware/storagev3.h"
#include "testing/libraries.h"

#include <QDir>
#include <QString>

namespace dunel {

// The loaders and savers registered for the life of a test, with the
// other start-up registrations.
using TScopedFirmwareStorage = TScopedLibraries;

inline TDateTime FixtureSaveTime() { return EncodeDateTime(2024, 3, 5, 10, 20, 30, 0); }

// A package of ID aID whose image files lie in aFolder (the package's folder).
inline IFirmwarePtr MakeRichFirmware(const QString& aID, const QString& aFolder, int aBrickWords = 40) {
    auto firmware = std::make_shared<TFirmware>();
    const IFirmwarePropsPtr props = firmware->Props();
    props->SetID(aID);
    props->SetActive(false);
    props->SetFirmwareDateTime(EncodeDateTime(2023, 11, 2, 8, 9, 10, 0));
    props->SetNote(QStringLiteral("Заметка <b>&</b>\r\nвторая строка"));
    props->SetTimeParameterName(QStringLiteral("Время"));
    props->SetBlockIdents({RBlockIdent::Create(1, 2), RBlockIdent::Create(0x1A, 0xFF)});
    props->ParamCaptions()->SetValue(QStringLiteral("rpm"), QStringLiteral("Обороты"));
    props->ParamCaptions()->SetValue(QStringLiteral("t"), QStringLiteral("Температура"));

    const auto main = firmware->Main();
    main->ConfigXML()->AddElement(QStringLiteral("opt"))->SetAttrs(QStringLiteral("a"), QStringLiteral("1"));
    main->SetCodeTableFileName(QDir(aFolder).filePath(QStringLiteral("tables/code.tbl")));
    auto file = std::make_shared<TImageDataFile>(QDir(aFolder).filePath(QStringLiteral("img/main.hex")));
    file->SetFileTime(EncodeDateTime(2022, 1, 2, 3, 4, 5, 600));
    file->SetExcludeAddressIntervals({RAddressInterval::Create(0x100, 0x180), RAddressInterval::Create(7, 9)});
    file->ImageData()->SetID(QStringLiteral("Основная"));
    file->ImageData()->SetDataType(idtMain);
    for (int b = 0; b < 2; ++b) {
        auto brick = std::make_shared<TImageDataBrick>();
        brick->SetAddress(static_cast<uint16_t>(0x200 * b + 0x10));
        brick->SetCodeTableIndex(static_cast<uint8_t>(b + 1));
        brick->SetPageIndex(static_cast<uint16_t>(b * 3));
        brick->SetEncodedHeader({0xDE, 0xAD, static_cast<uint8_t>(b)});
        TBytes bytes(static_cast<size_t>(aBrickWords) * 3);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + b);
        brick->SetDataAsBytes(bytes);
        brick->RecalcCRC32();
        file->ImageData()->DataBricks()->Add(brick);
    }
    main->Files()->Add(file);
    auto eeprom = std::make_shared<TEEPROMFile>();
    eeprom->SetFileName(QStringLiteral("eeprom.bin"));
    eeprom->EEPROMData()->Add(std::make_shared<TEEPROMData>(0x20, TBytes{1, 2, 3, 4}));
    eeprom->EEPROMData()->Add(std::make_shared<TEEPROMData>(0x80, TBytes{}));
    main->EEPROMFiles()->Add(eeprom);
    auto rule = std::make_shared<TImageRule>();
    rule->SetOffset(0x1C);
    rule->ImageDataFilesDict()->SetValue(2, QStringLiteral("Основная"));
    rule->ImageDataFilesDict()->SetValue(1, QStringLiteral("Другая"));
    main->ImageRules()->Add(rule);

    firmware->ConstsXML()->ChildNodes()->GetItems(QStringLiteral("cs"))->AddElement(QStringLiteral("c"))->SetAttrs(
        QStringLiteral("n"), QStringLiteral("g"));
    const ILyxXmlNodePtr sensors = firmware->WorkXML()->AddElement(QStringLiteral("Sensors"));
    sensors->AddElement(QStringLiteral("s"))->SetAttrs(QStringLiteral("n"), QStringLiteral("Датчик"));
    firmware->WorkXML()->AddElement(QStringLiteral("Rules"))->AddElement(QStringLiteral("r"))->SetCData(QStringLiteral("a < b"));
    firmware->StylesXML()->AddElement(QStringLiteral("Styles"))->SetAttrs(QStringLiteral("x"), QStringLiteral("y"));
    firmware->VisualXML()->AddElement(QStringLiteral("RootPanel"))->SetText(QStringLiteral("текст"));

    const IOrnVarPtr secret = firmware->Variables()->NewItem();
    secret->SetName(QStringLiteral("Пароль"));
    secret->SetValue(QStringLiteral("тайна"));
    const IOrnVarPtr open = firmware->Variables()->NewItem();
    open->SetName(QStringLiteral("Speed"));
    open->SetIsSecret(false);
    open->SetValue(QStringLiteral("120"));

    auto media = std::dynamic_pointer_cast<TMediaLib>(firmware->MediaLib());
    media->GenerateDefaults();
    media->NewValue(QStringLiteral("colors"), QStringLiteral("mine"), QStringLiteral("#123"));
    return firmware;
}

// The package written with the fixed save time; returns the file's path.
inline QString SaveFixtureFirmware(const IFirmwarePtr& aFirmware, const QString& aFolder) {
    const QString fileName = QDir(aFolder).filePath(aFirmware->Props()->ID() + QStringLiteral(".m3"));
    TFirmwareSaver(fileName, std::make_shared<TVirtualClock>(FixtureSaveTime())).Save(aFirmware);
    return fileName;
}

} // namespace dunel

#pragma once
// Firmware packages for tests, made by the program's own writers: a package
// with something in every part (documents, images with bricks, EEPROM data,
// image rules, variables, media library), saved at a fixed time.

#include "customprops/medialib.h"
#include "foundation/clock.h"
#include "foundation/datetime.h"
#include "foundation/xml/xmlnodes.h"
#include "foundation/xml/xmltext.h"
#include "orn/firmware/firmware.h"
#include "orn/firmware/storage.h"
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

// The package as the program reads it back after its saver wrote it into
// aFolder: outside input the way a package file brings it.
inline IFirmwarePtr SavedAndLoadedFirmware(const IFirmwarePtr& aFirmware, const QString& aFolder) {
    const QString file = SaveFixtureFirmware(aFirmware, aFolder);
    auto loaded = std::make_shared<TFirmware>();
    loaded->SetLoader(NewFirmwareLoader(3, file));
    loaded->Load();
    return loaded;
}

// A package that a tab turns into a dashboard:
//   - a sensor "S" (a new-block sensor) of Numbers two-byte numbers;
//   - "Сумма", listed before the numbers: the bytes of "P0" plus "P1" by
//     its read formula "$self+$P1" (a formula naming a later parameter);
//   - "P0" … : the numbers, each with the factory default i + 1;
//   - Rules rules "P<i> больше 100" (a parameter condition each: "Меньше"
//     with the compare value on the left);
//   - styles (a frame's inside colour is stored as "bс", its second letter
//     Cyrillic): the root panel's ("GridPanelStyle#Default", background
//     kDashboardRootColor) and the displays' ("Число": black digits on
//     white in the font "test", which the media library maps to aFontFamily);
//   - the dashboard: a root grid panel of Columns columns holding Displays
//     simple displays ("sp", named "v<i>") of the numbers, then one of
//     "Сумма" (named "sum"), row by row; with Rows above 0 the panel has
//     that many rows, and with Stacked every element names the first cell
//     (the panel moves each to the first free one).
struct TDashboardFixture {
    int Numbers = 4;
    int Rules = 1;
    int Displays = 4;
    int Columns = 4;
    int Rows = 0;
    bool Stacked = false;
};

inline constexpr const char* kDashboardRootColor = "#DDE3EA";

// An element's content replaced by aText (an element of any name).
inline void SetFixtureSection(const ILyxXmlNodePtr& aRoot, const QString& aName, const QString& aText) {
    auto parsed = std::make_shared<TLyxXmlNode>(QString());
    LoadNodeFromXmlText(parsed, aText, true);
    const ILyxXmlNodePtr node = aRoot->ChildNodes()->GetItems(aName);
    node->Assign(parsed);
    node->SetNodeName(aName);
}

inline IFirmwarePtr MakeDashboardFirmware(const QString& aID, const TDashboardFixture& aSpec, const QString& aFontFamily) {
    auto firmware = std::make_shared<TFirmware>();
    firmware->Props()->SetID(aID);
    firmware->Props()->SetFirmwareDateTime(EncodeDateTime(2024, 3, 5, 10, 0, 0, 0));
    auto media = std::dynamic_pointer_cast<TMediaLib>(firmware->MediaLib());
    media->GenerateDefaults();
    media->NewValue(QStringLiteral("colors"), QStringLiteral("root"), QString::fromLatin1(kDashboardRootColor));
    media->NewValue(QStringLiteral("font_family"), QStringLiteral("test"), aFontFamily);

    SetFixtureSection(firmware->WorkXML(), QStringLiteral("Sensors"),
                      QStringLiteral(R"(<Sensors><s cn="TNewBlockSensor" n="S"><p><p n="sz">%1</p></p></s></Sensors>)")
                          .arg(2 * aSpec.Numbers));
    const QString part = QStringLiteral(R"(<SensorInfo><s n="S"/><Part Start="%1" Size="2"/></SensorInfo>)");
    QString parameters = QStringLiteral(R"(<Parameters><p cn="TFloatParameter" Name="Сумма"><Props><p n="fr">$self+$P1</p>)"
                                        R"(<p n="fmt">%.0f</p></Props>)") +
                         part.arg(0) + QStringLiteral("</p>");
    for (int i = 0; i < aSpec.Numbers; ++i)
        parameters += QStringLiteral(R"(<p cn="TCardinalParameter" Name="P%1" dvs="true" dv="%2">)").arg(i).arg(i + 1) +
                      part.arg(2 * i) + QStringLiteral("</p>");
    SetFixtureSection(firmware->WorkXML(), QStringLiteral("Parameters"), parameters + QStringLiteral("</Parameters>"));
    QString rules = QStringLiteral(R"(<Rules><groups id="0"/><rules id="%1">)").arg(aSpec.Rules);
    for (int i = 0; i < aSpec.Rules; ++i)
        rules += QStringLiteral(R"(<r id="%1" c="P%2 больше 100"><c cn="pm"><p n="p"><v>P%2</v></p><p n="v"><v>100</v></p>)"
                                R"(<p n="c"><v>2</v></p></c></r>)")
                     .arg(i + 1)
                     .arg(i % std::max(aSpec.Numbers, 1));
    SetFixtureSection(firmware->WorkXML(), QStringLiteral("Rules"), rules + QStringLiteral("</rules></Rules>"));

    SetFixtureSection(firmware->StylesXML(), QStringLiteral("Styles"),
                      QStringLiteral(R"(<Styles><Styles def="1"><s cn="0" id="1" c="Простой"/>)"
                                     R"(<s cn="tgr" id="2" c="GridPanelStyle#Default"><p><p n="frm"><p n="bс"><v>root</v></p></p></p></s>)"
                                     R"(<s cn="sp" id="3" c="Число"><p><p n="frm"><p n="fc"><v>gray</v></p><p n="bс"><v>white</v></p>)"
                                     R"(<p n="ws"><p n="l"><v>1D</v></p><p n="t"><v>1D</v></p><p n="r"><v>1D</v></p><p n="b"><v>1D</v></p></p>)"
                                     R"(<p n="mg"><p n="l"><v>3D</v></p><p n="t"><v>3D</v></p><p n="r"><v>3D</v></p><p n="b"><v>3D</v></p></p></p>)"
                                     R"(<p n="f"><p n="n"><v>test</v></p><p n="sz"><v>14D</v></p><p n="c"><v>black</v></p></p>)"
                                     R"(<p n="al"><p n="h"><v>1</v></p><p n="v"><v>1</v></p></p></p></s>)"
                                     R"(</Styles></Styles>)"));
    const int columns = std::max(aSpec.Columns, 1);
    const int rows = aSpec.Rows > 0 ? aSpec.Rows : (aSpec.Displays + 1 + columns - 1) / columns;
    const auto col = [&](int aIndex) { return aSpec.Stacked ? 0 : aIndex % columns; };
    const auto row = [&](int aIndex) { return aSpec.Stacked ? 0 : aIndex / columns; };
    QString panel = QStringLiteral(R"(<RootPanel n="root"><prs><p n="grid"><p n="c"><v>%1</v></p><p n="r"><v>%2</v></p></p></prs><Controls>)")
                        .arg(columns)
                        .arg(rows);
    // Each display's hint may be customised by the user.
    const QString display = QStringLiteral(R"(<c cn="sp" n="%1" x="%2" y="%3" xw="1" yh="1" s="3"><prs><p n="p"><v>%4</v></p>)"
                                           R"(<p n="c"><p n="h" cc="1"><v>%4</v></p></p></prs></c>)");
    for (int i = 0; i < aSpec.Displays; ++i)
        panel += display.arg(QStringLiteral("v%1").arg(i)).arg(col(i)).arg(row(i))
                     .arg(QStringLiteral("P%1").arg(i % std::max(aSpec.Numbers, 1)));
    panel += display.arg(QStringLiteral("sum")).arg(col(aSpec.Displays)).arg(row(aSpec.Displays)).arg(QStringLiteral("Сумма"));
    SetFixtureSection(firmware->VisualXML(), QStringLiteral("RootPanel"), panel + QStringLiteral("</Controls></RootPanel>"));
    return firmware;
}

} // namespace dunel

#pragma once
// Controller images and small packages for the programming tests, made of
// the firmware model's own classes: bricks with a given place, page and
// data, image files of a given kind, EEPROM files, image rules, and a
// package that counts as loaded without a file behind it.

#include "orn/firmware/firmware.h"

#include <QString>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace dunel {

struct TTestBrick {
    uint16_t Address = 0;
    uint16_t Page = 0;
    size_t Words = 4;
    uint8_t CodeIndex = 0x38;
};

// The bytes of a test brick: a pattern that differs from brick to brick.
inline TBytes TestBrickBytes(const TTestBrick& aBrick) {
    TBytes bytes(aBrick.Words * 3);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(aBrick.Address + i * 7 + aBrick.Page);
    return bytes;
}

// Its header: address and page, so that two blocks in a row never look
// like a repeated header to the controller.
inline TBytes TestBrickHeader(const TTestBrick& aBrick) {
    return {static_cast<uint8_t>(aBrick.Address & 0xFF), static_cast<uint8_t>(aBrick.Address >> 8),
            static_cast<uint8_t>(aBrick.Page)};
}

inline std::shared_ptr<IImageDataFile> MakeTestImageFile(const QString& aID, TImageDataType aType,
                                                         std::initializer_list<TTestBrick> aBricks) {
    auto file = std::make_shared<TImageDataFile>(aID + QStringLiteral(".hex"));
    file->ImageData()->SetID(aID);
    file->ImageData()->SetDataType(aType);
    for (const TTestBrick& b : aBricks) {
        auto brick = std::make_shared<TImageDataBrick>();
        brick->SetAddress(b.Address);
        brick->SetPageIndex(b.Page);
        brick->SetCodeTableIndex(b.CodeIndex);
        brick->SetEncodedHeader(TestBrickHeader(b));
        brick->SetDataAsBytes(TestBrickBytes(b));
        brick->RecalcCRC32();
        file->ImageData()->DataBricks()->Add(brick);
    }
    return file;
}

inline std::shared_ptr<IImageData> MakeTestImage(const QString& aID, std::initializer_list<TTestBrick> aBricks) {
    return MakeTestImageFile(aID, idtMain, aBricks)->ImageData();
}

inline std::shared_ptr<IEEPROMFile> MakeTestEEPROMFile(std::vector<std::pair<uint16_t, TBytes>> aItems) {
    auto file = std::make_shared<TEEPROMFile>();
    for (auto& [address, data] : aItems) file->EEPROMData()->Add(std::make_shared<TEEPROMData>(address, std::move(data)));
    return file;
}

inline std::shared_ptr<IImageRule> MakeTestImageRule(int32_t aOffset, std::vector<std::pair<uint8_t, QString>> aTable) {
    auto rule = std::make_shared<TImageRule>();
    rule->SetOffset(aOffset);
    for (auto& [value, name] : aTable) rule->ImageDataFilesDict()->SetValue(value, name);
    return rule;
}

// A loader with nothing to read: the package's parts are filled in place.
class TInPlaceFirmwareLoader final : public IFirmwareLoader {
public:
    std::shared_ptr<ILoader<IFirmwareProps>> GetPropsLoader() override { return nullptr; }
    void Load(const std::shared_ptr<IFirmware>&) override {}
};

// A package of ID aID, not yet loaded; Load() makes it count as loaded.
inline std::shared_ptr<TFirmware> MakeTestPackage(const QString& aID) {
    auto firmware = std::make_shared<TFirmware>();
    firmware->Props()->SetID(aID);
    firmware->SetLoader(std::make_shared<TInPlaceFirmwareLoader>());
    return firmware;
}

} // namespace dunel

// Feeds arbitrary bytes to the package loaders: as a whole package file of
// version 3 or 2, or (mode 2) as six XML texts that are packed here into a
// well-formed file, so that the documents' readers see them behind sound
// blocks. Any crash, hang, sanitizer report or unbounded allocation is a
// fault. A package that loaded must save, and load back to the same shape;
// its consts, styles and dashboard, written as they were read, never refuse.
#include "orn/firmware/firmware.h"
#include "orn/firmware/firmwareutils.h"
#include "orn/firmware/storagev2.h"
#include "orn/firmware/storagev3.h"
#include "testing/firmwarepack.h"
#include "testing/memorylogger.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace dunel;

namespace {

const QString kFileName = QStringLiteral("/nonexistent/fuzz/p.m3");

std::vector<int32_t> Shape(const IFirmwarePtr& aFirmware) {
    std::vector<int32_t> shape{aFirmware->Main()->Files()->Count(), aFirmware->Main()->EEPROMFiles()->Count(),
                               aFirmware->Main()->ImageRules()->Count(), aFirmware->Variables()->Count()};
    for (const ILyxXmlDocumentPtr& document : {aFirmware->ConstsXMLDoc(), aFirmware->StylesXMLDoc(), aFirmware->VisualXMLDoc()})
        shape.push_back(document->IsRootExists() ? 1 : 0);
    for (const auto& file : aFirmware->Main()->Files()->ToArray()) shape.push_back(file->ImageData()->DataBricks()->Count());
    return shape;
}

// Six texts separated by 0xFF bytes (missing ones are empty).
TPackedFirmware Split(const uint8_t* aData, size_t aSize) {
    TPackedFirmware package;
    size_t block = 0;
    for (size_t i = 0; i < aSize; ++i) {
        if (aData[i] == 0xFF && block < 5) ++block;
        else package.Blocks[block].push_back(aData[i]);
    }
    return package;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool logger = [] {
        RegisterLogger(std::make_shared<TLyxQuickLogger>(std::make_shared<TNullLogBackend>()));
        return true;
    }();
    (void)logger;
    if (size < 1) return 0;
    const int mode = data[0] % 3;
    TBytes file = mode == 2 ? PackFirmwareBytes(Split(data + 1, size - 1)) : TBytes(data + 1, data + size);
    auto firmware = std::make_shared<TFirmware>();
    try {
        TMemoryStream stream(std::move(file));
        if (mode == 1) LoadFirmwareStreamV2(stream, firmware, kFileName);
        else LoadFirmwareStreamV3(stream, firmware, kFileName);
    } catch (const Exception&) {
        return 0; // refused: the answer expected of damaged input
    }
    TMemoryStream saved;
    try {
        SaveFirmwareStreamV3(saved, firmware, kFileName, std::make_shared<TVirtualClock>(45000.0));
    } catch (const Exception& e) {
        // The consts, styles and dashboard are written as they were read.
        for (int block : {fbConsts, fbStyles, fbVisual})
            if (e.Message().startsWith(FirmwareBlockTitle(block))) std::abort();
        return 0; // a variable's value too long to store, a brick of 64K words and more
    }
    saved.SetPosition(0);
    auto again = std::make_shared<TFirmware>();
    LoadFirmwareStreamV3(saved, again, kFileName);
    if (Shape(again) != Shape(firmware)) std::abort();
    return 0;
}

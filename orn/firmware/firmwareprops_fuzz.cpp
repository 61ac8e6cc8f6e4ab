// Feeds arbitrary bytes to the readers of a package's props block (block 1),
// which the package loaders skip: as the start of a version-3 or version-2
// file (mode 0, 1), or (mode 2) as the XML text of a sound block 1, read by
// the current, the older and the cache layout. Refusing with our exception
// is the answer expected of damaged input; a crash, hang, sanitizer report
// or unbounded allocation is a fault. Props that read in the current layout
// must write and read back with the same identities and active flag.
#include "foundation/clock.h"
#include "foundation/streamutils.h"
#include "foundation/xml/xmldocument.h"
#include "orn/firmware/firmware.h"
#include "orn/firmware/firmwareutils.h"
#include "orn/firmware/propsxml.h"
#include "orn/firmware/storagev2.h"
#include "orn/firmware/storagev3.h"
#include "testing/memorylogger.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace dunel;

namespace {

template <typename F>
bool Try(F&& aRead) {
    try {
        aRead();
        return true;
    } catch (const Exception&) {
        return false; // refused
    }
}

void CheckRoundTrip(const IFirmwarePropsPtr& aProps) {
    auto document = std::make_shared<TLyxXmlDocument>(QStringLiteral("props"));
    if (!Try([&] { CopyFirmwareProps(aProps)->Save(std::make_shared<TFirmwarePropsXMLSaver>(document->Root(), std::make_shared<TVirtualClock>(45000.0))); }))
        return; // a text the XML writer cannot hold
    auto again = std::make_shared<TFirmwareProps>();
    again->Load(std::make_shared<TFirmwarePropsXMLLoader>(document->Root()));
    if (again->BlockIdents() != aProps->BlockIdents() || again->Active() != aProps->Active()) std::abort();
}

// Every layout's reader over one props element.
void ReadLayouts(const ILyxXmlNodePtr& aRoot) {
    auto current = std::make_shared<TFirmwareProps>();
    if (Try([&] { current->Load(std::make_shared<TFirmwarePropsXMLLoader>(aRoot)); })) CheckRoundTrip(current);
    Try([&] { std::make_shared<TFirmwareProps>()->Load(std::make_shared<TOrnFilePrevVersionFirmwarePropsLoader>(aRoot)); });
    Try([&] { std::make_shared<TFirmwareProps>()->Load(std::make_shared<TFirmwarePropsXmlLoader>(aRoot)); });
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
    const TBytes input(data + 1, data + size);
    if (mode == 0) {
        TMemoryStream stream(input);
        ILyxXmlNodePtr root;
        if (Try([&] { root = ReadFirmwarePropsV3(stream); })) ReadLayouts(root);
    } else if (mode == 1) {
        TMemoryStream stream(input);
        Try([&] { std::make_shared<TFirmwareProps>()->Load(ReadFirmwarePropsV2(stream)); });
    } else {
        TMemoryStream stream;
        WriteLE<uint16_t>(stream, FirmwareSignatures[3]);
        WriteBlockBytes(stream, input, nullptr);
        stream.SetPosition(0);
        ILyxXmlNodePtr root;
        if (Try([&] { root = ReadFirmwarePropsV3(stream); })) ReadLayouts(root);
    }
    return 0;
}

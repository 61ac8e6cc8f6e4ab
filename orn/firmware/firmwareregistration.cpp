/*
 * Ties package version numbers to factories that build a loader or saver for a file name; version
 * 2 gets a loader but no saver.
 */
#include "orn/firmware/firmwareregistration.h"

#include "orn/firmware/storagev2.h"
#include "orn/firmware/storagev3.h"

namespace dunel {

void RegisterFirmwareStorage() {
    RegisterFirmwareLoader(2, [](const QString& aFileName) { return std::make_shared<StorageV2::TFirmwareLoader>(aFileName); });
    RegisterFirmwareLoader(3, [](const QString& aFileName) { return std::make_shared<StorageV3::TFirmwareLoader>(aFileName); });
    RegisterFirmwareSaver(3, [](const QString& aFileName) { return std::make_shared<TFirmwareSaver>(aFileName); });
}

// Keep the numbers in step with RegisterFirmwareStorage, or an entry stays behind.
void UnregisterFirmwareStorage() {
    UnregisterFirmwareLoader(2);
    UnregisterFirmwareLoader(3);
    UnregisterFirmwareSaver(3);
}

} // namespace dunel

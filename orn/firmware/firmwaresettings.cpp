/*
 * Keeps one process-wide settings object behind a mutex and derives the folder and cache paths
 * from it.
 */
#include "orn/firmware/firmwaresettings.h"

#include "foundation/apppaths.h"
#include "foundation/fileutils.h"

#include <mutex>

namespace dunel {

namespace {

// Created on first call, so it is ready even during static initialisation.
std::mutex& SettingsLock() {
    static std::mutex lock;
    return lock;
}

TFirmwareSettings& Settings() {
    static TFirmwareSettings settings;
    return settings;
}

} // namespace

TFirmwareSettings FirmwareSettings() {
    std::lock_guard g(SettingsLock());
    return Settings();
}

void SetFirmwareSettings(const TFirmwareSettings& aSettings) {
    std::lock_guard g(SettingsLock());
    Settings() = aSettings;
}

QString FirmwareFolderPath() {
    const QString folder = FirmwareSettings().FirmwareFolder;
    // A folder of blanks counts as unset. The lock is already released here; the path is built
    // from the copy.
    if (!folder.trimmed().isEmpty()) return NormalizeDirPath(folder);
    return DataPath() + QStringLiteral("Прошивки/");
}

QString FirmwareCacheFileName() { return FirmwareFolderPath() + QStringLiteral("_info.xml"); }

} // namespace dunel

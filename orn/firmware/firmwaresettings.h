#pragma once
// The settings of the firmware packages, kept in this one place: the key of
// the package file cipher, the two constants of the hidden-value encoding of
// firmware variables, and the firmware folder. The defaults are the values
// every existing package was written with, so those packages stay readable;
// the shell may replace them at start-up from its configuration.
//
// The key and the constants are secrets of the file format: they never go
// to a log, an error text or a file.
//
// Threads: any thread. The shell sets them once at start-up, before the
// first package is read; every read takes a copy under a lock.

#include <QString>
#include <cstdint>

namespace dunel {

struct TFirmwareSettings {
    // The file cipher's key as 56 hex digits (28 bytes).
    QString CryptKeyHex = QStringLiteral("7E1B5C9A3D0F64E28B4A7C1E9D3F05B6A28E4C0D7B91F3A5E6C2D80F");
    // Each byte of a hidden value is XORed with the first constant, then the
    // second is added modulo 256.
    uint8_t HiddenValueXor = 0xA7;
    uint8_t HiddenValueAdd = 0x3D;
    // The folder of the package files; empty means "Прошивки" in the data
    // folder.
    QString FirmwareFolder;
};

TFirmwareSettings FirmwareSettings();
void SetFirmwareSettings(const TFirmwareSettings& aSettings);

// The firmware folder in force, ending with '/'.
QString FirmwareFolderPath();
// Its collection cache "_info.xml".
QString FirmwareCacheFileName();

} // namespace dunel

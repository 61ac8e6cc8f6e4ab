#pragma once
// A package file taken apart into its documents and put together again, at
// the level of the file format: the signature, the XML text of each of the
// six blocks (the main one deciphered) and the media-library tail as it is
// stored. The documents are not parsed, so a package can be unpacked,
// changed by hand or by a test (also into a shape the program's saver never
// writes, a version-2 file for one) and packed back.
//
// On disk the documents are "props.xml", "main.xml", "consts.xml",
// "work.xml", "styles.xml" and "visual.xml", the tail "medialib.bin" and the
// version in "version.txt". Packing a folder (PackFirmwareFile, the tool's
// "pack") is for package authors: it writes only a version 2 or 3 package
// that the program's own readers accept, and its errors name the block.

#include "foundation/types.h"

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <array>
#include <cstdint>

namespace dunel {

struct TPackedFirmware {
    int32_t Version = 3;            // 2 or 3: the signature written
    std::array<TBytes, 6> Blocks;   // props, main, consts, work, styles, visual
    TBytes MediaLib;                // the rest of the file
};

// The file names of the blocks on disk, in block order.
QStringList PackedFirmwareFileNames();

// An empty key text means the key of the settings.
TPackedFirmware UnpackFirmwareBytes(const TBytes& aFile, const QString& aKeyHex = QString());
TBytes PackFirmwareBytes(const TPackedFirmware& aPackage, const QString& aKeyHex = QString());

void UnpackFirmwareFile(const QString& aFileName, const QString& aFolder, const QString& aKeyHex = QString());
// EConvertError for a version.txt other than 2 or 3; what the program's
// readers refuse raises their error ("Блок 4 (work): ..."); nothing is
// written then.
void PackFirmwareFile(const QString& aFolder, const QString& aFileName, const QString& aKeyHex = QString());

// The command line of dunel-firmwarepack: the exit code (0 done, 1 failed,
// 2 wrong arguments); help goes to aOut, errors to aErr.
int RunFirmwarePack(const QStringList& aArgs, QTextStream& aOut, QTextStream& aErr);

} // namespace dunel

#pragma once
// The reason of a failed system call as the user reads it: in Russian for
// the causes met at a serial port, on the way to the relay (no such device,
// busy, no access, a refused or broken connection) and with files (no such
// file, no room on the disk, a read-only disk), the system's own text
// otherwise. Safe on any thread (std::strerror is not).

#include <QString>

namespace dunel {

// At a device or a connection: ENOENT is "нет такого устройства".
QString SystemErrorText(int aCode);
// "<text> (код: <aCode>)"
QString SystemErrorWithCode(int aCode);
// A library's reason with its code, "<aText> (код: <aCode>)", and the
// system's reason of a file after a colon where the library passes one on
// (aSystemCode not 0).
QString TextWithCode(const QString& aText, int aCode, int aSystemCode = 0);
// With a file or a folder: ENOENT is "нет такого файла или папки".
QString FileErrorText(int aCode);

} // namespace dunel

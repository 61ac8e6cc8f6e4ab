#include "testing/firmwarepack.h"

#include "foundation/exceptions.h"
#include "foundation/fileutils.h"
#include "foundation/format.h"
#include "foundation/streams.h"
#include "foundation/streamutils.h"
#include "orn/firmware/crypt.h"
#include "orn/firmware/firmwareutils.h"
#include "orn/firmware/storage.h"

#include <QDir>
#include <memory>

namespace dunel {

namespace {

constexpr int kMainBlock = 1;

std::unique_ptr<TCrypt> MakeCrypt(const QString& aKeyHex) {
    return aKeyHex.isEmpty() ? std::make_unique<TCrypt>() : std::make_unique<TCrypt>(aKeyHex);
}

} // namespace

QStringList PackedFirmwareFileNames() {
    return {QStringLiteral("props.xml"),  QStringLiteral("main.xml"),   QStringLiteral("consts.xml"),
            QStringLiteral("work.xml"),   QStringLiteral("styles.xml"), QStringLiteral("visual.xml")};
}

TPackedFirmware UnpackFirmwareBytes(const TBytes& aFile, const QString& aKeyHex) {
    TMemoryStream stream(aFile);
    TPackedFirmware package;
    const uint16_t signature = ReadLE<uint16_t>(stream);
    if (signature == FirmwareSignatures[2]) package.Version = 2;
    else if (signature == FirmwareSignatures[3]) package.Version = 3;
    else throw Exception(Format(QStringLiteral("Wrong signature: 0x%.4X"), {signature}));
    for (size_t i = 0; i < package.Blocks.size(); ++i) {
        const std::unique_ptr<TCrypt> crypt = i == kMainBlock ? MakeCrypt(aKeyHex) : nullptr;
        package.Blocks[i] = ReadBlockBytes(stream, crypt.get(), static_cast<int>(i) + 1);
    }
    package.MediaLib = stream.ReadBytes(stream.Remaining());
    return package;
}

TBytes PackFirmwareBytes(const TPackedFirmware& aPackage, const QString& aKeyHex) {
    TMemoryStream stream;
    WriteLE<uint16_t>(stream, FirmwareSignatures[aPackage.Version == 2 ? 2 : 3]);
    for (size_t i = 0; i < aPackage.Blocks.size(); ++i) {
        const std::unique_ptr<TCrypt> crypt = i == kMainBlock ? MakeCrypt(aKeyHex) : nullptr;
        WriteBlockBytes(stream, aPackage.Blocks[i], crypt.get());
    }
    stream.WriteBytes(aPackage.MediaLib);
    return stream.TakeBytes();
}

void UnpackFirmwareFile(const QString& aFileName, const QString& aFolder, const QString& aKeyHex) {
    const TPackedFirmware package = UnpackFirmwareBytes(ReadFileBytes(aFileName), aKeyHex);
    if (!ForceDirectories(aFolder)) throw Exception(Format(QStringLiteral("Cannot create folder \"%s\""), {aFolder}));
    const QDir dir(aFolder);
    const QStringList names = PackedFirmwareFileNames();
    for (int i = 0; i < names.size(); ++i) WriteFileAtomic(dir.filePath(names[i]), package.Blocks[static_cast<size_t>(i)]);
    WriteFileAtomic(dir.filePath(QStringLiteral("medialib.bin")), package.MediaLib);
    WriteFileAtomic(dir.filePath(QStringLiteral("version.txt")), QString::number(package.Version).toUtf8());
}

void PackFirmwareFile(const QString& aFolder, const QString& aFileName, const QString& aKeyHex) {
    const QDir dir(aFolder);
    TPackedFirmware package;
    const QStringList names = PackedFirmwareFileNames();
    for (int i = 0; i < names.size(); ++i) package.Blocks[static_cast<size_t>(i)] = ReadFileBytes(dir.filePath(names[i]));
    if (QFile::exists(dir.filePath(QStringLiteral("medialib.bin"))))
        package.MediaLib = ReadFileBytes(dir.filePath(QStringLiteral("medialib.bin")));
    if (QFile::exists(dir.filePath(QStringLiteral("version.txt")))) {
        const TBytes version = ReadFileBytes(dir.filePath(QStringLiteral("version.txt")));
        package.Version = QByteArray(reinterpret_cast<const char*>(version.data()), static_cast<qsizetype>(version.size())).trimmed().toInt();
    }
    WriteFileAtomic(aFileName, PackFirmwareBytes(package, aKeyHex));
}

} // namespace dunel

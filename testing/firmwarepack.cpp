/*
 * Converts a firmware package between its packed bytes and a folder of editable documents.
 * Unpacking reads the signature, then six blocks in sequence, and keeps whatever follows as the
 * media library; packing writes the same parts in the same order. Only the main block passes
 * through a cipher. The folder functions wrap these byte functions, and packing a folder also
 * loads the result with the program's readers before anything reaches the disk. The command line
 * picks one direction and turns exceptions into exit codes.
 */
#include "testing/firmwarepack.h"

#include "foundation/exceptions.h"
#include "foundation/fileutils.h"
#include "foundation/format.h"
#include "foundation/streams.h"
#include "foundation/streamutils.h"
#include "orn/firmware/crypt.h"
#include "orn/firmware/firmware.h"
#include "orn/firmware/firmwareutils.h"
#include "orn/firmware/propsxml.h"
#include "orn/firmware/storage.h"
#include "orn/firmware/storagev2.h"
#include "orn/firmware/storagev3.h"

#include <QDir>
#include <QFileInfo>
#include <memory>

namespace dunel {

namespace {

// Zero-based index into Blocks, so it denotes the second block, which errors report as block 2.
constexpr int kMainBlock = 1;

std::unique_ptr<TCrypt> MakeCrypt(const QString& aKeyHex) {
    return aKeyHex.isEmpty() ? std::make_unique<TCrypt>() : std::make_unique<TCrypt>(aKeyHex);
}

const char* const kUsage =
    "dunel-firmwarepack: разбирает пакет прошивки на XML-документы блоков и собирает его обратно.\n"
    "\n"
    "Использование:\n"
    "  dunel-firmwarepack [--key HEX] unpack ФАЙЛ_ПРОШИВКИ КАТАЛОГ\n"
    "  dunel-firmwarepack [--key HEX] pack КАТАЛОГ ФАЙЛ_ПРОШИВКИ\n"
    "  dunel-firmwarepack --help\n"
    "\n"
    "  --key HEX  ключ шифра файла прошивки (по умолчанию ключ из настроек)\n"
    "\n"
    "В каталоге лежат props.xml, main.xml, consts.xml, work.xml, styles.xml и visual.xml\n"
    "(блоки 1-6), medialib.bin (библиотека медиа) и version.txt (версия файла: 2 или 3).\n"
    "pack собирает только то, что программа прочитает: ошибка называет блок.\n";

// The version that version.txt holds (3 without the file); EConvertError
// for a version this tool does not write.
int32_t PackedVersion(const QDir& aDir) {
    // Surrounding blanks are trimmed, so a line end left by an editor does no harm, but the rest
    // must match exactly: "02" is refused. After that test toInt() cannot fail.
    const QString name = aDir.filePath(QStringLiteral("version.txt"));
    if (!QFile::exists(name)) return 3;
    const TBytes bytes = ReadFileBytes(name);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).trimmed();
    if (text != QLatin1String("2") && text != QLatin1String("3"))
        throw EConvertError(Format(QStringLiteral("version.txt: версия %s не поддерживается, пишутся версии 2 и 3"), {text}));
    return text.toInt();
}

// Reads the packed file as the program does: the props with the version's
// props reader, then the whole package; what it refuses raises, naming the
// block. aFileName is the base of the package's relative paths.
void CheckPackedFirmware(const TBytes& aFile, int32_t aVersion, const QString& aFileName) {
    // The props and the whole package are read through separate streams over the same bytes,
    // because the first pass moves its stream on and the second has to start again at the
    // signature.
    auto firmware = std::make_shared<TFirmware>();
    TMemoryStream props(aFile);
    if (aVersion == 2) {
        const auto loader = ReadFirmwarePropsV2(props);
        WithinFirmwareBlock(fbProps, [&] { firmware->Props()->Load(loader); });
    } else {
        const auto loader = std::make_shared<TFirmwarePropsXMLLoader>(ReadFirmwarePropsV3(props));
        WithinFirmwareBlock(fbProps, [&] { firmware->Props()->Load(loader); });
    }
    TMemoryStream whole(aFile);
    if (aVersion == 2) LoadFirmwareStreamV2(whole, firmware, aFileName);
    else LoadFirmwareStreamV3(whole, firmware, aFileName);
}

} // namespace

// The order is a contract: name i belongs to Blocks[i], and both folder functions pair them by
// index alone.
QStringList PackedFirmwareFileNames() {
    return {QStringLiteral("props.xml"),  QStringLiteral("main.xml"),   QStringLiteral("consts.xml"),
            QStringLiteral("work.xml"),   QStringLiteral("styles.xml"), QStringLiteral("visual.xml")};
}

TPackedFirmware UnpackFirmwareBytes(const TBytes& aFile, const QString& aKeyHex) {
    TMemoryStream stream(aFile);
    TPackedFirmware package;
    // The signature selects the version: its table is indexed by version number, here and when
    // packing.
    const uint16_t signature = ReadLE<uint16_t>(stream);
    if (signature == FirmwareSignatures[2]) package.Version = 2;
    else if (signature == FirmwareSignatures[3]) package.Version = 3;
    else throw Exception(Format(QStringLiteral("Wrong signature: 0x%.4X"), {signature}));
    // Blocks have to be read in order, as each starts where the previous one ended. A null cipher
    // leaves a block as stored; the number passed on counts from 1, so index 3 is reported as
    // block 4 (work).
    for (size_t i = 0; i < package.Blocks.size(); ++i) {
        const std::unique_ptr<TCrypt> crypt = i == kMainBlock ? MakeCrypt(aKeyHex) : nullptr;
        package.Blocks[i] = ReadBlockBytes(stream, crypt.get(), static_cast<int>(i) + 1);
    }
    package.MediaLib = stream.ReadBytes(stream.Remaining());
    return package;
}

TBytes PackFirmwareBytes(const TPackedFirmware& aPackage, const QString& aKeyHex) {
    TMemoryStream stream;
    // Any Version other than 2 gets the version 3 signature; nothing is raised here for an unknown
    // one.
    WriteLE<uint16_t>(stream, FirmwareSignatures[aPackage.Version == 2 ? 2 : 3]);
    for (size_t i = 0; i < aPackage.Blocks.size(); ++i) {
        const std::unique_ptr<TCrypt> crypt = i == kMainBlock ? MakeCrypt(aKeyHex) : nullptr;
        WriteBlockBytes(stream, aPackage.Blocks[i], crypt.get());
    }
    stream.WriteBytes(aPackage.MediaLib);
    return stream.TakeBytes();
}

void UnpackFirmwareFile(const QString& aFileName, const QString& aFolder, const QString& aKeyHex) {
    // The package is taken apart before the folder is made, so a file with a wrong signature
    // leaves no folder behind.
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
    package.Version = PackedVersion(dir);
    const QStringList names = PackedFirmwareFileNames();
    for (int i = 0; i < names.size(); ++i) package.Blocks[static_cast<size_t>(i)] = ReadFileBytes(dir.filePath(names[i]));
    // The media library is optional: without the file the tail stays empty.
    if (QFile::exists(dir.filePath(QStringLiteral("medialib.bin"))))
        package.MediaLib = ReadFileBytes(dir.filePath(QStringLiteral("medialib.bin")));
    // Checked as packed with the settings' key, the one the program reads with.
    const TBytes checked = PackFirmwareBytes(package);
    // Runs before the write, so a refused package leaves an existing target file untouched. The
    // path is made absolute because relative paths inside the package are resolved from it.
    CheckPackedFirmware(checked, package.Version, QFileInfo(aFileName).absoluteFilePath());
    // With a key of its own the package is packed a second time; the two results differ only in
    // how the main block is enciphered.
    WriteFileAtomic(aFileName, aKeyHex.isEmpty() ? checked : PackFirmwareBytes(package, aKeyHex));
}

int RunFirmwarePack(const QStringList& aArgs, QTextStream& aOut, QTextStream& aErr) {
    QStringList args = aArgs;
    // Help counts only as the sole argument; next to others it falls through to the usage error
    // below.
    if (args.size() == 1 && (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))) {
        aOut << QString::fromUtf8(kUsage);
        return 0;
    }
    QString key;
    // The key is accepted only in front of the command. With "--key HEX unpack FILE FOLDER" five
    // arguments shrink to the three expected below, while "--key HEX" alone leaves none and ends
    // with code 2.
    if (args.size() >= 2 && args[0] == QLatin1String("--key")) {
        key = args[1];
        args = args.mid(2);
    }
    if (args.size() != 3 || (args[0] != QLatin1String("unpack") && args[0] != QLatin1String("pack"))) {
        aErr << QString::fromUtf8(kUsage);
        return 2;
    }
    try {
        if (args[0] == QLatin1String("unpack")) UnpackFirmwareFile(args[1], args[2], key);
        else PackFirmwareFile(args[1], args[2], key);
    } catch (const std::exception& e) {
        aErr << ExceptionMessage(e) << '\n';
        return 1;
    }
    return 0;
}

} // namespace dunel

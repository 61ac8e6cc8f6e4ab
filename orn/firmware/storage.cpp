/*
 * Finds the loader or saver for a firmware file version and holds the loading steps that versions
 * share. A file's signature gives the version, the version picks a registered class from one of
 * two locked registries, and calling that class with a file name makes the object. Props are read
 * through a separate loader that is created on demand and kept, and they reach the firmware only
 * after a complete read. The functions at the end resolve package paths and read the blocks that
 * close a package, in a fixed order.
 */
#include "orn/firmware/storage.h"

#include "customprops/interfaces.h"
#include "foundation/fileutils.h"
#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/streams.h"
#include "foundation/streamutils.h"
#include "foundation/utils.h"
#include "orn/firmware/firmware.h"
#include "orn/firmware/firmwareutils.h"

#include <QDir>
#include <map>

namespace dunel {

namespace {

[[noreturn]] void RaiseUnsupported(int32_t aVersion) {
    throw Exception(Format(QStringLiteral("Unsupported version: %d"), {aVersion}));
}

// Maps a version to a callable that makes a loader or saver. Each access takes the lock, so
// registering and looking up may happen on different threads.
template <typename C>
class TClassRegistry {
public:
    void Set(int32_t aVersion, C aClass) {
        std::lock_guard g(fLock);
        // A second registration for the same version replaces the first.
        fItems[aVersion] = std::move(aClass);
    }
    void Remove(int32_t aVersion) {
        std::lock_guard g(fLock);
        fItems.erase(aVersion);
    }
    C Get(int32_t aVersion) {
        std::lock_guard g(fLock);
        auto it = fItems.find(aVersion);
        // An empty callable counts as not registered, so callers never receive one they cannot
        // call.
        if (it == fItems.end() || !it->second) RaiseUnsupported(aVersion);
        // Returns a copy, so the caller runs it outside the lock, and a later Remove does not
        // affect it.
        return it->second;
    }

private:
    std::mutex fLock;
    std::map<int32_t, C> fItems;
};

TClassRegistry<TFirmwareFileLoaderClass>& Loaders() {
    // Built on the first call, so registering works even during static initialisation, whatever
    // the order of the source files.
    static TClassRegistry<TFirmwareFileLoaderClass> registry;
    return registry;
}

TClassRegistry<TFirmwareFileSaverClass>& Savers() {
    static TClassRegistry<TFirmwareFileSaverClass> registry;
    return registry;
}

} // namespace

QString FirmwareExtension(int32_t aVersion) {
    // The version is used as an index; negative values are refused before the cast would turn them
    // into huge ones.
    if (aVersion < 0 || aVersion >= static_cast<int32_t>(FirmwareExtensions.size())) RaiseUnsupported(aVersion);
    return FirmwareExtensions[static_cast<size_t>(aVersion)];
}

int32_t DetectFirmwareFileVersion(const QString& aFileName) {
    TFileStream file(aFileName, TFileMode::fmOpenRead);
    if (file.Remaining() < 2) throw EReadError(Format(QStringLiteral("Файл прошивки \"%s\" обрывается в сигнатуре"), {aFileName}));
    // Low byte first: the file bytes 34 12 give 0x1234.
    const uint16_t signature = ReadLE<uint16_t>(file);
    for (size_t i = 0; i < FirmwareSignatures.size(); ++i)
        if (FirmwareSignatures[i] == signature) return static_cast<int32_t>(i);
    // An unknown signature is not an error here but counts as version 0.
    return 0;
}

// Leaves the stream behind the two signature bytes, ready for the first block. The error shows the
// signature found, padded to four hex digits.
void CheckFirmwareSignature(TStream& aStream, uint16_t aSignature) {
    if (aStream.Remaining() < 2) throw EReadError(QStringLiteral("Файл прошивки обрывается в сигнатуре"));
    const uint16_t signature = ReadLE<uint16_t>(aStream);
    if (signature != aSignature) throw Exception(Format(QStringLiteral("Wrong signature: 0x%.4X"), {signature}));
}

// ---- loaders ------------------------------------------------------------------------------

void TCustomFirmwarePropsLoader::Load(const IFirmwarePropsPtr& aProps) {
    CheckAssigned(aProps, QStringLiteral("TCustomFirmwarePropsLoader.Load"), QStringLiteral("aProps"));
    std::lock_guard g(fLock);
    // Loads once per loader: after a success, a further call returns without touching the props it
    // is given, even if they are another object.
    if (fLoaded) return;
    DoLoad(aProps);
    // Set only after DoLoad returns, so a load that threw can be tried again.
    fLoaded = true;
}

bool TCustomFirmwarePropsLoader::Loaded() {
    std::lock_guard g(fLock);
    return fLoaded;
}

std::shared_ptr<ILoader<IFirmwareProps>> TCustomFirmwareFileLoader::GetPropsLoader() {
    std::lock_guard g(fLock);
    // Only a loader that was really made is kept; after an exception or a null result the next
    // call tries again, with the earlier error cleared.
    if (!fPropsLoader) {
        fPropsError.clear();
        try {
            fPropsLoader = CreatePropsLoader();
        } catch (const std::exception& e) {
            // The text is kept for PropsError as well, and the exception still goes on to the
            // caller.
            fPropsError = ExceptionMessage(e);
            throw;
        }
    }
    return fPropsLoader;
}

QString TCustomFirmwareFileLoader::PropsError() {
    std::lock_guard g(fLock);
    return fPropsError;
}

// Takes no lock itself; during CreatePropsLoader the lock is already held by GetPropsLoader.
void TCustomFirmwareFileLoader::SetPropsError(const QString& aError) { fPropsError = aError; }

void TCustomFirmwareFileLoader::Load(const IFirmwarePtr& aFirmware) {
    CheckAssigned(aFirmware, QStringLiteral("TCustomFirmwareFileLoader.Load"), QStringLiteral("aFirmware"));
    DoLoad(aFirmware);
}

void TCustomFirmwareFileLoader::LoadProps(const IFirmwarePtr& aFirmware) {
    const std::shared_ptr<ILoader<IFirmwareProps>> loader = GetPropsLoader();
    // Props already read stay as they are in the firmware, along with changes made since. A null
    // loader fails the cast and goes on to LoadFirmwareProps, which reports the reason.
    if (auto custom = std::dynamic_pointer_cast<TCustomFirmwarePropsLoader>(loader); custom && custom->Loaded()) return;
    // Reads into a copy and hands it over only at the end, so a failed load leaves the firmware's
    // props unchanged.
    const IFirmwarePropsPtr props = CopyFirmwareProps(aFirmware->Props());
    LoadFirmwareProps(props, SelfAs<IFirmwareLoader>(), fFileName);
    aFirmware->SetProps(props);
}

void LoadFirmwareProps(const IFirmwarePropsPtr& aProps, const std::shared_ptr<IFirmwareLoader>& aLoader, const QString& aFileName) {
    const QString failed = Format(QStringLiteral("Не удалось прочитать свойства прошивки из файла \"%s\": "), {aFileName});
    std::shared_ptr<ILoader<IFirmwareProps>> loader;
    try {
        loader = aLoader->GetPropsLoader();
    } catch (const Exception& e) {
        throw Exception(failed + e.Message());
    }
    // No loader and no exception: the reason comes from PropsError where the loader class has it,
    // otherwise the text says the error is unknown.
    if (!loader) {
        auto custom = std::dynamic_pointer_cast<TCustomFirmwareFileLoader>(aLoader);
        const QString why = custom ? custom->PropsError() : QString();
        throw Exception(failed + (why.isEmpty() ? QStringLiteral("неизвестная ошибка") : why));
    }
    try {
        WithinFirmwareBlock(fbProps, [&] { aProps->Load(loader); });
    } catch (const EFirmwareDataError& e) {
        // Adds the file name to the message but keeps the type, so callers can still tell damaged
        // data from other errors.
        throw EFirmwareDataError(failed + e.Message());
    }
}

void TLogOnce::Error(const QString& aFormat, const QString& aMessage) {
    // The separator keeps the pairs apart: without it "ab" with "c" and "a" with "bc" would give
    // the same key, and the second would not be logged.
    const QString text = aFormat + u'\x1F' + aMessage;
    if (fLogged.contains(text)) return;
    fLogged << text;
    GetLogger()->Error(aFormat, {aMessage}, {});
}

// ---- registries ---------------------------------------------------------------------------

void RegisterFirmwareLoader(int32_t aVersion, TFirmwareFileLoaderClass aClass) { Loaders().Set(aVersion, std::move(aClass)); }
void UnregisterFirmwareLoader(int32_t aVersion) { Loaders().Remove(aVersion); }
void RegisterFirmwareSaver(int32_t aVersion, TFirmwareFileSaverClass aClass) { Savers().Set(aVersion, std::move(aClass)); }
void UnregisterFirmwareSaver(int32_t aVersion) { Savers().Remove(aVersion); }

TFirmwareFileLoaderClass FirmwareLoaderClassByVersion(int32_t aVersion) { return Loaders().Get(aVersion); }
TFirmwareFileSaverClass FirmwareSaverClassByVersion(int32_t aVersion) { return Savers().Get(aVersion); }

std::shared_ptr<IFirmwareLoader> NewFirmwareLoader(int32_t aVersion, const QString& aFileName) {
    return FirmwareLoaderClassByVersion(aVersion)(aFileName);
}

std::shared_ptr<ISaver<IFirmware>> NewFirmwareSaver(const QString& aFolder, const IFirmwarePtr& aFirmware) {
    CheckAssigned(aFirmware, QStringLiteral("NewFirmwareSaver"), QStringLiteral("aFirmware"));
    const IFirmwarePropsPtr props = aFirmware->Props();
    // The version in the props picks both the saver and the file extension, and an unregistered
    // version ends the call here.
    const TFirmwareFileSaverClass saverClass = FirmwareSaverClassByVersion(props->Version());
    return saverClass(PackageFilePath(aFolder, props->ID(), FirmwareExtension(props->Version())));
}

// ---- shared by the loaders ----------------------------------------------------------------

void AssignContent(const ILyxXmlNodePtr& aTarget, const ILyxXmlNodePtr& aSource) {
    // Assign takes over the source's name too, so the target's own name is saved first and put
    // back afterwards.
    const QString name = aTarget->NodeName();
    aTarget->Assign(aSource);
    aTarget->SetNodeName(name);
}

QString ResolvePackagePath(const QString& aFolder, const QString& aPath) {
    // An empty path means no file and stays empty; it must not turn into the folder itself.
    return aPath.isEmpty() ? QString() : ResolvePathWithin(aFolder, aPath);
}

QString ResolvePackagePathKept(const QString& aFolder, const QString& aPath) {
    if (aPath.isEmpty()) return QString();
    try {
        return ResolvePackagePath(aFolder, aPath);
    } catch (const EPathOutsideFolder& e) {
        GetLogger()->Warn(QStringLiteral("%s Путь сохранён в прошивке, но открываться не будет."), {e.Message()}, {});
        // Builds the path without the check that it lies in the folder: "..\img.png" in "/pkg/a"
        // becomes "/pkg/img.png". Backslashes are replaced first, because cleanPath would not see
        // them as separators on every platform.
        QString path = aPath;
        path.replace(u'\\', u'/');
        return QDir::cleanPath(QDir(aFolder).filePath(path));
    }
}

void ReadPackageTail(TStream& aStream, const IFirmwarePtr& aFirmware) {
    // The reads follow the order of the blocks in the stream, with the media library last;
    // swapping two of them would put one block's data into another's document.
    ReadXmlBlock(aFirmware->ConstsXMLDoc(), aStream, nullptr, fbConsts);
    ReadXmlBlock(aFirmware->WorkXMLDoc(), aStream, nullptr, fbWork);
    ReadXmlBlock(aFirmware->StylesXMLDoc(), aStream, nullptr, fbStyles);
    ReadXmlBlock(aFirmware->VisualXMLDoc(), aStream, nullptr, fbVisual);
    // Every load reads the whole file again; nothing of an earlier load stays.
    aFirmware->MediaLib()->Clear();
    aFirmware->MediaLib()->LoadFromStream(aStream);
    // The variables are part of the work block's XML, so this has to follow its read above, and it
    // runs under fbWork although the stream is already past that block.
    WithinFirmwareBlock(fbWork, [&] {
        aFirmware->Variables()->LoadFromXMLNode(aFirmware->WorkXML()->ChildNodes()->GetItems(QStringLiteral("vars")));
    });
}

} // namespace dunel

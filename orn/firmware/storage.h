#pragma once
// Package files by version: the signature word at the start of the file and
// the extension of each version, version detection, the bases of the file
// loaders and savers, and the two registries that map a version to a loader
// or a saver (filled by RegisterFirmwareStorage, firmwareregistration.h).
//
//   version  signature  bytes  extension  read  written
//   0, 1     0x0000     00 00  ".orn"     no    no
//   2        0x7A41     41 7A  ".m"       yes   no
//   3        0x8B52     52 8B  ".m3"      yes   yes
//
// A file of version 2 or 3 is the signature, six blocks (props, main
// (enciphered), consts, work, styles, visual; firmwareutils.h) and the media
// library stream to the end of the file.
//
// Threads: loaders run in the thread that calls them (the collection's
// scanner reads props, a pool task loads a package); making the props loader
// and reading the props once are guarded, so two threads may share a loader.
// The registries are filled at start-up and read from any thread.

#include "foundation/exceptions.h"
#include "foundation/interfaced.h"
#include "orn/model/firmwareapi.h"

#include <QString>
#include <array>
#include <functional>
#include <mutex>

namespace dunel {

// NOLINTBEGIN(readability-identifier-naming): the tables' established names,
// indexed by the package version.
inline constexpr std::array<uint16_t, 4> FirmwareSignatures{0x0000, 0x0000, 0x7A41, 0x8B52};
inline const std::array<QString, 4> FirmwareExtensions{QStringLiteral(".orn"), QStringLiteral(".orn"), QStringLiteral(".m"),
                                                       QStringLiteral(".m3")};
// NOLINTEND(readability-identifier-naming)
constexpr int32_t kFirmwareSaveVersion = 3;

// "Unsupported version: %d" for a version outside the tables.
QString FirmwareExtension(int32_t aVersion);
// The version whose signature the file starts with; 0 for any other word
// (EFOpenError, EReadError when the file cannot be read).
int32_t DetectFirmwareFileVersion(const QString& aFileName);
// "Wrong signature: 0x%.4X" unless the stream's next word is aSignature.
void CheckFirmwareSignature(TStream& aStream, uint16_t aSignature);

// Reads the props once: later calls do nothing. A failed read may be tried
// again.
class TCustomFirmwarePropsLoader : public ILoader<IFirmwareProps>, public TInterfacedObject {
public:
    void Load(const IFirmwarePropsPtr& aProps) final;
    bool Loaded();

protected:
    virtual void DoLoad(const IFirmwarePropsPtr& aProps) = 0;

private:
    std::mutex fLock;
    bool fLoaded = false;
};

class TCustomFirmwareFileLoader : public IFirmwareLoader, public TInterfacedObject {
public:
    explicit TCustomFirmwareFileLoader(QString aFileName) : fFileName(std::move(aFileName)) {}
    const QString& FileName() const { return fFileName; }

    std::shared_ptr<ILoader<IFirmwareProps>> GetPropsLoader() override;
    void Load(const IFirmwarePtr& aFirmware) override;
    // Why the last attempt at the props loader failed; empty when it did not.
    QString PropsError();

protected:
    // Null when no props loader could be made; the reason is logged and
    // kept with SetPropsError.
    virtual std::shared_ptr<ILoader<IFirmwareProps>> CreatePropsLoader() = 0;
    virtual void DoLoad(const IFirmwarePtr& aFirmware) = 0;
    // Called by CreatePropsLoader only (the lock is held then).
    void SetPropsError(const QString& aError);
    // Reads the props of the file into the package, unless this loader's
    // props loader has read them already: into a copy of the package's
    // props, which then takes their place. Raises as LoadFirmwareProps.
    void LoadProps(const IFirmwarePtr& aFirmware);

private:
    QString fFileName;
    std::mutex fLock;
    std::shared_ptr<ILoader<IFirmwareProps>> fPropsLoader;
    QString fPropsError;
};

// Reads the props of the package file aFileName through its loader's props
// loader. Raises "Не удалось прочитать свойства прошивки из файла "<file>":
// <cause>", the cause being why no props loader could be made, or what the
// props reader refused ("Блок 1 (props): ..."; EFirmwareDataError).
void LoadFirmwareProps(const IFirmwarePropsPtr& aProps, const std::shared_ptr<IFirmwareLoader>& aLoader, const QString& aFileName);

// The error log of one load that tries several times: a message that an
// earlier attempt logged already is not logged again.
class TLogOnce {
public:
    void Error(const QString& aFormat, const QString& aMessage);

private:
    QStringList fLogged;
};

class TCustomFirmwareFileSaver : public ISaver<IFirmware>, public TInterfacedObject {
public:
    explicit TCustomFirmwareFileSaver(QString aFileName) : fFileName(std::move(aFileName)) {}
    const QString& FileName() const { return fFileName; }

private:
    QString fFileName;
};

// Reads the image model from the root of a main document; paths in it are
// relative to the folder of the package file aFileName.
class TCustomMainImageDataLoader : public ILoader<IMainImageData> {
public:
    TCustomMainImageDataLoader(ILyxXmlNodePtr aXML, QString aFileName) : fXML(std::move(aXML)), fFileName(std::move(aFileName)) {}

protected:
    ILyxXmlNodePtr fXML;
    QString fFileName;
};

// The "classes" the registries hold: a function that makes a loader or a
// saver for a file name.
using TFirmwareFileLoaderClass = std::function<std::shared_ptr<IFirmwareLoader>(const QString& aFileName)>;
using TFirmwareFileSaverClass = std::function<std::shared_ptr<ISaver<IFirmware>>(const QString& aFileName)>;

// Adding an existing version replaces its entry.
void RegisterFirmwareLoader(int32_t aVersion, TFirmwareFileLoaderClass aClass);
void UnregisterFirmwareLoader(int32_t aVersion);
void RegisterFirmwareSaver(int32_t aVersion, TFirmwareFileSaverClass aClass);
void UnregisterFirmwareSaver(int32_t aVersion);

// "Unsupported version: %d" for a version without an entry.
TFirmwareFileLoaderClass FirmwareLoaderClassByVersion(int32_t aVersion);
TFirmwareFileSaverClass FirmwareSaverClassByVersion(int32_t aVersion);
std::shared_ptr<IFirmwareLoader> NewFirmwareLoader(int32_t aVersion, const QString& aFileName);
// The saver of the props' version for the package's file in aFolder: its ID
// with the version's extension, written over an existing file of that name
// in any letter case. EFirmwareFileName when the ID is not a plain name.
std::shared_ptr<ISaver<IFirmware>> NewFirmwareSaver(const QString& aFolder, const IFirmwarePtr& aFirmware);

// ---- shared by the loaders of both versions ----------------------------------------------

// The target takes the source's attributes and children; its name stays.
void AssignContent(const ILyxXmlNodePtr& aTarget, const ILyxXmlNodePtr& aSource);
// A path stored in a package, resolved against the package's folder;
// EPathOutsideFolder when it leads out of that folder. Empty stays empty.
QString ResolvePackagePath(const QString& aFolder, const QString& aPath);
// As ResolvePackagePath, but a path leading out is resolved all the same
// (".." applied) and logged: the package keeps it, and the image files
// confined to the package's folder (TImageDataFile::ConfineTo) refuse to
// open it.
QString ResolvePackagePathKept(const QString& aFolder, const QString& aPath);
// Blocks 3 to 6 (consts, work, styles, visual), the media library to the
// end of the stream, then the variables from the work document's "vars".
void ReadPackageTail(TStream& aStream, const IFirmwarePtr& aFirmware);

} // namespace dunel

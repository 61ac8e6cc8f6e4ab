#pragma once
// Version-3 package files: the loader (three attempts for the props and for
// the package, each from the start of the file; after the third failed
// package attempt the last error is raised), the main document's image model
// and the saver.
//
// Main document (root children, each made when missing on reading):
//   "Config"             the content of the image model's ConfigXML
//   "CodeTableFileName"  text, relative to the package file's folder
//   "Files"/"File"       "ID", "FileName" (relative), "FileTime" (ISO 8601,
//                        UTC); "excludes"/"interval" with decimal "from",
//                        "to"; "data" with hex "type" and "brick"s (hex
//                        "addr", "idx", "crc", "page", Base64 "ehead", Base64
//                        text of the words)
//   "EEPROM"/"file"      "FileName" as held; "section"s (hex "addr", Base64)
//   "Rules"/"r"          hex "o"; "i"s (hex "v", image name "n")
// Paths in a package must stay inside the package's folder: an image file or
// code table elsewhere is logged and kept (the image with its bricks), and
// the image files refuse to open it. A failure that repeats itself over the
// attempts is logged once.

#include "orn/firmware/propsxml.h"
#include "orn/firmware/storage.h"

namespace dunel {

class TMainImageDataLoaderV3 final : public TCustomMainImageDataLoader {
public:
    using TCustomMainImageDataLoader::TCustomMainImageDataLoader;
    void Load(const std::shared_ptr<IMainImageData>& aMain) override;
};

class TMainImageDataSaverV3 final : public ISaver<IMainImageData> {
public:
    TMainImageDataSaverV3(QString aFileName, ILyxXmlNodePtr aXML) : fFileName(std::move(aFileName)), fXML(std::move(aXML)) {}
    void Save(const std::shared_ptr<IMainImageData>& aMain) override;

private:
    QString fFileName;
    ILyxXmlNodePtr fXML;
};

// One attempt at the whole package from the stream's start: signature,
// blocks, media library and variables. aFileName is the base of relative
// paths. A failure to read the main block is logged (through aLog when
// given, so that attempts log it once).
void LoadFirmwareStreamV3(TStream& aStream, const IFirmwarePtr& aFirmware, const QString& aFileName, TLogOnce* aLog = nullptr);
// The props block of a version-3 stream.
ILyxXmlNodePtr ReadFirmwarePropsV3(TStream& aStream);
// Writes the package at the stream's position with FileDateTime = the local
// time of aClock (the system's when null)
// and returns the props so written; the package's own props are not
// changed. aFileName is the base of relative paths.
IFirmwarePropsPtr SaveFirmwareStreamV3(TStream& aStream, const IFirmwarePtr& aFirmware, const QString& aFileName,
                                       const std::shared_ptr<IClock>& aClock);

namespace StorageV3 {

class TFirmwareLoader final : public TCustomFirmwareFileLoader {
public:
    using TCustomFirmwareFileLoader::TCustomFirmwareFileLoader;

protected:
    std::shared_ptr<ILoader<IFirmwareProps>> CreatePropsLoader() override;
    void DoLoad(const IFirmwarePtr& aFirmware) override;
};

} // namespace StorageV3

// Writes version 3 only: "Wrong firmware version: %d (need version: %d)".
// The file is replaced only once it is completely written.
class TFirmwareSaver final : public TCustomFirmwareFileSaver {
public:
    explicit TFirmwareSaver(QString aFileName, std::shared_ptr<IClock> aClock = nullptr)
        : TCustomFirmwareFileSaver(std::move(aFileName)), fClock(std::move(aClock)) {}
    void Save(const IFirmwarePtr& aFirmware) override;

private:
    std::shared_ptr<IClock> fClock;
};

} // namespace dunel

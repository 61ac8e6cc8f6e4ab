#pragma once
// The XML layouts of package props.
//
// Current layout (block 1 of a file; root "props" when written):
//   attributes "ID", "ver" else "Version" (read only; absent leaves the
//   version), "Active" (1 or 0; absent = active), "Saved" (FileDateTime) and
//   "Modified" (FirmwareDateTime), both ISO 8601 with the UTC offset and
//   required; children "Note" (CDATA), "TimeParameter", "Idents" with one
//   element per identity (hex "BootVersion", "HardwareVersion"), "Params"
//   with one "Param" per caption (children "Name", "Caption"; a repeated
//   name keeps the later caption).
// Older layout (block 1 of some version-2 files, recognised by a root
//   without "Saved"): "id" or "Props"/"Caption" for the ID, "ver"/"Version"
//   (else 0), "t" (compact date-time) for FileDateTime, and under "Props":
//   "A", "ModifiedDateTime" (the user's date format) else "mdt", "Note",
//   "tp", "Idents" (hex "Boot", "Hard"), "Params" (attributes "Nam", "Cap").
// Cache layout (one element per package in "_info.xml"): as the current
//   layout, with "Version" written (absent reads as 0) and "Saved" and
//   "Modified" optional.
// Captions are written in name order, so a saved package does not change
// from one save to the next.

#include "foundation/clock.h"
#include "foundation/datetime.h"
#include "orn/firmware/storage.h"


namespace dunel {

// 17 digits yyyymmddhhnnsszzz; EConvertError when malformed.
TDateTime ParseCompactDateTime(const QString& aText);
// ISO 8601 text as local time; EConvertError when malformed.
TDateTime Iso8601ToDateTime(const QString& aText);

// The current layout, for version-2 files.
class TFirmwarePropsLoader : public TCustomFirmwarePropsLoader {
public:
    explicit TFirmwarePropsLoader(ILyxXmlNodePtr aXML) : fXML(std::move(aXML)) {}

protected:
    void DoLoad(const IFirmwarePropsPtr& aProps) override;

private:
    ILyxXmlNodePtr fXML;
};

// The current layout, for version-3 files.
class TFirmwarePropsXMLLoader final : public TFirmwarePropsLoader {
public:
    using TFirmwarePropsLoader::TFirmwarePropsLoader;
};

class TOrnFilePrevVersionFirmwarePropsLoader final : public TCustomFirmwarePropsLoader {
public:
    explicit TOrnFilePrevVersionFirmwarePropsLoader(ILyxXmlNodePtr aXML) : fXML(std::move(aXML)) {}

protected:
    void DoLoad(const IFirmwarePropsPtr& aProps) override;

private:
    ILyxXmlNodePtr fXML;
};

// Writes the current layout into the element (emptied first), after setting
// the props' FileDateTime to the local time of aClock (the system's when null).
class TFirmwarePropsXMLSaver final : public ISaver<IFirmwareProps> {
public:
    explicit TFirmwarePropsXMLSaver(ILyxXmlNodePtr aXML, std::shared_ptr<IClock> aClock = nullptr);
    void Save(const IFirmwarePropsPtr& aProps) override;

private:
    ILyxXmlNodePtr fXML;
    std::shared_ptr<IClock> fClock;
};

// The cache layout.
class TFirmwarePropsXmlLoader final : public ILoader<IFirmwareProps> {
public:
    explicit TFirmwarePropsXmlLoader(ILyxXmlNodePtr aXML) : fXML(std::move(aXML)) {}
    void Load(const IFirmwarePropsPtr& aProps) override;

private:
    ILyxXmlNodePtr fXML;
};

class TFirmwarePropsXmlSaver final : public ISaver<IFirmwareProps> {
public:
    explicit TFirmwarePropsXmlSaver(ILyxXmlNodePtr aXML) : fXML(std::move(aXML)) {}
    void Save(const IFirmwarePropsPtr& aProps) override;

private:
    ILyxXmlNodePtr fXML;
};

} // namespace dunel

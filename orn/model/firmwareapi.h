#pragma once
// A firmware package as every layer sees it: its metadata (the props), the
// controller images that programming writes (image files made of data
// bricks, EEPROM files, and the rules that pick an image by a byte read from
// the controller), its five XML documents, module constants, media library
// and firmware variables. The packet-protocol sensors and the firmware
// programming read the image model; the tab loads its sensors, parameters,
// rules, styles and dashboard from the documents.
//
// Each main tab registers a factory for IFirmware in its registry, which
// yields the package loaded there (nothing while none is).
//
// Header only: the classes live with the firmware packages, which come later
// in the library order. TEEPROMData is here because the controller link makes
// EEPROM pieces for programming.
//
// Threads: Props, SetProps, Loader and SetLoader of a package may be called
// from any thread (the collection's scanner swaps fresh props in while other
// threads read them; a props object is never changed once it is published
// in a package that others can reach). Everything else of a package is used
// by one thread at a time: the pool task that loads it, then the main thread.

#include "foundation/datetime.h"
#include "foundation/interfaced.h"
#include "foundation/types.h"
#include "foundation/xml/xmltypes.h"
#include "generics/collections/dictionaries.h"
#include "generics/collections/interfacedlist.h"
#include "orn/model/ornvars.h"

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace dunel {

class IModConsts; // formula/imodconsts.h
class IMediaLib;  // customprops/interfaces.h

// One controller identity a package fits; stored as two bytes, boot first.
struct RBlockIdent {
    uint8_t BootVersion = 0;
    uint8_t HardwareVersion = 0;
    static RBlockIdent Create(uint8_t aBootVersion, uint8_t aHardwareVersion) { return {aBootVersion, aHardwareVersion}; }
    bool operator==(const RBlockIdent&) const = default;
};

// A range of program-word addresses, the upper end excluded.
struct RAddressInterval {
    uint16_t AddressFrom = 0;
    uint16_t AddressTo = 0;
    static RAddressInterval Create(uint16_t aFrom, uint16_t aTo) { return {aFrom, aTo}; }
    bool Contains(uint32_t aAddr) const { return AddressFrom <= aAddr && aAddr < AddressTo; }
    // Whether either end of this interval lies in [aFrom, aTo).
    bool IsCrossing(uint32_t aFrom, uint32_t aTo) const {
        return (aFrom <= AddressFrom && AddressFrom < aTo) || (aFrom <= AddressTo && AddressTo < aTo);
    }
    int32_t Size() const { return int32_t{AddressTo} - int32_t{AddressFrom}; }
    bool operator==(const RAddressInterval&) const = default;
};

// One program word of a controller image.
using TImageWord = std::array<uint8_t, 3>;

enum class TImageDataType : uint8_t { idtDefault = 0, idtMain = 1 };
using enum TImageDataType;

// One contiguous piece of an image.
class IImageDataBrick {
public:
    virtual ~IImageDataBrick() = default;
    // The number of words; Exception "Размер данных превышает 64Кб!" from
    // 65536 words on.
    virtual int32_t DataSize() = 0;
    virtual uint16_t Address() = 0;
    virtual uint8_t CodeTableIndex() = 0;
    // A 16-bit additive checksum of the brick's bytes (RecalcCRC32).
    virtual uint16_t CRC32() = 0;
    virtual std::vector<TImageWord> Data() = 0;
    virtual void SetAddress(uint16_t aValue) = 0;
    virtual void SetCodeTableIndex(uint8_t aValue) = 0;
    virtual void SetCRC32(uint16_t aValue) = 0;
    virtual void SetData(std::vector<TImageWord> aValue) = 0;
    // DataSize × 3 bytes, the words in order.
    virtual TBytes DataAsBytes() = 0;
    // Whole words only: one or two trailing bytes are dropped.
    virtual void SetDataAsBytes(const TBytes& aValue) = 0;
    virtual TBytes EncodedHeader() = 0;
    virtual void SetEncodedHeader(TBytes aValue) = 0;
    virtual uint16_t PageIndex() = 0;
    virtual void SetPageIndex(uint16_t aValue) = 0;
    // CRC32 := the sum of every byte of every word, modulo 65536.
    virtual void RecalcCRC32() = 0;
};

// The parsed content of one image.
class IImageData {
public:
    virtual ~IImageData() = default;
    virtual QString ID() = 0;
    virtual void SetID(const QString& aValue) = 0;
    virtual std::shared_ptr<IList<IImageDataBrick>> DataBricks() = 0;
    virtual TImageDataType DataType() = 0;
    virtual void SetDataType(TImageDataType aValue) = 0;
};

class IImageDataFile;

// Fills an image file's ImageData from its image text.
class IImageDataParser {
public:
    virtual ~IImageDataParser() = default;
    virtual void Parse(const std::shared_ptr<IImageDataFile>& aFile, const QString& aCodeTableFileName) = 0;
};

// One program image of the package.
class IImageDataFile {
public:
    virtual ~IImageDataFile() = default;
    virtual void SetFileName(const QString& aValue) = 0;
    virtual QString FileName() = 0;
    virtual void SetFileTime(TDateTime aValue) = 0;
    virtual TDateTime FileTime() = 0;
    // Address ranges that programming leaves out.
    virtual std::vector<RAddressInterval> ExcludeAddressIntervals() = 0;
    virtual void SetExcludeAddressIntervals(std::vector<RAddressInterval> aValue) = 0;
    virtual std::shared_ptr<IImageData> ImageData() = 0;
    virtual void Parse(const std::shared_ptr<IImageDataParser>& aParser, const QString& aCodeTableFileName) = 0;
};

// One piece of EEPROM content: the bytes to program at an EEPROM offset.
class IEEPROMData {
public:
    virtual ~IEEPROMData() = default;
    virtual uint16_t Address() = 0;
    virtual void SetAddress(uint16_t aValue) = 0;
    virtual TBytes Data() = 0;
    virtual void SetData(TBytes aValue) = 0;
};

class TEEPROMData final : public IEEPROMData, public TInterfacedObject {
public:
    TEEPROMData(uint16_t aAddress, TBytes aData) : fAddress(aAddress), fData(std::move(aData)) {}
    uint16_t Address() override { return fAddress; }
    void SetAddress(uint16_t aValue) override { fAddress = aValue; }
    TBytes Data() override { return fData; }
    void SetData(TBytes aValue) override { fData = std::move(aValue); }

private:
    uint16_t fAddress;
    TBytes fData;
};

// One EEPROM file of the package.
class IEEPROMFile {
public:
    virtual ~IEEPROMFile() = default;
    virtual void SetFileName(const QString& aValue) = 0;
    virtual QString FileName() = 0;
    virtual std::shared_ptr<IList<IEEPROMData>> EEPROMData() = 0;
    // Hands itself to the loader.
    virtual void Parse(const std::shared_ptr<ILoader<IEEPROMFile>>& aLoader) = 0;
};

// Picks an image by the byte value at Offset of the controller data.
class IImageRule {
public:
    virtual ~IImageRule() = default;
    virtual int32_t Offset() = 0;
    virtual void SetOffset(int32_t aValue) = 0;
    // Byte value → image file name (the image's identifier).
    virtual std::shared_ptr<IDictionary<uint8_t, QString>> ImageDataFilesDict() = 0;
};

// The controller images of a package.
class IMainImageData {
public:
    virtual ~IMainImageData() = default;
    virtual void SetCodeTableFileName(const QString& aValue) = 0;
    // Full path of the code-table file used when image text is parsed.
    virtual QString CodeTableFileName() = 0;
    // An element named "xml" whose content the loader replaces.
    virtual ILyxXmlNodePtr ConfigXML() = 0;
    virtual std::shared_ptr<IList<IImageRule>> ImageRules() = 0;
    virtual std::shared_ptr<IList<IImageDataFile>> Files() = 0;
    virtual std::shared_ptr<IList<IEEPROMFile>> EEPROMFiles() = 0;
    virtual void Load(const std::shared_ptr<ILoader<IMainImageData>>& aLoader) = 0;
    virtual void Save(const std::shared_ptr<ISaver<IMainImageData>>& aSaver) = 0;
};

// The metadata of a package.
class IFirmwareProps {
public:
    virtual ~IFirmwareProps() = default;
    // The file format version, 0 to 3.
    virtual int32_t Version() = 0;
    virtual void SetVersion(int32_t aValue) = 0;
    virtual bool IsNewVersion() = 0; // Version > 1
    virtual void SetID(const QString& aValue) = 0;
    // The package identifier, also the base name of its file.
    virtual QString ID() = 0;
    // When the content was last modified ("Modified").
    virtual TDateTime FirmwareDateTime() = 0;
    virtual void SetFirmwareDateTime(TDateTime aValue) = 0;
    // When the file was written; in the collection the file's last-write time.
    virtual TDateTime FileDateTime() = 0;
    virtual void SetFileDateTime(TDateTime aValue) = 0;
    virtual QString Note() = 0;
    virtual void SetNote(const QString& aValue) = 0;
    virtual QString TimeParameterName() = 0;
    virtual void SetTimeParameterName(const QString& aValue) = 0;
    // Whether the package is offered for use.
    virtual bool Active() = 0;
    virtual void SetActive(bool aValue) = 0;
    virtual bool IsDeprecated() = 0; // Version < 2
    virtual std::vector<RBlockIdent> BlockIdents() = 0;
    virtual void SetBlockIdents(std::vector<RBlockIdent> aValue) = 0;
    // Parameter name → caption, edited in place.
    virtual std::shared_ptr<IDictionary<QString, QString>> ParamCaptions() = 0;
    virtual void Load(const std::shared_ptr<ILoader<IFirmwareProps>>& aLoader) = 0;
    virtual void Save(const std::shared_ptr<ISaver<IFirmwareProps>>& aSaver) = 0;
};

using IFirmwarePropsPtr = std::shared_ptr<IFirmwareProps>;

class IFirmware;

// Reads one package file.
class IFirmwareLoader {
public:
    virtual ~IFirmwareLoader() = default;
    // The loader of the file's props, made on first use and kept; null when
    // it could not be made.
    virtual std::shared_ptr<ILoader<IFirmwareProps>> GetPropsLoader() = 0;
    virtual void Load(const std::shared_ptr<IFirmware>& aFirmware) = 0;
};

class IFirmware {
public:
    static constexpr const char* InterfaceName = "IFirmware";

    virtual ~IFirmware() = default;
    virtual bool IsNewVersion() = 0; // Props()->Version() > 1
    virtual IFirmwarePropsPtr Props() = 0;
    // Puts a fully read props object in place of the current one.
    virtual void SetProps(IFirmwarePropsPtr aValue) = 0;
    virtual std::shared_ptr<IFirmwareLoader> Loader() = 0;
    virtual void SetLoader(std::shared_ptr<IFirmwareLoader> aValue) = 0;
    // Fills every part through the loader; raises when it fails, and the
    // package then does not count as loaded.
    virtual void Load() = 0;
    virtual bool IsLoaded() = 0;
    virtual std::shared_ptr<ISaver<IFirmware>> Saver() = 0;
    virtual void SetSaver(std::shared_ptr<ISaver<IFirmware>> aValue) = 0;
    virtual void Save() = 0;
    virtual std::shared_ptr<IMainImageData> Main() = 0;
    // The root elements of the documents.
    virtual ILyxXmlNodePtr StylesXML() = 0;
    virtual ILyxXmlNodePtr VisualXML() = 0;
    virtual ILyxXmlNodePtr WorkXML() = 0;
    virtual ILyxXmlNodePtr ConstsXML() = 0;
    virtual ILyxXmlDocumentPtr MainXMLDoc() = 0;
    virtual ILyxXmlDocumentPtr StylesXMLDoc() = 0;
    virtual ILyxXmlDocumentPtr VisualXMLDoc() = 0;
    virtual ILyxXmlDocumentPtr WorkXMLDoc() = 0;
    virtual ILyxXmlDocumentPtr ConstsXMLDoc() = 0;
    virtual std::shared_ptr<IModConsts> ModConsts() = 0;
    virtual std::shared_ptr<IMediaLib> MediaLib() = 0;
    virtual IOrnVarsPtr Variables() = 0;
};

using IFirmwarePtr = std::shared_ptr<IFirmware>;

} // namespace dunel

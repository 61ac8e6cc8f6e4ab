#pragma once
// The firmware package model (interfaces in orn/model/firmwareapi.h): the
// props, the image model with bricks, EEPROM data and image rules, the
// package with its five documents, module constants, media library and
// variables, and the constants provider over the consts document.
//
// A package is created empty; a file loader (storage.h) fills it and a file
// saver writes it. Threads: see firmwareapi.h; TFirmware keeps its props and
// loader references under a lock of its own, the rest is used by one thread
// at a time.

#include "foundation/exceptions.h"
#include "foundation/interfaced.h"
#include "formula/imodconsts.h"
#include "orn/model/firmwareapi.h"

#include <atomic>
#include <mutex>

namespace dunel {

class TFirmwareProps final : public IFirmwareProps, public TInterfacedObject {
public:
    TFirmwareProps();

    int32_t Version() override { return fVersion; }
    void SetVersion(int32_t aValue) override { fVersion = aValue; }
    bool IsNewVersion() override { return fVersion > 1; }
    void SetID(const QString& aValue) override { fID = aValue; }
    QString ID() override { return fID; }
    TDateTime FirmwareDateTime() override { return fFirmwareDateTime; }
    void SetFirmwareDateTime(TDateTime aValue) override { fFirmwareDateTime = aValue; }
    TDateTime FileDateTime() override { return fFileDateTime; }
    void SetFileDateTime(TDateTime aValue) override { fFileDateTime = aValue; }
    QString Note() override { return fNote; }
    void SetNote(const QString& aValue) override { fNote = aValue; }
    QString TimeParameterName() override { return fTimeParameterName; }
    void SetTimeParameterName(const QString& aValue) override { fTimeParameterName = aValue; }
    bool Active() override { return fActive; }
    void SetActive(bool aValue) override { fActive = aValue; }
    bool IsDeprecated() override { return fVersion < 2; }
    std::vector<RBlockIdent> BlockIdents() override { return fBlockIdents; }
    void SetBlockIdents(std::vector<RBlockIdent> aValue) override { fBlockIdents = std::move(aValue); }
    std::shared_ptr<IDictionary<QString, QString>> ParamCaptions() override { return fParamCaptions; }
    void Load(const std::shared_ptr<ILoader<IFirmwareProps>>& aLoader) override;
    void Save(const std::shared_ptr<ISaver<IFirmwareProps>>& aSaver) override;

private:
    QString fID;
    bool fActive = true;
    TDateTime fFirmwareDateTime = 0;
    TDateTime fFileDateTime = 0;
    std::vector<RBlockIdent> fBlockIdents;
    std::shared_ptr<IDictionary<QString, QString>> fParamCaptions;
    QString fNote;
    QString fTimeParameterName;
    int32_t fVersion = 3;
};

// A new props object with the same values (its own caption dictionary).
IFirmwarePropsPtr CopyFirmwareProps(const IFirmwarePropsPtr& aSource);

class TImageDataBrick final : public IImageDataBrick, public TInterfacedObject {
public:
    int32_t DataSize() override;
    uint16_t Address() override { return fAddress; }
    uint8_t CodeTableIndex() override { return fCodeTableIndex; }
    uint16_t CRC32() override { return fCRC32; }
    std::vector<TImageWord> Data() override { return fData; }
    void SetAddress(uint16_t aValue) override { fAddress = aValue; }
    void SetCodeTableIndex(uint8_t aValue) override { fCodeTableIndex = aValue; }
    void SetCRC32(uint16_t aValue) override { fCRC32 = aValue; }
    void SetData(std::vector<TImageWord> aValue) override { fData = std::move(aValue); }
    TBytes DataAsBytes() override;
    void SetDataAsBytes(const TBytes& aValue) override;
    TBytes EncodedHeader() override { return fEncodedHeader; }
    void SetEncodedHeader(TBytes aValue) override { fEncodedHeader = std::move(aValue); }
    uint16_t PageIndex() override { return fPageIndex; }
    void SetPageIndex(uint16_t aValue) override { fPageIndex = aValue; }
    void RecalcCRC32() override;

private:
    uint16_t fCRC32 = 0;
    uint16_t fAddress = 0;
    uint8_t fCodeTableIndex = 0;
    std::vector<TImageWord> fData;
    TBytes fEncodedHeader;
    uint16_t fPageIndex = 0;
};

class TImageData final : public IImageData, public TInterfacedObject {
public:
    TImageData();
    QString ID() override { return fID; }
    void SetID(const QString& aValue) override { fID = aValue; }
    std::shared_ptr<IList<IImageDataBrick>> DataBricks() override { return fDataBricks; }
    TImageDataType DataType() override { return fDataType; }
    void SetDataType(TImageDataType aValue) override { fDataType = aValue; }

private:
    QString fID;
    TImageDataType fDataType = idtDefault;
    std::shared_ptr<IList<IImageDataBrick>> fDataBricks;
};

class TImageDataFile final : public IImageDataFile, public TInterfacedObject {
public:
    explicit TImageDataFile(const QString& aFileName);
    void SetFileName(const QString& aValue) override { fFileName = aValue; }
    QString FileName() override { return fFileName; }
    void SetFileTime(TDateTime aValue) override { fFileTime = aValue; }
    TDateTime FileTime() override { return fFileTime; }
    std::vector<RAddressInterval> ExcludeAddressIntervals() override { return fExcludeAddressIntervals; }
    void SetExcludeAddressIntervals(std::vector<RAddressInterval> aValue) override { fExcludeAddressIntervals = std::move(aValue); }
    std::shared_ptr<IImageData> ImageData() override { return fImageData; }
    // With a folder set, raises EPathOutsideFolder when the image file or
    // the code table lies outside it, before the parser sees either.
    void Parse(const std::shared_ptr<IImageDataParser>& aParser, const QString& aCodeTableFileName) override;
    // The folder (the package's) that Parse may open files in; the loaders
    // set it, since a package's paths are outside input.
    void ConfineTo(const QString& aFolder) { fConfinedTo = aFolder; }

private:
    TDateTime fFileTime = 0;
    QString fConfinedTo;
    QString fFileName;
    std::shared_ptr<IImageData> fImageData;
    std::vector<RAddressInterval> fExcludeAddressIntervals;
};

class TEEPROMFile final : public IEEPROMFile, public TInterfacedObject {
public:
    TEEPROMFile();
    void SetFileName(const QString& aValue) override { fFileName = aValue; }
    QString FileName() override { return fFileName; }
    std::shared_ptr<IList<IEEPROMData>> EEPROMData() override { return fEEPROMData; }
    void Parse(const std::shared_ptr<ILoader<IEEPROMFile>>& aLoader) override;

private:
    QString fFileName;
    std::shared_ptr<IList<IEEPROMData>> fEEPROMData;
};

class TImageRule final : public IImageRule, public TInterfacedObject {
public:
    TImageRule();
    int32_t Offset() override { return fOffset; }
    void SetOffset(int32_t aValue) override { fOffset = aValue; }
    std::shared_ptr<IDictionary<uint8_t, QString>> ImageDataFilesDict() override { return fImageDataFilesDict; }

private:
    std::shared_ptr<IDictionary<uint8_t, QString>> fImageDataFilesDict;
    int32_t fOffset = 0;
};

class TMainImageData final : public IMainImageData, public TInterfacedObject {
public:
    TMainImageData();
    void SetCodeTableFileName(const QString& aValue) override { fCodeTableFileName = aValue; }
    QString CodeTableFileName() override { return fCodeTableFileName; }
    ILyxXmlNodePtr ConfigXML() override { return fConfigXML; }
    std::shared_ptr<IList<IImageRule>> ImageRules() override { return fImageRules; }
    std::shared_ptr<IList<IImageDataFile>> Files() override { return fFiles; }
    std::shared_ptr<IList<IEEPROMFile>> EEPROMFiles() override { return fEEPROMFiles; }
    void Load(const std::shared_ptr<ILoader<IMainImageData>>& aLoader) override;
    void Save(const std::shared_ptr<ISaver<IMainImageData>>& aSaver) override;

private:
    std::shared_ptr<IList<IImageDataFile>> fFiles;
    std::shared_ptr<IList<IEEPROMFile>> fEEPROMFiles;
    ILyxXmlNodePtr fConfigXML;
    QString fCodeTableFileName;
    std::shared_ptr<IList<IImageRule>> fImageRules;
};

class TFirmware final : public IFirmware, public TInterfacedObject {
public:
    TFirmware();

    bool IsNewVersion() override { return Props()->IsNewVersion(); }
    IFirmwarePropsPtr Props() override;
    void SetProps(IFirmwarePropsPtr aValue) override;
    std::shared_ptr<IFirmwareLoader> Loader() override;
    void SetLoader(std::shared_ptr<IFirmwareLoader> aValue) override;
    // Exception "TFirmware: "Loader" must be assigned!" without a loader.
    // The package counts as loaded only once the loader has succeeded.
    void Load() override;
    bool IsLoaded() override { return fIsLoaded; }
    std::shared_ptr<ISaver<IFirmware>> Saver() override;
    void SetSaver(std::shared_ptr<ISaver<IFirmware>> aValue) override;
    // Exception "TFirmware: "Saver" must be assigned!" without a saver.
    void Save() override;
    std::shared_ptr<IMainImageData> Main() override { return fMain; }
    ILyxXmlNodePtr StylesXML() override { return fStylesXMLDoc->Root(); }
    ILyxXmlNodePtr VisualXML() override { return fVisualXMLDoc->Root(); }
    ILyxXmlNodePtr WorkXML() override { return fWorkXMLDoc->Root(); }
    ILyxXmlNodePtr ConstsXML() override { return fConstsXMLDoc->Root(); }
    ILyxXmlDocumentPtr MainXMLDoc() override { return fMainXMLDoc; }
    ILyxXmlDocumentPtr StylesXMLDoc() override { return fStylesXMLDoc; }
    ILyxXmlDocumentPtr VisualXMLDoc() override { return fVisualXMLDoc; }
    ILyxXmlDocumentPtr WorkXMLDoc() override { return fWorkXMLDoc; }
    ILyxXmlDocumentPtr ConstsXMLDoc() override { return fConstsXMLDoc; }
    std::shared_ptr<IModConsts> ModConsts() override { return fModConsts; }
    std::shared_ptr<IMediaLib> MediaLib() override { return fMediaLib; }
    IOrnVarsPtr Variables() override { return fVariables; }

private:
    std::mutex fLock; // guards fProps, fLoader and fSaver
    IFirmwarePropsPtr fProps;
    std::shared_ptr<IFirmwareLoader> fLoader;
    std::shared_ptr<ISaver<IFirmware>> fSaver;
    std::atomic<bool> fIsLoaded{false};
    ILyxXmlDocumentPtr fStylesXMLDoc;
    ILyxXmlDocumentPtr fMainXMLDoc;
    ILyxXmlDocumentPtr fVisualXMLDoc;
    ILyxXmlDocumentPtr fWorkXMLDoc;
    ILyxXmlDocumentPtr fConstsXMLDoc;
    std::shared_ptr<IMainImageData> fMain;
    std::shared_ptr<IModConsts> fModConsts;
    std::shared_ptr<IMediaLib> fMediaLib;
    IOrnVarsPtr fVariables;
};

// The module constants' view of a package's consts document: the groups are
// the children of the element "cs" under its root. It holds the document,
// not the package, so the package and its constants do not keep each other
// alive.
class TConstsXMLProvider final : public IConstsProvider, public TInterfacedObject {
public:
    explicit TConstsXMLProvider(const IFirmwarePtr& aFirmware);
    explicit TConstsXMLProvider(ILyxXmlDocumentPtr aConstsXMLDoc);

    int32_t GetCount() override;
    ILyxXmlNodePtr GetXMLNodeByIndex(int32_t aIndex) override;
    ILyxXmlNodePtr GetXMLNodeByName(const QString& aName) override;
    // The element keeps its name "cs", so it is found again.
    void CopyFrom(const ILyxXmlNodePtr& aXML) override;
    // The element "cs", made when missing.
    ILyxXmlNodePtr GetRoot() override;

private:
    ILyxXmlDocumentPtr fConstsXMLDoc;
};

} // namespace dunel

#pragma once
// The sensor kinds of packages written for the controller's older command
// interface. They keep their settings (commands, sizes, offsets, data to
// write), so such a package loads, shows and saves them unchanged, but they
// talk to no controller: a read completes at once with random bytes of the
// data size, a write completes at once and sends nothing (its values become
// the sensor's data).
//
// Settings apply in DoPropChange: hexadecimal ones are read as "$" + text,
// decimal ones as integers; a text that does not convert raises
// EConvertError out of the assignment. Byte fields keep the low 8 bits,
// 16-bit fields the low 16.
//
// Threads: as TSensor; the fields are written on the main thread while
// settings load or change.

#include "orn/model/sensor.h"

namespace dunel {

// The older interface of the work tab, a marker without operations; these
// kinds may look it up but never call it.
class ILegacyBlock {
public:
    static constexpr const char* InterfaceName = "ILegacyBlock";
    virtual ~ILegacyBlock() = default;
};

class TCustomBlockSensor : public TSensor {
public:
    // The ILegacyBlock of the sensor's registry, or null.
    std::shared_ptr<ILegacyBlock> Block();

    virtual void GetBlockFlashData(uint32_t& aOffset, void* aData, int32_t& aDataSize);
    virtual bool SetBlockFlashData(uint32_t aOffset, const void* aData, int32_t aDataSize);

protected:
    TCustomBlockSensor() = default;
    // Random bytes of the data size as one whole-data pair.
    TOperationResult DoReadData(const IReadDataRequestPtr& aRequest) override;
};

class TBlockSensor final : public TCustomBlockSensor {
public:
    static const TSensorClass& Class();
    static std::unique_ptr<TProps> CreateProps();
    uint8_t CMDRead() const { return fCMDRead; }
    uint8_t CMDReadContinue() const { return fCMDReadContinue; }

protected:
    void DoCreate() override;
    void DoPropChange(TProp& aProp) override;

private:
    friend struct TSensorClass;
    TBlockSensor() = default;

    uint8_t fCMDRead = 0;
    uint8_t fCMDReadContinue = 0;
};

class TBlockVarSizeSensor final : public TCustomBlockSensor {
public:
    static const TSensorClass& Class();
    static std::unique_ptr<TProps> CreateProps();
    uint8_t CMDRead() const { return fCMDRead; }
    uint8_t CMDReadContinue() const { return fCMDReadContinue; }
    uint16_t BlockSize() const { return fBlockSize; }

protected:
    void DoCreate() override;
    void DoPropChange(TProp& aProp) override;

private:
    friend struct TSensorClass;
    TBlockVarSizeSensor() = default;

    uint8_t fCMDRead = 0;
    uint8_t fCMDReadContinue = 0;
    uint16_t fBlockSize = 0;
};

// Declares its settings in DoCreate: the class itself lists none.
class TBlockFlashSensor final : public TCustomBlockSensor {
public:
    static const TSensorClass& Class();
    uint8_t CMDRead() const { return fCMDRead; }
    uint8_t CMDReadContinue() const { return fCMDReadContinue; }
    uint8_t CMDWrite() const { return fCMDWrite; }
    uint8_t CMDWriteContinue() const { return fCMDWriteContinue; }
    // The "d" text in CP1251; a character CP1251 lacks becomes "?".
    const QByteArray& StrWriteData() const { return fStrWriteData; }

protected:
    void DoCreate() override;
    void DoPropChange(TProp& aProp) override;

private:
    friend struct TSensorClass;
    TBlockFlashSensor() = default;

    uint8_t fCMDRead = 0;
    uint8_t fCMDReadContinue = 0;
    uint8_t fCMDWrite = 0;
    uint8_t fCMDWriteContinue = 0;
    QByteArray fStrWriteData;
};

// What the two EEPROM kinds share: offset, size, block size, commands.
class TCustomEEPROMSensor : public TCustomBlockSensor {
public:
    uint8_t CMDRead() const { return fCMDRead; }
    uint8_t CMDWrite() const { return fCMDWrite; }
    uint16_t Offset() const { return fOffset; }
    uint16_t BlockSize() const { return fBlockSize; }

protected:
    TCustomEEPROMSensor() = default;
    // Commands and offset 0, block size 32.
    void DoCreate() override;
    void DoPropChange(TProp& aProp) override;
    // The five settings with the given initial block-size text.
    static void AddProps(TProps& aProps, const QString& aBlockSize);

private:
    uint8_t fCMDRead = 0;
    uint8_t fCMDWrite = 0;
    uint16_t fOffset = 0;
    uint16_t fBlockSize = 0;
};

// Declares its settings in DoCreate: the class itself lists none.
class TEEPROMSensor final : public TCustomEEPROMSensor {
public:
    static const TSensorClass& Class();

protected:
    void DoCreate() override;

private:
    friend struct TSensorClass;
    TEEPROMSensor() = default;
};

// Its "bs" setting reads "0" until a value is applied, while the block
// size starts at 32.
class TEEPROMRingSensor final : public TCustomEEPROMSensor {
public:
    static const TSensorClass& Class();
    static std::unique_ptr<TProps> CreateProps();

private:
    friend struct TSensorClass;
    TEEPROMRingSensor() = default;
};

} // namespace dunel

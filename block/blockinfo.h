#pragma once
// What the program knows about the connected controller: the raw answer to
// the info request (identity, serial number, clock, program version and
// session number) and the values read separately (client identifier,
// firmware name, number of channels), plus the last restart notice. The
// session owns one record for the life of the connection and refreshes it in
// place; the work tab reads it on the main thread.

#include "block/blocktypes.h"
#include "foundation/interfaced.h"

#include <QString>
#include <atomic>
#include <shared_mutex>

namespace dunel {

class IBlockInfo {
public:
    virtual ~IBlockInfo() = default;
    virtual TBlockID ID() = 0;
    virtual TSerialNumber SerialNumber() = 0;
    virtual QString FirmwareID() = 0;
    virtual void SetFirmwareID(const QString& aValue) = 0;
    virtual QString ClientID() = 0;
    virtual void SetClientID(const QString& aValue) = 0;
    virtual uint8_t Channels() = 0;
    virtual void SetChannels(uint8_t aValue) = 0;
    virtual TBytes Data() = 0;
    virtual void SetData(const TBytes& aValue) = 0;
    virtual TBlockRestartData BlockRestartData() = 0;
    virtual void SetBlockRestartData(const TBlockRestartData& aValue) = 0;
    virtual QString DisplayText() = 0;
};

// The fields under one read-write lock; the channel count is a single byte
// read and written without it.
class TCustomBlockInfo : public virtual IBlockInfo, public TInterfacedObject {
public:
    TBlockID ID() override;                 // the first 4 bytes of Data
    TSerialNumber SerialNumber() override;  // the 8 bytes at offset 4
    QString FirmwareID() override;
    void SetFirmwareID(const QString& aValue) override;
    QString ClientID() override;
    void SetClientID(const QString& aValue) override;
    uint8_t Channels() override { return fChannels.load(std::memory_order_relaxed); }
    void SetChannels(uint8_t aValue) override { fChannels.store(aValue, std::memory_order_relaxed); }
    TBytes Data() override;
    void SetData(const TBytes& aValue) override;
    TBlockRestartData BlockRestartData() override;
    void SetBlockRestartData(const TBlockRestartData& aValue) override;
    // "id: %s, serial: %s, data: [%s]"
    QString DisplayText() override;

protected:
    virtual void DataChanged() {}

private:
    std::shared_mutex fSync;
    QString fClientID;
    QString fFirmwareID;
    TBytes fData;
    TBlockRestartData fBlockRestartData;
    std::atomic<uint8_t> fChannels{0};
};

// Knows the layout of the info reply: ID (4), serial number (8), clock (4,
// seconds since 2024-01-01), program version (1), session identifier (1).
// The three readers raise ERangeError when Data is too short for them.
class TNewBlockInfo : public TCustomBlockInfo {
public:
    static constexpr size_t INFO_SIZE = 18;

    TDateTime DateTime();
    uint8_t DunelVersion();
    uint8_t SessionID();
    // "%s | ns: %d | sn: %s | ch: %d | tm: %s | tv: %d"
    QString DisplayText() override;

private:
    uint8_t ByteAt(size_t aOffset);
};

} // namespace dunel

#pragma once
// What the program knows about the connected controller: the raw answer to
// the info request (identity, serial number, clock, program version and
// session number) and the values read separately (client identifier,
// firmware name, number of channels), plus the last restart notice. The
// session owns one record for the life of the connection and refreshes it in
// place on the connection thread; the work tab reads it on the main thread.
//
// Everything the record holds is one snapshot behind one lock: a change of
// controller replaces it whole (Assign), and Snapshot gives a reader one
// controller's values together. Each getter reads under the same lock.
//
// From a restart or a loss of the controller until it has been read again
// whole the record is not up to date: it holds what the controller said
// before, which nothing may act on (UpToDate).

#include "block/blocktypes.h"
#include "foundation/interfaced.h"
#include "generics/collections/sync.h"

#include <QString>

namespace dunel {

// One consistent state of the record.
struct TBlockInfoData {
    TBytes Data;       // the last info reply
    QString ClientID;  // the client identifier stored in the controller
    QString FirmwareID;
    uint8_t Channels = 0;
    TBlockRestartData BlockRestartData;
    // Read whole since the controller last restarted or was lost.
    bool UpToDate = false;
};

class IBlockInfo {
public:
    virtual ~IBlockInfo() = default;
    virtual TBlockInfoData Snapshot() = 0;
    virtual void Assign(const TBlockInfoData& aValue) = 0;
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
    // False from the controller's restart or loss until it has been read
    // again whole.
    virtual bool UpToDate() = 0;
};

class TCustomBlockInfo : public virtual IBlockInfo, public TInterfacedObject {
public:
    TBlockInfoData Snapshot() override;
    void Assign(const TBlockInfoData& aValue) override;
    TBlockID ID() override;                 // the first 4 bytes of Data
    TSerialNumber SerialNumber() override;  // the 8 bytes at offset 4
    QString FirmwareID() override;
    void SetFirmwareID(const QString& aValue) override;
    QString ClientID() override;
    void SetClientID(const QString& aValue) override;
    uint8_t Channels() override;
    void SetChannels(uint8_t aValue) override;
    TBytes Data() override;
    void SetData(const TBytes& aValue) override;
    TBlockRestartData BlockRestartData() override;
    void SetBlockRestartData(const TBlockRestartData& aValue) override;
    // "id: %s, serial: %s, data: [%s]"
    QString DisplayText() override;
    bool UpToDate() override;
    // The controller restarted or may have gone: what the record holds is
    // what it said before.
    void Outdate();

    static TBlockID IDOf(const TBytes& aData);
    static TSerialNumber SerialNumberOf(const TBytes& aData);

protected:
    // Called after Data was replaced, outside the lock.
    virtual void DataChanged() {}

private:
    TSync<TBlockInfoData> fValue;
};

// Knows the layout of the info reply: ID (4), serial number (8), clock (4,
// seconds since 2024-01-01), program version (1), session identifier (1).
// The three readers raise ERangeError when Data is too short for them.
class TNewBlockInfo : public TCustomBlockInfo {
public:
    static constexpr size_t kInfoSize = 18;

    TDateTime DateTime();
    uint8_t DunelVersion();
    uint8_t SessionID();
    // "%s | ns: %d | sn: %s | ch: %d | tm: %s | tv: %d"
    QString DisplayText() override;
    static QString DisplayTextOf(const TBlockInfoData& aValue);
};

} // namespace dunel

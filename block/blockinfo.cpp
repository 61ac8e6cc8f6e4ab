#include "block/blockinfo.h"

#include "foundation/dataparts.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"

#include <mutex>

namespace dunel {

TBlockID TCustomBlockInfo::ID() { return TBlockID::FromBytes(Data()); }

TSerialNumber TCustomBlockInfo::SerialNumber() {
    const TBytes data = Data();
    if (data.size() < 12) return {};
    return TSerialNumber::FromBytes(TBytes(data.begin() + 4, data.begin() + 12));
}

QString TCustomBlockInfo::FirmwareID() {
    std::shared_lock g(fSync);
    return fFirmwareID;
}

void TCustomBlockInfo::SetFirmwareID(const QString& aValue) {
    std::unique_lock g(fSync);
    fFirmwareID = aValue;
}

QString TCustomBlockInfo::ClientID() {
    std::shared_lock g(fSync);
    return fClientID;
}

void TCustomBlockInfo::SetClientID(const QString& aValue) {
    std::unique_lock g(fSync);
    fClientID = aValue;
}

TBytes TCustomBlockInfo::Data() {
    std::shared_lock g(fSync);
    return fData;
}

void TCustomBlockInfo::SetData(const TBytes& aValue) {
    {
        std::unique_lock g(fSync);
        fData = aValue;
    }
    DataChanged();
}

TBlockRestartData TCustomBlockInfo::BlockRestartData() {
    std::shared_lock g(fSync);
    return fBlockRestartData;
}

void TCustomBlockInfo::SetBlockRestartData(const TBlockRestartData& aValue) {
    std::unique_lock g(fSync);
    fBlockRestartData = aValue;
}

QString TCustomBlockInfo::DisplayText() {
    return Format(QStringLiteral("id: %s, serial: %s, data: [%s]"),
                  {ID().ToString(), SerialNumber().ToString(), BytesToHexStr(Data())});
}

uint8_t TNewBlockInfo::ByteAt(size_t aOffset) {
    const TBytes data = Data();
    if (aOffset >= data.size()) throw ERangeError(QStringLiteral("Range check error"));
    return data[aOffset];
}

TDateTime TNewBlockInfo::DateTime() {
    const TBytes data = Data();
    if (data.size() < 16) throw ERangeError(QStringLiteral("Range check error"));
    return BytesToDateTime(data, 12);
}

uint8_t TNewBlockInfo::DunelVersion() { return ByteAt(16); }

uint8_t TNewBlockInfo::SessionID() { return ByteAt(17); }

QString TNewBlockInfo::DisplayText() {
    return Format(QStringLiteral("%s | ns: %d | sn: %s | ch: %d | tm: %s | tv: %d"),
                  {ID().ToString(), SessionID(), SerialNumber().ToString(), Channels(),
                   FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), DateTime()), DunelVersion()});
}

} // namespace dunel

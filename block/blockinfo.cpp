/*
 * Keeps the record of the connected controller and decodes its raw info reply on demand. Field
 * setters change one value in place under the lock, while Assign replaces the whole record; Assign
 * and SetData then call DataChanged. Identity, serial number, clock, version and session are not
 * stored: each getter takes its own copy of Data and slices that, so two getter calls in a row may
 * see different replies.
 */
#include "block/blockinfo.h"

#include "foundation/dataparts.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"


namespace dunel {

namespace {

uint8_t ByteAt(const TBytes& aData, size_t aOffset) {
    if (aOffset >= aData.size()) throw ERangeError(QStringLiteral("Range check error"));
    return aData[aOffset];
}

TDateTime DateTimeOf(const TBytes& aData) {
    // The clock takes bytes 12 to 15, so 16 bytes are the least that hold it.
    if (aData.size() < 16) throw ERangeError(QStringLiteral("Range check error"));
    return BytesToDateTime(aData, 12);
}

} // namespace

TBlockID TCustomBlockInfo::IDOf(const TBytes& aData) { return TBlockID::FromBytes(aData); }

TSerialNumber TCustomBlockInfo::SerialNumberOf(const TBytes& aData) {
    // A reply too short for bytes 4 to 11 gives a default serial number instead of raising, unlike
    // the clock, version and session readers.
    if (aData.size() < 12) return {};
    return TSerialNumber::FromBytes(TBytes(aData.begin() + 4, aData.begin() + 12));
}

TBlockInfoData TCustomBlockInfo::Snapshot() { return fValue.Value(); }

void TCustomBlockInfo::Assign(const TBlockInfoData& aValue) {
    fValue.SetValue(aValue);
    DataChanged();
}

TBlockID TCustomBlockInfo::ID() { return IDOf(Data()); }

TSerialNumber TCustomBlockInfo::SerialNumber() { return SerialNumberOf(Data()); }

QString TCustomBlockInfo::FirmwareID() {
    return fValue.Access([](const TBlockInfoData& aValue) { return aValue.FirmwareID; });
}

void TCustomBlockInfo::SetFirmwareID(const QString& aValue) {
    fValue.Access([&](TBlockInfoData& aData) { aData.FirmwareID = aValue; });
}

QString TCustomBlockInfo::ClientID() {
    return fValue.Access([](const TBlockInfoData& aValue) { return aValue.ClientID; });
}

void TCustomBlockInfo::SetClientID(const QString& aValue) {
    fValue.Access([&](TBlockInfoData& aData) { aData.ClientID = aValue; });
}

uint8_t TCustomBlockInfo::Channels() {
    return fValue.Access([](const TBlockInfoData& aValue) { return aValue.Channels; });
}

void TCustomBlockInfo::SetChannels(uint8_t aValue) {
    fValue.Access([&](TBlockInfoData& aData) { aData.Channels = aValue; });
}

TBytes TCustomBlockInfo::Data() {
    return fValue.Access([](const TBlockInfoData& aValue) { return aValue.Data; });
}

void TCustomBlockInfo::SetData(const TBytes& aValue) {
    // The other fields stay as they were, UpToDate included; that flag becomes true only through
    // Assign.
    fValue.Access([&](TBlockInfoData& aData) { aData.Data = aValue; });
    DataChanged();
}

TBlockRestartData TCustomBlockInfo::BlockRestartData() {
    return fValue.Access([](const TBlockInfoData& aValue) { return aValue.BlockRestartData; });
}

void TCustomBlockInfo::SetBlockRestartData(const TBlockRestartData& aValue) {
    fValue.Access([&](TBlockInfoData& aData) { aData.BlockRestartData = aValue; });
}

bool TCustomBlockInfo::UpToDate() {
    return fValue.Access([](const TBlockInfoData& aValue) { return aValue.UpToDate; });
}

void TCustomBlockInfo::Outdate() {
    fValue.Access([](TBlockInfoData& aData) { aData.UpToDate = false; });
}

QString TCustomBlockInfo::DisplayText() {
    // One copy serves all three values, so they describe the same reply even if another thread
    // replaces Data meanwhile.
    const TBytes data = Data();
    return Format(QStringLiteral("id: %s, serial: %s, data: [%s]"),
                  {IDOf(data).ToString(), SerialNumberOf(data).ToString(), BytesToHexStr(data)});
}

TDateTime TNewBlockInfo::DateTime() { return DateTimeOf(Data()); }

uint8_t TNewBlockInfo::DunelVersion() { return ByteAt(Data(), 16); }

uint8_t TNewBlockInfo::SessionID() { return ByteAt(Data(), 17); }

QString TNewBlockInfo::DisplayText() { return DisplayTextOf(Snapshot()); }

// Works on a caller's snapshot, which keeps the channel count and the reply together. The session
// byte at offset 17 makes 18 bytes the minimum: a shorter reply raises ERangeError and yields no
// partial text.
QString TNewBlockInfo::DisplayTextOf(const TBlockInfoData& aValue) {
    const TBytes& data = aValue.Data;
    return Format(QStringLiteral("%s | ns: %d | sn: %s | ch: %d | tm: %s | tv: %d"),
                  {IDOf(data).ToString(), ByteAt(data, 17), SerialNumberOf(data).ToString(), aValue.Channels,
                   // The controller's clock as the program shows dates.
                   FormatDateTime(QStringLiteral("ddddd hh:nn:ss"), DateTimeOf(data)), ByteAt(data, 16)});
}

} // namespace dunel

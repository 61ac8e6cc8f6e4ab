#pragma once
// The controller's packet: a six-byte header (from, to, checksum, command,
// result code, length) and up to 255 data bytes, sent behind the start byte
// 0x55 with every 0x55 and 0xAA of the frame preceded by 0xAA. There is no
// end marker: a frame ends where the next start byte begins. The checksum is
// the 8-bit sum of every frame byte but itself. This unit builds and checks
// plain frames; the cipher (packetcrypt.h) and the receive loop
// (packetreceiver.h) sit above it.

#include "block/blocktypes.h"

#include <QStringList>
#include <vector>

namespace dunel {

constexpr uint8_t kPcAddress = 9;
constexpr uint8_t kBlockAddress = 1;
constexpr uint8_t kPacketStartByte = 0x55;
constexpr uint8_t kPacketEscapeByte = 0xAA;
constexpr size_t kPacketHeaderSize = 6;
constexpr size_t kPacketMaxData = 255;
constexpr uint8_t kCommandInitNotice = 0x30;

DUNEL_DECLARE_EXCEPTION(EWrongDataFormat, Exception);
// A frame shorter than its header or than its declared length.
DUNEL_DECLARE_EXCEPTION(EDataLessThanExpected, EWrongDataFormat);

class ECRCError : public EWrongDataFormat {
public:
    ECRCError(uint8_t aCRC, uint8_t aCalculatedCRC);
    const char* ClassName() const noexcept override { return "ECRCError"; }
};

// A reply that carries a non-zero result code.
class E_REZ_Error : public Exception {
public:
    explicit E_REZ_Error(uint8_t aREZ);
    const char* ClassName() const noexcept override { return "E_REZ_Error"; }
    uint8_t REZ() const { return fREZ; }

private:
    uint8_t fREZ;
};

DUNEL_DECLARE_EXCEPTION(ERestarted, Exception);
DUNEL_DECLARE_EXCEPTION(ENotEncrypted, Exception);

// The text of a result code; "Неизвестный код ошибки" above 31.
QString GetREZMessage(uint32_t aREZCode);
// The 8-bit sum of the bytes, skipping each position below 32 whose bit is
// set in aSkipMask.
uint8_t ByteSum(const TBytes& aBytes, uint32_t aSkipMask);
// Every 0x55 and 0xAA preceded by 0xAA.
TBytes EscapeBytes(const TBytes& aBytes);

// Why a frame does not parse, without raising: the search for the cipher's
// code index tries many decipherings and raises only for the last.
struct TFrameCheck {
    enum TFault : uint8_t { fcNone, fcTooShort, fcLengthShort, fcLengthMismatch, fcCRC };
    TFault Fault = fcNone;
    int32_t Value1 = 0; // the length, the declared length, or the received checksum
    int32_t Value2 = 0; // the minimum, the bytes present, or the computed checksum
    explicit operator bool() const { return Fault == fcNone; }
};
[[noreturn]] void RaiseFrameFault(const TFrameCheck& aCheck);

// The four header bytes of a packet that its maker chooses, by name.
struct TPacketHeader {
    uint8_t bAddrFrom = 0;
    uint8_t AddrTo = 0;
    uint8_t bCommand = 0;
    uint8_t bREZ = 0;
};

struct TPacketRec {
    uint8_t bAddrFrom = 0; // address in bits 0-3; bit 7 loader, bit 6 boot error, bit 5 programming error
    uint8_t AddrTo = 0;
    uint8_t bCommand = 0;  // command in bits 0-5
    uint8_t bREZ = 0;      // result code in bits 0-4
    TBytes Data;

    // A frame of a received byte stream: where it ends in the stream and its
    // bytes with the escaping removed.
    struct TBufRec {
        int32_t idx = 0; // NOLINT(readability-identifier-naming): a frame record's fields keep their names
        TBytes data;     // NOLINT(readability-identifier-naming)
        bool operator==(const TBufRec&) const = default;
    };

    TPacketRec() = default;
    TPacketRec(const TPacketHeader& aHeader, TBytes aData)
        : bAddrFrom(aHeader.bAddrFrom), AddrTo(aHeader.AddrTo), bCommand(aHeader.bCommand), bREZ(aHeader.bREZ),
          Data(std::move(aData)) {}
    // A request from the PC to the controller, result code 0.
    TPacketRec(uint8_t aCommand, TBytes aData)
        : TPacketRec({.bAddrFrom = kPcAddress, .AddrTo = kBlockAddress, .bCommand = aCommand}, std::move(aData)) {}
    // Parses one frame, already unescaped and deciphered: EDataLessThanExpected
    // or ECRCError when it is malformed; bytes after the declared data are ignored.
    static TPacketRec FromBytes(const TBytes& aBytes);
    // As FromBytes, without raising. With aExactLength bytes after the
    // declared data are a fault too (fcLengthMismatch).
    static TFrameCheck TryFromBytes(const TBytes& aBytes, TPacketRec& aPacket, bool aExactLength = false);
    static TPacketRec NullPacket() { return {}; }

    uint8_t AddrFrom() const { return bAddrFrom & 0x0F; }
    uint8_t Command() const { return bCommand & 0x3F; }
    uint8_t REZ() const { return bREZ & 0x1F; }
    QString REZ_info() const { return GetREZMessage(REZ()); }
    bool IsLoaderMode() const { return (bAddrFrom & 0x80) != 0; }
    bool IsBootError() const { return (bAddrFrom & 0x40) != 0; }
    bool IsProgError() const { return (bAddrFrom & 0x20) != 0; }
    bool IsInit() const { return Command() == kCommandInitNotice; }
    bool IsRestart() const { return IsLoaderMode() && IsInit() && (REZ() & 0x10) != 0; }
    // Addressed to the PC: to 9, or to everyone (0).
    bool IsForPC() const { return AddrTo == kPcAddress || AddrTo == 0; }
    TBlockMode GetBlockMode() const;
    int32_t Count() const { return static_cast<int32_t>(Data.size()); }
    uint8_t CRC() const;
    bool IsNull() const { return AddrFrom() == 0 && AddrTo == 0; }
    bool IsEqual(const TPacketRec& aSource) const;
    QString ToString() const;

    // The plain frame with its checksum. More than 255 data bytes cannot be
    // framed and raise EArgumentOutOfRangeException.
    TBytes ToBytes() const;
    // 0x55 and the escaped plain frame.
    TBytes ToBytesForSend() const;

    static std::vector<TBufRec> SplitBuffer(const TBytes& aBuffer);
};

using TPacketRecs = std::vector<TPacketRec>;

// 0x55 and the escaped frame.
TBytes FrameForSend(const TBytes& aFrame);

// The longest a frame can be on the line: the start byte and a full frame
// whose every byte is escaped.
constexpr size_t kMaxEscapedFrame = 1 + 2 * (kPacketHeaderSize + kPacketMaxData);

} // namespace dunel

#pragma once
// The small values every layer of the controller link shares: the identity
// of a controller, its mode and status, the state of a connection, the data
// of a restart notice, the time-out error and the controller's own time
// (seconds since 2024-01-01 00:00:00 local time).

#include "foundation/datetime.h"
#include "foundation/exceptions.h"
#include "foundation/types.h"

#include <QString>
#include <array>
#include <cstdint>

namespace dunel {

enum TBlockMode : uint8_t { bmUnknown, bmLoader, bmWork };
enum class TConnectionState : uint8_t { NotConnected, LineConnected, BlockConnected };
enum TBlockStatus : uint8_t { bsProgError, bsBootError, bsLoader, bsRestartError };
using TBlockStatuses = TSet<TBlockStatus>;
// What programming does with the firmware name kept in the controller.
enum TWriteFirmwareID : uint8_t { wfNone, wfSave, wfErase };

QString BlockModeToString(TBlockMode aMode);
QString ConnectionStateToString(TConnectionState aState);

// A text read from the controller's flash (the client identifier) as the
// program can keep it in the client records, the system variables and the
// files it writes: flash that was never written or is damaged may hold any
// byte, and the text must not stop identification. Blanks and control
// characters at the ends are dropped (pure garbage leaves no identifier);
// other control characters (line breaks among them) and characters the
// code page lacks become "_". A text that is fine stays as it is.
QString ControllerText(const QString& aText);

// The controller's serial number. Wire form, 8 bytes: 4 series letters (ANSI),
// the write date as days since 2024-01-01 and the running number, both
// 16-bit little-endian.
struct TSerialNumber {
    QString Series;
    TDateTime WriteDate = 0;
    uint16_t Numb = 0;

    TSerialNumber() = default;
    TSerialNumber(QString aSeries, TDateTime aWriteDate, uint16_t aNumb)
        : Series(std::move(aSeries)), WriteDate(aWriteDate), Numb(aNumb) {}
    // Fewer than 8 bytes give the empty serial number. Every byte (not only
    // the first four) becomes a character of Series; a byte that shows no
    // letter (zero, a control character, a blank, a byte the code page
    // lacks) becomes "_", so the serial number's text is always one the
    // client records keep, and the same bytes always give the same text.
    static TSerialNumber FromBytes(const TBytes& aBytes);

    TBytes ToBytes() const;
    QString ToString() const;     // "AB_D00042-240315"
    QString DisplayText() const;  // "AB_D00042, " and the short date
    bool IsEqual(const TSerialNumber& aSource) const;
    bool IsEmpty() const;
};

// Protocol, boot loader and hardware versions and the hardware modification,
// in wire order.
struct TBlockID {
    uint8_t VER_PROT = 0;
    uint8_t VER_BOOT = 0;
    uint8_t VER_HARD = 0;
    uint8_t MOD_HARD = 0;

    TBlockID() = default;
    TBlockID(uint8_t aVER_PROT, uint8_t aVER_BOOT, uint8_t aVER_HARD, uint8_t aMOD_HARD)
        : VER_PROT(aVER_PROT), VER_BOOT(aVER_BOOT), VER_HARD(aVER_HARD), MOD_HARD(aMOD_HARD) {}
    // Fewer than 4 bytes give 0.0.0.0.
    static TBlockID FromBytes(const TBytes& aBytes);

    QString ToString() const;
    TBytes ToBytes() const;
};

// The last restart notice: its 5-bit result code (the reason) and its data.
struct TBlockRestartData {
    uint8_t Code = 0;
    TBytes Data;
};

// No reply from the controller in time.
DUNEL_DECLARE_EXCEPTION(EReceiveTimeout, Exception);
// Bytes came where a reply was waited for, but no packet could be read from
// them (its start, its length or its checksum hit on the line): a corrupted
// reply, which an exchange sends its request again for, and no silence of
// the controller.
DUNEL_DECLARE_EXCEPTION(EGarbledReply, Exception);
// The controller answered outside the session the program knew (it
// restarted and its notices were lost): the reply is not taken until the
// controller has been read whole again.
DUNEL_DECLARE_EXCEPTION(ESessionLost, Exception);
// The controller is not the one the record holds: unknown since a gap (not
// read again yet, or it could not be), or read again and found other than
// it was and not yet taken on by the program. Nothing was sent for the
// request that meets it, or what was read is not given out.
DUNEL_DECLARE_EXCEPTION(EControllerUnknown, Exception);

// The link's own event codes, registered in this order by the connection
// thread and the connection.
constexpr int32_t EVENT_CODE_CONNECTION_CHANGED = 0x1101;
// The controller has been read whole again after a gap (TBlockKnownEvent).
constexpr int32_t EVENT_CODE_CONTROLLER_KNOWN = 0x1102;
constexpr int32_t EVENT_CODE_BLOCK_RESTARTED = 0x1103;
constexpr int32_t EVENT_CODE_BLOCK_RESERVED = 0x1104; // registered, never published
constexpr int32_t EVENT_CODE_BLOCK_DATA_RECEIVED = 0x1105;
constexpr std::array<int32_t, 5> kBlockEventCodes = {EVENT_CODE_CONNECTION_CHANGED, EVENT_CODE_CONTROLLER_KNOWN,
                                                      EVENT_CODE_BLOCK_RESTARTED, EVENT_CODE_BLOCK_RESERVED,
                                                      EVENT_CODE_BLOCK_DATA_RECEIVED};

// The controller's time: 2024-01-01 00:00:00 local time.
TDateTime BlockTimeBase();
// Four bytes, little-endian: the whole seconds between the base and the
// date-time (the distance, never negative).
TBytes DateTimeToBytes(TDateTime aValue);
TBytes NowToBytes();
// Zero date when the array holds fewer than 4 bytes; four bytes at the
// offset that lie past the end raise ERangeError.
TDateTime BytesToDateTime(const TBytes& aBytes, int aOffset);

} // namespace dunel

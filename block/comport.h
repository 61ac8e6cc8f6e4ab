#pragma once
// The byte transport to a controller (IComPort): the protocol session opens
// it, empties it, writes escaped packets into it and reads the replies back.
// The local serial port and the relay's remote port implement it; the line
// settings and their JSON form (which travels to the relay) are shared.

#include "foundation/exceptions.h"
#include "foundation/types.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace dunel {

// The member aName of aJSON when it has type aType; otherwise EConvertError
// "JSON value "<name>" is missing or of the wrong type!".
QJsonValue RequiredJSONMember(const QJsonObject& aJSON, const QString& aName, QJsonValue::Type aType);

// The RTS line: off, on, flow control, or raised while sending.
enum TRTSControlType : uint8_t { rtsDisabled = 0, rtsEnabled = 1, rtsHandShake = 2, rtsToggle = 3 };

struct TComPortProps {
    QString PortName;        // "ttyUSB0" (a device of /dev) or a full path beginning with "/"
    uint32_t PortSpeed = 0;  // baud
    TRTSControlType RTSControl = rtsDisabled;
    uint8_t ByteSize = 8;
    uint8_t Parity = 0;      // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t StopBits = 0;    // 0 one, 1 one and a half, 2 two
    bool MirrorMode = false; // the line echoes every byte written; the echo is read back and checked

    TComPortProps() = default;
    // rtsDisabled, 8 data bits, no parity, one stop bit.
    TComPortProps(QString aPortName, uint32_t aPortSpeed, bool aMirrorMode);

    // {"name": …, "speed": …, "mirror": …}; reading sets the other fields as
    // the constructor does and raises EConvertError for a member that is
    // missing or of the wrong type.
    QJsonObject ToJSON() const;
    static TComPortProps FromJSON(const QJsonObject& aJSON);

    bool operator==(const TComPortProps&) const = default;
};

// The time aCount characters take on a line with these settings (a start
// bit, the data bits, the parity bit, the stop bits), in whole milliseconds
// rounded up; a line without a speed counts as 9600 baud.
int32_t LineTimeMs(const TComPortProps& aProps, size_t aCount);

// Serial time-outs in milliseconds, with the meaning of the serial layer
// they come from: a read returns when its bytes are in or after
// ReadTotalTimeoutConstant + ReadTotalTimeoutMultiplier per byte asked for (a
// gap longer than ReadIntervalTimeout, when not 0, ends it early); a write
// gets WriteTotalTimeoutConstant + WriteTotalTimeoutMultiplier per byte.
// All totals 0: no limit. Made with named fields, so that no two can be
// swapped:
//   TComPortTimeouts{.ReadTotalTimeoutConstant = 50, .WriteTotalTimeoutConstant = 200}
struct TComPortTimeouts {
    uint32_t ReadTotalTimeoutConstant = 0;
    uint32_t WriteTotalTimeoutMultiplier = 0;
    uint32_t WriteTotalTimeoutConstant = 0;
    uint32_t ReadIntervalTimeout = 0;
    uint32_t ReadTotalTimeoutMultiplier = 0;

    bool operator==(const TComPortTimeouts&) const = default;
};

// The operating system failed to open, configure, read or write a port.
DUNEL_DECLARE_EXCEPTION(EComPortError, Exception);
// The echo of written bytes did not come back intact.
DUNEL_DECLARE_EXCEPTION(EMirrorDataNotReceived, Exception);
// The link to a remote port failed under an operation (a relay connection
// that could not be made, broke or was reset); the operation may not have
// been carried out.
DUNEL_DECLARE_EXCEPTION(ELinkBroken, Exception);
// The link went down by itself and was made again; the operation that found
// it was not carried out (what was on its way may be lost) and may simply be
// done again.
DUNEL_DECLARE_EXCEPTION(ELinkRenewed, ELinkBroken);
// The link to a remote port is down: the relay could not be reached, or
// did not answer within its wait. Asking again at once gains nothing: the
// connection counts as lost until the link is made again. The port has
// said why already.
DUNEL_DECLARE_EXCEPTION(ELinkDown, Exception);
// The port's user is being stopped (Abort): the operation was cut short and
// is not tried again; every later one fails the same way. Its message is
// PortStoppedText().
DUNEL_DECLARE_EXCEPTION(EPortStopped, Exception);
QString PortStoppedText();

class IComPort {
public:
    virtual ~IComPort() = default;
    // Brackets a sequence of operations; the operations take no lock themselves.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual bool Active() = 0;
    virtual void SetActive(bool aValue) = 0;
    // New settings and time-outs take effect at the next opening.
    virtual TComPortProps Props() = 0;
    virtual void SetProps(const TComPortProps& aValue) = 0;
    virtual TComPortTimeouts Timeouts() = 0;
    virtual void SetTimeouts(const TComPortTimeouts& aValue) = 0;
    // Empties both directions; false when the system refuses.
    virtual bool ClearAll() = 0;
    virtual void SendBytes(const TBytes& aBytes) = 0;
    // At most ANeedSize bytes, within the read time-outs.
    virtual TBytes ReceiveBytes(uint32_t aNeedSize) = 0;
    // ANeedSize bytes, or none when they are not in within ATimeout ms.
    virtual TBytes ReceiveBytesWait(uint32_t aNeedSize, uint32_t aTimeout) = 0;
    // Everything waiting now, possibly nothing; never waits.
    virtual TBytes ReceiveAllBytes() = 0;
    // The look before a request: what has arrived is read and returned, and
    // what still waits to go out is dropped where the port can drop it
    // alone. Nothing received is thrown away: what arrives during the look
    // (a restart's notice) stays for the next read.
    virtual TBytes ReceiveAllBeforeSend() { return ReceiveAllBytes(); }
    virtual uint32_t CheckInputBytes() = 0;
    // Waits until bytes arrive, aWakeHandle (a descriptor, -1 for none)
    // becomes readable, or aMs pass; true when the wait ended with nothing
    // to read (a closed port waits on the handle alone). False when bytes
    // are there, the line is not quiet (an error, a hang-up) or this port
    // cannot wait on its line: the caller then pauses as it would without.
    virtual bool WaitForInputOrWake(int32_t /*aMs*/, int /*aWakeHandle*/) { return false; }
    // Each look at what has arrived (ReceiveAllBytes, ReceiveAllBeforeSend)
    // is a round trip to another machine, not a read of a local buffer.
    virtual bool LooksAreRoundTrips() { return false; }
    // The port's user is being stopped: every wait of the port ends at once
    // and every later operation fails. May be called from any thread. A port
    // whose waits are short anyway does nothing.
    virtual void Abort() {}
    // The names of the serial ports present; a port whose device path matches
    // one of the patterns (case-sensitive regular expressions) is left out.
    virtual QStringList GetPortNames(const QStringList& aExcludePatterns, bool aCheck) = 0;
};

} // namespace dunel

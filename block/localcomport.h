#pragma once
// A serial port of this computer: a tty device opened read-write without
// becoming the controlling terminal and closed on exec, refused unless it
// is a character device and a terminal, taken exclusively (TIOCEXCL and
// flock), in raw mode (every byte value passes unchanged both ways) with
// the line settings of TComPortProps and no flow control beyond the RTS
// mode. Reads and writes wait with poll within the port's time-outs.
// Every log line carries the module name "RS232"; the byte dumps are
// written at Trace level (masked inside a secret scope).

#include "block/comport.h"
#include "foundation/format.h"
#include "foundation/interfaced.h"
#include "foundation/lockers.h"

#include <chrono>
#include <termios.h>

namespace dunel {

class TComPort : public IComPort, public TInterfacedObject {
public:
    // Closed; the first USB-serial device (DefaultPortName) at 9600 baud with
    // mirror mode, time-outs 200 ms plus 2 ms per byte for reads and writes.
    TComPort();
    ~TComPort() override;

    void Lock() override { fSync.Lock(); }
    void Unlock() override { fSync.Unlock(); }
    bool Active() override { return fHandle >= 0; }
    void SetActive(bool aValue) override;
    TComPortProps Props() override { return fProps; }
    void SetProps(const TComPortProps& aValue) override { fProps = aValue; }
    TComPortTimeouts Timeouts() override { return fTimeouts; }
    void SetTimeouts(const TComPortTimeouts& aValue) override { fTimeouts = aValue; }
    bool ClearAll() override;
    // The input is emptied by reading it: bytes that arrive as it is
    // emptied stay for the next read instead of being dropped unseen.
    // Input that came with line errors is dropped, as ClearAll drops it.
    TBytes ReceiveAllBeforeSend() override;
    void SendBytes(const TBytes& aBytes) override;
    TBytes ReceiveBytes(uint32_t aNeedSize) override;
    TBytes ReceiveBytesWait(uint32_t aNeedSize, uint32_t aTimeout) override;
    TBytes ReceiveAllBytes() override;
    uint32_t CheckInputBytes() override;
    bool WaitForInputOrWake(int32_t aMs, int aWakeHandle) override;
    // The serial devices of /sys/class/tty; aCheck is not used.
    QStringList GetPortNames(const QStringList& aExcludePatterns, bool aCheck) override;

    // The device path of a port name: a name beginning with "/" unchanged,
    // any other under /dev.
    static QString DevicePath(const QString& aPortName);
    // A device name of /dev ("ttyUSB0") or a full path without "." or ".."
    // steps; opening refuses any other name, so that a setting cannot lead
    // the port anywhere else.
    static bool IsDeviceName(const QString& aPortName);
    // The first USB-serial device of aClassDir (such as /sys/class/tty):
    // ttyUSB before ttyACM, the lower number first; "ttyUSB0" when none is
    // plugged in.
    static QString DefaultPortName(const QString& aClassDir = QStringLiteral("/sys/class/tty"));
    // The ttys of aClassDir (such as /sys/class/tty) that have a "device"
    // link, by name in sorted order; the patterns are tested against the
    // device's resolved path.
    static QStringList ListSerialPorts(const QString& aClassDir, const QStringList& aExcludePatterns);

    int32_t ErrorCode() const { return fErrorCode; }
    const QString& ErrorMessage() const { return fErrorMessage; }

private:
    enum class TReadResult { Ok, Short, None };

    void Open();
    void Close();
    void CheckHandle() const;
    void Configure();
    bool UpdateStatus();
    QString LastErrorText();
    [[noreturn]] void RaiseError(const QString& aFormat, FormatArgs aArgs);
    [[noreturn]] void RaiseNotASerialPort(const QString& aPath);
    bool WaitForInput(uint32_t aCount, uint32_t aTimeout);
    uint32_t ReadRaw(uint8_t* aBuffer, uint32_t aCount);
    TReadResult ReadExact(uint8_t* aBuffer, uint32_t aCount, uint32_t aTimeout);
    void WriteRaw(const uint8_t* aBuffer, uint32_t aCount, bool aCheckEcho);
    // Returns once the written bytes have left the machine; the queue may
    // take until aDeadline (none: no limit).
    void WaitSent(uint32_t aCount, const std::chrono::steady_clock::time_point* aDeadline);

    TRecursiveLock fSync;
    int fHandle = -1;
    TComPortProps fProps;
    TComPortTimeouts fTimeouts;
    TComPortTimeouts fActiveTimeouts; // those applied at the last opening
    uint32_t fInQueue = 0;            // bytes waiting, from the last status
    uint32_t fComErrors = 0;          // line errors since the status before
    uint64_t fErrorCounters = 0;      // frame, parity, overrun and break counts seen so far
    bool fHasErrorCounters = false;
    bool fNoErrorCounters = false; // the driver refused the counters since the opening
    int32_t fErrorCode = 0;
    QString fErrorMessage;
};

} // namespace dunel

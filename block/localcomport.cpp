#include "block/localcomport.h"

#include "foundation/dataparts.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/logger.h"
#include "foundation/systemerror.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace dunel {

namespace {

const QStringList kRs232Module = {QStringLiteral("RS232")};
// The kernel's "no such ioctl" code, which some USB-serial drivers hand out
// as it is for the line-error counters.
constexpr int kENoIoctlCmd = 515;

using TClock = std::chrono::steady_clock;

struct TSpeed {
    uint32_t Baud;
    speed_t Code;
};

constexpr TSpeed kSpeeds[] = {
    {50, B50},         {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},       {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},     {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedCode(uint32_t aBaud, speed_t& aCode) {
    for (const TSpeed& s : kSpeeds)
        if (s.Baud == aBaud) {
            aCode = s.Code;
            return true;
        }
    return false;
}

bool SameSettings(const termios& aLeft, const termios& aRight) {
    return aLeft.c_iflag == aRight.c_iflag && aLeft.c_oflag == aRight.c_oflag && aLeft.c_cflag == aRight.c_cflag && aLeft.c_lflag == aRight.c_lflag &&
           std::memcmp(aLeft.c_cc, aRight.c_cc, sizeof aLeft.c_cc) == 0 && cfgetispeed(&aLeft) == cfgetispeed(&aRight) &&
           cfgetospeed(&aLeft) == cfgetospeed(&aRight);
}

// The total time a transfer of aCount bytes may take; -1: no limit.
int64_t TotalTimeout(uint32_t aConstant, uint32_t aMultiplier, uint32_t aCount) {
    if (aConstant == 0 && aMultiplier == 0) return -1;
    return int64_t{aConstant} + int64_t{aMultiplier} * aCount;
}

int MsLeft(TClock::time_point aDeadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(aDeadline - TClock::now()).count();
    return left < 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 60000));
}

// A failure of a step of the opening, reported with its system error.
class EOpenStep : public Exception {
public:
    using Exception::Exception;
};

} // namespace

TComPort::TComPort()
    : fProps(DefaultPortName(), 9600, true),
      fTimeouts{.ReadTotalTimeoutConstant = 200,
                .WriteTotalTimeoutMultiplier = 2,
                .WriteTotalTimeoutConstant = 200,
                .ReadIntervalTimeout = 0,
                .ReadTotalTimeoutMultiplier = 2},
      fActiveTimeouts(fTimeouts) {}

TComPort::~TComPort() {
    try {
        Close();
    } catch (...) {
        // the handle is released before anything can fail
    }
}

void TComPort::SetActive(bool aValue) {
    if (aValue == Active()) return;
    if (aValue) Open();
    else Close();
}

QString TComPort::DevicePath(const QString& aPortName) {
    return aPortName.startsWith(u'/') ? aPortName : QStringLiteral("/dev/") + aPortName;
}

bool TComPort::IsDeviceName(const QString& aPortName) {
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*$"));
    if (!aPortName.startsWith(u'/')) return name.match(aPortName).hasMatch();
    const QStringList steps = aPortName.mid(1).split(u'/');
    return std::all_of(steps.begin(), steps.end(), [](const QString& aStep) {
        return !aStep.isEmpty() && aStep != QStringLiteral(".") && aStep != QStringLiteral("..");
    });
}

QString TComPort::DefaultPortName(const QString& aClassDir) {
    QString best;
    int bestRank = INT_MAX;
    for (const QString& name : ListSerialPorts(aClassDir, {})) {
        int kind = -1;
        if (name.startsWith(QStringLiteral("ttyUSB"))) kind = 0;
        else if (name.startsWith(QStringLiteral("ttyACM"))) kind = 1;
        bool number = false;
        const int n = name.mid(6).toInt(&number);
        if (kind < 0 || !number || n < 0) continue;
        const int rank = kind * 100000 + std::min(n, 99999);
        if (rank < bestRank) {
            bestRank = rank;
            best = name;
        }
    }
    return best.isEmpty() ? QStringLiteral("ttyUSB0") : best;
}

void TComPort::Open() {
    if (fProps.PortName.isEmpty()) throw Exception(QStringLiteral("Необходимо задать номер порта!"));
    if (Active()) return;
    if (!IsDeviceName(fProps.PortName))
        RaiseError(QStringLiteral("Недопустимое имя порта: \"%s\""), {fProps.PortName});
    const QString path = DevicePath(fProps.PortName);
    const QByteArray nativePath = path.toLocal8Bit();
    // Only a character device is opened at all: opening some other kind of
    // file may already have effects of its own.
    struct stat info {};
    if (::stat(nativePath.constData(), &info) == 0 && !S_ISCHR(info.st_mode)) RaiseNotASerialPort(path);
    // Non-blocking, so that a line without carrier cannot hold the open;
    // every wait goes through poll.
    const int handle = ::open(nativePath.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0) {
        const int error = errno;
        const QString text = LastErrorText();
        if (error == EACCES || error == EPERM)
            RaiseError(QStringLiteral("Нет доступа к порту \"%s\": %s. Учётной записи нужен доступ к последовательным "
                                      "портам (группа \"dialout\")."),
                       {path, text});
        if (error == EBUSY) RaiseError(QStringLiteral("Порт \"%s\" занят другой программой: %s"), {path, text});
        if (error == ENOENT || error == ENODEV || error == ENXIO)
            RaiseError(QStringLiteral("Порт \"%s\" не найден: %s"), {path, text});
        RaiseError(QStringLiteral("Ошибка открытия порта \"%s\": %s"), {path, text});
    }
    // What was opened must be a terminal before anything is written to it
    // (the path may have changed since it was looked at).
    if (::fstat(handle, &info) != 0 || !S_ISCHR(info.st_mode) || !isatty(handle)) {
        ::close(handle);
        RaiseNotASerialPort(path);
    }
    // Besides the terminal's exclusive mode (taken while configuring), the
    // lock other serial programs take on the device.
    if (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
        const QString text = LastErrorText();
        ::close(handle);
        RaiseError(QStringLiteral("Порт \"%s\" занят другой программой: %s"), {path, text});
    }
    fHandle = handle;
    GetLogger()->Debug(QStringLiteral("Port \"%s\" opened"), {path}, kRs232Module);
    try {
        Configure();
    } catch (const Exception& e) {
        ::close(fHandle);
        fHandle = -1;
        RaiseError(QStringLiteral("%s"), {e.Message()});
    }
}

void TComPort::RaiseNotASerialPort(const QString& aPath) {
    errno = ENOTTY;
    RaiseError(QStringLiteral("Устройство \"%s\" не является последовательным портом: %s"), {aPath, LastErrorText()});
}

void TComPort::Configure() {
    // No sharing: other opens of the device fail while we hold it.
    termios current{};
    if (ioctl(fHandle, TIOCEXCL) != 0 || tcgetattr(fHandle, &current) != 0)
        throw EOpenStep(Format(QStringLiteral("Не удалось прочитать настройки порта: %s"), {LastErrorText()}));

    termios wanted = current;
    cfmakeraw(&wanted);
    wanted.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    wanted.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    wanted.c_cflag |= CLOCAL | CREAD;
    wanted.c_cc[VMIN] = 0;
    wanted.c_cc[VTIME] = 0;
    bool valid = true;
    switch (fProps.ByteSize) {
    case 5: wanted.c_cflag |= CS5; break;
    case 6: wanted.c_cflag |= CS6; break;
    case 7: wanted.c_cflag |= CS7; break;
    case 8: wanted.c_cflag |= CS8; break;
    default: valid = false;
    }
    switch (fProps.Parity) {
    case 0: break;
    case 1: wanted.c_cflag |= PARENB | PARODD; break;
    case 2: wanted.c_cflag |= PARENB; break;
    case 3: wanted.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 4: wanted.c_cflag |= PARENB | CMSPAR; break;
    default: valid = false;
    }
    if (fProps.Parity != 0) wanted.c_iflag |= INPCK;
    // One and a half stop bits do not exist here; two come closest.
    if (fProps.StopBits == 1 || fProps.StopBits == 2) wanted.c_cflag |= CSTOPB;
    else if (fProps.StopBits != 0) valid = false;
    if (fProps.RTSControl == rtsHandShake) wanted.c_cflag |= CRTSCTS;
    speed_t speed = B0;
    if (!SpeedCode(fProps.PortSpeed, speed) || fProps.RTSControl > rtsToggle) valid = false;
    if (!valid) {
        errno = EINVAL;
        throw EOpenStep(Format(QStringLiteral("Не удалось установить настройки порта: %s"), {LastErrorText()}));
    }
    cfsetispeed(&wanted, speed);
    cfsetospeed(&wanted, speed);
    if (!SameSettings(current, wanted) && tcsetattr(fHandle, TCSANOW, &wanted) != 0)
        throw EOpenStep(Format(QStringLiteral("Не удалось установить настройки порта: %s"), {LastErrorText()}));

    // The RTS line as asked, DTR off. Lines without modem control (a
    // pseudo-terminal) refuse this, which does not matter.
    int rts = TIOCM_RTS;
    int dtr = TIOCM_DTR;
    ioctl(fHandle, TIOCMBIC, &dtr);
    if (fProps.RTSControl == rtsEnabled) ioctl(fHandle, TIOCMBIS, &rts);
    else if (fProps.RTSControl == rtsDisabled) ioctl(fHandle, TIOCMBIC, &rts);
    else if (fProps.RTSControl == rtsToggle) {
        serial_rs485 rs485{};
        rs485.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        if (ioctl(fHandle, TIOCSRS485, &rs485) != 0)
            throw EOpenStep(Format(QStringLiteral("Не удалось установить настройки порта: %s"), {LastErrorText()}));
    }

    fActiveTimeouts = fTimeouts;
    fHasErrorCounters = false;
    fNoErrorCounters = false;
    UpdateStatus();
    if (!ClearAll()) throw EOpenStep(Format(QStringLiteral("Не удалось очистить буферы порта: %s"), {LastErrorText()}));
}

void TComPort::Close() {
    if (!Active()) return;
    ::close(fHandle);
    fHandle = -1;
    auto logger = GetLogger();
    logger->Debug(QStringLiteral("_handle_close_"), {}, kRs232Module);
    logger->Debug(QStringLiteral("_port_close_"), {}, kRs232Module);
}

void TComPort::CheckHandle() const {
    if (fHandle < 0) throw Exception(QStringLiteral("Дескриптор порта не задан!"));
}

QString TComPort::LastErrorText() {
    fErrorCode = errno;
    fErrorMessage = SystemErrorText(fErrorCode);
    return SystemErrorWithCode(fErrorCode);
}

void TComPort::RaiseError(const QString& aFormat, FormatArgs aArgs) {
    const QString text = FormatV(aFormat, aArgs.begin(), static_cast<int>(aArgs.size()), DefaultFormatSettings());
    GetLogger()->Error(QStringLiteral("%s"), {text}, kRs232Module);
    throw EComPortError(text);
}

bool TComPort::ClearAll() {
    CheckHandle();
    return tcflush(fHandle, TCIOFLUSH) == 0;
}

// The bytes waiting and the line errors since the last look. The error
// counters are read where the driver keeps them; elsewhere no errors show.
bool TComPort::UpdateStatus() {
    CheckHandle();
    int waiting = 0;
    if (ioctl(fHandle, FIONREAD, &waiting) != 0) return false;
    fInQueue = waiting < 0 ? 0 : static_cast<uint32_t>(waiting);
    fComErrors = 0;
    if (fNoErrorCounters) return true;
    serial_icounter_struct counters{};
    if (ioctl(fHandle, TIOCGICOUNT, &counters) == 0) {
        const uint64_t errors = static_cast<uint32_t>(counters.frame) + static_cast<uint64_t>(static_cast<uint32_t>(counters.parity)) +
                                static_cast<uint32_t>(counters.overrun) + static_cast<uint32_t>(counters.buf_overrun) +
                                static_cast<uint32_t>(counters.brk);
        if (fHasErrorCounters && errors != fErrorCounters) fComErrors = 1;
        fErrorCounters = errors;
        fHasErrorCounters = true;
    } else if (errno == ENOTTY || errno == EINVAL || errno == kENoIoctlCmd) {
        // The driver keeps none (pseudo-terminals, some USB adapters): asking
        // again at every look would only cost a system call.
        fNoErrorCounters = true;
    }
    return true;
}

uint32_t TComPort::CheckInputBytes() {
    if (UpdateStatus() && fComErrors == 0) return fInQueue;
    return 0;
}

bool TComPort::WaitForInput(uint32_t aCount, uint32_t aTimeout) {
    const auto deadline = TClock::now() + std::chrono::milliseconds(aTimeout);
    auto ready = [&] { return UpdateStatus() && fComErrors == 0 && fInQueue >= aCount; };
    for (int left = MsLeft(deadline); left > 0; left = MsLeft(deadline)) {
        if (ready()) return true;
        // An empty line wakes the wait with its first byte. A terminal cannot
        // wait for a count, though: with some bytes in (or line errors to
        // clear, or a hang-up) a short pause is the only way to wait.
        pollfd p{fHandle, POLLIN, 0};
        const bool quiet = fInQueue == 0 && fComErrors == 0;
        if (!quiet || (::poll(&p, 1, left) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ready();
}

bool TComPort::WaitForInputOrWake(int32_t aMs, int aWakeHandle) {
    if (!Active()) {
        // Nothing can arrive: only the handle or the time ends the wait.
        pollfd wake{aWakeHandle, POLLIN, 0};
        if (::poll(&wake, aWakeHandle >= 0 ? 1 : 0, std::max(aMs, 0)) < 0 && errno != EINTR) return false;
        return true;
    }
    if (!UpdateStatus() || fComErrors != 0 || fInQueue > 0) return false;
    pollfd fds[2] = {{fHandle, POLLIN, 0}, {aWakeHandle, POLLIN, 0}};
    const int ready = ::poll(fds, aWakeHandle >= 0 ? 2 : 1, std::max(aMs, 0));
    if (ready < 0) return errno == EINTR;
    // Bytes, or a line that hangs up (it stays "ready": waiting on it would
    // spin), are for the caller to look at.
    return (fds[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) == 0;
}

uint32_t TComPort::ReadRaw(uint8_t* aBuffer, uint32_t aCount) {
    CheckHandle();
    const TComPortTimeouts& t = fActiveTimeouts;
    const int64_t total = TotalTimeout(t.ReadTotalTimeoutConstant, t.ReadTotalTimeoutMultiplier, aCount);
    const bool immediate = t.ReadIntervalTimeout == UINT32_MAX && total < 0; // whatever is there, at once
    const auto start = TClock::now();
    auto lastByte = start;
    uint32_t done = 0;
    while (done < aCount) {
        const ssize_t n = ::read(fHandle, aBuffer + done, aCount - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            lastByte = TClock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN)
            RaiseError(QStringLiteral("Не удалось прочитать данные из порта \"%s\": %s"), {fProps.PortName, LastErrorText()});
        // Nothing waiting: a raw line without a minimum count reads 0 bytes then.
        if (immediate) break;
        int wait = 1000;
        if (total >= 0) {
            wait = MsLeft(start + std::chrono::milliseconds(total));
            if (wait == 0) break;
        }
        if (t.ReadIntervalTimeout > 0 && t.ReadIntervalTimeout != UINT32_MAX && done > 0) {
            const int gap = MsLeft(lastByte + std::chrono::milliseconds(t.ReadIntervalTimeout));
            if (gap == 0) break;
            wait = std::min(wait, gap);
        }
        pollfd p{fHandle, POLLIN, 0};
        const int ready = poll(&p, 1, wait);
        if (ready < 0 && errno != EINTR)
            RaiseError(QStringLiteral("Не удалось прочитать данные из порта \"%s\": %s"), {fProps.PortName, LastErrorText()});
        // Nothing to read and the line hung up: it is gone.
        if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            errno = EIO;
            RaiseError(QStringLiteral("Не удалось прочитать данные из порта \"%s\": %s"), {fProps.PortName, LastErrorText()});
        }
    }
    if (LogLevelOn(TLogTypeCode::Trace)) GetLogger()->Trace(QStringLiteral("<= %s"), {LoggedHex(aBuffer, done)}, kRs232Module);
    return done;
}

TComPort::TReadResult TComPort::ReadExact(uint8_t* aBuffer, uint32_t aCount, uint32_t aTimeout) {
    if (!WaitForInput(aCount, aTimeout)) return TReadResult::None;
    return ReadRaw(aBuffer, aCount) == aCount ? TReadResult::Ok : TReadResult::Short;
}

void TComPort::WriteRaw(const uint8_t* aBuffer, uint32_t aCount, bool aCheckEcho) {
    CheckHandle();
    if (LogLevelOn(TLogTypeCode::Trace)) GetLogger()->Trace(QStringLiteral("=> %s"), {LoggedHex(aBuffer, aCount)}, kRs232Module);
    const TComPortTimeouts& t = fActiveTimeouts;
    const int64_t total = TotalTimeout(t.WriteTotalTimeoutConstant, t.WriteTotalTimeoutMultiplier, aCount);
    const auto deadline = TClock::now() + std::chrono::milliseconds(total < 0 ? 0 : total);
    uint32_t done = 0;
    while (done < aCount) {
        const ssize_t n = ::write(fHandle, aBuffer + done, aCount - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN)
            RaiseError(QStringLiteral("Не удалось передать данные в порт \"%s\": %s"), {fProps.PortName, LastErrorText()});
        const int wait = total < 0 ? 1000 : MsLeft(deadline);
        if (total >= 0 && wait == 0) break;
        pollfd p{fHandle, POLLOUT, 0};
        if (poll(&p, 1, wait) < 0 && errno != EINTR)
            RaiseError(QStringLiteral("Не удалось передать данные в порт \"%s\": %s"), {fProps.PortName, LastErrorText()});
    }
    if (done < aCount)
        RaiseError(QStringLiteral("Не удалось передать данные в порт \"%s\": передано только %d байт."), {fProps.PortName, done});
    // A write ends when its bytes have left: only then can the echo, or a
    // reply, be on its way.
    WaitSent(aCount, total < 0 ? nullptr : &deadline);
    if (!aCheckEcho || !fProps.MirrorMode) return;
    TBytes echo(aCount);
    const uint32_t timeout = std::max<uint32_t>(2 * aCount / 10, 5);
    if (ReadExact(echo.data(), aCount, timeout) != TReadResult::Ok || std::memcmp(echo.data(), aBuffer, aCount) != 0)
        throw EMirrorDataNotReceived(QStringLiteral("Эхо переданных данных не получено!"));
}

void TComPort::WaitSent(uint32_t aCount, const TClock::time_point* aDeadline) {
    // The driver's queue first, within the write's time: a line held by
    // flow control must not hold the caller for ever.
    for (;;) {
        int queued = 0;
        if (ioctl(fHandle, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
        if (aDeadline && TClock::now() >= *aDeadline)
            RaiseError(QStringLiteral("Не удалось передать данные в порт \"%s\": передано только %d байт."),
                       {fProps.PortName, aCount - std::min<uint32_t>(aCount, static_cast<uint32_t>(queued))});
        // The driver tells of no emptied queue but through tcdrain, which has
        // no time limit: a short pause is the only bounded wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Then the transmitter itself (the adapter's own buffer).
    while (tcdrain(fHandle) != 0) {
        if (errno == EINTR) continue;
        RaiseError(QStringLiteral("Не удалось передать данные в порт \"%s\": %s"), {fProps.PortName, LastErrorText()});
    }
}

void TComPort::SendBytes(const TBytes& aBytes) {
    WriteRaw(aBytes.data(), static_cast<uint32_t>(aBytes.size()), true);
}

TBytes TComPort::ReceiveBytes(uint32_t aNeedSize) {
    TBytes bytes(aNeedSize);
    bytes.resize(ReadRaw(bytes.data(), aNeedSize));
    return bytes;
}

TBytes TComPort::ReceiveBytesWait(uint32_t aNeedSize, uint32_t aTimeout) {
    if (!WaitForInput(aNeedSize, aTimeout)) return {};
    return ReceiveBytes(aNeedSize);
}

TBytes TComPort::ReceiveAllBeforeSend() {
    CheckHandle();
    if (!UpdateStatus() || fComErrors != 0) {
        ClearAll();
        return {};
    }
    TBytes pending = fInQueue > 0 ? ReceiveBytes(fInQueue) : TBytes();
    tcflush(fHandle, TCOFLUSH);
    return pending;
}

TBytes TComPort::ReceiveAllBytes() {
    const uint32_t n = CheckInputBytes();
    return n > 0 ? ReceiveBytes(n) : TBytes();
}

QStringList TComPort::GetPortNames(const QStringList& aExcludePatterns, bool /*aCheck*/) {
    return ListSerialPorts(QStringLiteral("/sys/class/tty"), aExcludePatterns);
}

QStringList TComPort::ListSerialPorts(const QString& aClassDir, const QStringList& aExcludePatterns) {
    std::vector<QRegularExpression> patterns;
    for (const QString& p : aExcludePatterns) patterns.emplace_back(p);
    QStringList names;
    const QDir dir(aClassDir);
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name | QDir::IgnoreCase)) {
        const QFileInfo device(dir.filePath(name) + QStringLiteral("/device"));
        if (!device.exists()) continue;
        const QString path = device.canonicalFilePath();
        const bool excluded = std::any_of(patterns.begin(), patterns.end(), [&](const QRegularExpression& aRe) {
            return aRe.isValid() && aRe.match(path).hasMatch();
        });
        if (!excluded) names << name;
    }
    return names;
}

} // namespace dunel

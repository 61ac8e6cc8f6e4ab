#include "testing/simpty.h"

#include "foundation/exceptions.h"
#include "foundation/format.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/file.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

namespace dunel {

namespace {

using TClock = std::chrono::steady_clock;

QString ErrnoText(int aError) { return QString::fromLocal8Bit(std::strerror(aError)); }

int MillisecondsUntil(TClock::time_point aWhen) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(aWhen - TClock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

} // namespace

TSimPtyServer::TSimPtyServer(TSimController aSim, TSimPtyOptions aOptions)
    : fSim(std::move(aSim)), fOptions(aOptions) {}

TSimPtyServer::~TSimPtyServer() {
    Stop();
    if (fLinkLock >= 0) close(fLinkLock);
}

void TSimPtyServer::Start() {
    if (Running()) return;
    // The link belongs to one server at a time; the lock goes with the
    // process that holds it, also when that one is killed.
    if (!fOptions.LinkPath.isEmpty() && fLinkLock < 0) {
        const QByteArray lockName = QFile::encodeName(fOptions.LinkPath + QStringLiteral(".lock"));
        const int lock = open(lockName.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0)
            throw EOSError(Format("Не удалось открыть \"%s.lock\": %s", {fOptions.LinkPath, ErrnoText(errno)}));
        if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
            close(lock);
            throw ESimLinkBusy(Format("Порт \"%s\" уже обслуживает другой симулятор блока", {fOptions.LinkPath}));
        }
        fLinkLock = lock;
    }
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        throw EOSError(Format("Не удалось создать псевдотерминал: %s", {ErrnoText(errno)}));
    char name[128] = {};
    const int nameError = ttyname_r(slave, name, sizeof(name));
    // Raw line settings stay with the terminal after the slave is closed, so
    // a plain open of the path gets an 8-bit clean line.
    termios tio{};
    if (nameError == 0 && tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetispeed(&tio, B57600);
        cfsetospeed(&tio, B57600);
        tcsetattr(slave, TCSANOW, &tio);
    }
    // The slave stays closed here: an open slave of our own would keep an
    // exclusive lock of the port's user alive after it closes the port.
    close(slave);
    if (nameError != 0) {
        close(master);
        throw EOSError(Format("Не удалось получить имя псевдотерминала: %s", {ErrnoText(nameError)}));
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fWake < 0) {
        const int error = errno;
        close(master);
        throw EOSError(Format("Не удалось создать псевдотерминал: %s", {ErrnoText(error)}));
    }
    fSlavePath = QString::fromLocal8Bit(name);
    if (!fOptions.LinkPath.isEmpty()) {
        const QByteArray link = QFile::encodeName(fOptions.LinkPath);
        unlink(link.constData());
        if (symlink(name, link.constData()) != 0) {
            const int error = errno;
            close(master);
            close(fWake);
            fWake = -1;
            throw EOSError(Format("Не удалось создать ссылку \"%s\" на псевдотерминал: %s", {fOptions.LinkPath, ErrnoText(error)}));
        }
    }
    fMaster = master;
    fStop = false;
    fThread = std::thread([this] { Run(); });
}

void TSimPtyServer::Stop() {
    if (!Running()) return;
    fStop = true;
    Wake();
    fThread.join();
    // The device goes before the line does, as when a cable is pulled.
    if (!fOptions.LinkPath.isEmpty()) unlink(QFile::encodeName(fOptions.LinkPath).constData());
    close(fMaster);
    close(fWake);
    fMaster = -1;
    fWake = -1;
    if (fLinkLock >= 0) {
        close(fLinkLock);
        fLinkLock = -1;
    }
}

void TSimPtyServer::Wake() {
    if (fWake < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(fWake, &one, sizeof(one));
}

void TSimPtyServer::Run() {
    struct TScheduled {
        TClock::time_point Due;
        TBytes Bytes;
    };
    std::deque<TScheduled> pending;
    TClock::time_point lastDue = TClock::now();
    TClock::time_point lastByte = TClock::now();
    TClock::time_point inboundDone = TClock::now(); // when the bytes read so far have crossed the line
    const auto idle = std::chrono::milliseconds(fOptions.IdleMs);
    const auto inboundByte =
        std::chrono::nanoseconds(fOptions.PaceInbound && fOptions.PaceBaud > 0 ? 10'000'000'000LL / fOptions.PaceBaud : 0);
    bool slaveOpen = false;
    uint8_t buffer[4096];
    // The model keeps its periodic times across a stop and a start.
    auto nowMs = [] { return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now().time_since_epoch()).count(); };
    int periodicMs = -1; // until the model's next periodic data

    while (!fStop) {
        int timeout = periodicMs;
        if (!pending.empty()) {
            const int t = MillisecondsUntil(pending.front().Due);
            timeout = timeout < 0 ? t : std::min(timeout, t);
        }
        bool partial;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            partial = fSim.HasPartialFrame();
        }
        if (partial) {
            const int t = MillisecondsUntil(lastByte + idle);
            timeout = timeout < 0 ? t : std::min(timeout, t);
        }
        // A closed slave keeps the master signalling a hang-up: look again
        // every few milliseconds instead of polling it.
        if (!slaveOpen) timeout = timeout < 0 ? 5 : std::min(timeout, 5);
        pollfd fds[2] = {{fWake, POLLIN, 0}, {fMaster, POLLIN, 0}};
        poll(fds, slaveOpen ? 2 : 1, timeout);
        if (fStop) break;
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] const ssize_t n = read(fWake, &count, sizeof(count));
        }

        const ssize_t got = read(fMaster, buffer, sizeof(buffer));
        const int readError = got < 0 ? errno : 0;
        slaveOpen = got > 0 || readError == EAGAIN || readError == EINTR;

        std::vector<TSimChunk> output;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            // Values that change by themselves are brought up to date before
            // a request can read them.
            fSim.RunVariations(nowMs());
            if (got > 0) {
                fSim.Feed(buffer, static_cast<size_t>(got));
                lastByte = TClock::now();
                inboundDone = std::max(lastByte, inboundDone) + inboundByte * got;
            } else if (fSim.HasPartialFrame() && TClock::now() - lastByte >= idle) {
                fSim.LineIdle();
            }
            periodicMs = fSim.RunPeriodic(nowMs());
            output = fSim.TakeOutput();
        }
        if (!slaveOpen) {
            pending.clear();
            continue;
        }
        const auto now = TClock::now();
        for (TSimChunk& chunk : output) {
            lastDue = std::max({now, lastDue, inboundDone}) + std::chrono::milliseconds(chunk.DelayMs);
            pending.push_back({lastDue, std::move(chunk.Bytes)});
        }
        while (!pending.empty() && pending.front().Due <= TClock::now() && !fStop) {
            WriteOut(pending.front().Bytes);
            pending.pop_front();
        }
    }
}

void TSimPtyServer::WriteOut(const TBytes& aBytes) {
    const bool paced = fOptions.PaceBaud > 0;
    const auto byteTime = std::chrono::nanoseconds(paced ? 10'000'000'000LL / fOptions.PaceBaud : 0);
    const auto start = TClock::now();
    size_t done = 0;
    while (done < aBytes.size() && !fStop) {
        if (paced) std::this_thread::sleep_until(start + byteTime * static_cast<int64_t>(done));
        const size_t count = paced ? 1 : aBytes.size() - done;
        const ssize_t n = write(fMaster, aBytes.data() + done, count);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // The reader is slow; wait for room, but never forever.
            pollfd out{fMaster, POLLOUT, 0};
            if (poll(&out, 1, 1000) > 0 && !(out.revents & (POLLHUP | POLLERR))) continue;
        }
        return; // no one listens: the rest is lost on the line
    }
}

} // namespace dunel

#include "controls/oneinstance.h"

#include "foundation/cipher.h"
#include "foundation/strings.h"
#include "foundation/threadpool.h"
#include "foundation/ui/guard.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>
#include <QtEndian>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace dunel {

namespace {

constexpr int kFrameHeaderSize = 12;

// The uid of the process at the other end of a local socket; false when
// the system cannot tell.
bool PeerIsSameUser(qintptr aDescriptor) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (aDescriptor < 0 || ::getsockopt(static_cast<int>(aDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return len == sizeof cred && cred.uid == ::geteuid();
}

QByteArray Frame(uint32_t aMessage, uint32_t aIdentifier, const QByteArray& aData) {
    QByteArray frame(kFrameHeaderSize, Qt::Uninitialized);
    qToLittleEndian<uint32_t>(aMessage, frame.data());
    qToLittleEndian<uint32_t>(aIdentifier, frame.data() + 4);
    qToLittleEndian<uint32_t>(static_cast<uint32_t>(aData.size()), frame.data() + 8);
    return frame + aData;
}

QByteArray ClassNameBytes(const QString& aClassName) { return aClassName.left(kMaxClassNameLength).toLatin1(); }

// Sends one request and waits for its answer; nothing on a closed
// connection or when no answer comes before aDeadline.
std::optional<int32_t> Request(QLocalSocket& aSocket, const QDeadlineTimer& aDeadline, uint32_t aMessage,
                               uint32_t aIdentifier, const QByteArray& aData) {
    aSocket.write(Frame(aMessage, aIdentifier, aData));
    while (aSocket.bytesToWrite() > 0) {
        if (aSocket.state() != QLocalSocket::ConnectedState || aDeadline.hasExpired()) return std::nullopt;
        aSocket.waitForBytesWritten(static_cast<int>(aDeadline.remainingTime()));
    }
    while (aSocket.bytesAvailable() < 4) {
        if (aSocket.state() != QLocalSocket::ConnectedState || aDeadline.hasExpired()) return std::nullopt;
        aSocket.waitForReadyRead(static_cast<int>(aDeadline.remainingTime()));
    }
    char answer[4];
    if (aSocket.read(answer, 4) != 4) return std::nullopt;
    return qFromLittleEndian<int32_t>(answer);
}

} // namespace

QString OneInstanceName(const QString& aProgramPath) {
    QString path = aProgramPath;
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot > slash + 1) path.truncate(dot);
    path.replace(u'\\', u'_').replace(u'/', u'_').remove(u':');
    return AnsiUpperCase(path).replace(u' ', u'_');
}

QByteArray EncodeCopyDataArguments(const QStringList& aArguments) {
    QByteArray data;
    auto appendUnit = [&data](char16_t aUnit) {
        char bytes[2];
        qToLittleEndian<uint16_t>(aUnit, bytes);
        data.append(bytes, 2);
    };
    for (const QString& argument : aArguments) {
        for (QChar c : argument) appendUnit(c.unicode());
        appendUnit(0);
    }
    appendUnit(0);
    return data;
}

std::optional<QStringList> DecodeCopyDataArguments(const QByteArray& aData) {
    const qsizetype units = aData.size() / 2;
    if (aData.size() % 2 != 0 || units < 1) return std::nullopt;
    QString text(units, Qt::Uninitialized);
    for (qsizetype i = 0; i < units; ++i) text[i] = QChar(qFromLittleEndian<uint16_t>(aData.constData() + 2 * i));
    // Each argument ends with a NUL and one more NUL closes the list, so
    // the text ends with two (or is the lone closing NUL).
    if (text.back() != QChar(0) || (units > 1 && text[units - 2] != QChar(0))) return std::nullopt;
    if (units == 1) return QStringList();
    text.chop(2);
    return text.split(QChar(0));
}

// ---- serving side ----------------------------------------------------------------

class TLyxOneInstance::TServer : public QObject {
public:
    explicit TServer(TOneInstanceServe aServe) : fServe(std::move(aServe)) {
        fServer.setSocketOptions(QLocalServer::UserAccessOption);
        QObject::connect(&fServer, &QLocalServer::newConnection, this, Guarded([this] { Accept(); }));
    }

    bool Listen(const QString& aPath) {
        // Only the lock holder gets here, so a socket file that exists was
        // left by an instance that is gone.
        QLocalServer::removeServer(aPath);
        return fServer.listen(aPath);
    }
    QString ErrorString() const { return fServer.errorString(); }

private:
    void Accept() {
        while (QLocalSocket* socket = fServer.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!PeerIsSameUser(socket->socketDescriptor())) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            socket->setReadBufferSize(kFrameHeaderSize + kMaxHandOverData);
            QObject::connect(socket, &QLocalSocket::readyRead, this,
                             Guarded([this, s = QPointer<QLocalSocket>(socket)] { Serve(s); }));
        }
    }

    static void Drop(QLocalSocket* aSocket) {
        aSocket->abort();
        aSocket->deleteLater();
    }

    void Serve(const QPointer<QLocalSocket>& aSocket) {
        while (aSocket && aSocket->bytesAvailable() >= kFrameHeaderSize) {
            char header[kFrameHeaderSize];
            aSocket->peek(header, kFrameHeaderSize);
            const uint32_t message = qFromLittleEndian<uint32_t>(header);
            const uint32_t identifier = qFromLittleEndian<uint32_t>(header + 4);
            const uint32_t size = qFromLittleEndian<uint32_t>(header + 8);
            const bool known = (message == kMsgFindWindow && identifier == 0 && size <= kMaxClassNameLength) ||
                               (message == kMsgCopyData && size <= kMaxHandOverData) ||
                               (message == kMsgActivate && identifier == 0 && size == 0);
            if (!known) return Drop(aSocket);
            if (aSocket->bytesAvailable() < kFrameHeaderSize + static_cast<qint64>(size)) return;
            aSocket->skip(kFrameHeaderSize);
            const QByteArray data = aSocket->read(size);
            std::optional<int32_t> answer = Answer(message, identifier, data);
            if (!aSocket) return;
            if (!answer) return Drop(aSocket);
            char bytes[4];
            qToLittleEndian<int32_t>(*answer, bytes);
            aSocket->write(bytes, 4);
            aSocket->flush();
        }
    }

    std::optional<int32_t> Answer(uint32_t aMessage, uint32_t aIdentifier, const QByteArray& aData) {
        // Nothing is handed over to an instance that closes.
        const bool closing = fServe.Closing && fServe.Closing();
        switch (aMessage) {
        case kMsgFindWindow:
            if (fServe.ClassName.isEmpty() || aData != ClassNameBytes(fServe.ClassName)) return 0;
            return closing ? kAnswerClosing : 1;
        case kMsgCopyData: {
            const std::optional<QStringList> arguments = DecodeCopyDataArguments(aData);
            if (!arguments || closing) return std::nullopt;
            return fServe.OnCopyData && fServe.OnCopyData(aIdentifier, *arguments) ? 1 : 0;
        }
        case kMsgActivate:
            if (closing) return std::nullopt;
            if (fServe.OnActivate) fServe.OnActivate();
            return 0;
        default:
            return std::nullopt;
        }
    }

    QLocalServer fServer;
    TOneInstanceServe fServe;
};

// ---- the guard -------------------------------------------------------------------

namespace {

// Whether Qt can listen on and connect to a local socket at aPath.
bool SocketAddressFits(const QString& aPath) {
    // Qt keeps one byte of the address for the terminating NUL and, where
    // the system has abstract names, one more for their leading NUL; while
    // listening it binds "<folder>/XXXXXX/s" first and renames that.
    constexpr qsizetype kLongest = static_cast<qsizetype>(sizeof(sockaddr_un::sun_path)) - 2;
    const qsizetype folder = QFile::encodeName(QFileInfo(aPath).path()).size();
    return QFile::encodeName(aPath).size() <= kLongest && folder + qsizetype(sizeof "/XXXXXX/s") - 1 <= kLongest;
}

} // namespace

TLyxOneInstance::TLyxOneInstance(TOneInstanceLogProc aLogProc, TOneInstanceOptions aOptions)
    : fLogProc(std::move(aLogProc)), fOptions(std::move(aOptions)) {
    if (fOptions.ProgramPath.isEmpty()) fOptions.ProgramPath = QCoreApplication::applicationFilePath();
    if (fOptions.RuntimeDir.isEmpty())
        fOptions.RuntimeDir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!fOptions.Arguments) fOptions.Arguments = QCoreApplication::arguments().mid(1);

    fName = OneInstanceName(fOptions.ProgramPath);
    Log(QStringLiteral("Имя процесса: ") + fName, false);
    fCurrentProcessID = static_cast<uint32_t>(QCoreApplication::applicationPid());
    Log(QStringLiteral("Идентификатор процесса: ") + QString::number(fCurrentProcessID), false);

    // A name too long for a socket address is replaced by a digest, so deep
    // folders still get a guard of their own; a runtime folder too deep for
    // the digest too is reached through a descriptor of it.
    fFileBase = fName;
    if (!SocketAddressFits(SocketPath())) {
        const QByteArray utf8 = fName.toUtf8();
        uint8_t digest[32];
        SHA256Digest(utf8.constData(), static_cast<size_t>(utf8.size()), digest);
        fFileBase = QStringLiteral("DUNEL_") + QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), 12).toHex());
        if (!SocketAddressFits(SocketPath()))
            fRuntimeDirHandle = ::open(QFile::encodeName(fOptions.RuntimeDir).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }

    int code = 0;
    if (fOptions.RuntimeDir.isEmpty() || !QDir(fOptions.RuntimeDir).exists()) {
        code = ENOENT;
    } else {
        fLock = std::make_unique<QLockFile>(LockFilePath());
        // A running instance keeps its lock however long it runs; only a
        // lock whose process is gone counts as stale.
        fLock->setStaleLockTime(0);
        code = TakeLock();
    }
    if (code != 0 && code != EEXIST) {
        fIsError = true;
        fLastErrorCode = code;
        fLastError = QStringLiteral("Не удалось создать общий ресурс: ") + qt_error_string(code);
        Log(fLastError, true);
        fLock.reset();
        return;
    }
    fLastErrorCode = code;
    fLastError.clear();
    Log(qt_error_string(code), false);
    fIsOneInstance = code != EEXIST;
    if (fIsOneInstance) {
        Log(QStringLiteral("Ранее запущенный процесс не найден"), false);
    } else {
        qint64 pid = 0;
        if (!fLock->getLockInfo(&pid, nullptr, nullptr) || pid <= 0 || pid > UINT32_MAX) pid = 0;
        fPrevProcessID = static_cast<uint32_t>(pid);
        Log(QStringLiteral("Идентификатор ранее запущенного процесса: ") + QString::number(fPrevProcessID), false);
    }
}

int TLyxOneInstance::TakeLock() {
    // The lock file is synced to the disk as it is taken: on a thread of
    // the pool, so the main thread does not wait on the disk.
    bool locked = false;
    int error = 0;
    TTask::Run([&] {
        errno = 0;
        locked = fLock->tryLock(0);
        error = errno;
    })->Wait();
    if (locked) return 0;
    if (fLock->error() == QLockFile::LockFailedError) return EEXIST;
    return fLock->error() == QLockFile::PermissionError ? EACCES : (error != 0 ? error : EIO);
}

bool TLyxOneInstance::WaitForPrevToEnd(int aWaitMs) {
    if (fIsOneInstance) return true;
    if (fIsError || !fLock) return false;
    const QDeadlineTimer deadline(aWaitMs);
    for (;;) {
        if (TakeLock() == 0) {
            fIsOneInstance = true;
            fPrevClosing = false;
            Log(QStringLiteral("Запущенный ранее процесс завершился"), false);
            return true;
        }
        if (deadline.hasExpired()) return false;
        QThread::msleep(100);
    }
}

TLyxOneInstance::~TLyxOneInstance() {
    fServer.reset();
    fLock.reset();
    if (fRuntimeDirHandle >= 0) ::close(fRuntimeDirHandle);
}

QString TLyxOneInstance::LockFilePath() const { return QDir(fOptions.RuntimeDir).filePath(fFileBase + QStringLiteral(".lock")); }

QString TLyxOneInstance::SocketPath() const {
    const QString file = fFileBase + QStringLiteral(".sock");
    if (fRuntimeDirHandle >= 0) return QStringLiteral("/proc/self/fd/%1/").arg(fRuntimeDirHandle) + file;
    return QDir(fOptions.RuntimeDir).filePath(file);
}

void TLyxOneInstance::Log(const QString& aText, bool aIsError) const {
    if (fLogProc) fLogProc(aText, aIsError);
}

bool TLyxOneInstance::Serve(TOneInstanceServe aServe) {
    if (!fIsOneInstance || fIsError) return false;
    auto server = std::make_unique<TServer>(std::move(aServe));
    if (!server->Listen(SocketPath())) {
        Log(QStringLiteral("Не удалось открыть канал передачи параметров: ") + server->ErrorString(), true);
        return false;
    }
    fServer = std::move(server);
    return true;
}

void TLyxOneInstance::ActivatePrevInstance(const QString& aMainFormClassName) {
    // Nothing of the hand-over may stop the caller from ending this start.
    try {
        HandOver(aMainFormClassName);
    } catch (const std::exception& e) {
        Log(QString::fromUtf8(e.what()), true);
    } catch (...) {
    }
}

namespace {

// A first instance on its way up holds its lock before it opens its
// socket (a double click starts two at once): until the deadline, a socket
// that is not there yet is asked again.
bool ConnectWithin(QLocalSocket& aSocket, const QString& aPath, const QDeadlineTimer& aDeadline) {
    constexpr int kRetryMs = 50;
    for (;;) {
        aSocket.connectToServer(aPath);
        if (aSocket.waitForConnected(static_cast<int>(aDeadline.remainingTime()))) return true;
        const QLocalSocket::LocalSocketError error = aSocket.error();
        aSocket.abort();
        if ((error != QLocalSocket::ServerNotFoundError && error != QLocalSocket::ConnectionRefusedError) ||
            aDeadline.remainingTime() <= kRetryMs)
            return false;
        QThread::msleep(kRetryMs);
    }
}

} // namespace

bool TLyxOneInstance::HandOver(const QString& aMainFormClassName) {
    // One deadline for every step, so a window that stops answering midway
    // costs no more than one that never answers.
    const QDeadlineTimer deadline(kHandOverTimeoutMs);
    QLocalSocket socket;
    const int32_t answer = ConnectWithin(socket, SocketPath(), deadline) && PeerIsSameUser(socket.socketDescriptor())
                               ? Request(socket, deadline, kMsgFindWindow, 0, ClassNameBytes(aMainFormClassName)).value_or(0)
                               : 0;
    fPrevClosing = answer == kAnswerClosing;
    if (fPrevClosing) {
        Log(QStringLiteral("Запущенный ранее процесс закрывается: управление ему не передаётся"), false);
        return false;
    }
    const bool found = answer == 1;
    fPrevWindowFound = found;
    if (!found) {
        Log(QStringLiteral("Не удалось найти главное окно запущенного ранее процесса"), true);
        return false;
    }
    const QStringList& arguments = *fOptions.Arguments;
    if (!arguments.isEmpty()) {
        const QString first = u'"' + arguments.first() + u'"';
        if (Request(socket, deadline, kMsgCopyData, kCopyDataID, EncodeCopyDataArguments(arguments)) != 1) {
            Log(QStringLiteral("Ошибка передачи параметров командной строки ") + first +
                    QStringLiteral(" запущенному ранее процессу"),
                true);
            return false;
        }
        Log(QStringLiteral("Параметры командной строки ") + first + QStringLiteral(" переданы запущенному ранее процессу"),
            false);
    }
    Log(QStringLiteral("Передача управления предыдущему процессу"), false);
    Request(socket, deadline, kMsgActivate, 0, {});
    socket.disconnectFromServer();
    return true;
}

bool SetForegroundWindow98(QWidget* aWindow) {
    if (!aWindow) return false;
    if (aWindow->isActiveWindow()) return true;
    if (aWindow->isMinimized()) aWindow->showNormal();
    aWindow->show();
    aWindow->raise();
    aWindow->activateWindow();
    return aWindow->isActiveWindow();
}

} // namespace dunel

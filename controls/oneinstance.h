#pragma once
// The single-instance guard of the program. One installation (one program
// path) runs once per user: the first start holds a lock file in the user's
// runtime folder and, once its main window exists, answers a local socket
// beside it; a later start finds the lock held, hands its command line over
// that socket and ends.
//
//   fOneInstance = std::make_shared<TLyxOneInstance>(logProc);
//   if (!fOneInstance->IsError() && !fOneInstance->IsOneInstance()) {
//       fOneInstance->ActivatePrevInstance(metaObject()->className());
//       ...close...
//   }
//   fOneInstance->Serve({.ClassName = ..., .OnActivate = [this] { BringToFront(this); }});
//
// Files: "<name>.lock" and "<name>.sock" in $XDG_RUNTIME_DIR (a user-only
// folder; Qt's fallback when it is unset), where <name> is the program path
// without its extension, "/" and "\" turned into "_", ":" removed, upper
// case, blanks turned into "_". A name too long for a socket address is
// replaced by "DUNEL_" and a digest of it; in a runtime folder too deep even
// for that, the socket is reached through a descriptor of the folder
// ("/proc/self/fd/<n>/<name>.sock"), so any folder works. A lock left by a process that is
// gone is taken over, and a socket file left behind is replaced, so a
// crashed instance never blocks the next start.
//
// Hand-over frames, all numbers 32-bit little-endian:
//   request: message, identifier, size, then size bytes of data;
//   answer:  one number.
// Messages: kMsgFindWindow (data: the main window's class name, Latin-1, at
// most 32 characters; answer 1 when it is the running instance's, and
// kAnswerClosing when that instance is closing: nothing is handed over to
// it, and the later start may wait for it to end), the
// copy-data message kMsgCopyData with identifier kCopyDataID (data: the
// arguments as UTF-16 texts, each followed by a NUL character, and one more
// NUL; answer 1 when the main window accepts them), and kMsgActivate (no
// data; answered once the main window was brought to the front). The server
// talks only to processes of the same user (peer credentials on a user-only
// socket), takes at most kMaxHandOverData bytes of data, and closes a
// connection without an answer on anything it does not understand.
//
// Main thread only. The asking side blocks for at most kHandOverTimeoutMs
// for the whole hand-over: a running window answers from its event loop in
// a moment, and one that does not (hung, stopped) is given up on while the
// user still waits for the start to show something.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QLockFile;
class QWidget;

namespace dunel {

constexpr uint32_t kMsgFindWindow = 0x0001;
constexpr uint32_t kMsgCopyData = 0x004A;
constexpr uint32_t kMsgActivate = 0x0400 + 0x1234;
constexpr uint32_t kCopyDataID = 0x1234;
constexpr uint32_t kMaxHandOverData = 1024 * 1024;
constexpr int kMaxClassNameLength = 32;
constexpr int kHandOverTimeoutMs = 3000;
constexpr int32_t kAnswerClosing = 2;

// Log sink: the text and whether it reports an error.
using TOneInstanceLogProc = std::function<void(const QString& aText, bool aIsError)>;

// Where and as what this process runs; the defaults are the real ones.
struct TOneInstanceOptions {
    QString ProgramPath;    // empty: the running executable
    QString RuntimeDir;     // empty: the user's runtime folder
    std::optional<QStringList> Arguments; // unset: the command line without the program
};

// What the running instance's main window answers.
struct TOneInstanceServe {
    QString ClassName;
    // Gets the identifier and the arguments; true accepts them. Unset: refused.
    std::function<bool(uint32_t aIdentifier, const QStringList& aArguments)> OnCopyData;
    std::function<void()> OnActivate;
    // The instance is closing: a later start hands nothing over. Unset: never.
    std::function<bool()> Closing;
};

class ILyxOneInstance {
public:
    virtual ~ILyxOneInstance() = default;
    virtual bool IsError() const = 0;
    virtual bool IsOneInstance() const = 0;
    virtual void ActivatePrevInstance(const QString& aMainFormClassName) = 0;
};

class TLyxOneInstance : public ILyxOneInstance {
public:
    explicit TLyxOneInstance(TOneInstanceLogProc aLogProc, TOneInstanceOptions aOptions = {});
    ~TLyxOneInstance() override;
    TLyxOneInstance(const TLyxOneInstance&) = delete;
    TLyxOneInstance& operator=(const TLyxOneInstance&) = delete;

    bool IsError() const override { return fIsError; }
    bool IsOneInstance() const override { return fIsOneInstance; }
    uint32_t CurrentProcessID() const { return fCurrentProcessID; }
    uint32_t PrevProcessID() const { return fPrevProcessID; }
    const QString& Name() const { return fName; }
    const QString& LastError() const { return fLastError; }
    QString LockFilePath() const;
    // The address this process listens on or connects to.
    QString SocketPath() const;

    // Hands the command line to the running instance and brings it to the
    // front; every outcome is only logged.
    void ActivatePrevInstance(const QString& aMainFormClassName) override;
    // The last hand-over reached the running instance's main window (it
    // may still have refused the command line).
    bool PrevWindowFound() const { return fPrevWindowFound; }
    // The running instance said it is closing: nothing was handed over.
    bool PrevClosing() const { return fPrevClosing; }
    // Waits, at most aWaitMs, for the running instance to end and takes the
    // lock then: true when this is the one instance now (it may Serve).
    bool WaitForPrevToEnd(int aWaitMs);
    // The first instance starts answering later starts; false (logged) when
    // the socket cannot be opened. Does nothing unless this is the one
    // instance.
    bool Serve(TOneInstanceServe aServe);

private:
    class TServer;
    void Log(const QString& aText, bool aIsError) const;
    bool HandOver(const QString& aMainFormClassName);
    // Takes the lock (on a thread of the pool: it is synced to the disk);
    // 0, EEXIST when another holds it, or the system's error.
    int TakeLock();

    TOneInstanceLogProc fLogProc;
    TOneInstanceOptions fOptions;
    QString fName;
    QString fFileBase;
    uint32_t fCurrentProcessID = 0;
    uint32_t fPrevProcessID = 0;
    bool fIsOneInstance = false;
    bool fIsError = false;
    bool fPrevWindowFound = false;
    bool fPrevClosing = false;
    QString fLastError;
    int fLastErrorCode = 0;
    std::unique_ptr<QLockFile> fLock;
    std::unique_ptr<TServer> fServer;
    // The runtime folder, open while its socket is reached through it; -1 otherwise.
    int fRuntimeDirHandle = -1;
};

// Restores, raises and activates a top-level window; true when it is the
// active window afterwards (the window system may grant that later).
bool SetForegroundWindow98(QWidget* aWindow);

// The instance name of a program path (see above).
QString OneInstanceName(const QString& aProgramPath);
// The copy-data bytes of a command line, and back; nothing for data that
// is not such a record.
QByteArray EncodeCopyDataArguments(const QStringList& aArguments);
std::optional<QStringList> DecodeCopyDataArguments(const QByteArray& aData);

} // namespace dunel

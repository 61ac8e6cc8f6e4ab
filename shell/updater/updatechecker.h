#pragma once
// The update checker: fetches the list of the program's versions from the
// update server, decides for each whether the local file it names is older
// or differs, downloads the file of each such version into the data
// folder's "updates" folder and reports the outcome through its events. A
// thread of its own makes one check, then waits the check interval, and so
// on until the checker goes.
//
// The versions list, as read here: any root element; its child "versions"
// holds one element per version, whose position (from 0) names it. A
// version has "check" (children "name": a file in the program folder,
// "time": the date-time it was released, optional "md5" and "sha256" of
// the file), "source" (the path of its file on the server), optional
// "beta" and "unstable" children and the attribute "active" (1 = needs
// updating; written here, or given by the server for a local file that is
// missing). The checker adds the child "downloaded" with the full path of
// each file it downloaded and verified.
//
// What is fetched: only versions the updates dialog could offer (active,
// not "beta" unless those are on, not "unstable" unless allowed), in list
// order while they fit into MaxUpdateBytes, the most one update may take
// (the updates folder never holds more), at most MaxVersionsPerCheck of
// them, and only while the check is within its deadline. A check whose
// deadline (on its clock) passes ends its transfer there and keeps what it
// fetched: the user reads that the check's time was up, with the versions
// fetched so far offered. Each version's file lies in a folder
// of its own named by its digest ("updates/<sha256 or md5>/<name>"), so two
// versions whose sources end in the same name never share a file, and a
// file that still matches its digest is not fetched again. What no listed
// version needs is removed. The list and each download have a deadline.
//
// Safety of what the server sends: the connection is HTTPS with the
// server's certificate verified unless the configuration names "http"; every
// body is capped in size; a downloaded file is named by the last part of its
// source path and must be a plain name; a digest must be hexadecimal of its
// length; a "check"/"name" that leads out of the program folder ends the
// check; a download is kept only when its MD5 (and its SHA-256 where the list
// gives one) matches the list, written beside its target and renamed over it
// only then; a "downloaded" child that the server sent is dropped. Errors
// are told in Russian, with what the server said cut short.
//
// Threads: the checker is used on the main thread. The check thread works
// on its own copy of the parameters and its own document, and reports by
// calls queued to the main thread that are dropped once the checker is gone;
// the checker's events are therefore published on the main thread. Between
// two checks the thread waits on its clock for a wake signal, which a stop
// or a request for a check at once gives. Destroying the checker stops the
// thread and waits for it (a running transfer is aborted).

#include "foundation/clock.h"
#include "foundation/xml/xmltypes.h"
#include "generics/collections/thread.h"
#include "generics/collections/threadproxy.h"
#include "generics/events/events.h"
#include "shell/updater/httpget.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace dunel {

// The event codes of the checker.
constexpr int32_t kUpdateCheckerHasUpdate = EVENT_CODE_CHANGE; // a version was downloaded
constexpr int32_t kUpdateCheckerError = EVENT_CODE_MESSAGE;    // TMessageEvent: the check ended with an error
constexpr int32_t kUpdateCheckerInfo = 4;                      // TMessageEvent: nothing to update, nothing found

// The update server used when the configuration names none.
extern const char* const kDefaultUpdateHost;

struct TUpdateCheckerParams {
    QString Port;                      // empty = the scheme's default
    QString Host;
    QString UpdateFileName;            // request path of the versions list
    QString BasePath;                  // folder that receives "updates"
    QString AppPath;                   // folder the local file names are resolved in
    bool ShowError = false;            // not used by the checker
    bool EnableBetaVersions = false;
    int32_t CheckIntervalMinutes = 30;
    bool AllowUnstables = false;       // the updates dialog lists "unstable" versions only then
    QString Scheme;                    // "https", or "http" when the configuration says so
    QString UpdaterFileName;           // the program that installs a downloaded version
    QString CaFile;                    // authorities trusted for the server; empty = the system's
    int64_t MaxListBytes = 4 * 1024 * 1024;
    // The most one update may take: no file may be larger, and the updates
    // folder never holds more.
    int64_t MaxUpdateBytes = int64_t(512) * 1024 * 1024;
    // The most versions one check makes ready (downloaded, or kept from an
    // earlier check), in list order.
    int32_t MaxVersionsPerCheck = 10;
    // Deadlines: the whole check, the versions list, and each download
    // (a transfer never runs past the check's own).
    int32_t CheckTimeoutSecs = 3600;
    int32_t ListTimeoutSecs = 120;
    int32_t FileTimeoutSecs = 3600;

    // The defaults for a data folder: the program folder as AppPath, the
    // default host, HTTPS, "dunel-updater" beside the program.
    static TUpdateCheckerParams Create(const QString& aBasePath);
    // BasePath + "updates/".
    QString UpdatesPath() const;
    // aPath + "/v1/info.xml" ("/" not doubled); empty for an empty path.
    void SetUpdateFilePath(const QString& aPath);
    // scheme "://" host [":" port] "/".
    QString BaseAddress() const;
    // The configuration's node "updates": "allow_unstables" (presence),
    // "host", "port", "scheme" ("http" or "https") and "updater" (a path,
    // resolved against the program folder).
    void ReadConfig(const ILyxXmlNodePtr& aUpdatesNode);
};

// The digests a version's "check" gives for its file: lower-case
// hexadecimal, Sha256 empty when none is given.
struct TVersionDigests {
    QString Md5;
    QString Sha256;
    // The name of the version's folder in "updates": the strongest digest.
    const QString& Key() const { return Sha256.isEmpty() ? Md5 : Sha256; }
};
// Exception (in Russian, naming aFileName) when the MD5 is missing or a
// digest is not hexadecimal of its length.
TVersionDigests VersionDigests(const ILyxXmlNodePtr& aVersion, const QString& aFileName);
// True when the file is a regular file with these digests.
bool FileHasDigests(const QString& aFileName, const TVersionDigests& aDigests);

class IUpdateChecker {
public:
    static constexpr const char* InterfaceName = "IUpdateChecker";
    virtual ~IUpdateChecker() = default;
    virtual TUpdateCheckerParams Params() = 0;
    virtual void SetParams(const TUpdateCheckerParams& aValue) = 0;
    // Reads the configuration into the parameters and starts the check
    // thread; while it runs already, asks it for its next check at once
    // (its parameters stay as they were).
    virtual void Start() = 0;
    // The check thread has been started and has not ended.
    virtual bool InProgress() = 0;
    // The root of the last reported versions list ("root" before any);
    // Exception "Ошибка в структуре информации об обновлениях!" without one.
    virtual ILyxXmlNodePtr UpdateInfo() = 0;
    virtual std::shared_ptr<IEvents<IUpdateChecker>> Events() = 0;
};

using IUpdateCheckerPtr = std::shared_ptr<IUpdateChecker>;

// The root of the configuration document, or null when there is none.
using TConfigRootFunc = std::function<ILyxXmlNodePtr()>;

// One check thread. Its handlers run on the main thread, each queued with
// the guard given; nothing runs once the guard is gone.
class TUpdateCheckerThread final : public TThread {
public:
    struct THandlers {
        std::function<void(const ILyxXmlDocumentPtr& aInfo)> OnHasUpdate;
        std::function<void(const QString& aText)> OnError;
        std::function<void(const QString& aText)> OnInfo;
        std::weak_ptr<const void> Guard;
    };

    TUpdateCheckerThread(TUpdateCheckerParams aParams, THandlers aHandlers, std::shared_ptr<IClock> aClock = nullptr);
    ~TUpdateCheckerThread() override;

    // Any thread: the wait between two checks ends at once.
    void CheckNow() {
        fCheckNow = true;
        fWake.Signal();
    }

protected:
    void Execute() override;
    void TerminateRequested() override { fWake.Signal(); }

private:
    // A version the user could choose, and where its file goes.
    struct TWanted {
        ILyxXmlNodePtr Version;
        QString Source;
        QString Name;
        TVersionDigests Digests;
        QString Target;
    };
    // What a check keeps in the updates folder.
    struct TKept {
        QStringList Files;
        int64_t Bytes = 0;
    };

    void CheckUpdates();
    // A request that ends when the thread is asked to or the check's time
    // is up, within aTimeoutSecs; aTimeoutSecs becomes the time-out it has.
    THttpGetOptions GetOptions(int64_t aMaxBytes, int32_t& aTimeoutSecs);
    // The check's deadline has passed on the clock.
    bool CheckTimeUp() const { return fClock->NowMs() >= fCheckEndMs; }
    // A transfer that ended because the check's time was up (not the
    // server's fault).
    bool CutByCheckDeadline(const THttpResponse& aResponse) const;
    // What the user reads when the check's time ran out.
    QString TimeUpText(bool aSomeFetched) const;
    // Decides whether the version needs updating; the version when the user
    // could choose it.
    std::optional<TWanted> Decide(const ILyxXmlNodePtr& aVersion);
    // Makes the version's file ready: kept from before, or downloaded while
    // it fits. False when it was left out.
    bool Fetch(const TWanted& aWanted, const QString& aBase, TKept& aKept);
    bool Download(const TWanted& aWanted, const QString& aBase, int64_t aRoom);
    // Removes from the updates folder everything but these files.
    void RemoveAllBut(const QStringList& aFiles);
    void DoError(const QString& aText);
    void DoInfo(const QString& aText);
    void DoHasUpdate();
    bool Stopping() const { return Terminated(); }

    TUpdateCheckerParams fParams;
    THandlers fHandlers;
    std::shared_ptr<IClock> fClock;
    ILyxXmlDocumentPtr fUpdateInfo;
    int64_t fCheckEndMs = 0;                 // the deadline of the check running, on fClock
    bool fTransferEndsWithCheck = false;     // the last transfer set up times out with the check
    QHash<QString, QString> fLocalDigests;   // MD5 of the local files, by path, in one check
    std::atomic<bool> fCheckNow{false};
    TWakeSignal fWake;
};

class TUpdateChecker final : public IUpdateChecker, public TInterfacedObject {
public:
    // aConfigRoot gives the configuration that Start reads; the pause
    // between checks runs on aClock (the system's when null).
    explicit TUpdateChecker(TConfigRootFunc aConfigRoot = nullptr, std::shared_ptr<IClock> aClock = nullptr);
    ~TUpdateChecker() override;

    TUpdateCheckerParams Params() override { return fParams; }
    void SetParams(const TUpdateCheckerParams& aValue) override { fParams = aValue; }
    void Start() override;
    bool InProgress() override { return fProxy->Started(); }
    ILyxXmlNodePtr UpdateInfo() override;
    std::shared_ptr<IEvents<IUpdateChecker>> Events() override { return fEvents; }

private:
    void HasUpdate(const ILyxXmlDocumentPtr& aInfo);
    void Message(int32_t aCode, const QString& aText);

    TConfigRootFunc fConfigRoot;
    std::shared_ptr<IClock> fClock;
    std::shared_ptr<TEvents<IUpdateChecker>> fEvents;
    TUpdateCheckerParams fParams;
    std::shared_ptr<TThreadProxy<TUpdateCheckerThread>> fProxy;
    ILyxXmlDocumentPtr fUpdateInfo;
};

} // namespace dunel

#pragma once
// TWorkSession: the work with a live controller, apart from any window. It
// works on the services of a work tab (the tab's composition root:
// connection, work processes, sensors, parameters, data index, history
// switch, work mode, system variables, the current package) and does:
//
//   - the connection: opening a port, the steps run when the controller
//     connects (health check, the package the controller reports, the
//     client record), disconnects or restarts;
//   - measuring: starting and stopping the work processes, recording their
//     history into a data file of the client's visit of today, automatic
//     restore points of the controller's settings, and writing a restore
//     point back into the controller; factory defaults around the tab's
//     writing of them.
//
// What needs a person (the identity question, the connect dialog, the
// choice of a restore point or a package, the programming window) and what
// a person sees (messages, the panel, the state of the actions) go through
// IWorkSessionView, which the work tab implements (tests give their own).
//
// Connection steps are serialised: one is queued or running at a time. A
// state change or restart that comes meanwhile is remembered, and when the
// step ends the session compares the connection's state with the one it
// handled and runs the step it missed (a disconnect during the identity
// question is handled once the question is answered). The connect workflow
// acts only on what the controller says now: while its information is out
// of date (it restarted or was lost and has not been read again) the link is
// asked to read it, and the workflow runs again when it has; a controller
// the link finds changed is announced by the connection and runs it too.
//
// A workflow run is kept with the controller it ran for (serial number,
// client identifier, package, channels, state, mode). A read that finds the
// same controller runs no workflow: what the technician answered for it (a
// selection closed, the identity question cancelled, a package chosen)
// stays answered until the controller is found changed, the technician
// closes the connection or asks ("Обновить подключение", the connect
// dialog), or the session itself changed the controller (programmed,
// restored, an identifier written, the package it reported loaded). A line
// lost and back, or a link that read the controller again by itself, keeps
// it: the same controller back is said and goes on as it was (polled again
// when it was polled).
//
// A question the workflow asks (the selection, the identity question) is
// about the controller connected when it opened: when that controller goes
// or another takes its place, the question is withdrawn (IWorkSessionView::
// WithdrawQuestion), nothing follows from it, and the controller that comes
// is handled as a new connection. A package chosen for one controller is
// never programmed into another.
//
// "Остановить" lasts: after it nothing the program does by itself (a line
// lost and back, a restart, a controller found changed) polls or records
// again. The technician asks for it with "Получать данные", "Запись" or
// "Новый файл", or with what ends in the connect workflow by his hand
// ("Обновить подключение", a port chosen in the connect dialog, "Восстановить
// блок", a package programmed), which polls as at a first connection.
//
// Threads: main thread, except the handlers of the connection's and the
// work processes' events and of the restore sensors' changes, which run in
// the publishing thread and hand their work to the main thread (guarded:
// nothing runs once Shutdown has begun). Client records (data files,
// restore points) are touched on the main thread only; what the connection
// thread hands over is a copy of the bytes taken when the event came.

#include "block/blockintf.h"
#include "block/workprocessintf.h"
#include "clients/clientfiles.h"
#include "clients/datafiles.h"
#include "clients/clientsintf.h"
#include "foundation/clock.h"
#include "generics/collections/sync.h"
#include "orn/tab/tabservices.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace dunel {

class ILyxTimer;
class TRecordingJournal;
class TTimeDataProvider;

// How a message is placed: near the tool bar, near the connect button, or
// in the message window opened at once (what touches the technician's
// data: a save that failed, a full disk).
enum class TSessionMsgKind : uint8_t { smInfo, smWarning, smError };
enum class TSessionMsgPlace : uint8_t { spToolBar, spConnectButton, spMessageWindow };

// What the identity question offers and what the user chose (the choices
// of the identity form).
struct TIdentityQuestion {
    QString ConnectedClientID{}; // the controller's
    QString SerialNumber{};      // the controller's, as text
    IClientPtr CurrentClient{};
};
struct TIdentityAnswer {
    IClientPtr Client{};         // the client the form settled on
    bool UseRestorePoint = false;
    bool NewClientID = false;
    bool UseArchiveClientID = false;
    bool UseConnectedClientID = false;
    bool UseConnectedSerialNumber = false;
    QString EnteredClientID{};
    IRestorePointPtr RestorePoint{}; // with UseRestorePoint
};

// The port the connect dialog found.
struct TConnectChoice {
    QString PortName{};          // empty: keep the one set
    QString RemoteURL{};         // set when the relay was chosen
};

using TPackageLoaded = std::function<void()>;
using TPackageFailed = std::function<void(int32_t aCode, const QString& aText)>;

// What the session asks of the window it works for. Main thread only.
class IWorkSessionView {
public:
    virtual ~IWorkSessionView() = default;

    // ---- the package (read away from the main thread; see TCustomMainFrame)
    virtual void LoadPackage(const QString& aFirmwareID, TPackageLoaded aDone, TPackageFailed aError) = 0;
    virtual void ReadPackage(const QString& aFirmwareID, std::function<void()> aThen, TPackageLoaded aDone,
                             TPackageFailed aError) = 0;
    // The firmware selection with a banner; true when a package was chosen.
    virtual bool SelectPackage(const QString& aInfoText, const QString& aInfoHeader, int aInfoCode) = 0;
    // The programming window over aFirmware; true when it succeeded.
    virtual bool ProgramPackage(const IFirmwarePtr& aFirmware, bool aForce) = 0;

    // ---- the client
    virtual IClientPtr Client() = 0;
    virtual void SetClient(const IClientPtr& aClient) = 0;

    // ---- questions
    virtual std::optional<TIdentityAnswer> AskIdentity(const TIdentityQuestion& aQuestion) = 0;
    // The connect dialog, starting at aPortName; none when cancelled.
    virtual std::optional<TConnectChoice> AskConnect(const QString& aPortName) = 0;
    // A restore point chosen in the archive; none when cancelled (an answer
    // without a point raises "Точка доступа не выбрана!").
    virtual std::optional<IRestorePointPtr> AskRestorePoint(const IClientPtr& aCurrent) = 0;
    virtual bool AskYesNo(const QString& aText, const QString& aCaption) = 0;

    // ---- what a person sees
    virtual void Message(TSessionMsgKind aKind, const QString& aCaption, const QString& aText,
                         TSessionMsgPlace aPlace = TSessionMsgPlace::spToolBar) = 0;
    virtual void ShowPanelError(const QString& aText, const QString& aHeader) = 0;
    // The panel with a notice that is no error (a choice of the technician's).
    virtual void ShowPanelInfo(const QString& aText, const QString& aHeader) = 0;
    // The question open for the session (the firmware selection, the
    // identity question) closes as cancelled, with whatever it opened over
    // itself: the controller it was about is gone or replaced. Nothing when
    // none is open.
    virtual void WithdrawQuestion() = 0;
    virtual void HidePanel() = 0;
    // The state of the connection, the work processes or the recording changed.
    virtual void StateChanged() = 0;
    // The user asked to end the program.
    virtual void Quit() = 0;
};

struct TWorkSessionOptions {
    // The time source of the session's own waits; null: the system's.
    std::shared_ptr<IClock> Clock{};
    // The timer of the waiting window's end; null: none is stopped by time.
    std::shared_ptr<ILyxTimer> Timer{};
};

class TWorkSession {
public:
    // aServices must hold a connection (a work tab's); both outlive the session.
    TWorkSession(TMainTabServices& aServices, IWorkSessionView& aView, TWorkSessionOptions aOptions = {});
    ~TWorkSession();
    TWorkSession(const TWorkSession&) = delete;
    TWorkSession& operator=(const TWorkSession&) = delete;

    // The window goes: no handler runs any more (a running one is waited
    // for), the work processes stop, a recording is saved and the
    // connection is closed. Called by the destructor when not before.
    void Shutdown();
    bool ShuttingDown() const { return fShutdown; }

    IBlockPtr Block() const;
    std::shared_ptr<TWorkProcesses> WorkProcesses() const;
    TMainTabServices& Services() const { return fServices; }

    // ---- the connection -----------------------------------------------------------------
    bool BlockConnected() const { return fBlockConnected; }
    // A connection step is queued or running.
    bool CheckingBlock() { return fCheckingBlock.Value(); }
    // Opens the connection on aPortName (cipher index aCryptIndex). A local
    // port that is not there is said in the panel and the message window.
    void OpenPort(const QString& aPortName, int aCryptIndex);
    // The local port last opened was not there.
    bool PortMissing() const { return fPortMissing; }
    // The connect dialog: stops the work processes, closes the connection,
    // lets the user find a port and opens the connection on it.
    void BlockConnect();
    // "Обновить подключение": the connect workflow again while connected.
    void Reconnect();
    // The connect workflow (main thread): the health check, the package the
    // controller reports, the client record; true when it ended with the
    // work processes started.
    bool DoBlockConnected();
    void BlockDisconnected();
    // The controller's health: true when the work may go on.
    bool CheckBlock();
    // A package chosen by the user: opened, or programmed into the
    // controller when one is there; true when done.
    bool OpenSelectedFirmware(const IFirmwarePtr& aFirmware);
    // "Записать прошивку в блок".
    void FirmwareProg();
    // The system variable "ClientID" changed (an edit indicator).
    void ClientIDChanged();

    // ---- measuring ----------------------------------------------------------------------
    // "Необходимо установить соединение с блоком!" without a connection,
    // "Необходимо идентифицировать клиента!" without a client.
    void WorkProcessStart();
    void WorkProcessStop();
    bool Polling() const;
    bool Recording() const;
    // The actions' work ("Получать данные", "Остановить", "Включить запись",
    // "Новый файл").
    void StartReceiving();
    void StopReceiving();
    void StartRecording();
    void RecordNewFile();
    // A new data file of the visit of today becomes the selected one, and
    // the history starts anew.
    void NewRecordFile();
    // Saves the recorded history into the selected data file of the visit
    // of today (nothing while nothing is recorded), away from the main
    // thread: the histories are copied and the file written on a thread of
    // the pool, one save after the other, and the end comes back to the
    // main thread. A file that cannot be written is reported then; false
    // when the save could not begin. While recording, the recording's
    // journal takes what is recorded to the disk as it goes
    // (clients/recordingjournal.h) and goes on during a save; a whole save
    // makes it needless.
    bool SaveRecording();
    // A save of the recording is under way.
    bool SavingRecording() const { return !fSaves.empty(); }
    // Main thread: every save under way ends, whole (serving the main
    // thread's calls meanwhile). Shutdown waits so.
    void WaitRecordingSaved();
    // The journal of the recording going on; null while none is.
    TRecordingJournal* Journal() const { return fJournal.get(); }
    // The caption of the record action: the selected data file's, or "Запись".
    QString RecordCaption() const;
    // An automatic restore point of the restore sensors' current bytes.
    void SaveForRestore();
    bool SaveForRestoreEnabled() { return fSaveForRestoreEnabled.Value(); }
    // "Восстановить блок": a restore point chosen in the archive.
    void RestoreBlockFromArchive();
    // Writes aPoint into the controller (its package is read first, away
    // from the main thread); aDone follows the end, true on success.
    void RestoreBlock(const IRestorePointPtr& aPoint, std::function<void(bool)> aDone = {});

    // ---- the package and factory defaults (the tab's steps) -------------------------
    // After the package's lists were loaded: its work processes and the
    // restore sensors.
    void PackageLoaded();
    // Before the package's lists are cleared.
    void PackageClosing();
    void SavePackageSections();
    // Factory defaults: aWrite writes them with polling stopped and no
    // automatic point meanwhile; a point follows, polling goes on after.
    void WriteDefaults(const std::function<void()>& aWrite);
    // After the defaults were handed to the connection: waits (serving the
    // main thread) until its queue drains, at most 15 s.
    void WaitWritesDrained(const std::function<void(const QString& aText, int aPosition, int aCount)>& aProgress);

private:
    // The restore sensors' names and bytes, taken where they changed.
    using TRestoreSnapshot = std::vector<TNamedData>;

    void InMainThread(std::function<void()> aStep);
    void QueueInMainThread(std::function<void()> aStep);
    void BlockEvent(const IEventPtr<IBlock>& aEvent);
    void WorkProcessesEvent(const IEventPtr<IWorkProcesses>& aEvent);
    // Takes the step flag (false when a step is pending: the event is
    // remembered as missed instead).
    bool BeginCheck();
    void RunConnectionStep();
    void RunCheckedStep();
    void RunRestartStep();
    void EndCheck();
    // A step that comes while programming runs is remembered for its end.
    bool PutOffForProgramming(std::atomic<bool>& aMissed);
    // The controller as the workflow decides on it; read from an up-to-date record.
    struct TControllerKey {
        TBytes SerialNumber{};
        QString ClientID{};
        QString FirmwareID{};
        uint8_t Channels = 0;
        TBlockStatuses Status{};
        TBlockMode Mode = bmUnknown;
        bool operator==(const TControllerKey&) const = default;
    };
    TControllerKey ControllerKey() const;
    // The next connection step runs the workflow whatever the controller.
    void ForgetRun() { fRun.reset(); }
    // The same controller as the kept run's, back or read again.
    bool RunGoesOn();
    // "Новое подключение" or "Восстановлено соединение с блоком", with what
    // the controller says.
    void SayArrival(bool aNewConnection);
    // Runs aAsk, a question about the controller connected now; the question
    // is withdrawn when that controller goes or another takes its place
    // meanwhile (fQuestionWithdrawn).
    template <typename F>
    auto Ask(F&& aAsk);
    // The firmware selection about the controller connected now; true when a
    // package was chosen for it.
    bool AskPackage(const QString& aText, const QString& aHeader);
    // Main thread: withdraws the open question when its controller has gone
    // or been replaced.
    void CheckQuestionStillFits();
    // Has the link read the controller whole again; the connection announces
    // it, which brings a connection step.
    void ReadControllerAgain();
    void RestartAnalysis();
    // The connect workflow's steps on the controller's information; true
    // when the work processes run at its end.
    bool ConnectWorkflow();
    // Another controller: the history emptied, recording off, the sensors'
    // data read anew.
    void StartAnew();
    void ShowConnectError(const QString& aText);
    // "Блок отключён" at the connect button, with the connection's state.
    void SayDisconnected();
    void WriteClientID(const QString& aClientID);
    // Says so when the local port to be opened is not there.
    void CheckPortThere();
    void LoadReportedFirmware(const QString& aFirmwareID);
    bool IdentifyClient();
    void MergePushedData(uint8_t aCommand, const TBytes& aData);
    // Follows the restore sensors and the values a restore point keeps (the
    // package's captioned parameters); the values count as not read.
    void SubscribeRestoreSensors();
    void UnsubscribeRestoreSensors();
    void RestoreSensorChanged(const ISensor* aSensor);
    // Once the reads of the start of polling have ended: restore sensors not
    // read are read again (a few times, each waited for as the work
    // processes wait for a read); what still is not read is said, as the
    // point it leaves unwritten.
    void RetryRestoreReads();
    struct TRestoreRetry;
    void EndRestoreRetry(const std::shared_ptr<TRestoreRetry>& aRetry);
    // The retry under way ends (aWait: and its reads are done with).
    void CancelRestoreRetry(bool aWait);
    // A value a restore point keeps was read (any thread).
    void RestoreValueRead(const IParameter* aParameter);
    // Any thread; at most one step is queued.
    void QueuePendingRestorePoint();
    // The newest snapshot that waits is written once every value a point
    // keeps has been read, or the reads of the start of polling have ended.
    void WritePendingRestorePoint();
    bool RestoreValueWasRead(const IParameterPtr& aParameter);
    bool RestoreValuesRead();
    // Writes only the values read from the controller in this session.
    void WriteRestorePoint(const TRestoreSnapshot& aSnapshot);
    void RunRestore(const IRestorePointPtr& aPoint);
    void StopReceiveWaiting();
    // Polling starts again, or the controller restarted, while recording:
    // its clock counts anew and the pause since the last value recorded
    // counts as the time between them.
    void ResumeRecordingTime();
    // Polling stops, or recording goes off: the pause begins now, unless it
    // began already.
    void PauseRecordingTime();
    // The package's recording times.
    std::vector<std::shared_ptr<TTimeDataProvider>> TimeProviders();
    // The data file the recording goes into: the selected one of the visit
    // of today, made when there is none.
    IDataFilePtr RecordingFile();
    // The fields a save gives the data file, TotalCount aside.
    TDataFileProps RecordingProps(const IDataFilePtr& aFile);
    // The recording's time now in ms (the package's time parameter); any thread.
    static int32_t RecordingTimeMs(const IParameterPtr& aTime);
    // While recording: the journal runs for the recording's data file.
    void KeepJournal();
    // The journal runs for aFile (another file's is let go).
    void KeepJournalFor(const IDataFilePtr& aFile);
    struct TRecordingSave;
    // A save's end on the main thread: the file's fields, the journal, what
    // is said. Once per save.
    void EndRecordingSave(const std::shared_ptr<TRecordingSave>& aSave);
    // Before the histories are emptied: every save under way holds its copy.
    void WaitRecordingCopied();
    // The histories are about to change under the journal (a new file, a new
    // controller): it ends; what it wrote stays for the next listing.
    void DropJournal();
    void NeedConnection() const;
    void NeedClient() const;
    // Raises, saying what (aWhat) is not saved and where, when the client
    // archive may not be written (IClients::ReadOnly).
    void NeedWritableArchive(const QString& aWhat) const;
    IClientPtr CurrentClient() const { return fView.Client(); }
    IFirmwarePtr Firmware() const { return fServices.Firmware(); }
    bool HistoryEnabled() const;
    void SetHistoryEnabled(bool aValue);
    TRestoreSnapshot RestoreSnapshot();

    TMainTabServices& fServices;
    IWorkSessionView& fView;
    const std::shared_ptr<IClock> fClock;
    const std::shared_ptr<ILyxTimer> fTimer;
    bool fBlockConnected = false;
    bool fShutdown = false;
    bool fPortMissing = false;
    TSync<bool> fCheckingBlock{false};
    TSync<bool> fSaveForRestoreEnabled{true};
    std::atomic<bool> fMissedState{false};
    std::atomic<bool> fMissedRestart{false};
    // The connection's state as the last step handled it (main thread).
    std::optional<bool> fHandledConnected;
    // The programming window is open (main thread): connection steps wait
    // for its end, as it runs its own event loop.
    bool fProgramming = false;
    // "Остановить" holds (main thread): nothing the program does by itself
    // polls again.
    bool fUserStopped = false;
    // The restore points a read-only archive cannot take have been said
    // (main thread).
    bool fReadOnlyPointsSaid = false;
    // The serial number of the controller a question is open about (main
    // thread); fAsking tells the connection thread that one is.
    std::optional<TBytes> fAskingFor;
    std::atomic<bool> fAsking{false};
    // The question of the step under way was withdrawn (main thread).
    bool fQuestionWithdrawn = false;
    // The serial number of the controller a package was chosen for in the
    // session's selection, until the package opens (main thread).
    std::optional<TBytes> fChosenFor;
    // The last workflow run (main thread): the controller it ran for, and a
    // package chosen for it while its record was out of date, programmed once
    // the controller has been read again and found the same.
    struct TWorkflowRun {
        TControllerKey Controller;
        // fChangesTaken when it ran.
        uint32_t ChangesTaken = 0;
        IFirmwarePtr Chosen{};
        // The workflow came to its end: the controller was to be polled.
        bool Settled = false;
        // The connection was lost since (said), and is to be said back.
        bool Lost = false;
        // The link's generation the controller was read in; taken on
        // (IBlock::TakeOn) once the run has settled on it.
        uint32_t Generation = 0;
    };
    std::optional<TWorkflowRun> fRun;
    // Identifiers the session wrote that the controller has taken and been
    // read again with (counted in the connection thread).
    std::shared_ptr<std::atomic<uint32_t>> fChangesTaken = std::make_shared<std::atomic<uint32_t>>(0);
    // The newest snapshot of the restore sensors that waits for the main
    // thread, and for the values a point keeps to be read; at most one step
    // is queued for it.
    TSync<std::optional<TRestoreSnapshot>> fPendingRestore;
    std::atomic<bool> fRestoreQueued{false};
    // The values a restore point keeps that were read since their data were
    // cleared (the package loaded, another controller); any thread.
    TSync<std::set<const IParameter*>> fReadValues;
    // The restore sensors read since then; any thread.
    TSync<std::set<const ISensor*>> fReadRestoreSensors;
    // The restore sensors' reads made again (main thread).
    std::shared_ptr<TRestoreRetry> fRestoreRetry;
    // The work processes have ended the reads of their start (main thread).
    bool fStartReadEnded = false;
    // The sensors whose restore settings are on (read in the connection
    // thread when one of them changes).
    TSync<std::vector<ISensorPtr>> fRestoreSensors;
    // The waiting window of a start of the work processes is up.
    bool fReceiveWaiting = false;
    // When the recording's time stopped going: polling stopped or recording
    // went off (fClock's ms; -1: it goes, or not known). Any thread.
    std::atomic<int64_t> fPausedAtMs{-1};
    std::unique_ptr<TRecordingJournal> fJournal;
    // What the data file fSavedFile holds of each history since its last
    // whole save (main thread).
    QString fSavedFile;
    std::vector<std::pair<IHistoryPtr, int64_t>> fSavedSizes;
    // The saves under way, oldest first (main thread).
    std::vector<std::shared_ptr<TRecordingSave>> fSaves;
    // Queued steps hold it weakly and do nothing once it is gone.
    std::shared_ptr<int> fAlive = std::make_shared<int>(0);
    std::shared_ptr<void> fSubscriber = std::make_shared<int>(0);
    std::vector<std::function<void()>> fUnsubscribe;
    std::vector<std::function<void()>> fRestoreUnsubscribe;
};

} // namespace dunel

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
// The session's state is fState (main thread); every decision taken on it
// (poll, record, ask, withdraw, write, end) is in the section "decisions"
// of worksession.cpp:
//
//   Asked     what the technician asked for: nothing ("Остановить"),
//             polling (at the start, "Получать данные") or recording
//             ("Запись", "Новый файл"). Only his acts set it; his connection
//             acts ("Обновить подключение", a port chosen in the connect
//             dialog, "Восстановить блок", a package programmed) turn a stop
//             into polling, as at a first connection. Another controller
//             turns recording into polling: that recording was another
//             client's.
//   Sure      the controller the session is sure of: connected and read
//             whole since the link's last gap (SureController, the link's
//             Known); none while the link has not read it again.
//   Run       the connect workflow's last run: the controller it ran for
//             and the link's generation it was read in, whether it came to
//             polling, whether the line was lost since, a package chosen
//             while the record was out of date. A controller the link found
//             other than before its gap is held by the link (nothing of it
//             given out, nothing written) until a run has settled on it
//             (TakeOnSettled).
//   Wait      a question (the firmware selection, the workflow's or the tool
//             bar's; the identity form; the restore point) or the
//             programming window, and the controller it is about; Chosen:
//             a package chosen, and the controller it is for, until it opens.
//   Receiving the wait window «Получение данных из блока» is up: from the
//             start of polling until its first pass ends (at most 5 s),
//             polling stops or the close begins.
//   Closing   the close has begun.
//
// What each event does in each state (a row of worksessionstates_test.cpp
// tries each crossing named here):
//
//   event                   | no wait               | a question open    | programming   | closing
//   ------------------------+-----------------------+--------------------+---------------+--------
//   read whole, the same    | goes on; polled again | kept               | put off to    | nothing
//   controller back         | unless Asked nothing  |                    | its end       |
//   read whole, another     | the workflow: asks or | withdrawn; then    | put off       | nothing
//   controller              | polls as at a first   | the workflow on    |               |
//                           | connection; the link  | the one there now  |               |
//                           | holds it until the    |                    |               |
//                           | run settles on it     |                    |               |
//   cable pulled, port gone | polling stops, said   | withdrawn          | put off       | nothing
//   lost or late reply, a   | not sure until read   | kept; read again   | put off       | nothing
//   restart, a quiet line   | again (the next check |                    |               |
//   (however short)         | at the latest); then  |                    |               |
//                           | as above              |                    |               |
//   "Остановить"            | Asked nothing: stops  | (a question is     |               | nothing
//   "Получать данные"       | Asked polling: polls  |  modal: no click   |               |
//   "Запись", "Новый файл"  | Asked recording       |  comes meanwhile)  |               |
//   a connection act        | a stop becomes        |                    |               |
//                           | polling; the workflow |                    |               |
//   a package or a restore  | written only into the | withdrawn: nothing | -             | nothing
//   point chosen            | controller chosen for |                    |               |
//   a close, a signal       | Closing: the question withdrawn, the wait window down, polling stopped,
//                           | the recording saved, the connection closed; nothing more asked or written
//
// Connection steps are serialised: one is queued or running at a time. A
// state change or restart that comes meanwhile, or while a question or the
// programming window is open, is remembered; when the step or the wait ends
// the session compares the connection's state with the one it handled and
// runs the step it missed. A read that finds the same controller as the
// workflow's last run runs no workflow: what the technician answered for it
// stays answered until the controller is found changed, the technician
// closes the connection or asks ("Обновить подключение", the connect
// dialog), or the session itself changed the controller (programmed,
// restored, an identifier written, the package it reported loaded).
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

// What the technician asked for: nothing ("Остановить"), polling, or
// recording; only his own acts set it.
enum class TSessionAsked : uint8_t { saNothing, saPolling, saRecording };
// What the session waits for: a question about a controller, or the
// programming window.
enum class TSessionWait : uint8_t { swNone, swQuestion, swProgramming };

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
    // A second call waits again for what the first began (a save), so
    // that one made from within the first's wait finishes the close.
    void Shutdown();
    bool ShuttingDown() const { return fState.Closing; }
    // What the technician asked for (see the table above).
    TSessionAsked Asked() const { return fState.Asked; }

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
    // The firmware selection the technician opens himself (the tool bar's
    // package button): a question about the controller connected now, as
    // the workflow's; a package chosen there opens through
    // OpenSelectedFirmware. True when a package was chosen.
    bool SelectFirmware(const std::function<bool()>& aSelect);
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
    // A step that comes while a question or the programming window is open
    // is remembered for the wait's end (false: it runs now).
    bool PutOffWhileWaiting(std::atomic<bool>& aMissed);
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
    // What may become of a package or restore point chosen for a controller:
    // written; written once the controller has been read again and found the
    // same; not written, the controller gone, another there, or one there
    // though none was when it was chosen.
    enum class TWriteFit : uint8_t { wfWrite, wfReadAgain, wfGone, wfAnother, wfNoneChosenFor };
    // The next connection step runs the workflow whatever the controller.
    void ForgetRun() { fState.Run.reset(); }
    // The same controller as the kept run's, back or read again.
    bool RunGoesOn();
    // "Новое подключение" or "Восстановлено соединение с блоком", with what
    // the controller says.
    void SayArrival(bool aNewConnection);
    // Runs aAsk, a question about the controller connected now (a wait of
    // aKind); the question is withdrawn when that controller goes or another
    // takes its place meanwhile, or the close begins (fState.Wait.Withdrawn
    // once it has returned). A step missed meanwhile runs at its end.
    template <typename F>
    auto Ask(F&& aAsk, TSessionWait aKind = TSessionWait::swQuestion);
    struct TWait;
    // The question's wait begins (the one before is returned) and ends.
    TWait BeginAsk(TSessionWait aKind);
    void EndAsk(const TWait& aOuter);
    // The firmware selection about the controller connected now; true when a
    // package was chosen for it.
    bool AskPackage(const QString& aText, const QString& aHeader);
    // A firmware selection (aSelect) about the controller connected now;
    // true when a package was chosen for it and the question stood.
    bool AskFirmware(const std::function<bool()>& aSelect);
    // After a wait: a step missed meanwhile runs (queued, once the wait's
    // window has closed).
    void AfterWait();
    // Says why a chosen package was neither programmed nor opened.
    void SayNotProgrammed(const IFirmwarePtr& aFirmware, TWriteFit aFit);
    // Main thread: withdraws the open question when its controller has gone
    // or been replaced.
    void CheckQuestionStillFits();

    // ---- decisions (each a function of fState and of what the link says now)
    // The controller the session is sure of: its serial number while it is
    // connected and read whole since the link's last gap (IBlock::Known).
    std::optional<TBytes> SureController() const;
    // The run has settled on the controller it read: the link gives out
    // what that controller says from now on (IBlock::TakeOn). One the link
    // found other than before its gap is held until then.
    void TakeOnSettled();
    // The serial number of the controller connected now, as its record says
    // (none while none is connected): what a question is about.
    std::optional<TBytes> ConnectedController() const;
    // The workflow ended on a controller to poll, or the same controller is
    // back: polled unless the technician stopped it.
    bool PollsWhenSettled() const;
    // Polling that starts records only when the technician asked for it.
    bool RecordsWhenPolling() const;
    // The open question goes: the port is gone, or another controller is there.
    bool QuestionGoes() const;
    // Whether what was chosen for aFor (a package, a restore point; none:
    // chosen while no controller was connected) may be written now.
    TWriteFit WriteFits(const std::optional<TBytes>& aFor) const;
    // A connection step waits for the question or programming open.
    bool StepsWait() const { return fState.Wait.Kind != TSessionWait::swNone; }

    // ---- the technician's acts on the state
    // "Обновить подключение", a port chosen, a restore, a package programmed:
    // polled as at a first connection, also after a stop.
    void ConnectionAsked();
    // Polling as the technician asked: recording only when he asked for it.
    void PollAsAsked();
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
    // The value aIndex of fRestoreValues (aParameter) changed: read, its
    // text kept in aTexts (any thread).
    using TRestoreTexts = TSync<std::vector<std::optional<QString>>>;
    void RestoreValueRead(TRestoreTexts& aTexts, size_t aIndex, IParameter& aParameter);
    // The values' texts forgotten (main thread).
    void ForgetRestoreTexts();
    // Any thread; at most one step is queued.
    void QueuePendingRestorePoint();
    // The newest snapshot that waits is written once every value a point
    // keeps has been read, or the reads of the start of polling have ended.
    void WritePendingRestorePoint();
    bool RestoreValuesRead();
    // Writes only the values read from the controller in this session.
    void WriteRestorePoint(const TRestoreSnapshot& aSnapshot);
    // Writes aPoint into the controller, when it is the one it was chosen
    // for (aFor).
    void RunRestore(const IRestorePointPtr& aPoint, const std::optional<TBytes>& aFor);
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
    // The close's steps before its waits: nothing runs or is asked any
    // more, and a recording is saved.
    static constexpr int kShutdownSteps = 4;
    void ShutdownStep(int aStep);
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
    bool fPortMissing = false;
    TSync<bool> fCheckingBlock{false};
    TSync<bool> fSaveForRestoreEnabled{true};
    std::atomic<bool> fMissedState{false};
    std::atomic<bool> fMissedRestart{false};
    // The connection's state as the last step handled it (main thread).
    std::optional<bool> fHandledConnected;
    // The restore points a read-only archive cannot take have been said
    // (main thread).
    bool fReadOnlyPointsSaid = false;
    // The last workflow run: the controller it ran for, and a package chosen
    // for it while its record was out of date, programmed once the
    // controller has been read again and found the same.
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
    // A wait and the controller it is about.
    struct TWait {
        TSessionWait Kind = TSessionWait::swNone;
        // The serial number of the controller connected when it began; none
        // while none was.
        std::optional<TBytes> About{};
    };
    // A package chosen in a selection, until it opens: the controller it was
    // chosen for (none: none was connected).
    struct TChosen {
        std::optional<TBytes> For{};
    };
    // The session's state (main thread; see the table in the header's top).
    struct TState {
        TSessionAsked Asked = TSessionAsked::saPolling;
        std::optional<TWorkflowRun> Run{};
        TWait Wait{};
        // The last question was withdrawn: nothing follows from its answer,
        // and the controller there now is a new connection.
        bool Withdrawn = false;
        std::optional<TChosen> Chosen{};
        bool Receiving = false;
        bool Closing = false;
    };
    TState fState;
    // Identifiers the session wrote that the controller has taken and been
    // read again with (counted in the connection thread).
    std::shared_ptr<std::atomic<uint32_t>> fChangesTaken = std::make_shared<std::atomic<uint32_t>>(0);
    // The newest snapshot of the restore sensors that waits for the main
    // thread, and for the values a point keeps to be read; at most one step
    // is queued for it.
    TSync<std::optional<TRestoreSnapshot>> fPendingRestore;
    std::atomic<bool> fRestoreQueued{false};
    // The text of each value a restore point keeps (as fRestoreValues lists
    // them) at its last change since their data were cleared (the package
    // loaded, another controller), none while not read since: taken as it
    // changes (in the connection thread, as a rule), so a point of
    // thousands of values reads none of them on the main thread. Set on the
    // main thread; its content any thread.
    std::shared_ptr<TRestoreTexts> fRestoreTexts = std::make_shared<TRestoreTexts>();
    // The restore sensors read since then; any thread.
    TSync<std::set<const ISensor*>> fReadRestoreSensors;
    // The values a restore point keeps: each name of the package's list of
    // captions with its parameter and its caption (the name without one),
    // in the list's order, looked up once as the package comes (main thread).
    struct TRestoreValue {
        QString Caption;
        std::weak_ptr<IParameter> Parameter;
    };
    std::vector<TRestoreValue> fRestoreValues;
    // The restore sensors' reads made again (main thread).
    std::shared_ptr<TRestoreRetry> fRestoreRetry;
    // The work processes have ended the reads of their start (main thread).
    bool fStartReadEnded = false;
    // The sensors whose restore settings are on (read in the connection
    // thread when one of them changes).
    TSync<std::vector<ISensorPtr>> fRestoreSensors;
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
    // The close's steps begun (see Shutdown).
    int fShutdownSteps = 0;
    std::vector<std::function<void()>> fRestoreUnsubscribe;
};

template <typename F>
auto TWorkSession::Ask(F&& aAsk, TSessionWait aKind) {
    struct TEnd {
        TWorkSession& Session;
        TWait Outer;
        ~TEnd() { Session.EndAsk(Outer); }
    } end{*this, BeginAsk(aKind)};
    return aAsk();
}

} // namespace dunel

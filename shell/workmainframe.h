#pragma once
// TWorkMainFrame: the main tab that works with a live controller. Over the
// base tab it adds the controller connection, the work processes that poll
// the controller and the programming-request provider (the composition root
// adds them after the base's entries), and:
//
//   - the connection: the connect dialog, the reconnection at start-up to
//     the port of its desktop node ("block"/"PortName", "block"/"ci"), and
//     the steps run when the controller connects (health check, the package
//     the controller reports, the client record), disconnects or restarts;
//   - measuring: starting and stopping the work processes, recording their
//     history into a data file of the client's visit of today, automatic
//     restore points of the controller's settings, and writing a restore
//     point back into the controller.
//
// Connection steps are serialised: one is queued or running at a time. A
// state change or restart that comes meanwhile is remembered, and when the
// step ends the tab compares the connection's state with the one it handled
// and runs the step it missed (a disconnect during the identity dialog is
// handled once the dialog closes).
//
// Threads: main thread, except the handlers of the connection's and the
// work processes' events and of the restore sensors' changes, which run in
// the publishing thread and hand their work to the main thread (guarded:
// nothing runs on a tab that is being destroyed). Client records (data
// files, restore points) are touched on the main thread only; what the
// connection thread hands over is a copy of the bytes taken when the event
// came.

#include "block/blockintf.h"
#include "block/workprocessintf.h"
#include "clients/clientfiles.h"
#include "clients/clientsintf.h"
#include "generics/collections/sync.h"
#include "shell/custommainframe.h"

#include <QToolButton>
#include <atomic>
#include <optional>

namespace dunel {

class TBlock;
class TWorkProcesses;

// What a work tab may be given besides the defaults (tests give their own).
struct TWorkMainFrameOptions {
    // The protocol session of the connection; null: a new TNewBlockOperate.
    std::shared_ptr<IBlockOperate> BlockOperate{};
    // The time source of the work processes; null: the system's.
    std::shared_ptr<IClock> Clock{};
};

// The actions of the work tab (captions as the menus show them).
struct TWorkMainFrameActions {
    QAction* aBlockConnect = nullptr;             // "Подключиться к блоку..."
    QAction* aBlockReconnect = nullptr;           // "Обновить подключение"
    QAction* aRestoreBlock = nullptr;             // "Восстановить блок"
    QAction* aWorkProcessStart = nullptr;         // "Получать данные"
    QAction* aWorkProcessStop = nullptr;          // "Остановить"
    QAction* aWorkProcessRecord = nullptr;        // "Включить запись" (caption: the data file)
    QAction* aWorkProcessRecordNewFile = nullptr; // "Новый файл"
    QAction* aWorkFirmwareProg = nullptr;         // "Записать прошивку в блок"
    QAction* actRequestInfoOnCheckConnection = nullptr;
    QAction* actBlockTestReadOsc = nullptr;
    QAction* aBlockConnectRemote = nullptr;
};

// The connect button: while the line is connected and the controller is
// searched for, a spinner turns over its picture.
class TBlockConnectButton : public QToolButton {
public:
    explicit TBlockConnectButton(QWidget* aParent = nullptr) : QToolButton(aParent) {}
    bool Spinning() const { return fSpinning; }
    void SetSpinning(bool aValue);
    // The spinner's start angle: 360 at first, 30 less at each turn.
    int Angle() const { return fAngle; }
    void Turn();

protected:
    void paintEvent(QPaintEvent* aEvent) override;

private:
    bool fSpinning = false;
    int fAngle = 360;
};

class TWorkMainFrame : public TCustomMainFrame {
public:
    explicit TWorkMainFrame(QWidget* aOwner = nullptr, TWorkMainFrameOptions aOptions = {});
    ~TWorkMainFrame() override;

    QString FrameClassName() const override { return QStringLiteral("TWorkMainFrame"); }

    // ---- the connection ------------------------------------------------------------
    IBlockPtr Block() const;
    std::shared_ptr<TWorkProcesses> WorkProcesses() const;
    bool BlockConnected() const { return fBlockConnected; }
    // A connection step is queued or running.
    bool CheckingBlock() { return fCheckingBlock.Value(); }
    // The connect dialog: stops the work processes, closes the connection,
    // lets the user find a port and opens the connection on it.
    void BlockConnect();
    // The connect workflow (main thread): the health check, the package the
    // controller reports, the client record; true when it ended with the
    // work processes started.
    virtual bool DoBlockConnected();
    // The disconnect step.
    virtual void BlockDisconnected();
    // The controller's health: true when the tab may go on.
    bool CheckBlock();

    // ---- measuring -------------------------------------------------------------------
    // "Необходимо установить соединение с блоком!" without a connection,
    // "Необходимо идентифицировать клиента!" without a client.
    void WorkProcessStart();
    void WorkProcessStop();
    // The actions' work ("Получать данные", "Остановить", "Включить запись",
    // "Новый файл").
    void StartReceiving();
    void StopReceiving();
    void StartRecording();
    void RecordNewFile();
    // A new data file of the visit of today becomes the selected one, and
    // the tab's history starts anew.
    void NewRecordFile();
    // Saves the recorded history into the selected data file of the visit
    // of today (nothing while nothing is recorded). A file that cannot be
    // written is reported in the message window; false then.
    bool SaveRecording();
    // An automatic restore point of the restore sensors' current bytes.
    void SaveForRestore();
    bool SaveForRestoreEnabled() { return fSaveForRestoreEnabled.Value(); }
    // "Восстановить блок": a restore point chosen in the archive.
    void RestoreBlockFromArchive();
    // Writes aPoint into the controller (its package is read first, away
    // from the main thread); aDone follows the end, true on success.
    void RestoreBlock(const IRestorePointPtr& aPoint, std::function<void(bool)> aDone = {});

    // ---- parts for the main window and tests -----------------------------------------
    const TWorkMainFrameActions& WorkActions() const { return fWorkActions; }
    TBlockConnectButton* ConnectButton() const { return fConnectButton; }

    void SetParametersDefaults(bool aOnlyForVisible) override;
    bool OpenSelectedFirmware(const IFirmwarePtr& aFirmware) override;
    void EnDis() override;

protected:
    QString GetCaptionText() override;
    void DoDesktopLoad() override;
    void DoDesktopSave(const ILyxXmlNodePtr& aNode) override;
    void DoModInit() override;
    void ClearModLists() override;
    void SaveModSections() override;
    void WriteParameterValues(const std::vector<IParameterPtr>& aParams, const TDefaultsProgress& aProgress,
                              int& aErrorCount) override;
    void ClientIDChanged() override;

private:
    // The restore sensors' names and bytes, taken where they changed.
    using TRestoreSnapshot = std::vector<TNamedData>;

    void CreateWorkActions();
    void UpdateBlockConnect();
    void BlockEvent(const IEventPtr<IBlock>& aEvent);
    void WorkProcessesEvent(const IEventPtr<IWorkProcesses>& aEvent);
    // Takes the step flag (false when a step is pending: the event is
    // remembered as missed instead).
    bool BeginCheck();
    // Main thread: runs the step the connection's state asks for, then
    // whatever came meanwhile.
    void RunConnectionStep();
    // The connect workflow (or the disconnect step, as the state asks) as a
    // step of its own, or remembered when one is pending.
    void RunCheckedStep();
    void RunRestartStep();
    void EndCheck();
    void RestartAnalysis();
    void ShowConnectError(const QString& aText);
    void LoadReportedFirmware(const QString& aFirmwareID);
    // The identity form and what its choice asks; true when the tab has its client.
    bool IdentifyClient();
    void MergePushedData(uint8_t aCommand, const TBytes& aData);
    void SubscribeRestoreSensors();
    void UnsubscribeRestoreSensors();
    void RestoreSensorChanged();
    void WriteRestorePoint(const TRestoreSnapshot& aSnapshot);
    void RunRestore(const IRestorePointPtr& aPoint);
    void StopReceiveWaiting();
    void NeedConnection() const;
    void NeedClient() const;
    QString RecordCaption() const;
    TRestoreSnapshot RestoreSnapshot();

    bool fBlockConnected = false;
    // A port came from the desktop or the connect dialog; until then the
    // connection holds only its default, which the desktop does not keep.
    bool fPortChosen = false;
    TSync<bool> fCheckingBlock{false};
    TSync<bool> fSaveForRestoreEnabled{true};
    // Events that came while a step was pending (any thread).
    std::atomic<bool> fMissedState{false};
    std::atomic<bool> fMissedRestart{false};
    // The connection's state as the last step handled it (main thread).
    std::optional<bool> fHandledConnected;
    // The newest snapshot of the restore sensors that waits for the main
    // thread; at most one step is queued for it.
    TSync<std::optional<TRestoreSnapshot>> fPendingRestore;
    // The sensors whose restore settings are on (read in the connection
    // thread when one of them changes).
    TSync<std::vector<ISensorPtr>> fRestoreSensors;
    // The waiting window of a start of the work processes is up.
    bool fReceiveWaiting = false;
    std::shared_ptr<void> fWorkSubscriber = std::make_shared<int>(0);
    std::vector<std::function<void()>> fWorkUnsubscribe;
    std::vector<std::function<void()>> fRestoreUnsubscribe;
    TWorkMainFrameActions fWorkActions;
    TBlockConnectButton* fConnectButton = nullptr;
};

} // namespace dunel

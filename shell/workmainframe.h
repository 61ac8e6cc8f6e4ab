#pragma once
// TWorkMainFrame: the main tab that works with a live controller. Over the
// base tab it adds the controller connection, the work processes that poll
// the controller and the programming-request provider (the composition root
// adds them after the base's entries). The work itself (the connection's
// steps, identification, polling, recording, restore points, restoring,
// factory defaults) is its work session (worksession.h); the tab binds its
// actions, tool bar and dialogs to it and shows what the session says:
//
//   - the actions and the connect button with its state;
//   - the dialogs the session asks for: the connect dialog, the identity
//     form, the restore-point selection, the firmware selection and the
//     programming window; the identity form or the selection closes as
//     cancelled when the session withdraws its question;
//   - the desktop node ("block"/"PortName", "block"/"ci"): a tab handed
//     such a node connects to that port at once.
//
// Once the tab's close has begun, what the session asks for opens nothing:
// a question counts as cancelled, a package is neither loaded nor
// programmed, and messages and the panel are not shown (the log keeps what
// went wrong).
//
// Threads: main thread.

#include "shell/custommainframe.h"
#include "shell/worksession.h"

#include <QToolButton>
#include <optional>

namespace dunel {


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

class TWorkMainFrame : public TCustomMainFrame, private IWorkSessionView {
public:
    explicit TWorkMainFrame(QWidget* aOwner = nullptr, TWorkMainFrameOptions aOptions = {});
    ~TWorkMainFrame() override;

    QString FrameClassName() const override { return QStringLiteral("TWorkMainFrame"); }

    TWorkSession& Session() const { return *fSession; }
    IBlockPtr Block() const { return fSession->Block(); }
    std::shared_ptr<TWorkProcesses> WorkProcesses() const { return fSession->WorkProcesses(); }

    // ---- parts for the main window and tests -----------------------------------------
    const TWorkMainFrameActions& WorkActions() const { return fWorkActions; }
    TBlockConnectButton* ConnectButton() const { return fConnectButton; }

    void SetParametersDefaults(bool aOnlyForVisible) override;
    bool OpenSelectedFirmware(const IFirmwarePtr& aFirmware) override;
    // A question about the controller connected now, as the session's own.
    bool SelectFirmware() override;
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
    // The close has begun: polling stops, a recording is saved, the
    // connection closes, and no step of the session runs any more.
    void StopWork() override;

private:
    // ---- IWorkSessionView
    void LoadPackage(const QString& aFirmwareID, TPackageLoaded aDone, TPackageFailed aError) override;
    void ReadPackage(const QString& aFirmwareID, std::function<void()> aThen, TPackageLoaded aDone,
                     TPackageFailed aError) override;
    bool SelectPackage(const QString& aInfoText, const QString& aInfoHeader, int aInfoCode) override;
    bool ProgramPackage(const IFirmwarePtr& aFirmware, bool aForce) override;
    IClientPtr Client() override { return CurrentClient(); }
    void SetClient(const IClientPtr& aClient) override { SetCurrentClient(aClient); }
    std::optional<TIdentityAnswer> AskIdentity(const TIdentityQuestion& aQuestion) override;
    std::optional<TConnectChoice> AskConnect(const QString& aPortName) override;
    std::optional<IRestorePointPtr> AskRestorePoint(const IClientPtr& aCurrent) override;
    bool AskYesNo(const QString& aText, const QString& aCaption) override;
    void Message(TSessionMsgKind aKind, const QString& aCaption, const QString& aText, TSessionMsgPlace aPlace) override;
    void ShowPanelError(const QString& aText, const QString& aHeader) override;
    void ShowPanelInfo(const QString& aText, const QString& aHeader) override;
    void WithdrawQuestion() override;
    void HidePanel() override { HidePanelDialog(); }
    void StateChanged() override { EnDis(); }
    void Quit() override;

    void CreateWorkActions();
    void UpdateBlockConnect();

    // A port came from the desktop or the connect dialog; until then the
    // connection holds only its default, which the desktop does not keep.
    bool fPortChosen = false;
    // The identity form or the restore point's selection while the
    // session's question runs in it.
    QPointer<QDialog> fQuestionForm;
    std::unique_ptr<TWorkSession> fSession;
    TWorkMainFrameActions fWorkActions;
    TBlockConnectButton* fConnectButton = nullptr;
};

} // namespace dunel

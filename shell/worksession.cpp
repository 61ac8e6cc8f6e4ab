// The work session: its making, the connection and the steps run when the
// controller connects, disconnects or restarts, and the client
// identification. Measuring, recording and restore points are in
// workrecording.cpp.

#include "shell/worksession.h"

#include "block/blockinfo.h"
#include "block/blockmain.h"
#include "block/localcomport.h"
#include "block/request.h"
#include "block/requestcommands.h"
#include "block/requestdefaults.h"
#include "block/workprocess.h"
#include "clients/recordingjournal.h"
#include "clients/recordwrites.h"
#include "foundation/format.h"
#include "foundation/guard.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/timer.h"
#include "generics/collections/registrylookup.h"
#include "orn/model/sysvars.h"

#include <QFileInfo>

namespace dunel {

namespace {

const QString kSessionModule = QStringLiteral("WorkMainFrame");
const QString kCheckBlockModule = QStringLiteral("CheckBlock");
const QString kInfoPortName = QStringLiteral("PortName");
const QString kInfoCryptIndex = QStringLiteral("CryptIndex");
const QString kInfoRemoteURL = QStringLiteral("RemoteURL");
const QString kBlockErrorHeader = QStringLiteral("Ошибка при работе с блоком");
const QString kIdentityCancelledHeader = QStringLiteral("Клиент не идентифицирован");
const QString kNotInArchive = QStringLiteral("Клиент не найден в архиве!");
const QString kRenameFailed = QStringLiteral("Не удалось переименовать идентификатор в архиве!");

QString OrNotSet(const QString& aText) { return aText.isEmpty() ? QStringLiteral("не задано") : aText; }

std::shared_ptr<IClients> Clients() { return Find<IClients>(GlobalInterfaceContainer()); }

} // namespace

// ---- life ------------------------------------------------------------------------------

TWorkSession::TWorkSession(TMainTabServices& aServices, IWorkSessionView& aView, TWorkSessionOptions aOptions)
    : fServices(aServices), fView(aView), fClock(ClockOrSystem(aOptions.Clock)), fTimer(std::move(aOptions.Timer)) {
    if (!fServices.Connection()) throw ENotAssigned(QStringLiteral("Рабочему сеансу не задано подключение к блоку"));
    // The connection's and the work processes' events come from their
    // threads; every handler hands its work to the main thread.
    const IBlockPtr block = Block();
    const auto blockSubscription = block->Events()->SubscribeFunc(
        fSubscriber, [this](const IEventPtr<IBlock>& aEvent) { BlockEvent(aEvent); }, {}, TCallType::Sync);
    fUnsubscribe.push_back([block, blockSubscription] { block->Events()->Unsubscribe(blockSubscription); });
    const auto processes = WorkProcesses();
    const auto processSubscription = processes->Events()->SubscribeFunc(
        fSubscriber, [this](const IEventPtr<IWorkProcesses>& aEvent) { WorkProcessesEvent(aEvent); }, {}, TCallType::Sync);
    fUnsubscribe.push_back([processes, processSubscription] { processes->Events()->Unsubscribe(processSubscription); });
}

TWorkSession::~TWorkSession() { Shutdown(); }

void TWorkSession::Shutdown() {
    fState.Closing = true;
    // Each step once, in order. Asked again from within a wait of one (the
    // display lost while a wait served the window ends the process there,
    // after a close begun anew), the close goes on from the next step and
    // waits again for the save: nothing of it is left to a journal.
    while (fShutdownSteps < kShutdownSteps) ShutdownStep(fShutdownSteps++);
    // Every save ends whole before the session goes, and so do the writes
    // of the client's record that its restore points handed over.
    RunLogged([this] { WaitRecordingSaved(); }, kSessionModule);
    RunLogged([] { WaitForRecordWrites(); }, kSessionModule);
    // A recording not saved whole keeps its journal's file for the next start.
    RunLogged([this] { fJournal.reset(); }, kSessionModule);
    RunLogged([this] { Block()->Disconnect(); }, kSessionModule);
}

void TWorkSession::ShutdownStep(int aStep) {
    switch (aStep) {
    case 0:
        // A question open goes unanswered: nothing follows from it.
        if (fState.Wait.Kind == TSessionWait::swQuestion && !fState.Withdrawn) {
            fState.Withdrawn = true;
            RunLogged([this] { fView.WithdrawQuestion(); }, kSessionModule);
        }
        break;
    case 1: {
        // No handler runs any more (a running one is waited for), and no
        // queued step either.
        const std::vector<std::function<void()>> unsubscribe = std::move(fUnsubscribe);
        fUnsubscribe.clear();
        for (const auto& step : unsubscribe) RunLogged(step, kSessionModule);
        UnsubscribeRestoreSensors();
        fSubscriber.reset();
        fAlive.reset();
        break;
    }
    case 2:
        // As a stop: nothing is recorded once the save below may be taken.
        RunLogged([this] { WorkProcessStop(); }, kSessionModule);
        RunLogged([this] { CancelRestoreRetry(true); }, kSessionModule);
        break;
    default:
        // The save that follows the end of the last process is dropped now: a
        // recording is saved here, as stopping saves it.
        RunLogged([this] {
            if (HistoryEnabled()) SaveRecording();
        }, kSessionModule);
        break;
    }
}

IBlockPtr TWorkSession::Block() const { return fServices.Connection(); }

std::shared_ptr<TWorkProcesses> TWorkSession::WorkProcesses() const { return fServices.WorkProcesses(); }

bool TWorkSession::HistoryEnabled() const { return fServices.HistoryEnabled()->Value(); }

void TWorkSession::SetHistoryEnabled(bool aValue) { fServices.HistoryEnabled()->SetValue(aValue); }

void TWorkSession::InMainThread(std::function<void()> aStep) {
    if (MainThread().IsMainThread()) {
        if (!fAlive) return;
        QString message;
        if (!RunLogged(aStep, kSessionModule, &message)) fView.Message(TSessionMsgKind::smError, QStringLiteral("Ошибка"), message);
        return;
    }
    QueueInMainThread(std::move(aStep));
}

void TWorkSession::QueueInMainThread(std::function<void()> aStep) {
    if (!fAlive) return;
    MainThread().Queue([this, step = std::move(aStep)] {
        QString message;
        if (!RunLogged(step, kSessionModule, &message)) fView.Message(TSessionMsgKind::smError, QStringLiteral("Ошибка"), message);
    }, std::weak_ptr<const void>(fAlive));
}

// ---- opening a port and the connect dialog -------------------------------------------------

void TWorkSession::OpenPort(const QString& aPortName, int aCryptIndex) {
    const IBlockPtr block = Block();
    ForgetRun();
    block->ConnectionInfo()->SetValue(kInfoPortName, aPortName);
    block->ConnectionInfo()->SetValue(kInfoCryptIndex, QString::number(aCryptIndex));
    CheckPortThere();
    block->Connect();
}

void TWorkSession::CheckPortThere() {
    const auto info = Block()->ConnectionInfo();
    QString port;
    QString remote;
    info->TryGetValue(kInfoRemoteURL, remote);
    fPortMissing = false;
    if (!info->TryGetValue(kInfoPortName, port) || port.isEmpty() || !remote.isEmpty()) return;
    const QString device = TComPort::DevicePath(port);
    if (QFileInfo::exists(device)) return;
    fPortMissing = true;
    const QString header = QStringLiteral("Порт не найден");
    const QString text = Format(QStringLiteral("Порт %s не найден: кабель блока не подключён к компьютеру или подключён к "
                                               "другому порту.\rПодключите кабель или выберите порт командой "
                                               "\"Подключиться к блоку...\"."),
                                {device});
    GetLogger()->Warn(QStringLiteral("%s"), {text}, {kSessionModule});
    fView.Message(TSessionMsgKind::smError, header, text, TSessionMsgPlace::spConnectButton);
    fView.ShowPanelError(text, header);
}

void TWorkSession::BlockConnect() {
    WorkProcessStop();
    const IBlockPtr block = Block();
    const bool connected = block->Connected();
    const QString port = connected ? block->ConnectionInfo()->GetValue(kInfoPortName) : QString();
    block->Disconnect();
    // Closed as asked: no loss of the controller to report later, and what
    // follows is a new connection.
    fBlockConnected = false;
    ForgetRun();
    fState.Chosen.reset();
    fView.StateChanged();
    const std::optional<TConnectChoice> choice = fView.AskConnect(port);
    // Left closed: what the tab shows is no longer live, said as a lost
    // connection is.
    if (!choice && connected) SayDisconnected();
    if (choice) {
        // Asked for: what comes is polled as at a first connection.
        ConnectionAsked();
        if (!choice->RemoteURL.isEmpty()) block->ConnectionInfo()->SetValue(kInfoRemoteURL, choice->RemoteURL);
        if (!choice->PortName.isEmpty()) block->ConnectionInfo()->SetValue(kInfoPortName, choice->PortName);
        CheckPortThere();
        if (!fPortMissing) fView.HidePanel();
        block->Connect();
    }
    fView.StateChanged();
}

void TWorkSession::Reconnect() {
    if (!Block()->Connected()) return;
    // Asked for: the questions come again, and polling follows.
    ForgetRun();
    fState.Chosen.reset();
    ConnectionAsked();
    RunCheckedStep();
}

void TWorkSession::FirmwareProg() {
    const bool started = WorkProcesses()->IsStarted();
    WorkProcessStop();
    fView.Message(TSessionMsgKind::smInfo, QStringLiteral("Программирование"), QStringLiteral("Программирование не готово"));
    if (started) WorkProcessStart();
    fView.StateChanged();
}

namespace {

// Reads the controller's information (whole when it restarted or was lost
// since it was last read) and has the connection announce it, so that the
// connect workflow runs on it.
class TReadInfoRequest : public TCustomRequest {
public:
    void Execute(const std::shared_ptr<IBlockOperate>& aBlockOp) override {
        CheckBlockOp(aBlockOp);
        aBlockOp->RequestInfo(false);
        fConnectionChanged = true;
    }
    QString ClassName() const override { return QStringLiteral("TReadInfoRequest"); }
};

} // namespace

void TWorkSession::ReadControllerAgain() {
    const IBlockPtr block = Block();
    RunLogged([&] { block->Request(std::make_shared<TReadInfoRequest>()); }, kSessionModule);
}

// ---- connection events ------------------------------------------------------------------------

void TWorkSession::BlockEvent(const IEventPtr<IBlock>& aEvent) {
    switch (aEvent->Code()) {
    case EVENT_CODE_MESSAGE: {
        const auto message = std::dynamic_pointer_cast<TMessageEvent<IBlock>>(aEvent);
        const QString text = message ? message->Text() : QString();
        InMainThread([this, text] {
            fView.StateChanged();
            fView.Message(TSessionMsgKind::smError, kBlockErrorHeader, text);
        });
        break;
    }
    case EVENT_CODE_CONNECTION_CHANGED:
        if (BeginCheck()) {
            InMainThread([this] { RunConnectionStep(); });
        } else {
            fMissedState = true;
            // The step may wait for a question about a controller that has
            // gone or been replaced.
            QueueInMainThread([this] { CheckQuestionStillFits(); });
        }
        break;
    case EVENT_CODE_BLOCK_RESTARTED: {
        // The controller's clock starts from zero: the recording goes on
        // from where it was.
        if (WorkProcesses()->IsStarted()) ResumeRecordingTime();
        // What the controller says after its restart is read by the link,
        // which announces what changed: the workflow runs on that.
        const IBlockPtr block = Block();
        if (!block || !block->IsBad()) break;
        if (BeginCheck()) InMainThread([this] { RunRestartStep(); });
        else fMissedRestart = true;
        break;
    }
    case EVENT_CODE_BLOCK_DATA_RECEIVED:
        // The client records and the history are the main thread's: the
        // bytes travel as a copy.
        if (const auto pushed = std::dynamic_pointer_cast<TBlockReceivedDataEvent>(aEvent)) {
            const uint8_t command = pushed->Command();
            const TBytes data = pushed->Data();
            InMainThread([this, command, data] { MergePushedData(command, data); });
        }
        break;
    default: break;
    }
}

bool TWorkSession::BeginCheck() {
    return fCheckingBlock.Access([](bool& aValue) {
        if (aValue) return false;
        aValue = true;
        return true;
    });
}

void TWorkSession::RunCheckedStep() {
    // Once the session has shut down no step runs.
    if (fState.Closing) return;
    if (BeginCheck()) RunConnectionStep();
    else fMissedState = true;
}

namespace {

// Ends a connection step whatever it raises; the next one may then run.
template <typename F>
struct TStepEnd {
    F End;
    ~TStepEnd() { RunLogged(End, kSessionModule); }
};
template <typename F>
TStepEnd(F) -> TStepEnd<F>;

} // namespace

bool TWorkSession::PutOffWhileWaiting(std::atomic<bool>& aMissed) {
    if (!StepsWait()) return false;
    aMissed = true;
    fCheckingBlock.SetValue(false);
    // What it waits for may be a question about a controller that has gone.
    CheckQuestionStillFits();
    return true;
}

void TWorkSession::AfterWait() {
    if (StepsWait() || fState.Closing || (!fMissedState && !fMissedRestart)) return;
    // A step under way replays what it missed at its end.
    if (fCheckingBlock.Value()) return;
    QueueInMainThread([this] {
        if (!StepsWait() && (fMissedState || fMissedRestart)) RunCheckedStep();
    });
}

void TWorkSession::RunConnectionStep() {
    if (PutOffWhileWaiting(fMissedState)) return;
    fMissedState = false;
    const bool connected = Block()->Connected();
    TStepEnd end{[this] { EndCheck(); }};
    fHandledConnected = connected;
    if (connected) {
        DoBlockConnected();
        fView.StateChanged();
    } else {
        BlockDisconnected();
    }
}

void TWorkSession::RunRestartStep() {
    if (PutOffWhileWaiting(fMissedRestart)) return;
    fMissedRestart = false;
    TStepEnd end{[this] { EndCheck(); }};
    RestartAnalysis();
    // A selection withdrawn was never answered.
    if (std::exchange(fState.Withdrawn, false)) ForgetRun();
}

void TWorkSession::EndCheck() {
    fCheckingBlock.SetValue(false);
    if (fState.Closing) return;
    // What came while the step ran is not lost: a state other than the one
    // handled, or a restart, gets its step now (queued, so the dialogs of
    // this step have closed first).
    const IBlockPtr block = Block();
    const bool stateMissed = fMissedState.exchange(false) || fHandledConnected != std::optional<bool>(block->Connected());
    const bool restartMissed = fMissedRestart.exchange(false) && block->IsBad();
    if (!stateMissed && !restartMissed) return;
    if (!BeginCheck()) return; // an event that came meanwhile has its own step
    if (stateMissed) {
        QueueInMainThread([this] { RunConnectionStep(); });
        if (restartMissed) fMissedRestart = true;
    } else {
        QueueInMainThread([this] { RunRestartStep(); });
    }
}

void TWorkSession::RestartAnalysis() {
    const IBlockPtr block = Block();
    const TBlockRestartData data = block->Info()->BlockRestartData();
    if (data.Code == 30) {
        fView.ShowPanelError(QStringLiteral("Текущая прошивка блока работает неправильно, рекомендуется перепрошить блок или "
                                            "выбрать другую прошивку.\r\rВНИМАНИЕ! Нарушения в работе блока могут возникать "
                                            "из-за некачественного подключения высоковольтных проводов.\rРекомендуется "
                                            "выполнить проверку подключения высоковольтных проводов."),
                             kBlockErrorHeader);
    } else if (data.Code == 31) {
        fView.ShowPanelError(QStringLiteral("Подключенный блок работает некорректно, рекомендуем заменить блок на новый"),
                             kBlockErrorHeader);
    } else if (!block->IsBad()) {
        CheckBlock();
    }
}

// ---- the health check ------------------------------------------------------------------------

bool TWorkSession::CheckBlock() {
    const IBlockPtr block = Block();
    if (!block->IsBad()) return true;
    const QString error = QStringLiteral("Ошибка");
    if (block->Status().Contains(bsBootError)) {
        GetLogger()->Warn(QStringLiteral("Блок неисправен"), {}, {kCheckBlockModule});
        fView.ShowPanelError(QStringLiteral("Блок неисправен!"), error);
        return false;
    }
    const QString firmwareID = block->Info()->FirmwareID();
    QString text;
    if (!firmwareID.isEmpty() && block->Status().Contains(bsRestartError)) {
        GetLogger()->Warn(QStringLiteral("В блоке неисправная прошивка: %s"), {firmwareID}, {kCheckBlockModule});
        text = Format(QStringLiteral("Прошивка \"%s\" скорее всего неисправна, рекомендуется выбрать другую прошивку для записи!"),
                      {firmwareID});
    } else if (!firmwareID.isEmpty()) {
        text = Format(QStringLiteral("В ходе программирования блока произошла ошибка, выберите прошивку для запуска нового "
                                     "процесса программирования! (прошивка в блоке: %s)"),
                      {firmwareID});
    } else {
        GetLogger()->Warn(QStringLiteral("В блоке отсутствует прошивка"), {}, {kCheckBlockModule});
        text = QStringLiteral("В блоке отсутствует прошивка, требуется выбрать прошивку для записи!");
    }
    fView.ShowPanelError(text, error);
    const QString header = QStringLiteral("Для продолжения работы необходимо записать в блок прошивку");
    // A selection withdrawn (the controller gone or replaced) asks nothing more.
    if (!AskPackage(text, header) && !fState.Withdrawn &&
        fView.AskYesNo(header + QStringLiteral(", хотите завершить работу с программой?"),
                       QStringLiteral("Подтверждение завершения работы")))
        fView.Quit();
    return false;
}

// ---- questions about the controller ---------------------------------------------------------------

TWorkSession::TWait TWorkSession::BeginAsk(TSessionWait aKind) {
    fState.Withdrawn = false;
    const TWait outer = std::exchange(fState.Wait, TWait{.Kind = aKind, .About = ConnectedController()});
    // The controller may have gone before the question opened: looked at
    // once it is open.
    QueueInMainThread([this] { CheckQuestionStillFits(); });
    return outer;
}

void TWorkSession::EndAsk(const TWait& aOuter) {
    fState.Wait = aOuter;
    RunLogged([this] { AfterWait(); }, kSessionModule);
}

bool TWorkSession::AskFirmware(const std::function<bool()>& aSelect) {
    // Set before: a package already read opens inside the selection.
    fState.Chosen = TChosen{.For = ConnectedController()};
    const bool chosen = Ask(aSelect);
    if (!chosen) fState.Chosen.reset();
    return chosen && !fState.Withdrawn;
}

bool TWorkSession::AskPackage(const QString& aText, const QString& aHeader) {
    return AskFirmware([&] { return fView.SelectPackage(aText, aHeader, 2); });
}

bool TWorkSession::SelectFirmware(const std::function<bool()>& aSelect) {
    const bool chosen = AskFirmware(aSelect);
    // No step of the workflow waits for its answer.
    fState.Withdrawn = false;
    return chosen;
}

void TWorkSession::CheckQuestionStillFits() {
    if (fState.Wait.Kind != TSessionWait::swQuestion || fState.Withdrawn || fState.Closing || !QuestionGoes()) return;
    fState.Withdrawn = true;
    GetLogger()->Info(Block()->ConnectionState() == TConnectionState::NotConnected
                          ? QStringLiteral("Вопрос о блоке закрыт: блок отключён")
                          : QStringLiteral("Вопрос о блоке закрыт: подключён другой блок"),
                      {}, {kSessionModule});
    fView.WithdrawQuestion();
}

// ---- decisions ------------------------------------------------------------------------------

std::optional<TBytes> TWorkSession::SureController() const {
    const IBlockPtr block = Block();
    if (!block->Connected() || !block->Known()) return std::nullopt;
    return ControllerKey().SerialNumber;
}

std::optional<TBytes> TWorkSession::ConnectedController() const {
    if (!Block()->Connected()) return std::nullopt;
    return ControllerKey().SerialNumber;
}

void TWorkSession::TakeOnSettled() {
    // What the link read before the run settled on the controller, nothing
    // took; a gap since leaves it held (an older generation takes nothing).
    if (fState.Run && fState.Run->Settled) Block()->TakeOn(fState.Run->Generation);
}

bool TWorkSession::PollsWhenSettled() const { return !fState.Closing && fState.Asked != TSessionAsked::saNothing; }

bool TWorkSession::RecordsWhenPolling() const { return fState.Asked == TSessionAsked::saRecording; }

bool TWorkSession::QuestionGoes() const {
    // A question asked while no controller was connected is about none.
    if (!fState.Wait.About) return false;
    // The port is gone (the cable pulled from the computer). A line without
    // an answer for a while (a lost reply, a restart) is no loss yet: the
    // link reads the controller again when it answers.
    if (Block()->ConnectionState() == TConnectionState::NotConnected) return true;
    // A record out of date says nothing yet: the link reads it again and
    // announces what it found.
    const std::optional<TBytes> sure = SureController();
    return sure && *sure != *fState.Wait.About;
}

TWorkSession::TWriteFit TWorkSession::WriteFits(const std::optional<TBytes>& aFor) const {
    const IBlockPtr block = Block();
    if (!aFor) return block->Connected() ? TWriteFit::wfNoneChosenFor : TWriteFit::wfWrite;
    if (block->ConnectionState() == TConnectionState::NotConnected) return TWriteFit::wfGone;
    const std::optional<TBytes> sure = SureController();
    if (!sure) return TWriteFit::wfReadAgain;
    return *sure == *aFor ? TWriteFit::wfWrite : TWriteFit::wfAnother;
}

void TWorkSession::ConnectionAsked() {
    if (fState.Asked == TSessionAsked::saNothing) fState.Asked = TSessionAsked::saPolling;
}

void TWorkSession::PollAsAsked() {
    // A recording the technician stopped is not taken up again by polling
    // he did not ask to record: it waits, in its file, for "Запись".
    if (HistoryEnabled() && !RecordsWhenPolling()) {
        PauseRecordingTime();
        SetHistoryEnabled(false);
    }
    WorkProcessStart();
}

// ---- the connect workflow ----------------------------------------------------------------------

TWorkSession::TControllerKey TWorkSession::ControllerKey() const {
    const IBlockPtr block = Block();
    const TBlockInfoData info = block->Info()->Snapshot();
    const TBytes serial = TCustomBlockInfo::SerialNumberOf(info.Data).ToBytes();
    return {.SerialNumber = serial,
            .ClientID = info.ClientID,
            .FirmwareID = info.FirmwareID,
            .Channels = info.Channels,
            .Status = block->Status(),
            .Mode = block->BlockMode()};
}

bool TWorkSession::DoBlockConnected() {
    if (fState.Closing) return false;
    const IBlockPtr block = Block();
    fBlockConnected = block->Connected();
    // Noted before the record is read: a gap after it leaves the controller
    // held by the link (TakeOn with an older generation does nothing).
    const uint32_t generation = block->Generation();
    // What the controller said before it restarted or was lost is never
    // acted on: the link reads it anew, and the workflow runs again then.
    if (fBlockConnected && !SureController()) {
        ReadControllerAgain();
        return false;
    }
    // Read again and found the same (a reply lost on the line, a restart
    // that changed nothing, the line lost and back): the workflow ran for
    // it, and what was answered stays answered.
    const TControllerKey controller = ControllerKey();
    if (fState.Run && fState.Run->Controller == controller && fState.Run->ChangesTaken == *fChangesTaken) {
        fState.Run->Generation = generation;
        return RunGoesOn();
    }
    // A package chosen for the controller of the run before is not
    // programmed into another.
    if (fState.Run && fState.Run->Chosen && fState.Run->Controller.SerialNumber != controller.SerialNumber)
        SayNotProgrammed(fState.Run->Chosen, TWriteFit::wfAnother);
    fState.Run = TWorkflowRun{.Controller = controller, .ChangesTaken = *fChangesTaken, .Generation = generation};
    // A controller that came back other than it was polled (another package
    // or none, another client, a fault) is not polled on with what it was.
    const bool polling = ConnectWorkflow();
    if (!polling && WorkProcesses()->IsStarted()) RunLogged([this] { WorkProcessStop(); }, kSessionModule);
    // A question withdrawn was never answered: the controller is asked
    // anew when it comes.
    if (std::exchange(fState.Withdrawn, false)) ForgetRun();
    return polling;
}

bool TWorkSession::RunGoesOn() {
    TakeOnSettled();
    // A package chosen meanwhile is programmed now.
    if (const IFirmwarePtr chosen = std::exchange(fState.Run->Chosen, nullptr)) {
        OpenSelectedFirmware(chosen);
        return Polling();
    }
    if (!std::exchange(fState.Run->Lost, false)) return Polling();
    // Back after a loss: said, and polled again when it was polled, unless
    // the technician stopped it.
    SayArrival(false);
    if (fState.Run->Settled && PollsWhenSettled() && !Polling()) {
        fView.HidePanel();
        PollAsAsked();
    }
    return Polling();
}

void TWorkSession::SayArrival(bool aNewConnection) {
    const IBlockPtr block = Block();
    const auto info = block->Info();
    fView.Message(TSessionMsgKind::smInfo,
                  aNewConnection ? QStringLiteral("Новое подключение") : QStringLiteral("Восстановлено соединение с блоком"),
                  Format(QStringLiteral("Режим: %s\rБлок: %s\rПрошивка: %s\rVIN: %s"),
                         {BlockModeToString(block->BlockMode()), info->DisplayText(), OrNotSet(info->FirmwareID()),
                          OrNotSet(info->ClientID())}));
}

bool TWorkSession::ConnectWorkflow() {
    const IBlockPtr block = Block();
    try {
        const auto info = block->Info();
        const QString serial = info->SerialNumber().ToString();
        fServices.SysVars()->NewOrUpdate(kSysVarSN, serial);
        if (!CheckBlock()) return false;

        const QString firmwareID = info->FirmwareID();
        if (firmwareID.isEmpty()) {
            const QString text = QStringLiteral("Для продолжения работы необходимо выбрать и записать в блок прошивку");
            const QString header = QStringLiteral("В блоке отсутствует прошивка");
            if (!AskPackage(text, header) && !fState.Withdrawn) fView.ShowPanelError(text, header);
            return false;
        }
        if (!Firmware() || firmwareID.toUpper() != Firmware()->Props()->ID().toUpper()) {
            LoadReportedFirmware(firmwareID);
            return false;
        }

        const auto clients = Clients();
        if (!clients) throw Exception(QStringLiteral("Архив клиентов не открыт!"));
        const IClientPtr archive = clients->FindClientBySerialNumber(serial);
        const bool newConnection = !(archive && archive == CurrentClient());
        SayArrival(newConnection);
        // Another controller starts clean, as after a first connection: what
        // was recorded of the one before is saved into its own client's file.
        if (newConnection && CurrentClient()) StartAnew();
        // A controller whose identifier is not its client's (it took another
        // while away) is identified again too.
        if (newConnection || !CurrentClient() || !archive || info->ClientID().isEmpty() ||
            info->ClientID() != CurrentClient()->ClientID())
            if (!IdentifyClient()) return false;
        fServices.SysVars()->NewOrUpdate(kSysVarClientID, CurrentClient() ? CurrentClient()->ClientID() : QString());

        if (!Firmware()) return false;
        // The mode changes while the controller restarts, and a change that
        // comes back to where it was goes unannounced: the run is kept with
        // the mode it acted on, and out of work mode the controller is read
        // again once asked to switch, so that a run for it in work mode follows.
        const TBlockMode mode = block->BlockMode();
        if (fState.Run) fState.Run->Controller.Mode = mode;
        if (mode == bmLoader) {
            GetLogger()->Warn(QStringLiteral("Блок в режиме загрузчика - попытка перевода блока в рабочий режим."), {},
                              {kSessionModule});
            block->SetBlockMode(bmWork);
        }
        if (mode != bmWork) {
            ReadControllerAgain();
            return false;
        }
        fView.HidePanel();
        if (fState.Run) fState.Run->Settled = true;
        TakeOnSettled();
        // The technician's stop holds until he asks for polling.
        if (!PollsWhenSettled()) {
            GetLogger()->Info(QStringLiteral("Опрос блока не начат: остановлен по команде \"Остановить\""), {}, {kSessionModule});
            return false;
        }
        PollAsAsked();
        return true;
    } catch (const std::exception& e) {
        ShowConnectError(ExceptionMessage(e));
        return false;
    }
}

void TWorkSession::StartAnew() {
    // A recording asked for was the client's before: this one polls as at a
    // first connection. A stop holds.
    if (fState.Asked == TSessionAsked::saRecording) fState.Asked = TSessionAsked::saPolling;
    WorkProcessStop();
    if (HistoryEnabled()) SaveRecording();
    SetHistoryEnabled(false);
    DropJournal();
    fServices.InitHistory();
    // The settings are read again from the controller now connected; what
    // the one before said is no value of this one's.
    fPendingRestore.SetValue(std::nullopt);
    for (const ISensorPtr& sensor : fServices.Sensors()->ToArray()) sensor->Init(true);
    for (const IParameterPtr& parameter : fServices.Parameters()->ToArray()) parameter->Init();
    ForgetRestoreTexts();
    // Its settings count as read only once it has answered for them.
    fReadRestoreSensors.SetValue({});
}

void TWorkSession::ShowConnectError(const QString& aText) {
    GetLogger()->Error(QStringLiteral("%s"), {aText}, {kSessionModule});
    fView.ShowPanelError(Format(QStringLiteral("При соединении с блоком возникла ошибка: %s"), {aText}),
                         QStringLiteral("Ошибка проверки соединения с блоком"));
}

void TWorkSession::LoadReportedFirmware(const QString& aFirmwareID) {
    const QString header = QStringLiteral("Не удалось загрузить прошивку");
    const auto failed = [this, aFirmwareID, header](int32_t aCode, const QString& aText) {
        if (aCode == 404)
            fView.ShowPanelError(Format(QStringLiteral("В блоке записана прошивка %s, на Вашем компьютере эта прошивка "
                                                       "отсутствует.\rПолучите её у поставщика блока (или обновите "
                                                       "программу) либо выберите и запишите в блок другую прошивку."),
                                        {aFirmwareID}),
                                 header);
        else
            fView.ShowPanelError(Format(QStringLiteral("При загрузке прошивки \"%s\" возникла ошибка: %s"), {aFirmwareID, aText}),
                                 header);
    };
    try {
        // The workflow goes on as a connection step of its own, so that a
        // change of the connection meanwhile waits for it; unless another
        // controller has had a run since.
        const std::optional<TControllerKey> controller = fState.Run ? std::optional(fState.Run->Controller) : std::nullopt;
        fView.LoadPackage(
            aFirmwareID,
            [this, controller] {
                if (fState.Run && controller && fState.Run->Controller == *controller) ForgetRun();
                RunCheckedStep();
            },
            failed);
    } catch (const std::exception& e) {
        failed(500, ExceptionMessage(e));
    }
}

bool TWorkSession::IdentifyClient() {
    const IBlockPtr block = Block();
    const auto info = block->Info();
    const QString serial = info->SerialNumber().ToString();
    const QString connectedID = info->ClientID();
    const auto clients = Clients();
    const std::optional<TIdentityAnswer> answer = Ask([&] { return fView.AskIdentity({connectedID, serial, CurrentClient()}); });
    // Withdrawn: the controller it was about is gone or replaced.
    if (fState.Withdrawn) return false;
    if (!answer) {
        // The technician's choice, no error: the work waits for him.
        const QString text = QStringLiteral("Идентификация клиента отменена: не выбран ни один из предложенных вариантов.\r"
                                            "Работа с блоком продолжится после идентификации клиента "
                                            "(«Обновить подключение»).");
        fView.ShowPanelInfo(text, kIdentityCancelledHeader);
        fView.Message(TSessionMsgKind::smInfo, kIdentityCancelledHeader, text);
        return false;
    }
    IClientPtr client = answer->Client;
    if (answer->UseRestorePoint) {
        if (!answer->RestorePoint) throw Exception(QStringLiteral("Точка доступа не выбрана!"));
        RestoreBlock(answer->RestorePoint);
        return false;
    }
    if (answer->NewClientID) {
        const QString entered = answer->EnteredClientID;
        NeedWritableArchive(Format(QStringLiteral("Клиент «%s» не записан в архив"), {entered}));
        if (answer->UseConnectedSerialNumber) clients->NewClient(entered, serial, true);
        else if (client && !client->RenameClientID(entered)) throw Exception(kRenameFailed);
        WriteClientID(entered);
        return false;
    }
    if (answer->UseArchiveClientID) {
        if (!client) throw Exception(kNotInArchive);
        WriteClientID(client->ClientID());
        return false;
    }
    if (answer->UseConnectedClientID) {
        if (!client) throw Exception(kNotInArchive);
        NeedWritableArchive(Format(QStringLiteral("Клиент «%s» не переименован в архиве"), {client->ClientID()}));
        if (!client->RenameClientID(connectedID)) throw Exception(kRenameFailed);
    } else if (answer->UseConnectedSerialNumber) {
        if (!client) throw Exception(kNotInArchive);
        NeedWritableArchive(Format(QStringLiteral("Серийный номер клиента «%s» не записан в архив"), {client->ClientID()}));
        client->SetSerialNumber(serial);
    } else if (!client) {
        NeedWritableArchive(Format(QStringLiteral("Клиент «%s» не записан в архив"), {connectedID}));
        client = clients->NewClient(connectedID, serial, true);
    }
    fView.SetClient(client);
    return true;
}

namespace {

// Writes the client identifier as the connection does, and counts the write
// once the controller has taken it and been read again, before the
// connection announces that.
class TSessionClientIDRequest : public TWriteClientIDRequest {
public:
    TSessionClientIDRequest(const QString& aClientID, std::shared_ptr<std::atomic<uint32_t>> aTaken)
        : TWriteClientIDRequest(aClientID), fTaken(std::move(aTaken)) {}
    void Execute(const std::shared_ptr<IBlockOperate>& aBlockOp) override {
        TWriteClientIDRequest::Execute(aBlockOp);
        ++*fTaken;
    }

private:
    std::shared_ptr<std::atomic<uint32_t>> fTaken;
};

} // namespace

// The controller may take the identifier by restarting; the workflow runs
// again once its information has been read after the write, whatever it
// says then (a step that comes before still meets the controller it ran for).
void TWorkSession::WriteClientID(const QString& aClientID) {
    Block()->Request(std::make_shared<TSessionClientIDRequest>(aClientID, fChangesTaken));
}

// ---- the disconnect step --------------------------------------------------------------------

void TWorkSession::SayDisconnected() {
    fView.Message(TSessionMsgKind::smWarning, QStringLiteral("Блок отключён"), ConnectionStateToString(Block()->ConnectionState()),
                  TSessionMsgPlace::spConnectButton);
}

void TWorkSession::BlockDisconnected() {
    const IBlockPtr block = Block();
    const bool connected = block->Connected();
    // The run is kept: the same controller back goes on as it was, and what
    // was answered for it stays answered; another one is a new connection.
    if (!connected && fBlockConnected) {
        SayDisconnected();
        if (fState.Run) fState.Run->Lost = true;
    }
    fBlockConnected = connected;
    WorkProcessStop();
    fView.StateChanged();
}

// ---- the client identifier ------------------------------------------------------------------

void TWorkSession::ClientIDChanged() {
    const IClientPtr client = CurrentClient();
    const IBlockPtr block = Block();
    if (!client || !block->Connected()) return;
    const ISysVarPtr var = fServices.SysVars()->FindByName(kSysVarClientID);
    const QString id = var ? var->Value() : QString();
    if (id == client->ClientID()) return;
    // The old value comes back once this change has been delivered.
    const auto restore = [this] {
        QueueInMainThread([this] {
            fServices.SysVars()->NewOrUpdate(kSysVarClientID, CurrentClient() ? CurrentClient()->ClientID() : QString());
        });
    };
    const auto clients = Clients();
    const IClientPtr other = clients ? clients->FindClientByClientID(id) : nullptr;
    if (other && other != client) {
        fView.Message(TSessionMsgKind::smError, QStringLiteral("Ошибка"),
                      QStringLiteral("Блок с идентификатором \"") + id + QStringLiteral("\" уже существует, введите другой идентификатор!"));
        restore();
        return;
    }
    WorkProcessStop();
    bool renamed = false;
    try {
        renamed = client->RenameClientID(id);
    } catch (const std::exception& e) {
        GetLogger()->Error(QStringLiteral("%s"), {ExceptionMessage(e)}, {kSessionModule});
    }
    if (renamed) {
        WriteClientID(id);
    } else {
        fView.Message(TSessionMsgKind::smError, QStringLiteral("Ошибка"),
                      QStringLiteral("Не удалось сменить идентификатор блока на \"") + id + QStringLiteral("\"!"));
        restore();
    }
    fView.StateChanged();
}

// ---- programming a chosen package --------------------------------------------------------------

void TWorkSession::SayNotProgrammed(const IFirmwarePtr& aFirmware, TWriteFit aFit) {
    const QString id = aFirmware->Props()->ID();
    QString text;
    switch (aFit) {
    case TWriteFit::wfAnother:
        text = Format(QStringLiteral("Прошивка \"%s\" была выбрана для блока, который заменён другим; подключённый блок не "
                                     "программируется."),
                      {id});
        break;
    case TWriteFit::wfGone:
        text = Format(QStringLiteral("Прошивка \"%s\" была выбрана для блока, который отключён; прошивка не записана и не "
                                     "открыта."),
                      {id});
        break;
    default:
        text = Format(QStringLiteral("Прошивка \"%s\" была выбрана, когда блок не был подключён; подключённый блок не "
                                     "программируется."),
                      {id});
        break;
    }
    GetLogger()->Warn(QStringLiteral("%s"), {text}, {kSessionModule});
    fView.Message(TSessionMsgKind::smWarning, QStringLiteral("Прошивка не записана"), text);
}

bool TWorkSession::OpenSelectedFirmware(const IFirmwarePtr& aFirmware) {
    const IBlockPtr block = Block();
    // A package chosen in a selection goes only into the controller it was
    // chosen for: one that went, or another there now, is not programmed.
    const std::optional<TChosen> chosen = std::exchange(fState.Chosen, std::nullopt);
    if (fState.Closing) return false;
    const TWriteFit fit = chosen ? WriteFits(chosen->For) : TWriteFit::wfWrite;
    if (fit == TWriteFit::wfAnother || fit == TWriteFit::wfGone || fit == TWriteFit::wfNoneChosenFor) {
        SayNotProgrammed(aFirmware, fit);
        return false;
    }
    // The controller restarted or a reply was lost while the package was
    // chosen: nothing is programmed on what it said before. It is read
    // again; found the same, the package is programmed then, found changed,
    // the workflow decides anew on what it says.
    if (fit == TWriteFit::wfReadAgain || (block->Connected() && !SureController())) {
        GetLogger()->Warn(QStringLiteral("Прошивка \"%s\" будет записана, когда сведения о блоке будут прочитаны заново"),
                          {aFirmware->Props()->ID()}, {kSessionModule});
        const bool forTheRun = fState.Run && (!chosen || !chosen->For || fState.Run->Controller.SerialNumber == *chosen->For);
        if (forTheRun) fState.Run->Chosen = aFirmware;
        ReadControllerAgain();
        return fState.Run.has_value();
    }
    if (!block->Connected() && !block->IsBad()) {
        fView.LoadPackage(aFirmware->Props()->ID(), {}, {});
        return true;
    }
    WorkProcessStop();
    fView.StateChanged();
    const bool force = block->IsBad() && !block->Info()->FirmwareID().isEmpty();
    bool done = false;
    {
        // Connection steps wait for its end, as it runs its own event loop.
        const TWait outer = std::exchange(fState.Wait, TWait{.Kind = TSessionWait::swProgramming, .About = ConnectedController()});
        TStepEnd end{[this, outer] { fState.Wait = outer; }};
        done = fView.ProgramPackage(aFirmware, force);
    }
    if (fState.Closing) return done;
    // The window has shown the port's error; what it means for the work
    // is said once, and no selection opens while no controller answers.
    if (!done && !block->Connected())
        fView.ShowPanelError(QStringLiteral("Связь с блоком потеряна во время программирования, прошивка в блок не "
                                            "записана.\rПроверьте подключение кабеля блока и запишите прошивку снова "
                                            "после подключения к блоку."),
                             QStringLiteral("Ошибка программирования"));
    // What the connection did meanwhile is handled now; a programmed
    // controller is a new one to the workflow, polled as asked for.
    if (done) {
        ForgetRun();
        ConnectionAsked();
    }
    if (done || fMissedState || fMissedRestart) RunCheckedStep();
    fView.StateChanged();
    return done;
}

} // namespace dunel

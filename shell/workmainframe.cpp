// The work tab: its making, its actions, the connection and the steps run
// when the controller connects, disconnects or restarts, and the client
// identification. Measuring, recording and restore points are in
// workrecording.cpp.

#include "shell/workmainframe.h"

#include "block/blockmain.h"
#include "block/newblocksensors.h"
#include "block/requestcommands.h"
#include "block/ui/findcomportdialog.h"
#include "block/ui/firmwareprogform.h"
#include "block/workprocess.h"
#include "clients/ui/identityform.h"
#include "clients/ui/restorepointsframe.h"
#include "controls/formmsg.h"
#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/timer.h"
#include "foundation/ui/formutils.h"
#include "foundation/ui/guard.h"
#include "foundation/waiting.h"
#include "foundation/xml/xmlnodes.h"
#include "generics/collections/registrylookup.h"
#include "orn/model/sysvars.h"
#include "shell/desktop.h"
#include "shell/dev/workprocesseditform.h"

#include <QAction>
#include <QFileInfo>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QToolBar>

namespace dunel {

namespace {

const QString kWorkTabModule = QStringLiteral("WorkMainFrame");
const QString kCheckBlockModule = QStringLiteral("CheckBlock");
const QString kBlockNode = QStringLiteral("block");
const QString kPortName = QStringLiteral("PortName");
const QString kCryptIndex = QStringLiteral("CryptIndex");
const QString kRemoteURL = QStringLiteral("RemoteURL");
const QString kBlockConnTimer = QStringLiteral("block_conn");
const QString kBlockErrorHeader = QStringLiteral("Ошибка при работе с блоком");
const QString kIdentityErrorHeader = QStringLiteral("Ошибка идентификации клиента");
const QString kNotInArchive = QStringLiteral("Клиент не найден в архиве!");
const QString kRenameFailed = QStringLiteral("Не удалось переименовать идентификатор в архиве!");

TTabOptions WorkTabOptions(const TWorkMainFrameOptions& aOptions) {
    std::shared_ptr<IBlockOperate> session = aOptions.BlockOperate;
    if (!session) session = std::make_shared<TNewBlockOperate>();
    return TTabOptions{.WorkMode = wmWork, .Connection = std::make_shared<TBlock>(std::move(session)), .Clock = aOptions.Clock};
}

QString OrNotSet(const QString& aText) { return aText.isEmpty() ? QStringLiteral("не задано") : aText; }

// The connect button's pictures: a plug whose colour tells the state.
QIcon ConnectIcon(TConnectionState aState, int aSize) {
    QPixmap pixmap(aSize, aSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = aState == TConnectionState::BlockConnected ? QColor(0x2E, 0x9E, 0x44)
                         : aState == TConnectionState::LineConnected ? QColor(0xE0, 0x8E, 0x0B)
                                                                     : QColor(0x9A, 0x9A, 0x9A);
    const qreal s = aSize;
    painter.setPen(QPen(color, std::max<qreal>(1.5, s / 12)));
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(s * 0.25, s * 0.3, s * 0.5, s * 0.35), s * 0.06, s * 0.06);
    painter.drawLine(QPointF(s * 0.38, s * 0.12), QPointF(s * 0.38, s * 0.3));
    painter.drawLine(QPointF(s * 0.62, s * 0.12), QPointF(s * 0.62, s * 0.3));
    painter.drawLine(QPointF(s * 0.5, s * 0.65), QPointF(s * 0.5, s * 0.9));
    return QIcon(pixmap);
}

} // namespace

// ---- the connect button ----------------------------------------------------------------

void TBlockConnectButton::SetSpinning(bool aValue) {
    if (fSpinning == aValue) return;
    fSpinning = aValue;
    update();
}

void TBlockConnectButton::Turn() {
    fAngle -= 30;
    if (fAngle <= 0) fAngle = 360;
    update();
}

void TBlockConnectButton::paintEvent(QPaintEvent* aEvent) {
    QToolButton::paintEvent(aEvent);
    if (!fSpinning) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    constexpr int kPen = 3;
    painter.setPen(QPen(Qt::black, kPen));
    const int side = height();
    const QPointF center(side / 2.0, side / 2.0);
    for (const double radius : {side / 2.0 - kPen, side / 3.0 - kPen}) {
        if (radius <= 0) continue;
        const QRectF arc(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
        for (const int start : {fAngle, fAngle + 180}) painter.drawArc(arc, start * 16, 65 * 16);
    }
}

// ---- life ------------------------------------------------------------------------------

TWorkMainFrame::TWorkMainFrame(QWidget* aOwner, TWorkMainFrameOptions aOptions)
    : TCustomMainFrame(aOwner, WorkTabOptions(aOptions)) {
    setObjectName(QStringLiteral("TWorkMainFrame"));
    CreateWorkActions();
    // The connection's and the work processes' events come from their
    // threads; every handler hands its work to the main thread.
    const IBlockPtr block = Block();
    const auto blockSubscription = block->Events()->SubscribeFunc(
        fWorkSubscriber, [this](const IEventPtr<IBlock>& aEvent) { BlockEvent(aEvent); }, {}, TCallType::Sync);
    fWorkUnsubscribe.push_back([block, blockSubscription] { block->Events()->Unsubscribe(blockSubscription); });
    const auto processes = WorkProcesses();
    const auto processSubscription = processes->Events()->SubscribeFunc(
        fWorkSubscriber, [this](const IEventPtr<IWorkProcesses>& aEvent) { WorkProcessesEvent(aEvent); }, {}, TCallType::Sync);
    fWorkUnsubscribe.push_back([processes, processSubscription] { processes->Events()->Unsubscribe(processSubscription); });
    UpdateCaption();
    EnDis();
}

TWorkMainFrame::~TWorkMainFrame() {
    // No handler runs any more (a running one is waited for); the work
    // processes stop and the connection closes before the base goes.
    for (const auto& unsubscribe : fWorkUnsubscribe) RunGuarded(unsubscribe, kWorkTabModule, TGuardShow::LogOnly);
    fWorkUnsubscribe.clear();
    UnsubscribeRestoreSensors();
    fWorkSubscriber.reset();
    RunGuarded([this] {
        WorkProcesses()->StopAll();
        StopReceiveWaiting();
        Timer()->Cancel(kBlockConnTimer);
    }, kWorkTabModule, TGuardShow::LogOnly);
    // The save that follows the end of the last process is dropped while
    // the tab goes: a recording is saved here, as stopping saves it.
    RunGuarded([this] {
        if (HistoryEnabled()) SaveRecording();
    }, kWorkTabModule, TGuardShow::LogOnly);
    RunGuarded([this] { Block()->Disconnect(); }, kWorkTabModule, TGuardShow::LogOnly);
}

IBlockPtr TWorkMainFrame::Block() const { return const_cast<TWorkMainFrame*>(this)->Services().Connection(); }

std::shared_ptr<TWorkProcesses> TWorkMainFrame::WorkProcesses() const {
    return const_cast<TWorkMainFrame*>(this)->Services().WorkProcesses();
}

// ---- actions ---------------------------------------------------------------------------

void TWorkMainFrame::CreateWorkActions() {
    const auto make = [this](QAction*& aField, const char* aName, const QString& aCaption, std::function<void()> aHandler) {
        aField = new QAction(aCaption, this);
        aField->setObjectName(QString::fromLatin1(aName));
        if (aHandler)
            connect(aField, &QAction::triggered, this,
                    Guarded([handler = std::move(aHandler)](bool) { handler(); }, kWorkTabModule));
    };
    TWorkMainFrameActions& a = fWorkActions;
    make(a.aBlockConnect, "aBlockConnect", QStringLiteral("Подключиться к блоку..."), [this] { BlockConnect(); });
    make(a.aBlockReconnect, "aBlockReconnect", QStringLiteral("Обновить подключение"), [this] {
        if (Block()->Connected()) RunCheckedStep();
    });
    make(a.aRestoreBlock, "aRestoreBlock", QStringLiteral("Восстановить блок"), [this] { RestoreBlockFromArchive(); });
    make(a.aWorkProcessStart, "aWorkProcessStart", QStringLiteral("Получать данные"), [this] { StartReceiving(); });
    make(a.aWorkProcessStop, "aWorkProcessStop", QStringLiteral("Остановить"), [this] { StopReceiving(); });
    make(a.aWorkProcessRecord, "aWorkProcessRecord", QStringLiteral("Включить запись"), [this] { StartRecording(); });
    make(a.aWorkProcessRecordNewFile, "aWorkProcessRecordNewFile", QStringLiteral("Новый файл"), [this] { RecordNewFile(); });
    make(a.aWorkFirmwareProg, "aWorkFirmwareProg", QStringLiteral("Записать прошивку в блок"), [this] {
        const bool started = WorkProcesses()->IsStarted();
        WorkProcessStop();
        AddInfoMsg(QStringLiteral("Программирование"), QStringLiteral("Программирование не готово"), msmBalloon);
        if (started) WorkProcessStart();
        EnDis();
    });
    make(a.actRequestInfoOnCheckConnection, "actRequestInfoOnCheckConnection",
         QStringLiteral("Периодический опрос блока для проверки соединения"),
         [] { throw Exception(QStringLiteral("Функции разработчика не доступны!")); });
    make(a.actBlockTestReadOsc, "actBlockTestReadOsc", QString(), [this] {
        Block()->Request(commands::TSendCommandRequest::Create(16, TBytes{0, 50}, {}));
    });
    make(a.aBlockConnectRemote, "aBlockConnectRemote", QStringLiteral("Подключиться к блоку через интернет..."), {});
    for (QAction* action : {a.aWorkProcessStart, a.aWorkProcessStop, a.aWorkProcessRecord}) action->setCheckable(true);
    a.actRequestInfoOnCheckConnection->setCheckable(true);

    fConnectButton = new TBlockConnectButton(ToolBar());
    fConnectButton->setObjectName(QStringLiteral("tbBlockConnect"));
    fConnectButton->setDefaultAction(a.aBlockConnect);
    fConnectButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    fConnectButton->setAutoRaise(true);
    ToolBar()->insertWidget(ToolBar()->actions().value(0), fConnectButton);
    ToolBar()->addSeparator();
    for (QAction* action : {a.aWorkProcessStart, a.aWorkProcessStop, a.aWorkProcessRecord, a.aWorkProcessRecordNewFile}) {
        ToolBar()->addAction(action);
        if (auto* button = qobject_cast<QToolButton*>(ToolBar()->widgetForAction(action)))
            button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    }

    QMenu* menu = ActionsMenu();
    QAction* first = menu->actions().value(0);
    for (QAction* action : {a.aBlockConnect, a.aBlockReconnect, a.aRestoreBlock, a.aWorkFirmwareProg})
        menu->insertAction(first, action);
    menu->insertSeparator(first);
    QMenu* dev = DevGroupMenu();
    dev->addSeparator();
    QAction* edit = dev->addAction(QStringLiteral("Рабочий процесс"));
    edit->setObjectName(QStringLiteral("actWorkProcessEdit"));
    connect(edit, &QAction::triggered, this, Guarded([this](bool) { ShowWorkProcessEditForm(this, &InterfaceContainer()); }, kWorkTabModule));
    dev->addAction(a.actRequestInfoOnCheckConnection);
    dev->addAction(a.actBlockTestReadOsc);
}

QString TWorkMainFrame::GetCaptionText() {
    QString text = QStringLiteral("Блок");
    if (const auto modified = FirmwareModified(); modified && modified->Value()) text += u'*';
    return text;
}

void TWorkMainFrame::EnDis() {
    if (Closing() || !fConnectButton) return;
    const TWorkMainFrameActions& a = fWorkActions;
    a.aWorkProcessRecord->setText(RecordCaption());
    UpdateBlockConnect();
    const bool ready = CurrentClient() && Firmware();
    for (QAction* action : {a.aWorkProcessStart, a.aWorkProcessStop, a.aWorkProcessRecord, a.aWorkProcessRecordNewFile})
        action->setEnabled(ready);
    const bool started = WorkProcesses()->IsStarted();
    const bool recording = HistoryEnabled();
    a.aWorkProcessStop->setChecked(!started);
    a.aWorkProcessRecord->setChecked(started && recording);
    a.aWorkProcessStart->setChecked(started && !recording);
    a.aWorkFirmwareProg->setEnabled(Block()->Connected());
}

void TWorkMainFrame::UpdateBlockConnect() {
    const IBlockPtr block = Block();
    const QString port = block->ConnectionInfo()->GetValue(kPortName);
    // A device path shows its name only ("ttyUSB0"); the hint holds it whole.
    fWorkActions.aBlockConnect->setText(port.startsWith(u'/') ? QFileInfo(port).fileName() : port);
    const TConnectionState state = block->ConnectionState();
    const int size = std::max(ToolBar()->iconSize().height(), 16);
    fWorkActions.aBlockConnect->setIcon(ConnectIcon(state, size));
    QString suffix;
    switch (state) {
    case TConnectionState::NotConnected: suffix = QStringLiteral("кабель не подключён"); break;
    case TConnectionState::LineConnected: suffix = QStringLiteral("выполняется поиск блока..."); break;
    case TConnectionState::BlockConnected: suffix = QStringLiteral("блок подключён"); break;
    }
    fWorkActions.aBlockConnect->setToolTip(port + QStringLiteral(" - ") + suffix);
    const bool searching = state == TConnectionState::LineConnected;
    fConnectButton->SetSpinning(searching);
    if (searching) {
        if (!Timer()->Exists(kBlockConnTimer))
            Timer()->Run(kBlockConnTimer, [button = QPointer<TBlockConnectButton>(fConnectButton)] {
                if (button) button->Turn();
            }, 100, true);
    } else {
        Timer()->Cancel(kBlockConnTimer);
    }
}

// ---- the desktop -------------------------------------------------------------------------

void TWorkMainFrame::DoDesktopLoad() {
    const ILyxXmlNodePtr node = LoadDesktopNode();
    if (!node || !node->GetNodeByPath(kBlockNode + QStringLiteral("/") + kPortName)) return;
    const IBlockPtr block = Block();
    block->ConnectionInfo()->SetValue(kPortName, node->GetValueByPath(kBlockNode + QStringLiteral("/") + kPortName));
    fPortChosen = true;
    bool ok = false;
    const int index = node->GetValueByPath(kBlockNode + QStringLiteral("/ci")).trimmed().toInt(&ok);
    block->ConnectionInfo()->SetValue(kCryptIndex, QString::number(ok ? index : 0));
    block->Connect();
}

void TWorkMainFrame::DoDesktopSave(const ILyxXmlNodePtr& aNode) {
    // A tab that never had a port has nothing to write.
    if (!fPortChosen) return;
    const auto info = Block()->ConnectionInfo();
    const ILyxXmlNodePtr node = aNode->ChildNodes()->GetItems(kBlockNode);
    node->ChildNodes()->GetItems(kPortName)->SetText(info->GetValue(kPortName));
    // Set only when the port came from the desktop.
    QString index;
    info->TryGetValue(kCryptIndex, index);
    node->ChildNodes()->GetItems(QStringLiteral("ci"))->SetText(index.isEmpty() ? QStringLiteral("0") : index);
}

// ---- the connect dialog --------------------------------------------------------------------

void TWorkMainFrame::BlockConnect() {
    WorkProcessStop();
    const IBlockPtr block = Block();
    const QString port = block->Connected() ? block->ConnectionInfo()->GetValue(kPortName) : QString();
    block->Disconnect();
    EnDis();
    auto* dialog = new TFindComPortDialog(this);
    dialog->setWindowTitle(QStringLiteral("Подключение к блоку"));
    const auto desktop = Desktop();
    const ILyxXmlNodePtr layout = desktop ? desktop->GetXMLNode(QStringLiteral("BlockFind")) : nullptr;
    if (layout) dialog->DesktopLoad(layout);
    dialog->SetBlockPortName(port);
    const auto release = [&] {
        if (layout) dialog->DesktopSave(layout);
        dialog->FutureFree();
        EnDis();
    };
    try {
        if (dialog->Execute()) {
            if (dialog->BlockFounded() && dialog->IsRemote()) block->ConnectionInfo()->SetValue(kRemoteURL, dialog->RemoteAddress());
            if (!dialog->BlockPortName().isEmpty()) {
                block->ConnectionInfo()->SetValue(kPortName, dialog->BlockPortName());
                fPortChosen = true;
            }
            block->Connect();
        }
    } catch (...) {
        release();
        throw;
    }
    release();
}

// ---- connection events ------------------------------------------------------------------------

void TWorkMainFrame::BlockEvent(const IEventPtr<IBlock>& aEvent) {
    switch (aEvent->Code()) {
    case EVENT_CODE_MESSAGE: {
        const auto message = std::dynamic_pointer_cast<TMessageEvent<IBlock>>(aEvent);
        const QString text = message ? message->Text() : QString();
        InMainThread([this, text] {
            EnDis();
            AddErrorMsg(kBlockErrorHeader, text, msmBalloon);
        });
        break;
    }
    case EVENT_CODE_CONNECTION_CHANGED:
        if (BeginCheck()) InMainThread([this] { RunConnectionStep(); });
        else fMissedState = true;
        break;
    case EVENT_CODE_BLOCK_RESTARTED: {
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

bool TWorkMainFrame::BeginCheck() {
    return fCheckingBlock.Access([](bool& aValue) {
        if (aValue) return false;
        aValue = true;
        return true;
    });
}

void TWorkMainFrame::RunCheckedStep() {
    if (BeginCheck()) RunConnectionStep();
    else fMissedState = true;
}

void TWorkMainFrame::RunConnectionStep() {
    fMissedState = false;
    const bool connected = Block()->Connected();
    // The step is over whatever it raises; the next one may then run.
    struct TEnd {
        TWorkMainFrame* Self;
        ~TEnd() { RunGuarded([this] { Self->EndCheck(); }, kWorkTabModule, TGuardShow::LogOnly); }
    } end{this};
    fHandledConnected = connected;
    if (connected) {
        DoBlockConnected();
        EnDis();
    } else {
        BlockDisconnected();
    }
}

void TWorkMainFrame::RunRestartStep() {
    fMissedRestart = false;
    struct TEnd {
        TWorkMainFrame* Self;
        ~TEnd() { RunGuarded([this] { Self->EndCheck(); }, kWorkTabModule, TGuardShow::LogOnly); }
    } end{this};
    RestartAnalysis();
}

void TWorkMainFrame::EndCheck() {
    fCheckingBlock.SetValue(false);
    if (Closing()) return;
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

void TWorkMainFrame::RestartAnalysis() {
    const IBlockPtr block = Block();
    const TBlockRestartData data = block->Info()->BlockRestartData();
    if (data.Code == 30) {
        ShowPanelDialogError(QStringLiteral("Текущая прошивка блока работает неправильно, рекомендуется перепрошить блок или "
                                            "выбрать другую прошивку.\r\rВНИМАНИЕ! Нарушения в работе блока могут возникать "
                                            "из-за некачественного подключения высоковольтных проводов.\rРекомендуется "
                                            "выполнить проверку подключения высоковольтных проводов."),
                             kBlockErrorHeader);
    } else if (data.Code == 31) {
        ShowPanelDialogError(QStringLiteral("Подключенный блок работает некорректно, рекомендуем заменить блок на новый"),
                             kBlockErrorHeader);
    } else if (!block->IsBad()) {
        CheckBlock();
    }
}

// ---- the health check ------------------------------------------------------------------------

bool TWorkMainFrame::CheckBlock() {
    const IBlockPtr block = Block();
    if (!block->IsBad()) return true;
    const QString error = QStringLiteral("Ошибка");
    if (block->Status().Contains(bsBootError)) {
        GetLogger()->Warn(QStringLiteral("Блок неисправен"), {}, {kCheckBlockModule});
        ShowPanelDialogError(QStringLiteral("Блок неисправен!"), error);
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
    ShowPanelDialogError(text, error);
    const QString header = QStringLiteral("Для продолжения работы необходимо записать в блок прошивку");
    if (!ModSelect(text, header, 2)) {
        const QMessageBox::StandardButton answer = ShowMessageBox(
            {QMessageBox::Question, header + QStringLiteral(", хотите завершить работу с программой?"),
             QStringLiteral("Подтверждение завершения работы"), QMessageBox::Yes | QMessageBox::No});
        if (answer == QMessageBox::Yes) QCoreApplication::quit();
    }
    return false;
}

// ---- the connect workflow ----------------------------------------------------------------------

bool TWorkMainFrame::DoBlockConnected() {
    const IBlockPtr block = Block();
    try {
        fBlockConnected = block->Connected();
        const auto info = block->Info();
        const QString serial = info->SerialNumber().ToString();
        SysVars()->NewOrUpdate(kSysVarSN, serial);
        if (!CheckBlock()) return false;

        const QString firmwareID = info->FirmwareID();
        if (firmwareID.isEmpty()) {
            const QString text = QStringLiteral("Для продолжения работы необходимо выбрать и записать в блок прошивку");
            const QString header = QStringLiteral("В блоке отсутствует прошивка");
            if (!ModSelect(text, header, 2)) ShowPanelDialogError(text, header);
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
        AddInfoMsg(newConnection ? QStringLiteral("Новое подключение") : QStringLiteral("Восстановлено соединение с блоком"),
                   Format(QStringLiteral("Режим: %s\rБлок: %s\rПрошивка: %s\rVIN: %s"),
                          {BlockModeToString(block->BlockMode()), info->DisplayText(), OrNotSet(firmwareID),
                           OrNotSet(info->ClientID())}),
                   msmBalloon);
        if (newConnection || !CurrentClient() || !archive || info->ClientID().isEmpty())
            if (!IdentifyClient()) return false;
        SysVars()->NewOrUpdate(kSysVarClientID, CurrentClient() ? CurrentClient()->ClientID() : QString());

        if (!Firmware()) return false;
        if (block->BlockMode() == bmLoader) {
            GetLogger()->Warn(QStringLiteral("Блок в режиме загрузчика - попытка перевода блока в рабочий режим."), {},
                              {kWorkTabModule});
            block->SetBlockMode(bmWork);
            return false;
        }
        if (block->BlockMode() != bmWork) return false;
        HidePanelDialog();
        WorkProcessStart();
        return true;
    } catch (const std::exception& e) {
        ShowConnectError(ExceptionMessage(e));
        return false;
    }
}

void TWorkMainFrame::ShowConnectError(const QString& aText) {
    GetLogger()->Error(QStringLiteral("%s"), {aText}, {kWorkTabModule});
    ShowPanelDialogError(Format(QStringLiteral("При соединении с блоком возникла ошибка: %s"), {aText}),
                         QStringLiteral("Ошибка проверки соединения с блоком"));
}

void TWorkMainFrame::LoadReportedFirmware(const QString& aFirmwareID) {
    const QString header = QStringLiteral("Не удалось загрузить прошивку");
    const auto failed = [this, aFirmwareID, header](int32_t aCode, const QString& aText) {
        if (aCode == 404)
            ShowPanelDialogError(Format(QStringLiteral("В блоке записана прошивка %s, на Вашем компьютере эта прошивка "
                                                       "отсутствует.\rПолучите её у поставщика блока (или обновите "
                                                       "программу) либо выберите и запишите в блок другую прошивку."),
                                        {aFirmwareID}),
                                 header);
        else
            ShowPanelDialogError(Format(QStringLiteral("При загрузке прошивки \"%s\" возникла ошибка: %s"), {aFirmwareID, aText}),
                                 header);
    };
    try {
        // The workflow runs again as a connection step of its own, so that a
        // change of the connection meanwhile waits for it.
        FirmwareLoadEx(aFirmwareID, [this] { RunCheckedStep(); }, failed);
    } catch (const std::exception& e) {
        failed(500, ExceptionMessage(e));
    }
}

bool TWorkMainFrame::IdentifyClient() {
    const IBlockPtr block = Block();
    const auto info = block->Info();
    const QString serial = info->SerialNumber().ToString();
    const QString connectedID = info->ClientID();
    const auto clients = Clients();
    TFormIdentity form(this);
    if (!form.Execute2(connectedID, serial, CurrentClient())) {
        const QString text = QStringLiteral("При идентификации клиента возникла ошибка: не выбран ни один из предложенных "
                                            "вариантов.\rПродолжение работы с блоком невозможно");
        ShowPanelDialogError(text, kIdentityErrorHeader);
        AddErrorMsg(kIdentityErrorHeader, text, msmBalloon);
        return false;
    }
    IClientPtr client = form.ConnectedClient();
    const TIdentitySelects code = form.ExitCode();
    if (code.Contains(isUseRestorePoint)) {
        const IRestorePointPtr point = form.RestorePointsFrame()->SelectedRestorePoint();
        if (!point) throw Exception(QStringLiteral("Точка доступа не выбрана!"));
        RestoreBlock(point);
        return false;
    }
    if (code.Contains(isNewClientID)) {
        const QString entered = form.EnteredClientID();
        if (code.Contains(isUseConnectedSerialNumber)) clients->NewClient(entered, serial, true);
        else if (client && !client->RenameClientID(entered)) throw Exception(kRenameFailed);
        // The controller restarts after the write, and a new connection follows.
        block->WriteClientID(entered);
        return false;
    }
    if (code.Contains(isUseArchiveClientID)) {
        if (!client) throw Exception(kNotInArchive);
        block->WriteClientID(client->ClientID());
        return false;
    }
    if (code.Contains(isUseConnectedClientID)) {
        if (!client) throw Exception(kNotInArchive);
        if (!client->RenameClientID(connectedID)) throw Exception(kRenameFailed);
    } else if (code.Contains(isUseConnectedSerialNumber)) {
        if (!client) throw Exception(kNotInArchive);
        client->SetSerialNumber(serial);
    } else if (!client) {
        client = clients->NewClient(connectedID, serial, true);
    }
    SetCurrentClient(client);
    return true;
}

// ---- the disconnect step --------------------------------------------------------------------

void TWorkMainFrame::BlockDisconnected() {
    const IBlockPtr block = Block();
    const bool connected = block->Connected();
    if (!connected && fBlockConnected)
        AddWarningMsg(QStringLiteral("Блок отключён"), ConnectionStateToString(block->ConnectionState()), msmBalloon, nullptr,
                      fConnectButton);
    fBlockConnected = connected;
    WorkProcessStop();
    EnDis();
}

// ---- the client identifier ------------------------------------------------------------------

void TWorkMainFrame::ClientIDChanged() {
    const IClientPtr client = CurrentClient();
    const IBlockPtr block = Block();
    if (!client || !block->Connected()) return;
    const ISysVarPtr var = SysVars()->FindByName(kSysVarClientID);
    const QString id = var ? var->Value() : QString();
    if (id == client->ClientID()) return;
    // The old value comes back once this change has been delivered.
    const auto restore = [this] {
        QTimer::singleShot(0, this, [this] {
            RunGuarded([this] {
                SysVars()->NewOrUpdate(kSysVarClientID, CurrentClient() ? CurrentClient()->ClientID() : QString());
            }, kWorkTabModule);
        });
    };
    const auto clients = Clients();
    const IClientPtr other = clients ? clients->FindClientByClientID(id) : nullptr;
    if (other && other != client) {
        AddErrorMsg(QStringLiteral("Ошибка"),
                    QStringLiteral("Блок с идентификатором \"") + id + QStringLiteral("\" уже существует, введите другой идентификатор!"),
                    msmBalloon);
        restore();
        return;
    }
    WorkProcessStop();
    bool renamed = false;
    try {
        renamed = client->RenameClientID(id);
    } catch (const std::exception& e) {
        GetLogger()->Error(QStringLiteral("%s"), {ExceptionMessage(e)}, {kWorkTabModule});
    }
    if (renamed) {
        block->WriteClientID(id);
    } else {
        AddErrorMsg(QStringLiteral("Ошибка"),
                    QStringLiteral("Не удалось сменить идентификатор блока на \"") + id + QStringLiteral("\"!"), msmBalloon);
        restore();
    }
    EnDis();
}

// ---- programming a chosen package --------------------------------------------------------------

bool TWorkMainFrame::OpenSelectedFirmware(const IFirmwarePtr& aFirmware) {
    const IBlockPtr block = Block();
    if (!block->Connected() && !block->IsBad()) {
        FirmwareLoadEx(aFirmware->Props()->ID());
        return true;
    }
    WorkProcessStop();
    EnDis();
    TFirmwareProgForm form(Services().SharedRegistry(), this);
    form.setWindowTitle(QStringLiteral("Программирование"));
    const bool force = block->IsBad() && !block->Info()->FirmwareID().isEmpty();
    const bool done = form.Execute(aFirmware, force, wfSave, 0);
    if (done) RunCheckedStep();
    EnDis();
    return done;
}

} // namespace dunel

// The work tab: its making, its actions and tool bar, the dialogs its work
// session asks for, and its desktop node.

#include "shell/workmainframe.h"

#include "block/blockmain.h"
#include "block/requestcommands.h"
#include "block/ui/findcomportdialog.h"
#include "block/ui/firmwareprogform.h"
#include "block/workprocess.h"
#include "clients/ui/identityform.h"
#include "clients/ui/restorepointsframe.h"
#include "clients/ui/selectclientform.h"
#include "controls/formmsg.h"
#include "foundation/logger.h"
#include "foundation/timer.h"
#include "foundation/ui/formutils.h"
#include "foundation/ui/guard.h"
#include "foundation/xml/xmlnodes.h"
#include "shell/desktop.h"
#include "shell/dev/workprocesseditform.h"

#include <QAction>
#include <QFileInfo>
#include <QFontMetrics>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QToolBar>

namespace dunel {

namespace {

// Binds a tab to one work session: menu and tool bar actions call into the session, and the
// session calls back through the tab's private view interface when it needs a dialog, a message or
// a package. A state change arrives as StateChanged, which runs EnDis; that refreshes the enabled
// and checked actions and, through UpdateBlockConnect, the connect button and its spinner timer.
// The constructor makes the session before the actions, since their handlers refer to it. On the
// way out StopWork shuts the session down while the tab's parts still exist, and from then on
// EnDis returns at once.
const QString kWorkTabModule = QStringLiteral("WorkMainFrame");
const QString kBlockNode = QStringLiteral("block");
const QString kPortName = QStringLiteral("PortName");
const QString kCryptIndex = QStringLiteral("CryptIndex");
const QString kBlockConnTimer = QStringLiteral("block_conn");

// The form a session's question runs in, while it runs.
class TQuestionForm {
public:
    // Fills the caller's pointer for the life of this object, so WithdrawQuestion can find the
    // running form. The destructor empties it on a normal return and on an exception alike. Keep
    // this object in a scope inside the form's own: the field must be empty again before the
    // form's answers are read.
    TQuestionForm(QPointer<QDialog>& aField, QDialog& aForm) : fField(aField) { fField = &aForm; }
    ~TQuestionForm() { fField = nullptr; }
    TQuestionForm(const TQuestionForm&) = delete;
    TQuestionForm& operator=(const TQuestionForm&) = delete;

private:
    QPointer<QDialog>& fField;
};

// A free function because the base constructor takes these options: the connection has to be built
// before the tab's own members exist. The protocol session is made here when the caller gave none.
TTabOptions WorkTabOptions(const TWorkMainFrameOptions& aOptions) {
    std::shared_ptr<IBlockOperate> session = aOptions.BlockOperate;
    if (!session) session = std::make_shared<TNewBlockOperate>();
    return TTabOptions{.WorkMode = wmWork, .Connection = std::make_shared<TBlock>(std::move(session)), .Clock = aOptions.Clock};
}

// The connect button's caption: a device path shows its name only
// ("ttyUSB0"), and a long name (a USB adapter's stable name under
// /dev/serial/by-id) its end, where its serial number and port stand; the
// button's hint holds the whole path.
QString PortCaption(const QString& aPort, const QFontMetrics& aMetrics) {
    constexpr int kCaptionChars = 24;
    // A leading slash marks a path, so "/dev/ttyUSB0" becomes "ttyUSB0", while a name such as
    // "COM3" passes unchanged.
    const QString name = aPort.startsWith(u'/') ? QFileInfo(aPort).fileName() : aPort;
    // The limit is a width, not a count of characters: with an average character of 7 pixels it is
    // 7 * 24 = 168 pixels, and a name of narrow letters may show more than 24 of them.
    return aMetrics.elidedText(name, Qt::ElideLeft, aMetrics.averageCharWidth() * kCaptionChars);
}

// The connect button's pictures: a plug whose colour tells the state.
QIcon ConnectIcon(TConnectionState aState, int aSize) {
    QPixmap pixmap(aSize, aSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = aState == TConnectionState::BlockConnected ? QColor(0x2E, 0x9E, 0x44)
                         : aState == TConnectionState::LineConnected ? QColor(0xE0, 0x8E, 0x0B)
                                                                     : QColor(0x9A, 0x9A, 0x9A);
    // The coordinates below are fractions of the side, so the plug scales with the tool bar's icon
    // size. At 24 the body spans 6 to 18 across and 7.2 to 15.6 down; the two prongs end at its
    // top edge and the cord starts at its bottom edge.
    const qreal s = aSize;
    // The floor keeps the lines visible in small icons: 16 / 12 would give about 1.33, so 1.5 is
    // used, while 24 gives 2.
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
    // UpdateBlockConnect sets this at every refresh of the tab; without the early return each
    // refresh would ask for a repaint.
    if (fSpinning == aValue) return;
    fSpinning = aValue;
    update();
}

void TBlockConnectButton::Turn() {
    fAngle -= 30;
    // Keeps the angle within 30 to 360: from 360 it falls to 330 and so on down to 30, and the
    // next step gives 0, which becomes 360. A full turn takes 12 calls.
    if (fAngle <= 0) fAngle = 360;
    update();
}

void TBlockConnectButton::paintEvent(QPaintEvent* aEvent) {
    // The ordinary button is painted first, so the arcs lie over its picture.
    QToolButton::paintEvent(aEvent);
    if (!fSpinning) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    constexpr int kPen = 3;
    painter.setPen(QPen(Qt::black, kPen));
    const int side = height();
    // Both coordinates come from the height: the spinner sits in the square at the button's left
    // end, not in the middle of a button widened by its caption.
    const QPointF center(side / 2.0, side / 2.0);
    // Two rings, drawn in by the pen's width so the stroke stays inside the button. A height of 30
    // gives radii 12 and 7; a height of 8 gives 1 and a negative one, which is skipped.
    for (const double radius : {side / 2.0 - kPen, side / 3.0 - kPen}) {
        if (radius <= 0) continue;
        const QRectF arc(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
        // Qt counts arc angles in sixteenths of a degree, hence the factor 16. Each ring gets two
        // arcs of 65 degrees opposite each other. Positive angles run counter-clockwise, so the
        // falling start angle turns the spinner clockwise.
        for (const int start : {fAngle, fAngle + 180}) painter.drawArc(arc, start * 16, 65 * 16);
    }
}

// ---- life ------------------------------------------------------------------------------

TWorkMainFrame::TWorkMainFrame(QWidget* aOwner, TWorkMainFrameOptions aOptions)
    : TCustomMainFrame(aOwner, WorkTabOptions(aOptions)) {
    setObjectName(QStringLiteral("TWorkMainFrame"));
    // The cast is written out because the view interface is a private base: the conversion is
    // allowed inside this class but not inside make_unique. The session keeps to the tab's own
    // timer and services, which the base has already made.
    fSession = std::make_unique<TWorkSession>(Services(), static_cast<IWorkSessionView&>(*this), TWorkSessionOptions{.Clock = aOptions.Clock, .Timer = Timer()});
    CreateWorkActions();
    UpdateCaption();
    EnDis();
}

TWorkMainFrame::~TWorkMainFrame() {
    // The session stops what runs and saves a recording while the tab's
    // parts are still there; the base then goes.
    StopWork();
}

void TWorkMainFrame::StopWork() {
    // Guarded apart from the session's shutdown, so that a failure to cancel the timer is logged
    // and the shutdown still runs.
    RunGuarded([this] { Timer()->Cancel(kBlockConnTimer); }, kWorkTabModule, TGuardShow::LogOnly);
    RunGuarded([this] { fSession->Shutdown(); }, kWorkTabModule, TGuardShow::LogOnly);
}

// ---- actions ---------------------------------------------------------------------------

void TWorkMainFrame::CreateWorkActions() {
    // Makes an action owned by the tab, stores it in its field and connects it through Guarded. An
    // empty handler leaves the action unconnected, as for aBlockConnectRemote.
    const auto make = [this](QAction*& aField, const char* aName, const QString& aCaption, std::function<void()> aHandler) {
        aField = new QAction(aCaption, this);
        aField->setObjectName(QString::fromLatin1(aName));
        if (aHandler)
            connect(aField, &QAction::triggered, this,
                    Guarded([handler = std::move(aHandler)](bool) { handler(); }, kWorkTabModule));
    };
    TWorkMainFrameActions& a = fWorkActions;
    // The handlers capture this reference, which binds them to the session object itself and not
    // to the local name, so they stay valid after this method returns. Replacing the object in
    // fSession later would leave them dangling.
    TWorkSession& session = *fSession;
    make(a.aBlockConnect, "aBlockConnect", QStringLiteral("Подключиться к блоку..."), [&session] { session.BlockConnect(); });
    make(a.aBlockReconnect, "aBlockReconnect", QStringLiteral("Обновить подключение"), [&session] { session.Reconnect(); });
    make(a.aRestoreBlock, "aRestoreBlock", QStringLiteral("Восстановить блок"), [&session] { session.RestoreBlockFromArchive(); });
    make(a.aWorkProcessStart, "aWorkProcessStart", QStringLiteral("Получать данные"), [&session] { session.StartReceiving(); });
    make(a.aWorkProcessStop, "aWorkProcessStop", QStringLiteral("Остановить"), [&session] { session.StopReceiving(); });
    make(a.aWorkProcessRecord, "aWorkProcessRecord", QStringLiteral("Включить запись"), [&session] { session.StartRecording(); });
    make(a.aWorkProcessRecordNewFile, "aWorkProcessRecordNewFile", QStringLiteral("Новый файл"),
         [&session] { session.RecordNewFile(); });
    make(a.aWorkFirmwareProg, "aWorkFirmwareProg", QStringLiteral("Записать прошивку в блок"), [&session] { session.FirmwareProg(); });
    make(a.actRequestInfoOnCheckConnection, "actRequestInfoOnCheckConnection",
         QStringLiteral("Периодический опрос блока для проверки соединения"),
         [] { throw Exception(QStringLiteral("Функции разработчика не доступны!")); });
    make(a.actBlockTestReadOsc, "actBlockTestReadOsc", QString(), [this] {
        Block()->Request(commands::TSendCommandRequest::Create(16, TBytes{0, 50}, {}));
    });
    make(a.aBlockConnectRemote, "aBlockConnectRemote", QStringLiteral("Подключиться к блоку через интернет..."), {});
    // Checkable so that the three can show the current mode. A click flips the mark by itself;
    // EnDis sets the marks again from the session's real state.
    for (QAction* action : {a.aWorkProcessStart, a.aWorkProcessStop, a.aWorkProcessRecord}) action->setCheckable(true);
    a.actRequestInfoOnCheckConnection->setCheckable(true);

    fConnectButton = new TBlockConnectButton(ToolBar());
    fConnectButton->setObjectName(QStringLiteral("tbBlockConnect"));
    // The button takes its text, icon and hint from the action, which is why UpdateBlockConnect
    // changes the action and leaves the button's own properties alone.
    fConnectButton->setDefaultAction(a.aBlockConnect);
    fConnectButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    fConnectButton->setAutoRaise(true);
    // The connection and the recording's actions come first: a bar short of
    // room (a long record counter) puts the package's buttons behind its
    // extension button before these.
    QAction* packageButtons = ToolBar()->actions().value(0);
    // Everything is inserted before the same first action, so the bar reads: connect, start, stop,
    // record, new file, separator, package buttons. On an empty bar the anchor is null, and Qt
    // then appends, which gives the same order.
    ToolBar()->insertWidget(packageButtons, fConnectButton);
    for (QAction* action : {a.aWorkProcessStart, a.aWorkProcessStop, a.aWorkProcessRecord, a.aWorkProcessRecordNewFile}) {
        ToolBar()->insertAction(packageButtons, action);
        if (auto* button = qobject_cast<QToolButton*>(ToolBar()->widgetForAction(action)))
            button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    }
    ToolBar()->insertSeparator(packageButtons);

    QMenu* menu = ActionsMenu();
    // The same scheme as on the tool bar: the four actions keep their listed order ahead of what
    // the base put in the menu, with a separator between.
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
    // Both the pointer and the value it holds are tested, so without a package's flag the caption
    // is plain.
    if (const auto modified = FirmwareModified(); modified && modified->Value()) text += u'*';
    return text;
}

void TWorkMainFrame::EnDis() {
    // The session is handed this tab as its view before fSession is assigned, and the button is
    // made later still, so a StateChanged in that interval must find nothing to do. The other two
    // tests cover the tab's closing, when the actions are no longer kept up to date.
    if (Closing() || !fConnectButton || !fSession || fSession->ShuttingDown()) return;
    TCustomMainFrame::EnDis();
    const TWorkMainFrameActions& a = fWorkActions;
    a.aWorkProcessRecord->setText(fSession->RecordCaption());
    UpdateBlockConnect();
    // Nothing that needs the controller is offered without it.
    const bool connected = Block()->Connected();
    // Receiving and recording need a client and a package besides the controller; restoring,
    // programming and reconnecting below need just the connection.
    const bool ready = connected && CurrentClient() && Firmware();
    for (QAction* action : {a.aWorkProcessStart, a.aWorkProcessStop, a.aWorkProcessRecord, a.aWorkProcessRecordNewFile})
        action->setEnabled(ready);
    a.aRestoreBlock->setEnabled(connected);
    const bool started = fSession->Polling();
    const bool recording = HistoryEnabled();
    // Exactly one of the three marks is set. Not polling marks stop, whatever the history setting;
    // polling with history on marks record; polling with it off marks start.
    a.aWorkProcessStop->setChecked(!started);
    a.aWorkProcessRecord->setChecked(started && recording);
    a.aWorkProcessStart->setChecked(started && !recording);
    a.aWorkFirmwareProg->setEnabled(connected);
    // It runs the connection's steps again: without a controller there is none.
    a.aBlockReconnect->setEnabled(connected);
}

void TWorkMainFrame::UpdateBlockConnect() {
    const IBlockPtr block = Block();
    const QString port = block->ConnectionInfo()->GetValue(kPortName);
    fWorkActions.aBlockConnect->setText(PortCaption(port, fConnectButton->fontMetrics()));
    const TConnectionState state = block->ConnectionState();
    // Never below 16 pixels, whatever icon size the bar reports.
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
        // This method runs again at each EnDis during a search, so a timer that already exists is
        // left to go on undisturbed.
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
    // The presence of the port's node decides, not its text. Without it the tab keeps its default
    // connection and fPortChosen stays false, so a later save writes nothing.
    if (!node || !node->GetNodeByPath(kBlockNode + QStringLiteral("/") + kPortName)) return;
    fPortChosen = true;
    bool ok = false;
    const int index = node->GetValueByPath(kBlockNode + QStringLiteral("/ci")).trimmed().toInt(&ok);
    // An index that is missing or not a number counts as 0, the same value DoDesktopSave writes
    // when the connection has none.
    fSession->OpenPort(node->GetValueByPath(kBlockNode + QStringLiteral("/") + kPortName), ok ? index : 0);
}

void TWorkMainFrame::DoDesktopSave(const ILyxXmlNodePtr& aNode) {
    // A tab that never had a port has nothing to write.
    if (!fPortChosen) return;
    const auto info = Block()->ConnectionInfo();
    const ILyxXmlNodePtr node = aNode->ChildNodes()->GetItems(kBlockNode);
    // Taken from the connection as it is now, so a port picked in the connect dialog replaces the
    // one the desktop was loaded with.
    node->ChildNodes()->GetItems(kPortName)->SetText(info->GetValue(kPortName));
    // Set only when the port came from the desktop.
    QString index;
    // The result is not tested: index starts empty, and an empty one is written as "0" below.
    info->TryGetValue(kCryptIndex, index);
    node->ChildNodes()->GetItems(QStringLiteral("ci"))->SetText(index.isEmpty() ? QStringLiteral("0") : index);
}

// ---- what the session asks for -------------------------------------------------------------

void TWorkMainFrame::LoadPackage(const QString& aFirmwareID, TPackageLoaded aDone, TPackageFailed aError) {
    FirmwareLoadEx(aFirmwareID, std::move(aDone), std::move(aError));
}

void TWorkMainFrame::ReadPackage(const QString& aFirmwareID, std::function<void()> aThen, TPackageLoaded aDone,
                                 TPackageFailed aError) {
    // The base's name is spelled out because an unqualified call would find this same override and
    // recurse without end.
    TCustomMainFrame::ReadPackage(aFirmwareID, std::move(aThen), std::move(aDone), std::move(aError));
}

bool TWorkMainFrame::SelectPackage(const QString& aInfoText, const QString& aInfoHeader, int aInfoCode) {
    return ModSelect(aInfoText, aInfoHeader, aInfoCode);
}

bool TWorkMainFrame::ProgramPackage(const IFirmwarePtr& aFirmware, bool aForce) {
    // False here means the same to the session as a programming that did not happen. The window
    // below is not entered in fQuestionForm, so WithdrawQuestion does not find it there.
    if (Closing()) return false;
    TFirmwareProgForm form(Services().SharedRegistry(), this);
    form.setWindowTitle(QStringLiteral("Программирование"));
    return form.Execute(aFirmware, aForce, wfSave, 0);
}

std::optional<TIdentityAnswer> TWorkMainFrame::AskIdentity(const TIdentityQuestion& aQuestion) {
    if (Closing()) return std::nullopt;
    TFormIdentity form(this);
    bool settled = false;
    {
        // The inner scope ends the registration as soon as the form's loop returns; the form
        // itself lives on, because the answers are read from it below.
        const TQuestionForm question(fQuestionForm, form);
        settled = form.Execute2(aQuestion.ConnectedClientID, aQuestion.SerialNumber, aQuestion.CurrentClient);
    }
    // A cancelled form, one closed by WithdrawQuestion and a closing tab all give the session the
    // same empty answer.
    if (!settled) return std::nullopt;
    const TIdentitySelects code = form.ExitCode();
    TIdentityAnswer answer{.Client = form.ConnectedClient(),
                           .UseRestorePoint = code.Contains(isUseRestorePoint),
                           .NewClientID = code.Contains(isNewClientID),
                           .UseArchiveClientID = code.Contains(isUseArchiveClientID),
                           .UseConnectedClientID = code.Contains(isUseConnectedClientID),
                           .UseConnectedSerialNumber = code.Contains(isUseConnectedSerialNumber),
                           .EnteredClientID = form.EnteredClientID()};
    // The selection is read only when the user chose to use a restore point; otherwise the
    // answer's RestorePoint keeps its default.
    if (answer.UseRestorePoint) answer.RestorePoint = form.RestorePointsFrame()->SelectedRestorePoint();
    return answer;
}

std::optional<TConnectChoice> TWorkMainFrame::AskConnect(const QString& aPortName) {
    if (Closing()) return std::nullopt;
    auto* dialog = new TFindComPortDialog(this);
    dialog->setWindowTitle(QStringLiteral("Подключение к блоку"));
    const auto desktop = Desktop();
    const ILyxXmlNodePtr layout = desktop ? desktop->GetXMLNode(QStringLiteral("BlockFind")) : nullptr;
    if (layout) dialog->DesktopLoad(layout);
    dialog->SetBlockPortName(aPortName);
    // Saves the layout and gives up the dialog. It is called on both ways out, after the answers
    // are copied on success and before the exception goes on, because the dialog is a heap object
    // that no scope would free.
    const auto release = [&] {
        if (layout) dialog->DesktopSave(layout);
        dialog->FutureFree();
    };
    std::optional<TConnectChoice> choice;
    try {
        if (dialog->Execute()) {
            choice.emplace();
            // The remote address is passed on only when a controller was found and the dialog was
            // in remote mode; the port name is copied in either case.
            if (dialog->BlockFounded() && dialog->IsRemote()) choice->RemoteURL = dialog->RemoteAddress();
            choice->PortName = dialog->BlockPortName();
            // An accepted dialog with an empty port name still returns a choice, but does not make
            // the desktop start saving a port.
            if (!choice->PortName.isEmpty()) fPortChosen = true;
        }
    } catch (...) {
        release();
        throw;
    }
    release();
    return choice;
}

std::optional<IRestorePointPtr> TWorkMainFrame::AskRestorePoint(const IClientPtr& aCurrent) {
    if (Closing()) return std::nullopt;
    TSelectClientForm form(this);
    form.setWindowTitle(QStringLiteral("Архив"));
    // Without a desktop the form simply opens with no stored layout.
    if (const auto desktop = Desktop()) form.SetDesktopNode(desktop->GetXMLNode(QStringLiteral("SelectClientForm")));
    form.SetOnlyReps(true);
    bool chosen = false;
    {
        const TQuestionForm question(fQuestionForm, form);
        chosen = form.Execute(aCurrent, true);
    }
    // An empty optional means cancelled; an accepted form returns whatever pointer the frame holds
    // as selected. Callers must keep the two levels apart.
    if (!chosen) return std::nullopt;
    return form.RestorePointsFrame()->SelectedRestorePoint();
}

bool TWorkMainFrame::AskYesNo(const QString& aText, const QString& aCaption) {
    if (Closing()) return false;
    // Any result other than Yes counts as a refusal, including the box being dismissed.
    return ShowMessageBox({QMessageBox::Question, aText, aCaption, QMessageBox::Yes | QMessageBox::No}) == QMessageBox::Yes;
}

void TWorkMainFrame::Message(TSessionMsgKind aKind, const QString& aCaption, const QString& aText, TSessionMsgPlace aPlace) {
    if (Closing()) return;
    // Place decides two things: spConnectButton anchors a balloon at the button, spMessageWindow
    // opens a form instead, and any other place gives a balloon without an anchor.
    QWidget* near = aPlace == TSessionMsgPlace::spConnectButton ? fConnectButton : nullptr;
    const TMsgShowMethod method = aPlace == TSessionMsgPlace::spMessageWindow ? msmShowForm : msmBalloon;
    switch (aKind) {
    case TSessionMsgKind::smInfo: AddInfoMsg(aCaption, aText, method, nullptr, near); break;
    case TSessionMsgKind::smWarning: AddWarningMsg(aCaption, aText, method, nullptr, near); break;
    case TSessionMsgKind::smError: AddErrorMsg(aCaption, aText, method, nullptr, near); break;
    }
}

void TWorkMainFrame::ShowPanelError(const QString& aText, const QString& aHeader) {
    if (!Closing()) ShowPanelDialogError(aText, aHeader);
}

void TWorkMainFrame::ShowPanelInfo(const QString& aText, const QString& aHeader) {
    if (!Closing()) ShowPanelDialogInfo(aText, aHeader);
}

void TWorkMainFrame::WithdrawQuestion() {
    // A registered form comes first; otherwise the firmware selection is taken, if one is open. A
    // guarded pointer is used because closing windows below can destroy the question.
    QPointer<QDialog> question = fQuestionForm ? fQuestionForm : QPointer<QDialog>(OpenSelection());
    if (!question) return;
    // What the question opened over itself (a message, a file dialog) goes
    // first: its loop runs inside the question's.
    const auto opensFrom = [&](const QWidget* aWidget) {
        // The walk starts at the parent, so the question itself does not count as opened from
        // itself and is left for reject().
        for (const QWidget* w = aWidget ? aWidget->parentWidget() : nullptr; w; w = w->parentWidget())
            if (w == question) return true;
        return false;
    };
    // The active modal window is asked for anew each time, as closing one uncovers the next. With
    // a file dialog over a message over the identity form, two turns close the upper two and the
    // third meets the form and stops. The bound of 16 ends the loop even if windows keep
    // reopening; a window that refuses to close ends it too.
    for (int i = 0; i < 16; ++i) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !opensFrom(modal) || !modal->close()) break;
    }
    if (question) question->reject();
}

void TWorkMainFrame::Quit() { QCoreApplication::quit(); }

// ---- the package and the session --------------------------------------------------------------

void TWorkMainFrame::DoModInit() {
    // The base finishes setting up the package before the session hears that it is loaded.
    // ClearModLists goes the other way round: the session is told first, while the base's lists
    // are still filled.
    TCustomMainFrame::DoModInit();
    fSession->PackageLoaded();
}

void TWorkMainFrame::SaveModSections() {
    TCustomMainFrame::SaveModSections();
    fSession->SavePackageSections();
}

void TWorkMainFrame::ClearModLists() {
    if (fSession) fSession->PackageClosing();
    TCustomMainFrame::ClearModLists();
}

bool TWorkMainFrame::OpenSelectedFirmware(const IFirmwarePtr& aFirmware) { return fSession->OpenSelectedFirmware(aFirmware); }

bool TWorkMainFrame::SelectFirmware() {
    // The selection dialog is handed over as a callback, so the session decides when it runs and
    // can treat it as its own question.
    return fSession->SelectFirmware([this] { return ModSelect(); });
}

void TWorkMainFrame::ClientIDChanged() { fSession->ClientIDChanged(); }

void TWorkMainFrame::SetParametersDefaults(bool aOnlyForVisible) {
    // The callback captures the argument by reference, so it is valid only until this method
    // returns: WriteDefaults has to call it before then and must not keep it.
    fSession->WriteDefaults([&] { TCustomMainFrame::SetParametersDefaults(aOnlyForVisible); });
}

void TWorkMainFrame::WriteParameterValues(const std::vector<IParameterPtr>& aParams, const TDefaultsProgress& aProgress,
                                          int& aErrorCount) {
    TCustomMainFrame::WriteParameterValues(aParams, aProgress, aErrorCount);
    // Waits after the base has issued its writes, so this method returns only once the session's
    // wait is over. The error count goes to the base alone; the wait adds nothing to it.
    fSession->WaitWritesDrained(aProgress);
}

} // namespace dunel

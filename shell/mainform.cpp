#include "shell/mainform.h"

#include "block/packetcrypt.h"
#include "clients/clientfiles.h"
#include "clients/clientnotices.h"
#include "clients/clients.h"
#include "clients/recordingfolds.h"
#include "clients/recordingjournal.h"
#include "clients/recordwrites.h"
#include "controls/align.h"
#include "controls/formlistbox.h"
#include "controls/formmsg.h"
#include "controls/formoptions.h"
#include "controls/modal.h"
#include "controls/hintwindow.h"
#include "controls/tabcontrol.h"
#include "customprops/interfaces.h"
#include "foundation/apppaths.h"
#include "foundation/datetime.h"
#include "foundation/exceptions.h"
#include "foundation/fileutils.h"
#include "foundation/isodatetime.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/streams.h"
#include "foundation/systemerror.h"
#include "foundation/timer.h"
#include "foundation/ui/formutils.h"
#include "foundation/format.h"
#include "foundation/ui/guard.h"
#include "foundation/xml/xmlnodes.h"
#include "generics/collections/registrylookup.h"
#include "generics/events/react.h"
#include "indicators/framework/indicatorclasses.h"
#include "orn/firmware/collection.h"
#include "orn/model/tabstate.h"
#include "shell/accesspassword.h"
#include "shell/closewait.h"
#include "shell/config.h"
#include "shell/custommainframe.h"
#include "shell/desktop.h"
#include "shell/logreportform.h"
#include "shell/mainframeclasses.h"
#include "shell/manualdialog.h"
#include "shell/powernotices.h"
#include "shell/storagemigration.h"
#include "shell/updater/updatechecker.h"
#include "shell/updater/updatedialog.h"
#include "shell/updater/updaterun.h"
#include "shell/verifiedxmlfile.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace dunel {

namespace {

const QString kMainModule = QStringLiteral("Main");
// A modal window is asked to close again after this, for at most the wait.
constexpr int kModalCloseStepMs = 50;
constexpr int kModalCloseWaitMs = 5000;
// A fold stops at its next step (a few ms); one putting a large data file in
// place may take a moment more. The close waits no longer.
constexpr int kFoldStopWaitMs = 3000;
// A second close signal ends the close's wait for the disk this soon.
constexpr int kSecondSignalWaitMs = 3000;
// A start while an earlier one closes waits this long for it to end.
constexpr int kClosingInstanceWaitMs = 30000;
const QString kSettingsDamageCaption = QStringLiteral("Файл настроек повреждён");
constexpr int kTopMenuHeight = 40;
constexpr TColor kActiveTabFirstColor = 0xFF9900;
constexpr TColor kActiveTabLastColor = 0x333333;
constexpr TColor kWhite = 0xFFFFFF;

// The information button: the unread count of the message window drawn
// over its right half as a red badge.
// The button keeps a strip on its right for the badge, so its caption
// stays legible.
class TMainInfoButton final : public QToolButton {
public:
    explicit TMainInfoButton(QWidget* aParent) : QToolButton(aParent) {}
    QSize sizeHint() const override {
        const QSize base = QToolButton::sizeHint();
        return {base.width() + BadgeSide(base.height()), base.height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        RunGuarded([this] { Paint(); }, kMainModule, TGuardShow::LogOnly);
    }

private:
    static int BadgeSide(int aHeight) { return std::max(8, aHeight * 3 / 5); }
    void Paint() {
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        const int side = BadgeSide(height());
        option.rect.setRight(option.rect.right() - side);
        painter.drawComplexControl(QStyle::CC_ToolButton, option);
        const TFormMsg* messages = FormMsg();
        const int count = messages ? messages->NotViewedCount() : 0;
        if (count <= 0) return;
        const QRect circle(width() - side, 0, side, side);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(Qt::red));
        painter.drawEllipse(circle);
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(std::max(6, static_cast<int>(std::lround(0.6 * circle.height()))));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(circle, Qt::AlignCenter, QString::number(count));
    }
};

// The dialog of "Сменить пользователя или конфигурацию...": the names and
// the access level, and the service password when the configuration holds
// one; in Russian, as every window a user sees.
struct TUserConfigAnswer {
    QString UserName;
    QString ConfigName;
    int32_t AccessLevel = 0;
    QString Password;
};

std::optional<TUserConfigAnswer> AskUserConfig(QWidget* aOwner, const TUserConfigAnswer& aCurrent, bool aAskPassword) {
    QDialog dialog(aOwner);
    dialog.setWindowTitle(QStringLiteral("Пользователь и конфигурация"));
    auto* form = new QFormLayout(&dialog);
    auto* user = new QLineEdit(aCurrent.UserName, &dialog);
    auto* config = new QLineEdit(aCurrent.ConfigName, &dialog);
    auto* level = new QLineEdit(QString::number(aCurrent.AccessLevel), &dialog);
    form->addRow(QStringLiteral("Пользователь"), user);
    form->addRow(QStringLiteral("Конфигурация"), config);
    form->addRow(QStringLiteral("Уровень доступа"), level);
    QLineEdit* password = nullptr;
    if (aAskPassword) {
        password = new QLineEdit(&dialog);
        password->setEchoMode(QLineEdit::Password);
        form->addRow(QStringLiteral("Пароль"), password);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Применить"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (ExecModal(dialog) != QDialog::Accepted) return std::nullopt;
    bool ok = false;
    const int32_t value = level->text().trimmed().toInt(&ok);
    return TUserConfigAnswer{user->text(), config->text(), ok ? value : 0, password ? password->text() : QString()};
}

// What the folding of recordings a crash left behind did, in the message
// window, shown at once: the technician reads which recording came back and
// how much of it, or what was lost or refused and why. A refused journal
// comes with what can be done with it: a click on its line sets it aside.
class TRecordingNoticesToMessages final : public IRecordingNotices {
public:
    explicit TRecordingNoticesToMessages(QWidget* aOwner) : fOwner(aOwner) {}

    void RecordingNote(const TRecordingNote& aNote) override {
        switch (aNote.Kind) {
        case TRecordingNote::TKind::rnNone: break;
        case TRecordingNote::TKind::rnRecovered: AddInfoMsg(aNote.Caption, aNote.Text, msmShowForm); break;
        case TRecordingNote::TKind::rnPartly:
        case TRecordingNote::TKind::rnLost: AddWarningMsg(aNote.Caption, aNote.Text, msmShowForm); break;
        case TRecordingNote::TKind::rnRefused: Refused(aNote); break;
        }
    }

private:
    void Refused(const TRecordingNote& aNote) {
        const QString journal = aNote.JournalFileName;
        if (!fOwner || !PathEntryExists(journal)) {
            AddErrorMsg(aNote.Caption, aNote.Text, msmShowForm);
            return;
        }
        auto* action = new QAction(QStringLiteral("Отложить журнал"), fOwner);
        QObject::connect(action, &QAction::triggered, fOwner, Guarded([journal, action](bool) {
                             if (!action->isEnabled() || !PathEntryExists(journal)) return;
                             SetJournalAside(journal);
                             action->setEnabled(false);
                         }, kMainModule));
        AddErrorMsg(aNote.Caption,
                    aNote.Text + QStringLiteral("\r\rЩёлкните это сообщение, чтобы отложить журнал: он будет переименован в той "
                                               "же папке, его данные сохранятся, а при просмотре посещения он больше не будет "
                                               "проверяться."),
                    msmShowForm, action);
    }

    static void SetJournalAside(const QString& aJournal) {
        const QString name = QFileInfo(aJournal).fileName();
        try {
            const QString aside = TRecordingFolds::Instance().SetAside(aJournal);
            AddInfoMsg(QStringLiteral("Журнал записи отложен"),
                       Format(QStringLiteral("Журнал записи «%s» переименован в «%s» в той же папке (%s) и больше не проверяется."),
                              {name, QFileInfo(aside).fileName(), QDir::toNativeSeparators(QFileInfo(aJournal).path())}),
                       msmShowForm);
        } catch (const std::exception& e) {
            AddErrorMsg(QStringLiteral("Журнал записи не отложен"), ExceptionMessage(e), msmShowForm);
        }
    }

    QPointer<QWidget> fOwner;
};

// What the client records could not keep (a client's file that cannot be
// read or written), in the message window, shown at once.
class TClientNoticesToMessages final : public IClientNotices {
public:
    void ClientNotice(const QString& aCaption, const QString& aText) override { AddErrorMsg(aCaption, aText, msmShowForm); }
};

} // namespace

// The registry's view of the window; reads as empty once the window is gone.
class TFormMain::TAppChildsRef final : public IAppChilds {
public:
    explicit TAppChildsRef(TFormMain* aForm) : fForm(aForm) {}
    TCustomMainFrame* ActiveMainFrame() override { return fForm ? fForm->ActiveMainFrame() : nullptr; }
    void SetActiveMainFrame(TCustomMainFrame* aValue) override {
        if (fForm) fForm->SetActiveMainFrame(aValue);
    }
    TCustomMainFrame* GetMainFrames(int32_t aIndex) override { return fForm ? fForm->MainFrames(aIndex) : nullptr; }
    int32_t MainFramesCount() override { return fForm ? fForm->MainFramesCount() : 0; }
    TCustomMainFrame* LastWorkMainFrame() override { return fForm ? fForm->LastWorkMainFrame() : nullptr; }
    TCustomMainFrame* LastArchiveMainFrame() override { return fForm ? fForm->LastArchiveMainFrame() : nullptr; }

private:
    QPointer<TFormMain> fForm;
};

// ---- creation --------------------------------------------------------------------------------

TFormMain::TFormMain(TFormMainOptions aOptions) : QWidget(nullptr), fOptions(std::move(aOptions)) {
    setObjectName(QStringLiteral("TFormMain"));
    fTimer = CreateLyxTimer();
    TInterfaceContainer& global = GlobalInterfaceContainer();
    fAppChilds = std::make_shared<TAppChildsRef>(this);
    Reg<IAppChilds>(global, fAppChilds);
    fRegistered.push_back(InterfaceKey<IAppChilds>());
    fAccessLevel = std::make_shared<TAccessLevel>(0);
    Reg<IAccessLevel>(global, fAccessLevel);
    fRegistered.push_back(InterfaceKey<IAccessLevel>());

    if (!CheckOneInst(fOptions.Instance)) {
        GetLogger()->Info(QStringLiteral("Программа была запущена ранее, управление передано предыдущей версии"));
        fClosing = true;
        return;
    }
    RegisterServices();
    const TAppVersion version = GetAppVersion();
    fDefCaption = AppName() + QStringLiteral(" v") + QString::number(version.Minor).rightJustified(2, u'0') +
                  QStringLiteral(" beta");
    setWindowTitle(fDefCaption);
    QApplication::setApplicationDisplayName(fDefCaption);
    QString domain;
    GetCurrentUserAndDomain(fUserName, domain);
    CreateActions();
    CreateParts();
    qApp->installEventFilter(this);
    fPowerNotices = new TPowerNotices(this);
    // Later starts hand their command line over to this window.
    fOneInst->Serve({
        .ClassName = objectName(),
        .OnCopyData = [this](uint32_t aIdentifier, const QStringList& aArguments) {
            return AcceptHandOver(aIdentifier, aArguments);
        },
        .OnActivate = [this] { SetForegroundWindow98(this); },
        // A window that closes takes nothing over: the start waits for it.
        .Closing = [this] { return fCloseBegun; },
    });
}

TFormMain::~TFormMain() {
    fDestroying = true;
    SetCommitAwayFailed({});
    qApp->removeEventFilter(this);
    fTimer->StopAll();
    // The tabs (and their indicators) go before the services they use.
    // Closed tabs still waiting for their deletion included.
    if (fChilds)
        for (TCustomMainFrame* frame : fChilds->findChildren<TCustomMainFrame*>(Qt::FindDirectChildrenOnly)) delete frame;
    delete fManual.data();
    if (fMessages) {
        SetFormMsg(nullptr);
        delete fMessages;
        fMessages = nullptr;
    }
    UnregisterServices();
    fOneInst.reset();
}

bool TFormMain::CheckOneInst(const TOneInstanceOptions& aOptions) {
    fOneInst = std::make_unique<TLyxOneInstance>(
        [](const QString& aText, bool aIsError) {
            if (aIsError) GetLogger()->Error(aText);
            else GetLogger()->Info(aText);
        },
        aOptions);
    if (fOneInst->IsError() || fOneInst->IsOneInstance()) return true;
    fOneInst->ActivatePrevInstance(objectName());
    // An earlier start that is closing (it may wait for the disk) is waited
    // for; then this one runs.
    if (fOneInst->PrevClosing()) {
        if (fOneInst->WaitForPrevToEnd(kClosingInstanceWaitMs)) return true;
        fHandOverFailed = true;
        ShowStartupWarnings({Format(QStringLiteral("Программа ещё закрывается (процесс %d): она ждёт, пока на диск будет записано то, что она "
                                                   "сохраняет.\nЗапустите программу снова, когда её окно закроется."),
                                    {fOneInst->PrevProcessID()})},
                            kMainModule);
        return false;
    }
    if (!fOneInst->PrevWindowFound()) {
        // Ending without a word would look as if the program did not start.
        fHandOverFailed = true;
        ShowStartupWarnings({Format(QStringLiteral("Программа уже запущена (процесс %d), но её окно не отвечает, поэтому "
                                                   "новое окно не открыто.\nПерейдите к окну запущенной программы или "
                                                   "закройте её и запустите программу снова."),
                                    {fOneInst->PrevProcessID()})},
                            kMainModule);
    }
    return false;
}

bool TFormMain::AcceptHandOver(uint32_t aIdentifier, const QStringList& aArguments) {
    if (aIdentifier != kCopyDataID) return false;
    GetLogger()->Info(QStringLiteral("Параметры командной строки запущенной позже программы: %s"),
                      {aArguments.join(u' ')}, {kMainModule});
    return true;
}

void TFormMain::RegisterServices() {
    TInterfaceContainer& global = GlobalInterfaceContainer();
    auto put = [&]<typename T>(std::shared_ptr<T> aService) {
        Reg<T>(global, std::move(aService));
        fRegistered.push_back(InterfaceKey<T>());
    };
    put(std::static_pointer_cast<IFirmwareCollection>(std::make_shared<TFirmwareCollection>()));
    put(std::static_pointer_cast<IRecordingNotices>(std::make_shared<TRecordingNoticesToMessages>(this)));
    put(std::static_pointer_cast<IClientNotices>(std::make_shared<TClientNoticesToMessages>()));
    auto hint = std::make_shared<TLyxHintWindow>();
    hint->SetShowInterval(200);
    hint->SetFocusedHint(true);
    put(std::static_pointer_cast<IHintWindow>(hint));
    fConfig = std::make_shared<TConfig>();
    put(fConfig);
    fDesktop = std::make_shared<TDunelDesktop>([this] { DesktopBeforeSave(); });
    put(fDesktop);
    const std::shared_ptr<IConfig> config = fConfig;
    auto checker = std::make_shared<TUpdateChecker>([config] { return config->XML(); });
    TUpdateCheckerParams params = TUpdateCheckerParams::Create(DataPath());
    params.SetUpdateFilePath(QStringLiteral("updates/dunel"));
    checker->SetParams(params);
    fUpdateChecker = checker;
    put(fUpdateChecker);
}

void TFormMain::UnregisterServices() {
    TInterfaceContainer& global = GlobalInterfaceContainer();
    for (auto it = fRegistered.rbegin(); it != fRegistered.rend(); ++it) global.Unreg(*it);
    fRegistered.clear();
}

void TFormMain::CreateActions() {
    auto make = [this](QAction*& aAction, const char* aName, const QString& aCaption) {
        aAction = new QAction(aCaption, this);
        aAction->setObjectName(QString::fromLatin1(aName));
        addAction(aAction);
    };
    auto on = [this](QAction* aAction, std::function<void()> aHandler) {
        connect(aAction, &QAction::triggered, this, Guarded([handler = std::move(aHandler)](bool) { handler(); }, kMainModule));
    };
    TFormMainActions& a = fActions;
    make(a.aFileExit, "aFileExit", QStringLiteral("Выйти"));
    make(a.aOptions, "aOptions", QStringLiteral("Параметры..."));
    make(a.aShowPanelInfo, "aShowPanelInfo", QStringLiteral("Показать сообщения системы"));
    make(a.aViewFullScreen, "aViewFullScreen", QStringLiteral("Во весь экран"));
    make(a.aNextPage, "aNextPage", QStringLiteral("Следующая страница"));
    make(a.aPrevPage, "aPrevPage", QStringLiteral("Предыдущая страница"));
    make(a.aMainFrame_Work, "aMainFrame_Work", QStringLiteral("Блок"));
    make(a.aMainFrame_Archive, "aMainFrame_Archive", QStringLiteral("Архив"));
    make(a.aMainFrame_Edit, "aMainFrame_Edit", QStringLiteral("Редактор прошивки"));
    make(a.aLoad, "aLoad", QStringLiteral("Загрузить..."));
    make(a.aLogReport, "aLogReport", QStringLiteral("Формирование отчёта о работе программы"));
    make(a.aHelpShowChangelog, "aHelpShowChangelog", QStringLiteral("Список изменений"));
    make(a.aHelpUpdateRun, "aHelpUpdateRun", QStringLiteral("Установка обновлений"));
    make(a.aChangeUserConfig, "aChangeUserConfig", QStringLiteral("Сменить пользователя или конфигурацию..."));
    make(a.aMediaLibSelectTheme, "aMediaLibSelectTheme", QStringLiteral("Сменить тему..."));
    make(a.aClosePage, "aClosePage", QStringLiteral("Закрыть текущую вкладку"));
    make(a.aCloseAllPages, "aCloseAllPages", QStringLiteral("Закрыть все вкладки"));
    make(a.aShowMenu, "aShowMenu", QStringLiteral("Меню"));
    make(a.aHelp, "aHelp", QStringLiteral("Помощь"));
    make(a.aSyncExport, "aSyncExport", QStringLiteral("Синхронизация..."));
    make(a.aClearCustomize, "aClearCustomize", QStringLiteral("Сбросить пользовательские настройки"));
    make(a.aLogLevelHigh, "aLogLevelHigh", QStringLiteral("Включить подробную запись в отчёт"));
    make(a.aRemoteHostAdd, "aRemoteHostAdd", QStringLiteral("Добавить точку подключения"));
    make(a.aRemoteHostDelete, "aRemoteHostDelete", QStringLiteral("Удалить текущую точку установки из списка"));
    a.aViewFullScreen->setCheckable(true);
    a.aViewFullScreen->setShortcut(QKeySequence(Qt::Key_F11));
    a.aNextPage->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown));
    a.aPrevPage->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp));

    on(a.aFileExit, [this] { close(); });
    on(a.aOptions, [this] {
        TFormOptions options(this);
        options.Execute();
    });
    on(a.aShowPanelInfo, [this] {
        if (fMessages) fMessages->Execute();
    });
    connect(a.aViewFullScreen, &QAction::triggered, this,
            Guarded([this](bool aChecked) { SetFullScreen(aChecked); }, kMainModule));
    on(a.aNextPage, [this] {
        if (fActiveMainFrame) fActiveMainFrame->NextPage();
    });
    on(a.aPrevPage, [this] {
        if (fActiveMainFrame) fActiveMainFrame->PrevPage();
    });
    on(a.aMainFrame_Work, [this] { ActivateKind(kWorkMainFrameClass); });
    on(a.aMainFrame_Archive, [this] { ActivateKind(kArchiveMainFrameClass); });
    on(a.aMainFrame_Edit, [this] { NewEditFrame(); });
    on(a.aLogReport, [this] { ShowLogReport(); });
    on(a.aHelp, [this] { ShowManualPage(QStringLiteral("manual")); });
    on(a.aHelpShowChangelog, [this] { ShowChangelog(); });
    on(a.aHelpUpdateRun, [this] { RunUpdater(); });
    on(a.aChangeUserConfig, [this] { ChangeUserConfig(); });
    on(a.aMediaLibSelectTheme, [this] { SelectMediaTheme(); });
    on(a.aClosePage, [this] {
        CloseMainFrame(fActiveMainFrame);
        EnDis();
    });
    on(a.aCloseAllPages, [this] { CloseAllPages(); });
    on(a.aShowMenu, [this] { ShowCommandMenu(); });
    // Nothing loads through this entry of the menu: the user is told where
    // packages and recordings are opened rather than left with a command
    // that does nothing.
    on(a.aLoad, [this] {
        AddInfoMsg(fActions.aLoad->text(),
                   QStringLiteral("Команда \"Загрузить...\" в этой версии программы недоступна: файл прошивки загружают "
                                  "кнопкой \"Прошивка\" (страница \"Загрузка прошивки\" окна выбора прошивки), точки "
                                  "восстановления и записи измерений - кнопкой \"Загрузить...\" на вкладке \"Архив\"."),
                   msmBalloon, nullptr, fTools);
    });

    fCommandsMenu = new QMenu(this);
    fCommandsMenu->setObjectName(QStringLiteral("CommandsMenu"));
    fCommandsMenu->addActions({a.aMainFrame_Work, a.aMainFrame_Archive, a.aLoad});
    fCommandsMenu->addSeparator();
    fCommandsMenu->addAction(a.aMainFrame_Edit);
    fCommandsMenu->addSeparator();
    fCommandsMenu->addActions({a.aShowPanelInfo, a.aHelpShowChangelog});
    fCommandsMenu->addSeparator();
    fCommandsMenu->addActions({a.aViewFullScreen, a.aClosePage, a.aCloseAllPages});
    fCommandsMenu->addSeparator();
    // Reachable from the menu as well, where the user looks for them. The
    // options dialog has no setting to show, so it is not offered.
    fCommandsMenu->addActions({a.aChangeUserConfig, a.aMediaLibSelectTheme});
    fCommandsMenu->addSeparator();
    fCommandsMenu->addAction(a.aFileExit);

    fHelpMenu = new QMenu(this);
    fHelpMenu->setObjectName(QStringLiteral("pmHelp"));
    fHelpMenu->addActions({a.aHelp, a.aHelpShowChangelog});
    fHelpMenu->addSeparator();
    fHelpMenu->addAction(a.aLogReport);
    fHelpMenu->addSeparator();
    fHelpMenu->addAction(a.aHelpUpdateRun);
}

void TFormMain::CreateParts() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    fTopMenu = new QWidget(this);
    fTopMenu->setObjectName(QStringLiteral("mpTopMenu"));
    fTopMenu->setFixedHeight(kTopMenuHeight);
    auto* top = new QHBoxLayout(fTopMenu);
    top->setContentsMargins(2, 2, 2, 2);
    top->setSpacing(4);
    fMenuButton = new QToolButton(fTopMenu);
    fMenuButton->setObjectName(QStringLiteral("sbMenu"));
    fMenuButton->setText(fActions.aShowMenu->text());
    fMenuButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(fMenuButton, &QToolButton::clicked, this, Guarded([this](bool) { ShowCommandMenu(); }, kMainModule));
    top->addWidget(fMenuButton);
    fTools = new QWidget(fTopMenu);
    fTools->setObjectName(QStringLiteral("mpTools"));
    // The shown tab's tool bar takes the room the tabs leave: its right part
    // (the record counter) must not be cut.
    top->addWidget(fTools, 1);
    fChildsTabs = new QWidget(fTopMenu);
    fChildsTabs->setObjectName(QStringLiteral("mpChildsTabs"));
    top->addWidget(fChildsTabs);
    fTabCtrl = new TLyxTabControl(fChildsTabs);
    SetAlign(fTabCtrl, alClient);
    fTabCtrl->SetActiveTabFirstColor(kActiveTabFirstColor);
    fTabCtrl->SetActiveTabLastColor(kActiveTabLastColor);
    fTabCtrl->SetActiveTabFontColor(kWhite);
    fTabCtrl->SetInactiveTabFirstColor(clBtnFace);
    fTabCtrl->SetInactiveTabLastColor(clBtnFace);
    fTabCtrl->SetInactiveTabFontColor(clBtnText);
    fTabCtrl->SetBgFirstColor(clBtnFace);
    fTabCtrl->SetBgLastColor(clBtnFace);
    fTabCtrl->SetOnChange([this](TLyxTabControl*) { RunGuarded([this] { TabChanged(); }, kMainModule); });
    fTabCtrl->SetOnTabClick([this](TLyxTabControl*) { RunGuarded([this] { TabClicked(); }, kMainModule); });

    fInfoBar = new QToolBar(fTopMenu);
    fInfoBar->setObjectName(QStringLiteral("tbInfo"));
    fInfoBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    fShowInfoButton = new TMainInfoButton(fInfoBar);
    fShowInfoButton->setObjectName(QStringLiteral("tbShowInfo"));
    fShowInfoButton->setDefaultAction(fActions.aShowPanelInfo);
    fShowInfoButton->setText(QStringLiteral("Сообщения"));
    fInfoBar->addWidget(fShowInfoButton);
    auto* help = new QToolButton(fInfoBar);
    help->setObjectName(QStringLiteral("tbHelpMenu"));
    help->setText(fActions.aHelp->text());
    help->setMenu(fHelpMenu);
    help->setPopupMode(QToolButton::InstantPopup);
    fInfoBar->addWidget(help);
    auto* update = new QToolButton(fInfoBar);
    update->setObjectName(QStringLiteral("tbHelpUpdateRun"));
    update->setDefaultAction(fActions.aHelpUpdateRun);
    fInfoBar->addWidget(update);
    top->addWidget(fInfoBar);
    layout->addWidget(fTopMenu);

    fShape1 = new QFrame(this);
    fShape1->setObjectName(QStringLiteral("Shape1"));
    fShape1->setFixedHeight(kTopMenuHeight / 20 + 1);
    fShape1->setAutoFillBackground(true);
    QPalette line = fShape1->palette();
    line.setColor(QPalette::Window, TColorToQColor(kActiveTabLastColor));
    fShape1->setPalette(line);
    layout->addWidget(fShape1);

    fChilds = new QWidget(this);
    fChilds->setObjectName(QStringLiteral("mpChilds"));
    layout->addWidget(fChilds, 1);
    resize(1280, 800);
}

// ---- showing and the delayed initialisation -----------------------------------------------

void TFormMain::showEvent(QShowEvent* aEvent) {
    QWidget::showEvent(aEvent);
    if (fShown || fClosing) return;
    fShown = true;
    RunGuarded([this] { FormShow(); }, kMainModule);
}

void TFormMain::FormShow() {
    const auto loader = std::make_shared<TDesktopFileLoader>(DesktopFileName());
    fDesktop->Load(loader);
    const TSettingsFileDamage& damage = loader->Damage();
    // Said once the message window exists; a damaged file that could not
    // be moved aside is never written over.
    if (damage.Damaged()) fSettingsDamage << SettingsFileDamageText(DesktopFileName(), damage);
    if (!damage.Damaged() || !damage.KeptAs.isEmpty())
        fDesktop->SetSaver(std::make_shared<TDesktopFileSaver>(DesktopFileName(), 3));
    LoadFormPlacement(this, fDesktop->GetXMLNode(QStringLiteral("main")));
    fTimer->Run(QStringLiteral("DelayedInit"), [this] { DelayedInit(); }, fOptions.DelayedInitMs, false);
}

void TFormMain::DelayedInit() {
    if (fInitStarted || fClosing) return;
    fInitStarted = true;
    fTimer->Cancel(QStringLiteral("DelayedInit"));
    RunGuarded([this] { DoDelayedInit(); }, kMainModule);
    fInitialized = true;
}

void TFormMain::DoDelayedInit() {
    const std::shared_ptr<ILyxLogger> log = GetLogger();
    log->Debug(QStringLiteral("Инициализация..."));
    log->Debug(QStringLiteral("Доступные виды индикаторов: %s"), {IndicatorClasses().ToString()}, {kMainModule});
    CreateMessageWindow();
    CheckSettingsWritable();
    ConfigLoad();
    RegisterDunelVersion();
    // Moved before the client database opens, so its index takes the
    // clients in at once.
    MigrateOldStorage();
    OpenClients();
    fAccessLevel->SetValue(kStartAccessLevel);
    StartFirmwareScan();
    CheckChangelog();
    RestoreMainFrames();
    fTabsRestored = true;
    EnDis();
    log->Info(QStringLiteral("Инициализировано"));
}

void TFormMain::CreateMessageWindow() {
    fMessages = new TFormMsg(this);
    // A file the main thread wrote that could not be put in place is said.
    SetCommitAwayFailed([service = MainThreadServicePtr(), window = QPointer<TFormMain>(this)](const QString&, const QString& aError) {
        service->Queue([window, aError] {
            if (window && !window->fDestroying) AddErrorMsg(QStringLiteral("Файл не записан"), aError, msmShowForm);
        });
    });
    fMessages->SetShowPosition(mhwpTopLeft);
    fMessages->SetCallControl(fShowInfoButton);
    fMessages->SetOnChange([button = QPointer<QToolButton>(fShowInfoButton)](TFormMsg*) {
        if (button) button->update();
    });
    SetFormMsg(fMessages);
    fActions.aMainFrame_Edit->setVisible(false);
    for (const QString& text : fSettingsDamage) AddErrorMsg(kSettingsDamageCaption, text, msmShowForm);
    const QString caption = QStringLiteral("Таблица шифра пакетов");
    const QString problem = PacketCodeTableProblem();
    if (!problem.isEmpty()) AddErrorMsg(caption, problem, msmNone);
    for (const QString& warning : fOptions.StartupWarnings) AddWarningMsg(caption, warning, msmNone);
    // Shown under its button rather than wherever the window system puts it.
    if (!problem.isEmpty() || !fOptions.StartupWarnings.isEmpty()) fMessages->Execute();
}

void TFormMain::CheckSettingsWritable() {
    // The settings are written only at close, when nobody reads the
    // message window any more: a folder that takes no files is said now.
    // The system's code rather than Qt's English text for it.
    QByteArray probe = QFile::encodeName(DataPath() + QStringLiteral("dunel-XXXXXX.tmp"));
    const int handle = ::mkostemps(probe.data(), 4, O_CLOEXEC);
    if (handle >= 0) {
        ::close(handle);
        ::unlink(probe.constData());
        return;
    }
    const int error = errno;
    AddErrorMsg(QStringLiteral("Настройки"),
                QStringLiteral("В папку данных \"%1\" нельзя записать файл (%2): настройки и рабочий стол не будут сохранены.")
                    .arg(QDir::cleanPath(DataPath()), FileErrorText(error)),
                msmShowForm);
}

void TFormMain::ConfigLoad() {
    try {
        fConfig->Load(std::make_shared<TConfigFileLoader>(ConfigFileName()));
        fConfigLoaded = true;
    } catch (const ESettingsFileDamaged& e) {
        // Kept aside: the program starts from an empty configuration and
        // writes it at close, unless the damaged file is still in its place.
        fConfigLoaded = !e.Damage().KeptAs.isEmpty();
        AddErrorMsg(kSettingsDamageCaption, SettingsFileDamageText(ConfigFileName(), e.Damage()), msmShowForm);
    } catch (const std::exception& e) {
        // A configuration that cannot be read is kept as it is: the program
        // goes on with an empty one and does not write it back.
        GetLogger()->Error(QStringLiteral("Ошибка чтения конфигурации \"%s\": %s"), {ConfigFileName(), ExceptionMessage(e)},
                           {kMainModule});
        AddErrorMsg(QStringLiteral("Конфигурация"),
                    QStringLiteral("Файл конфигурации \"%1\" не прочитан: %2. Он не будет перезаписан.")
                        .arg(ConfigFileName(), ExceptionMessage(e)),
                    msmShowForm);
        fConfig->XMLDocument()->ChildNodes()->Clear();
        fConfig->XMLDocument()->ChildNodes()->AddElement(QStringLiteral("xcfg"));
    }
}

void TFormMain::RegisterDunelVersion() {
    constexpr int32_t kDefault = 3;
    int32_t value = kDefault;
    if (const ILyxXmlNodePtr node = fConfig->XML()->ChildNodes()->FindByNodeName(QStringLiteral("DunelVersion"));
        node && node->HasAttribute(QStringLiteral("value"))) {
        bool ok = false;
        const int32_t read = node->GetAttrs(QStringLiteral("value")).trimmed().toInt(&ok);
        // The controller link sends it as one byte: anything else would be
        // sent cut, so the default serves and the user's mistake is logged.
        if (ok && read >= 0 && read <= 255) value = read;
        else
            GetLogger()->Warn(QStringLiteral("Значение ключа \"DunelVersion\" конфигурации не число от 0 до 255: взято %d"),
                              {kDefault}, {kMainModule});
    }
    const QString name = QStringLiteral("DunelVersion");
    Reg<IReactValue<uint8_t>>(GlobalInterfaceContainer(), name,
                              std::make_shared<TReactValue<uint8_t>>(static_cast<uint8_t>(value)));
    fRegistered.push_back(name);
    GetLogger()->Info(QStringLiteral("Идентификатор версии: %d"),
                      {static_cast<int32_t>(Get<IReactValue<uint8_t>>(GlobalInterfaceContainer(), name)->Value())},
                      {kMainModule});
}

void TFormMain::OpenClients() {
    if (!fOptions.OpenClients) return;
    try {
        const std::shared_ptr<TClients> clients = TClients::Create(StoragePath());
        Reg<IClients>(GlobalInterfaceContainer(), std::static_pointer_cast<IClients>(clients));
        fRegistered.push_back(InterfaceKey<IClients>());
        if (!clients->IndexError().isEmpty())
            AddWarningMsg(QStringLiteral("База клиентов"),
                          QStringLiteral("Индекс архива клиентов не записан на диск (%1): архив открыт по папкам клиентов.")
                              .arg(clients->IndexError()),
                          msmShowForm);
        if (clients->ReadOnly())
            AddWarningMsg(QStringLiteral("Архив клиентов открыт только для просмотра"),
                          ReadOnlyArchiveText(QStringLiteral("Новые клиенты, посещения, записи и точки восстановления не сохраняются"),
                                              StoragePath()),
                          msmShowForm);
        // What a crash left of a recording, anywhere in the client folder, is
        // found, folded back and said now, away from the main thread; what
        // was said and cannot be removed there is remembered here.
        TRecordingFolds::Instance().SetSaidNotesFile(DataPath() + QStringLiteral("recovery-notes-said"));
        TRecordingFolds::Instance().FoldLeftBehind(StoragePath());
    } catch (const std::exception& e) {
        AddErrorMsg(QStringLiteral("База клиентов"), ExceptionMessage(e), msmShowForm);
    }
}

void TFormMain::StartFirmwareScan() {
    GetLogger()->Debug(QStringLiteral("Обновление списка прошивок..."));
    const auto collection = Get<IFirmwareCollection>(GlobalInterfaceContainer());
    collection->SetLoader(std::make_shared<TFirmwareCollectionXmlLoader>(FirmwareInfoFileName(), FirmwarePath()));
    collection->SetSaver(std::make_shared<TFirmwareCollectionXmlSaver>(FirmwareInfoFileName()));
    collection->Scan(FirmwarePath());
}

void TFormMain::MigrateOldStorage() {
    const QString old = ProgramPath() + QStringLiteral("Storage");
    if (!QFileInfo(old).isDir()) return;
    GetLogger()->Debug(QStringLiteral("Копирование списка клиентов..."));
    const TStorageMigration result = MigrateStorageFolder(old, StoragePath());
    if (!result.Kept.isEmpty())
        AddWarningMsg(QStringLiteral("Перенос папки клиентов"),
                      QStringLiteral("Файлов оставлено в старой папке \"%1\": %2 (подробности в журнале).")
                          .arg(old)
                          .arg(result.Kept.size()),
                      msmShowForm);
}

void TFormMain::CheckChangelog() {
    try {
        const ILyxXmlNodePtr node = fDesktop->GetXMLNode(QStringLiteral("changelog"));
        const QFileInfo file(ProgramPath() + QStringLiteral("CHANGELOG.md"));
        if (!file.isFile()) return;
        const QString seen = DateTimeToIso8601(FromQDateTime(FileLastModified(file.filePath())), false);
        if (node->HasAttribute(QStringLiteral("t")) && node->GetAttrs(QStringLiteral("t")) == seen) return;
        node->SetAttrs(QStringLiteral("t"), seen);
        ShowChangelog();
    } catch (const std::exception& e) {
        GetLogger()->Error(QStringLiteral("Ошибка чтения CHANGELOG: %s"), {ExceptionMessage(e)}, {kMainModule});
    }
}

void TFormMain::ShowChangelog() { ShowManualPage(QStringLiteral("changelog")); }

void TFormMain::ShowManualPage(const QString& aPage) {
    if (!fManual) fManual = new TManualDialog(this);
    fManual->Load(aPage);
    fManual->Execute();
}

// ---- tabs --------------------------------------------------------------------------------------

std::vector<TCustomMainFrame*> TFormMain::Frames() const {
    std::vector<TCustomMainFrame*> frames;
    if (!fTabCtrl) return frames;
    for (int i = 0; i < fTabCtrl->Tabs()->Count(); ++i)
        frames.push_back(reinterpret_cast<TCustomMainFrame*>(fTabCtrl->Tabs()->Items(i)->Data()));
    return frames;
}

TCustomMainFrame* TFormMain::MainFrames(int aIndex) const {
    const std::vector<TCustomMainFrame*> frames = Frames();
    return aIndex >= 0 && aIndex < static_cast<int>(frames.size()) ? frames[static_cast<size_t>(aIndex)] : nullptr;
}

TCustomMainFrame* TFormMain::ActiveMainFrame() const { return fActiveMainFrame; }

int TFormMain::MainFramesCount() const { return fTabCtrl ? fTabCtrl->Tabs()->Count() : 0; }

int TFormMain::StripIndexOf(const TCustomMainFrame* aFrame) const {
    const std::vector<TCustomMainFrame*> frames = Frames();
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i] == aFrame) return static_cast<int>(i);
    return -1;
}

TCustomMainFrame* TFormMain::NewMainFrame(const QString& aClassName, bool aLoadDefaultDesktop) {
    TCustomMainFrame* frame = MainFrameClasses().Create(aClassName, fChilds);
    if (!frame) {
        GetLogger()->Error(QStringLiteral("Вкладка \"%s\" не зарегистрирована"), {aClassName}, {kMainModule});
        return nullptr;
    }
    frame->setObjectName(QString());
    frame->hide();
    frame->setParent(fChilds);
    SetAlign(frame, alClient);
    const QPointer<TCustomMainFrame> guard(frame);
    frame->SetOnUpdateCaption([this, guard] {
        if (guard) UpdateTabCaption(guard);
        UpdateCaption();
    });
    frame->SetOnModInitialized([this] { UpdateCaption(); });
    frame->SetOnClose([this, guard] {
        if (guard) MainFrameClosed(guard);
    });
    frame->SetUserName(fUserName);
    frame->SetUserConfigName(fUserConfigName);
    TTabCollectionItem* item = fTabCtrl->Tabs()->Add();
    item->SetCaption(frame->Caption().isEmpty() ? frame->FrameCaption() : frame->Caption());
    item->SetData(reinterpret_cast<intptr_t>(frame));
    if (aLoadDefaultDesktop) {
        const ILyxXmlNodePtr defaults = fDesktop->GetXMLNode(QStringLiteral("DefaultFrames"));
        if (const ILyxXmlNodePtr node = defaults->ChildNodes()->FindByNodeName(frame->FrameClassName()))
            frame->SetLoadDesktopNode(node);
    }
    UpdateTabCaption(frame);
    return frame;
}

TCustomMainFrame* TFormMain::FindMainFrame(const QString& aClassName) const {
    for (TCustomMainFrame* frame : Frames())
        if (frame->FrameClassName() == aClassName) return frame;
    return nullptr;
}

void TFormMain::CloseMainFrame(TCustomMainFrame* aFrame) {
    if (aFrame && StripIndexOf(aFrame) > 1) aFrame->Close();
}

void TFormMain::RestoreMainFrames() {
    const ILyxXmlNodePtr defaults = fDesktop->GetXMLNode(QStringLiteral("DefaultFrames"));
    const ILyxXmlNodePtr additional = fDesktop->GetXMLNode(QStringLiteral("AdditionalFrames"));
    if (TCustomMainFrame* work = NewMainFrame(kWorkMainFrameClass, false)) {
        work->SetLoadDesktopNode(defaults->ChildNodes()->FindByNodeName(kWorkMainFrameClass));
        SetActiveMainFrame(work);
    }
    if (TCustomMainFrame* archive = NewMainFrame(kArchiveMainFrameClass, false))
        archive->SetLoadDesktopNode(defaults->ChildNodes()->FindByNodeName(kArchiveMainFrameClass));
    // At most one further tab of each kind.
    for (const QString& className : {kCustomMainFrameClass, kWorkMainFrameClass, kArchiveMainFrameClass}) {
        for (const ILyxXmlNodePtr& child : Enumerate(additional->Elements())) {
            if (child->NodeName() != QLatin1String("frame") || child->GetAttrs(QStringLiteral("ClassName")) != className)
                continue;
            if (TCustomMainFrame* frame = NewMainFrame(className, false)) frame->SetLoadDesktopNode(child);
            break;
        }
    }
    if (MainFramesCount() > 0 && !fActiveMainFrame) SetActiveMainFrame(MainFrames(0));
}

void TFormMain::SaveMainFrames() {
    const std::vector<TCustomMainFrame*> frames = Frames();
    const ILyxXmlNodePtr defaults = fDesktop->GetXMLNode(QStringLiteral("DefaultFrames"));
    const ILyxXmlNodePtr additional = fDesktop->GetXMLNode(QStringLiteral("AdditionalFrames"));
    additional->ChildNodes()->Clear();
    for (size_t i = 0; i < frames.size(); ++i) {
        TCustomMainFrame* frame = frames[i];
        // Each tab writes into a node of its own first: one that fails keeps
        // what the desktop held for it and costs the others nothing.
        const auto node = std::make_shared<TLyxXmlNode>(i < 2 ? frame->FrameClassName() : QStringLiteral("frame"));
        if (!SaveStep([&] { frame->DesktopSave(node); })) continue;
        if (i < 2) {
            defaults->ChildNodes()->GetItems(frame->FrameClassName())->Assign(node);
        } else {
            node->SetAttrs(QStringLiteral("ClassName"), frame->FrameClassName());
            if (frame == fActiveMainFrame) node->SetAttrs(QStringLiteral("Active"), QStringLiteral("1"));
            additional->AddElement(QStringLiteral("frame"))->Assign(node);
        }
    }
}

void TFormMain::DesktopBeforeSave() {
    SaveStep([this] { SaveFormPlacement(this, fDesktop->GetXMLNode(QStringLiteral("main"))); });
    // Before the tabs are restored there is nothing of them to write, and
    // writing would drop the further tabs stored.
    if (!fTabsRestored) return;
    SaveMainFrames();
    for (TCustomMainFrame* frame : Frames()) SaveStep([frame] { frame->SaveCustomize(); });
}

bool TFormMain::SaveStep(const std::function<void()>& aStep) {
    try {
        aStep();
        return true;
    } catch (const std::exception& e) {
        if (fShutDown)
            GetLogger()->Error(QStringLiteral("Ошибка при завершении работы: %s"), {ExceptionMessage(e)}, {kMainModule});
        else
            GetLogger()->Error(QStringLiteral("%s"), {ExceptionMessage(e)}, {kMainModule});
        return false;
    }
}

void TFormMain::SetActiveMainFrame(TCustomMainFrame* aValue) {
    if (aValue == fActiveMainFrame) return;
    if (fActiveMainFrame) {
        DeactivateActiveFrame();
        fActiveMainFrame->lower();
        fActiveMainFrame->hide();
    }
    fActiveMainFrame = aValue;
    if (aValue) {
        aValue->show();
        aValue->raise();
        ActivateActiveFrame();
    }
    UpdateCaption();
}

void TFormMain::DeactivateActiveFrame() {
    if (QWidget* bar = fActiveMainFrame->TopBar()) bar->hide();
    fActiveMainFrame->Deactivate();
}

void TFormMain::ActivateActiveFrame() {
    TCustomMainFrame* frame = fActiveMainFrame;
    if (QWidget* bar = frame->TopBar()) {
        if (bar->parentWidget() != fTools) {
            bar->setParent(fTools);
            SetAlign(bar, alClient);
        }
        bar->show();
    }
    fTabCtrl->ApplyTabIndex(StripIndexOf(frame));
    if (frame->FrameClassName() == kWorkMainFrameClass) fLastWorkMainFrame = frame;
    else if (frame->FrameClassName() == kArchiveMainFrameClass) fLastArchiveMainFrame = frame;
    frame->Activate();
}

TCustomMainFrame* TFormMain::LastWorkMainFrame() {
    if (!fLastWorkMainFrame || fLastWorkMainFrame->Closing()) fLastWorkMainFrame = FindMainFrame(kWorkMainFrameClass);
    return fLastWorkMainFrame;
}

TCustomMainFrame* TFormMain::LastArchiveMainFrame() {
    if (!fLastArchiveMainFrame || fLastArchiveMainFrame->Closing())
        fLastArchiveMainFrame = FindMainFrame(kArchiveMainFrameClass);
    return fLastArchiveMainFrame;
}

void TFormMain::TabChanged() {
    const int index = fTabCtrl->TabIndex();
    if (index >= 0) SetActiveMainFrame(MainFrames(index));
}

void TFormMain::TabClicked() {
    TTabCollectionItem* selected = fTabCtrl->TabSelected();
    if (!selected || selected != fTabCtrl->TabHighlighted() || !fActiveMainFrame) return;
    if (fActiveMainFrame->FrameClassName() != kArchiveMainFrameClass) return;
    if (auto* select = fActiveMainFrame->findChild<QAction*>(QStringLiteral("aSelectClient"))) select->trigger();
}

void TFormMain::MainFrameClosed(TCustomMainFrame* aFrame) {
    const int index = StripIndexOf(aFrame);
    if (aFrame == fActiveMainFrame) {
        if (QWidget* bar = aFrame->TopBar()) bar->hide();
        fActiveMainFrame = nullptr;
    }
    if (index < 0) return;
    const bool wasSelected = fTabCtrl->TabIndex() == index;
    fTabCtrl->Tabs()->Delete(index);
    FitTabStrip();
    if (wasSelected && !fClosing && fTabCtrl->Tabs()->Count() > 0) {
        const int next = index > 0 ? index - 1 : fTabCtrl->Tabs()->Count() - 1;
        SetActiveMainFrame(MainFrames(next));
    }
    UpdateCaption();
    QMetaObject::invokeMethod(
        this, [this] { RunGuarded([this] { EnDis(); }, kMainModule); }, Qt::QueuedConnection);
}

void TFormMain::EnDis() {
    for (TCustomMainFrame* frame : Frames()) frame->EnDis();
    const bool further = MainFramesCount() > 2;
    fActions.aClosePage->setVisible(further);
    fActions.aCloseAllPages->setVisible(further);
}

void TFormMain::ActivateKind(const QString& aClassName) {
    TCustomMainFrame* frame = FindMainFrame(aClassName);
    if (!frame) frame = NewMainFrame(aClassName, true);
    if (frame) SetActiveMainFrame(frame);
    EnDis();
}

void TFormMain::NewEditFrame() {
    TCustomMainFrame* frame = NewMainFrame(kCustomMainFrameClass, true);
    if (!frame) return;
    SetActiveMainFrame(frame);
    EnDis();
    frame->ModSelect();
}

void TFormMain::CloseAllPages() {
    fDesktop->Save(false);
    const std::vector<TCustomMainFrame*> frames = Frames();
    for (size_t i = frames.size(); i > 2; --i) frames[i - 1]->Close();
    EnDis();
}

// ---- caption ---------------------------------------------------------------------------------

void TFormMain::UpdateTabCaption(TCustomMainFrame* aFrame) {
    const int index = StripIndexOf(aFrame);
    if (index >= 0) fTabCtrl->Tabs()->Items(index)->SetCaption(aFrame->Caption());
    FitTabStrip();
}

// The tabs and the information bar keep their room in the top band; a wide
// tool bar of a tab gives way to them.
void TFormMain::FitTabStrip() {
    fChildsTabs->setFixedWidth(fTabCtrl->TabsWidth());
    fInfoBar->setMinimumWidth(fInfoBar->sizeHint().width());
}

void TFormMain::UpdateCaption() {
    if (fDestroying) return;
    QString caption = fDefCaption;
    if (fActiveMainFrame) {
        const IFirmwarePtr& firmware = fActiveMainFrame->Firmware();
        caption += QStringLiteral(" - ") + fActiveMainFrame->Caption() + QStringLiteral(" - [") +
                   (firmware ? firmware->Props()->ID() : QStringLiteral("...")) + u']';
    }
    setWindowTitle(caption);
}

void TFormMain::resizeEvent(QResizeEvent* aEvent) {
    QWidget::resizeEvent(aEvent);
    if (!fTabCtrl) return;
    UpdateCaption();
    QFont font = fTabCtrl->font();
    const double dpi = std::max(1.0, static_cast<double>(logicalDpiY()));
    font.setPointSize(std::max(6, static_cast<int>(std::lround(96.0 / dpi * 0.35 * fChildsTabs->height()))));
    fTabCtrl->setFont(font);
    TopMenuResized();
}

void TFormMain::TopMenuResized() {
    const int height = fTopMenu->contentsRect().height();
    const int side = height >= 18 ? height - 10 : 8;
    fInfoBar->setIconSize(QSize(side, side));
    fShape1->setFixedHeight(fTopMenu->height() / 20 + 1);
    fMenuButton->setMinimumWidth(static_cast<int>(std::lround(1.3 * fMenuButton->height())));
}

// ---- user, access level, commands -----------------------------------------------------------

bool TFormMain::UpdateUserConfig(const QString& aUserName, const QString& aUserConfigName, int32_t aAccessLevel,
                                 const QString& aPassword) {
    if (aAccessLevel > fAccessLevel->Value() &&
        !AccessLevelChangeAllowed(fConfig ? fConfig->XML() : nullptr, aAccessLevel, aPassword)) {
        GetLogger()->Warn(QStringLiteral("Уровень доступа %d не установлен: неверный пароль"), {aAccessLevel}, {kMainModule});
        AddErrorMsg(QStringLiteral("Уровень доступа"),
                    QStringLiteral("Неверный пароль: уровень доступа %1 не установлен.").arg(aAccessLevel), msmShowForm);
        return false;
    }
    fUserName = aUserName;
    fUserConfigName = aUserConfigName;
    for (TCustomMainFrame* frame : Frames()) frame->UpdateUserConfig(aUserName, aUserConfigName);
    fAccessLevel->SetValue(aAccessLevel);
    return true;
}

void TFormMain::ChangeUserConfig() {
    const bool askPassword = !ConfiguredServicePassword(fConfig->XML()).isEmpty();
    const std::optional<TUserConfigAnswer> answer =
        AskUserConfig(this, {fUserName, fUserConfigName, fAccessLevel->Value(), {}}, askPassword);
    if (answer) UpdateUserConfig(answer->UserName, answer->ConfigName, answer->AccessLevel, answer->Password);
}

void TFormMain::SelectMediaTheme() {
    if (!fActiveMainFrame) return;
    const auto mediaLib = Find<IMediaLib>(fActiveMainFrame->InterfaceContainer());
    const ILyxXmlNodePtr themes = mediaLib ? mediaLib->Themes() : nullptr;
    if (!themes || themes->Elements()->Count() == 0) {
        AddInfoMsg(fActions.aMediaLibSelectTheme->text(), QStringLiteral("В открытой прошивке нет тем оформления: выбирать не из чего."),
                   msmBalloon, nullptr, fTools);
        return;
    }
    TFormListBox list(this);
    list.setWindowTitle(QStringLiteral("Сменить тему"));
    for (const ILyxXmlNodePtr& theme : Enumerate(themes->Elements()))
        list.AddItem(theme->Text(), theme->GetAttrs(QStringLiteral("id")));
    if (!list.Execute() || list.SelectedIndex() < 0) return;
    mediaLib->SetCurThemeID(list.SelectedObject().toString().toInt());
    fActiveMainFrame->RedrawAllControls();
}

void TFormMain::ShowLogReport() {
    TFormLogReport report(this);
    report.Execute();
}

void TFormMain::RunUpdater() {
    TDialogUpdateRun dialog(this);
    dialog.SetDesktopNode(fDesktop->GetXMLNode(QStringLiteral("updates")));
    if (!dialog.Execute()) return;
    const ILyxXmlNodePtr selected = dialog.Selected();
    if (!selected) return;
    const TUpdateCheckerParams params = fUpdateChecker->Params();
    QString problem = UpdaterProblem(params.UpdaterFileName);
    if (problem.isEmpty()) {
        const TUpdaterStart start = StartUpdater(params, selected);
        if (!start.Started) problem = start.Error;
    }
    if (problem.isEmpty()) return;
    GetLogger()->Error(QStringLiteral("Ошибка обновления: %s"), {problem}, {kMainModule});
    AddErrorMsg(QStringLiteral("Ошибка обновления"), QStringLiteral("Не удалось запустить программу обновления!"),
                msmShowForm);
}

void TFormMain::ShowCommandMenu() {
    fMenuButton->show();
    fCommandsMenu->popup(fMenuButton->mapToGlobal(QPoint(0, fMenuButton->height())));
}

void TFormMain::SetFullScreen(bool aValue) {
    if (aValue == isFullScreen()) {
        fActions.aViewFullScreen->setChecked(aValue);
        return;
    }
    if (aValue) {
        fStoreBounds = geometry();
        fStoreWindowState = windowState();
        showFullScreen();
    } else {
        showNormal();
        setGeometry(fStoreBounds);
        setWindowState(fStoreWindowState);
    }
    fActions.aViewFullScreen->setChecked(aValue);
}

// ---- keys --------------------------------------------------------------------------------------

bool TFormMain::RouteKeyDown(int aKey, Qt::KeyboardModifiers aShift) {
    fKeyDown = aKey;
    // Text without a key code (composed characters, input methods) is
    // typing only: no indicator may take it as a key of its own.
    if (!fActiveMainFrame || aKey == 0) return false;
    const QKeySequence shortcut(QKeyCombination(aShift, static_cast<Qt::Key>(aKey)));
    int key = aKey;
    if (const IIndicatorsListPtr list = fActiveMainFrame->IndicatorsList()) {
        for (int32_t i = 0; i < list->Count(); ++i) {
            const IIndicatorPtr indicator = list->GetItems(i);
            if (!indicator) continue;
            if (!indicator->ShortCut().isEmpty() && indicator->ShortCut() == shortcut) {
                indicator->ShortCutExecute();
                return true;
            }
            indicator->CallKeyDown(this, key, aShift);
            if (key == 0) return true;
        }
    }
    fActiveMainFrame->CallKeyDown(this, key, aShift);
    return false;
}

bool TFormMain::RouteKeyUp(int aKey) {
    const bool menu = aKey == Qt::Key_Alt && fKeyDown == Qt::Key_Alt;
    fKeyDown = 0;
    if (menu) ShowCommandMenu();
    return menu;
}

bool TFormMain::eventFilter(QObject* aWatched, QEvent* aEvent) {
    const QEvent::Type type = aEvent->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return QWidget::eventFilter(aWatched, aEvent);
    // Keys of this window only (not of its dialogs), once per key: at the
    // widget that receives it first.
    auto* widget = qobject_cast<QWidget*>(aWatched);
    if (!widget || widget->window() != this || QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return false;
    QWidget* first = QApplication::focusWidget() ? QApplication::focusWidget() : this;
    if (widget != first) return false;
    const auto* key = static_cast<QKeyEvent*>(aEvent);
    if (key->isAutoRepeat() && type == QEvent::KeyRelease) return false;
    bool handled = false;
    RunGuarded(
        [&] { handled = type == QEvent::KeyPress ? RouteKeyDown(key->key(), key->modifiers()) : RouteKeyUp(key->key()); },
        kMainModule);
    return handled;
}

// ---- shutdown ----------------------------------------------------------------------------------

void TFormMain::CloseOnSignal(int aSignal) {
    if (fClosing) {
        // The close under way is the one asked for; its wait for the disk
        // (if any) ends soon now.
        GetLogger()->Info(QStringLiteral("Получен сигнал %d: программа уже закрывается"), {aSignal}, {kMainModule});
        if (fCloseWait) fCloseWait->Bound(kSecondSignalWaitMs, Format(QStringLiteral("Получен повторный сигнал %d"), {aSignal}));
        return;
    }
    GetLogger()->Info(QStringLiteral("Получен сигнал %d: программа закрывается"), {aSignal}, {kMainModule});
    // Nobody is there to answer: unsaved changes of a package are not
    // asked about, and stay unsaved.
    for (TCustomMainFrame* frame : Frames()) {
        const auto modified = frame->FirmwareModified();
        if (frame->Firmware() && modified && modified->Value())
            GetLogger()->Warn(QStringLiteral("Изменения прошивки \"%s\" не сохранены: программа закрыта сигналом %d"),
                              {frame->Firmware()->Props()->ID(), aSignal}, {kMainModule});
    }
    BeginClose();
    CloseWhenModalsGone(0);
}

void TFormMain::BeginClose() {
    if (fCloseBegun) return;
    fClosing = true;
    fCloseBegun = true;
    // From here on a wait for the disk keeps the window served and says
    // what it waits for; not once the display is gone (no window is served).
    if (!fDisplayLost) {
        TCloseWaitOptions wait;
        wait.Owner = this;
        wait.Writing = [this] { return WritingNow(); };
        // Soon enough that the window never waits a stretch a person sees.
        wait.LongAfterMs = 10;
        fCloseWait = std::make_unique<TCloseWait>(std::move(wait));
    }
    fTimer->StopAll();
    // A recording folded back from its journal stops with its journal whole
    // for the next start, which says what it recovers. First: a fold that
    // ends while the tabs close would be said in a window about to go.
    TRecordingFolds::Instance().Stop();
    // Each tab stops what it runs now (a recording is saved, the
    // connection closes), so nothing of it opens or runs while the rest of
    // the close waits for a window or a file.
    for (TCustomMainFrame* frame : Frames()) SaveStep([frame] { frame->BeginClose(); });
}

void TFormMain::CloseWhenModalsGone(int aWaitedMs) {
    // A menu or modal window is closed as cancelled; its own loop ends, and
    // the window's close runs from the loop below it. A window that keeps
    // itself open a while (programming stops first) is asked again.
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    for (int i = 0; i < 16; ++i) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->close()) break;
    }
    QTimer::singleShot(kModalCloseStepMs, this, [this, aWaitedMs] {
        const int waited = aWaitedMs + kModalCloseStepMs;
        const bool modalLeft = QApplication::activeModalWidget() || QApplication::activePopupWidget();
        if (modalLeft && waited < kModalCloseWaitMs) {
            CloseWhenModalsGone(waited);
            return;
        }
        if (QWidget* modal = QApplication::activeModalWidget())
            GetLogger()->Warn(QStringLiteral("Окно \"%s\" не закрылось: программа закрывается без него"),
                              {modal->windowTitle()}, {kMainModule});
        // The window may be closing already (its close waits for a
        // question that was just cancelled): then it is asked again.
        if (!close() && !fShutDown && waited < kModalCloseWaitMs) {
            CloseWhenModalsGone(waited);
            return;
        }
        if (!fShutDown) Shutdown();
        // Other windows of the program may still be shown; the loops of
        // windows still open end too.
        QCoreApplication::quit();
    });
}

void TFormMain::CloseOnDisplayLost() {
    GetLogger()->Warn(QStringLiteral("Связь с экраном потеряна: программа закрывается"), {}, {kMainModule});
    fDisplayLost = true;
    // Nothing is served any more: the rest of the close waits as it is.
    fCloseWait.reset();
    // No event loop runs any more: every step of the close runs here.
    BeginClose();
    if (!fShutDown && fDesktop) Shutdown();
}

bool TFormMain::CanCloseAll() {
    for (TCustomMainFrame* frame : Frames())
        if (!frame->CanClose()) return false;
    return true;
}

void TFormMain::closeEvent(QCloseEvent* aEvent) {
    if (fShutDown || !fDesktop) {
        aEvent->accept();
        return;
    }
    // A close that has begun asks nothing more.
    bool canClose = true;
    if (!fCloseBegun) RunGuarded([&] { canClose = CanCloseAll(); }, kMainModule);
    if (!canClose) {
        aEvent->ignore();
        return;
    }
    Shutdown();
    aEvent->accept();
    // The program ends with its window, also when the close waited for the
    // disk serving the window meanwhile (Qt's own end at the last window's
    // close does not come after such a wait).
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

void TFormMain::Shutdown() {
    fShutDown = true;
    BeginClose();
    // Each step on its own: what one of them fails to do costs nothing of
    // the others.
    SaveStep([this] { fDesktop->Save(true); });
    const std::vector<TCustomMainFrame*> tabs = Frames();
    const std::vector<QPointer<TCustomMainFrame>> frames(tabs.begin(), tabs.end());
    for (auto it = frames.rbegin(); it != frames.rend(); ++it)
        if (*it) SaveStep([frame = *it] { frame->Close(); });
    if (fConfigLoaded) SaveStep([this] { fConfig->Save(std::make_shared<TConfigFileSaver>(ConfigFileName())); });
    // The desktop's write runs in a task: the program ends after it, and
    // after the fold that stops (one that is putting its data file in place
    // ends first).
    fDesktop->WaitForSave();
    if (!TRecordingFolds::Instance().WaitStopped(kFoldStopWaitMs))
        GetLogger()->Warn(QStringLiteral("Восстановление записи не остановилось за %d мс"), {kFoldStopWaitMs}, {kMainModule});
    // What the main thread wrote is on the disk before the program ends,
    // the clients' records that follow it included.
    WaitForRecordWritesAndCommits();
    fCloseWait.reset();
    GetLogger()->Info(QStringLiteral("Главное окно закрыто"));
}

QStringList TFormMain::WritingNow() const {
    QStringList writing = AnnouncedFileWrites();
    for (const QString& file : PendingCommitFiles())
        if (!writing.contains(file)) writing << file;
    const auto desktop = std::dynamic_pointer_cast<TDunelDesktop>(fDesktop);
    if (desktop && desktop->SaveUnderWay()) writing << DesktopFileName();
    if (TRecordingFolds::Instance().Running()) writing << QStringLiteral("останавливается восстановление записи по журналу");
    writing.sort();
    return writing;
}

} // namespace dunel

// The work session's states and the events that meet them, as one table:
// each row brings a session without a window into a state against the
// simulated controller on a pseudo-terminal (the real link, its thread and
// the work processes), lets one event come, and says what is polled, what
// is recorded, what the technician is asked, what is written into the
// controller and whether the program ends. A close ends the program as the
// program's own does: its main window (a plain top-level widget, as the
// program's is) closes, the session shuts down, and the event loop must end.

#include "shell/worksession.h"

#include "block/blockinfo.h"
#include "block/ui/firmwareprogform.h"
#include "clients/datafiles.h"
#include "clients/restorepoints.h"
#include "controls/modal.h"
#include "foundation/ui/waitingform.h"
#include "testing/lastwindow.h"
#include "testing/pump.h"
#include "testing/simline.h"
#include "testing/simpty.h"
#include "testing/watchdog.h"
#include "testing/worksessiontesting.h"

#include <QCloseEvent>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

using namespace dunel;

namespace {

// Where a row starts.
enum class TFrom : uint8_t {
    frConnecting,       // the port open, the controller not answering yet
    frSelection,        // the workflow's firmware selection (a controller without a package)
    frIdentity,         // the identity form (a controller without an identifier)
    frToolBarSelection, // the selection the technician opened himself while polling
    frRestorePoint,     // "Восстановить блок": the restore point being chosen
    frWaitWindow,       // polling has begun, «Получение данных из блока» is up
    frPolling,
    frRecording,
    frStopped,          // recording, then "Остановить"
    frProgramming,      // a package chosen in the selection is being programmed
};

// What comes.
enum class TEvent : uint8_t {
    evLostReply,
    evLateReply,
    evQuiet,             // the line quiet until the link has lost the controller, then back
    evShortQuietSame,    // the line quiet for 1.5 s, shorter than the link takes to lose it, then back
    evShortQuietAnother, // the same quiet, then another controller (with the package) answers on the line
    evPulled,            // the cable pulled, then plugged back
    evRestart,           // the controller restarts, the same
    evAnother,           // another controller (another vehicle, with the package) on the port
    evChosenThenAnother, // a package chosen, and another controller on the port before it opens
    evChosenThenPulled,  // a package chosen as the cable is pulled
    evStop,              // "Остановить"
    evReceive,           // "Получать данные"
    evRecord,            // "Запись"
    evNewFile,           // "Новый файл"
    evReconnect,         // "Обновить подключение"
    evPortChosen,        // the connect dialog, the port chosen
    evRestore,           // "Восстановить блок", a point chosen
    evPackageChosen,     // a package chosen in the selection
    evPushed,            // data the controller sends by itself
    evClose,             // the main window closed
    evSignal,            // the close begun from outside (a signal) while a window is open
};

// What a row ends with.
struct TOutcome {
    bool Polled = true;
    // Records go on being added (else the recording holds what it held
    // when the event came, also in its file on the disk).
    bool Recording = false;
    // A recording goes on in a data file other than the one before.
    bool NewFile = false;
    // Questions put to the technician in all, the one of the state included.
    int Asked = 0;
    // Questions withdrawn (-1: as the moment falls, not looked at).
    int Withdrawn = 0;
    // A package was programmed or a restore point written.
    bool Written = false;
    bool Ends = false;
};

struct TRow {
    const char* Name;
    TFrom From;
    TEvent Event;
    TOutcome Then;
};

// The rows: every state of the session, every kind of event. The rows of
// the faults mended with this table (a close with the wait window up, the
// tool bar's selection over a controller replaced or gone, a connection
// act after a stop, "Новый файл" after a stop) are among them.
const TRow kRows[] = {
    {"connecting_close", TFrom::frConnecting, TEvent::evClose, {.Polled = false, .Ends = true}},
    {"connecting_pulled", TFrom::frConnecting, TEvent::evPulled, {}},
    {"connecting_another", TFrom::frConnecting, TEvent::evAnother, {}},

    {"selection_lost_reply", TFrom::frSelection, TEvent::evLostReply, {.Polled = false, .Asked = 1}},
    {"selection_another", TFrom::frSelection, TEvent::evAnother, {.Asked = 1, .Withdrawn = 1}},
    {"selection_package_chosen", TFrom::frSelection, TEvent::evPackageChosen, {.Polled = false, .Asked = 1, .Written = true}},
    {"selection_chosen_then_another", TFrom::frSelection, TEvent::evChosenThenAnother, {.Asked = 1, .Withdrawn = -1}},
    {"selection_signal", TFrom::frSelection, TEvent::evSignal, {.Polled = false, .Asked = 1, .Withdrawn = 1, .Ends = true}},

    {"identity_late_reply", TFrom::frIdentity, TEvent::evLateReply, {.Polled = false, .Asked = 1}},
    {"identity_pulled", TFrom::frIdentity, TEvent::evPulled, {.Polled = false, .Asked = 2, .Withdrawn = 1}},
    {"identity_restart", TFrom::frIdentity, TEvent::evRestart, {.Polled = false, .Asked = 1}},
    {"identity_short_quiet_same", TFrom::frIdentity, TEvent::evShortQuietSame, {.Polled = false, .Asked = 1}},
    {"identity_signal", TFrom::frIdentity, TEvent::evSignal, {.Polled = false, .Asked = 1, .Withdrawn = 1, .Ends = true}},

    {"toolbar_selection_lost_reply", TFrom::frToolBarSelection, TEvent::evLostReply, {.Asked = 1}},
    {"toolbar_selection_another", TFrom::frToolBarSelection, TEvent::evAnother, {.Asked = 1, .Withdrawn = 1}},
    {"toolbar_selection_pulled", TFrom::frToolBarSelection, TEvent::evPulled, {.Asked = 1, .Withdrawn = 1}},
    {"toolbar_selection_chosen_then_another", TFrom::frToolBarSelection, TEvent::evChosenThenAnother, {.Asked = 1, .Withdrawn = -1}},
    {"toolbar_selection_chosen_then_pulled", TFrom::frToolBarSelection, TEvent::evChosenThenPulled, {.Asked = 1, .Withdrawn = -1}},
    {"toolbar_selection_signal", TFrom::frToolBarSelection, TEvent::evSignal, {.Polled = false, .Asked = 1, .Withdrawn = 1, .Ends = true}},

    {"restore_point_another", TFrom::frRestorePoint, TEvent::evAnother, {.Asked = 1, .Withdrawn = 1}},
    {"restore_point_quiet", TFrom::frRestorePoint, TEvent::evQuiet, {.Asked = 1, .Written = true}},

    {"wait_window_close", TFrom::frWaitWindow, TEvent::evClose, {.Polled = false, .Ends = true}},
    {"wait_window_pulled", TFrom::frWaitWindow, TEvent::evPulled, {}},
    {"wait_window_stop", TFrom::frWaitWindow, TEvent::evStop, {.Polled = false}},

    {"polling_lost_reply", TFrom::frPolling, TEvent::evLostReply, {}},
    {"polling_late_reply", TFrom::frPolling, TEvent::evLateReply, {}},
    {"polling_quiet", TFrom::frPolling, TEvent::evQuiet, {}},
    {"polling_restart", TFrom::frPolling, TEvent::evRestart, {}},
    {"polling_another", TFrom::frPolling, TEvent::evAnother, {}},
    {"polling_short_quiet_same", TFrom::frPolling, TEvent::evShortQuietSame, {}},
    {"polling_short_quiet_another", TFrom::frPolling, TEvent::evShortQuietAnother, {}},
    {"polling_record", TFrom::frPolling, TEvent::evRecord, {.Recording = true, .NewFile = true}},
    {"polling_close", TFrom::frPolling, TEvent::evClose, {.Polled = false, .Ends = true}},

    {"recording_pulled", TFrom::frRecording, TEvent::evPulled, {.Recording = true}},
    {"recording_restart", TFrom::frRecording, TEvent::evRestart, {.Recording = true}},
    {"recording_another", TFrom::frRecording, TEvent::evAnother, {}},
    {"recording_short_quiet_same", TFrom::frRecording, TEvent::evShortQuietSame, {.Recording = true}},
    {"recording_short_quiet_another", TFrom::frRecording, TEvent::evShortQuietAnother, {}},
    {"recording_reconnect", TFrom::frRecording, TEvent::evReconnect, {.Recording = true}},
    {"recording_new_file", TFrom::frRecording, TEvent::evNewFile, {.Recording = true, .NewFile = true}},
    {"recording_close", TFrom::frRecording, TEvent::evClose, {.Polled = false, .Ends = true}},

    {"stopped_quiet", TFrom::frStopped, TEvent::evQuiet, {.Polled = false}},
    {"stopped_pulled", TFrom::frStopped, TEvent::evPulled, {.Polled = false}},
    {"stopped_restart", TFrom::frStopped, TEvent::evRestart, {.Polled = false}},
    {"stopped_another", TFrom::frStopped, TEvent::evAnother, {.Polled = false}},
    {"stopped_short_quiet_another", TFrom::frStopped, TEvent::evShortQuietAnother, {.Polled = false}},
    {"stopped_pushed", TFrom::frStopped, TEvent::evPushed, {.Polled = false}},
    {"stopped_reconnect", TFrom::frStopped, TEvent::evReconnect, {}},
    {"stopped_port_chosen", TFrom::frStopped, TEvent::evPortChosen, {}},
    {"stopped_restore", TFrom::frStopped, TEvent::evRestore, {.Asked = 1, .Written = true}},
    {"stopped_receive", TFrom::frStopped, TEvent::evReceive, {}},
    {"stopped_record", TFrom::frStopped, TEvent::evRecord, {.Recording = true}},
    {"stopped_new_file", TFrom::frStopped, TEvent::evNewFile, {.Recording = true, .NewFile = true}},
    {"stopped_close", TFrom::frStopped, TEvent::evClose, {.Polled = false, .Ends = true}},

    {"programming_another", TFrom::frProgramming, TEvent::evAnother, {.Asked = 1, .Written = true}},
};

// A row by its name in the test's report.
void PrintTo(const TRow& aRow, std::ostream* aOut) { *aOut << aRow.Name; }

// The main window as the program's: a plain top-level widget whose close
// ends the work session.
class TMainStandIn final : public QWidget {
public:
    explicit TMainStandIn(TWorkSession& aSession) : fSession(aSession) { setGeometry(0, 0, 1280, 800); }

protected:
    void closeEvent(QCloseEvent* aEvent) override {
        fSession.Shutdown();
        aEvent->accept();
    }

private:
    TWorkSession& fSession;
};

// The real waiting window in place of the host's recording one, for a row.
class TRealWaiting {
public:
    TRealWaiting() : fPrevious(Find<ILyxWaiting>(GlobalInterfaceContainer())) {
        if (fPrevious) Unreg<ILyxWaiting>(GlobalInterfaceContainer());
        Reg<ILyxWaiting>(GlobalInterfaceContainer(), fWaiting);
    }
    ~TRealWaiting() {
        fWaiting->SetStopInterval(0);
        while (fWaiting->Form()->StartCount() > 0) fWaiting->Stop();
        Unreg<ILyxWaiting>(GlobalInterfaceContainer());
        if (fPrevious) Reg<ILyxWaiting>(GlobalInterfaceContainer(), fPrevious);
    }
    TLyxWaitingForm& Form() const { return *fWaiting->Form(); }

private:
    std::shared_ptr<ILyxWaiting> fPrevious;
    std::shared_ptr<TLyxWaiting> fWaiting = std::make_shared<TLyxWaiting>();
};

class WorkSessionStates : public ::testing::TestWithParam<TRow> {
protected:
    void SetUp() override {
        RegisterDunelVersion(3);
        RegisterBlockUi();
        // The programming window a restore writes through runs until it
        // closes by itself; any other window is cancelled.
        fPreviousModal = SetModalHandler([](QDialog& aDialog) {
            if (dynamic_cast<TFirmwareProgForm*>(&aDialog)) {
                aDialog.show();
                EXPECT_TRUE(PumpUntil([&] { return !aDialog.isVisible(); }, kWorkWait));
            } else {
                aDialog.reject();
            }
            return aDialog.result();
        });
        fHost.AddPackage(WorkPackage(kWorkFirmwareID));
    }
    void TearDown() override {
        SetModalHandler(fPreviousModal);
        UnregisterBlockUi();
    }

    TMainFrameTestHost fHost;
    QTemporaryDir fLinkDir;
    TModalHandler fPreviousModal;
};

const QString kStatesPackage = QStringLiteral("FW-IMG");

// The controller of a row: package FW1, a vehicle of its own, restarting
// once it has taken an identifier written into it.
TSimController RowController(const TRow& aRow, int aNumber) {
    const bool identity = aRow.From == TFrom::frIdentity;
    TSimController sim = WorkController(identity ? QString() : QStringLiteral("Клиент-%1").arg(aNumber));
    sim.SetSerialNumber({0x53, 0x54, 0x00, 0x44, 0x4A, 0x00, 0x2E, static_cast<uint8_t>(aNumber)});
    sim.SetRestartAfterClientID(27);
    if (aRow.From == TFrom::frSelection || aRow.From == TFrom::frProgramming) sim.SetFirmwareID(QString());
    return sim;
}

// The row's run: the line, the session, what it counts.
class TStateRun {
public:
    TStateRun(TMainFrameTestHost& aHost, const TRow& aRow, int aNumber, const QString& aLink)
        : fHost(aHost), fRow(aRow), fNumber(aNumber), fLink(aLink),
          fServer(RowController(aRow, aNumber),
                  // With the wait window: a line on which the first pass
                  // (the settings' 7 KB) takes seconds.
                  {.PaceBaud = aRow.From == TFrom::frWaitWindow ? 9600u : 0u, .LinkPath = aLink}),
          // Only the replies a row loses are lost, however loaded the machine.
          fWork(aHost, {}, {}, kPatientReceiveTimeout),
          fMain(*fWork.Session) {
        fMain.show();
    }
    ~TStateRun() {
        fWork.Session->Shutdown();
        fServer.Stop();
    }

    void Run();

private:
    TWorkSession& Session() const { return *fWork.Session; }
    IBlockPtr Block() const { return Session().Block(); }
    TSessionView& View() { return fWork.View; }
    int Questions() {
        return static_cast<int>(View().Selections.size()) + View().IdentityQuestions + View().RestorePointQuestions;
    }
    int Reads() { return fServer.Access([](TSimController& s) { return s.CommandCount(0x20); }); }
    int32_t Records() const { return fWork.Services->DataIndex()->Count(); }
    IDataFilePtr SelectedFile() const {
        const IClientPtr client = fWork.View.CurrentClient;
        const IVisitPtr visit = client ? client->SelectedVisit() : nullptr;
        return visit ? visit->SelectedDataFile() : nullptr;
    }
    // The records the data file holds on the disk.
    static int32_t SavedCount(const IDataFilePtr& aFile) {
        TDataFile stored(std::weak_ptr<IDataFiles>(), QFileInfo(aFile->FullFileName()).path() + u'/');
        stored.LoadFromFile(aFile->FullFileName());
        return stored.TotalCount();
    }
    // What the session said, and the log's last lines but the line's bytes.
    // The stopped recording's file holds, on the disk, what the recording
    // held at the stop: a save after the stop's may add the data of the pass
    // that was under way then, never a record more.
    ::testing::AssertionResult HoldsWhatItHeldAtTheStop() const {
        const int32_t saved = SavedCount(fFileAtEvent);
        if (saved >= fSavedAtEvent && saved <= fRecordsAtEvent) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the file holds " << saved << " records; at the stop it held " << fSavedAtEvent
                                             << " of " << fRecordsAtEvent;
    }
    std::string Report() const {
        QStringList log;
        for (const QString& line : fHost.Log->Texts())
            if (!line.startsWith(QStringLiteral("[RS232]")) && !line.startsWith(QStringLiteral("[block] [op]"))) log << line;
        return fWork.View.Report() + "\n" + log.mid(std::max<qsizetype>(0, log.size() - 60)).join(u'\n').toStdString();
    }

    void Reach();
    void Event();
    void Check();
    // Another vehicle's controller, with the package, takes the port; with
    // aQuiet, after a short quiet on the line kept open.
    void PutAnother(bool aQuiet = false);
    // The line quiet for 1.5 s at least, until the link has met the gap (a
    // reply or a check missed), and no longer: short of losing the controller.
    void ShortQuiet();
    // The serial number of the other vehicle's controller.
    TBytes AnotherSerial() const { return {0x41, 0x4E, 0x00, 0x44, 0x4A, 0x00, 0x2E, static_cast<uint8_t>(fNumber)}; }
    void WaitLost() { EXPECT_TRUE(PumpUntil([&] { return !Block()->Connected(); }, kWorkWait)) << Report(); }
    void WaitBack() { EXPECT_TRUE(PumpUntil([&] { return Block()->Connected(); }, kWorkWait)) << Report(); }
    bool InAQuestion() const {
        return fRow.From == TFrom::frSelection || fRow.From == TFrom::frIdentity || fRow.From == TFrom::frToolBarSelection ||
               fRow.From == TFrom::frRestorePoint || fRow.From == TFrom::frProgramming;
    }

    TMainFrameTestHost& fHost;
    const TRow& fRow;
    const int fNumber;
    const QString fLink;
    // With the wait window: the real one, so that a close meets it as the program's does.
    std::optional<TRealWaiting> fRealWaiting{fRow.From == TFrom::frWaitWindow ? std::optional<TRealWaiting>(std::in_place)
                                                                             : std::nullopt};
    TSimPtyServer fServer;
    TWorkSessionFixture fWork;
    TMainStandIn fMain;
    bool fEnded = false;
    bool fEventDone = false;
    // At the event: the recording's file, what it held, and what the data index held.
    IDataFilePtr fFileAtEvent;
    int32_t fSavedAtEvent = -1;
    int32_t fRecordsAtEvent = 0;
};

void TStateRun::ShortQuiet() {
    const uint32_t generation = Block()->Generation();
    fServer.Access([](TSimController& s) { s.SetSilent(true); });
    PumpFor(1500);
    EXPECT_TRUE(PumpUntil([&] { return Block()->Generation() != generation; }, kWorkWait)) << Report();
}

void TStateRun::PutAnother(bool aQuiet) {
    const TBytes serial = AnotherSerial();
    if (aQuiet)
        ShortQuiet();
    else
        fServer.Stop();
    fServer.Access([&](TSimController& s) {
        s.SetSerialNumber(serial);
        s.SetFirmwareID(kWorkFirmwareID);
        s.SetClientID(QStringLiteral("Другой-%1").arg(fNumber));
        s.SetSilent(false);
    });
    if (!aQuiet) fServer.Start();
    // The link has read it (what the session makes of it may wait).
    const QString number = TSerialNumber::FromBytes(serial).ToString();
    EXPECT_TRUE(PumpUntil([&] { return Block()->Connected() && Block()->Info()->UpToDate() &&
                                       Block()->Info()->SerialNumber().ToString() == number; },
                          kWorkWait))
        << Report();
}

void TStateRun::Event() {
    struct TDone {
        bool& Done;
        ~TDone() { Done = true; }
    } done{fEventDone};
    switch (fRow.Event) {
    case TEvent::evLostReply: EXPECT_TRUE(LoseAReply(fServer, Block())) << Report(); break;
    case TEvent::evLateReply:
        // Later than the link's first wait, within its receive time.
        fServer.Access([](TSimController& s) { s.InjectFault({.Kind = TSimFaultKind::sfDelay, .Position = 3, .DelayMs = 150}); });
        EXPECT_TRUE(PumpUntil([&] { return fServer.Access([](TSimController& s) { return s.PendingFaults(); }) == 0; }, kWorkWait));
        break;
    case TEvent::evQuiet:
        fServer.Access([](TSimController& s) { s.SetSilent(true); });
        WaitLost();
        fServer.Access([](TSimController& s) { s.SetSilent(false); });
        WaitBack();
        break;
    case TEvent::evShortQuietSame:
        ShortQuiet();
        fServer.Access([](TSimController& s) { s.SetSilent(false); });
        // The link has read it again.
        EXPECT_TRUE(PumpUntil([&] { return Block()->Connected() && Block()->Known(); }, kWorkWait)) << Report();
        break;
    case TEvent::evShortQuietAnother: PutAnother(true); break;
    case TEvent::evPulled:
        fServer.Stop();
        EXPECT_TRUE(PumpUntil([&] { return Block()->ConnectionState() == TConnectionState::NotConnected; }, kWorkWait));
        // A question about the controller gone is withdrawn before it comes back.
        if (fRow.Then.Withdrawn > 0) {
            EXPECT_TRUE(PumpUntil([&] { return View().Withdrawn > 0; }, kWorkWait)) << Report();
        }
        fServer.Start();
        if (!InAQuestion()) WaitBack();
        break;
    case TEvent::evRestart: {
        const int32_t restarts = Block()->BlockRestartCount();
        for (int attempt = 0; attempt < 20 && Block()->BlockRestartCount() == restarts; ++attempt) {
            fServer.Access([](TSimController& s) { s.Restart(27); });
            PumpUntil([&] { return Block()->BlockRestartCount() != restarts; }, 3000);
        }
        EXPECT_NE(Block()->BlockRestartCount(), restarts) << Report();
        break;
    }
    case TEvent::evAnother: {
        const qsizetype arrivals = View().Captions().count(QStringLiteral("Новое подключение"));
        PutAnother();
        if (fRow.Then.Withdrawn > 0) {
            EXPECT_TRUE(PumpUntil([&] { return View().Withdrawn > 0; }, kWorkWait)) << Report();
        }
        // Nothing of the connect workflow runs inside a question or the
        // programming window: the one there now waits for its end.
        if (InAQuestion()) {
            EXPECT_EQ(View().Captions().count(QStringLiteral("Новое подключение")), arrivals) << Report();
        }
        break;
    }
    case TEvent::evChosenThenAnother:
    case TEvent::evChosenThenPulled: {
        // Chosen: the package opens after its read, as the tab opens one; by
        // then the link has seen the controller go, or another there.
        View().PackageChoices.push_back(ImagesPackage(kStatesPackage));
        View().ChoiceAfterItsRead = true;
        if (fRow.Event == TEvent::evChosenThenAnother) {
            PutAnother();
        } else {
            fServer.Stop();
            EXPECT_TRUE(PumpUntil([&] { return Block()->ConnectionState() == TConnectionState::NotConnected; }, kWorkWait));
            fServer.Start();
        }
        break;
    }
    case TEvent::evStop: Session().StopReceiving(); break;
    case TEvent::evReceive: Session().StartReceiving(); break;
    case TEvent::evRecord: Session().StartRecording(); break;
    case TEvent::evNewFile: Session().RecordNewFile(); break;
    case TEvent::evReconnect: Session().Reconnect(); break;
    case TEvent::evPortChosen:
        View().ConnectAnswers.push_back(TConnectChoice{.PortName = fLink});
        Session().BlockConnect();
        break;
    case TEvent::evRestore: {
        const IVisitPtr visit = View().CurrentClient->SelectedVisit();
        ASSERT_TRUE(PumpUntil([&] { return visit->RestorePoints()->Count() >= 1; }, kWorkWait)) << Report();
        View().RestorePointAnswer = visit->RestorePoints()->GetItems(0);
        Session().RestoreBlockFromArchive();
        EXPECT_TRUE(PumpUntil([&] { return View().Said(QStringLiteral("Блок восстановлен")); }, kWorkWait)) << Report();
        break;
    }
    case TEvent::evPackageChosen: View().PackageChoices.push_back(ImagesPackage(kStatesPackage)); break;
    case TEvent::evPushed: {
        const int32_t records = Records();
        fServer.Access([](TSimController& s) { s.PushUnasked(0x31, H("07 08")); });
        const ISensorPtr push = fWork.Services->Sensors()->FindByName(QStringLiteral("Push"));
        EXPECT_TRUE(PumpUntil([&] { return push->Data().size() >= 2 && push->Data()[0] == 0x07; }, kWorkWait)) << Report();
        EXPECT_EQ(Records(), records);
        break;
    }
    case TEvent::evClose: fEnded = CloseEndsTheProgram(fMain); break;
    case TEvent::evSignal:
        // The close begins while the window is open; the close then closes
        // the window, and the main window.
        Session().Shutdown();
        break;
    }
}

void TStateRun::Reach() {
    TSessionView& view = View();
    // Questions: the event comes while the row's is open; they are cancelled then.
    view.OnSelection = [&] {
        if (view.Selections.size() == 1 && (fRow.From == TFrom::frSelection || fRow.From == TFrom::frToolBarSelection)) Event();
    };
    if (fRow.From == TFrom::frIdentity)
        view.IdentityAnswers.push_back([&](const TIdentityQuestion&) -> std::optional<TIdentityAnswer> {
            Event();
            return std::nullopt;
        });
    view.OnRestorePoint = [&] {
        if (fRow.From == TFrom::frRestorePoint) Event();
    };
    view.Program = [&](const IFirmwarePtr&, bool) {
        if (fRow.From == TFrom::frProgramming) Event();
        return false;
    };
    if (fRow.From == TFrom::frConnecting) fServer.Access([](TSimController& s) { s.SetSilent(true); });
    if (fRow.From == TFrom::frProgramming) view.PackageChoices.push_back(ImagesPackage(kStatesPackage));
    fWork.Connect(fServer);
    switch (fRow.From) {
    case TFrom::frConnecting:
        ASSERT_TRUE(PumpUntil([&] { return Block()->ConnectionState() == TConnectionState::LineConnected; }, kWorkWait));
        if (fRow.Event != TEvent::evClose) fServer.Access([](TSimController& s) { s.SetSilent(false); });
        Event();
        return;
    case TFrom::frSelection:
    case TFrom::frIdentity:
    case TFrom::frProgramming:
        // The event comes inside the question or the programming window.
        ASSERT_TRUE(PumpUntil([&] { return fEventDone && !Session().CheckingBlock(); }, kWorkWait)) << Report();
        return;
    case TFrom::frWaitWindow:
        ASSERT_TRUE(PumpUntil([&] { return fRealWaiting->Form().isVisible() && Session().Polling(); }, kWorkWait)) << Report();
        EXPECT_EQ(fRealWaiting->Form().windowTitle(), QStringLiteral("Получение данных из блока"));
        Event();
        return;
    default: break;
    }
    ASSERT_TRUE(PumpUntil([&] { return fWork.Polling() && fWork.Value(QStringLiteral("P0")) == 1; }, kWorkWait)) << Report();
    ASSERT_TRUE(fWork.Settle()) << Report();
    if (fRow.From == TFrom::frRecording || fRow.From == TFrom::frStopped) {
        Session().StartRecording();
        ASSERT_TRUE(PumpUntil([&] { return Records() >= 3; }, kWorkWait)) << Report();
    }
    if (fRow.From == TFrom::frStopped) {
        ASSERT_TRUE(fWork.StopAndWaitSaved());
        ASSERT_TRUE(fWork.Settle()) << Report();
        fFileAtEvent = SelectedFile();
        fSavedAtEvent = SavedCount(fFileAtEvent);
    }
    fFileAtEvent = SelectedFile();
    fRecordsAtEvent = Records();
    switch (fRow.From) {
    case TFrom::frToolBarSelection:
        // As the tab's package button opens it.
        Session().SelectFirmware([&] { return view.SelectPackage(QString(), QString(), 0); });
        break;
    case TFrom::frRestorePoint: {
        const IVisitPtr visit = view.CurrentClient->SelectedVisit();
        ASSERT_TRUE(PumpUntil([&] { return visit->RestorePoints()->Count() >= 1; }, kWorkWait)) << Report();
        view.RestorePointAnswer = visit->RestorePoints()->GetItems(0);
        Session().RestoreBlockFromArchive();
        break;
    }
    default: Event(); break;
    }
}

void TStateRun::Check() {
    const TOutcome& then = fRow.Then;
    if (then.Ends || fRow.Event == TEvent::evSignal) {
        if (!fEnded) fEnded = CloseEndsTheProgram(fMain);
        EXPECT_EQ(fEnded, then.Ends) << Report();
        // Nothing polled, asked or written once the close had begun.
        EXPECT_FALSE(Session().Polling());
        EXPECT_EQ(Questions(), then.Asked) << Report();
        EXPECT_EQ(View().Programmed.isEmpty(), !then.Written) << Report();
        EXPECT_FALSE(Block()->Connected());
        if (fRealWaiting) {
            EXPECT_EQ(fRealWaiting->Form().StartCount(), 0);
        }
        // A recording was saved whole with what it had; a stopped one holds
        // what it held at the stop.
        if (fRow.From == TFrom::frStopped) {
            EXPECT_TRUE(HoldsWhatItHeldAtTheStop()) << Report();
        } else if (fFileAtEvent) {
            EXPECT_GE(SavedCount(fFileAtEvent), fRecordsAtEvent - 1) << Report();
        }
        return;
    }
    EXPECT_FALSE(fEnded);
    // A restore point chosen is written once its package has been read.
    if (then.Written && fRow.From == TFrom::frRestorePoint) {
        EXPECT_TRUE(PumpUntil([&] { return View().Said(QStringLiteral("Блок восстановлен")); }, kWorkWait)) << Report();
    }
    if (fRow.From == TFrom::frWaitWindow) {
        // The first pass is long on this line: polling is what is asked, and
        // the wait window is down when it is not.
        EXPECT_TRUE(PumpUntil([&] { return Block()->Connected() && !Session().CheckingBlock() && Session().Polling() == then.Polled; },
                              kWorkWait))
            << Report();
        if (!then.Polled) {
            EXPECT_TRUE(PumpUntil([&] { return !fRealWaiting->Form().isVisible(); }, kWorkWait));
            EXPECT_EQ(fRealWaiting->Form().StartCount(), 0);
        }
        return;
    }
    // The session has taken in all the line did.
    if (!PumpUntil([&] { return Block()->Connected(); }, kWorkWait) || !fWork.Settle()) ADD_FAILURE() << Report();
    // What is polled and what is recorded over a few passes more.
    const int reads = Reads();
    const int32_t records = Records();
    EXPECT_EQ(Session().Polling(), then.Polled) << Report();
    if (then.Polled) {
        EXPECT_TRUE(PumpUntil([&] { return Reads() >= reads + 3 && (!then.Recording || Records() > records + 1); }, kWorkWait))
            << Report();
    } else {
        EXPECT_TRUE(fWork.Settle()) << Report();
        EXPECT_EQ(Reads(), reads) << Report();
        // What was polled is shown as no longer live.
        if (fRow.From == TFrom::frStopped) {
            EXPECT_EQ(fWork.Services->WorkMode()->Current(), wmView);
        }
    }
    EXPECT_EQ(Session().Recording(), then.Recording) << Report();
    // Another vehicle is met as a new connection, under its own client.
    if (fRow.Event == TEvent::evAnother || fRow.Event == TEvent::evShortQuietAnother) {
        EXPECT_EQ(View().CurrentClient ? View().CurrentClient->ClientID() : QString(), QStringLiteral("Другой-%1").arg(fNumber))
            << Report();
    }
    if (!then.Recording) {
        EXPECT_EQ(Records(), records) << Report();
    }
    if (then.Recording && fFileAtEvent) {
        EXPECT_EQ(SelectedFile() != fFileAtEvent, then.NewFile) << Report();
    }
    // A recording's first record holds every history's value.
    if (then.Recording) {
        EXPECT_TRUE(FirstRecordWhole(*fWork.Services->Sensors(), *fWork.Services->Parameters()));
    }
    // A stopped recording holds, on the disk too, what it held at the stop.
    if (fRow.From == TFrom::frStopped && !then.Recording) {
        fWork.WaitSaved();
        EXPECT_TRUE(HoldsWhatItHeldAtTheStop()) << Report();
    }
    EXPECT_EQ(Questions(), then.Asked) << Report();
    if (then.Withdrawn >= 0) {
        EXPECT_EQ(View().Withdrawn, then.Withdrawn) << Report();
    }
    const bool restored = View().Said(QStringLiteral("Блок восстановлен"));
    EXPECT_EQ(!View().Programmed.isEmpty() || restored, then.Written) << Report();
    // A package chosen for a controller that went is neither programmed nor opened.
    if (fRow.Event == TEvent::evChosenThenAnother || fRow.Event == TEvent::evChosenThenPulled) {
        EXPECT_TRUE(View().Programmed.isEmpty());
        EXPECT_FALSE(fWork.Services->Firmware() && fWork.Services->Firmware()->Props()->ID() == kStatesPackage);
        EXPECT_TRUE(View().Said(QStringLiteral("Прошивка не записана"))) << Report();
    }
}

void TStateRun::Run() {
    Reach();
    if (::testing::Test::HasFatalFailure()) return;
    Check();
}

TEST_P(WorkSessionStates, EachStateMeetsEachEventAsTheTableSays) {
    const TRow& row = GetParam();
    TDeadlockWatchdog watchdog(row.Name, 300);
    // GetParam is a copy of the row: its place in the table is found by its name.
    const TRow* place = std::find_if(std::begin(kRows), std::end(kRows), [&](const TRow& aRow) { return aRow.Name == row.Name; });
    const int number = static_cast<int>(place - kRows) + 1;
    TStateRun run(fHost, row, number, fLinkDir.filePath(QStringLiteral("ttyUSB-state")));
    run.Run();
}

INSTANTIATE_TEST_SUITE_P(Rows, WorkSessionStates, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<TRow>& aInfo) { return std::string(aInfo.param.Name); });

} // namespace

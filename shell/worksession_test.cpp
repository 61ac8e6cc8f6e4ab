// The work session without a window, against the simulated controller on a
// pseudo-terminal: the real connection, its thread and the work processes
// run end to end; the view answers as each test says.

#include "shell/worksession.h"
#include "block/blockinfo.h"

#include "block/ui/firmwareprogform.h"
#include "block/workprocess.h"
#include "clients/datafiles.h"
#include "clients/recordingjournal.h"
#include "clients/restorepoints.h"
#include "clients/clientfiles.h"
#include "clients/clientnotices.h"
#include "controls/modal.h"
#include "foundation/streams.h"
#include "formula/boundparameters.h"
#include "orn/model/historystream.h"
#include "testing/firmwareimages.h"
#include "testing/folderwatch.h"
#include "testing/heldcommits.h"
#include "testing/indexcommits.h"
#include "testing/pump.h"
#include "testing/readonlytree.h"
#include "testing/exceptiontext.h"
#include "testing/simpty.h"
#include "testing/watchdog.h"
#include "testing/worksessiontesting.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <map>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

using namespace dunel;

namespace {

class WorkSession : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterDunelVersion(3);
        // The programming request runs in the program's programming window,
        // shown until it closes by itself.
        RegisterBlockUi();
        fPreviousModal = SetModalHandler([](QDialog& aDialog) {
            aDialog.show();
            EXPECT_TRUE(PumpUntil([&] { return !aDialog.isVisible(); }, kWorkWait));
            return aDialog.result();
        });
        fHost.AddPackage(WorkPackage(kWorkFirmwareID, true));
    }
    void TearDown() override {
        SetModalHandler(fPreviousModal);
        UnregisterBlockUi();
    }

    TMainFrameTestHost fHost;
    QTemporaryDir fLinkDir;
    QString fLink = fLinkDir.filePath(QStringLiteral("ttyUSB-sim"));
    TModalHandler fPreviousModal;
};

TEST_F(WorkSession, RestoreWritesTheStoredRangesWithTheFixedPlaceLast) {
    TDeadlockWatchdog watchdog("work session: restore", 300);
    TWorkSessionFixture work(fHost);
    TSimPtyServer server(WorkController(QStringLiteral("Клиент-8")), {.LinkPath = fLink});
    work.Connect(server);
    ASSERT_TRUE(PumpUntil([&] { return work.Polling(); }, kWorkWait)) << work.View.Report();
    const IVisitPtr visit = work.View.CurrentClient->SelectedVisit();
    ASSERT_TRUE(PumpUntil([&] { return visit->RestorePoints()->Count() >= 1; }, kWorkWait));
    const IRestorePointPtr point = visit->RestorePoints()->GetItems(0);

    // The controller's settings change; the point brings the stored ones back.
    server.Access([](TSimController& s) {
        const QString id = s.ClientID();
        s.WriteArea(TSimArea::smaEEPROM, 0, EepromPattern(77));
        s.SetClientID(id);
        s.ClearWrites();
    });
    int result = -1;
    work.Session->RestoreBlock(point, [&](bool aDone) { result = aDone ? 1 : 0; });
    ASSERT_TRUE(PumpUntil([&] { return result >= 0; }, kWorkWait));
    ASSERT_EQ(result, 1) << work.View.Report();

    const std::vector<TSimWrite> writes = server.Access([](TSimController& s) { return s.Writes(); });
    std::vector<TSimWrite> eepromWrites;
    for (const TSimWrite& w : writes)
        if (w.Area == TSimArea::smaEEPROM) eepromWrites.push_back(w);
    ASSERT_FALSE(eepromWrites.empty());
    // Which settings bytes were written; the package's name follows them.
    std::vector<bool> written(kWorkEepromSize, false);
    size_t fixedPlace = eepromWrites.size();
    for (size_t i = 0; i < eepromWrites.size(); ++i) {
        const TSimWrite& w = eepromWrites[i];
        if (w.Address >= kWorkEepromSize) continue;
        EXPECT_EQ(fixedPlace, eepromWrites.size()) << "a settings write after the one at 0x1C00";
        if (w.Address == 0x1C00) fixedPlace = i;
        for (size_t b = 0; b < w.Bytes.size(); ++b) written[w.Address + b] = true;
    }
    ASSERT_LT(fixedPlace, eepromWrites.size());
    EXPECT_EQ(eepromWrites[fixedPlace].Bytes.size(), 18u);
    struct TRange {
        uint32_t Start, Size;
        bool Written;
    };
    for (const TRange& r : {TRange{0, 3, false}, TRange{3, 0x7D, true}, TRange{0x80, 2, false}, TRange{0x82, 0x1E, true},
                            TRange{0xA0, 2, false}, TRange{0x1C0, 16, false}, TRange{0x1F0, 11, false},
                            TRange{0x1B00, 0x100, true}, TRange{0x1C00, 18, true}, TRange{0x1C12, 14, true}})
        for (uint32_t a = r.Start; a < r.Start + r.Size; ++a) EXPECT_EQ(written[a], r.Written) << std::hex << a;
    // The stored bytes are back, the bytes never written are not.
    const TBytes now = server.Access([](TSimController& s) { return s.ReadArea(TSimArea::smaEEPROM, 0, kWorkEepromSize); });
    for (const uint32_t a : {0x10u, 0x1000u, 0x1C1Fu}) EXPECT_EQ(now[a], EepromPattern(1)[a]) << std::hex << a;
    for (const uint32_t a : {0x1u, 0x81u, 0x1C5u}) EXPECT_EQ(now[a], EepromPattern(77)[a]) << std::hex << a;
    EXPECT_EQ(server.Access([](TSimController& s) { return s.ClientID(); }), QStringLiteral("Клиент-8"));
    // The end of the restore says what was written, and nothing says the opposite.
    const size_t count = static_cast<size_t>(std::count(written.begin(), written.end(), true));
    const QString said = QStringLiteral("Датчик \"EE\": записано %1 байт (0003-007F, 0082-009F, 00A2-01BF, 01D0-01EF, "
                                        "01FB-1BFF, 1C12-1C1F, 1C00-1C11)")
                             .arg(count);
    const auto restored = std::find_if(work.View.Messages.begin(), work.View.Messages.end(),
                                       [](const TSessionMessage& m) { return m.Caption == QStringLiteral("Блок восстановлен"); });
    ASSERT_NE(restored, work.View.Messages.end()) << work.View.Report();
    EXPECT_EQ(restored->Kind, TSessionMsgKind::smInfo);
    EXPECT_EQ(restored->Text, said);
    EXPECT_TRUE(fHost.Log->Contains(said));
    EXPECT_FALSE(fHost.Log->Contains(QStringLiteral("Нет данных для записи")));
    EXPECT_TRUE(work.Session->SaveForRestoreEnabled());
    // The point's client is the session's, and polling goes on.
    EXPECT_EQ(work.View.CurrentClient, point->OwnerClient());
    EXPECT_TRUE(PumpUntil([&] { return work.Polling(); }, kWorkWait));
}

// The cable is pulled while the identity question is open: the question is
// withdrawn (its window closes), nothing follows from it, the disconnect
// is handled once it has closed, and the controller plugged back is asked
// about anew.
TEST_F(WorkSession, DisconnectDuringTheIdentityQuestionWithdrawsIt) {
    TDeadlockWatchdog watchdog("work session: disconnect during identification", 300);
    TWorkSessionFixture work(fHost);
    TSimPtyServer server(WorkController(QString()), {.LinkPath = fLink});
    server.Start();
    // The controller has no identifier: the form asks. While it is open
    // the cable is pulled.
    work.View.IdentityAnswers.push_back([&](const TIdentityQuestion&) -> std::optional<TIdentityAnswer> {
        server.Stop();
        EXPECT_TRUE(PumpUntil([&] { return work.View.Withdrawn == 1; }, kWorkWait));
        EXPECT_TRUE(work.Session->CheckingBlock());
        return std::nullopt;
    });
    work.Session->OpenPort(server.PortPath(), 0);
    ASSERT_TRUE(PumpUntil([&] { return work.View.IdentityQuestions == 1 && !work.Session->CheckingBlock(); }, kWorkWait));
    EXPECT_FALSE(work.View.Said(QStringLiteral("Клиент не идентифицирован"))) << work.View.Report();
    EXPECT_FALSE(work.View.PanelShown) << work.View.Report();
    // The missed disconnect is handled after the question.
    ASSERT_TRUE(PumpUntil([&] { return work.View.Said(QStringLiteral("Блок отключён")); }, kWorkWait));
    EXPECT_FALSE(work.Session->BlockConnected());
    EXPECT_FALSE(work.View.CurrentClient);

    // Plugged back: the next connection asks again, and this time the
    // technician cancels.
    server.Start();
    ASSERT_TRUE(PumpUntil([&] { return work.View.IdentityQuestions == 2 && !work.Session->CheckingBlock(); }, kWorkWait));
    EXPECT_EQ(work.View.Withdrawn, 1);
    EXPECT_EQ(work.View.Captions().count(QStringLiteral("Клиент не идентифицирован")), 1) << work.View.Report();
    EXPECT_FALSE(work.View.BannerIsError);
    // The command it names is quoted as the program quotes names.
    EXPECT_TRUE(work.View.Banner.endsWith(QStringLiteral("(«Обновить подключение»)."))) << work.View.Banner.toStdString();
}

TEST_F(WorkSession, PollingResumesWhenTheLineIsUnpluggedMidPollAndPluggedBack) {
    TDeadlockWatchdog watchdog("work session: unplugged mid-poll", 300);
    TWorkSessionFixture work(fHost);
    TSimPtyServer server(WorkController(QStringLiteral("Клиент-9")), {.LinkPath = fLink});
    work.Connect(server);
    ASSERT_TRUE(PumpUntil([&] { return work.Polling() && work.Value(QStringLiteral("P0")) == 1; }, kWorkWait));
    const IClientPtr client = work.View.CurrentClient;

    server.Stop();
    ASSERT_TRUE(PumpUntil([&] { return !work.Session->Polling() && !work.Session->BlockConnected(); }, kWorkWait));
    server.Access([](TSimController& s) { s.Block(0x20)[0] = 5; });

    server.Start();
    ASSERT_TRUE(PumpUntil([&] { return work.Polling() && work.Value(QStringLiteral("P0")) == 5; }, kWorkWait));
    EXPECT_EQ(work.View.CurrentClient, client);
    EXPECT_TRUE(work.View.Said(QStringLiteral("Восстановлено соединение с блоком")));
    EXPECT_EQ(work.View.IdentityQuestions, 0);
}

// The recording's time: the time parameter's value now and the records'
// values (seconds).
double RecordedTime(TWorkSessionFixture& aWork) { return aWork.Value(QStringLiteral("Время")); }
std::vector<double> RecordedTimes(TWorkSessionFixture& aWork) {
    const IParameterPtr time = aWork.Services->Parameters()->FindByName(QStringLiteral("Время"));
    std::vector<double> values;
    for (int32_t i = 0; i < aWork.Services->DataIndex()->Count(); ++i) values.push_back(time->GetHistoryData(i)->AsFloat());
    return values;
}

// The times of a recording over one pause of 30 s: they never go back, and
// one step, the pause, is of its real length (the charts mark a step more
// than three times the one before).
::testing::AssertionResult OnePauseOf30s(const std::vector<double>& aTimes) {
    int gaps = 0;
    for (size_t i = 1; i < aTimes.size(); ++i) {
        const double step = aTimes[i] - aTimes[i - 1];
        if (step < 0 || (step > 20 && std::abs(step - 30) > 1.1))
            return ::testing::AssertionFailure() << "step " << i << ": " << ::testing::PrintToString(aTimes);
        if (step > 20) ++gaps;
    }
    if (aTimes.size() < 5 || gaps != 1) return ::testing::AssertionFailure() << gaps << " pauses: " << ::testing::PrintToString(aTimes);
    return ::testing::AssertionSuccess();
}

// The recorded time of a data file ("Время", seconds).
std::vector<double> FileTimes(const QString& aFile) {
    TDataFile stored(std::weak_ptr<IDataFiles>(), QFileInfo(aFile).path() + u'/');
    stored.LoadFromFile(aFile);
    std::vector<TNamedData> params;
    ReadStorageStream(*stored.Storage(), QStringLiteral("params"), aFile, [&](TStream& aS) { params = ReadHistoryRecords(aS); });
    std::vector<double> times;
    for (const TNamedData& record : params) {
        if (record.Name != QStringLiteral("Время")) continue;
        THistoryStream history;
        TMemoryStream bytes(record.Data);
        history.LoadFromStream(bytes);
        for (int32_t i = 0; i < history.Count(); ++i) {
            int32_t index = 0;
            TBytes data;
            double value = 0;
            if (history.Read(i, index, data) && data.size() == sizeof value) std::memcpy(&value, data.data(), sizeof value);
            times.push_back(value);
        }
    }
    return times;
}

// Every pause of a recording leaves the same mark in the recorded time: a
// controller that restarts while recording (its clock from zero again), one
// whose line is lost and plugged back (its clock went on), the user's
// "Остановить" followed by a restore and "Запись" or by "Запись", and "Получать данные"
// (polling without recording) followed by "Запись". The recording goes on
// in the same file, the pause is one step of its real length, and the time
// never goes back or wraps.
TEST_F(WorkSession, TheRecordingsTimeGoesOnOverAPauseWithAGapOfItsLength) {
    TDeadlockWatchdog watchdog("work session: time over a pause", 600);
    enum class TPause { Restart, Unplugged, StopAndRestore, StopThenRecord, ReceiveThenRecord };
    struct TCase {
        const char* Name;
        TPause Pause;
        QString Client;
    };
    for (const TCase& c : {TCase{"restart", TPause::Restart, QStringLiteral("Клиент-2")},
                           TCase{"unplugged and plugged back", TPause::Unplugged, QStringLiteral("Клиент-3")},
                           TCase{"stop and restore", TPause::StopAndRestore, QStringLiteral("Клиент-12")},
                           TCase{"stop, then record", TPause::StopThenRecord, QStringLiteral("Клиент-13")},
                           TCase{"receive, then record", TPause::ReceiveThenRecord, QStringLiteral("Клиент-14")}}) {
        SCOPED_TRACE(c.Name);
        const auto clock = std::make_shared<TVirtualClock>();
        TWorkSessionFixture work(fHost, {.Clock = clock});
        TSimController sim = WorkController(c.Client);
        // A vehicle of its own in the archive each.
        sim.SetSerialNumber({0x41, 0x42, 0x00, 0x44, 0x4A, 0x00, 0x2B, static_cast<uint8_t>(c.Pause)});
        SetWorkCounter(sim, 10000);
        TSimPtyServer server(std::move(sim), {.LinkPath = fLink});
        work.Connect(server);
        ASSERT_TRUE(PumpUntil([&] { return work.Polling(); }, kWorkWait)) << work.View.Report();
        const IVisitPtr visit = work.View.CurrentClient->SelectedVisit();
        ASSERT_TRUE(PumpUntil([&] { return visit->RestorePoints()->Count() >= 1; }, kWorkWait)) << work.View.Report();
        // The recording starts from the counter the controller shows now:
        // one not read yet would count as time since zero.
        const auto timeData = std::dynamic_pointer_cast<TTimeDataProvider>(
            work.Services->Parameters()->FindByName(QStringLiteral("Время"))->Data());
        ASSERT_TRUE(timeData);
        ASSERT_TRUE(PumpUntil([&] { return timeData->PrevValue() == 10000; }, kWorkWait));
        work.Session->StartRecording();
        // Three seconds of the controller's clock and of the PC's.
        for (uint32_t second = 1; second <= 3; ++second) {
            clock->Advance(1000);
            server.Access([&](TSimController& s) { SetWorkCounter(s, 10000 + 1000 * second); });
            ASSERT_TRUE(PumpUntil([&] { return RecordedTime(work) >= second - 0.001; }, kWorkWait)) << RecordedTime(work);
        }
        const double before = RecordedTime(work);
        const int32_t recordsBefore = work.Services->DataIndex()->Count();
        const IDataFilePtr recordedFile = visit->SelectedDataFile();

        // A pause of 30 s of the PC's clock; a controller that did not
        // restart counted them too.
        const bool restarts = c.Pause == TPause::Restart || c.Pause == TPause::StopAndRestore;
        const uint32_t resumed = restarts ? 200 : 13000 + 30000;
        switch (c.Pause) {
        case TPause::Restart:
        case TPause::Unplugged:
            server.Stop();
            ASSERT_TRUE(PumpUntil([&] { return !work.Session->Polling(); }, kWorkWait));
            clock->Advance(30000);
            server.Access([&](TSimController& s) { SetWorkCounter(s, resumed); });
            server.Start();
            break;
        case TPause::StopAndRestore: {
            work.Session->StopReceiving();
            clock->Advance(30000);
            // The restore restarts the controller: its clock starts again.
            server.Access([&](TSimController& s) { SetWorkCounter(s, resumed); });
            int result = -1;
            work.Session->RestoreBlock(visit->RestorePoints()->GetItems(0), [&](bool aDone) { result = aDone ? 1 : 0; });
            ASSERT_TRUE(PumpUntil([&] { return result >= 0; }, kWorkWait));
            ASSERT_EQ(result, 1) << work.View.Report();
            // The restored controller is polled as at a first connection;
            // the recording goes on when the technician asks for it.
            ASSERT_TRUE(PumpUntil([&] { return work.Polling() && !work.Session->CheckingBlock(); }, kWorkWait))
                << work.View.Report();
            EXPECT_FALSE(work.Session->Recording());
            EXPECT_EQ(work.Services->DataIndex()->Count(), recordsBefore);
            work.Session->StartRecording();
            break;
        }
        case TPause::StopThenRecord:
            work.Session->StopReceiving();
            ASSERT_TRUE(PumpUntil([&] { return !work.Session->Polling(); }, kWorkWait));
            clock->Advance(30000);
            server.Access([&](TSimController& s) { SetWorkCounter(s, resumed); });
            work.Session->StartRecording();
            break;
        case TPause::ReceiveThenRecord:
            work.Session->StartReceiving();
            clock->Advance(30000);
            server.Access([&](TSimController& s) { SetWorkCounter(s, resumed); });
            // Polled, not recorded (a pass under way when recording went off
            // may still end its record): a whole pass later nothing more.
            ASSERT_TRUE(PumpUntil([&] { return timeData->PrevValue() == resumed; }, kWorkWait));
            {
                const int32_t paused = work.Services->DataIndex()->Count();
                server.Access([](TSimController& s) { s.Block(0x20)[4] = 0x55; });
                const ISensorPtr sensor = work.Services->Sensors()->FindByName(QStringLiteral("S"));
                ASSERT_TRUE(PumpUntil([&] { return sensor->Data().at(4) == 0x55; }, kWorkWait));
                EXPECT_EQ(work.Services->DataIndex()->Count(), paused);
            }
            work.Session->StartRecording();
            // A real counter moves on by the next read.
            server.Access([&](TSimController& s) { SetWorkCounter(s, resumed + 1); });
            break;
        }
        ASSERT_TRUE(PumpUntil([&] { return work.Polling() && work.Services->DataIndex()->Count() > recordsBefore; }, kWorkWait))
            << work.View.Report();
        // Polling records again, and says so.
        EXPECT_TRUE(work.Session->Recording());
        // The pause counts as its 30 s; the controller's next second follows.
        EXPECT_TRUE(PumpUntil([&] { return RecordedTime(work) >= before + 29.9; }, kWorkWait)) << RecordedTime(work);
        clock->Advance(1000);
        server.Access([&](TSimController& s) { SetWorkCounter(s, resumed + 1000); });
        EXPECT_TRUE(PumpUntil([&] { return RecordedTime(work) >= before + 30.9; }, kWorkWait)) << RecordedTime(work);
        EXPECT_LE(RecordedTime(work), before + 31.1);

        // A crash now: the disk holds the data file of the last whole save
        // and the journal since; together they give the recording back with
        // the pause in it.
        // The whole save at the pause has landed (it runs away from the
        // main thread; until it has, the journal holds the recording).
        work.Session->WaitRecordingSaved();
        ASSERT_TRUE(work.Session->Journal());
        work.Session->Journal()->Stop();
        ASSERT_TRUE(work.Session->Journal()->StepNow());
        QTemporaryDir crashed;
        const QString crashedFile = crashed.filePath(QStringLiteral("0001.d"));
        ASSERT_TRUE(QFile::copy(recordedFile->FullFileName(), crashedFile));
        ASSERT_TRUE(QFile::copy(TRecordingJournal::FileNameOf(recordedFile->FullFileName()),
                                TRecordingJournal::FileNameOf(crashedFile)));
        work.Session->Journal()->Start();
        // What the data file held before the fold, and what the fold said:
        // for a failure's report.
        const std::vector<double> savedTimes = FileTimes(crashedFile);
        TRecordingNote note;
        ASSERT_EQ(RecoverRecording(TRecordingJournal::FileNameOf(crashedFile), nullptr, &note), TJournalRecovery::jrRecovered);
        EXPECT_TRUE(OnePauseOf30s(FileTimes(crashedFile)))
            << "saved whole before: " << ::testing::PrintToString(savedTimes) << "; the fold: " << note.Text.toStdString();

        // The data file: the time never goes back, the pause is one step
        // far longer than the others (the charts mark it), and the length is
        // the real one.
        work.Session->StopReceiving();
        ASSERT_TRUE(PumpUntil([&] { return !work.Session->Polling(); }, kWorkWait));
        work.WaitSaved();
        EXPECT_TRUE(OnePauseOf30s(RecordedTimes(work)));
        // One file: the recording went on in the one it began in, saved
        // whole, its journal gone.
        const IDataFilePtr file = visit->SelectedDataFile();
        ASSERT_TRUE(file);
        EXPECT_EQ(file, recordedFile);
        EXPECT_EQ(visit->DataFiles()->Count(), 1);
        EXPECT_TRUE(OnePauseOf30s(FileTimes(file->FullFileName())));
        EXPECT_FALSE(QFile::exists(TRecordingJournal::FileNameOf(file->FullFileName())));
        TDataFile stored(std::weak_ptr<IDataFiles>(), visit->Folder());
        stored.LoadFromFile(file->FullFileName());
        EXPECT_GE(stored.TimeMilliSeconds(), 33900);
        EXPECT_LE(stored.TimeMilliSeconds(), 34100);
        server.Stop();
    }
}

// A session on a virtual clock, polling a controller whose millisecond
// counter stands at 10000 and has been read: a recording's time starts
// from it.
struct TTimedWork {
    TTimedWork(TMainFrameTestHost& aHost, const QString& aLink, const QString& aClient)
        : Work(aHost, {.Clock = Clock}), Server(Controller(aClient), {.LinkPath = aLink}) {}

    ::testing::AssertionResult Start() {
        Work.Connect(Server);
        if (!PumpUntil([&] { return Work.Polling(); }, kWorkWait))
            return ::testing::AssertionFailure() << "not polled: " << Work.View.Report();
        Time = Work.Services->Parameters()->FindByName(QStringLiteral("Время"));
        TimeData = Time ? std::dynamic_pointer_cast<TTimeDataProvider>(Time->Data()) : nullptr;
        if (!TimeData) return ::testing::AssertionFailure() << "no time parameter";
        if (!PumpUntil([&] { return TimeData->PrevValue() == 10000; }, kWorkWait))
            return ::testing::AssertionFailure() << "the counter not read";
        return ::testing::AssertionSuccess();
    }

    static TSimController Controller(const QString& aClient) {
        TSimController sim = WorkController(aClient);
        SetWorkCounter(sim, 10000);
        return sim;
    }

    const std::shared_ptr<TVirtualClock> Clock = std::make_shared<TVirtualClock>();
    TWorkSessionFixture Work;
    TSimPtyServer Server;
    IParameterPtr Time;
    std::shared_ptr<TTimeDataProvider> TimeData;
};

// A polling pass under way when "Запись" switches the history on may record
// its value the moment it is on, before the recording's first record
// exists. That value is the recording's first: it keeps an index of the
// recording, and a crash then gives the history back whole.
TEST_F(WorkSession, AValueRecordedAsTheRecordingStartsComesBackAfterACrash) {
    TDeadlockWatchdog watchdog("work session: a value as recording starts", 300);
    TTimedWork timed(fHost, fLink, QStringLiteral("Клиент-15"));
    ASSERT_TRUE(timed.Start());
    auto& [clock, work, server, time, timeData] = timed;
    // The pass's value lands right as the switch goes on.
    const auto subscriber = std::make_shared<int>(0);
    const auto enabled = work.Services->HistoryEnabled();
    const auto subscription = enabled->OnChange()->SubscribeFunc(
        subscriber,
        [&](const IEventPtr<IReactValue<bool>>&) {
            if (enabled->Value() && time->History()->Count() == 0) time->HistoryAppend();
        },
        {}, TCallType::Sync);
    work.Session->StartRecording();
    enabled->OnChange()->Unsubscribe(subscription);
    std::vector<int32_t> indexes = time->History()->Lock();
    time->History()->Unlock();
    ASSERT_FALSE(indexes.empty());
    EXPECT_GE(indexes.front(), 0) << ::testing::PrintToString(indexes);
    clock->Advance(1000);
    server.Access([](TSimController& s) { SetWorkCounter(s, 11000); });
    ASSERT_TRUE(PumpUntil([&] { return RecordedTime(work) >= 0.999; }, kWorkWait)) << RecordedTime(work);

    // A crash now: only the journal holds the recording.
    const IDataFilePtr file = work.View.CurrentClient->SelectedVisit()->SelectedDataFile();
    ASSERT_TRUE(file && work.Session->Journal());
    work.Session->Journal()->Stop();
    ASSERT_TRUE(work.Session->Journal()->StepNow());
    QTemporaryDir crashed;
    const QString crashedFile = crashed.filePath(QStringLiteral("0001.d"));
    ASSERT_TRUE(QFile::copy(TRecordingJournal::FileNameOf(file->FullFileName()), TRecordingJournal::FileNameOf(crashedFile)));
    TRecordingNote note;
    ASSERT_EQ(RecoverRecording(TRecordingJournal::FileNameOf(crashedFile), nullptr, &note), TJournalRecovery::jrRecovered);
    // The history as it was at the crash (a pass may have recorded since).
    EXPECT_GE(FileTimes(crashedFile).size(), 2u) << note.Text.toStdString();
    TDataFile folded(std::weak_ptr<IDataFiles>(), crashed.path() + u'/');
    folded.LoadFromFile(crashedFile);
    std::vector<TNamedData> params;
    ReadStorageStream(*folded.Storage(), QStringLiteral("params"), crashedFile, [&](TStream& aS) { params = ReadHistoryRecords(aS); });
    const TBytes live = time->History()->GetStream()->TakeBytes();
    for (const TNamedData& record : params) {
        if (record.Name != time->Name()) continue;
        EXPECT_TRUE(record.Data.size() <= live.size() && std::equal(record.Data.begin(), record.Data.end(), live.begin()));
    }
    EXPECT_EQ(note.LostBytes, 0) << note.Text.toStdString();
    work.Session->Journal()->Start();
    work.Session->StopReceiving();
    server.Stop();
}

// A pass whose time was counted into the recording but whose record had
// not ended when recording went off: the pause after it is measured from
// that time, not from the record before it (one read period too long).
TEST_F(WorkSession, APauseIsMeasuredFromTheLastTimeCounted) {
    TDeadlockWatchdog watchdog("work session: a pause from the last time counted", 300);
    TTimedWork timed(fHost, fLink, QStringLiteral("Клиент-16"));
    ASSERT_TRUE(timed.Start());
    auto& [clock, work, server, time, timeData] = timed;
    work.Session->StartRecording();
    clock->Advance(1000);
    server.Access([](TSimController& s) { SetWorkCounter(s, 11000); });
    ASSERT_TRUE(PumpUntil([&] { return RecordedTime(work) >= 0.999; }, kWorkWait)) << RecordedTime(work);

    // The pass that counts the next second is held right after it counted,
    // before its record ends, until recording is off.
    std::mutex sync;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    const auto subscriber = std::make_shared<int>(0);
    const auto subscription = time->Events()->SubscribeFunc(
        subscriber,
        [&](const IEventPtr<IParameter>&) {
            if (timeData->TimeValue() < 1.999) return;
            std::unique_lock lock(sync);
            if (released) return;
            held = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        },
        {}, TCallType::Sync);
    clock->Advance(1000);
    server.Access([](TSimController& s) { SetWorkCounter(s, 12000); });
    ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard lock(sync);
        return held;
    }, kWorkWait));
    work.Session->StartReceiving();
    {
        std::lock_guard lock(sync);
        released = true;
    }
    changed.notify_all();
    time->Events()->Unsubscribe(subscription);

    // 30 s of the PC's clock and of the controller's, then "Запись".
    clock->Advance(30000);
    server.Access([](TSimController& s) { SetWorkCounter(s, 42000); });
    ASSERT_TRUE(PumpUntil([&] { return timeData->PrevValue() == 42000; }, kWorkWait));
    const int32_t records = work.Services->DataIndex()->Count();
    work.Session->StartRecording();
    server.Access([](TSimController& s) { SetWorkCounter(s, 42001); });
    ASSERT_TRUE(PumpUntil([&] { return work.Services->DataIndex()->Count() > records && RecordedTime(work) > 2.5; }, kWorkWait))
        << work.View.Report();
    EXPECT_NEAR(RecordedTime(work), 32.0, 0.01);
    work.Session->StopReceiving();
    server.Stop();
}

// The history a data file keeps for a sensor: its records' bytes.
std::vector<TNamedData> StoredSensors(const IVisitPtr& aVisit, const IDataFilePtr& aFile, int32_t* aTotal = nullptr) {
    TDataFile stored(std::weak_ptr<IDataFiles>(), aVisit->Folder());
    stored.LoadFromFile(aFile->FullFileName());
    if (aTotal) *aTotal = stored.TotalCount();
    TStream* stream = stored.Storage()->GetStream(QStringLiteral("sensors"));
    if (!stream) return {};
    stream->SetPosition(0);
    return ReadHistoryRecords(*stream);
}

// Another controller on the same session (another vehicle through the
// connect dialog) starts clean: the history emptied, its settings read, the
// first restore point of its client, no recording until asked for, and then
// into its client's own file.
TEST_F(WorkSession, AnotherControllerStartsClean) {
    TDeadlockWatchdog watchdog("work session: another controller", 300);
    TWorkSessionFixture work(fHost);
    TSimPtyServer first(WorkController(QStringLiteral("XTA210990D0000001")), {.LinkPath = fLink});
    TSimController second = WorkController(QStringLiteral("XW8ZZZ61ZHG000777"));
    second.SetSerialNumber(H("4E 45 57 43 41 52 30 31"));
    second.WriteArea(TSimArea::smaEEPROM, 0, EepromPattern(2));
    second.SetClientID(QStringLiteral("XW8ZZZ61ZHG000777"));
    second.DefineBlock(0x20, 0x21, H("09 00 08 00 07 00 06 00"));
    TSimPtyServer other(std::move(second), {.LinkPath = fLinkDir.filePath(QStringLiteral("ttyUSB-other"))});

    work.Connect(first);
    ASSERT_TRUE(PumpUntil([&] { return work.Polling() && work.Value(QStringLiteral("P0")) == 1; }, kWorkWait)) << work.View.Report();
    const IClientPtr firstClient = work.View.CurrentClient;
    const IVisitPtr firstVisit = firstClient->SelectedVisit();
    ASSERT_TRUE(PumpUntil([&] { return firstVisit->RestorePoints()->Count() >= 1; }, kWorkWait));
    work.Session->StartRecording();
    ASSERT_TRUE(PumpUntil([&] { return work.Services->DataIndex()->Count() >= 3; }, kWorkWait));
    work.Session->StopReceiving();
    const IDataFilePtr firstFile = firstVisit->SelectedDataFile();
    ASSERT_TRUE(firstFile);

    other.Start();
    work.View.ConnectAnswers.push_back(TConnectChoice{.PortName = other.PortPath()});
    work.Session->BlockConnect();
    ASSERT_TRUE(PumpUntil([&] {
        return work.Polling() && work.View.CurrentClient != firstClient && work.Value(QStringLiteral("P0")) == 9;
    }, kWorkWait)) << work.View.Report();
    const IClientPtr secondClient = work.View.CurrentClient;
    EXPECT_EQ(secondClient->ClientID(), QStringLiteral("XW8ZZZ61ZHG000777"));
    // Polling only; nothing of the first vehicle is kept.
    EXPECT_FALSE(work.Session->Recording());
    EXPECT_EQ(work.Services->DataIndex()->Count(), 0);
    // Its settings are read, and its first restore point keeps them.
    const IVisitPtr secondVisit = secondClient->SelectedVisit();
    ASSERT_TRUE(secondVisit);
    ASSERT_TRUE(PumpUntil([&] { return secondVisit->RestorePoints()->Count() >= 1; }, kWorkWait)) << work.View.Report();
    TRestorePoint point(std::weak_ptr<IRestorePoints>(), secondVisit->Folder());
    point.SetsFileName(secondVisit->RestorePoints()->GetItems(0)->FullFileName());
    TStream* pointSensors = point.Storage()->GetStream(QStringLiteral("sensors"));
    ASSERT_TRUE(pointSensors);
    pointSensors->SetPosition(0);
    const std::vector<TNamedData> blocks = ReadRestoreSensors(*pointSensors);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].Data, other.Access([](TSimController& s) { return s.ReadArea(TSimArea::smaEEPROM, 0, kWorkEepromSize); }));
    EXPECT_EQ(point.SerialNumber(), work.Session->Block()->Info()->SerialNumber().ToString());

    // Recording as asked for, into the second client's own file, with its data only.
    work.Session->StartRecording();
    ASSERT_TRUE(PumpUntil([&] { return work.Services->DataIndex()->Count() >= 3; }, kWorkWait));
    work.Session->StopReceiving();
    work.WaitSaved();
    const IDataFilePtr secondFile = secondVisit->SelectedDataFile();
    ASSERT_TRUE(secondFile);
    EXPECT_NE(QFileInfo(secondFile->FullFileName()).absolutePath(), QFileInfo(firstFile->FullFileName()).absolutePath());
    const std::vector<TNamedData> recorded = StoredSensors(secondVisit, secondFile);
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded[0].Name, QStringLiteral("S"));
    // Each record of "S" begins with the second controller's number.
    ASSERT_GE(recorded[0].Data.size(), 8u);
    const auto& stream = recorded[0].Data;
    const QByteArray bytes(reinterpret_cast<const char*>(stream.data()), static_cast<qsizetype>(stream.size()));
    EXPECT_FALSE(bytes.contains(QByteArray::fromHex("0100020003000400"))) << "the first vehicle's data";
    EXPECT_TRUE(bytes.contains(QByteArray::fromHex("0900080007000600")));
    first.Stop();
    other.Stop();
}

// "Новый файл" while recording: the file so far keeps its records, and the
// recording goes on into a new file of the same visit from an empty history.
TEST_F(WorkSession, NewFileKeepsTheRecordingAndGoesOnInANewFile) {
    TDeadlockWatchdog watchdog("work session: new file", 300);
    TWorkSessionFixture work(fHost);
    TSimPtyServer server(WorkController(QStringLiteral("Клиент-11")), {.LinkPath = fLink});
    ASSERT_TRUE(work.ConnectAndRecord(server)) << work.View.Report();
    ASSERT_TRUE(PumpUntil([&] { return work.Services->DataIndex()->Count() >= 4; }, kWorkWait));
    const IVisitPtr visit = work.View.CurrentClient->SelectedVisit();
    const IDataFilePtr first = visit->SelectedDataFile();
    ASSERT_TRUE(first);

    work.Session->RecordNewFile();
    work.WaitSaved();
    int32_t firstTotal = 0;
    EXPECT_FALSE(StoredSensors(visit, first, &firstTotal).empty());
    // The pass under way when the file changed may not have brought its data yet.
    EXPECT_GE(firstTotal, 3);
    const IDataFilePtr second = visit->SelectedDataFile();
    ASSERT_TRUE(second);
    EXPECT_NE(second->FullFileName(), first->FullFileName());
    EXPECT_EQ(work.Session->RecordCaption(), second->Caption());
    EXPECT_TRUE(work.Session->Recording());
    EXPECT_LT(work.Services->DataIndex()->Count(), firstTotal);
    ASSERT_TRUE(PumpUntil([&] { return work.Services->DataIndex()->Count() >= 3; }, kWorkWait));
    work.Session->StopReceiving();
    ASSERT_TRUE(PumpUntil([&] { return !work.Session->Polling(); }, kWorkWait));
    work.WaitSaved();
    int32_t secondTotal = 0;
    EXPECT_FALSE(StoredSensors(visit, second, &secondTotal).empty());
    // Saved at the stop: a pass under way then may complete its data after.
    const int32_t held = RecordsWithData(work.Services->Sensors(), work.Services->Parameters());
    EXPECT_LE(secondTotal, held);
    EXPECT_GE(secondTotal, held - 1);
    int32_t firstAgain = 0;
    StoredSensors(visit, first, &firstAgain);
    EXPECT_EQ(firstAgain, firstTotal);
}

// A port that is not there (a day on another port, a cable unplugged) is
// said in the panel and the message window, with the way to another one.
TEST_F(WorkSession, APortThatIsNotThereIsSaid) {
    TWorkSessionFixture work(fHost);
    const QString missing = fLinkDir.filePath(QStringLiteral("ttyUSB-gone"));
    work.Session->OpenPort(missing, 0);
    EXPECT_TRUE(work.View.PanelShown);
    EXPECT_EQ(work.View.BannerHeader, QStringLiteral("Порт не найден"));
    EXPECT_TRUE(work.View.Banner.contains(missing)) << work.View.Report();
    EXPECT_TRUE(work.View.Banner.contains(QStringLiteral("Подключиться к блоку..."))) << work.View.Report();
    ASSERT_TRUE(work.View.Said(QStringLiteral("Порт не найден")));
    EXPECT_EQ(work.View.Messages.back().Kind, TSessionMsgKind::smError);
    EXPECT_TRUE(work.Session->PortMissing());
}

// A point that cannot be restored is refused before anything is written,
// with the reason shown; automatic points are allowed again.
TEST_F(WorkSession, RestorePointThatCannotBeRestoredShowsWhyWithoutWriting) {
    TWorkSessionFixture work(fHost);
    const IClientPtr client = work.Clients.Service->NewClient(QStringLiteral("Клиент-1"), QStringLiteral("SN-1"), true);
    ASSERT_TRUE(client);
    struct TCase {
        QString FirmwareID;
        TBytes Sensors;   // the "sensors" stream
        QString Expected; // the start of the error
    };
    const auto stream = [](const TBytes& aBlock, size_t aCut) {
        TMemoryStream s;
        WriteRestoreSensors(s, {{QStringLiteral("EE"), aBlock}});
        return TBytes(s.Memory(), s.Memory() + s.Size() - aCut);
    };
    for (const TCase& c : {TCase{QStringLiteral("НЕТ"), {}, QStringLiteral("Прошивка, необходимая для восстановления, отсутствует \"НЕТ\"")},
                           TCase{kWorkFirmwareID, stream(TBytes(kWorkEepromSize, 0x11), 100), QStringLiteral("Файл повреждён")},
                           TCase{kWorkFirmwareID, stream(TBytes(kWorkEepromSize, 0xFF), 0),
                                 QStringLiteral("Восстановление данных из этой точки восстановления невозможно!")}}) {
        const IRestorePointPtr point = client->SelectOrCreateLastVisit()->CreateRestorePointFile();
        point->SetFirmwareID(c.FirmwareID);
        point->Storage()->SetStream(QStringLiteral("sensors"), new TMemoryStream(c.Sensors), true);
        work.View.Messages.clear();
        int result = -1;
        work.Session->RestoreBlock(point, [&](bool aDone) { result = aDone ? 1 : 0; });
        ASSERT_TRUE(PumpUntil([&] { return result >= 0; }, kWorkWait));
        EXPECT_EQ(result, 0) << c.Expected.toStdString();
        ASSERT_FALSE(work.View.Messages.empty());
        EXPECT_EQ(work.View.Messages.back().Caption, QStringLiteral("Ошибка восстановления блока"));
        EXPECT_TRUE(work.View.Messages.back().Text.startsWith(c.Expected)) << work.View.Report();
        EXPECT_TRUE(work.Session->SaveForRestoreEnabled());
        EXPECT_FALSE(Find<IWriteFirmwareRequestProvider>(work.Services->Registry())->IsExistWriteFirmwareRequest());
    }
}

// A recording that cannot be written (the visit's folder has become a
// file) is reported; polling goes on and the next file is recorded.
TEST_F(WorkSession, RecordingThatCannotBeWrittenIsReportedAndPollingGoesOn) {
    TDeadlockWatchdog watchdog("work session: recording not written", 300);
    TWorkSessionFixture work(fHost);
    TSimPtyServer server(WorkController(QStringLiteral("Клиент-5")), {.LinkPath = fLink});
    work.Connect(server);
    ASSERT_TRUE(PumpUntil([&] { return work.Polling(); }, kWorkWait));
    work.Session->StartRecording();
    ASSERT_TRUE(PumpUntil([&] { return work.Services->DataIndex()->Count() >= 3; }, kWorkWait));
    const QString folder = work.View.CurrentClient->SelectedVisit()->Folder();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(QDir::cleanPath(folder));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    work.Session->RecordNewFile();
    work.Session->WaitRecordingSaved();
    ASSERT_TRUE(work.View.Said(QStringLiteral("Ошибка сохранения измерения"))) << work.View.Report();
    // It touches the technician's data: the message window opens for it.
    for (const TSessionMessage& m : work.View.Messages) {
        if (m.Caption == QStringLiteral("Ошибка сохранения измерения")) {
            EXPECT_EQ(m.Place, TSessionMsgPlace::spMessageWindow);
        }
    }
    EXPECT_TRUE(work.Session->Recording());
    const int32_t records = work.Services->DataIndex()->Count();
    ASSERT_TRUE(PumpUntil([&] { return work.Services->DataIndex()->Count() >= records + 2; }, kWorkWait));
}

// The restore points of a visit's folder, by name, with their bytes.
std::map<QString, TBytes> RestorePointFiles(const QString& aFolder) {
    std::map<QString, TBytes> files;
    for (const QString& name : QDir(aFolder).entryList({QStringLiteral("*.rep")}, QDir::Files))
        files[name] = ReadFileBytes(aFolder + name);
    return files;
}

// What the client records said apart.
class TClientNoticesHeard final : public IClientNotices {
public:
    void ClientNotice(const QString& aCaption, const QString& aText) override { Heard.push_back(aCaption + u'\n' + aText); }
    QStringList Heard;
};

// A client's file that cannot be read (a copy from another account, a
// FIFO, a link to a device, a file far longer than any settings, a
// folder) costs no measurement and no restore point: both are written as
// ever, and the client's file is said on its own.
TEST_F(WorkSession, AClientFileThatCannotBeReadCostsNoMeasurementNorRestorePoint) {
    TDeadlockWatchdog watchdog("work session: the client's file cannot be read", 600);
    struct TCase {
        const char* Name;
        std::function<bool(const QString& aPath)> Spoil;
        bool RootReadsIt = false; // the superuser reads a file of mode 0000
    };
    const TCase cases[] = {
        {"a FIFO", [](const QString& aPath) { return ::mkfifo(QFile::encodeName(aPath).constData(), 0600) == 0; }},
        {"a link to a device", [](const QString& aPath) { return QFile::link(QStringLiteral("/dev/zero"), aPath); }},
        {"over 16 MB", [](const QString& aPath) {
             QFile file(aPath);
             return file.open(QIODevice::WriteOnly) && file.write(QByteArray((16 << 20) + 1, 'a')) == (16 << 20) + 1;
         }},
        {"a folder", [](const QString& aPath) { return QDir().mkdir(aPath); }},
        {"no read access (a copy from another account)", [](const QString& aPath) {
             WriteFileAtomic(aPath, TBytes{'[', 'x', ']', '\n'});
             return ::chmod(QFile::encodeName(aPath).constData(), 0) == 0;
         }, true},
    };
    const auto heard = std::make_shared<TClientNoticesHeard>();
    const TScopedGlobalService<IClientNotices> notices(heard);
    uint8_t serial = 0;
    for (const TCase& c : cases) {
        if (c.RootReadsIt && ::geteuid() == 0) continue;
        SCOPED_TRACE(c.Name);
        heard->Heard.clear();
        TWorkSessionFixture work(fHost);
        const QString clientID = QStringLiteral("Клиент-2%1").arg(serial);
        TSimController sim = WorkController(clientID);
        sim.SetSerialNumber({0x41, 0x42, 0x00, 0x44, 0x4B, 0x00, 0x2C, ++serial});
        TSimPtyServer server(std::move(sim), {.LinkPath = fLink + QString::number(serial)});
        work.Connect(server);
        ASSERT_TRUE(PumpUntil([&] { return work.Polling(); }, kWorkWait)) << work.View.Report();
        const IClientPtr client = work.View.CurrentClient;
        const IVisitPtr visit = client->SelectedVisit();
        ASSERT_TRUE(PumpUntil([&] { return visit->RestorePoints()->Count() >= 1; }, kWorkWait));
        work.Session->StartRecording();
        ASSERT_TRUE(PumpUntil([&] { return work.Services->DataIndex()->Count() >= 3; }, kWorkWait));

        // The client's file goes bad, and the controller's values change:
        // the next restore point hands new values to the client.
        const QString clientFile = client->Folder() + QString::fromLatin1(kClientIniName);
        ASSERT_TRUE(QFile::remove(clientFile));
        ASSERT_TRUE(c.Spoil(clientFile));
        server.Access([](TSimController& s) { s.Block(0x20)[0] = 9; });
        ASSERT_TRUE(PumpUntil([&] { return work.Value(QStringLiteral("P0")) == 9; }, kWorkWait));
        const std::map<QString, TBytes> pointsBefore = RestorePointFiles(visit->Folder());
        work.View.Messages.clear();
        work.Session->SaveForRestore();
        EXPECT_TRUE(RestorePointFiles(visit->Folder()) != pointsBefore) << work.View.Report();
        EXPECT_FALSE(work.View.Said(QStringLiteral("Ошибка записи точки восстановления"))) << work.View.Report();

        // A normal close: the recording is saved whole, its journal goes.
        const IDataFilePtr file = visit->SelectedDataFile();
        ASSERT_TRUE(file);
        work.Session->Shutdown();
        EXPECT_FALSE(work.View.Said(QStringLiteral("Ошибка сохранения измерения"))) << work.View.Report();
        EXPECT_TRUE(QFile::exists(file->FullFileName()));
        EXPECT_FALSE(QFile::exists(TRecordingJournal::FileNameOf(file->FullFileName())));
        TDataFile stored(std::weak_ptr<IDataFiles>(), visit->Folder());
        ASSERT_NO_THROW(stored.LoadFromFile(file->FullFileName()));
        EXPECT_GE(stored.TotalCount(), 3);
        // The client's file is said once, with its name, and the message
        // window opens for it.
        ASSERT_EQ(heard->Heard.size(), 1) << heard->Heard.join(u'\n').toStdString();
        EXPECT_TRUE(heard->Heard[0].contains(clientFile)) << heard->Heard[0].toStdString();
        server.Stop();
    }
}

// A save of the recording copies the histories and writes the file away
// from the main thread: while it cannot go on (a history held), the save
// is under way and the window serves its events; the session's end waits
// for it, and the file is whole.
TEST_F(WorkSession, TheSaveRunsAwayFromTheMainThreadAndEndsWholeBeforeTheEnd) {
    TDeadlockWatchdog watchdog("work session: a save away from the main thread", 300);
    TWorkSessionFixture work(fHost);
    TSimPtyServer server(WorkController(QStringLiteral("Клиент-16")), {.LinkPath = fLink});
    ASSERT_TRUE(work.ConnectAndRecord(server)) << work.View.Report();
    ASSERT_TRUE(PumpUntil([&] { return work.Services->DataIndex()->Count() >= 3; }, kWorkWait));
    ASSERT_TRUE(work.StopAndWaitSaved());
    const IDataFilePtr file = work.View.CurrentClient->SelectedVisit()->SelectedDataFile();
    ASSERT_TRUE(file);
    ASSERT_TRUE(QFile::remove(file->FullFileName()));

    const IHistoryPtr held = work.Services->Sensors()->FindByName(QStringLiteral("S"))->History();
    held->Lock();
    ASSERT_TRUE(work.Session->SaveRecording());
    EXPECT_TRUE(work.Session->SavingRecording());
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    ASSERT_TRUE(PumpUntil([&] { return fired; }, kWorkWait));
    EXPECT_TRUE(work.Session->SavingRecording());
    EXPECT_FALSE(QFile::exists(file->FullFileName()));

    // Let go by a call the main thread serves while the end waits.
    MainThread().Queue([held] { held->Unlock(); });
    work.Session->Shutdown();
    EXPECT_FALSE(work.Session->SavingRecording());
    EXPECT_FALSE(work.View.Said(QStringLiteral("Ошибка сохранения измерения"))) << work.View.Report();
    TDataFile stored(std::weak_ptr<IDataFiles>(), QFileInfo(file->FullFileName()).path() + u'/');
    ASSERT_NO_THROW(stored.LoadFromFile(file->FullFileName()));
    EXPECT_EQ(stored.TotalCount(), RecordsWithData(work.Services->Sensors(), work.Services->Parameters()));
    EXPECT_EQ(StoredSensors(work.View.CurrentClient->SelectedVisit(), file).at(0).Data, held->GetStream()->TakeBytes());
    server.Stop();
}

// The display lost while the close waits for the recording's save (the
// window is served meanwhile) ends the process from within that wait, after
// a close begun anew there: that close sees the save to its end, and the
// journal goes with it.
TEST_F(WorkSession, ACloseAskedAgainWithinItsWaitEndsTheSaveItBegan) {
    TDeadlockWatchdog watchdog("work session: a close asked again within its wait", 300);
    TWorkSessionFixture work(fHost);
    TSimPtyServer server(WorkController(QStringLiteral("Клиент-18")), {.LinkPath = fLink});
    ASSERT_TRUE(work.ConnectAndRecord(server)) << work.View.Report();
    ASSERT_TRUE(PumpUntil([&] { return work.Services->DataIndex()->Count() >= 3; }, kWorkWait));
    const IDataFilePtr file = work.View.CurrentClient->SelectedVisit()->SelectedDataFile();
    ASSERT_TRUE(file);
    const QString journal = TRecordingJournal::FileNameOf(file->FullFileName());
    ASSERT_TRUE(PumpUntil([&] { return QFile::exists(journal); }, kWorkWait));

    // The close's save waits on a history held until the close is asked again.
    const IHistoryPtr held = work.Services->Sensors()->FindByName(QStringLiteral("S"))->History();
    held->Lock();
    bool askedAgain = false;
    bool journalLeft = true;
    int32_t stored = -1;
    int32_t recorded = -1;
    MainThread().Queue([&] {
        askedAgain = true;
        held->Unlock();
        work.Session->Shutdown();
        // What the disk holds when the process would end here.
        journalLeft = QFile::exists(journal);
        recorded = RecordsWithData(work.Services->Sensors(), work.Services->Parameters());
        TDataFile data(std::weak_ptr<IDataFiles>(), QFileInfo(file->FullFileName()).path() + u'/');
        if (QFile::exists(file->FullFileName())) data.LoadFromFile(file->FullFileName());
        stored = data.TotalCount();
    });
    work.Session->Shutdown();
    ASSERT_TRUE(askedAgain);
    EXPECT_FALSE(journalLeft);
    EXPECT_GT(stored, 0);
    EXPECT_EQ(stored, recorded);
    EXPECT_FALSE(work.View.Said(QStringLiteral("Ошибка сохранения измерения"))) << work.View.Report();
    server.Stop();
}

// A recording saved again into its file keeps what else the file holds
// (a stream another version of the program wrote): only the fields and
// the histories are the recording's.
TEST_F(WorkSession, ASaveKeepsTheFilesOtherStreams) {
    TDeadlockWatchdog watchdog("work session: a save keeps other streams", 300);
    TWorkSessionFixture work(fHost);
    TSimPtyServer server(WorkController(QStringLiteral("Клиент-17")), {.LinkPath = fLink});
    ASSERT_TRUE(work.ConnectAndRecord(server)) << work.View.Report();
    ASSERT_TRUE(PumpUntil([&] { return work.Services->DataIndex()->Count() >= 3; }, kWorkWait));
    ASSERT_TRUE(work.StopAndWaitSaved());
    const IDataFilePtr file = work.View.CurrentClient->SelectedVisit()->SelectedDataFile();
    ASSERT_TRUE(file);
    const TBytes notes{'n', 'o', 't', 'e', 's'};
    {
        const std::shared_ptr<IStorageStream> storage = LoadStorageFile(file->FullFileName());
        storage->SetStream(QStringLiteral("notes"), new TMemoryStream(notes), true);
        SaveStorageFile(*storage, file->FullFileName());
    }

    const int32_t records = work.Services->DataIndex()->Count();
    work.Session->StartRecording();
    ASSERT_TRUE(PumpUntil([&] { return work.Services->DataIndex()->Count() >= records + 2; }, kWorkWait));
    ASSERT_TRUE(work.StopAndWaitSaved());
    EXPECT_EQ(work.View.CurrentClient->SelectedVisit()->SelectedDataFile(), file);
    const std::shared_ptr<IStorageStream> saved = LoadStorageFile(file->FullFileName());
    TStream* kept = nullptr;
    ASSERT_NO_THROW(kept = saved->GetStream(QStringLiteral("notes"))) << "the file's own stream is gone";
    kept->SetPosition(0);
    TBytes bytes(static_cast<size_t>(kept->Size()));
    kept->ReadBuffer(bytes.data(), kept->Size());
    EXPECT_EQ(bytes, notes);
    // The fields and histories are the recording's as it stands.
    TDataFile stored(std::weak_ptr<IDataFiles>(), QFileInfo(file->FullFileName()).path() + u'/');
    ASSERT_NO_THROW(stored.LoadFromFile(file->FullFileName()));
    EXPECT_EQ(stored.TotalCount(), RecordsWithData(work.Services->Sensors(), work.Services->Parameters()));
    server.Stop();
}

// A value that lands once "Остановить" has taken its save (a late reply of
// the last read, data the controller sends by itself) is shown, not
// recorded: the stopped recording's file holds every record its histories do.
TEST_F(WorkSession, AValueAfterTheStopsSaveIsShownNotRecorded) {
    TDeadlockWatchdog watchdog("work session: a value after the stop's save", 300);
    TWorkSessionFixture work(fHost);
    TSimPtyServer server(WorkController(QStringLiteral("Клиент-18")), {.LinkPath = fLink});
    ASSERT_TRUE(work.ConnectAndRecord(server)) << work.View.Report();
    const struct {
        const char* Sensor;
        TBytes Late;
    } cases[] = {
        {"S", H("0A 00 0B 00 0C 00 0D 00")}, // the reply of the last read
        {"Push", H("5A A5")},                // sent by the controller itself
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sensor);
        if (!first) work.Session->StartRecording();
        first = false;
        const int32_t records = work.Services->DataIndex()->Count();
        ASSERT_TRUE(PumpUntil([&] { return work.Services->DataIndex()->Count() >= records + 2; }, kWorkWait));
        const ISensorPtr sensor = work.Services->Sensors()->FindByName(QString::fromLatin1(c.Sensor));
        // The last process's end takes the stop's save; the value lands
        // once the save has its copy.
        bool landed = false;
        // Shown: the sensor holds it at the end, unless a reply still on its
        // way was set after it (and told after it began, on its own thread).
        std::atomic<bool> landing{false};
        std::atomic<int> setAfter{0};
        std::thread::id landingThread;
        const auto subscriber = std::make_shared<int>(0);
        sensor->Events()->SubscribeFunc(
            subscriber,
            [&](const IEventPtr<ISensor>&) {
                if (landing && std::this_thread::get_id() != landingThread) ++setAfter;
            },
            {}, TCallType::Sync);
        work.Session->WorkProcesses()->Events()->SubscribeFunc(
            subscriber,
            [&](const IEventPtr<IWorkProcesses>& aEvent) {
                if (aEvent->Code() != kEventCodeThreadEnded ||
                    std::dynamic_pointer_cast<IEventWithData<IWorkProcesses, IWorkProcess>>(aEvent))
                    return;
                EXPECT_TRUE(work.Session->SavingRecording());
                work.Session->WaitRecordingSaved();
                landingThread = std::this_thread::get_id();
                landing = true;
                sensor->UpdateData(c.Late);
                landed = true;
            },
            {}, TCallType::Sync);
        const bool stopped = work.StopAndWaitSaved();
        work.Session->WorkProcesses()->Events()->Unsubscribe(subscriber);
        sensor->Events()->Unsubscribe(subscriber);
        ASSERT_TRUE(stopped);
        ASSERT_TRUE(landed);
        EXPECT_TRUE(sensor->Data() == c.Late || setAfter > 0) << setAfter;

        const IVisitPtr visit = work.View.CurrentClient->SelectedVisit();
        int32_t total = 0;
        const std::vector<TNamedData> stored = StoredSensors(visit, visit->SelectedDataFile(), &total);
        EXPECT_EQ(total, RecordsWithData(work.Services->Sensors(), work.Services->Parameters()));
        for (const TNamedData& history : stored)
            EXPECT_EQ(history.Data, work.Services->Sensors()->FindByName(history.Name)->History()->GetStream()->TakeBytes())
                << history.Name.toStdString();
    }
    server.Stop();
}

// A controller whose settings bytes 3 to 129 are all 0xFF has sent nothing
// yet: no automatic restore point is written.
TEST_F(WorkSession, BlankSettingsMakeNoRestorePoint) {
    TDeadlockWatchdog watchdog("work session: blank settings", 600);
    TWorkSessionFixture work(fHost);
    // The first pass of the work processes reads the settings; the step that
    // would write the point is queued by then.
    std::atomic<bool> firstPass{false};
    const auto subscriber = std::make_shared<int>(0);
    work.Session->WorkProcesses()->Events()->SubscribeFunc(subscriber, [&](const IEventPtr<IWorkProcesses>& aEvent) {
        if (aEvent->Code() == kEventCodeStartReaded) firstPass = true;
    });
    TSimController sim = WorkController(QStringLiteral("Клиент-4"));
    sim.WriteArea(TSimArea::smaEEPROM, 3, TBytes(127, 0xFF));
    TSimPtyServer server(std::move(sim), {.LinkPath = fLink});
    work.Connect(server);
    // Only the watchdog limits the wait: a loaded machine may take its time.
    ASSERT_TRUE(PumpUntil([&] { return firstPass.load(); }, 590000)) << work.View.Report();
    MainThread().ProcessPending();
    work.Session->WorkProcesses()->Events()->Unsubscribe(subscriber);
    EXPECT_TRUE(fHost.Log->Contains(QStringLiteral("Датчик \"EE\" - данные ещё не получены!")));
    const IVisitPtr visit = work.View.CurrentClient->SelectedVisit();
    EXPECT_EQ(visit->RestorePoints()->Count(), 0);
    EXPECT_TRUE(QDir(visit->Folder()).entryList({QStringLiteral("*.rep")}, QDir::Files).isEmpty());
}

// The automatic restore point taken when polling starts, and the client's
// record that follows it, hold only values read from the controller in this
// session: a value whose sensor is read after the restore sensors waits for
// that read; one never read is left out (the client keeps what it had).
TEST_F(WorkSession, TheSessionsFirstRestorePointTakesOnlyValuesRead) {
    TDeadlockWatchdog watchdog("work session: the first restore point's values", 300);
    for (const bool neverRead : {false, true}) {
        SCOPED_TRACE(neverRead ? "a value never read" : "a value read after the settings");
        // The settings are read whole however loaded the machine.
        TWorkSessionFixture work(fHost, {}, {}, kPatientReceiveTimeout);
        TSimController sim = WorkController(QStringLiteral("Клиент-%1").arg(neverRead ? 31 : 30));
        sim.SetSerialNumber({0x52, 0x50, 0x00, 0x44, 0x4A, 0x00, 0x2E, static_cast<uint8_t>(neverRead)});
        // The numbers' sensor never answers.
        if (neverRead) sim.InjectFault({.Kind = TSimFaultKind::sfDropReply, .Command = 0x20, .Count = 1000000});
        TSimPtyServer server(std::move(sim), {.LinkPath = fLink + QString::number(neverRead)});
        // Once the settings have been read, the connection's thread waits
        // until the main thread has taken that in: the numbers are read only
        // after whatever the settings' change brought about.
        TGate settingsRead;
        std::atomic<bool> first{true};
        const auto subscriber = std::make_shared<int>(0);
        work.View.OnPackageLoaded = [&] {
            work.Services->Sensors()->FindByName(QStringLiteral("EE"))->Events()->SubscribeFunc(
                subscriber,
                [&](const IEventPtr<ISensor>& aEvent) {
                    if (aEvent->Code() == EVENT_CODE_CHANGE && first.exchange(false)) settingsRead.Pass();
                },
                {}, TCallType::Sync);
        };
        work.Connect(server);
        ASSERT_TRUE(PumpUntil([&] { return settingsRead.Entered(); }, kWorkWait)) << work.View.Report();
        MainThread().ProcessPending();
        settingsRead.Open();
        ASSERT_TRUE(PumpUntil([&] { return work.Polling(); }, kWorkWait)) << work.View.Report();
        const IClientPtr client = work.View.CurrentClient;
        const IVisitPtr visit = client->SelectedVisit();
        ASSERT_TRUE(PumpUntil([&] { return visit->RestorePoints()->Count() >= 1; }, kWorkWait)) << work.View.Report();
        // Read back from its file.
        TRestorePoint point(std::weak_ptr<IRestorePoints>(), visit->Folder());
        point.SetsFileName(visit->RestorePoints()->GetItems(0)->FullFileName());
        const QString expected = neverRead ? QString() : QStringLiteral("1");
        EXPECT_EQ(point.GetParams(QStringLiteral("Обороты")), expected);
        EXPECT_EQ(client->GetParams(QStringLiteral("Обороты")), expected);
        server.Stop();
    }
}

// The automatic restore point of the start of polling waits for the
// controller's settings. A read of them that failed (its replies lost on a
// busy line) is made again and the point written; settings that cannot be
// read at all (every read refused) leave no point, and that is said once.
TEST_F(WorkSession, SettingsNotReadAtTheStartAreReadAgainOrTheMissingPointIsSaid) {
    TDeadlockWatchdog watchdog("work session: the settings read again", 300);
    // The settings have a read command of their own, so that only their
    // replies are lost.
    const QString package = QStringLiteral("FW-EE");
    fHost.AddPackage(WorkPackage(package, false, 0x0C));
    const QString missing = QStringLiteral("Точка восстановления не записана");
    for (const bool readable : {true, false}) {
        SCOPED_TRACE(readable ? "read again" : "never read");
        TWorkSessionFixture work(fHost);
        TSimController sim = WorkController(QStringLiteral("Клиент-%1").arg(readable ? 33 : 34));
        sim.SetSerialNumber({0x52, 0x45, 0x00, 0x44, 0x4A, 0x00, 0x2E, static_cast<uint8_t>(readable)});
        sim.SetFirmwareID(package);
        sim.DefineAddressed(0x0C, TSimArea::smaFlash, TSimAccess::sacRead);
        // Every attempt of the first read loses its reply; or every read is refused.
        if (readable) sim.InjectFault({.Kind = TSimFaultKind::sfDropReply, .Command = 0x0C, .Count = 3});
        else sim.InjectFault({.Kind = TSimFaultKind::sfResultCode, .Command = 0x0C, .Code = 9, .Count = 1000000});
        TSimPtyServer server(std::move(sim), {.LinkPath = fLink + QString::number(readable)});
        work.Connect(server);
        ASSERT_TRUE(PumpUntil([&] { return work.Polling(); }, kWorkWait)) << work.View.Report();
        const IVisitPtr visit = work.View.CurrentClient->SelectedVisit();
        if (readable) {
            ASSERT_TRUE(PumpUntil([&] { return visit->RestorePoints()->Count() >= 1; }, kWorkWait)) << work.View.Report();
            TRestorePoint point(std::weak_ptr<IRestorePoints>(), visit->Folder());
            point.SetsFileName(visit->RestorePoints()->GetItems(0)->FullFileName());
            TStream* sensors = point.Storage()->GetStream(QStringLiteral("sensors"));
            sensors->SetPosition(0);
            const std::vector<TNamedData> blocks = ReadRestoreSensors(*sensors);
            ASSERT_EQ(blocks.size(), 1u);
            EXPECT_EQ(blocks[0].Data, server.Access([](TSimController& s) { return s.ReadArea(TSimArea::smaEEPROM, 0, kWorkEepromSize); }));
        } else {
            ASSERT_TRUE(PumpUntil([&] { return work.View.Said(missing) && !work.Session->CheckingBlock(); }, kWorkWait))
                << work.View.Report();
            EXPECT_EQ(visit->RestorePoints()->Count(), 0);
            EXPECT_TRUE(work.Session->Polling());
        }
        ASSERT_TRUE(work.Settle());
        EXPECT_EQ(work.View.Captions().count(missing), readable ? 0 : 1) << work.View.Report();
        server.Stop();
    }
}

// Another controller on the port is read as at a first connection: its
// settings, not read at its start (their replies lost), are read again and
// its own point is written, whatever the controller before it had read.
TEST_F(WorkSession, AnotherControllersSettingsNotReadAtItsStartAreReadAgain) {
    TDeadlockWatchdog watchdog("work session: another controller's settings read again", 300);
    const QString package = QStringLiteral("FW-EE2");
    fHost.AddPackage(WorkPackage(package, false, 0x0C));
    TWorkSessionFixture work(fHost);
    const auto controller = [&](int aNumber) {
        TSimController sim = WorkController(QStringLiteral("Клиент-%1").arg(aNumber));
        sim.SetSerialNumber({0x52, 0x45, 0x00, 0x44, 0x4A, 0x00, 0x2F, static_cast<uint8_t>(aNumber)});
        sim.SetFirmwareID(package);
        sim.DefineAddressed(0x0C, TSimArea::smaFlash, TSimAccess::sacRead);
        return sim;
    };
    const auto pointWritten = [&](int aNumber) {
        return PumpUntil([&] {
            const IClientPtr client = work.View.CurrentClient;
            return work.Polling() && client && client->ClientID() == QStringLiteral("Клиент-%1").arg(aNumber) &&
                   client->SelectedVisit()->RestorePoints()->Count() >= 1;
        }, kWorkWait);
    };
    auto first = std::make_unique<TSimPtyServer>(controller(36), TSimPtyOptions{.LinkPath = fLink});
    work.Connect(*first);
    ASSERT_TRUE(pointWritten(36)) << work.View.Report();
    first->Stop();
    ASSERT_TRUE(PumpUntil([&] { return !work.Session->BlockConnected(); }, kWorkWait)) << work.View.Report();
    first.reset();
    // Every attempt of its first read of the settings loses its reply.
    TSimController sim = controller(37);
    sim.InjectFault({.Kind = TSimFaultKind::sfDropReply, .Command = 0x0C, .Count = 3});
    TSimPtyServer second(std::move(sim), {.LinkPath = fLink});
    second.Start();
    EXPECT_TRUE(pointWritten(37)) << work.View.Report();
    ASSERT_TRUE(work.Settle());
    second.Stop();
}

// "Запись" and "Остановить" pick the client's visit of today, which gives
// the client the values of its newest restore point, and a restore point
// written gives them too: one logical change each, so the client's file is
// written at most once and the index changed in at most one transaction,
// whatever the number of parameters, thousands too (at the clicks the
// values are the client's already, so nothing need be written there).
TEST_F(WorkSession, TheClicksWriteTheClientsRecordAtMostOnceWhateverTheParameterCount) {
    TDeadlockWatchdog watchdog("work session: saves of the client's record at the clicks", 300);
    for (const int numbers : {4, 40, 3000}) {
        SCOPED_TRACE(numbers);
        const QString id = QStringLiteral("FWN%1").arg(numbers);
        fHost.AddPackage(WorkPackageOfValues(id, numbers));
        // The values are read at the start however loaded the machine: a
        // value whose read was lost is no value of the controller's, and
        // the first restore point would leave it out.
        TWorkSessionFixture work(fHost, {}, {}, kPatientReceiveTimeout);
        TSimController sim = WorkController(QStringLiteral("Клиент-%1").arg(numbers));
        sim.SetFirmwareID(id);
        // Another controller each time, so each is a client new to the archive.
        sim.SetSerialNumber({0x41, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(numbers)});
        sim.DefineBlock(0x20, 0x21, TBytes(static_cast<size_t>(ValuesBlockSize(numbers)), 1));
        TSimPtyServer server(std::move(sim), {.LinkPath = fLink + QString::number(numbers)});
        work.Connect(server);
        ASSERT_TRUE(PumpUntil([&] { return work.Polling(); }, kWorkWait)) << work.View.Report();
        const IClientPtr client = work.View.CurrentClient;
        // The settings read at the start made the visit's first restore point,
        // whose values the client took.
        ASSERT_TRUE(PumpUntil([&] { return client->ParamCount() == numbers; }, kWorkWait)) << work.View.Report();
        const IVisitPtr visit = client->SelectedVisit();
        ASSERT_TRUE(visit);
        TFolderWatch clientFolder(client->Folder());
        TIndexCommits index(work.Clients.Service);
        TFolderWatch visitFolder(visit->Folder());
        ASSERT_TRUE(clientFolder.Watching() && visitFolder.Watching());

        work.Session->StartRecording();
        const TFolderEvents atRecord = clientFolder.Take();
        EXPECT_LE(atRecord.MovedTo(kClientIniName), 1) << atRecord.Names().join(u' ').toStdString();
        EXPECT_LE(index.Take(), 1);
        ASSERT_TRUE(PumpUntil([&] { return work.Services->DataIndex()->Count() >= 3; }, kWorkWait));

        // Every value changes and a restore point takes them: the client
        // follows its newest point in one save too.
        server.Access([](TSimController& aSim) { std::fill(aSim.Block(0x20).begin(), aSim.Block(0x20).end(), uint8_t(2)); });
        const QString last = QStringLiteral("P%1").arg(numbers - 1);
        ASSERT_TRUE(PumpUntil([&] { return work.Value(last) == 0x0202; }, kWorkWait));
        clientFolder.Take();
        index.Take();
        work.Session->SaveForRestore();
        EXPECT_EQ(client->GetParams(QStringLiteral("Величина %1").arg(numbers - 1)), QStringLiteral("514"));
        const TFolderEvents atPoint = clientFolder.Take();
        EXPECT_EQ(atPoint.MovedTo(kClientIniName), 1) << atPoint.Names().join(u' ').toStdString();
        EXPECT_EQ(index.Take(), 1);

        const IDataFilePtr file = visit->SelectedDataFile();
        ASSERT_TRUE(file);
        const QString fileName = QFileInfo(file->FullFileName()).fileName();
        work.Session->StopReceiving();
        // Until the recording is in its file.
        int saved = 0;
        ASSERT_TRUE(PumpUntil([&] { return (saved += visitFolder.Take().MovedTo(fileName)) > 0; }, kWorkWait));
        const TFolderEvents atStop = clientFolder.Take();
        EXPECT_LE(atStop.MovedTo(kClientIniName), 1) << atStop.Names().join(u' ').toStdString();
        EXPECT_LE(index.Take(), 1);
        EXPECT_EQ(client->ParamCount(), numbers);
    }
}

// In the program (files put in place away from the main thread) the
// session's restore point of thousands of values hands them to the client
// without the main thread writing the client's file (a write of it would
// wait for the committing thread, held here as on a slow disk): the client
// has the values at once, and the session's end waits until its file
// holds them.
TEST_F(WorkSession, APointsValuesReachTheClientsFileAwayFromTheMainThreadBeforeTheEnd) {
    TDeadlockWatchdog watchdog("work session: the client's record away from the main thread", 300);
    constexpr int kNumbers = 3000;
    const QString id = QStringLiteral("FWA%1").arg(kNumbers);
    fHost.AddPackage(WorkPackageOfValues(id, kNumbers));
    TWorkSessionFixture work(fHost, {}, {}, kPatientReceiveTimeout);
    TSimController sim = WorkController(QStringLiteral("Клиент-А"));
    sim.SetFirmwareID(id);
    sim.SetSerialNumber({0x41, 0x42, 0x00, 0x00, 0x00, 0x00, 0x01, 0x77});
    sim.DefineBlock(0x20, 0x21, TBytes(static_cast<size_t>(ValuesBlockSize(kNumbers)), 1));
    TSimPtyServer server(std::move(sim), {.LinkPath = fLink});
    work.Connect(server);
    ASSERT_TRUE(PumpUntil([&] { return work.Polling(); }, kWorkWait)) << work.View.Report();
    const IClientPtr client = work.View.CurrentClient;
    ASSERT_TRUE(PumpUntil([&] { return client->ParamCount() == kNumbers; }, kWorkWait)) << work.View.Report();
    const QString data = client->Folder() + QString::fromLatin1(kClientIniName);
    const QString last = QStringLiteral("Величина %1").arg(kNumbers - 1);

    QTemporaryDir elsewhere;
    THeldCommits held(elsewhere.filePath(QStringLiteral("blocker")));
    server.Access([](TSimController& aSim) { std::fill(aSim.Block(0x20).begin(), aSim.Block(0x20).end(), uint8_t(2)); });
    ASSERT_TRUE(PumpUntil([&] { return work.Value(QStringLiteral("P%1").arg(kNumbers - 1)) == 0x0202; }, kWorkWait));
    work.Session->SaveForRestore();
    EXPECT_EQ(PendingCommitFile(data), QString());
    EXPECT_EQ(client->GetParams(last), QStringLiteral("514"));
    work.Session->Shutdown();
    EXPECT_FALSE(FileWritePending(data));
    EXPECT_TRUE(DecodeText(ReadFileBytes(data), kAnsiEncoding).contains(last + QStringLiteral("=514\r\n")));
    held.Finish();
}

// The cable is pulled while a package is programmed into a controller that
// had none. The programming window keeps its error on top; once it has
// closed, the session says once that the connection was lost, opens no
// selection while no controller answers, and shows the port as it is. Also
// when a reply was lost while the selection was open and the chosen package
// opens only after its read, behind the step that lost reply brought.
TEST_F(WorkSession, ACablePulledWhileProgrammingIsHandledOnceProgrammingHasEnded) {
    TDeadlockWatchdog watchdog("work session: cable pulled while programming", 300);
    for (const bool lostReply : {false, true}) {
        SCOPED_TRACE(lostReply ? "a reply lost while the selection was open" : "a clean line");
        // Only the reply the test loses and the pulled cable cut the line,
        // however loaded the machine.
        TWorkSessionFixture work(fHost, {}, {}, kPatientReceiveTimeout);
        TSimController sim = WorkController(QStringLiteral("Клиент-21"));
        sim.SetFirmwareID(QString());
        TSimPtyServer server(std::move(sim), {.PaceBaud = 2400, .LinkPath = fLink + (lostReply ? QStringLiteral("l") : QString())});
        work.View.PackageChoices.push_back(ImagesPackage(QStringLiteral("FW-IMG")));
        if (lostReply) {
            work.View.ChoiceAfterItsRead = true;
            work.View.OnSelection = [&] {
                if (work.View.Selections.size() == 1) {
                    EXPECT_TRUE(LoseAReply(server, work.Session->Block()));
                }
            };
        }
        int selectionsOverTheWindow = -1;
        QString windowError;
        work.View.Program = [&](const IFirmwarePtr& aFirmware, bool aForce) {
            const TModalHandler previous = SetModalHandler([&](QDialog& aDialog) {
                auto& form = dynamic_cast<TFirmwareProgForm&>(aDialog);
                form.show();
                // Pulled once the controller's loader has taken the first block.
                EXPECT_TRUE(PumpUntil([&] { return server.Access([](TSimController& s) { return !s.FirmwareBlocks().empty(); }); },
                                      kWorkWait));
                server.Stop();
                EXPECT_TRUE(PumpUntil([&] { return form.ProgResult() == TFirmwareProgForm::prError && form.CancelButton()->isVisible(); },
                                      kWorkWait));
                // The user reads the error; the connection has noticed the loss by then.
                EXPECT_TRUE(PumpUntil([&] { return work.Session->Block()->ConnectionState() == TConnectionState::NotConnected; },
                                      kWorkWait));
                // The connection's news meanwhile opened nothing over the window.
                selectionsOverTheWindow = static_cast<int>(work.View.Selections.size()) - 1;
                windowError = form.ProgressLabel()->text();
                form.CancelButton()->click();
                return form.result();
            });
            TFirmwareProgForm form(work.Services->SharedRegistry());
            const bool done = form.Execute(aFirmware, aForce, wfSave, 0);
            SetModalHandler(previous);
            return done;
        };
        work.Connect(server);
        ASSERT_TRUE(PumpUntil([&] { return work.View.Programmed.size() == 1 && !work.Session->CheckingBlock() &&
                                           work.Session->Block()->ConnectionState() == TConnectionState::NotConnected &&
                                           work.View.ShownState == TConnectionState::NotConnected; },
                              kWorkWait))
            << work.View.Report();
        EXPECT_EQ(selectionsOverTheWindow, 0);
        EXPECT_FALSE(windowError.isEmpty());
        // No selection while no controller answers; one clear error, the loss of the connection.
        EXPECT_EQ(work.View.Selections.size(), 1) << work.View.Selections.join(u'|').toStdString();
        EXPECT_EQ(work.View.BannerHeader, QStringLiteral("Ошибка программирования"));
        EXPECT_TRUE(work.View.Banner.startsWith(QStringLiteral("Связь с блоком потеряна во время программирования"))) << work.View.Report();
        EXPECT_TRUE(work.View.PanelShown);
        EXPECT_FALSE(work.Session->BlockConnected());
        EXPECT_FALSE(work.Session->Polling());
        EXPECT_FALSE(work.View.CurrentClient);

        // The controller comes back, restarted, with a package of its own: it is
        // taken for what it says now, not for the one without a package it was
        // before the cut.
        server.Access([](TSimController& s) {
            s.SetFirmwareID(kWorkFirmwareID);
            s.Restart(27);
        });
        server.Start();
        ASSERT_TRUE(PumpUntil([&] { return work.Polling() && work.Services->Firmware()->Props()->ID() == kWorkFirmwareID; }, kWorkWait))
            << work.View.Report();
        EXPECT_EQ(work.View.Selections.size(), 1) << work.View.Selections.join(u'|').toStdString();
        server.Stop();
    }
}

// A package chosen while what the controller said is out of date (a reply
// was lost or it restarted while the selection was open) is not programmed
// on that: the controller is read again; found the same, the package is
// programmed then, once; found changed, it is not, and the workflow decides
// anew.
TEST_F(WorkSession, APackageChosenOverOutOfDateInformationWaitsForTheReadAgain) {
    TDeadlockWatchdog watchdog("work session: package chosen over stale information", 300);
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "found changed" : "found the same");
        TWorkSessionFixture work(fHost);
        TSimController sim = WorkController(QStringLiteral("Клиент-22"));
        sim.SetFirmwareID(QString());
        TSimPtyServer server(std::move(sim), {.LinkPath = fLink + (changed ? QStringLiteral("c") : QString())});
        std::vector<bool> upToDateWhenProgrammed;
        work.View.Program = [&](const IFirmwarePtr&, bool) {
            upToDateWhenProgrammed.push_back(work.Session->Block()->Info()->UpToDate());
            return false;
        };
        work.Connect(server);
        ASSERT_TRUE(PumpUntil([&] { return work.View.Selections.size() == 1 && !work.Session->CheckingBlock(); }, kWorkWait))
            << work.View.Report();
        const IBlockPtr block = work.Session->Block();
        ASSERT_TRUE(block->Connected());
        // The connection's thread is held up before it reads the controller again.
        const auto gate = std::make_shared<TGateRequest>();
        block->Request(gate);
        ASSERT_TRUE(PumpUntil([&] { return gate->Entered(); }, kWorkWait));
        if (changed) server.Access([](TSimController& s) { s.SetFirmwareID(kWorkFirmwareID); });
        std::dynamic_pointer_cast<TCustomBlockInfo>(block->Info())->Outdate();
        EXPECT_TRUE(work.Session->OpenSelectedFirmware(ImagesPackage(QStringLiteral("FW-IMG"))));
        EXPECT_TRUE(work.View.Programmed.isEmpty()) << work.View.Programmed.join(u'|').toStdString();
        gate->Open();
        if (changed) {
            ASSERT_TRUE(PumpUntil([&] { return work.Polling(); }, kWorkWait)) << work.View.Report();
        } else {
            ASSERT_TRUE(PumpUntil([&] { return work.View.Programmed.size() == 1; }, kWorkWait)) << work.View.Report();
        }
        ASSERT_TRUE(work.Settle()) << work.View.Report();
        EXPECT_EQ(upToDateWhenProgrammed, std::vector<bool>(changed ? 0 : 1, true));
        EXPECT_EQ(work.View.Selections.size(), 1);
    }
}

// A controller reported bad stops the workflow at the health check: a boot
// error is only shown; a missing package opens the selection, and without
// a choice the user is asked whether to end the program.
TEST_F(WorkSession, HealthCheckOfABadController) {
    TDeadlockWatchdog watchdog("work session: health check", 300);
    struct TCase {
        bool BootError;
        QString Banner;
        bool Selection;
    };
    for (const TCase& c : {TCase{true, QStringLiteral("Блок неисправен!"), false},
                           TCase{false, QStringLiteral("В блоке отсутствует прошивка, требуется выбрать прошивку для записи!"), true}}) {
        TSimController sim = WorkController(QStringLiteral("Клиент-3"));
        sim.SetFirmwareID(QString());
        if (c.BootError) sim.SetBootError(true);
        else sim.SetProgError(true);
        TSimPtyServer server(std::move(sim), {.LinkPath = fLink});
        TWorkSessionFixture work(fHost);
        work.View.YesNoAnswers = {true};
        work.Connect(server);
        ASSERT_TRUE(PumpUntil([&] { return work.View.Banner == c.Banner && !work.Session->CheckingBlock(); }, kWorkWait))
            << work.View.Report();
        EXPECT_EQ(!work.View.Selections.isEmpty(), c.Selection);
        EXPECT_EQ(work.View.YesNoQuestions.contains(QStringLiteral("Для продолжения работы необходимо записать в блок прошивку, "
                                                                   "хотите завершить работу с программой?")),
                  c.Selection);
        EXPECT_EQ(work.View.QuitAsked, c.Selection);
        EXPECT_FALSE(work.View.CurrentClient);
        EXPECT_FALSE(work.Session->Polling());
    }
}

// A controller that restarts again and again (each restart within 15 s of
// the connection's clock after the one before) is reported bad with the fourth; its restart code then
// says what the user is advised, and no health check follows.
TEST_F(WorkSession, QuickRestartsShowTheAdviceOfTheirCode) {
    TDeadlockWatchdog watchdog("work session: quick restarts", 300);
    struct TCase {
        uint8_t Code;
        QString Banner;
    };
    for (const TCase& c : {TCase{30, QStringLiteral("Текущая прошивка блока работает неправильно, рекомендуется перепрошить блок")},
                           TCase{31, QStringLiteral("Подключенный блок работает некорректно, рекомендуем заменить блок на новый")}}) {
        SCOPED_TRACE(c.Code);
        TWorkSessionFixture work(fHost);
        TSimPtyServer server(WorkController(QStringLiteral("Клиент-4")), {.LinkPath = fLink});
        work.Connect(server);
        ASSERT_TRUE(PumpUntil([&] { return work.Polling(); }, kWorkWait)) << work.View.Report();
        const IBlockPtr block = work.Session->Block();
        for (int restart = 1; restart <= 4; ++restart) {
            SCOPED_TRACE(restart);
            EXPECT_FALSE(block->IsBad());
            const int32_t before = block->BlockRestartCount();
            // A notice that meets an exchange on the line is lost there, as on
            // a real line: the controller restarts again.
            for (int attempt = 0; attempt < 20 && block->BlockRestartCount() == before; ++attempt) {
                server.Access([&](TSimController& s) { s.Restart(c.Code); });
                PumpUntil([&] { return block->BlockRestartCount() > before; }, 3000);
            }
            ASSERT_TRUE(PumpUntil([&] { return block->BlockRestartCount() > before && !work.Session->CheckingBlock(); }, kWorkWait))
                << work.View.Report();
        }
        ASSERT_TRUE(PumpUntil([&] { return work.View.Banner.startsWith(c.Banner); }, kWorkWait)) << work.View.Report();
        EXPECT_TRUE(block->IsBad());
        EXPECT_EQ(work.View.BannerHeader, QStringLiteral("Ошибка при работе с блоком"));
        EXPECT_TRUE(work.View.Selections.isEmpty());
    }
}

// The identity form's choices that write an identifier into the
// controller: the controller takes it by restarting, and the workflow then
// goes on with the identifier it reads anew, asking nothing more.
TEST_F(WorkSession, AnIdentifierWrittenIntoTheControllerIsTakenAfterItsRestart) {
    TDeadlockWatchdog watchdog("work session: identifier written", 300);
    struct TCase {
        const char* Name;
        QString ControllerID;  // what the controller reports first
        QString ArchiveID;     // the archive's client of the controller's serial number (empty: none)
        TIdentityAnswer Answer; // Client: the archive's client
        QString Taken;         // the identifier the controller and the current client end with
    };
    const TCase cases[] = {
        {"a new identifier for a new client", QString(), QString(),
         {.NewClientID = true, .UseConnectedSerialNumber = true, .EnteredClientID = QStringLiteral("XW8-NEW-1")},
         QStringLiteral("XW8-NEW-1")},
        {"the archive client renamed", QStringLiteral("Чужой-1"), QStringLiteral("Клиент-40"),
         {.NewClientID = true, .EnteredClientID = QStringLiteral("Клиент-41")}, QStringLiteral("Клиент-41")},
        {"the archive's identifier", QStringLiteral("Чужой-2"), QStringLiteral("Клиент-42"), {.UseArchiveClientID = true},
         QStringLiteral("Клиент-42")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TWorkSessionFixture work(fHost);
        TSimController sim = WorkController(c.ControllerID);
        sim.SetRestartAfterClientID(27);
        const QString serial = TSerialNumber::FromBytes(sim.SerialNumber()).ToString();
        const IClientPtr archived = c.ArchiveID.isEmpty() ? nullptr : work.Clients.Service->NewClient(c.ArchiveID, serial, true);
        TSimPtyServer server(std::move(sim), {.LinkPath = fLink});
        work.View.IdentityAnswers.push_back([&](const TIdentityQuestion& aQuestion) -> std::optional<TIdentityAnswer> {
            EXPECT_EQ(aQuestion.ConnectedClientID, c.ControllerID);
            TIdentityAnswer answer = c.Answer;
            answer.Client = archived;
            return answer;
        });
        work.Connect(server);
        ASSERT_TRUE(PumpUntil([&] { return work.Polling(); }, kWorkWait)) << work.View.Report();
        EXPECT_EQ(work.View.IdentityQuestions, 1);
        EXPECT_EQ(server.Access([](TSimController& s) { return s.ClientID(); }), c.Taken);
        EXPECT_EQ(work.Session->Block()->Info()->ClientID(), c.Taken);
        EXPECT_EQ(work.View.CurrentClient->ClientID(), c.Taken);
        EXPECT_EQ(work.View.CurrentClient->SerialNumber(), serial);
        if (archived) {
            EXPECT_EQ(work.View.CurrentClient, archived);
        }
        EXPECT_EQ(work.Clients.Service->FindClientByClientID(c.Taken), work.View.CurrentClient);
        server.Stop();
    }
}

// An identifier edited while polling is written into the controller, which
// takes it by restarting: polling goes on, under the new identifier.
TEST_F(WorkSession, AnEditedIdentifierIsTakenAfterTheControllersRestart) {
    TDeadlockWatchdog watchdog("work session: identifier edited", 300);
    TWorkSessionFixture work(fHost);
    TSimController sim = WorkController(QStringLiteral("Клиент-43"));
    sim.SetRestartAfterClientID(27);
    TSimPtyServer server(std::move(sim), {.LinkPath = fLink});
    work.Connect(server);
    ASSERT_TRUE(PumpUntil([&] { return work.Polling(); }, kWorkWait)) << work.View.Report();
    const IClientPtr client = work.View.CurrentClient;
    work.Services->SysVars()->NewOrUpdate(kSysVarClientID, QStringLiteral("Клиент-44"));
    work.Session->ClientIDChanged();
    ASSERT_TRUE(PumpUntil([&] { return work.Session->Block()->Info()->ClientID() == QStringLiteral("Клиент-44") &&
                                       !work.Session->CheckingBlock() && work.Polling(); },
                          kWorkWait))
        << work.View.Report();
    EXPECT_EQ(server.Access([](TSimController& s) { return s.ClientID(); }), QStringLiteral("Клиент-44"));
    EXPECT_EQ(work.View.CurrentClient, client);
    EXPECT_EQ(client->ClientID(), QStringLiteral("Клиент-44"));
    EXPECT_EQ(work.View.IdentityQuestions, 0);
}

// A read pass that got nothing (the line died under it) leaves records of
// the data index without data; the saved file's count is the one its data
// holds, so the archive reads it without a correction.
TEST_F(WorkSession, TheSavedCountIsTheOneTheDataHolds) {
    TDeadlockWatchdog watchdog("work session: saved count", 300);
    TWorkSessionFixture work(fHost);
    TSimPtyServer server(WorkController(QStringLiteral("Клиент-8")), {.LinkPath = fLink});
    ASSERT_TRUE(work.ConnectAndRecord(server)) << work.View.Report();
    const auto index = work.Services->DataIndex();
    ASSERT_TRUE(PumpUntil([&] { return index->Count() >= 3; }, kWorkWait));
    work.Session->StopReceiving();
    ASSERT_TRUE(PumpUntil([&] { return !work.Session->Polling(); }, kWorkWait));
    // The pass the stop cut short may already hold an index record without
    // its data: that is the case this test is about, so it is not required.
    const int32_t held = RecordsWithData(work.Services->Sensors(), work.Services->Parameters());
    ASSERT_GE(held, 2);
    ASSERT_LE(held, index->Count());
    // Two passes that read nothing.
    for (int pass = 0; pass < 2; ++pass) {
        index->BeginAppend();
        index->EndAppend();
    }
    ASSERT_TRUE(work.Session->SaveRecording());
    work.WaitSaved();
    const IVisitPtr visit = work.View.CurrentClient->SelectedVisit();
    TDataFile stored(std::weak_ptr<IDataFiles>(), visit->Folder());
    stored.LoadFromFile(visit->SelectedDataFile()->FullFileName());
    EXPECT_EQ(stored.TotalCount(), held);
}

} // namespace

// An archive on a read-only share: the work with the controller goes on
// (the client the archive knows is polled), and what the archive cannot
// take is said with the folder it would have gone to: a recording is not
// begun, the restore points are said once, a new controller's client is
// not made. Nothing of the archive changes.
TEST_F(WorkSession, AReadOnlyArchiveIsWorkedWithAndSaysWhatItCannotSave) {
    TDeadlockWatchdog watchdog("work session: a read-only archive", 600);
    const QString storage = fHost.Folder() + QStringLiteral("/storage/");
    {
        TWorkSessionFixture work(fHost);
        TSimPtyServer server(WorkController(QStringLiteral("Клиент-31")), {.LinkPath = fLink});
        work.Connect(server);
        ASSERT_TRUE(PumpUntil([&] { return work.Polling(); }, kWorkWait)) << work.View.Report();
        const IVisitPtr visit = work.View.CurrentClient->SelectedVisit();
        ASSERT_TRUE(PumpUntil([&] { return visit->RestorePoints()->Count() >= 1; }, kWorkWait));
        work.Session->Shutdown();
        server.Stop();
    }
    WaitForCommitsAway();
    const auto tree = [&] {
        QStringList entries;
        QDirIterator it(storage, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) entries << it.next() + u' ' + QString::number(it.fileInfo().size());
        entries.sort();
        return entries;
    };
    TReadOnlyTree readOnly(storage);
    if (!readOnly.Applied()) GTEST_SKIP() << "no way to make a folder read-only here";
    const QStringList before = tree();
    const QString where = QStringLiteral(": папка клиентов \"") + QDir::cleanPath(storage) + QStringLiteral("\" доступна только для чтения");

    TWorkSessionFixture work(fHost);
    TSimPtyServer server(WorkController(QStringLiteral("Клиент-31")), {.LinkPath = fLink + QStringLiteral("-2")});
    work.Connect(server);
    ASSERT_TRUE(PumpUntil([&] { return work.Polling(); }, kWorkWait)) << work.View.Report();
    EXPECT_EQ(work.View.CurrentClient->ClientID(), QStringLiteral("Клиент-31"));
    EXPECT_EQ(ExceptionText([&] { work.Session->StartRecording(); }), QStringLiteral("Exception:Запись не начата") + where);
    EXPECT_FALSE(work.Session->Recording());
    work.Session->SaveForRestore();
    server.Access([](TSimController& s) { s.Block(0x20)[0] = 9; });
    ASSERT_TRUE(PumpUntil([&] { return work.Value(QStringLiteral("P0")) == 9; }, kWorkWait));
    work.Session->SaveForRestore();
    QStringList said;
    for (const TSessionMessage& m : work.View.Messages)
        if (m.Caption == QStringLiteral("Точка восстановления не записана")) said << m.Text;
    EXPECT_EQ(said, QStringList{QStringLiteral("Точки восстановления не записываются") + where}) << work.View.Report();
    EXPECT_FALSE(work.View.Said(QStringLiteral("Ошибка записи точки восстановления"))) << work.View.Report();
    EXPECT_TRUE(work.Polling());
    work.Session->Shutdown();
    server.Stop();

    // Another controller, of a client the archive does not know.
    TWorkSessionFixture other(fHost);
    TSimController sim = WorkController(QStringLiteral("Клиент-32"));
    sim.SetSerialNumber(H("4E 45 57 43 41 52 33 32"));
    TSimPtyServer otherServer(std::move(sim), {.LinkPath = fLink + QStringLiteral("-3")});
    other.Connect(otherServer);
    ASSERT_TRUE(PumpUntil([&] { return other.View.Banner.contains(QStringLiteral("Клиент «Клиент-32» не записан в архив") + where); },
                          kWorkWait))
        << other.View.Report();
    other.Session->Shutdown();
    otherServer.Stop();
    EXPECT_EQ(tree(), before);
}

#include "clients/recordingfolds.h"

#include "clients/clientfiles.h"
#include "foundation/interfacecontainer.h"
#include "generics/collections/registrylookup.h"
#include "orn/model/historystream.h"
#include "testing/clientsfixture.h"
#include "testing/heldfolds.h"
#include "testing/leftnotes.h"
#include "testing/pump.h"
#include "testing/readonlytree.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <unistd.h>

using namespace dunel;

namespace {

// What the folds said.
class TNotesHeard final : public IRecordingNotices {
public:
    void RecordingNote(const TRecordingNote& aNote) override { Notes.push_back(aNote); }
    std::vector<TRecordingNote> Notes;
};

class RecordingFolds : public ClientsFixture {
protected:
    void SetUp() override {
        ClientsFixture::SetUp();
        Reg<IRecordingNotices>(GlobalInterfaceContainer(), fHeard);
    }
    void TearDown() override {
        Unreg<IRecordingNotices>(GlobalInterfaceContainer());
        ClientsFixture::TearDown();
    }
    static bool WaitIdle() { return WaitFoldsIdle(); }

    // A recording of aRecords records left behind with only its journal.
    static void LeaveRecording(const QString& aDataFile, int32_t aRecords) {
        auto history = std::make_shared<THistoryStream>();
        TRecordingJournalOptions options;
        options.DataFileName = aDataFile;
        options.Items = {{QStringLiteral("Датчик"), false, history, 0}};
        options.TimeMs = [aRecords] { return aRecords * 250; };
        TRecordingJournal journal(options);
        for (int32_t i = 0; i < aRecords; ++i) history->Append(i, {1, 2, 3, static_cast<uint8_t>(i)});
        ASSERT_TRUE(journal.StepNow());
    }

    std::shared_ptr<TNotesHeard> fHeard = std::make_shared<TNotesHeard>();
};

} // namespace

// A listing does not wait for a fold: it shows the files the folder holds
// and the fold under way, the fold runs on another thread while the window
// goes on (a timer of the main thread fires meanwhile), and the list takes
// the folded recording when it is done, said once.
TEST_F(RecordingFolds, AListingFoldsAwayFromTheMainThreadAndTakesTheResult) {
    auto clients = Open();
    const IVisitPtr visit = clients->NewClient(QStringLiteral("VIN1"), QStringLiteral("SN1"), false)->CreateVisit(EncodeDate(2024, 3, 5));
    LeaveRecording(visit->Folder() + QStringLiteral("0001.d"), 5);
    THeldFolds folds;
    folds.Hold();
    std::vector<TFoldEvent> heard;
    const int listener = TRecordingFolds::Instance().Listen([&](const TFoldEvent& aEvent) { heard.push_back(aEvent); }, false);

    EXPECT_EQ(visit->DataFiles()->Count(), 0);
    EXPECT_TRUE(TRecordingFolds::Instance().Folding(visit->Folder()));
    EXPECT_TRUE(TRecordingFolds::Instance().FoldingText(visit->Folder()).contains(QStringLiteral("«0001.d.journal»")));
    ASSERT_TRUE(PumpUntil([&] { return folds.Count() == 1; }, kFoldWait));
    EXPECT_NE(folds.FoldThread(), std::this_thread::get_id());
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    ASSERT_TRUE(PumpUntil([&] { return fired; }, kFoldWait));
    EXPECT_FALSE(TRecordingFolds::Instance().Idle());
    // Asked again meanwhile: one fold.
    visit->FillDataFiles();

    folds.LetGo();
    ASSERT_TRUE(WaitIdle());
    TRecordingFolds::Instance().Unlisten(listener);
    EXPECT_EQ(folds.Count(), 1);
    ASSERT_EQ(visit->DataFiles()->Count(), 1);
    EXPECT_EQ(visit->DataFiles()->GetItems(0)->TotalCount(), 5);
    EXPECT_FALSE(QFile::exists(visit->Folder() + QStringLiteral("0001.d.journal")));
    ASSERT_EQ(fHeard->Notes.size(), 1u);
    EXPECT_EQ(fHeard->Notes[0].Kind, TRecordingNote::TKind::rnRecovered);
    ASSERT_GE(heard.size(), 1u);
    EXPECT_TRUE(heard.back().Ended);
    EXPECT_EQ(heard.back().Folder, visit->Folder());
    EXPECT_FALSE(TRecordingFolds::Instance().Folding(visit->Folder()));
}

// A journal that is refused is said once a run, not at every listing: a
// later listing shows it as damaged from what was said, without reading
// it again, until it changes. Set aside, it is gone from the list.
TEST_F(RecordingFolds, ARefusedJournalIsSaidOnceAndCanBeSetAside) {
    auto clients = Open();
    const IVisitPtr visit = clients->NewClient(QStringLiteral("VIN1"), QStringLiteral("SN1"), false)->CreateVisit(EncodeDate(2024, 3, 5));
    const QString journal = visit->Folder() + QStringLiteral("0002.d.journal");
    WriteFileAtomic(journal, TBytes{1, 2, 3});
    THeldFolds folds;
    visit->FillDataFiles();
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(fHeard->Notes.size(), 1u);
    EXPECT_EQ(fHeard->Notes[0].Kind, TRecordingNote::TKind::rnRefused);
    ASSERT_EQ(visit->DataFiles()->DamagedFiles().size(), 1u);
    EXPECT_EQ(visit->DataFiles()->DamagedFiles()[0].FileName, journal);

    for (int listing = 0; listing < 3; ++listing) {
        visit->FillDataFiles();
        ASSERT_TRUE(WaitIdle());
    }
    EXPECT_EQ(folds.Count(), 1);
    EXPECT_EQ(fHeard->Notes.size(), 1u);
    ASSERT_EQ(visit->DataFiles()->DamagedFiles().size(), 1u);
    EXPECT_EQ(visit->DataFiles()->DamagedFiles()[0].Error, fHeard->Notes[0].Text);

    // Changed, it is read again; refused again, it is not said again.
    WriteFileAtomic(journal, TBytes{1, 2, 3, 4});
    visit->FillDataFiles();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(folds.Count(), 2);
    EXPECT_EQ(fHeard->Notes.size(), 1u);
    EXPECT_EQ(visit->DataFiles()->DamagedFiles().size(), 1u);

    bool told = false;
    const int listener = TRecordingFolds::Instance().Listen(
        [&](const TFoldEvent& aEvent) { told = told || aEvent.SetAside == QStringList{journal}; }, false);
    const QString aside = TRecordingFolds::Instance().SetAside(journal);
    TRecordingFolds::Instance().Unlisten(listener);
    EXPECT_TRUE(told);
    EXPECT_EQ(aside, journal + QStringLiteral(".damaged"));
    EXPECT_FALSE(QFile::exists(journal));
    EXPECT_EQ(ReadFileBytes(aside), (TBytes{1, 2, 3, 4}));
    // Listed from now on as a journal kept aside, with how it comes back.
    const std::vector<TDamagedFile> kept = {{aside, KeptJournalText(aside)}};
    EXPECT_EQ(visit->DataFiles()->DamagedFiles(), kept);
    visit->FillDataFiles();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(folds.Count(), 2);
    EXPECT_EQ(visit->DataFiles()->DamagedFiles(), kept);
}

// A save of a data file's fields on the main thread while a fold writes
// that file waits for the fold, and keeps what the fold wrote.
TEST_F(RecordingFolds, ASaveOnTheMainThreadWaitsForAFoldOfItsFile) {
    auto clients = Open();
    const IVisitPtr visit = clients->NewClient(QStringLiteral("VIN1"), QStringLiteral("SN1"), false)->CreateVisit(EncodeDate(2024, 3, 5));
    const QString dataFile = visit->Folder() + QStringLiteral("0001.d");
    {
        // Saved whole at 2 records; the journal goes on to 6.
        auto history = std::make_shared<THistoryStream>();
        for (int32_t i = 0; i < 2; ++i) history->Append(i, {1, 2, 3, static_cast<uint8_t>(i)});
        TDataFile saved(std::weak_ptr<IDataFiles>(), visit->Folder());
        saved.SetsFileName(QStringLiteral("0001.d"));
        auto sensors = std::make_unique<TMemoryStream>();
        WriteHistoryRecords(*sensors, {{QStringLiteral("Датчик"), history->GetStream()->TakeBytes()}});
        saved.Storage()->SetStream(QStringLiteral("sensors"), sensors.release(), true);
        saved.Storage()->SetStream(QStringLiteral("params"), new TMemoryStream, true);
        saved.BeginUpdate();
        saved.SetTotalCount(2);
        saved.EndUpdate(true);
        TRecordingJournalOptions options;
        options.DataFileName = dataFile;
        options.RecordingID = saved.RecordingID();
        options.Items = {{QStringLiteral("Датчик"), false, history, history->GetStream()->Size()}};
        TRecordingJournal journal(options);
        for (int32_t i = 2; i < 6; ++i) history->Append(i, {1, 2, 3, static_cast<uint8_t>(i)});
        ASSERT_TRUE(journal.StepNow());
    }
    // Listed while the fold waits: the file shows its 2 records.
    THeldFolds folds;
    folds.Hold();
    ASSERT_EQ(visit->DataFiles()->Count(), 1);
    const IDataFilePtr listed = visit->DataFiles()->GetItems(0);
    EXPECT_EQ(listed->TotalCount(), 2);
    ASSERT_TRUE(PumpUntil([&] { return folds.Count() == 1; }, kFoldWait));
    EXPECT_TRUE(FileWritePending(dataFile));
    std::thread letGo([&] { folds.LetGo(); });
    listed->SetNote(QStringLiteral("после сбоя"));
    letGo.join();
    EXPECT_EQ(listed->TotalCount(), 6);

    TDataFile stored(std::weak_ptr<IDataFiles>(), visit->Folder());
    stored.LoadFromFile(dataFile);
    EXPECT_EQ(stored.Note(), QStringLiteral("после сбоя"));
    EXPECT_EQ(stored.TotalCount(), 6);
    std::vector<TNamedData> sensors;
    ReadStorageStream(*stored.Storage(), QStringLiteral("sensors"), dataFile, [&](TStream& aS) { sensors = ReadHistoryRecords(aS); });
    ASSERT_EQ(sensors.size(), 1u);
    THistoryStream history;
    TMemoryStream bytes(sensors[0].Data);
    history.LoadFromStream(bytes);
    EXPECT_EQ(history.Count(), 6);
}

namespace {

// A recording of one history: its journal as the program's writer makes it,
// and its next step as the writer appends it (here by a writer that holds
// no lock, as a synced folder's copy is written).
struct TGrowingRecording {
    QString DataFile;
    std::shared_ptr<THistoryStream> History = std::make_shared<THistoryStream>();
    TBytes ID = NewRecordingID();
    int32_t Records = 0;

    QString Journal() const { return DataFile + QStringLiteral(".journal"); }
    // The journal's header alone.
    TBytes Header() const {
        TJournalHeader header;
        header.DataFileName = QFileInfo(DataFile).fileName();
        header.RecordingID = ID;
        header.Items = {{false, QStringLiteral("Датчик")}};
        return JournalHeaderBytes(header);
    }
    // The header and aSteps steps.
    TBytes Steps(int aSteps) {
        TBytes journal = Header();
        for (int i = 0; i < aSteps; ++i) {
            const TBytes step = Step();
            journal.insert(journal.end(), step.begin(), step.end());
        }
        return journal;
    }
    // The header and three steps, the second damaged (its last byte).
    TBytes StepsWithTheSecondDamaged() {
        TBytes journal = Header();
        for (int i = 0; i < 3; ++i) {
            TBytes step = Step();
            if (i == 1) step.back() ^= 0x5A;
            journal.insert(journal.end(), step.begin(), step.end());
        }
        return journal;
    }
    // The step that brings the next record.
    TBytes Step() {
        const int64_t from = History->GetStream()->Size();
        History->Append(Records, {1, 2, 3, static_cast<uint8_t>(Records)});
        ++Records;
        TBytes tail;
        uint64_t generation = 0;
        History->ReadTail(from, tail, generation);
        return JournalFrameBytes(Records * 250, {{0, from, tail.data(), static_cast<int64_t>(tail.size())}});
    }
};

void Append(const QString& aFile, const TBytes& aBytes) {
    QFile file(aFile);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(reinterpret_cast<const char*>(aBytes.data()), static_cast<qint64>(aBytes.size()));
}

int32_t StoredRecords(const QString& aDataFile) {
    TDataFile stored(std::weak_ptr<IDataFiles>(), QFileInfo(aDataFile).path() + u'/');
    stored.LoadFromFile(aDataFile);
    return stored.TotalCount();
}

} // namespace

// Bytes a writer appends to a journal while it is folded are never lost,
// unsaid: a journal written to while it is read is read again (three
// times in all), so what was added a moment ago comes in with the rest,
// whole or partly recovered. One written to at every reading keeps what
// was added and says so: a whole one stays for the next fold, which brings
// it in; one partly recovered is kept aside with it.
TEST_F(RecordingFolds, WhatIsAppendedToAJournalWhileItIsFoldedIsKept) {
    struct TCase {
        const char* Name;
        // Lays the journal; the data file's records before the fold.
        std::function<int32_t(TGrowingRecording& aRecording)> Lay;
        TRecordingNote::TKind Said;
        bool Partly = false;
    };
    const std::vector<TCase> cases = {
        {"recovered",
         [](TGrowingRecording& aR) {
             WriteFileAtomic(aR.Journal(), aR.Steps(3));
             return 0;
         },
         TRecordingNote::TKind::rnRecovered},
        {"already in the data file",
         [](TGrowingRecording& aR) {
             const TBytes journal = aR.Steps(3);
             WriteFileAtomic(aR.Journal(), journal);
             RecoverRecording(aR.Journal());
             WriteFileAtomic(aR.Journal(), journal);
             return 3;
         },
         TRecordingNote::TKind::rnRecovered},
        {"no whole step yet",
         [](TGrowingRecording& aR) {
             WriteFileAtomic(aR.Journal(), aR.Steps(0));
             return 0;
         },
         TRecordingNote::TKind::rnRecovered},
        {"partly, its second step damaged",
         [](TGrowingRecording& aR) {
             WriteFileAtomic(aR.Journal(), aR.StepsWithTheSecondDamaged());
             return 0;
         },
         TRecordingNote::TKind::rnPartly, true},
    };
    auto clients = Open();
    const IVisitPtr visit = clients->NewClient(QStringLiteral("VIN1"), QStringLiteral("SN1"), false)->CreateVisit(EncodeDate(2024, 3, 5));
    // Read in small steps, so each reading tells its progress from its start.
    TJournalLimits limits;
    limits.ReadStepBytes = 16;
    for (const bool everyReading : {false, true}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (everyReading ? ", written to at every reading" : ", written to once"));
            TGrowingRecording recording{visit->Folder() + QStringLiteral("0001.d")};
            QFile::remove(recording.DataFile);
            QFile::remove(recording.Journal() + QStringLiteral(".damaged"));
            const int32_t before = c.Lay(recording);
            ASSERT_EQ(PathEntryExists(recording.DataFile) ? StoredRecords(recording.DataFile) : 0, before);
            // A step more each time a reading begins (each reads the journal
            // as long as it is when it begins).
            int readings = 0;
            int64_t readingSize = -1;
            TRecordingNote note;
            RecoverRecording(recording.Journal(), nullptr, &note, limits, [&](int64_t, int64_t aTotal) {
                if (aTotal == readingSize) return;
                readingSize = aTotal;
                if (everyReading || readings == 0) Append(recording.Journal(), recording.Step());
                ++readings;
            });
            EXPECT_EQ(note.Kind, c.Said) << note.Text.toStdString();
            // Every step the writer put down is in the data file (the one
            // lost a gap of its records), or in the journal, which stays
            // (or is kept aside) and says so.
            if (!everyReading) {
                EXPECT_EQ(readings, 2);
                EXPECT_EQ(StoredRecords(recording.DataFile), recording.Records);
                EXPECT_EQ(PathEntryExists(recording.Journal() + QStringLiteral(".damaged")), c.Partly);
                EXPECT_FALSE(PathEntryExists(recording.Journal()));
                continue;
            }
            EXPECT_EQ(readings, 3);
            if (c.Partly) {
                EXPECT_TRUE(note.Text.contains(QStringLiteral("В журнал дописано, пока его читали: дописанное не восстановлено. "
                                                              "Журнал сохранён как «0001.d.journal.damaged».")))
                    << note.Text.toStdString();
                EXPECT_FALSE(PathEntryExists(recording.Journal()));
                // The data file holds what the last reading saw; the step
                // added during it is in the journal kept aside.
                EXPECT_EQ(StoredRecords(recording.DataFile), recording.Records - 1);
                continue;
            }
            EXPECT_TRUE(note.Text.contains(QStringLiteral("Журнал оставлен: в него дописано, пока его читали; дописанное будет "
                                                          "восстановлено при следующем просмотре посещения.")))
                << note.Text.toStdString();
            ASSERT_TRUE(PathEntryExists(recording.Journal()));
            // The next listing's fold.
            RecoverRecording(recording.Journal());
            EXPECT_EQ(StoredRecords(recording.DataFile), recording.Records);
            EXPECT_FALSE(PathEntryExists(recording.Journal()));
        }
    }
}

namespace {

// A fold of the test's own that reports what the test tells it to, then
// waits on its thread until the test lets it go on.
class TSteppedFold {
public:
    explicit TSteppedFold(std::function<std::vector<TRecordingNote>(const QString& aFolder, const TRecoveryProgress& aProgress,
                                                                    TSteppedFold& aSelf)>
                              aBody) {
        TRecordingFolds::Instance().SetFoldFolder(
            [this, body = std::move(aBody)](const QString& aFolder, const QStringList&, bool, const TRecoveryProgress& aProgress) {
                return body(aFolder, aProgress, *this);
            });
    }
    ~TSteppedFold() {
        Go();
        EXPECT_TRUE(WaitFoldsIdle());
        TRecordingFolds::Instance().SetFoldFolder({});
    }
    // The fold's thread: says it reached step aStep and waits to go on.
    void Reached(int aStep) {
        std::unique_lock lock(fSync);
        fReached = aStep;
        fCond.notify_all();
        fCond.wait(lock, [&] { return fGo >= aStep; });
    }
    // The test's thread: until the fold has reached aStep (not serving the
    // main thread: what the fold queues there waits).
    bool WaitReached(int aStep) {
        std::unique_lock lock(fSync);
        return fCond.wait_for(lock, std::chrono::milliseconds(kFoldWait), [&] { return fReached >= aStep; });
    }
    void Go(int aStep = 1 << 30) {
        std::lock_guard lock(fSync);
        fGo = aStep;
        fCond.notify_all();
    }

private:
    std::mutex fSync;
    std::condition_variable fCond;
    int fReached = 0;
    int fGo = 0;
};

// The visit's listing starts a fold, and the program's close comes once the
// fold has reached its first step.
void CloseAtTheFirstStep(IVisit& aVisit, TSteppedFold& aFold) {
    aVisit.FillDataFiles();
    ASSERT_TRUE(aFold.WaitReached(1));
    TRecordingFolds::Instance().Stop();
    aFold.Go();
    EXPECT_TRUE(TRecordingFolds::Instance().WaitStopped(kFoldWait));
}

} // namespace

// A fold of several journals tells how far it has come in order, up to all
// of them, whatever it does with each journal it has done.
TEST_F(RecordingFolds, AFoldOfSeveralJournalsTellsItsProgressInOrder) {
    auto clients = Open();
    const IVisitPtr visit = clients->NewClient(QStringLiteral("VIN1"), QStringLiteral("SN1"), false)->CreateVisit(EncodeDate(2024, 3, 5));
    for (const char* name : {"0001.d", "0002.d", "0003.d"}) LeaveRecording(visit->Folder() + QString::fromLatin1(name), 3);
    std::vector<int64_t> told;
    int64_t total = 0;
    const std::vector<TRecordingNote> notes = TRecordingFolds::FoldJournals(visit->Folder(), {}, true, [&](int64_t aDone, int64_t aTotal) {
        told.push_back(aDone);
        total = aTotal;
    });
    EXPECT_EQ(notes.size(), 3u);
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end())) << ::testing::PrintToString(told);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), total);
}

// How far a fold has come counts its data file's write: with the journal
// read it is not yet done, and writing the file takes it further.
TEST_F(RecordingFolds, AFoldsProgressCountsTheWriteOfItsDataFile) {
    auto clients = Open();
    const IVisitPtr visit = clients->NewClient(QStringLiteral("VIN1"), QStringLiteral("SN1"), false)->CreateVisit(EncodeDate(2024, 3, 5));
    const QString journal = visit->Folder() + QStringLiteral("0001.d.journal");
    WriteFileAtomic(journal, TBytes(4 << 20, 1));
    TSteppedFold fold([&](const QString& aFolder, const TRecoveryProgress& aProgress, TSteppedFold& aSelf) {
        aProgress(4 << 20, 4 << 20);
        aSelf.Reached(1);
        TStorageStream written;
        written.SetStream(QStringLiteral("sensors"), new TMemoryStream(TBytes(3 << 20, 2)), true);
        SaveStorageFile(written, aFolder + QStringLiteral("0001.d"));
        aSelf.Reached(2);
        return std::vector<TRecordingNote>{};
    });
    visit->FillDataFiles();
    const auto percent = [&] {
        const QString text = TRecordingFolds::Instance().FoldingText(visit->Folder());
        return text.section(QStringLiteral(": "), -1).section(u' ', 0, 0).toInt();
    };
    ASSERT_TRUE(fold.WaitReached(1));
    const int read = percent();
    EXPECT_GE(read, 45) << TRecordingFolds::Instance().FoldingText(visit->Folder()).toStdString();
    EXPECT_LE(read, 55) << TRecordingFolds::Instance().FoldingText(visit->Folder()).toStdString();
    fold.Go(1);
    ASSERT_TRUE(fold.WaitReached(2));
    EXPECT_GE(percent(), 80) << TRecordingFolds::Instance().FoldingText(visit->Folder()).toStdString();
    EXPECT_LT(percent(), 100) << TRecordingFolds::Instance().FoldingText(visit->Folder()).toStdString();
}

// A fold the program's close stops says nothing then: one stopped before it
// is done leaves its journal whole, and what one that ended recovered waits
// beside the recording; the folder's next fold (the next start's) says it,
// once.
TEST_F(RecordingFolds, WhatAFoldTheCloseStoppedDoesIsSaidByTheNextOne) {
    auto clients = Open();
    const IVisitPtr visit = clients->NewClient(QStringLiteral("VIN1"), QStringLiteral("SN1"), false)->CreateVisit(EncodeDate(2024, 3, 5));
    const QString folder = visit->Folder();
    LeaveRecording(folder + QStringLiteral("0001.d"), 3);
    LeaveRecording(folder + QStringLiteral("0002.d"), 4);
    const TBytes second = ReadFileBytes(folder + QStringLiteral("0002.d.journal"));
    const QString notes = folder + QString::fromLatin1(kPendingNotesName);
    {
        // The first journal is folded; the close comes as the second begins.
        const int64_t first = QFileInfo(folder + QStringLiteral("0001.d.journal")).size();
        TSteppedFold fold([&](const QString& aFolder, const TRecoveryProgress& aProgress, TSteppedFold& aSelf) {
            return TRecordingFolds::FoldJournals(aFolder, {}, true, [&](int64_t aDone, int64_t aTotal) {
                if (aDone > first) aSelf.Reached(1);
                aProgress(aDone, aTotal);
            });
        });
        CloseAtTheFirstStep(*visit, fold);
    }
    EXPECT_TRUE(fHeard->Notes.empty());
    EXPECT_FALSE(PathEntryExists(folder + QStringLiteral("0001.d.journal")));
    EXPECT_EQ(ReadFileBytes(folder + QStringLiteral("0002.d.journal")), second);
    EXPECT_FALSE(PathEntryExists(folder + QStringLiteral("0002.d")));
    ASSERT_TRUE(PathEntryExists(notes));
    const std::vector<TRecordingNote> waiting = ReadPendingNotes(ReadFileBytes(notes), folder);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].DataFileName, folder + QStringLiteral("0001.d"));

    // The next start's fold says it with what it folds now.
    THeldFolds folds;
    visit->FillDataFiles();
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(fHeard->Notes.size(), 2u);
    EXPECT_EQ(fHeard->Notes[0].Text, waiting[0].Text);
    EXPECT_EQ(fHeard->Notes[1].DataFileName, folder + QStringLiteral("0002.d"));
    EXPECT_FALSE(PathEntryExists(notes));
    visit->FillDataFiles();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(fHeard->Notes.size(), 2u);
    EXPECT_EQ(folds.Count(), 1);
}

// A journal a fold could not take in (as when the memory would not hold it)
// and kept aside is gone from the folder's journals: when the close stops
// the fold before it is said, the next start says it all the same.
TEST_F(RecordingFolds, AJournalAFoldKeptAsideIsSaidAfterAClose) {
    auto clients = Open();
    const IVisitPtr visit = clients->NewClient(QStringLiteral("VIN1"), QStringLiteral("SN1"), false)->CreateVisit(EncodeDate(2024, 3, 5));
    const QString folder = visit->Folder();
    LeaveRecording(folder + QStringLiteral("0001.d"), 3);
    {
        TSteppedFold fold([&](const QString& aFolder, const TRecoveryProgress&, TSteppedFold& aSelf) {
            TRecordingNote note;
            note.Kind = TRecordingNote::TKind::rnRefused;
            note.Caption = QStringLiteral("Запись не восстановлена");
            note.JournalFileName = aFolder + QStringLiteral("0001.d.journal");
            note.DataFileName = aFolder + QStringLiteral("0001.d");
            note.KeptAs = KeepJournalAside(note.JournalFileName);
            note.Text = QStringLiteral("Не хватило памяти. Журнал сохранён как «0001.d.journal.damaged».");
            aSelf.Reached(1);
            return std::vector<TRecordingNote>{note};
        });
        CloseAtTheFirstStep(*visit, fold);
    }
    EXPECT_TRUE(fHeard->Notes.empty());
    ASSERT_TRUE(PathEntryExists(folder + QStringLiteral("0001.d.journal.damaged")));
    ASSERT_TRUE(PathEntryExists(folder + QString::fromLatin1(kPendingNotesName)));

    THeldFolds folds;
    visit->FillDataFiles();
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(fHeard->Notes.size(), 1u);
    EXPECT_EQ(fHeard->Notes[0].Kind, TRecordingNote::TKind::rnRefused);
    EXPECT_EQ(fHeard->Notes[0].KeptAs, folder + QStringLiteral("0001.d.journal.damaged"));
    EXPECT_FALSE(PathEntryExists(folder + QString::fromLatin1(kPendingNotesName)));
    // Said once.
    visit->FillDataFiles();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(fHeard->Notes.size(), 1u);
}

// The notes said in a folder where their file cannot go (a read-only
// archive) are listed in the data folder, so the next start does not say
// them again: the list keeps the newest, a thousand at most, and no more
// than its reader takes, whatever the lengths of the paths it names.
TEST_F(RecordingFolds, NotesSaidWhereTheirFileCannotGoAreNotSaidAgain) {
    struct TCase {
        const char* Name;
        int Earlier;     // notes files said before, listed oldest first
        int FolderBytes; // the length of their folder's path
    };
    const std::vector<TCase> cases = {{"a thousand said before", 1000, 0}, {"long paths said before", 0, 1200}};
    const QString said = fRoot.path() + QStringLiteral("/recovery-notes-said");
    constexpr int64_t kReadBytes = int64_t{1} << 20;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(fStorage).removeRecursively();
        QDir().mkpath(fStorage);
        const QString folder = LeaveRecoveryNotes(fStorage);
        const QString notes = folder + QString::fromLatin1(kPendingNotesName);

        // The notes files said before: files that are there, named by
        // paths of that length, as many as the case says, or as many as
        // the reader takes with no room left for this one's line.
        const QString root = fRoot.path() + QStringLiteral("/earlier");
        QDir(root).removeRecursively();
        const auto pathOfLength = [&](const QString& aFolder, int aBytes, const QString& aName) {
            QString path = aFolder;
            while (path.size() + 1 + aName.size() < aBytes) path += u'/' + QString(std::min<qsizetype>(200, aBytes - path.size() - 2 - aName.size()), u'p');
            return path + u'/' + aName;
        };
        const QByteArray newLine = (QStringLiteral("1:1\t") + notes + u'\n').toUtf8();
        QStringList lines;
        int64_t bytes = 0;
        const auto add = [&](const QString& aFile) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(aFile).path()));
            QFile file(aFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            lines << QStringLiteral("1:1\t") + aFile;
            bytes += lines.last().toUtf8().size() + 1;
        };
        if (c.Earlier > 0) {
            for (int i = 0; i < c.Earlier; ++i) add(root + QStringLiteral("/%1.json").arg(i, 4, 10, QChar(u'0')));
        } else {
            for (int i = 0; bytes + c.FolderBytes + 20 + newLine.size() + 300 <= kReadBytes; ++i)
                add(pathOfLength(root + QStringLiteral("/long"), c.FolderBytes, QStringLiteral("%1.json").arg(i, 4, 10, QChar(u'0'))));
            // One more, of the length that leaves this one's line one byte short.
            add(pathOfLength(root + QStringLiteral("/last"), static_cast<int>(kReadBytes + 1 - newLine.size() - bytes - 5), QStringLiteral("x.json")));
            ASSERT_EQ(bytes + newLine.size(), kReadBytes + 1);
        }
        WriteFileAtomic(said, (lines.join(u'\n') + u'\n').toUtf8());

        TReadOnlyTree readOnly(fStorage);
        if (!readOnly.Applied()) GTEST_SKIP() << "no way to make a folder read-only here";
        fHeard->Notes.clear();
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            // A start reads the list anew.
            TRecordingFolds::Instance().SetSaidNotesFile(said);
            TRecordingFolds::Instance().FoldLeftBehind(fStorage);
            ASSERT_TRUE(WaitIdle());
            EXPECT_EQ(fHeard->Notes.size(), 1u);
            WaitForCommitsAway();
            const QByteArray kept = [&] {
                QFile file(said);
                return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            }();
            EXPECT_LE(kept.size(), kReadBytes);
            const QStringList keptLines = QString::fromUtf8(kept).split(u'\n', Qt::SkipEmptyParts);
            ASSERT_FALSE(keptLines.isEmpty());
            EXPECT_TRUE(keptLines.last().endsWith(u'\t' + notes)) << keptLines.last().right(60).toStdString();
            // The oldest go first.
            EXPECT_TRUE(keptLines.mid(0, keptLines.size() - 1) == lines.mid(lines.size() - (keptLines.size() - 1)))
                << keptLines.size() << " kept, the first: " << keptLines.first().right(60).toStdString();
        }
        TRecordingFolds::Instance().SetSaidNotesFile(QString());
    }
}

namespace {

// What a fold says of aCount recordings of a folder, as long as the
// program's notes of a large package are (about 600 bytes each).
std::vector<TRecordingNote> ManyNotes(const QString& aFolder, int aCount) {
    std::vector<TRecordingNote> notes;
    for (int i = 1; i <= aCount; ++i) {
        TRecordingNote note;
        note.Kind = TRecordingNote::TKind::rnLost;
        note.Caption = QStringLiteral("Запись не восстановлена");
        const QString name = QStringLiteral("%1").arg(i, 4, 16, QChar(u'0')).toUpper() + QStringLiteral(".d");
        note.DataFileName = aFolder + name;
        note.JournalFileName = note.DataFileName + QStringLiteral(".journal");
        note.Text = QStringLiteral("Запись «%1» (клиент VIN1, посещение 2024-03-05) не была сохранена до конца, и по её журналу ничего не "
                                   "восстановлено: в журнале нет ни одного целого шага записи. Журнал удалён. %2")
                        .arg(name, QString(300, u'ж'));
        notes.push_back(note);
    }
    return notes;
}

} // namespace

// What a fold leaves beside the recordings for the next start is read back
// by it, however many recordings it tells of: 2,000 notes (1.5 MB of them)
// are all said; 12,000 say as many as the file holds and one more that
// counts the rest.
TEST_F(RecordingFolds, NotesOfThousandsOfRecordingsAreSaidByTheNextStart) {
    auto clients = Open();
    const IVisitPtr visit = clients->NewClient(QStringLiteral("VIN1"), QStringLiteral("SN1"), false)->CreateVisit(EncodeDate(2024, 3, 5));
    const QString folder = visit->Folder();
    for (const int count : {2000, 12000}) {
        SCOPED_TRACE(count);
        fHeard->Notes.clear();
        LeaveRecording(folder + QStringLiteral("0001.d"), 3);
        {
            TSteppedFold fold([&](const QString& aFolder, const TRecoveryProgress&, TSteppedFold& aSelf) {
                aSelf.Reached(1);
                return ManyNotes(aFolder, count);
            });
            CloseAtTheFirstStep(*visit, fold);
        }
        ASSERT_TRUE(fHeard->Notes.empty());
        QFile::remove(folder + QStringLiteral("0001.d.journal"));
        ASSERT_TRUE(PathEntryExists(folder + QString::fromLatin1(kPendingNotesName)));
        EXPECT_LE(QFileInfo(folder + QString::fromLatin1(kPendingNotesName)).size(), kMaxPendingNotesBytes);

        THeldFolds folds;
        visit->FillDataFiles();
        ASSERT_TRUE(WaitIdle());
        EXPECT_FALSE(PathEntryExists(folder + QString::fromLatin1(kPendingNotesName)));
        EXPECT_FALSE(PathEntryExists(folder + QString::fromLatin1(kPendingNotesName) + QStringLiteral(".damaged")));
        if (count == 2000) {
            ASSERT_EQ(fHeard->Notes.size(), 2000u);
            EXPECT_EQ(fHeard->Notes.back().DataFileName, folder + QStringLiteral("07D0.d"));
            continue;
        }
        ASSERT_GE(fHeard->Notes.size(), 2u);
        const size_t told = fHeard->Notes.size() - 1;
        const TRecordingNote& rest = fHeard->Notes.back();
        EXPECT_TRUE(rest.Text.contains(QStringLiteral("ещё %1 ").arg(CountText(static_cast<int64_t>(count - told)))))
            << rest.Text.toStdString();
        EXPECT_TRUE(visit->DataFiles()->DamagedFiles().empty());
    }
}

// A notes file that has nothing true to say goes at the first fold that
// reads it, so later listings fold nothing: an empty list, a link to
// nothing, notes that name what is not theirs to name (a data file that is
// not there, the visit's own file, a restore point, a data file as its own
// journal). What such a note names is never listed as a damaged recording,
// nor set aside.
TEST_F(RecordingFolds, ANotesFileWithNothingTrueToSayGoesAtOnce) {
    struct TCase {
        const char* Name;
        const char* Json; // %1: the data file 0001.d's name
        bool Link = false;
    };
    const auto note = [](const char* aKind, const char* aJournal, const char* aDataFile, const char* aKeptAs) {
        return QStringLiteral(R"({"notes":[{"kind":"%1","caption":"Запись восстановлена","text":"Восстановлена.","journal":"%2",)"
                              R"("dataFile":"%3","keptAs":"%4","records":5,"timeMs":1000,"lostRecords":0,"lostBytes":0}]})")
            .arg(QString::fromLatin1(aKind), QString::fromLatin1(aJournal), QString::fromLatin1(aDataFile), QString::fromLatin1(aKeptAs));
    };
    const std::vector<std::pair<const char*, QString>> cases = {
        {"an empty list", QStringLiteral(R"({"notes":[]})")},
        {"a link to nothing", QString()},
        {"a data file that is not there", note("recovered", "0009.d.journal", "0009.d", "")},
        {"the visit's file", note("recovered", "visit.ini.journal", "visit.ini", "")},
        {"a restore point", note("partly", "000000.rep.journal", "000000.rep", "000000.rep.journal.damaged")},
        {"the data file as its own journal", note("refused", "0001.d", "0001.d", "0001.d")},
    };
    auto clients = Open();
    const IVisitPtr visit = clients->NewClient(QStringLiteral("VIN1"), QStringLiteral("SN1"), false)->CreateVisit(EncodeDate(2024, 3, 5));
    const QString folder = visit->Folder();
    const QString notes = folder + QString::fromLatin1(kPendingNotesName);
    LeaveRecording(folder + QStringLiteral("0001.d"), 3);
    RecoverRecording(folder + QStringLiteral("0001.d.journal"));
    visit->CreateRestorePointFile()->Save();
    const TBytes data = ReadFileBytes(folder + QStringLiteral("0001.d"));
    for (const auto& [name, json] : cases) {
        SCOPED_TRACE(name);
        fHeard->Notes.clear();
        ::unlink(QFile::encodeName(notes).constData());
        ::unlink(QFile::encodeName(notes + QStringLiteral(".damaged")).constData());
        if (json.isEmpty()) ASSERT_EQ(::symlink("nowhere.json", QFile::encodeName(notes).constData()), 0);
        else WriteFileAtomic(notes, json.toUtf8());
        THeldFolds folds;
        visit->FillDataFiles();
        ASSERT_TRUE(WaitIdle());
        EXPECT_FALSE(PathEntryExists(notes));
        EXPECT_TRUE(fHeard->Notes.empty()) << fHeard->Notes.front().Text.toStdString();
        EXPECT_TRUE(visit->DataFiles()->DamagedFiles().empty()) << visit->DataFiles()->DamagedFiles().front().Error.toStdString();
        EXPECT_EQ(visit->DataFiles()->Count(), 1);
        for (int listing = 0; listing < 2; ++listing) {
            visit->FillDataFiles();
            ASSERT_TRUE(WaitIdle());
        }
        EXPECT_EQ(folds.Count(), 1);
        EXPECT_EQ(ReadFileBytes(folder + QStringLiteral("0001.d")), data);
        EXPECT_TRUE(PathEntryExists(folder + QStringLiteral("000000.rep")));
        EXPECT_TRUE(PathEntryExists(folder + QStringLiteral("visit.ini")));
    }
    // Nor is anything but a journal set aside when asked.
    EXPECT_THROW(TRecordingFolds::Instance().SetAside(folder + QStringLiteral("0001.d")), Exception);
    EXPECT_EQ(ReadFileBytes(folder + QStringLiteral("0001.d")), data);
}

// A journal kept aside stays in the visit's list: one that held what its
// recording lacks says where it is and that renamed back it is read again;
// one kept for want of memory says it waits for a start with the memory.
// Both are listed as soon as the fold that kept them ends, and at every
// later listing, until they are back.
TEST_F(RecordingFolds, AJournalKeptAsideIsListedWithHowItComesBack) {
    auto clients = Open();
    const IVisitPtr visit = clients->NewClient(QStringLiteral("VIN1"), QStringLiteral("SN1"), false)->CreateVisit(EncodeDate(2024, 3, 5));
    const QString folder = visit->Folder();
    // 0001.d: its second step damaged, so part of it is lost and the
    // journal is kept aside.
    TGrowingRecording recording{folder + QStringLiteral("0001.d")};
    WriteFileAtomic(recording.Journal(), recording.StepsWithTheSecondDamaged());
    // 0002.d: kept for want of memory before.
    LeaveRecording(folder + QStringLiteral("0002.d"), 4);
    ASSERT_TRUE(QFile::rename(folder + QStringLiteral("0002.d.journal"), folder + QStringLiteral("0002.d.journal.nomemory")));
    TRecordingFolds::SetFreeMemory([] { return int64_t{1} << 20; });
    const std::shared_ptr<void> machineMemory(nullptr, [](void*) { TRecordingFolds::SetFreeMemory({}); });
    const QString damaged = folder + QStringLiteral("0001.d.journal.damaged");
    const QString forMemory = folder + QStringLiteral("0002.d.journal.nomemory");
    {
        THeldFolds folds;
        visit->FillDataFiles();
        ASSERT_TRUE(WaitIdle());
        ASSERT_TRUE(PathEntryExists(damaged));
        const std::vector<TDamagedFile> listed = visit->DataFiles()->DamagedFiles();
        ASSERT_EQ(listed.size(), 2u);
        EXPECT_EQ(listed[0].FileName, damaged);
        EXPECT_TRUE(listed[0].Error.contains(QStringLiteral("Журнал записи «0001» (клиент VIN1, посещение 2024-03-05) отложен как "
                                                             "«0001.d.journal.damaged»")))
            << listed[0].Error.toStdString();
        EXPECT_TRUE(listed[0].Error.contains(QStringLiteral("переименуйте его в «0001.d.journal»"))) << listed[0].Error.toStdString();
        EXPECT_EQ(listed[1].FileName, forMemory);
        EXPECT_TRUE(listed[1].Error.contains(QStringLiteral("ждёт восстановления: на него не хватило памяти. Программа восстановит "
                                                             "запись при запуске, когда свободной памяти будет около")))
            << listed[1].Error.toStdString();
    }
    // A later listing of another run lists them again; with the memory, the
    // one that waited for it is folded and goes from the list.
    clients.reset();
    TRecordingFolds::SetFreeMemory({});
    THeldFolds folds;
    const auto reopened = Open();
    const IVisitPtr again = reopened->FindClientByClientID(QStringLiteral("VIN1"))->Visits()->GetItems(0);
    again->FillDataFiles();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(folds.Count(), 1);
    EXPECT_FALSE(PathEntryExists(forMemory));
    EXPECT_EQ(StoredRecords(folder + QStringLiteral("0002.d")), 4);
    ASSERT_EQ(again->DataFiles()->DamagedFiles().size(), 1u);
    EXPECT_EQ(again->DataFiles()->DamagedFiles()[0].FileName, damaged);
}

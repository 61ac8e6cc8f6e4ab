#include "clients/recordingjournal.h"

#include "clients/clientfiles.h"
#include "clients/recordingfolds.h"
#include "orn/model/historystream.h"
#include "testing/clientsfixture.h"
#include "testing/heldfolds.h"
#include "testing/pump.h"
#include "testing/timescale.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace dunel;

namespace {

using RecordingJournal = ClientsFixture;

// A recording of two histories: a sensor's of fixed-size records and a
// parameter's whose records carry their size.
struct TRecording {
    IHistoryPtr Sensor = std::make_shared<THistoryStream>();
    IHistoryPtr Parameter = [] {
        auto history = std::make_shared<THistoryStream>();
        history->SetDataSizeVariable(true);
        return history;
    }();
    int32_t Records = 0;

    // Records up to aCount, as polling passes would.
    void RecordUpTo(int32_t aCount) {
        for (; Records < aCount; ++Records) {
            const auto i = static_cast<uint8_t>(Records);
            Sensor->Write(Records, {i, 1, 2, 3});
            Parameter->Write(Records, TBytes(1 + Records % 3, i));
        }
    }
    std::vector<TJournalItem> Items(int64_t aSensorSaved = 0, int64_t aParameterSaved = 0) const {
        return {{QStringLiteral("Датчик"), false, Sensor, aSensorSaved}, {QStringLiteral("p"), true, Parameter, aParameterSaved}};
    }
    // As a whole save of what is recorded so far leaves them.
    std::vector<TJournalItem> ItemsSaved() const;
};

// The identity of the recordings of these tests.
const TBytes kRecordingID = {'r', 'e', 'c', '1'};

TRecordingJournalOptions Options(const QString& aDataFile, std::vector<TJournalItem> aItems, int32_t* aTimeMs = nullptr,
                                 const TBytes& aRecordingID = kRecordingID) {
    TRecordingJournalOptions options;
    options.DataFileName = aDataFile;
    options.RecordingID = aRecordingID;
    options.Props = TDataFileProps{QStringLiteral("FW1"), QStringLiteral("0001"), QString(), {QStringLiteral("SN=7")}, 0, 0};
    options.Items = std::move(aItems);
    if (aTimeMs) options.TimeMs = [aTimeMs] { return *aTimeMs; };
    // Steps only when the test takes them.
    options.IntervalMs = 24 * 3600 * 1000;
    return options;
}

// A data file read as the archive reads it.
struct TStored {
    TDataFileProps Props;
    std::vector<TNamedData> Sensors;
    std::vector<TNamedData> Params;
    int32_t Records = 0; // the last data index of any history, plus one
    bool Whole = true;   // every history ends with a whole record
};

TStored ReadStored(const QString& aFile) {
    TStored stored;
    TDataFile file(std::weak_ptr<IDataFiles>(), QFileInfo(aFile).path() + u'/');
    file.LoadFromFile(aFile);
    stored.Props = {file.FirmwareID(), file.Caption(), file.Note(), file.SysVars(), file.TimeMilliSeconds(), file.TotalCount()};
    ReadStorageStream(*file.Storage(), QStringLiteral("sensors"), aFile, [&](TStream& aS) { stored.Sensors = ReadHistoryRecords(aS); });
    ReadStorageStream(*file.Storage(), QStringLiteral("params"), aFile, [&](TStream& aS) { stored.Params = ReadHistoryRecords(aS); });
    for (const auto* list : {&stored.Sensors, &stored.Params})
        for (const TNamedData& record : *list) {
            THistoryStream history;
            history.SetDataSizeVariable(list == &stored.Params);
            TMemoryStream bytes(record.Data);
            history.LoadFromStream(bytes);
            if (history.GetStream()->Size() != static_cast<int64_t>(record.Data.size())) stored.Whole = false;
            if (history.Count() > 0) stored.Records = std::max(stored.Records, history.GetDataIndex(history.Count() - 1) + 1);
        }
    return stored;
}

TBytes HistoryBytes(const IHistoryPtr& aHistory) { return aHistory->GetStream()->TakeBytes(); }

std::vector<TJournalItem> TRecording::ItemsSaved() const {
    return Items(static_cast<int64_t>(HistoryBytes(Sensor).size()), static_cast<int64_t>(HistoryBytes(Parameter).size()));
}

// The first aCount records of a history as its own stream.
TBytes FirstRecords(const IHistoryPtr& aHistory, int32_t aCount) {
    auto copy = std::make_shared<THistoryStream>();
    copy->SetDataSizeVariable(aHistory->DataSizeVariable());
    for (int32_t i = 0; i < aCount; ++i) {
        int32_t index = 0;
        TBytes data;
        aHistory->Read(i, index, data);
        copy->Append(index, data);
    }
    return HistoryBytes(copy);
}

// The data file's recording identity.
TBytes WriteDataFile(const QString& aFile, const TRecording& aRecording, int32_t aRecords, const QString& aNote) {
    TDataFile file(std::weak_ptr<IDataFiles>(), QFileInfo(aFile).path() + u'/');
    file.SetsFileName(QFileInfo(aFile).fileName());
    auto sensors = std::make_unique<TMemoryStream>();
    WriteHistoryRecords(*sensors, {{QStringLiteral("Датчик"), FirstRecords(aRecording.Sensor, aRecords)}});
    auto params = std::make_unique<TMemoryStream>();
    WriteHistoryRecords(*params, {{QStringLiteral("p"), FirstRecords(aRecording.Parameter, aRecords)}});
    file.Storage()->SetStream(QStringLiteral("sensors"), sensors.release(), true);
    file.Storage()->SetStream(QStringLiteral("params"), params.release(), true);
    // A stream of another version of the program.
    file.Storage()->SetStream(QStringLiteral("notes"), new TMemoryStream(TBytes{'n'}), true);
    file.BeginUpdate();
    file.SetFirmwareID(QStringLiteral("FW1"));
    file.SetNote(aNote);
    file.SetTotalCount(aRecords);
    file.EndUpdate(true);
    return file.RecordingID();
}

} // namespace

// A journal ended anywhere (a crash, a kill, a power cut in the middle of
// a step) gives back a whole data file with the records of every step
// written whole before the end, their count and the time of the last one;
// a step damaged on the disk ends what is read.
TEST_F(RecordingJournal, CutAnywhereItGivesBackTheWholeStepsBeforeTheCut) {
    const QString dataFile = fStorage + QStringLiteral("0001.d");
    const QString journalFile = TRecordingJournal::FileNameOf(dataFile);
    TRecording recording;
    int32_t timeMs = 0;
    // Three steps: 3, then 5, then 9 records.
    std::vector<int64_t> stepEnds;
    std::vector<int32_t> stepRecords;
    {
        TRecordingJournal journal(Options(dataFile, recording.Items(), &timeMs));
        for (const int32_t records : {3, 5, 9}) {
            recording.RecordUpTo(records);
            timeMs = records * 250;
            ASSERT_TRUE(journal.StepNow()) << journal.Error().toStdString();
            stepEnds.push_back(QFileInfo(journalFile).size());
            stepRecords.push_back(records);
        }
        // Nothing new: no step is written.
        ASSERT_TRUE(journal.StepNow());
        EXPECT_EQ(QFileInfo(journalFile).size(), stepEnds.back());
    }
    const TBytes whole = ReadFileBytes(journalFile);
    ASSERT_EQ(static_cast<int64_t>(whole.size()), stepEnds.back());
    struct TCut {
        int64_t Length;
        int32_t Records; // -1: not a journal (its header is cut)
    };
    std::vector<TCut> cuts = {{0, -1}, {8, -1}, {20, -1}};
    for (size_t i = 0; i < stepEnds.size(); ++i) {
        const int64_t start = i == 0 ? stepEnds[0] - 1 : stepEnds[i - 1];
        const int32_t before = i == 0 ? 0 : stepRecords[i - 1];
        for (const int64_t length : {start + 1, start + 12, (start + stepEnds[i]) / 2, stepEnds[i] - 1})
            if (length > start && length < stepEnds[i]) cuts.push_back({length, before});
        cuts.push_back({stepEnds[i], stepRecords[i]});
    }
    for (const TCut& cut : cuts) {
        SCOPED_TRACE(cut.Length);
        QFile::remove(dataFile);
        WriteFileAtomic(journalFile, TBytes(whole.begin(), whole.begin() + cut.Length));
        QString why;
        const TJournalRecovery result = RecoverRecording(journalFile, &why);
        if (cut.Records < 0) {
            EXPECT_EQ(result, TJournalRecovery::jrDamaged);
            EXPECT_EQ(why, cut.Length < 8 ? QStringLiteral("это не журнал записи") : QStringLiteral("заголовок журнала повреждён"));
            EXPECT_TRUE(QFile::exists(journalFile));
            EXPECT_FALSE(QFile::exists(dataFile));
            continue;
        }
        if (cut.Records == 0) {
            // The header alone: nothing was recorded.
            EXPECT_EQ(result, TJournalRecovery::jrNothing);
            EXPECT_FALSE(QFile::exists(dataFile));
            EXPECT_FALSE(QFile::exists(journalFile));
            continue;
        }
        ASSERT_EQ(result, TJournalRecovery::jrRecovered) << why.toStdString();
        EXPECT_FALSE(QFile::exists(journalFile));
        const TStored stored = ReadStored(dataFile);
        EXPECT_TRUE(stored.Whole);
        EXPECT_EQ(stored.Records, cut.Records);
        EXPECT_EQ(stored.Props.TotalCount, cut.Records);
        EXPECT_EQ(stored.Props.TimeMilliSeconds, cut.Records * 250);
        EXPECT_EQ(stored.Props.FirmwareID, QStringLiteral("FW1"));
        EXPECT_EQ(stored.Props.SysVars, QStringList{QStringLiteral("SN=7")});
        ASSERT_EQ(stored.Sensors.size(), 1u);
        ASSERT_EQ(stored.Params.size(), 1u);
        EXPECT_EQ(stored.Sensors[0], (TNamedData{QStringLiteral("Датчик"), FirstRecords(recording.Sensor, cut.Records)}));
        EXPECT_EQ(stored.Params[0], (TNamedData{QStringLiteral("p"), FirstRecords(recording.Parameter, cut.Records)}));
    }

    // A byte of the last step damaged on the disk: the steps before it count.
    TBytes damaged = whole;
    damaged[static_cast<size_t>(stepEnds[1]) + 30] ^= 0x55;
    QFile::remove(dataFile);
    WriteFileAtomic(journalFile, damaged);
    ASSERT_EQ(RecoverRecording(journalFile), TJournalRecovery::jrRecovered);
    EXPECT_EQ(ReadStored(dataFile).Props.TotalCount, stepRecords[1]);
}

// After a whole save the journal goes on from what the data file holds: its
// steps are folded in after those records, the file's own fields (a note
// given meanwhile) and other streams stay, and a journal that the file
// holds all of already (saved whole after its last step) changes nothing.
TEST_F(RecordingJournal, GoesOnFromWhatTheDataFileHolds) {
    const QString dataFile = fStorage + QStringLiteral("0001.d");
    const QString journalFile = TRecordingJournal::FileNameOf(dataFile);
    TRecording recording;
    recording.RecordUpTo(4);
    const TBytes id = WriteDataFile(dataFile, recording, 4, QStringLiteral("Поездка"));
    {
        TRecordingJournal journal(Options(dataFile,
                                          recording.ItemsSaved(),
                                          nullptr, id));
        recording.RecordUpTo(7);
        ASSERT_TRUE(journal.StepNow());
    }
    ASSERT_EQ(RecoverRecording(journalFile), TJournalRecovery::jrRecovered);
    const TStored stored = ReadStored(dataFile);
    EXPECT_TRUE(stored.Whole);
    EXPECT_EQ(stored.Props.TotalCount, 7);
    EXPECT_EQ(stored.Props.Note, QStringLiteral("Поездка"));
    EXPECT_EQ(stored.Sensors.at(0).Data, HistoryBytes(recording.Sensor));
    EXPECT_EQ(stored.Params.at(0).Data, HistoryBytes(recording.Parameter));
    ReadStorageStream(*LoadStorageFileStreams(dataFile, {QStringLiteral("notes")}), QStringLiteral("notes"), dataFile,
                      [](TStream& aS) { EXPECT_EQ(aS.ReadBytes(aS.Size()), TBytes{'n'}); });

    // Saved whole after the step: the journal is needless.
    {
        TRecordingJournal journal(Options(dataFile, recording.Items(12, 12), nullptr, id));
        ASSERT_TRUE(journal.StepNow());
    }
    const TBytes before = ReadFileBytes(dataFile);
    EXPECT_EQ(RecoverRecording(journalFile), TJournalRecovery::jrNothing);
    EXPECT_FALSE(QFile::exists(journalFile));
    EXPECT_EQ(ReadFileBytes(dataFile), before);
}

// A history whose first record came before the recording's first index
// (an index below 0, as older recordings may hold) is a history all the
// same: folded in whole, from the data file's part and the journal's.
TEST_F(RecordingJournal, AHistoryThatBeginsBelowTheFirstIndexIsFoldedWhole) {
    const QString dataFile = fStorage + QStringLiteral("0001.d");
    const QString journalFile = TRecordingJournal::FileNameOf(dataFile);
    TRecording recording;
    recording.Sensor->Write(-1, {9, 9, 9, 9});
    recording.Parameter->Write(-1, {9});
    recording.RecordUpTo(3);
    const TBytes id = WriteDataFile(dataFile, recording, 4, QString());
    {
        TRecordingJournal journal(Options(dataFile,
                                          recording.ItemsSaved(),
                                          nullptr, id));
        recording.RecordUpTo(6);
        ASSERT_TRUE(journal.StepNow());
    }
    TRecordingNote note;
    ASSERT_EQ(RecoverRecording(journalFile, nullptr, &note), TJournalRecovery::jrRecovered);
    EXPECT_EQ(note.LostBytes, 0) << note.Text.toStdString();
    const TStored stored = ReadStored(dataFile);
    EXPECT_TRUE(stored.Whole);
    // Every record is there (their indexes may be numbered anew).
    EXPECT_EQ(stored.Sensors.at(0).Data.size(), HistoryBytes(recording.Sensor).size());
    EXPECT_EQ(stored.Params.at(0).Data.size(), HistoryBytes(recording.Parameter).size());
}

// A data file that is a link to a regular file (a client folder kept with
// git-annex or stow) takes its journal as a file does: the fold writes it
// as a file of its own, and the file the link led to stays as it was.
TEST_F(RecordingJournal, FoldsIntoADataFileThatIsALink) {
    const QString dataFile = fStorage + QStringLiteral("0001.d");
    TRecording recording;
    recording.RecordUpTo(4);
    const TBytes id = WriteDataFile(dataFile, recording, 4, QStringLiteral("Поездка"));
    const QString object = fRoot.path() + QStringLiteral("/object");
    ASSERT_TRUE(QFile::rename(dataFile, object));
    ASSERT_TRUE(QFile::link(object, dataFile));
    const TBytes objectBytes = ReadFileBytes(object);
    {
        TRecordingJournal journal(Options(dataFile,
                                          recording.ItemsSaved(),
                                          nullptr, id));
        recording.RecordUpTo(7);
        ASSERT_TRUE(journal.StepNow());
    }
    QString why;
    ASSERT_EQ(RecoverRecording(TRecordingJournal::FileNameOf(dataFile), &why), TJournalRecovery::jrRecovered) << why.toStdString();
    EXPECT_FALSE(QFileInfo(dataFile).isSymLink());
    const TStored stored = ReadStored(dataFile);
    EXPECT_EQ(stored.Props.TotalCount, 7);
    EXPECT_EQ(stored.Props.Note, QStringLiteral("Поездка"));
    EXPECT_EQ(ReadFileBytes(object), objectBytes);
}

// A journal whose recording goes on is left alone by every listing; its
// steps run by themselves once started; saved whole, its file goes; left
// behind, the next listing of the visit folds it into its data file, and a
// new recording never takes that file's name meanwhile.
TEST_F(RecordingJournal, LiveJournalsAreLeftAloneAndLeftOnesAreFoldedIn) {
    auto clients = Open();
    const IVisitPtr visit = clients->NewClient(QStringLiteral("VIN1"), QStringLiteral("SN1"), false)->CreateVisit(EncodeDate(2024, 3, 5));
    const QString dataFile = visit->Folder() + QStringLiteral("0001.d");
    const QString journalFile = TRecordingJournal::FileNameOf(dataFile);
    TRecording recording;
    recording.RecordUpTo(2);
    auto options = Options(dataFile, recording.Items());
    options.IntervalMs = 1;
    auto journal = std::make_unique<TRecordingJournal>(options);
    journal->Start();
    ASSERT_TRUE(PumpUntil([&] { return QFile::exists(journalFile); }));
    EXPECT_EQ(RecoverRecording(journalFile), TJournalRecovery::jrInUse);
    visit->FillDataFiles();
    ASSERT_TRUE(WaitFoldsIdle());
    EXPECT_EQ(visit->DataFiles()->Count(), 0);
    EXPECT_TRUE(QFile::exists(journalFile));
    EXPECT_EQ(visit->DataFiles()->NewDataFile()->sFileName(), QStringLiteral("0002.d"));

    // Discarded after a whole save.
    journal->Discard();
    EXPECT_FALSE(QFile::exists(journalFile));

    // Left behind by a recording that ended without a whole save, once its
    // own steps took 6 records (as long as a journal of them is).
    recording.RecordUpTo(6);
    const int64_t sixRecords = [&] {
        const QString other = fStorage + QStringLiteral("0009.d");
        TRecordingJournal reference(Options(other, recording.Items()));
        reference.StepNow();
        return QFileInfo(TRecordingJournal::FileNameOf(other)).size();
    }();
    journal = std::make_unique<TRecordingJournal>(options);
    journal->Start();
    EXPECT_TRUE(PumpUntil([&] { return QFileInfo(journalFile).size() >= sixRecords; })) << "no step of its own";
    journal.reset();
    visit->FillDataFiles();
    ASSERT_TRUE(WaitFoldsIdle());
    ASSERT_EQ(visit->DataFiles()->Count(), 1);
    EXPECT_EQ(visit->DataFiles()->GetItems(0)->sFileName(), QStringLiteral("0001.d"));
    EXPECT_EQ(visit->DataFiles()->GetItems(0)->TotalCount(), 6);
    EXPECT_FALSE(QFile::exists(journalFile));

    // One that cannot be folded in is kept and said.
    WriteFileAtomic(TRecordingJournal::FileNameOf(visit->Folder() + QStringLiteral("0003.d")), TBytes{1, 2, 3});
    visit->FillDataFiles();
    ASSERT_TRUE(WaitFoldsIdle());
    ASSERT_EQ(visit->DataFiles()->DamagedFiles().size(), 1u);
    EXPECT_EQ(visit->DataFiles()->DamagedFiles()[0].Error,
              QStringLiteral("Журнал записи «0003.d.journal» (клиент VIN1, посещение 2024-03-05) не принят: это не журнал "
                             "записи. Файлы оставлены как есть."));
    EXPECT_EQ(visit->DataFiles()->NewDataFile()->sFileName(), QStringLiteral("0002.d"));
}

// A journal that cannot be folded in stays where it is until it is kept
// aside on request (the technician's choice), never while its recording
// goes on and never over another kept one; a new recording of the same
// data file keeps it aside by itself.
TEST_F(RecordingJournal, ARefusedJournalIsKeptAsideUnderANameOfItsOwn) {
    const QString dataFile = fStorage + QStringLiteral("0001.d");
    const QString journalFile = TRecordingJournal::FileNameOf(dataFile);
    TRecording recording;
    recording.RecordUpTo(3);
    WriteDataFile(dataFile, recording, 3, QString());
    // Another recording's journal beside the file.
    const auto leaveAnother = [&] {
        TRecordingJournal other(Options(dataFile, recording.Items(), nullptr, TBytes{'o', 't', 'h'}));
        ASSERT_TRUE(other.StepNow());
    };
    leaveAnother();
    const TBytes refused = ReadFileBytes(journalFile);
    ASSERT_EQ(RecoverRecording(journalFile), TJournalRecovery::jrDamaged);
    EXPECT_EQ(ReadFileBytes(journalFile), refused);

    {
        TRecordingJournal live(Options(fStorage + QStringLiteral("0002.d"), recording.Items()));
        ASSERT_TRUE(live.StepNow());
        QString why;
        EXPECT_TRUE(KeepJournalAside(TRecordingJournal::FileNameOf(fStorage + QStringLiteral("0002.d")), &why).isEmpty());
        EXPECT_EQ(why, QStringLiteral("запись ещё идёт"));
    }
    EXPECT_EQ(KeepJournalAside(journalFile), journalFile + QStringLiteral(".damaged"));
    EXPECT_FALSE(PathEntryExists(journalFile));
    EXPECT_EQ(ReadFileBytes(journalFile + QStringLiteral(".damaged")), refused);

    // A new recording of the file meets another refused journal in its way.
    recording.RecordUpTo(4);
    leaveAnother();
    const TBytes second = ReadFileBytes(journalFile);
    TRecordingJournal next(Options(dataFile, recording.Items(12, 12), nullptr, TBytes{'n', 'e', 'w'}));
    recording.RecordUpTo(5);
    EXPECT_TRUE(next.StepNow()) << next.Error().toStdString();
    EXPECT_EQ(ReadFileBytes(journalFile + QStringLiteral(".damaged")), refused);
    EXPECT_EQ(ReadFileBytes(journalFile + QStringLiteral(".damaged-2")), second);
}

// A listing's folds tell how far they have come, in journal bytes of all
// there are to read, up to the whole.
TEST_F(RecordingJournal, FoldsReportTheirProgress) {
    TRecording recording;
    std::vector<int64_t> sizes;
    for (const char* name : {"0001.d", "0002.d"}) {
        TRecordingJournal journal(Options(fStorage + QString::fromLatin1(name), recording.Items()));
        for (int32_t records = 1; records <= 200; ++records) {
            recording.RecordUpTo(records + (name[3] == '2' ? 200 : 0));
            ASSERT_TRUE(journal.StepNow());
        }
        sizes.push_back(QFileInfo(TRecordingJournal::FileNameOf(fStorage + QString::fromLatin1(name))).size());
    }
    std::vector<std::pair<int64_t, int64_t>> heard;
    TJournalLimits limits;
    limits.ReadStepBytes = 1024;
    RecoverRecordings(fStorage, [&](int64_t aDone, int64_t aTotal) { heard.emplace_back(aDone, aTotal); }, limits);
    ASSERT_GT(heard.size(), 4u);
    for (size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].second, sizes[0] + sizes[1]);
        if (i > 0) {
            EXPECT_GE(heard[i].first, heard[i - 1].first);
        }
    }
    EXPECT_EQ(heard.back().first, sizes[0] + sizes[1]);
}

// A journal left behind that a listing is folding this moment (it holds it
// locked) is not replaced by a new recording's journal: the new one waits a
// step, then folds it in and goes on.
TEST_F(RecordingJournal, AJournalThatAListingHoldsIsNotReplaced) {
    const QString dataFile = fStorage + QStringLiteral("0001.d");
    const QString journalFile = TRecordingJournal::FileNameOf(dataFile);
    TRecording recording;
    recording.RecordUpTo(3);
    {
        TRecordingJournal left(Options(dataFile, recording.Items()));
        ASSERT_TRUE(left.StepNow());
    }
    const TBytes leftBehind = ReadFileBytes(journalFile);
    const int listing = ::open(journalFile.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(listing, 0);
    ASSERT_EQ(::flock(listing, LOCK_EX | LOCK_NB), 0);

    recording.RecordUpTo(5);
    auto next = std::make_unique<TRecordingJournal>(Options(dataFile, recording.Items()));
    EXPECT_FALSE(next->StepNow());
    EXPECT_TRUE(next->Error().isEmpty());
    EXPECT_EQ(ReadFileBytes(journalFile), leftBehind);
    ::close(listing);

    EXPECT_TRUE(next->StepNow());
    next.reset();
    ASSERT_EQ(RecoverRecording(journalFile), TJournalRecovery::jrRecovered);
    EXPECT_EQ(ReadStored(dataFile).Props.TotalCount, 5);
}

// A step that cannot be written (no folder for the journal) is said once,
// and the next one that can be written takes everything since. A history
// emptied under the journal is no longer its recording: the journal keeps
// what it has.
TEST_F(RecordingJournal, AStepThatCannotBeWrittenIsSaidOnceAndCaughtUp) {
    const QString folder = fStorage + QStringLiteral("later/");
    const QString dataFile = folder + QStringLiteral("0001.d");
    TRecording recording;
    QStringList said;
    auto options = Options(dataFile, recording.Items());
    options.OnError = [&](const QString& aText) { said << aText; };
    auto journal = std::make_unique<TRecordingJournal>(options);
    recording.RecordUpTo(2);
    EXPECT_FALSE(journal->StepNow());
    recording.RecordUpTo(3);
    EXPECT_FALSE(journal->StepNow());
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0].startsWith(QStringLiteral("Запись не сохраняется на диск по ходу"))) << said[0].toStdString();
    EXPECT_FALSE(journal->Error().isEmpty());

    QDir().mkpath(folder);
    recording.RecordUpTo(5);
    EXPECT_TRUE(journal->StepNow());
    EXPECT_TRUE(journal->Error().isEmpty());

    recording.Sensor->Clear();
    recording.Sensor->Write(0, {9, 9, 9, 9});
    recording.Parameter->Write(5, {5});
    EXPECT_FALSE(journal->StepNow());
    EXPECT_EQ(said.size(), 1);
    EXPECT_EQ(RecoverRecording(TRecordingJournal::FileNameOf(dataFile)), TJournalRecovery::jrInUse);
    journal.reset();
    ASSERT_EQ(RecoverRecording(TRecordingJournal::FileNameOf(dataFile)), TJournalRecovery::jrRecovered);
    EXPECT_EQ(ReadStored(dataFile).Props.TotalCount, 5);
}

// The disk fills while recording: a step gets part of its frame onto it,
// then no room at all; the journal says once that the disk is full. Once
// room comes back, the next step takes everything since the last whole one,
// and a kill then costs nothing of it: the listing gives back every record.
TEST_F(RecordingJournal, AFullDiskCostsNothingOnceRoomComesBack) {
    const QString dataFile = fStorage + QStringLiteral("0001.d");
    TRecording recording;
    bool full = false;
    size_t room = 0;
    QStringList said;
    auto options = Options(dataFile, recording.Items());
    options.Write = [&](int aHandle, const void* aData, size_t aSize) -> ssize_t {
        if (!full) return ::write(aHandle, aData, aSize);
        if (room == 0) {
            errno = ENOSPC;
            return -1;
        }
        const size_t part = std::min(room, aSize);
        room -= part;
        return ::write(aHandle, aData, part);
    };
    options.OnError = [&](const QString& aText) { said << aText; };
    {
        TRecordingJournal journal(options);
        recording.RecordUpTo(3);
        ASSERT_TRUE(journal.StepNow());
        full = true;
        room = 10;
        recording.RecordUpTo(5);
        EXPECT_FALSE(journal.StepNow());
        recording.RecordUpTo(7);
        EXPECT_FALSE(journal.StepNow());
        ASSERT_EQ(said.size(), 1);
        EXPECT_TRUE(said[0].endsWith(QStringLiteral("на диске нет места"))) << said[0].toStdString();

        full = false;
        recording.RecordUpTo(9);
        EXPECT_TRUE(journal.StepNow());
        recording.RecordUpTo(12);
        EXPECT_TRUE(journal.StepNow());
        // Killed here: nothing is saved whole.
    }
    ASSERT_EQ(RecoverRecording(TRecordingJournal::FileNameOf(dataFile)), TJournalRecovery::jrRecovered);
    const TStored stored = ReadStored(dataFile);
    EXPECT_TRUE(stored.Whole);
    EXPECT_EQ(stored.Props.TotalCount, 12);
    EXPECT_EQ(stored.Sensors.at(0).Data, HistoryBytes(recording.Sensor));
    EXPECT_EQ(stored.Params.at(0).Data, HistoryBytes(recording.Parameter));
}

// However little is read from the file at a time, a journal of many steps,
// damaged in its middle, folds into the same data file and is said the
// same way.
TEST_F(RecordingJournal, ReadInSmallOrLargeStepsItFoldsTheSame) {
    const QString dataFile = fStorage + QStringLiteral("0001.d");
    const QString journalFile = TRecordingJournal::FileNameOf(dataFile);
    TRecording recording;
    int32_t timeMs = 0;
    {
        TRecordingJournal journal(Options(dataFile, recording.Items(), &timeMs));
        for (int32_t records = 1; records <= 300; records += 1 + records % 7) {
            recording.RecordUpTo(records);
            timeMs = records * 250;
            ASSERT_TRUE(journal.StepNow());
        }
    }
    TBytes left = ReadFileBytes(journalFile);
    // A byte inside a step, and the head of another: the reader has to find
    // the next frame by itself.
    left[left.size() / 2] ^= 0x5A;
    const TBytes magic = {'J', 'F', 'R', 'M'};
    const auto head = std::search(left.begin() + static_cast<std::ptrdiff_t>(left.size() * 3 / 4), left.end(), magic.begin(), magic.end());
    ASSERT_NE(head, left.end());
    *head = 'X';
    std::optional<TBytes> first;
    QString firstText;
    for (const int64_t step : {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{7}, int64_t{61}, int64_t{4096}, TJournalLimits().ReadStepBytes}) {
        SCOPED_TRACE(step);
        QFile::remove(dataFile);
        QFile::remove(journalFile + QStringLiteral(".damaged"));
        WriteFileAtomic(journalFile, left);
        TJournalLimits limits;
        limits.ReadStepBytes = step;
        TRecordingNote note;
        ASSERT_EQ(RecoverRecording(journalFile, nullptr, &note, limits), TJournalRecovery::jrRecovered);
        EXPECT_EQ(note.Kind, TRecordingNote::TKind::rnPartly) << note.Text.toStdString();
        const TBytes folded = ReadFileBytes(dataFile);
        if (!first) {
            first = folded;
            firstText = note.Text;
            EXPECT_GT(ReadStored(dataFile).Props.TotalCount, 280);
            continue;
        }
        EXPECT_EQ(folded, *first);
        EXPECT_EQ(note.Text, firstText);
    }
}

namespace {

// The process's address space now, in bytes.
int64_t AddressSpace() {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:")) return line.mid(7).trimmed().split(' ').value(0).toLongLong() << 10;
    return 0;
}

// Folds aJournal in a child process whose address space is limited to
// aLimit (given what it has when it begins); the child says the note on
// its error stream and ends with 0 when the fold ended as aKind.
void FoldWithin(const QString& aJournal, const std::function<int64_t(int64_t aNow)>& aLimit, TRecordingNote::TKind aKind,
                const std::string& aSaid) {
    const auto fold = [&] {
        const rlimit limit{static_cast<rlim_t>(aLimit(AddressSpace())), RLIM_INFINITY};
        ::setrlimit(RLIMIT_AS, &limit);
        TRecordingNote note;
        RecoverRecording(aJournal, nullptr, &note);
        std::fprintf(stderr, "%s: %s\n", note.Caption.toUtf8().constData(), note.Text.toUtf8().constData());
        std::fflush(stderr);
        std::_Exit(note.Kind == aKind ? 0 : 1);
    };
    EXPECT_EXIT(fold(), ::testing::ExitedWithCode(0), aSaid);
}

} // namespace

// A journal the machine has not the memory to fold (here an address-space
// limit well below it) is kept aside and said: no later start runs out of
// memory over it again, until one has the memory, which folds it.
TEST_F(RecordingJournal, AJournalTheMemoryCannotHoldWaitsForAStartThatCan) {
#if defined(DUNEL_ADDRESS_SANITIZER) || defined(DUNEL_THREAD_SANITIZER)
    GTEST_SKIP() << "a sanitizer reserves far more address space than any limit could leave";
#endif
    const QString dataFile = fStorage + QStringLiteral("0001.d");
    const QString journalFile = TRecordingJournal::FileNameOf(dataFile);
    const QString kept = journalFile + QStringLiteral(".nomemory");
    // 96 steps of a history of 1 MiB records: 96 MiB to hold.
    constexpr int32_t kRecordBytes = 1 << 20;
    {
        TJournalHeader header;
        header.DataFileName = QStringLiteral("0001.d");
        header.RecordingID = kRecordingID;
        header.Items = {{false, QStringLiteral("Датчик")}};
        QFile out(journalFile);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        const auto put = [&](const TBytes& aBytes) { out.write(reinterpret_cast<const char*>(aBytes.data()), static_cast<qint64>(aBytes.size())); };
        put(JournalHeaderBytes(header));
        int64_t position = 0;
        for (int32_t step = 0; step < 96; ++step) {
            TBytes piece;
            if (step == 0) piece = {0, 0, 0x00, 0x00, 0x10, 0x00};
            TBytes record(4 + kRecordBytes, static_cast<uint8_t>(step));
            qToLittleEndian<int32_t>(step, record.data());
            piece.insert(piece.end(), record.begin(), record.end());
            put(JournalFrameBytes((step + 1) * 1000, {{0, position, piece.data(), static_cast<int64_t>(piece.size())}}));
            position += static_cast<int64_t>(piece.size());
        }
    }
    // What the process has now, and 48 MiB more.
    FoldWithin(journalFile, [](int64_t aNow) { return aNow + (int64_t{48} << 20); }, TRecordingNote::TKind::rnRefused,
               "Запись не восстановлена: Запись «0001» \\(клиент .*\\) не восстановлена по её журналу: на это не хватило памяти "
               "\\(журнал [0-9]+,[0-9] МБ\\)\\. Журнал сохранён как «0001\\.d\\.journal\\.nomemory»\\. Программа восстановит "
               "запись по нему при запуске, когда памяти будет достаточно\\.");
    EXPECT_FALSE(PathEntryExists(journalFile));
    ASSERT_TRUE(PathEntryExists(kept));
    EXPECT_FALSE(PathEntryExists(dataFile));
    EXPECT_TRUE(KeptJournalText(kept).contains(QStringLiteral("ждёт восстановления: на него не хватило памяти")))
        << KeptJournalText(kept).toStdString();

    // A start without the memory leaves it as it is.
    TRecordingFolds::SetFreeMemory([] { return int64_t{64} << 20; });
    const std::shared_ptr<void> machineMemory(nullptr, [](void*) { TRecordingFolds::SetFreeMemory({}); });
    EXPECT_TRUE(TRecordingFolds::FoldJournals(fStorage, {}, true, [](int64_t, int64_t) {}).empty());
    EXPECT_TRUE(PathEntryExists(kept));
    EXPECT_FALSE(PathEntryExists(dataFile));
    // One with the memory folds it.
    TRecordingFolds::SetFreeMemory({});
    const std::vector<TRecordingNote> notes = TRecordingFolds::FoldJournals(fStorage, {}, true, [](int64_t, int64_t) {});
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].Kind, TRecordingNote::TKind::rnRecovered) << notes[0].Text.toStdString();
    EXPECT_FALSE(PathEntryExists(kept));
    EXPECT_FALSE(PathEntryExists(journalFile));
    EXPECT_EQ(ReadStored(dataFile).Props.TotalCount, 96);
}

// A package of many histories, each holding a few records: the fold takes
// about what they hold, not a block of its own per history, so a journal
// of 65,535 histories of two small records each folds in a process limited
// to 4 GiB of address space (one block of 64 KiB each would need 4.3 GB).
TEST_F(RecordingJournal, AFoldOfManySmallHistoriesTakesWhatTheyHold) {
#if defined(DUNEL_ADDRESS_SANITIZER) || defined(DUNEL_THREAD_SANITIZER)
    GTEST_SKIP() << "a sanitizer reserves far more address space than any limit could leave";
#endif
    constexpr int32_t kHistories = 65535;
    const QString dataFile = fStorage + QStringLiteral("0001.d");
    const QString journalFile = TRecordingJournal::FileNameOf(dataFile);
    {
        TJournalHeader header;
        header.DataFileName = QStringLiteral("0001.d");
        header.RecordingID = kRecordingID;
        for (int32_t i = 0; i < kHistories; ++i) header.Items.push_back({false, QString::number(i)});
        TBytes journal = JournalHeaderBytes(header);
        // Each history's header and first record, then its second record.
        const TBytes first = {0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
        const TBytes second = {1, 0, 0, 0, 5, 6, 7, 8};
        for (const TBytes* piece : {&first, &second}) {
            const int64_t position = piece == &first ? 0 : static_cast<int64_t>(first.size());
            std::vector<TJournalPiece> pieces;
            for (int32_t i = 0; i < kHistories; ++i) pieces.push_back({i, position, piece->data(), static_cast<int64_t>(piece->size())});
            const TBytes frame = JournalFrameBytes(piece == &first ? 250 : 500, pieces);
            journal.insert(journal.end(), frame.begin(), frame.end());
        }
        WriteFileAtomic(journalFile, journal);
    }
    FoldWithin(journalFile, [](int64_t) { return int64_t{4} << 30; }, TRecordingNote::TKind::rnRecovered,
               "Запись восстановлена: .*записей: 2,");
    EXPECT_FALSE(PathEntryExists(journalFile));
    const TStored stored = ReadStored(dataFile);
    EXPECT_EQ(stored.Props.TotalCount, 2);
    ASSERT_EQ(stored.Sensors.size(), static_cast<size_t>(kHistories));
    EXPECT_EQ(stored.Sensors.back().Name, QString::number(kHistories - 1));
    EXPECT_EQ(stored.Sensors.back().Data, (TBytes{0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 1, 0, 0, 0, 5, 6, 7, 8}));
    EXPECT_TRUE(stored.Whole);
}

// What it costs to keep a recording on the disk as it goes, an hour into a
// recording at the demonstration's rate: a pass every 250 ms recording the
// controller's 144-byte data block and the 8-byte time, so 14,400 records
// an hour (about 2.3 MB of histories).
//
// BM_JournalStepAfter/<seconds recorded>: one step of the recording's
// journal (clients/recordingjournal.h) after a second more of records: the
// new records' bytes read under the histories' locks, one frame appended
// and synced to the disk. It runs on the journal's own thread; the main
// thread takes no part.
// BM_FoldAfter/<seconds recorded>: what the next listing of the visit pays
// on the main thread for a recording a crash ended: the journal of one
// frame a second read and checked, folded into a new data file, written
// and synced. It grows with the recording, no faster.
// BM_WholeSaveAfter/<seconds recorded>: what a whole save of the data file
// costs (the histories copied, the streams made, the file written through
// a temporary file and synced): done once when the recording stops, and
// what writing the file anew every second would cost instead of a journal.
// BM_ListingWithFold/<seconds recorded>: a visit listed whose recording of
// the 200-display dashboard a crash ended (its journal only): the listing
// reads the data files' fields, the journal is folded on a thread of the
// pool, and the main thread serves its calls until the recording is in
// the list; its longest stretch without serving is what the window
// holds. BM_ListingFoldedOnTheMainThread: the same fold and the data
// file's read, all on the calling thread, as a listing did before.
//
// Reported: the wall time per step or save (time, ms) and the file's size.

#include "clients/clients.h"
#include "clients/datafiles.h"
#include "clients/recordingfolds.h"
#include "clients/recordingjournal.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/quicklogger.h"
#include "orn/model/historystream.h"
#include "testing/memorylogger.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace dunel;

namespace {

constexpr int kRecordsPerSecond = 4;
constexpr int kBlockSize = 144;

struct TDemoRecording {
    IHistoryPtr Block = std::make_shared<THistoryStream>();
    IHistoryPtr Time = std::make_shared<THistoryStream>();
    int32_t Records = 0;

    void RecordSeconds(int aSeconds) {
        for (int i = 0; i < aSeconds * kRecordsPerSecond; ++i, ++Records) {
            TBytes block(kBlockSize);
            for (int b = 0; b < kBlockSize; ++b) block[b] = static_cast<uint8_t>(Records + b);
            Block->Write(Records, block);
            Time->Write(Records, TBytes(8, static_cast<uint8_t>(Records)));
        }
    }
    std::vector<TJournalItem> Items() const {
        return {{QStringLiteral("Текущие данные"), false, Block, 0}, {QStringLiteral("time"), true, Time, 0}};
    }
};

void BM_JournalStepAfter(benchmark::State& state) {
    QTemporaryDir folder;
    TDemoRecording recording;
    recording.RecordSeconds(static_cast<int>(state.range(0)));
    TRecordingJournalOptions options;
    options.DataFileName = folder.filePath(QStringLiteral("0001.d"));
    options.Items = recording.Items();
    TRecordingJournal journal(options);
    // Everything recorded so far goes in first, outside the time.
    journal.StepNow();
    for (auto _ : state) {
        state.PauseTiming();
        recording.RecordSeconds(1);
        state.ResumeTiming();
        if (!journal.StepNow()) state.SkipWithError(journal.Error().toStdString().c_str());
    }
    state.counters["journal_mb"] = QFileInfo(TRecordingJournal::FileNameOf(options.DataFileName)).size() / 1e6;
}

void BM_FoldAfter(benchmark::State& state) {
    QTemporaryDir folder;
    TDemoRecording recording;
    TRecordingJournalOptions options;
    options.DataFileName = folder.filePath(QStringLiteral("0001.d"));
    options.Items = recording.Items();
    const QString journalFile = TRecordingJournal::FileNameOf(options.DataFileName);
    {
        TRecordingJournal journal(options);
        for (int64_t second = 0; second < state.range(0); ++second) {
            recording.RecordSeconds(1);
            if (!journal.StepNow()) state.SkipWithError(journal.Error().toStdString().c_str());
        }
    }
    const TBytes left = ReadFileBytes(journalFile);
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(options.DataFileName);
        WriteFileAtomic(journalFile, left);
        state.ResumeTiming();
        if (RecoverRecording(journalFile) != TJournalRecovery::jrRecovered) state.SkipWithError("not recovered");
    }
    state.counters["journal_mb"] = static_cast<double>(left.size()) / 1e6;
}

void BM_WholeSaveAfter(benchmark::State& state) {
    QTemporaryDir folder;
    TDemoRecording recording;
    recording.RecordSeconds(static_cast<int>(state.range(0)));
    const QString fileName = folder.filePath(QStringLiteral("0001.d"));
    for (auto _ : state) {
        TDataFile file(std::weak_ptr<IDataFiles>(), folder.path() + u'/');
        file.SetsFileName(QStringLiteral("0001.d"));
        const auto stream = [](const QString& aName, const IHistoryPtr& aHistory) {
            auto out = std::make_unique<TMemoryStream>();
            WriteHistoryRecords(*out, {{aName, aHistory->GetStream()->TakeBytes()}});
            return out.release();
        };
        file.Storage()->SetStream(QStringLiteral("sensors"), stream(QStringLiteral("Текущие данные"), recording.Block), true);
        file.Storage()->SetStream(QStringLiteral("params"), stream(QStringLiteral("time"), recording.Time), true);
        file.BeginUpdate();
        file.SetTotalCount(recording.Records);
        file.EndUpdate(true);
    }
    state.counters["file_mb"] = QFileInfo(fileName).size() / 1e6;
}

// ---- listing a visit whose recording a crash ended -------------------------------------------

// The 200-display dashboard's rate: a 400-byte block and the 8-byte time
// eight times a second (about 3.3 KB a second, 94 MB in 8 hours).
constexpr int kDashboardRecordsPerSecond = 8;
constexpr int kDashboardBlockSize = 400;

// A client folder whose one visit holds the journal of aSeconds of the
// dashboard's recording that a crash ended, nothing saved whole; the
// journal's bytes, to lay it there again.
struct TCrashedVisit {
    QTemporaryDir Root;
    QString Storage = Root.filePath(QStringLiteral("storage")) + u'/';
    QString Folder;
    TBytes Journal;

    explicit TCrashedVisit(int64_t aSeconds) {
        QDir().mkpath(Storage);
        {
            const auto clients = TClients::Create(Storage);
            Folder = clients->NewClient(QStringLiteral("VIN1"), QStringLiteral("SN1"), false)->CreateVisit(EncodeDate(2024, 3, 5))->Folder();
        }
        auto block = std::make_shared<THistoryStream>();
        auto time = std::make_shared<THistoryStream>();
        TRecordingJournalOptions options;
        options.DataFileName = Folder + QStringLiteral("0001.d");
        options.Items = {{QStringLiteral("Текущие данные"), false, block, 0}, {QStringLiteral("time"), true, time, 0}};
        TRecordingJournal journal(options);
        int32_t record = 0;
        TBytes bytes(kDashboardBlockSize);
        // A step a minute: the fold's cost is the bytes, whatever the steps.
        for (int64_t second = 0; second < aSeconds; ++second) {
            for (int i = 0; i < kDashboardRecordsPerSecond; ++i, ++record) {
                for (int b = 0; b < kDashboardBlockSize; ++b) bytes[b] = static_cast<uint8_t>(record + b);
                block->Write(record, bytes);
                time->Write(record, TBytes(8, static_cast<uint8_t>(record)));
            }
            if (second % 60 == 59 || second + 1 == aSeconds) journal.StepNow();
        }
        Journal = ReadFileBytes(TRecordingJournal::FileNameOf(options.DataFileName));
    }
    void Crash() const {
        QFile::remove(Folder + QStringLiteral("0001.d"));
        WriteFileAtomic(Folder + QStringLiteral("0001.d.journal"), Journal);
    }
};

// BM_ListingWithFold/<seconds recorded>: a visit listed as a screen lists
// it (its data files, then what the fold of the journal brings), the main
// thread serving its calls until the fold has ended. Reported: the main
// thread's longest stretch without serving (listing_ms: the listing call;
// longest_ms: the longest of it and each call served), and the wall time
// until the recording is in its list (fold_ms).
void BM_ListingWithFold(benchmark::State& state) {
    // The program's log takes the notes; here they go nowhere.
    RegisterLogger(std::make_shared<TLyxQuickLogger>(std::make_shared<TNullLogBackend>()));
    const TCrashedVisit visit(state.range(0));
    double longest = 0;
    double listing = 0;
    double fold = 0;
    for (auto _ : state) {
        state.PauseTiming();
        visit.Crash();
        const auto clients = TClients::Create(visit.Storage);
        const IVisitPtr listed = clients->FindClientByClientID(QStringLiteral("VIN1"))->Visits()->GetItems(0);
        state.ResumeTiming();
        QElapsedTimer wall;
        wall.start();
        listed->DataFiles();
        double stretch = wall.nsecsElapsed() / 1e6;
        listing = std::max(listing, stretch);
        while (!TRecordingFolds::Instance().Idle()) {
            MainThread().WaitServing([] { return false; }, 1);
            QElapsedTimer step;
            step.start();
            MainThread().ProcessPending();
            stretch = std::max(stretch, step.nsecsElapsed() / 1e6);
        }
        fold = std::max(fold, wall.nsecsElapsed() / 1e6);
        longest = std::max(longest, stretch);
        if (listed->DataFiles()->Count() != 1) state.SkipWithError("not folded");
    }
    state.counters["listing_ms"] = listing;
    state.counters["longest_ms"] = longest;
    state.counters["fold_ms"] = fold;
    state.counters["journal_mb"] = static_cast<double>(visit.Journal.size()) / 1e6;
}

// BM_ListingFoldedOnTheMainThread/<seconds recorded>: what the same listing
// cost the main thread when it folded the journal itself and read every
// data file whole (the way before): one stretch.
void BM_ListingFoldedOnTheMainThread(benchmark::State& state) {
    const TCrashedVisit visit(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        visit.Crash();
        state.ResumeTiming();
        RecoverRecordings(visit.Folder);
        LoadStorageFile(visit.Folder + QStringLiteral("0001.d"));
    }
    state.counters["journal_mb"] = static_cast<double>(visit.Journal.size()) / 1e6;
}

BENCHMARK(BM_ListingWithFold)->Arg(3600)->Arg(8 * 3600)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListingFoldedOnTheMainThread)->Arg(3600)->Arg(8 * 3600)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_JournalStepAfter)->Arg(1)->Arg(600)->Arg(3600)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FoldAfter)->Arg(60)->Arg(600)->Arg(3600)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholeSaveAfter)->Arg(1)->Arg(600)->Arg(3600)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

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
//
// Reported: the wall time per step or save (time, ms) and the file's size.

#include "clients/datafiles.h"
#include "clients/recordingjournal.h"
#include "orn/model/historystream.h"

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

BENCHMARK(BM_JournalStepAfter)->Arg(1)->Arg(600)->Arg(3600)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FoldAfter)->Arg(60)->Arg(600)->Arg(3600)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholeSaveAfter)->Arg(1)->Arg(600)->Arg(3600)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

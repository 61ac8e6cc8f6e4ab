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
// BM_ListingWithFold/<seconds recorded>: a visit listed whose recording of
// the 200-display dashboard a crash ended (its journal only): the listing
// reads the data files' fields, the journal is folded on a thread of the
// pool, and the main thread serves its calls until the recording is in
// the list; its longest stretch without serving is what the window
// holds. BM_ListingWithNearHeadsFold/<MiB>: the same with a journal of a
// few steps and <MiB> of near-heads between them (as BM_FoldHostile/0).
// BM_ListingFoldedOnTheMainThread: the same fold and the data file's read,
// all on the calling thread, as a listing did before.
// BM_FoldDashboard/<hours>: the journal a crash leaves after <hours> of
// the 200-display dashboard's recording (its 400-byte sensor and the
// 8-byte time, 8 passes a second, one frame a second: about 94 MB of
// journal in 8 hours, as measured on the program; 160 hours come near the
// read bound of 2 GiB), folded into a new data file: read and checked,
// folded, written and synced.
// BM_FoldDashboardOnto/<hours>: the journal of an hour more of that
// recording folded into the data file of its first <hours>.
// BM_FoldHostile/<kind>/<MiB>: a journal of a few steps with <MiB> of
// hostile bytes between them: near-heads (kind 0: "JFRM" every 16 bytes
// whose head check fails) or forged heads (kind 1: a head whose own check
// holds every 64 bytes, each claiming a payload of 1 MiB that fails its
// checksum). Time grows with the bytes, whatever they hold.
// BM_FoldManyHistories/<histories>: a journal of a package of that many
// histories, two steps of one small record each (65,535 histories: 3.7 MB
// of journal), folded into a new data file; besides the resident memory,
// the address space the fold takes (address_mb: the peak of the process's
// address space less what it held before the fold, in the child) and
// whether it folds in a process limited to 4 GiB of it (fits_4gib).
//
// Reported: the wall time per step or save (time, ms) and the file's size;
// for the folds also the bytes of journal per second, the peak of the
// resident memory above what it was before the fold (peak_mb, measured in a
// child process of the fold's own), the data file written (file_mb) and
// the peak against it (peak_per_file, beyond_file_mb).

#include "clients/clients.h"
#include "clients/datafiles.h"
#include "clients/journalformat.h"
#include "clients/recordingfolds.h"
#include "clients/recordingjournal.h"
#include "foundation/mainthread.h"
#include "foundation/quicklogger.h"
#include "orn/model/historystream.h"
#include "testing/memorylogger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <benchmark/benchmark.h>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

// ---- folds of large and hostile journals ------------------------------------------------

constexpr int kDashboardPasses = 8;     // a second
constexpr int kDashboardSensor = 400;   // bytes of the sensor's block

// A journal made with the program's own frame writer, straight to a file
// (the writer's steps would sync every frame).
class TJournalFile {
public:
    explicit TJournalFile(const QString& aFileName) : fFile(aFileName) { fFile.open(QIODevice::WriteOnly); }
    void Put(const TBytes& aBytes) { fFile.write(reinterpret_cast<const char*>(aBytes.data()), static_cast<qint64>(aBytes.size())); }
    void Put(const QByteArray& aBytes) { fFile.write(aBytes); }

private:
    QFile fFile;
};

TJournalHeader DashboardHeader() {
    TJournalHeader header;
    header.DataFileName = QStringLiteral("0001.d");
    header.RecordingID = {1, 2, 3, 4};
    header.Props.FirmwareID = QStringLiteral("FW200");
    header.Items = {{false, QStringLiteral("Текущие данные")}, {true, QStringLiteral("time")}};
    return header;
}

// A history's header (fixed-size records of aSize bytes) and then aCount
// records from data index aFirst on.
void PutRecords(TBytes& aOut, bool aHeader, int32_t aFirst, int aCount, int aSize) {
    if (aHeader) {
        aOut.insert(aOut.end(), {0, 0});
        uint8_t size[4];
        qToLittleEndian<int32_t>(aSize, size);
        aOut.insert(aOut.end(), size, size + 4);
    }
    for (int i = 0; i < aCount; ++i) {
        uint8_t index[4];
        qToLittleEndian<int32_t>(aFirst + i, index);
        aOut.insert(aOut.end(), index, index + 4);
        for (int b = 0; b < aSize; ++b) aOut.push_back(static_cast<uint8_t>(aFirst + i + b));
    }
}

// The frame of the dashboard's recording's second aSecond; aPositions: where
// each history stands in the writer's stream, moved on.
TBytes DashboardFrame(int64_t aSecond, int64_t (&aPositions)[2]) {
    TBytes block;
    TBytes time;
    const auto first = static_cast<int32_t>(aSecond * kDashboardPasses);
    PutRecords(block, aSecond == 0, first, kDashboardPasses, kDashboardSensor);
    PutRecords(time, aSecond == 0, first, kDashboardPasses, 8);
    const std::vector<TJournalPiece> pieces = {{0, aPositions[0], block.data(), static_cast<int64_t>(block.size())},
                                               {1, aPositions[1], time.data(), static_cast<int64_t>(time.size())}};
    aPositions[0] += static_cast<int64_t>(block.size());
    aPositions[1] += static_cast<int64_t>(time.size());
    return JournalFrameBytes(static_cast<int32_t>(aSecond * 1000 + 1000), pieces);
}

// <seconds> of the dashboard's recording, one frame a second, from the
// second aFrom on (what the data file holds of the seconds before).
void WriteDashboardJournal(const QString& aFileName, int64_t aSeconds, int64_t aFrom = 0) {
    TJournalFile out(aFileName);
    out.Put(JournalHeaderBytes(DashboardHeader()));
    // Each history's header, then its records of the seconds before.
    int64_t positions[2] = {aFrom > 0 ? 6 + aFrom * kDashboardPasses * (4 + kDashboardSensor) : 0,
                            aFrom > 0 ? 6 + aFrom * kDashboardPasses * (4 + 8) : 0};
    for (int64_t second = aFrom; second < aFrom + aSeconds; ++second) out.Put(DashboardFrame(second, positions));
}

// Three steps, <bytes> of hostile bytes, three more steps.
void WriteHostileJournal(const QString& aFileName, int aKind, int64_t aBytes) {
    TJournalFile out(aFileName);
    out.Put(JournalHeaderBytes(DashboardHeader()));
    int64_t positions[2] = {0, 0};
    for (int64_t second = 0; second < 3; ++second) out.Put(DashboardFrame(second, positions));
    QByteArray hostile;
    hostile.reserve(static_cast<qsizetype>(aBytes));
    uint32_t x = 12345;
    while (hostile.size() < aBytes) {
        const qsizetype at = hostile.size();
        hostile.append("JFRM", 4);
        if (aKind == 0) {
            // Head bytes whose check fails.
            for (int i = 0; i < 12; ++i) hostile.append(static_cast<char>((x = x * 1103515245 + 12345) >> 16));
            continue;
        }
        // A head whose own check holds, of a payload of 1 MiB that fails.
        char length[4];
        qToLittleEndian<uint32_t>(1u << 20, length);
        hostile.append(length, 4);
        for (int i = 0; i < 8; ++i) hostile.append(static_cast<char>((x = x * 1103515245 + 12345) >> 16));
        hostile.append(QCryptographicHash::hash(hostile.mid(at, 16), QCryptographicHash::Sha256).left(4));
        // A payload head of no pieces, so only its checksum refuses it.
        hostile.append(QByteArray(4, '\x01'));
        hostile.append(QByteArray(4, '\0'));
        hostile.append(QByteArray(64 - 28, '\x5A'));
    }
    hostile.truncate(static_cast<qsizetype>(aBytes));
    out.Put(hostile);
    for (int64_t second = 3; second < 6; ++second) out.Put(DashboardFrame(second, positions));
}

int64_t StatusKiB(const char* aField) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(aField)) return line.mid(static_cast<qsizetype>(std::strlen(aField))).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// What one fold took, measured in a process of its own.
struct TFoldMeasure {
    bool Done = false;
    bool Refused = false;
    int64_t PeakKiB = 0; // the resident memory's peak above what the process held before the fold
    int32_t Records = 0;
    bool KeptAside = false;
    int64_t AddressKiB = 0; // the address space's peak above what the process held before the fold
};

// Folds aJournal in a child process, whose memory is the fold's own: the
// kernel's high-water mark of its resident memory (VmHWM, reset through
// clear_refs before the fold) less what it held when the fold began.
TFoldMeasure FoldInAChild(const QString& aJournal, int64_t aAddressLimit = 0) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (aAddressLimit > 0) {
            const rlimit limit{static_cast<rlim_t>(aAddressLimit), RLIM_INFINITY};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly)) clear.write("5");
        clear.close();
        const int64_t before = StatusKiB("VmRSS:");
        const int64_t addressBefore = StatusKiB("VmSize:");
        TRecordingNote note;
        const TJournalRecovery result = RecoverRecording(aJournal, nullptr, &note);
        const TFoldMeasure measure{true,
                                   result == TJournalRecovery::jrDamaged,
                                   StatusKiB("VmHWM:") - before,
                                   note.Records,
                                   !note.KeptAs.isEmpty(),
                                   StatusKiB("VmPeak:") - addressBefore};
        const ssize_t written = ::write(fds[1], &measure, sizeof measure);
        ::_exit(written == static_cast<ssize_t>(sizeof measure) ? 0 : 1);
    }
    ::close(fds[1]);
    TFoldMeasure measure;
    if (child < 0 || ::read(fds[0], &measure, sizeof measure) != static_cast<ssize_t>(sizeof measure)) measure = {};
    ::close(fds[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return measure;
}

// Folds the journal aMaster (kept: each round folds a link to it) into a
// new data file every round, or into the data file aBase when given (a
// fold replaces the file: the link keeps it as it was), each in a child
// process (FoldInAChild).
void FoldRounds(benchmark::State& state, const QString& aFolder, const QString& aMaster, const QString& aBase = QString()) {
    // A journal kept aside is logged.
    RegisterLogger(std::make_shared<TLyxQuickLogger>(std::make_shared<TNullLogBackend>()));
    const QString journal = aFolder + QStringLiteral("/0001.d.journal");
    const QString dataFile = aFolder + QStringLiteral("/0001.d");
    const int64_t bytes = QFileInfo(aMaster).size();
    int64_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(dataFile);
        QFile::remove(journal + QStringLiteral(".damaged"));
        if (::link(QFile::encodeName(aMaster).constData(), QFile::encodeName(journal).constData()) != 0 ||
            (!aBase.isEmpty() && ::link(QFile::encodeName(aBase).constData(), QFile::encodeName(dataFile).constData()) != 0))
            state.SkipWithError("no link");
        state.ResumeTiming();
        const TFoldMeasure measure = FoldInAChild(journal);
        if (!measure.Done || measure.Refused) state.SkipWithError("not folded");
        state.counters["records"] = measure.Records;
        state.counters["kept_aside"] = measure.KeptAside ? 1 : 0;
        peak = std::max(peak, measure.PeakKiB);
    }
    const double fileMB = static_cast<double>(QFileInfo(dataFile).size()) / 1e6;
    const double peakMB = static_cast<double>(peak) * 1024 / 1e6;
    state.SetBytesProcessed(bytes * static_cast<int64_t>(state.iterations()));
    state.counters["journal_mb"] = static_cast<double>(bytes) / 1e6;
    state.counters["file_mb"] = fileMB;
    state.counters["peak_mb"] = peakMB;
    // The peak against the data file written, and what it holds beyond it.
    state.counters["peak_per_file"] = fileMB > 0 ? peakMB / fileMB : 0;
    state.counters["beyond_file_mb"] = peakMB - fileMB;
}

void BM_FoldDashboard(benchmark::State& state) {
    QTemporaryDir folder;
    const QString master = folder.filePath(QStringLiteral("master"));
    WriteDashboardJournal(master, state.range(0) * 3600);
    FoldRounds(state, folder.path(), master);
}

// The journal of an hour more of the dashboard's recording, folded into
// the data file of its first <hours> (saved whole when the recording was
// stopped, then recorded on).
void BM_FoldDashboardOnto(benchmark::State& state) {
    RegisterLogger(std::make_shared<TLyxQuickLogger>(std::make_shared<TNullLogBackend>()));
    QTemporaryDir folder;
    const QString master = folder.filePath(QStringLiteral("master"));
    const QString base = folder.filePath(QStringLiteral("base"));
    const QString dataFile = folder.filePath(QStringLiteral("0001.d"));
    const QString journal = folder.filePath(QStringLiteral("0001.d.journal"));
    WriteDashboardJournal(journal, state.range(0) * 3600);
    if (!FoldInAChild(journal).Done || ::link(QFile::encodeName(dataFile).constData(), QFile::encodeName(base).constData()) != 0)
        state.SkipWithError("no data file");
    WriteDashboardJournal(master, 3600, state.range(0) * 3600);
    FoldRounds(state, folder.path(), master, base);
}

void BM_FoldHostile(benchmark::State& state) {
    QTemporaryDir folder;
    const QString master = folder.filePath(QStringLiteral("master"));
    WriteHostileJournal(master, static_cast<int>(state.range(0)), state.range(1) << 20);
    FoldRounds(state, folder.path(), master);
}

// Two steps of a package of aHistories histories, each bringing every
// history one record of 2 bytes (the first its header too).
void WriteManyHistoriesJournal(const QString& aFileName, int32_t aHistories) {
    TJournalFile out(aFileName);
    TJournalHeader header;
    header.DataFileName = QStringLiteral("0001.d");
    header.RecordingID = {'m', 'a', 'n', 'y'};
    for (int32_t i = 0; i < aHistories; ++i) header.Items.push_back({false, QString::number(i)});
    out.Put(JournalHeaderBytes(header));
    const TBytes first = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 2};
    const TBytes second = {1, 0, 0, 0, 3, 4};
    for (const TBytes* step : {&first, &second}) {
        const int64_t position = step == &first ? 0 : static_cast<int64_t>(first.size());
        std::vector<TJournalPiece> pieces;
        for (int32_t i = 0; i < aHistories; ++i) pieces.push_back({i, position, step->data(), static_cast<int64_t>(step->size())});
        out.Put(JournalFrameBytes(step == &first ? 250 : 500, pieces));
    }
}

void BM_FoldManyHistories(benchmark::State& state) {
    RegisterLogger(std::make_shared<TLyxQuickLogger>(std::make_shared<TNullLogBackend>()));
    QTemporaryDir folder;
    const QString master = folder.filePath(QStringLiteral("master"));
    const QString journal = folder.filePath(QStringLiteral("0001.d.journal"));
    const QString dataFile = folder.filePath(QStringLiteral("0001.d"));
    WriteManyHistoriesJournal(master, static_cast<int32_t>(state.range(0)));
    const auto lay = [&] {
        QFile::remove(dataFile);
        QFile::remove(journal);
        QFile::remove(journal + QStringLiteral(".damaged"));
        return ::link(QFile::encodeName(master).constData(), QFile::encodeName(journal).constData()) == 0;
    };
    TFoldMeasure measure;
    for (auto _ : state) {
        state.PauseTiming();
        if (!lay()) state.SkipWithError("no link");
        state.ResumeTiming();
        measure = FoldInAChild(journal);
        if (!measure.Done || measure.Refused) state.SkipWithError("not folded");
    }
    if (!lay()) state.SkipWithError("no link");
    const TFoldMeasure limited = FoldInAChild(journal, int64_t{4} << 30);
    state.counters["histories"] = static_cast<double>(state.range(0));
    state.counters["journal_mb"] = static_cast<double>(QFileInfo(master).size()) / 1e6;
    state.counters["records"] = measure.Records;
    state.counters["peak_mb"] = static_cast<double>(measure.PeakKiB) * 1024 / 1e6;
    state.counters["address_mb"] = static_cast<double>(measure.AddressKiB) * 1024 / 1e6;
    state.counters["fits_4gib"] = limited.Done && !limited.Refused ? 1 : 0;
}

// ---- listing a visit whose recording a crash ended -------------------------------------------

// A client folder whose one visit holds the journal that a crash left
// (aWrite writes it), nothing saved whole; the journal's bytes, to lay it
// there again.
struct TCrashedVisit {
    QTemporaryDir Root;
    QString Storage = Root.filePath(QStringLiteral("storage")) + u'/';
    QString Folder;
    TBytes Journal;

    explicit TCrashedVisit(const std::function<void(const QString& aFileName)>& aWrite) {
        QDir().mkpath(Storage);
        {
            const auto clients = TClients::Create(Storage);
            Folder = clients->NewClient(QStringLiteral("VIN1"), QStringLiteral("SN1"), false)->CreateVisit(EncodeDate(2024, 3, 5))->Folder();
        }
        aWrite(Folder + QStringLiteral("0001.d.journal"));
        Journal = ReadFileBytes(Folder + QStringLiteral("0001.d.journal"));
    }
    // aSeconds of the dashboard's recording.
    explicit TCrashedVisit(int64_t aSeconds)
        : TCrashedVisit([aSeconds](const QString& aFileName) { WriteDashboardJournal(aFileName, aSeconds); }) {}
    void Crash() const {
        QFile::remove(Folder + QStringLiteral("0001.d"));
        WriteFileAtomic(Folder + QStringLiteral("0001.d.journal"), Journal);
    }
};

// Lists the visit as a screen does while its journal is folded, round
// after round.
void ListingRounds(benchmark::State& state, const TCrashedVisit& visit) {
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

void BM_ListingWithFold(benchmark::State& state) {
    // The program's log takes the notes; here they go nowhere.
    RegisterLogger(std::make_shared<TLyxQuickLogger>(std::make_shared<TNullLogBackend>()));
    ListingRounds(state, TCrashedVisit(state.range(0)));
}

// The same with a journal of near-heads (<MiB> of them between its third and
// fourth steps).
void BM_ListingWithNearHeadsFold(benchmark::State& state) {
    RegisterLogger(std::make_shared<TLyxQuickLogger>(std::make_shared<TNullLogBackend>()));
    ListingRounds(state, TCrashedVisit([&](const QString& aFileName) { WriteHostileJournal(aFileName, 0, state.range(0) << 20); }));
}

void BM_ListingFoldedOnTheMainThread(benchmark::State& state) {
    RegisterLogger(std::make_shared<TLyxQuickLogger>(std::make_shared<TNullLogBackend>()));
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

BENCHMARK(BM_ListingWithFold)->Arg(3600)->Arg(8 * 3600)->Arg(43 * 3600)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListingWithNearHeadsFold)->Arg(16)->Arg(64)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListingFoldedOnTheMainThread)->Arg(3600)->Arg(8 * 3600)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_FoldDashboard)->Arg(1)->Arg(8)->Arg(43)->Arg(160)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FoldDashboardOnto)->Arg(8)->Arg(43)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FoldManyHistories)->Arg(30000)->Arg(65535)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FoldHostile)->Args({0, 4})->Args({0, 16})->Args({0, 64})->Args({1, 4})->Args({1, 16})->Args({1, 64})->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_JournalStepAfter)->Arg(1)->Arg(600)->Arg(3600)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FoldAfter)->Arg(60)->Arg(600)->Arg(3600)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholeSaveAfter)->Arg(1)->Arg(600)->Arg(3600)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

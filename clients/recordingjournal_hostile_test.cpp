// Journals as a client folder copied, restored or synced may hold them:
// FIFOs, links, huge or damaged files, journals of other recordings. Each
// is listed with its visit within a generous time and memory bound; what
// could be kept is kept and what could not is said.

#include "clients/recordingjournal.h"

#include "clients/clientfiles.h"
#include "orn/model/historystream.h"
#include "testing/clientsfixture.h"
#include "testing/watchdog.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <fstream>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

using namespace dunel;

// Named apart: the test sources are compiled together in batches.
namespace hostilejournal {

// ---- journals made byte by byte, apart from the program's writer ----------------------

// Qt's SHA-256, apart from the program's own.
TBytes Digest(const TBytes& aBytes, int aLength) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArrayView(aBytes.data(), static_cast<qsizetype>(aBytes.size())), QCryptographicHash::Sha256);
    return TBytes(digest.begin(), digest.begin() + aLength);
}

TBytes Digest8(const TBytes& aBytes) { return Digest(aBytes, 8); }

void Put(TBytes& aOut, const TBytes& aBytes) { aOut.insert(aOut.end(), aBytes.begin(), aBytes.end()); }

template <typename T>
void PutLE(TBytes& aOut, T aValue) {
    for (size_t i = 0; i < sizeof(T); ++i) aOut.push_back(static_cast<uint8_t>(static_cast<uint64_t>(aValue) >> (8 * i)));
}

void PutStr8(TBytes& aOut, const QString& aText) {
    const QByteArray utf8 = aText.toUtf8();
    aOut.push_back(static_cast<uint8_t>(utf8.size()));
    aOut.insert(aOut.end(), utf8.begin(), utf8.end());
}

void PutStr16(TBytes& aOut, const QString& aText) {
    const QByteArray utf8 = aText.toUtf8();
    PutLE<uint16_t>(aOut, static_cast<uint16_t>(utf8.size()));
    aOut.insert(aOut.end(), utf8.begin(), utf8.end());
}

struct TPieceBytes {
    int32_t Item = 0;
    int64_t Position = 0;
    TBytes Bytes;
};

const TBytes kRecordingA = {'A', 'A', 'A', 'A'};

// A journal's header: of the second version for the data file 0001.d of
// the recording aID, or of the first version.
TBytes JournalHeader(int32_t aItems, int aVersion = 2, const TBytes& aID = kRecordingA) {
    TBytes header;
    if (aVersion >= 2) {
        PutStr8(header, QStringLiteral("0001.d"));
        header.push_back(static_cast<uint8_t>(aID.size()));
        Put(header, aID);
    }
    for (const char* text : {"FW1", "0001", ""}) PutStr16(header, QString::fromUtf8(text));
    PutStr16(header, QStringLiteral("SN=7\r\n"));
    PutLE<int32_t>(header, 0);
    PutLE<int32_t>(header, 0);
    PutLE<int32_t>(header, aItems);
    for (int32_t i = 0; i < aItems; ++i) {
        header.push_back(i % 2);
        PutStr8(header, i == 0 ? QStringLiteral("Датчик") : i == 1 ? QStringLiteral("p") : QStringLiteral("h%1").arg(i));
    }
    TBytes out = {'D', 'U', 'N', 'E', 'L', 'J', 'R', static_cast<uint8_t>('0' + aVersion)};
    PutLE<int32_t>(out, static_cast<int32_t>(header.size()));
    Put(out, header);
    Put(out, Digest8(header));
    return out;
}

// A frame around its payload.
TBytes FrameOf(const TBytes& aPayload, int aVersion = 2) {
    TBytes out = {'J', 'F', 'R', 'M'};
    PutLE<int32_t>(out, static_cast<int32_t>(aPayload.size()));
    Put(out, Digest8(aPayload));
    // The second version checks the frame's head by itself.
    if (aVersion >= 2) Put(out, Digest(out, 4));
    Put(out, aPayload);
    return out;
}

TBytes Frame(int32_t aTimeMs, const std::vector<TPieceBytes>& aPieces, int aVersion = 2) {
    TBytes payload;
    PutLE<int32_t>(payload, aTimeMs);
    PutLE<int32_t>(payload, static_cast<int32_t>(aPieces.size()));
    for (const TPieceBytes& piece : aPieces) {
        PutLE<int32_t>(payload, piece.Item);
        PutLE<int64_t>(payload, piece.Position);
        PutLE<int32_t>(payload, static_cast<int32_t>(piece.Bytes.size()));
        Put(payload, piece.Bytes);
    }
    return FrameOf(payload, aVersion);
}

// A frame of aCount empty pieces of the first item, at its start.
TBytes EmptyPiecesFrame(int32_t aTimeMs, int32_t aCount) {
    TBytes payload(8 + size_t{16} * static_cast<size_t>(aCount), 0);
    for (size_t i = 0; i < 4; ++i) {
        payload[i] = static_cast<uint8_t>(static_cast<uint32_t>(aTimeMs) >> (8 * i));
        payload[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(aCount) >> (8 * i));
    }
    return FrameOf(payload);
}

// A history of records of the data indexes aIndexes, fixed-size (4
// bytes) or carrying sizes.
TBytes History(bool aVariable, const std::vector<int32_t>& aIndexes) {
    THistoryStream history;
    history.SetDataSizeVariable(aVariable);
    for (const int32_t index : aIndexes) history.Append(index, TBytes(aVariable ? 1 + index % 3 : 4, static_cast<uint8_t>(index)));
    return history.GetStream()->TakeBytes();
}

std::vector<int32_t> Range(int32_t aFirst, int32_t aEnd) {
    std::vector<int32_t> indexes;
    for (int32_t i = aFirst; i < aEnd; ++i) indexes.push_back(i);
    return indexes;
}

// Frames of a recording of the two items, one frame per record up to
// aRecords: each piece is what the history gained in that step, at the
// time aTimeOf(records) (250 ms a record unless given).
std::vector<TBytes> RecordingFrames(int32_t aRecords, int aVersion = 2, const std::function<int32_t(int32_t)>& aTimeOf = {}) {
    std::vector<TBytes> frames;
    TBytes sensorHeld;
    TBytes paramHeld;
    for (int32_t r = 1; r <= aRecords; ++r) {
        const TBytes sensor = History(false, Range(0, r));
        const TBytes param = History(true, Range(0, r));
        frames.push_back(Frame(aTimeOf ? aTimeOf(r) : r * 250, {{0, static_cast<int64_t>(sensorHeld.size()), TBytes(sensor.begin() + sensorHeld.size(), sensor.end())},
                                         {1, static_cast<int64_t>(paramHeld.size()), TBytes(param.begin() + paramHeld.size(), param.end())}},
                               aVersion));
        sensorHeld = sensor;
        paramHeld = param;
    }
    return frames;
}

// A record of a fixed-size history (4 bytes) of the data index aIndex.
TBytes FixedRecord(int32_t aIndex) {
    TBytes record;
    PutLE<int32_t>(record, aIndex);
    PutLE<int32_t>(record, aIndex);
    return record;
}

// A history whose records carry their sizes, of 10 bytes but one in ten
// of 9 (its value of one byte): 9.9 bytes a record.
TBytes SizedHistory(int32_t aRecords) {
    THistoryStream history;
    history.SetDataSizeVariable(true);
    for (int32_t i = 0; i < aRecords; ++i) history.Append(i, TBytes(i % 10 == 9 ? 1 : 2, static_cast<uint8_t>(i)));
    return history.GetStream()->TakeBytes();
}

// The pieces of the two items that bring the records from aFrom up to aTo
// (as RecordingFrames makes them).
std::vector<TPieceBytes> RecordPieces(int32_t aFrom, int32_t aTo) {
    std::vector<TPieceBytes> pieces;
    for (const bool variable : {false, true}) {
        const TBytes held = History(variable, Range(0, aFrom));
        const TBytes all = History(variable, Range(0, aTo));
        pieces.push_back({variable ? 1 : 0, static_cast<int64_t>(held.size()), TBytes(all.begin() + held.size(), all.end())});
    }
    return pieces;
}

TBytes Joined(const TBytes& aHeader, const std::vector<TBytes>& aFrames) {
    TBytes out = aHeader;
    for (const TBytes& frame : aFrames) Put(out, frame);
    return out;
}

void WriteBytes(const QString& aFile, const TBytes& aBytes) {
    std::ofstream out(QFile::encodeName(aFile).constData(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(aBytes.data()), static_cast<std::streamsize>(aBytes.size()));
}

// Zeros appended without writing them (a sparse file).
void AppendZeros(const QString& aFile, int64_t aCount) {
    const int64_t size = QFileInfo(aFile).size();
    ASSERT_EQ(::truncate(QFile::encodeName(aFile).constData(), size + aCount), 0);
}

int64_t KiB(const char* aField) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(aField)) return line.mid(static_cast<qsizetype>(std::strlen(aField))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// What the process has read from files so far (/proc/self/io): bytes, or
// read calls; -1 where it cannot be told.
int64_t ReadSoFar(const char* aField) {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith(aField)) return line.mid(static_cast<qsizetype>(std::strlen(aField))).trimmed().toLongLong();
    return -1;
}

// The peak of the resident memory from now on can be read (the kernel
// resets it on request); false where it cannot.
bool ResetPeakMemory() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// ---- the cases ---------------------------------------------------------------------------------

using TKind = TRecordingNote::TKind;

struct TCase {
    const char* Name;
    // Makes the visit's folder aFolder (and aOther, another client's visit).
    std::function<void(const QString& aFolder, const QString& aOther)> Make;
    // The records 0001.d holds afterwards, at least and at most; -1: there
    // is no regular file 0001.d.
    int32_t Records;
    int32_t RecordsAtMost;
    // What the listing says about the journal, and a part of its text.
    TKind Said;
    const char* SaidPart;
    QStringList StayAfter{}; // entries of the folder that are there after the listing
    QStringList GoneAfter{}; // entries of the folder that are not there after it
    int32_t TimeMs = -1;     // the recording's time afterwards; -1: not checked
    // The journal is kept aside as "0001.d.journal.damaged" (it held what
    // the data file lacks), and the note says so; otherwise no such file.
    bool KeptAside = false;
    int64_t LostRecords = -1;     // records said lost; -1: not checked
    int64_t ReadBytesAtMost = -1; // read from files by the listing; -1: not checked
    int64_t ReadCallsAtMost = -1; // reads of files by the listing; -1: not checked
    const char* NotSaid = nullptr; // a part the text must not hold
};

// The records of a regular file, -1 for anything else.
struct TStoredFile {
    int32_t Records = -1;
    int32_t TimeMs = 0;
};

TStoredFile Stored(const QString& aFile) {
    struct stat st {};
    if (::lstat(QFile::encodeName(aFile).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    TDataFileProps props;
    ReadStorageStream(*LoadStorageFileStreams(aFile, {QStringLiteral("props")}), QStringLiteral("props"), aFile,
                      [&](TStream& aS) { ReadDataFileProps(aS, props); });
    return {props.TotalCount, props.TimeMilliSeconds};
}

// 0001.d holding aRecords records of the recording aID (empty: one of its own).
void WriteDataFile(const QString& aFolder, int32_t aRecords) {
    TDataFile file(std::weak_ptr<IDataFiles>(), aFolder);
    file.SetsFileName(QStringLiteral("0001.d"));
    auto sensors = std::make_unique<TMemoryStream>();
    WriteHistoryRecords(*sensors, {{QStringLiteral("Датчик"), History(false, Range(0, aRecords))}});
    auto params = std::make_unique<TMemoryStream>();
    WriteHistoryRecords(*params, {{QStringLiteral("p"), History(true, Range(0, aRecords))}});
    file.Storage()->SetStream(QStringLiteral("sensors"), sensors.release(), true);
    file.Storage()->SetStream(QStringLiteral("params"), params.release(), true);
    file.BeginUpdate();
    file.SetTotalCount(aRecords);
    file.EndUpdate(true);
}

const QString kJournal = QStringLiteral("0001.d.journal");
const QString kKeptAside = QStringLiteral("0001.d.journal.damaged");

// A frame head whose own check holds, of a payload of aLength that is not there.
TBytes ForgedHead(uint32_t aLength) {
    TBytes head = {'J', 'F', 'R', 'M'};
    PutLE<uint32_t>(head, aLength);
    for (uint8_t b : {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}) head.push_back(b);
    Put(head, Digest(head, 4));
    return head;
}

// aBytes of "JFRM" every 16 bytes, each followed by bytes its head check refuses.
TBytes NearHeads(int64_t aBytes) {
    TBytes out;
    out.reserve(static_cast<size_t>(aBytes));
    while (static_cast<int64_t>(out.size()) + 16 <= aBytes) {
        Put(out, {'J', 'F', 'R', 'M', 0x10, 0, 0, 0});
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(out.size()));
    }
    return out;
}

// A data file's fields: aRecords records, a second long.
TBytes DataFileProps(int32_t aRecords) {
    TBytes props;
    for (const char* text : {"FW1", "0001", "", ""}) PutStr16(props, QString::fromUtf8(text));
    PutLE<int32_t>(props, 1000);
    PutLE<int32_t>(props, aRecords);
    return props;
}

// 0001.d of another recording (identity "BBBB") and aRecords records in its
// fields, whose stream "params" is aHole bytes of a hole in the file (a
// large data file, stored sparse), before its stream "recording".
void WriteLargeDataFile(const QString& aFolder, int32_t aRecords, int64_t aHole) {
    const TBytes props = DataFileProps(aRecords);
    TBytes head;
    PutLE<uint16_t>(head, 4);
    PutStr8(head, QStringLiteral("props"));
    PutLE<uint32_t>(head, static_cast<uint32_t>(props.size()));
    Put(head, props);
    PutStr8(head, QStringLiteral("params"));
    PutLE<uint32_t>(head, static_cast<uint32_t>(aHole));
    TBytes tail;
    PutStr8(tail, QStringLiteral("recording"));
    PutLE<uint32_t>(tail, 4);
    Put(tail, {'B', 'B', 'B', 'B'});
    PutStr8(tail, QStringLiteral("sensors"));
    PutLE<uint32_t>(tail, 0);
    QFile file(aFolder + QStringLiteral("0001.d"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(head.data()), static_cast<qint64>(head.size()));
    ASSERT_TRUE(file.seek(static_cast<qint64>(head.size()) + aHole));
    file.write(reinterpret_cast<const char*>(tail.data()), static_cast<qint64>(tail.size()));
}

void WriteJournal(const QString& aFolder, const TBytes& aBytes) { WriteBytes(aFolder + kJournal, aBytes); }

// 0001.d of the recording "AAAA" and aRecords records in its fields, whose
// stream "sensors" is aSensors as it stands.
void WriteDataFileOf(const QString& aFolder, int32_t aRecords, const TBytes& aSensors) {
    TBytes file;
    PutLE<uint16_t>(file, 4);
    for (const auto& [name, content] : std::vector<std::pair<QString, TBytes>>{{QStringLiteral("props"), DataFileProps(aRecords)},
                                                                              {QStringLiteral("recording"), kRecordingA},
                                                                              {QStringLiteral("sensors"), aSensors},
                                                                              {QStringLiteral("params"), {}}}) {
        PutStr8(file, name);
        PutLE<uint32_t>(file, static_cast<uint32_t>(content.size()));
        Put(file, content);
    }
    WriteBytes(aFolder + QStringLiteral("0001.d"), file);
}

const std::vector<TCase>& Cases() {
    static const bool root = ::geteuid() == 0;
    static const std::vector<TCase> cases = {
        {"FifoAsJournal",
         [](const QString& aF, const QString&) { ASSERT_EQ(::mkfifo(QFile::encodeName(aF + kJournal).constData(), 0600), 0); },
         -1, -1, TKind::rnRefused, "не принят: это не обычный файл", {kJournal}},
        {"FifoAsDataFile",
         [](const QString& aF, const QString&) {
             WriteJournal(aF, Joined(JournalHeader(2), RecordingFrames(3)));
             ASSERT_EQ(::mkfifo(QFile::encodeName(aF + "0001.d").constData(), 0600), 0);
         },
         -1, -1, TKind::rnRefused, "файл данных «0001.d» не прочитан (Не удалось открыть файл", {kJournal, "0001.d"}},
        {"LinkToDevZero",
         [](const QString& aF, const QString&) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), aF + kJournal)); },
         -1, -1, TKind::rnRefused, "не принят: это ссылка, а не файл", {kJournal}},
        {"TwoGBOfZeros",
         [](const QString& aF, const QString&) {
             WriteJournal(aF, {});
             AppendZeros(aF + kJournal, int64_t{2} << 30);
         },
         -1, -1, TKind::rnRefused, "не принят: это не журнал записи", {kJournal}},
        {"AJournalThenZeros",
         [](const QString& aF, const QString&) {
             WriteJournal(aF, Joined(JournalHeader(2), RecordingFrames(5)));
             AppendZeros(aF + kJournal, int64_t{1536} << 20);
         },
         5, 5, TKind::rnPartly, "записей: 5, время записи: 1,3 с. Часть записи потеряна: повреждён конец журнала: ", {}, {kJournal}, 1250,
         true},
        {"FourMillionPieces",
         [](const QString& aF, const QString&) {
             std::vector<TBytes> frames = RecordingFrames(3);
             frames.push_back(EmptyPiecesFrame(1000, 4000000));
             WriteJournal(aF, Joined(JournalHeader(2), frames));
         },
         3, 3, TKind::rnPartly, "Часть записи потеряна: повреждён конец журнала: 64\u00A0000\u00A0028 байт (после 0,8 с от начала записи).", {},
         {kJournal}, 750, true},
        {"ThreeHundredThousandItems",
         [](const QString& aF, const QString&) { WriteJournal(aF, Joined(JournalHeader(300000), RecordingFrames(2))); },
         -1, -1, TKind::rnRefused, "не принят: в журнале 300\u00A0000 историй, а можно не больше 65\u00A0535", {kJournal}},
        {"DataIndexAtTheTopOfItsRange",
         [](const QString& aF, const QString&) {
             WriteJournal(aF, Joined(JournalHeader(2), {Frame(250, {{0, 0, History(false, {0, 1, 2147483647})}})}));
         },
         3, 3, TKind::rnRecovered, "записей: 3,", {}, {kJournal}},
        {"DataIndexOfTwoBillion",
         [](const QString& aF, const QString&) {
             WriteJournal(aF, Joined(JournalHeader(2), {Frame(250, {{0, 0, History(false, {0, 2000000000})}})}));
         },
         2, 2, TKind::rnRecovered, "записей: 2,", {}, {kJournal}},
        {"ForgedChecksums",
         [](const QString& aF, const QString&) {
             // Bytes that no recording wrote, under checksums that hold.
             TBytes noise(1 << 20);
             uint32_t x = 12345;
             for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
             TBytes history = History(false, {0});
             Put(history, noise);
             WriteJournal(aF, Joined(JournalHeader(2), {Frame(250, {{0, 0, history}})}));
         },
         1, 1000, TKind::rnPartly, "отброшено ", {}, {kJournal}, -1, true},
        {"DamagedMiddleFrame",
         [](const QString& aF, const QString&) {
             std::vector<TBytes> frames = RecordingFrames(6);
             frames[3][frames[3].size() - 2] ^= 0x55;
             WriteJournal(aF, Joined(JournalHeader(2), frames));
         },
         // The lost record stays a gap: a pause in a replay.
         6, 6, TKind::rnPartly,
         "записей: 5 из 6, время записи: 1,5 с. Часть записи потеряна: записей: 1, значений датчиков и параметров: 2 (от 0,8 с до 1,3 с "
         "от начала записи). На месте потерянных записей при просмотре пауза. Журнал повреждён (77 байт); всё, что записано после "
         "повреждения, прочитано.",
         {}, {kJournal}, 1500, true, 1},
        {"ZerosBetweenFrames",
         [](const QString& aF, const QString&) {
             // As a full disk once left it: the frames after the gap hold.
             std::vector<TBytes> frames = RecordingFrames(6);
             frames[2].insert(frames[2].end(), 10, 0);
             WriteJournal(aF, Joined(JournalHeader(2), frames));
         },
         6, 6, TKind::rnRecovered,
         "записей: 6, время записи: 1,5 с. Журнал повреждён (10 байт); всё, что записано после повреждения, прочитано.",
         {}, {kJournal}, 1500},
        {"MissingFrame",
         [](const QString& aF, const QString&) {
             std::vector<TBytes> frames = RecordingFrames(6);
             frames.erase(frames.begin() + 3);
             WriteJournal(aF, Joined(JournalHeader(2), frames));
         },
         6, 6, TKind::rnPartly,
         "записей: 5 из 6, время записи: 1,5 с. Часть записи потеряна: записей: 1, значений датчиков и параметров: 2 (от 0,8 с до 1,3 с "
         "от начала записи). На месте потерянных записей при просмотре пауза.",
         {}, {kJournal}, 1500, true, 1},
        {"HeaderWithoutFrame",
         [](const QString& aF, const QString&) {
             TBytes bytes = JournalHeader(2);
             Put(bytes, TBytes(100, 0x5A));
             WriteJournal(aF, bytes);
         },
         -1, -1, TKind::rnLost, "ничего не восстановлено: потеряно: повреждён конец журнала: 100 байт.", {}, {kJournal}, -1, true},
        {"HeaderAlone",
         [](const QString& aF, const QString&) { WriteJournal(aF, JournalHeader(2)); },
         -1, -1, TKind::rnLost, "ничего не восстановлено: в журнале нет ни одного целого шага записи. Журнал удалён.", {}, {kJournal}},
        {"ARefusedPieceSetsNoTime",
         [](const QString& aF, const QString&) {
             std::vector<TBytes> frames = RecordingFrames(3);
             // The third history's start was never written: the piece cannot be placed.
             frames.push_back(Frame(25000, {{2, 40, History(false, {3})}}));
             WriteJournal(aF, Joined(JournalHeader(3), frames));
         },
         3, 3, TKind::rnPartly, "Часть записи потеряна: 14 байт записей без начала своей истории (их не прочитать)", {}, {kJournal},
         750, true},
        {"ModeNone",
         [](const QString& aF, const QString&) {
             WriteJournal(aF, Joined(JournalHeader(2), RecordingFrames(3)));
             ASSERT_EQ(::chmod(QFile::encodeName(aF + kJournal).constData(), 0), 0);
         },
         // Read by an account that may read anything (tests may run as root).
         root ? 3 : -1, root ? 3 : -1, root ? TKind::rnRecovered : TKind::rnRefused, root ? "записей: 3," : "не принят: "},
        {"Directory",
         [](const QString& aF, const QString&) { ASSERT_TRUE(QDir().mkpath(aF + kJournal)); }, -1, -1, TKind::rnRefused,
         "не принят: это папка", {kJournal}},
        {"DanglingLink",
         [](const QString& aF, const QString&) { ASSERT_TRUE(QFile::link(aF + "gone.d.journal", aF + kJournal)); }, -1, -1,
         TKind::rnRefused, "не принят: это ссылка, а не файл", {kJournal}},
        {"EvilName",
         [](const QString& aF, const QString&) { WriteBytes(aF + "evil.journal", Joined(JournalHeader(2), RecordingFrames(3))); },
         -1, -1, TKind::rnRefused, "не принят: журнал принадлежит файлу данных «0001.d», а назван иначе", {"evil.journal"},
         {"evil", "0001.d"}},
        {"LinkToAnotherClientsJournal",
         [](const QString& aF, const QString& aOther) {
             WriteBytes(aOther + kJournal, Joined(JournalHeader(2), RecordingFrames(3)));
             ASSERT_TRUE(QFile::link(aOther + kJournal, aF + kJournal));
         },
         -1, -1, TKind::rnRefused, "не принят: это ссылка, а не файл", {kJournal}},
        {"AnotherRecordingsJournal",
         [](const QString& aF, const QString&) {
             // 5 records of one recording, and the journal of another one.
             WriteDataFile(aF, 5);
             WriteJournal(aF, Joined(JournalHeader(2), RecordingFrames(9)));
         },
         5, 5, TKind::rnRefused, "не принят: журнал относится к другой записи, чем файл данных «0001.d»", {kJournal}},
        {"AFirstVersionJournal",
         [](const QString& aF, const QString&) { WriteJournal(aF, Joined(JournalHeader(2, 1), RecordingFrames(3, 1))); },
         3, 3, TKind::rnRecovered, "записей: 3, время записи: 0,8 с.", {}, {kJournal}, 750},
        {"LostFirstFrame",
         [](const QString& aF, const QString&) {
             std::vector<TBytes> frames = RecordingFrames(5);
             frames.erase(frames.begin());
             WriteJournal(aF, Joined(JournalHeader(2), frames));
         },
         -1, -1, TKind::rnLost, "ничего не восстановлено", {}, {kJournal}, -1, true},
        {"StartsInTheMiddleWithoutItsDataFile",
         [](const QString& aF, const QString&) {
             // Its recording was saved whole after 3 records; the file is gone.
             std::vector<TBytes> frames = RecordingFrames(6);
             frames.erase(frames.begin(), frames.begin() + 3);
             WriteJournal(aF, Joined(JournalHeader(2), frames));
         },
         -1, -1, TKind::rnLost, "ничего не восстановлено", {}, {kJournal}, -1, true},
        {"WholeFramesPastTheBound",
         [](const QString& aF, const QString&) {
             const std::vector<TBytes> frames = RecordingFrames(6);
             WriteJournal(aF, Joined(JournalHeader(2), {frames[0], frames[1], frames[2]}));
             AppendZeros(aF + kJournal, TJournalLimits().MaxBytes - QFileInfo(aF + kJournal).size());
             std::ofstream out(QFile::encodeName(aF + kJournal).constData(), std::ios::binary | std::ios::app);
             for (size_t i = 3; i < frames.size(); ++i)
                 out.write(reinterpret_cast<const char*>(frames[i].data()), static_cast<std::streamsize>(frames[i].size()));
         },
         3, 3, TKind::rnPartly, "не прочитано ", {}, {kJournal}, 750, true},
        // A whole frame across the bound is unread, no step the disk missed.
        {"AFrameAcrossTheBound",
         [](const QString& aF, const QString&) {
             const std::vector<TBytes> frames = RecordingFrames(6);
             WriteJournal(aF, Joined(JournalHeader(2), {frames[0], frames[1], frames[2]}));
             AppendZeros(aF + kJournal, TJournalLimits().MaxBytes - QFileInfo(aF + kJournal).size() - 8);
             std::ofstream out(QFile::encodeName(aF + kJournal).constData(), std::ios::binary | std::ios::app);
             for (size_t i = 3; i < frames.size(); ++i)
                 out.write(reinterpret_cast<const char*>(frames[i].data()), static_cast<std::streamsize>(frames[i].size()));
         },
         3, 3, TKind::rnPartly, "не прочитано ", {}, {kJournal}, 750, true, -1, -1, -1, "не успел попасть на диск"},
        {"DamagedMiddleFrameWithNoLaterPiece",
         [](const QString& aF, const QString&) {
             // 20 records of the one history: 10, then 10 in a frame damaged
             // on the disk, then steps of the time alone.
             const TBytes ten = History(false, Range(0, 10));
             const TBytes twenty = History(false, Range(0, 20));
             TBytes damaged = Frame(500, {{0, static_cast<int64_t>(ten.size()), TBytes(twenty.begin() + static_cast<std::ptrdiff_t>(ten.size()), twenty.end())}});
             damaged[damaged.size() - 3] ^= 0x55;
             WriteJournal(aF, Joined(JournalHeader(1), {Frame(250, {{0, 0, ten}}), damaged, Frame(750, {}), Frame(1000, {})}));
         },
         10, 10, TKind::rnPartly, "записей: 10 из 20", {}, {kJournal}, 250, true, 10},
        {"ForgedHeadPastTheEnd",
         [](const QString& aF, const QString&) {
             std::vector<TBytes> frames = RecordingFrames(100);
             frames.insert(frames.begin() + 3, ForgedHead(0x7FFFFF00));
             WriteJournal(aF, Joined(JournalHeader(2), frames));
         },
         100, 100, TKind::rnRecovered, "записей: 100, время записи: 25,0 с.", {}, {kJournal}, 25000, false, 0},
        {"AForgedHeadOverTheSteps",
         [](const QString& aF, const QString&) {
             // A head that holds, claiming the next steps as its payload.
             std::vector<TBytes> frames = RecordingFrames(6);
             frames.insert(frames.begin() + 3, ForgedHead(200));
             WriteJournal(aF, Joined(JournalHeader(2), frames));
         },
         6, 6, TKind::rnRecovered, "записей: 6, время записи: 1,5 с. Журнал повреждён (20 байт)", {}, {kJournal}, 1500, false, 0},
        {"DenseForgedHeads",
         [](const QString& aF, const QString&) {
             // 4 MiB of heads that hold, one every 64 bytes, each claiming the
             // next MiB: the bytes they claim are read a bounded number of times.
             TBytes forged;
             while (forged.size() < (size_t{4} << 20)) {
                 Put(forged, ForgedHead(1u << 20));
                 forged.resize((forged.size() + 63) / 64 * 64, 0);
             }
             std::vector<TBytes> frames = RecordingFrames(6);
             frames.insert(frames.begin() + 3, forged);
             WriteJournal(aF, Joined(JournalHeader(2), frames));
         },
         6, 6, TKind::rnRecovered, "записей: 6, время записи: 1,5 с.", {}, {kJournal}, 1500, false, 0, int64_t{16} << 20},
        {"NearHeads",
         [](const QString& aF, const QString&) {
             std::vector<TBytes> frames = RecordingFrames(6);
             frames.insert(frames.begin() + 3, NearHeads(int64_t{4} << 20));
             WriteJournal(aF, Joined(JournalHeader(2), frames));
         },
         6, 6, TKind::rnRecovered, "записей: 6, время записи: 1,5 с.", {}, {kJournal}, 1500, false, 0, -1, 1000},
        {"RefusedBesideALargeDataFile",
         [](const QString& aF, const QString&) {
             WriteLargeDataFile(aF, 5, int64_t{300} << 20);
             WriteJournal(aF, Joined(JournalHeader(2), RecordingFrames(3)));
         },
         5, 5, TKind::rnRefused, "не принят: журнал относится к другой записи, чем файл данных «0001.d»", {kJournal, "0001.d"}, {},
         -1, false, -1, int64_t{8} << 20},
        {"APositionFarPastItsHistory",
         [](const QString& aF, const QString&) {
             // The fourth record's piece says it lies a terabyte on.
             std::vector<TBytes> frames = RecordingFrames(3);
             const TBytes four = History(false, Range(0, 4));
             frames.push_back(Frame(1000, {{0, int64_t{1} << 40, TBytes(four.end() - 8, four.end())}}));
             WriteJournal(aF, Joined(JournalHeader(2), frames));
         },
         4, 4, TKind::rnPartly, "Часть записи потеряна: значений датчиков и параметров: 1 (от 0,8 с до 1,0 с от начала записи).", {},
         {kJournal}, 1000, true, 0},
        // A forged piece far past its history's end claims records no
        // step of the journal's pace and times could hold: the gap keeps
        // what a quarter second holds at the pace of the journal's frames
        // (its own two records in one), and a step more.
        {"AForgedPieceFarPastItsHistory",
         [](const QString& aF, const QString&) {
             std::vector<TBytes> frames = RecordingFrames(100);
             frames.push_back(Frame(25250, {{0, int64_t{1} << 40, TBytes(16, 0x01)}}));
             WriteJournal(aF, Joined(JournalHeader(2), frames));
         },
         101, 105, TKind::rnPartly, "записей: 101 из 105,", {}, {kJournal}, -1, true, 4},
        {"AnIndexAtTheTopAfterAGap",
         [](const QString& aF, const QString&) {
             std::vector<TBytes> frames = RecordingFrames(3);
             frames.push_back(Frame(1000, {{0, int64_t{1} << 40, FixedRecord(std::numeric_limits<int32_t>::max())}}));
             WriteJournal(aF, Joined(JournalHeader(2), frames));
         },
         4, 6, TKind::rnPartly, "записей: 4 из 6,", {}, {kJournal}, -1, true, 2},
        // Times that claim a record a millisecond for 24 days hold any
        // index: the count still fits its field.
        {"TimesThatHoldEveryIndex",
         [](const QString& aF, const QString&) {
             std::vector<TBytes> frames = RecordingFrames(3, 2, [](int32_t aR) { return aR; });
             frames.push_back(Frame(std::numeric_limits<int32_t>::max(),
                                    {{0, int64_t{1} << 40, FixedRecord(std::numeric_limits<int32_t>::max())}}));
             WriteJournal(aF, Joined(JournalHeader(2), frames));
         },
         4, std::numeric_limits<int32_t>::max(), TKind::rnPartly, "записей: 4 из ", {}, {kJournal}, -1, true},
        // The step under way when the program ended is counted; one that
        // held a minute (the disk refused the steps before it) is a loss.
        {"ACutLastStep",
         [](const QString& aF, const QString&) {
             std::vector<TBytes> frames = RecordingFrames(9);
             frames.back().resize(frames.back().size() - 6);
             WriteJournal(aF, Joined(JournalHeader(2), frames));
         },
         8, 8, TKind::rnRecovered, "записей: 8, время записи: 2,0 с. Последний шаг записи (до секунды, записей: 1) не успел попасть на диск.",
         {}, {kJournal}, 2000, false, 0},
        {"ACutStepOfAMinute",
         [](const QString& aF, const QString&) {
             std::vector<TBytes> frames = RecordingFrames(8);
             const TBytes sensor = History(false, Range(0, 248));
             const TBytes param = History(true, Range(0, 248));
             const size_t sensorHeld = History(false, Range(0, 8)).size();
             const size_t paramHeld = History(true, Range(0, 8)).size();
             TBytes minute = Frame(62000, {{0, static_cast<int64_t>(sensorHeld), TBytes(sensor.begin() + sensorHeld, sensor.end())},
                                           {1, static_cast<int64_t>(paramHeld), TBytes(param.begin() + paramHeld, param.end())}});
             // Cut in the middle of the sensor's 240 records.
             minute.resize(20 + 8 + 16 + 120 * 8 + 3);
             frames.push_back(minute);
             WriteJournal(aF, Joined(JournalHeader(2), frames));
         },
         8, 8, TKind::rnPartly,
         "записей: 8 из 248, время записи: 2,0 с. Часть записи потеряна: записей: 240, значений датчиков и параметров: 240 (от 2,0 с "
         "до 1 мин 2,0 с от начала записи).",
         {}, {kJournal}, 2000, true, 240, -1, -1, "не успел попасть на диск"},
        // The step under way counted by what its records take: 150 records of
        // 9.9 bytes each are 150, not 165 (a size rounded down to 9).
        {"ACutStepOfRecordsOfTwoSizes",
         [](const QString& aF, const QString&) {
             const TBytes all = SizedHistory(350);
             const auto at = [](int32_t aRecords) { return static_cast<int64_t>(SizedHistory(aRecords).size()); };
             const auto part = [&](int32_t aFrom, int32_t aTo) {
                 return TBytes(all.begin() + (aFrom == 0 ? 0 : at(aFrom)), all.begin() + at(aTo));
             };
             TBytes cut = Frame(3000, {{1, at(200), part(200, 350)}});
             // Its head, the payload's, the piece's and five bytes of it.
             cut.resize(20 + 8 + 16 + 5);
             WriteJournal(aF, Joined(JournalHeader(2), {Frame(1000, {{1, 0, part(0, 100)}}), Frame(2000, {{1, at(100), part(100, 200)}}), cut}));
         },
         200, 200, TKind::rnRecovered, "Последний шаг записи (до секунды, записей: 150) не успел попасть на диск.", {}, {kJournal}, 2000,
         false, 0},
        // A frame whose time no recording makes, after 27 s of records: it
        // counts as far as its records take at the recording's pace, and a
        // step (four steps at the most), not 555 hours.
        {"AForgedTimeAfterTheRecords",
         [](const QString& aF, const QString&) {
             std::vector<TBytes> frames = RecordingFrames(108);
             frames.push_back(Frame(2000000000, RecordPieces(108, 109)));
             WriteJournal(aF, Joined(JournalHeader(2), frames));
         },
         109, 109, TKind::rnRecovered, "записей: 109, время записи: 31,0 с.", {}, {kJournal}, 31000, false, 0},
        // The same with a forged piece far past its history: what it claims
        // lost stays within that time too.
        {"AForgedPieceFarPastItsHistoryAtAForgedTime",
         [](const QString& aF, const QString&) {
             std::vector<TBytes> frames = RecordingFrames(100);
             frames.push_back(Frame(2000000000, {{0, int64_t{1} << 40, TBytes(16, 0x01)}}));
             WriteJournal(aF, Joined(JournalHeader(2), frames));
         },
         101, 140, TKind::rnPartly, "записей: 101 из ", {}, {kJournal}, 29000, true},
        // Counts and times as a technician reads them.
        {"ALongRecording",
         [](const QString& aF, const QString&) {
             WriteJournal(aF, Joined(JournalHeader(2), RecordingFrames(1100, 2, [](int32_t aR) { return aR * 140125; })));
         },
         1100, 1100, TKind::rnRecovered, "записей: 1\u00A0100, время записи: 42 ч 48 мин 57,5 с.", {}, {kJournal}, 154137500},
        {"StepsWithoutRecordsAfterTheLast",
         [](const QString& aF, const QString&) {
             std::vector<TBytes> frames = RecordingFrames(3);
             frames.push_back(Frame(8200, {}));
             WriteJournal(aF, Joined(JournalHeader(2), frames));
         },
         3, 3, TKind::rnRecovered, "записей: 3, время записи: 0,8 с.", {}, {kJournal}, 750, false, 0},
        {"TheControllersTimeWentBack",
         [](const QString& aF, const QString&) {
             // 9 s, then a step lost, then the time counts anew from 3 s.
             std::vector<TBytes> frames = RecordingFrames(6, 2, [](int32_t aR) { return aR <= 3 ? 6000 + aR * 1000 : aR * 1000 - 2000; });
             frames.erase(frames.begin() + 3);
             WriteJournal(aF, Joined(JournalHeader(2), frames));
         },
         6, 6, TKind::rnPartly, "записей: 1, значений датчиков и параметров: 2 (после 9,0 с от начала записи).", {}, {kJournal}, 4000,
         true, 1},
        {"NoWholeRecord",
         [](const QString& aF, const QString&) {
             const TBytes one = History(false, {0});
             WriteJournal(aF, Joined(JournalHeader(2), {Frame(5000, {{0, 0, TBytes(one.begin(), one.end() - 2)}})}));
         },
         -1, -1, TKind::rnLost, "ничего не восстановлено: потеряно: отброшено 12 байт, не составляющих целых записей", {}, {kJournal}, -1,
         true},
        {"ADataFileWithCutHistories",
         [](const QString& aF, const QString&) {
             // A history that says it holds 1000 bytes, of which 10 are there.
             TBytes sensors;
             PutStr8(sensors, QStringLiteral("Датчик"));
             PutLE<int64_t>(sensors, 1000);
             Put(sensors, TBytes(10, 0));
             WriteDataFileOf(aF, 5, sensors);
             WriteJournal(aF, Joined(JournalHeader(2), RecordingFrames(3)));
         },
         5, 5, TKind::rnRefused, "не принят: файл данных «0001.d» не прочитан (Файл повреждён", {kJournal, "0001.d"}},
        {"AFirstVersionJournalBesideADataFile",
         [](const QString& aF, const QString&) {
             WriteDataFile(aF, 5);
             WriteJournal(aF, Joined(JournalHeader(2, 1), RecordingFrames(9, 1)));
         },
         5, 5, TKind::rnRefused, "не принят: журнал прежнего вида не отмечен своей записью", {kJournal}},
    };
    return cases;
}

class HostileJournal : public ClientsFixture, public ::testing::WithParamInterface<TCase> {};

} // namespace hostilejournal

using namespace hostilejournal;

TEST_P(HostileJournal, IsListedWithinBoundsAndWhatIsLostIsSaid) {
    const TCase& c = GetParam();
    const QString folder = fStorage + QStringLiteral("VIN1/2024-03-05/");
    const QString other = fStorage + QStringLiteral("VIN2/2024-03-05/");
    QDir().mkpath(folder);
    QDir().mkpath(other);
    c.Make(folder, other);
    if (HasFatalFailure()) return;
    const auto entries = [](const QString& aFolder) {
        return QDir(aFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
    };
    const QStringList otherBefore = entries(other);

    const bool peak = ResetPeakMemory();
    const int64_t before = KiB("VmRSS:");
    const int64_t readBefore = ReadSoFar("rchar:");
    const int64_t callsBefore = ReadSoFar("syscr:");
    std::vector<TRecordingNote> said;
    {
        // A hang fails the whole run here, at once, with its name; a flood is
        // what the counts of bytes and reads below catch.
        const TDeadlockWatchdog watchdog(c.Name, 300);
        said = RecoverRecordings(folder);
    }
    const int64_t read = ReadSoFar("rchar:") - readBefore;
    const int64_t calls = ReadSoFar("syscr:") - callsBefore;
    if (c.ReadBytesAtMost >= 0 && readBefore >= 0) {
        EXPECT_LE(read, c.ReadBytesAtMost) << "bytes read";
    }
    if (c.ReadCallsAtMost >= 0 && callsBefore >= 0) {
        EXPECT_LE(calls, c.ReadCallsAtMost) << "reads";
    }
    if (peak) {
        EXPECT_LT(KiB("VmHWM:") - before, 512 * 1024) << "KiB more at the peak";
    }

    const TStoredFile stored = Stored(folder + QStringLiteral("0001.d"));
    EXPECT_GE(stored.Records, c.Records);
    EXPECT_LE(stored.Records, c.RecordsAtMost);
    if (c.TimeMs >= 0) {
        EXPECT_EQ(stored.TimeMs, c.TimeMs);
    }
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].Kind, c.Said) << said[0].Text.toStdString();
    EXPECT_TRUE(said[0].Text.contains(QString::fromUtf8(c.SaidPart))) << said[0].Text.toStdString();
    if (c.NotSaid) {
        EXPECT_FALSE(said[0].Text.contains(QString::fromUtf8(c.NotSaid))) << said[0].Text.toStdString();
    }
    if (c.Said != TKind::rnRefused) {
        EXPECT_EQ(said[0].Records, std::max(stored.Records, 0));
    }
    if (c.LostRecords >= 0) {
        EXPECT_EQ(said[0].LostRecords, c.LostRecords);
    }
    EXPECT_EQ(PathEntryExists(folder + kKeptAside), c.KeptAside);
    EXPECT_EQ(said[0].KeptAs, c.KeptAside ? folder + kKeptAside : QString());
    if (c.KeptAside) {
        EXPECT_TRUE(said[0].Text.contains(QStringLiteral("Журнал сохранён как «0001.d.journal.damaged»."))) << said[0].Text.toStdString();
    }
    for (const QString& name : c.StayAfter) EXPECT_TRUE(PathEntryExists(folder + name)) << name.toStdString();
    for (const QString& name : c.GoneAfter) EXPECT_FALSE(PathEntryExists(folder + name)) << name.toStdString();
    // Another client's folder is never touched, nor anything outside the visit's.
    EXPECT_EQ(entries(other), otherBefore);
    EXPECT_EQ(entries(fStorage + QStringLiteral("VIN1")), QStringList{QStringLiteral("2024-03-05")});
    ::chmod(QFile::encodeName(folder + kJournal).constData(), 0600);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileJournal, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TCase>& aInfo) { return std::string(aInfo.param.Name); });

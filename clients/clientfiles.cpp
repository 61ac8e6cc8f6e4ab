/*
 * Lists, checks and names what the client records keep on disk, and reads and writes their
 * container files. Texts pass the Check functions before they are stored; listings and existence
 * tests join the directory with the commits still pending. A container read goes from
 * OpenClientFile through TBufferedReader into LoadWantedStreams, which the LoadStorageFile
 * functions call with different filters and budgets; a save goes through TObservedSave into an
 * atomic file. Both report the bytes moved to the innermost TFileWorkScope of the thread. Writes
 * announced from any thread share one counted table under a mutex, which WaitForFileWrites polls
 * while serving the main thread.
 */
#include "clients/clientfiles.h"

#include "foundation/format.h"
#include "foundation/inifile.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/strings.h"
#include "foundation/systemerror.h"
#include "foundation/tokenizer.h"
#include "foundation/utils.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

namespace dunel {

namespace {

// The names with the extension (ignoring case) when it is given, sorted by
// name ignoring case.
QStringList SortedNames(QStringList aNames, const QString& aExtension) {
    if (!aExtension.isEmpty()) {
        // The dot is part of the suffix: with "rep", "000001.REP" stays and "000001rep" goes.
        const QString suffix = u'.' + aExtension;
        aNames.removeIf([&](const QString& aN) { return !aN.endsWith(suffix, Qt::CaseInsensitive); });
    }
    std::sort(aNames.begin(), aNames.end(), [](const QString& aA, const QString& aB) {
        const int c = AnsiCompareText(aA, aB);
        // Names that differ only in case compare equal above; the exact comparison then gives them
        // a fixed order, so a listing does not depend on the order the directory returns.
        return c != 0 ? c < 0 : CompareStr(aA, aB) < 0;
    });
    return aNames;
}

} // namespace

namespace {

// The folder's entries, and the files being put in place there.
QStringList Entries(const QString& aFolder, QDir::Filters aKinds, bool aFiles) {
    QStringList names = QDir(aFolder).entryList(aKinds, QDir::Unsorted);
    // Pending commits are files, so a listing of folders leaves them out. A name may be in the
    // directory and pending at once, when a save replaces an existing file, and is listed once.
    if (aFiles)
        for (const QString& name : PendingCommitNames(aFolder))
            if (!names.contains(name)) names << name;
    return names;
}

} // namespace

QStringList ListFolder(const QString& aFolder, bool aFolders, const QString& aExtension) {
    const QDir::Filters kinds = (aFolders ? QDir::Dirs : QDir::Files | QDir::System) | QDir::NoDotAndDotDot | QDir::Hidden;
    return SortedNames(Entries(aFolder, kinds, !aFolders), aExtension);
}

QStringList ListFolderEntries(const QString& aFolder, const QString& aExtension) {
    // QDir::System brings in what QDir otherwise hides on Unix, such as FIFOs, sockets and
    // dangling links.
    const QDir::Filters kinds = QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden;
    return SortedNames(Entries(aFolder, kinds, true), aExtension);
}

bool PathEntryExists(const QString& aPath) {
    struct stat st;
    // lstat looks at the entry itself and does not follow a link, which is why a link to nothing
    // counts as existing.
    return ::lstat(QFile::encodeName(aPath).constData(), &st) == 0 || !PendingCommitFile(aPath).isEmpty();
}

QString ReadOnlyArchiveText(const QString& aWhat, const QString& aStorageFolder) {
    return Format(QStringLiteral("%s: папка клиентов \"%s\" доступна только для чтения"), {aWhat, QDir::cleanPath(aStorageFolder)});
}

bool VisitFolderDate(const QString& aFolderName, TDateTime& aDate) {
    const QDate date = QDate::fromString(aFolderName, QStringLiteral("yyyy-MM-dd"));
    // A name in the right form but with an impossible date, such as "2023-02-30", is refused too;
    // aDate is then left untouched.
    if (!date.isValid()) return false;
    aDate = EncodeDate(date.year(), date.month(), date.day());
    return true;
}

bool IsVisitFolder(const QString& aClientFolder, const QString& aName) {
    const QString folder = NormalizeDirPath(aClientFolder) + aName + u'/';
    // Any entry named "visit.ini" settles it, whatever the folder is called. Only without one do
    // the folder's date name and contents decide, so an empty dated folder, or one holding only
    // temporary files of saves, is no visit.
    if (PathEntryExists(folder + kVisitIniName)) return true;
    TDateTime date = 0;
    if (!VisitFolderDate(aName, date)) return false;
    const QStringList entries = ListFolderEntries(folder, QString());
    return std::any_of(entries.begin(), entries.end(), [](const QString& aEntry) { return !IsSaveTemporaryName(aEntry); });
}

bool FileModifiedTime(const QString& aFileName, TDateTime& aValue) {
    int64_t fileTime = 0;
    if (!FileWriteTime(aFileName, fileTime)) return false;
    aValue = FileTimeToLocalDateTime(fileTime);
    return true;
}

QString ClientFolderName(const QString& aClientID) {
    QString name = MakeValidFileName(aClientID);
    // A name such as ".ab" becomes "_.ab". ClientFolderPath refuses "." and "..", so an identifier
    // that came out as either would otherwise have no folder.
    if (name.startsWith(u'.')) name.prepend(u'_');
    return name;
}

QString ClientFolderPath(const QString& aStorageFolder, const QString& aName) {
    const QString base = QDir::cleanPath(aStorageFolder);
    const QString path = QDir::cleanPath(base + u'/' + aName);
    const bool plain = !aName.isEmpty() && aName != QStringLiteral(".") && aName != QStringLiteral("..") &&
                       !aName.contains(u'/') && !aName.contains(u'\\');
    // Two independent tests: the name must be a single path component, and the cleaned path must
    // have the storage folder as its direct parent. Both sides are cleaned first, so a trailing
    // "/" or a "./" in aStorageFolder does not make them differ.
    if (!plain || QFileInfo(path).path() != base)
        throw EPathOutsideFolder(Format(QStringLiteral("Путь \"%s\" выходит за пределы каталога \"%s\"!"), {aName, base}));
    return NormalizeDirPath(path);
}

namespace {

const QString kNotAnsi = QStringLiteral("символы, которых нет в кодировке windows-1251");

// The characters windows-1251 has, by UTF-16 code unit: it gives each a
// byte of its own, so a text it can hold is one whose every unit it has.
const std::vector<bool>& AnsiUnits() {
    // Built once, on first use, and only read afterwards, so threads can share it; the language
    // makes the first initialization of a local static safe between threads.
    static const std::vector<bool> units = [] {
        std::vector<bool> has(0x10000, false);
        for (int unit = 0; unit < 0x80; ++unit) has[static_cast<size_t>(unit)] = true;
        for (int byte = 0x80; byte <= 0xFF; ++byte) {
            const uint8_t raw = static_cast<uint8_t>(byte);
            const QString decoded = DecodeText(&raw, 1, kAnsiEncoding);
            try {
                // A byte counts only when it decodes to one unit and that unit encodes back to the
                // same byte. A byte without a character of its own fails this or raises
                // EConvertError, and is passed over.
                if (decoded.size() == 1 && EncodeText(decoded, kAnsiEncoding) == TBytes{raw})
                    has[decoded[0].unicode()] = true;
            } catch (const EConvertError&) {
            }
        }
        return has;
    }();
    return units;
}

bool IsAnsi(const QString& aText) {
    const std::vector<bool>& units = AnsiUnits();
    // The test goes by UTF-16 unit, so a character outside the basic plane is refused: neither of
    // its two surrogates is in the table.
    return std::all_of(aText.cbegin(), aText.cend(), [&](QChar aUnit) { return units[aUnit.unicode()]; });
}

// Why a text stored as an INI value would not read back, empty when it would.
QString ValueProblem(const QString& aText) {
    const QString problem = IniValueProblem(aText);
    if (!problem.isEmpty()) return problem;
    return IsAnsi(aText) ? QString() : kNotAnsi;
}

// Control characters are shown escaped, so the message stays one line.
[[noreturn]] void RaiseRefused(const QString& aFormat, const QString& aText, const QString& aProblem) {
    // aFormat must hold two "%s": the refused text first, then the reason.
    throw EClientRecordError(Format(aFormat, {PercentEncode(aText), aProblem}));
}

} // namespace

void CheckClientID(const QString& aClientID) {
    // Emptiness is tested here because ValueProblem also serves CheckSerialNumber, where an empty
    // text is allowed.
    const QString problem = aClientID.isEmpty() ? QStringLiteral("пустой") : ValueProblem(aClientID);
    if (!problem.isEmpty()) RaiseRefused(QStringLiteral("Идентификатор клиента \"%s\" недопустим: %s"), aClientID, problem);
}

void CheckSerialNumber(const QString& aSerialNumber) {
    const QString problem = ValueProblem(aSerialNumber);
    if (!problem.isEmpty()) RaiseRefused(QStringLiteral("Серийный номер \"%s\" недопустим: %s"), aSerialNumber, problem);
}

QString ParamProblem(const QString& aName, const QString& aValue) {
    // The name is judged before the value. The message about the value can therefore show the name
    // as it is, while a refused name is shown percent-encoded.
    QString problem = IniKeyProblem(aName);
    if (problem.isEmpty() && !IsAnsi(aName)) problem = kNotAnsi;
    if (!problem.isEmpty()) return Format(QStringLiteral("Имя параметра \"%s\" недопустимо: %s"), {PercentEncode(aName), problem});
    if (!IsAnsi(aValue)) return Format(QStringLiteral("Значение параметра \"%s\" недопустимо: %s"), {aName, kNotAnsi});
    return QString();
}

void CheckParam(const QString& aName, const QString& aValue) {
    const QString problem = ParamProblem(aName, aValue);
    if (!problem.isEmpty()) throw EClientRecordError(problem);
}

void CheckLines(const QString& aWhat, const QStringList& aLines, bool aAnsi) {
    for (const QString& line : aLines) {
        // Line breaks are refused whatever aAnsi says, since one would split the line in two when
        // read back. aWhat becomes part of the format string, so it must not contain "%".
        if (line.contains(u'\r') || line.contains(u'\n'))
            RaiseRefused(aWhat + QStringLiteral(" \"%s\" недопустима: %s"), line, QStringLiteral("перевод строки"));
        if (aAnsi && !IsAnsi(line)) RaiseRefused(aWhat + QStringLiteral(" \"%s\" недопустима: %s"), line, kNotAnsi);
    }
}

void CheckSysVarLines(const QStringList& aLines, bool aAnsi) {
    CheckLines(QStringLiteral("Системная переменная"), aLines, aAnsi);
}

QString EncodeParamValue(const QString& aValue) {
    QString encoded = PercentEncode(aValue);
    // Only the outer blanks are rewritten: where PercentEncode leaves blanks alone, " a b "
    // becomes "%20a b%20". A value of a single blank becomes "%20" here, and the next step finds
    // no blank left at the end.
    if (encoded.startsWith(u' ')) encoded.replace(0, 1, QStringLiteral("%20"));
    if (encoded.endsWith(u' ')) encoded.replace(encoded.size() - 1, 1, QStringLiteral("%20"));
    return encoded;
}

bool IsSaveTemporaryName(const QString& aFileName) {
    // The files the client records write, and the name TAtomicFileStream
    // (and a recording's journal) gives its temporary file.
    static const QRegularExpression kTempName(QStringLiteral(
        "^(data|visit\\.ini|recovery-notes\\.json|[0-9]{6}\\.rep|([0-9]{4}-[0-9]{2}-[0-9]{2}-)?[0-9A-F]{4,5}\\.d(\\.journal)?)"
        "\\.tmp-[A-Za-z0-9]{6}$"));
    // The pattern is anchored at both ends and case-sensitive: "0001.d.tmp-aB3dE9" matches, while
    // "0001.d.tmp-aB3" (too few characters) and "00af.d.tmp-aB3dE9" (lower-case hex digits) do
    // not.
    return kTempName.match(aFileName).hasMatch();
}

void RemoveStaleTempFiles(const QString& aFolder) {
    if (aFolder.isEmpty()) return; // never the process's current folder
    const QDir dir(aFolder);
    // Links are left out, so a link that happens to bear a temporary name is never removed.
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Unsorted)) {
        if (!IsSaveTemporaryName(info.fileName())) continue;
        if (RemoveLeftTemporaryFile(info.filePath()))
            GetLogger()->Info(QStringLiteral("Удалён временный файл прерванной записи: %s"), {info.filePath()}, {});
    }
}

TDamagedFile NoteDamagedFile(const QString& aFileName, const std::exception& aError, const QStringList& aModules) {
    const QString error = ExceptionMessage(aError);
    GetLogger()->Error(QStringLiteral("Не удалось прочитать файл \"%s\": %s"), {aFileName, error}, aModules);
    return TDamagedFile{aFileName, error};
}

QString LineName(const QString& aLine) {
    // The first "=" divides the line: "a=b=c" has the name "a" and the value "b=c". A line without
    // "=" has neither.
    const int eq = aLine.indexOf(u'=');
    return eq < 0 ? QString() : aLine.left(eq);
}

QString LineValue(const QString& aLine) {
    const int eq = aLine.indexOf(u'=');
    return eq < 0 ? QString() : aLine.mid(eq + 1);
}

int IndexOfName(const QStringList& aLines, const QString& aName) {
    for (int i = 0; i < aLines.size(); ++i)
        if (aLines[i].contains(u'=') && AnsiSameText(LineName(aLines[i]), aName)) return i;
    return -1;
}

QString ValueOfName(const QStringList& aLines, const QString& aName) {
    const int i = IndexOfName(aLines, aName);
    return i < 0 ? QString() : LineValue(aLines[i]);
}

void SetValueOfName(QStringList& aLines, const QString& aName, const QString& aValue) {
    const int i = IndexOfName(aLines, aName);
    if (aValue.isEmpty()) {
        // Only the first line of the name goes. If the list holds "A=1" and "a=2", removing "A"
        // leaves "a=2", which ValueOfName("A") then finds.
        if (i >= 0) aLines.removeAt(i);
    } else if (i >= 0) {
        // The line takes the spelling of aName: setting "KEY" to 2 turns "Key=1" into "KEY=2".
        aLines[i] = aName + u'=' + aValue;
    } else {
        aLines << aName + u'=' + aValue;
    }
}

namespace {

QString NameKey(const QString& aName) { return AnsiSameTextKey(aName); }

} // namespace

// fRemoved is sized from fLines, which works because fLines is declared before it and so
// initialized first. Lines without "=" are kept and returned by Lines(), but have no place in the
// index.
TNamedLines::TNamedLines(QStringList aLines) : fLines(std::move(aLines)), fRemoved(static_cast<size_t>(fLines.size()), false) {
    for (int i = 0; i < fLines.size(); ++i)
        if (fLines[i].contains(u'=')) fPlaces[static_cast<size_t>(PlaceOf(LineName(fLines[i]), true))].Lines.push_back(i);
}

// Looks up the exact spelling first and folds the case only on a miss, then remembers that
// spelling: after "Age" and "AGE", fByName has two entries with the same place. Places are never
// removed, so a place stays valid for the object's life. Since the const lookups fill these caches
// too, one object must not be used by several threads at once, even for reading.
int TNamedLines::PlaceOf(const QString& aName, bool aMake) const {
    if (const auto known = fByName.constFind(aName); known != fByName.cend()) return *known;
    const QString key = NameKey(aName);
    int place;
    if (const auto found = fByKey.constFind(key); found != fByKey.cend()) {
        place = *found;
    } else {
        // An unknown name is not remembered here, so a later call with aMake can still create its
        // place.
        if (!aMake) return -1;
        place = static_cast<int>(fPlaces.size());
        fPlaces.emplace_back();
        fByKey.insert(key, place);
    }
    fByName.insert(aName, place);
    return place;
}

int TNamedLines::First(const QString& aName) const {
    const int place = PlaceOf(aName, false);
    if (place < 0) return -1;
    const TPlaces& places = fPlaces[static_cast<size_t>(place)];
    // A place can exist without a live line: its lines may have been removed, or SetUnlessHeld may
    // have made it and then set nothing.
    return places.Head < places.Lines.size() ? places.Lines[places.Head] : -1;
}

const QString& TNamedLines::Line(int aIndex) const {
    static const QString kNone;
    return aIndex < 0 ? kNone : fLines[aIndex];
}

// The view points into the line held in fLines, so it must not be used after the lines change;
// SetUnlessHeld is done with it before it calls SetAt.
QStringView TNamedLines::ValueAt(int aPlace) const {
    const TPlaces& places = fPlaces[static_cast<size_t>(aPlace)];
    if (places.Head >= places.Lines.size()) return {};
    const QString& line = fLines[places.Lines[places.Head]];
    const qsizetype equals = line.indexOf(u'=');
    return equals < 0 ? QStringView() : QStringView(line).mid(equals + 1);
}

void TNamedLines::Set(const QString& aName, const QString& aValue) { SetAt(PlaceOf(aName, true), aName, aValue); }

void TNamedLines::SetAt(int aPlace, const QString& aName, const QString& aValue) {
    TPlaces& places = fPlaces[static_cast<size_t>(aPlace)];
    const bool present = places.Head < places.Lines.size();
    if (aValue.isEmpty()) {
        // The first line of the name goes; a later one of it comes first.
        if (present) fRemoved[static_cast<size_t>(places.Lines[places.Head++])] = true;
    } else if (present) {
        QString& line = fLines[places.Lines[places.Head]];
        // The lengths are compared first, which guarantees that line[n] exists. For "Key=7" the
        // sizes are 3 + 1 + 1 = 5, and setting "Key" to 7 leaves the string alone; "key=7" would
        // be rewritten, as its spelling differs.
        const qsizetype n = aName.size();
        // A line that reads so already stays as it is.
        if (line.size() != n + 1 + aValue.size() || line[n] != u'=' || QStringView(line).left(n) != aName ||
            QStringView(line).mid(n + 1) != aValue)
            line = aName + u'=' + aValue;
    } else {
        Append(aName, aValue);
    }
}

void TNamedLines::Append(const QString& aName, const QString& aValue) {
    // The size is taken before the line is added, so it is the new line's index. fRemoved must
    // grow with fLines, as Lines() reads both by the same index.
    fPlaces[static_cast<size_t>(PlaceOf(aName, true))].Lines.push_back(static_cast<int>(fLines.size()));
    fLines << aName + u'=' + aValue;
    fRemoved.push_back(false);
}

QStringList TNamedLines::Lines() const {
    QStringList lines;
    lines.reserve(fLines.size());
    // Removed lines stay in fLines until this copy, because the places hold indexes into it that
    // erasing a line would shift.
    for (int i = 0; i < fLines.size(); ++i)
        if (!fRemoved[static_cast<size_t>(i)]) lines << fLines[i];
    return lines;
}

const QString& LineAt(const QStringList& aLines, int aIndex) {
    if (aIndex < 0 || aIndex >= aLines.size())
        throw EListError(Format(QStringLiteral("List index out of bounds (%d)"), {aIndex}));
    return aLines[aIndex];
}

[[noreturn]] void RaiseDamagedFile(const QString& aFileName, const QString& aDetail) {
    throw EReadError(QStringLiteral("Файл повреждён: ") + aFileName + (aDetail.isEmpty() ? QString() : QStringLiteral(" (") + aDetail + u')'));
}

QString FileNameWithoutExtension(const QString& aFileName) {
    // Only the last extension goes: "a.b.rep" gives "a.b", and a name whose only dot is its first
    // character gives an empty string.
    const int dot = aFileName.lastIndexOf(u'.');
    return dot < 0 ? aFileName : aFileName.left(dot);
}

namespace {

// A file of the client records opened for reading, within its bound; null
// when it is missing and aMissing asks.
std::unique_ptr<TInputFileStream> OpenClientFile(const QString& aFileName, int64_t aMaxBytes, bool* aMissing = nullptr) {
    auto in = std::make_unique<TInputFileStream>(aFileName, true);
    // A link whose target is missing is there all the same: not a file
    // missing, whose place a save may take.
    struct stat entry {};
    // This has to come before the missing test: opening follows the link, so a dangling one also
    // reports ifMissing, and the caller would take the place for free.
    const bool linkToNothing = in->Fault() == TInputFileStream::TFault::ifMissing &&
                               ::lstat(QFile::encodeName(aFileName).constData(), &entry) == 0 && S_ISLNK(entry.st_mode);
    if (linkToNothing)
        throw EFOpenError(Format(QStringLiteral("Не удалось открыть файл \"%s\". это ссылка на файл, которого нет"), {aFileName}));
    if (aMissing) *aMissing = in->Fault() == TInputFileStream::TFault::ifMissing;
    if (aMissing && *aMissing) return nullptr;
    // When the caller did not pass aMissing, a missing file ends up here and raises with the
    // stream's own fault text.
    if (in->Fault() != TInputFileStream::TFault::ifNone)
        throw EFOpenError(Format(QStringLiteral("Не удалось открыть файл \"%s\". %s"), {aFileName, in->FaultText()}));
    if (in->Size() > aMaxBytes)
        throw EReadError(Format(QStringLiteral("Файл \"%s\" не прочитан: в нём %d байт, а можно не больше %d"),
                                {aFileName, in->Size(), aMaxBytes}));
    return in;
}

std::unique_ptr<TInputFileStream> OpenStorageFile(const QString& aFileName, int64_t aMaxBytes) {
    // aMissing is not passed on, so a missing container raises and the result is never null.
    return OpenClientFile(aFileName, aMaxBytes);
}

// A container of ours holds at most this many entries (its count has 16
// bits). More is damage, such as the zeros a power cut can leave at a
// file's end, each 5 of which read as an empty entry: it is found after a
// bounded read, not after walking the zeros.
constexpr int64_t kMaxStorageEntries = 65535;
// What an entry read into the caller's stream passes through at a time.
constexpr int64_t kCopyStepBytes = int64_t{1} << 20;

// What a walk of a container may read: beyond it the file is damaged.
struct TReadBudgetSpent {
    // Thrown as a type of its own, apart from EStreamError, so that LoadWantedStreams can tell a
    // spent budget from a file that ends early and name the limit in its message.
    int64_t Budget = 0;
};

// A file read front to back in steps of a buffer, passing over what is
// not wanted without reading it: a container of many small entries costs a
// read per step, not per entry. With a budget, the bytes read from the
// file (steps included) stay within it, in small steps, so entries far
// apart cost little each.
class TBufferedReader {
public:
    // Reading starts at the stream's current position, and the size is taken once. A negative
    // budget means no limit and steps of 64 KiB; with a budget the steps are 4 KiB, so that little
    // is read in vain after a long skip.
    TBufferedReader(TStream& aIn, int64_t aBudget)
        : fIn(aIn), fPos(aIn.Position()), fSize(aIn.Size()), fBudget(aBudget), fStep(aBudget >= 0 ? 4096 : 65536) {}
    int64_t Remaining() const { return fSize - fPos; }
    // Exactly aCount bytes, or RaiseStreamReadError.
    void Read(void* aOut, int64_t aCount) {
        auto* out = static_cast<uint8_t*>(aOut);
        // The whole count is checked before anything is copied, so a request past the end consumes
        // nothing.
        if (aCount > Remaining()) RaiseStreamReadError();
        // The buffer is used up first, then the rest is read directly or through a refill. With
        // 100 bytes buffered and 300 wanted, 100 are copied, a refill follows, and 200 come from
        // its start, leaving fAt at 200.
        const int64_t buffered = std::min(aCount, static_cast<int64_t>(fBuf.size()) - fAt);
        if (buffered > 0) std::memcpy(out, fBuf.data() + fAt, static_cast<size_t>(buffered));
        out += buffered;
        fAt += buffered;
        fPos += buffered;
        aCount -= buffered;
        // A large piece goes straight where it is wanted.
        if (aCount >= fStep) {
            Spend(aCount);
            // The stream's own position may lag behind after a Skip, which moves only fPos. The
            // buffer is used up by now, so the next Read finds nothing stale in it.
            fIn.SetPosition(fPos);
            fIn.ReadBuffer(out, aCount);
            fPos += aCount;
            return;
        }
        if (aCount > 0) {
            // The refill holds enough: aCount is below fStep here and was checked against what
            // remains.
            Refill();
            std::memcpy(out, fBuf.data(), static_cast<size_t>(aCount));
            fAt = aCount;
            fPos += aCount;
        }
    }
    // Whether aCount bytes more would stay within the budget (before
    // anything is made to hold them).
    void Afford(int64_t aCount) const {
        // Passing this is no promise that the read will fit, since a refill takes a whole step and
        // not just the bytes asked for; Spend still checks the real reads.
        if (fBudget >= 0 && fRead + aCount > fBudget) throw TReadBudgetSpent{fBudget};
    }
    void Skip(int64_t aCount) {
        if (aCount > Remaining()) RaiseStreamReadError();
        const int64_t inBuffer = std::min(aCount, static_cast<int64_t>(fBuf.size()) - fAt);
        fAt += inBuffer;
        fPos += aCount;
        // Past the buffered bytes the buffer is dropped without touching the file; the next Read
        // seeks to fPos. Skipped bytes that were not buffered therefore cost no budget.
        if (aCount > inBuffer) {
            fBuf.clear();
            fAt = 0;
        }
    }

private:
    void Spend(int64_t aBytes) {
        // Runs before the bytes are read, so both an observer that raises and a spent budget stop
        // the read itself.
        TFileWorkScope::Moved(aBytes);
        fRead += aBytes;
        if (fBudget >= 0 && fRead > fBudget) throw TReadBudgetSpent{fBudget};
    }
    void Refill() {
        const int64_t want = std::min(Remaining(), fStep);
        if (want <= 0) RaiseStreamReadError();
        Spend(want);
        fBuf.resize(static_cast<size_t>(want));
        fIn.SetPosition(fPos);
        fIn.ReadBuffer(fBuf.data(), want);
        fAt = 0;
    }

    TStream& fIn;
    // File offset of the next byte to hand out, which is also the offset of fBuf[fAt] while the
    // buffer has unread bytes. The position of fIn usually runs ahead of it by what is buffered.
    int64_t fPos;
    const int64_t fSize;
    const int64_t fBudget;
    const int64_t fStep;
    int64_t fRead = 0;
    TBytes fBuf;
    int64_t fAt = 0;
};

// The streams aWanted takes of the container file, the others passed over
// unread; aBudget (< 0: none) bounds the bytes read.
std::shared_ptr<IStorageStream> LoadWantedStreams(const QString& aFileName, const std::function<bool(const QString&)>& aWanted,
                                                  int64_t aBudget = -1, int64_t aMaxBytes = kMaxStorageFileBytes,
                                                  const TStreamCreateProc& aCreate = {}) {
    // Opened outside the try, so the refusals of the opening keep their own text and do not turn
    // into the message about a damaged file.
    const std::unique_ptr<TInputFileStream> in = OpenStorageFile(aFileName, aMaxBytes);
    auto storage = std::make_shared<TStorageStream>();
    // As the container reads itself: entries up to the end, whatever the
    // count says; a later entry of a name replaces an earlier one.
    QString damage;
    try {
        TBufferedReader reader(*in, aBudget);
        if (reader.Remaining() <= 0) return storage;
        uint8_t count[2];
        reader.Read(count, 2);
        // A count of zero ends the reading, whatever follows it; any other count is not looked at
        // again.
        if (count[0] == 0 && count[1] == 0) return storage;
        for (int64_t entries = 1; reader.Remaining() > 0; ++entries) {
            // Raised at the entry with number 65536. A tail of zeros reads as entries of 5 bytes
            // (a name length and a 4-byte size), so at most 65535 * 5 = 327675 bytes of it are
            // walked.
            if (entries > kMaxStorageEntries) {
                damage = Format(QStringLiteral("в нём больше %d потоков"), {kMaxStorageEntries});
                break;
            }
            uint8_t length = 0;
            reader.Read(&length, 1);
            TBytes name(length);
            reader.Read(name.data(), length);
            uint8_t sizeBytes[4];
            reader.Read(sizeBytes, 4);
            // Widened to 64 bits, so a size above 2 GiB does not turn negative and slip past the
            // comparison below, which refuses a damaged size before memory is allocated for it.
            const int64_t size = qFromLittleEndian<uint32_t>(sizeBytes);
            if (size > reader.Remaining()) RaiseStreamReadError();
            const QString text = DecodeText(name);
            if (!aWanted(text)) {
                reader.Skip(size);
                continue;
            }
            reader.Afford(size);
            if (aCreate) {
                // The caller's stream takes the entry in steps: a large
                // history is never held twice.
                std::unique_ptr<TStream> target = aCreate(text);
                CheckAssigned(target, QStringLiteral("LoadStorageFile"), QStringLiteral("aCreate"));
                TBytes step(static_cast<size_t>(std::min<int64_t>(size, kCopyStepBytes)));
                for (int64_t left = size; left > 0;) {
                    const int64_t count = std::min<int64_t>(left, static_cast<int64_t>(step.size()));
                    reader.Read(step.data(), count);
                    target->WriteBuffer(step.data(), count);
                    left -= count;
                }
                // Ownership is given up only once the entry is complete; if a read fails before
                // that, the unique_ptr deletes the half-filled stream.
                storage->SetStream(text, target.release(), true);
                continue;
            }
            TBytes bytes(static_cast<size_t>(size));
            reader.Read(bytes.data(), size);
            storage->SetStream(text, new TMemoryStream(std::move(bytes)), true);
        }
    } catch (const EStreamError&) {
        RaiseDamagedFile(aFileName);
    } catch (const TReadBudgetSpent& e) {
        damage = Format(QStringLiteral("чтобы найти в нём нужные потоки, надо прочитать больше %d байт"), {e.Budget});
    }
    // Raised after the try, so the EStreamError handler above cannot catch it and replace it with
    // a message without the detail.
    if (!damage.isEmpty()) RaiseDamagedFile(aFileName, damage);
    return storage;
}

} // namespace

TBytes ReadClientFileBytes(const QString& aFileName, int64_t aMaxBytes, bool* aMissing) {
    bool missing = false;
    const std::unique_ptr<TInputFileStream> in = OpenClientFile(aFileName, aMaxBytes, &missing);
    if (aMissing) *aMissing = missing;
    if (missing) {
        // The caller did not ask about a missing file, so it is an error, worded as the other
        // failures to open.
        if (!aMissing) throw EFOpenError(Format(QStringLiteral("Не удалось открыть файл \"%s\". %s"), {aFileName, FileErrorText(ENOENT)}));
        return {};
    }
    return in->ReadBytes(in->Size());
}

std::shared_ptr<IStorageStream> LoadStorageFileStreams(const QString& aFileName, const QStringList& aNames) {
    // The budget fits small streams only: asking this for a stream larger than
    // kMaxStorageFieldsReadBytes reports the file as damaged.
    return LoadWantedStreams(aFileName, [&](const QString& aName) { return aNames.contains(aName); }, kMaxStorageFieldsReadBytes);
}

std::shared_ptr<IStorageStream> LoadStorageFileStreamsBut(const QString& aFileName, const QStringList& aNames) {
    // No budget here, as the streams wanted may be most of the file.
    return LoadWantedStreams(aFileName, [&](const QString& aName) { return !aNames.contains(aName); });
}

std::shared_ptr<IStorageStream> LoadStorageFile(const QString& aFileName, int64_t aMaxBytes, const TStreamCreateProc& aCreate) {
    return LoadWantedStreams(aFileName, [](const QString&) { return true; }, -1, aMaxBytes, aCreate);
}

namespace {

// Written since the last step to the disk: the step of a large file's save.
constexpr int64_t kSaveSyncStepBytes = int64_t{32} << 20;

// A save's writes into its file, told to the thread's observer and taken to
// the disk in steps.
class TObservedSave final : public TStream {
public:
    explicit TObservedSave(TAtomicFileStream& aFile) : fFile(aFile) {}
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* aBuffer, int64_t aCount) override {
        const int64_t written = fFile.Write(aBuffer, aCount);
        // The observer may raise here to stop the save; the exception then leaves through
        // SaveStorageFile before its Commit.
        TFileWorkScope::Moved(written);
        fUnsynced += written;
        // With writes of 1 MiB the file is synced after the 32nd, the 64th and so on; what is left
        // below a full step is not synced here.
        if (fUnsynced >= kSaveSyncStepBytes) {
            fFile.Sync();
            fUnsynced = 0;
        }
        return written;
    }
    int64_t Seek(int64_t aOffset, TSeekOrigin aOrigin) override { return fFile.Seek(aOffset, aOrigin); }
    void SetSize(int64_t aNewSize) override { fFile.SetSize(aNewSize); }

private:
    TAtomicFileStream& fFile;
    int64_t fUnsynced = 0;
};

} // namespace

void SaveStorageFile(IStorageStream& aStorage, const QString& aFileName, TCommitPlace aPlace) {
    TAtomicFileStream file(aFileName, aPlace);
    TObservedSave save(file);
    aStorage.SaveToStream(save);
    // Reached only when the whole container was written; an exception before it destroys the
    // atomic file uncommitted.
    file.Commit();
}

namespace {

// The innermost scope alive on this thread, null without one; work on other threads does not see
// it.
thread_local TFileWorkScope* tFileWork = nullptr;

} // namespace

TFileWorkScope::TFileWorkScope(std::function<void(int64_t aBytes)> aMoved) : fMoved(std::move(aMoved)), fOuter(tFileWork) {
    tFileWork = this;
}

// Puts back the scope that was current at construction, so scopes must end on the thread that made
// them and in reverse order.
TFileWorkScope::~TFileWorkScope() { tFileWork = fOuter; }

void TFileWorkScope::Moved(int64_t aBytes) {
    // Only the innermost scope is asked: one made with an empty function silences the scopes
    // around it.
    if (tFileWork && tFileWork->fMoved && aBytes > 0) tFileWork->fMoved(aBytes);
}

// ---- writes off the main thread ---------------------------------------------------

namespace {

std::mutex gWritesSync;
// Guarded by gWritesSync. A name is present only while its count is at least 1, so
// FileWritePending can simply ask whether it is there. The key is the path as given, so the writer
// and the waiter must spell it alike.
QHash<QString, int> gWrites; // file name: writes announced and not yet done

} // namespace

std::shared_ptr<void> AnnounceFileWrite(const QString& aFileName) {
    {
        std::lock_guard g(gWritesSync);
        ++gWrites[aFileName];
    }
    // The pointer is null, but a shared_ptr still runs its deleter when the last copy goes; the
    // handle must therefore be kept and not judged by testing it. With two writes announced, the
    // end of the first takes the count from 2 to 1 and the file stays pending; the second removes
    // it.
    return std::shared_ptr<void>(nullptr, [aFileName](void*) {
        {
            std::lock_guard g(gWritesSync);
            if (--gWrites[aFileName] <= 0) gWrites.remove(aFileName);
        }
        // Woken after the lock is released, so a main thread waiting in WaitForFileWrites can take
        // it at once and check again.
        if (const auto service = InstalledMainThreadService()) service->Wake();
    });
}

bool FileWritePending(const QString& aFileName) {
    std::lock_guard g(gWritesSync);
    return gWrites.contains(aFileName);
}

QStringList AnnouncedFileWrites() {
    std::lock_guard g(gWritesSync);
    // A snapshot: writes may begin or end as soon as the lock is released.
    return gWrites.keys();
}

void WaitForFileWrites(const QString& aFileName) {
    if (!FileWritePending(aFileName)) return;
    // The lock is taken anew for each check and not held while waiting, otherwise the writer could
    // not end its announcement and the wait would never finish.
    MainThread().WaitServing([&] { return !FileWritePending(aFileName); });
}

} // namespace dunel

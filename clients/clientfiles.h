#pragma once
// What the client records share about files: sorted folder listings, client
// folder names that stay inside the client folder, name=value line lists,
// line texts and the named-stream container files of restore points and
// data files.

#include "clients/clientsintf.h"
#include "foundation/datetime.h"
#include "foundation/fileutils.h"
#include "foundation/storagestream.h"
#include "foundation/streamutils.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace dunel {

inline constexpr const char* kClientIniName = "data";
inline constexpr const char* kVisitIniName = "visit.ini";

// Names of the folder's subfolders (aFolders) or other entries, those with
// the extension aExtension only when it is given (compared ignoring case),
// sorted by name ignoring case, so the last listed is the newest. A folder
// that cannot be read lists nothing. Files written whose commit runs away
// from the main thread (PendingCommitFile) are listed as there.
QStringList ListFolder(const QString& aFolder, bool aFolders, const QString& aExtension = QString());
// Every entry of the folder so named, of any kind (folders, links, FIFOs
// too), sorted as ListFolder sorts: for files whose every kind is to be
// seen and said when it is not what it should be.
QStringList ListFolderEntries(const QString& aFolder, const QString& aExtension);

// True when any directory entry of that name exists (a dangling link too),
// or a file of that name is being put in place (PendingCommitFile).
bool PathEntryExists(const QString& aPath);

// The date a visit's folder is named by ("yyyy-mm-dd"), false for another
// name.
bool VisitFolderDate(const QString& aFolderName, TDateTime& aDate);
// Whether the client folder's subfolder aName is a visit: it holds
// "visit.ini" (an entry of any kind), or it is named by a date and holds
// anything but what a cut-short save left: a visit whose own file never
// reached its place (a kill, a full disk) is found by what it holds.
bool IsVisitFolder(const QString& aClientFolder, const QString& aName);

// What a read-only archive (IClients::ReadOnly) makes of a save, for the
// technician: where it would have gone and why it cannot:
// "<aWhat>: папка клиентов "<folder>" доступна только для чтения".
QString ReadOnlyArchiveText(const QString& aWhat, const QString& aStorageFolder);

// The file's last-write time as local time; false when there is no file.
bool FileModifiedTime(const QString& aFileName, TDateTime& aValue);

// A client identifier as a folder name: MakeValidFileName, and a name that
// would begin with '.' gets '_' before it, so it is never hidden, "." or "..".
QString ClientFolderName(const QString& aClientID);
// The folder (ending in '/') of the client folder name aName inside
// aStorageFolder; EPathOutsideFolder unless aName is a plain name there.
QString ClientFolderPath(const QString& aStorageFolder, const QString& aName);

// Texts the records store, checked where they are set, before anything
// changes: EClientRecordError unless the text reads back unchanged from the
// INI files (CP1251, no line breaks, no blanks at the ends; a parameter name
// also without "=" and without ";" or "[" at its start) and the index.
// An identifier must not be empty either; a serial number may be.
void CheckClientID(const QString& aClientID);
void CheckSerialNumber(const QString& aSerialNumber);
// The plain value is checked against the code page only: it is stored
// encoded (EncodeParamValue).
void CheckParam(const QString& aName, const QString& aValue);
// The reason CheckParam would give, empty when the parameter can be stored.
QString ParamProblem(const QString& aName, const QString& aValue);
// Lines of name=value stored one per line: none may hold a line break, and
// with aAnsi each must be CP1251. aWhat names a line in the message.
void CheckLines(const QString& aWhat, const QStringList& aLines, bool aAnsi);
void CheckSysVarLines(const QStringList& aLines, bool aAnsi);
// A parameter value as the client's INI file stores it: percent-encoded,
// and a blank at either end written as "%20", since the INI reader drops
// blanks at the ends.
QString EncodeParamValue(const QString& aValue);

// Removes the temporary files of saves that never completed from the
// folder: exactly the names the program's saves give (a file the client
// records write, such as "data", "visit.ini", "000001.rep", "0001.d",
// "0001.d.journal" or "recovery-notes.json", then ".tmp-" and six letters
// or digits), and only those
// no writer holds (RemoveLeftTemporaryFile); each removal is logged. A
// user's file of another name stays, whatever it looks like. Errors are
// ignored: the files are only clutter.
void RemoveStaleTempFiles(const QString& aFolder);
// Whether aFileName (a name, no folder) is one the program's own saves give
// their temporary files (the file it writes, ".tmp-" and six letters or
// digits): what RemoveStaleTempFiles removes when no save holds it.
bool IsSaveTemporaryName(const QString& aFileName);

// A file of a visit that could not be read, logged at error level with its
// name and the reason, as the visit's lists keep it apart.
TDamagedFile NoteDamagedFile(const QString& aFileName, const std::exception& aError, const QStringList& aModules);

// Lists of name=value lines; names match ignoring case (every letter).
QString LineName(const QString& aLine);
QString LineValue(const QString& aLine);
int IndexOfName(const QStringList& aLines, const QString& aName);
QString ValueOfName(const QStringList& aLines, const QString& aName);
// Replaces the first line of the name or appends one; an empty value
// removes the line instead.
void SetValueOfName(QStringList& aLines, const QString& aName, const QString& aValue);
// The line aIndex, EListError "List index out of bounds (%d)" outside.
const QString& LineAt(const QStringList& aLines, int aIndex);

// name=value lines with their names indexed: finding, reading and setting
// a value as the functions above do, each in a time that does not grow with
// the lines, so that a restore point's thousands of values are set in step
// with their number. A name asked as it was asked (or read) before is not
// case-folded again.
class TNamedLines {
public:
    explicit TNamedLines(QStringList aLines);
    bool Has(const QString& aName) const { return First(aName) >= 0; } // as IndexOfName >= 0
    QString Value(const QString& aName) const { return LineValue(Line(First(aName))); }
    void Set(const QString& aName, const QString& aValue); // as SetValueOfName
    // Set, unless aHeld(the value as the name's first line holds it, empty
    // without one) says it holds aValue already; true when set. The name is
    // looked up once.
    template <typename Held>
    bool SetUnlessHeld(const QString& aName, const QString& aValue, Held&& aHeld) {
        const int place = PlaceOf(aName, true);
        if (aHeld(ValueAt(place))) return false;
        SetAt(place, aName, aValue);
        return true;
    }
    // Appends the line, whatever the list holds.
    void Append(const QString& aName, const QString& aValue);
    // The lines, those removed gone.
    QStringList Lines() const;

private:
    // The first line of the name among fLines (removed ones kept), -1 for none.
    int First(const QString& aName) const;
    const QString& Line(int aIndex) const;
    // The place of the name in fPlaces; -1 for a name not there unless aMake.
    int PlaceOf(const QString& aName, bool aMake) const;
    QStringView ValueAt(int aPlace) const;
    void SetAt(int aPlace, const QString& aName, const QString& aValue);
    // The lines of a name, in order, the removed ones before fHead.
    struct TPlaces {
        std::vector<int> Lines;
        size_t Head = 0;
    };
    QStringList fLines;
    std::vector<bool> fRemoved;
    mutable std::vector<TPlaces> fPlaces;
    mutable QHash<QString, int> fByKey;  // the name's case-folded form: its place
    mutable QHash<QString, int> fByName; // the name as asked or read: its place
};

// The name without its last extension ("000003.rep" gives "000003").
QString FileNameWithoutExtension(const QString& aFileName);

// One record of a "sensors" or "params" stream: a name and its bytes.
struct TNamedData {
    QString Name;
    TBytes Data;
    bool operator==(const TNamedData&) const = default;
};
// Records of a name (1-byte length, UTF-8) and the bytes aReadData reads,
// from the stream's position to its end.
template <typename F>
std::vector<TNamedData> ReadNamedRecords(TStream& aStream, F&& aReadData) {
    std::vector<TNamedData> records;
    while (aStream.Remaining() > 0) {
        TNamedData record;
        record.Name = ReadStr8(aStream);
        record.Data = aReadData(aStream);
        records.push_back(std::move(record));
    }
    return records;
}

// A file of the client records read whole as outside input: a regular
// file, or a link to one (client folders kept with git-annex, stow or a
// deduplicating tool hold links), opened without blocking, of at most
// aMaxBytes; EFOpenError "Не удалось открыть файл "<path>". <reason>" or
// EReadError "Файл "<path>" не прочитан: в нём <n> байт, а можно не больше
// <aMaxBytes>"; a missing file gives nothing (aMissing set), a link to one
// that is missing raises EFOpenError (it is there, and no save takes its place).
TBytes ReadClientFileBytes(const QString& aFileName, int64_t aMaxBytes, bool* aMissing = nullptr);

// The largest container file read: a data file of many hours of a large
// package stays far below it; what is larger is no file of ours.
inline constexpr int64_t kMaxStorageFileBytes = int64_t{2} << 30;
// What reading a few streams of a container file may cost (the heads of
// its entries and the streams asked for): a data file's fields take at most
// a few hundred KiB however long its recording is.
inline constexpr int64_t kMaxStorageFieldsReadBytes = int64_t{1} << 20;
// A container file read into a new container, opened as ReadClientFileBytes
// opens one (the same refusals); an EStreamError while reading becomes
// EReadError "Файл повреждён: <path>", and so does a file of more entries
// than a container holds (as a zero tail reads), found in a bounded read.
// aCreate (when given) makes the stream each entry goes into, in steps.
std::shared_ptr<IStorageStream> LoadStorageFile(const QString& aFileName, int64_t aMaxBytes = kMaxStorageFileBytes,
                                                const TStreamCreateProc& aCreate = {});
// The streams aNames of such a file, the others passed over unread, so a
// large file costs the few bytes asked for; a stream the file lacks is not
// in the container. The same refusals; EReadError "Файл повреждён: <path>"
// when the file ends inside an entry, and when finding the streams would
// read more than kMaxStorageFieldsReadBytes: a file no listing can hold
// the window for.
std::shared_ptr<IStorageStream> LoadStorageFileStreams(const QString& aFileName, const QStringList& aNames);
// Every stream of such a file but aNames, the refusals of LoadStorageFile.
std::shared_ptr<IStorageStream> LoadStorageFileStreamsBut(const QString& aFileName, const QStringList& aNames);
// The container written through a temporary file beside the target; a
// large one reaches the disk in steps as it is written, so its last sync
// (and the syncs of other files meanwhile) stay short. aPlace: as
// TAtomicFileStream's.
void SaveStorageFile(IStorageStream& aStorage, const QString& aFileName, TCommitPlace aPlace = TCommitPlace::cpHere);

// While it lives, the bytes this thread's reads and writes of container
// files move (LoadStorageFile, LoadStorageFileStreams, SaveStorageFile)
// are told to aMoved, on this thread: a fold away from the main thread
// tells with them how far it has come, and stops a read or a write there by
// raising from aMoved (a write stopped so leaves the target as it was).
// Scopes nest; the innermost hears.
class TFileWorkScope {
public:
    explicit TFileWorkScope(std::function<void(int64_t aBytes)> aMoved);
    ~TFileWorkScope();
    TFileWorkScope(const TFileWorkScope&) = delete;
    TFileWorkScope& operator=(const TFileWorkScope&) = delete;
    // aBytes moved by this thread's read or write of a container file.
    static void Moved(int64_t aBytes);

private:
    std::function<void(int64_t)> fMoved;
    TFileWorkScope* fOuter;
};

// A file written away from the main thread (a recording's save, a fold)
// is announced for as long as the writing runs, including its end on the
// main thread: a save of the same file on the main thread waits for it
// first and then starts from what it wrote. The announcement ends when the
// last copy of the handle goes. Any thread.
std::shared_ptr<void> AnnounceFileWrite(const QString& aFileName);
bool FileWritePending(const QString& aFileName);
// Every file whose write is announced now.
QStringList AnnouncedFileWrites();
// Main thread: until no write of aFileName is announced, serving the calls
// queued to the main thread meanwhile (the writer's end among them).
void WaitForFileWrites(const QString& aFileName);
// Reads a stream of the container from its start with aRead; a stream that
// ends early or holds impossible lengths raises "Файл повреждён: <path>", a
// missing stream "Файл повреждён: <path> (нет потока "<name>")".
template <typename F>
void ReadStorageStream(IStorageStream& aStorage, const QString& aName, const QString& aFileName, F&& aRead);
[[noreturn]] void RaiseDamagedFile(const QString& aFileName, const QString& aDetail = QString());

template <typename F>
void ReadStorageStream(IStorageStream& aStorage, const QString& aName, const QString& aFileName, F&& aRead) {
    TStream* stream = nullptr;
    try {
        stream = aStorage.GetStream(aName);
    } catch (const EKeyNotFoundException&) {
        RaiseDamagedFile(aFileName, QStringLiteral("нет потока \"") + aName + u'"');
    }
    stream->SetPosition(0);
    try {
        aRead(*stream);
    } catch (const EStreamError&) {
        RaiseDamagedFile(aFileName);
    }
}

} // namespace dunel

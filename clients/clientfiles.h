#pragma once
// What the client records share about files: sorted folder listings, client
// folder names that stay inside the client folder, name=value line lists,
// line texts and the named-stream container files of restore points and
// data files.

#include "foundation/datetime.h"
#include "foundation/fileutils.h"
#include "foundation/storagestream.h"
#include "foundation/streamutils.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace dunel {

inline constexpr const char* kClientIniName = "data";
inline constexpr const char* kVisitIniName = "visit.ini";

// Names of the folder's subfolders (aFolders) or other entries, those with
// the extension aExtension only when it is given (compared ignoring case),
// sorted by name ignoring case, so the last listed is the newest. A folder
// that cannot be read lists nothing.
QStringList ListFolder(const QString& aFolder, bool aFolders, const QString& aExtension = QString());

// True when any directory entry of that name exists (a dangling link too).
bool PathEntryExists(const QString& aPath);

// The file's last-write time as local time; false when there is no file.
bool FileModifiedTime(const QString& aFileName, TDateTime& aValue);

// A client identifier as a folder name: MakeValidFileName, and a name that
// would begin with '.' gets '_' before it, so it is never hidden, "." or "..".
QString ClientFolderName(const QString& aClientID);
// The folder (ending in '/') of the client folder name aName inside
// aStorageFolder; EPathOutsideFolder unless aName is a plain name there.
QString ClientFolderPath(const QString& aStorageFolder, const QString& aName);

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

// A container file read whole into a new container; an EStreamError while
// reading becomes EReadError "Файл повреждён: <path>".
std::shared_ptr<IStorageStream> LoadStorageFile(const QString& aFileName);
// The container written through a temporary file beside the target.
void SaveStorageFile(IStorageStream& aStorage, const QString& aFileName);
// Reads a stream of the container from its start with aRead; a stream that
// ends early or holds impossible lengths raises "Файл повреждён: <path>".
template <typename F>
void ReadStorageStream(IStorageStream& aStorage, const QString& aName, const QString& aFileName, F&& aRead);
[[noreturn]] void RaiseDamagedFile(const QString& aFileName);

template <typename F>
void ReadStorageStream(IStorageStream& aStorage, const QString& aName, const QString& aFileName, F&& aRead) {
    TStream* stream = aStorage.GetStream(aName);
    stream->SetPosition(0);
    try {
        aRead(*stream);
    } catch (const EStreamError&) {
        RaiseDamagedFile(aFileName);
    }
}

} // namespace dunel

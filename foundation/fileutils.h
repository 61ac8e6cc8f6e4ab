#pragma once
// File and folder routines: folder paths, resolving a path against another
// file or (confined) against a folder, deleting and copying folder trees,
// copying files through a buffer with retried writes, file times, and the
// reading of a small file that holds a secret.
//
// Paths use '/'. Paths that come from stored files may hold '\' separators;
// the resolving routines take both.

#include "foundation/datetime.h"
#include "foundation/exceptions.h"
#include "foundation/streams.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace dunel {

// A path that would lead out of the folder it must stay in.
DUNEL_DECLARE_EXCEPTION(EPathOutsideFolder, Exception);

// The text trimmed of blanks and control characters, with '/' appended when
// it is not empty and does not end with one. An all-blank text gives "".
QString NormalizeDirPath(const QString& aPath);

// Creates the folder with all missing parents; new folders get aMode (less
// the umask). True when the folder exists afterwards.
bool ForceDirectories(const QString& aPath, mode_t aMode = 0777);

// The path made absolute against the folder of the base file, without
// touching the process's current folder. An empty path or base, or an
// absolute path, comes back as it is ('\' read as '/'). A base folder that
// does not exist raises Exception "Путь "<folder>" не найден !".
QString ResolvePath(const QString& aBaseFileName, const QString& aPath);

// The path resolved against the folder aBaseFolder (absolute paths as they
// are, "." and ".." applied); a result outside that folder, or an empty path,
// raises EPathOutsideFolder. For every path that comes from a file or a
// server. The check is on the text: links inside the folder are the local
// user's own and are not resolved.
QString ResolvePathWithin(const QString& aBaseFolder, const QString& aPath);

// Moves a file (or any entry) that is not to be used aside, beside itself,
// under a name that says so and holds nothing yet: "<name>.damaged", then
// "<name>.damaged-2", "-3", … (aMark in place of "damaged"); another file
// is never replaced. The new name, or empty when it could not be moved
// (aError: the system's error code).
QString KeepFileAside(const QString& aFileName, int* aError = nullptr, const QString& aMark = QStringLiteral("damaged"));
// The same, but the entry also stays where it is, under a second name
// (a hard link), until a new file replaces it: for a file whose
// replacement is written already. A folder takes no second name, nor a
// file the system will not give one (no hard links there, another
// owner's file): it is moved.
QString KeepFileCopyAside(const QString& aFileName, int* aError = nullptr);

// Deletes the folder with everything below it. Symbolic links are removed as
// links, never followed (a link given as the folder is removed itself).
// False at the first entry that cannot be removed, or for a missing folder.
bool DeleteDirTree(const QString& aFolder);

enum TCopyDirMode {
    cdmMissingOnly = 0, // a file is copied when no entry of its name exists at the target
    cdmOverwrite = 1,   // always
    cdmNewer = 2,       // when missing, or the source was written later than the target
};

// Called before each folder is processed with the number of folders known so
// far, the index (from 0) of the folder about to be processed and a cancel
// flag preset to false.
using TCopyDirProgress = std::function<void(int aCount, int aIndex, bool& aCancel)>;

// Copies the tree breadth-first. Files are copied with CopyFileBuffered
// (times kept, 3 attempts, 32767-byte buffer) and get the source's
// permissions; symbolic links are copied as links; other special files are
// skipped. A target folder that cannot be created (or a link standing where
// a target subfolder belongs) raises Exception
// "Не удалось создать каталог "<folder>"!". False when cancelled or when a
// source folder cannot be listed; what was copied stays.
bool CopyDirTree(const QString& aSource, const QString& aTarget, TCopyDirMode aMode,
                 const TCopyDirProgress& aProgress = nullptr);

// Copies aSize bytes from the source's position through a buffer. A read that
// gives nothing raises "Ошибка чтения: нет данных для чтения!"; a short write
// is retried after 1 ms up to aAttempts writes in all, then raises
// "Ошибка записи на диск: не удалось записать %d байт, записано %d байт!".
void CopyStreamBuffered(TStream& aSource, int64_t aSize, TStream& aTarget, int aAttempts, int aBufferSize);

// Copies a file. The target is written beside itself and renamed over the
// old one, so a failed copy never leaves a half-written target. With
// aKeepTimes the source's access and write times are set on the copy.
void CopyFileBuffered(const QString& aSource, const QString& aTarget, bool aKeepTimes = true, int aAttempts = 3,
                      int aBufferSize = 32767);

// A file time (UTC, 100-ns units since 1601-01-01) as a local date-time with
// the two-second resolution of file-system date-times (seconds even).
TDateTime FileTimeToLocalDateTime(int64_t aFileTime);
// The last-write time of a file (a link followed) as a file time; false
// when there is no such file. Read without QFileInfo, whose times are
// local time computed outside the guarded place of datetime.h.
bool FileWriteTime(const QString& aFileName, int64_t& aFileTime);
// The same as a local date-time of Qt (LocalQDateTime); invalid when there
// is no such file. Instead of QFileInfo::lastModified.
QDateTime FileLastModified(const QString& aFileName);

// A small file that holds a secret (a key, a code table). Only a regular
// file is read: a FIFO, a device or a folder is refused without waiting on
// it or reading from it, and a file longer than aMaxBytes is refused
// unread. The caller decides what its access rights may be.
enum class TSecretFileFault { sffNone, sffMissing, sffOpen, sffNotRegular, sffTooLarge, sffRead };
struct TSecretFile {
    TSecretFileFault Fault = TSecretFileFault::sffNone;
    QString SystemError;     // the system's reason when opening or reading failed
    TBytes Bytes;            // the contents, when read
    bool SharedAccess = false; // the group or other accounts have rights on it
};
TSecretFile ReadSecretFile(const QString& aFileName, size_t aMaxBytes);
// The same for a file of a folder that outside input names (a document's
// picture): read only when the file it really is, links followed, lies in
// the folder (also a folder reached through a link). A path or a link that
// leads out gives nothing; neither it nor a file that is no regular file
// or too large is opened. A file swapped for another between the check
// and the opening is refused all the same.
std::optional<TSecretFile> ReadFileWithin(const QString& aBaseFolder, const QString& aFileName, size_t aMaxBytes);
int64_t QDateTimeToFileTime(const QDateTime& aDateTime);

} // namespace dunel

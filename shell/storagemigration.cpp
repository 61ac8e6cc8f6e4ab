/*
 * Walks the old tree once and settles each regular file by itself: copy and compare, or compare
 * with what the target already holds, and only then delete the source. A failure on one file
 * becomes an entry in Kept and the walk goes on, so one bad file does not stop the rest. Folders
 * are only collected during the walk and removed afterwards, when their files have been dealt
 * with.
 */
#include "shell/storagemigration.h"

#include "foundation/fileutils.h"
#include "foundation/logger.h"
#include "foundation/exceptions.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace dunel {

namespace {

const QString kStorageModule = QStringLiteral("Storage");

// Compares sizes first, then the bytes in 64 KiB pieces. A file that cannot be opened counts as
// different, so the caller never deletes a source it could not check.
bool SameContents(const QString& aLeft, const QString& aRight) {
    QFile left(aLeft);
    QFile right(aRight);
    if (!left.open(QIODevice::ReadOnly) || !right.open(QIODevice::ReadOnly)) return false;
    if (left.size() != right.size()) return false;
    constexpr qint64 kChunk = 64 * 1024;
    while (!left.atEnd()) {
        const QByteArray a = left.read(kChunk);
        const QByteArray b = right.read(kChunk);
        // An empty read before the end is a read error. Without this test two failing reads would
        // compare equal and the loop would not advance.
        if (a.isEmpty() && !left.atEnd()) return false;
        if (a != b) return false;
    }
    return right.atEnd();
}

void Keep(TStorageMigration& aResult, const QString& aRelative, const QString& aWhy) {
    aResult.Kept << aRelative;
    GetLogger()->Warn(QStringLiteral("Файл \"%s\" старой папки клиентов оставлен: %s"), {aRelative, aWhy}, {kStorageModule});
}

} // namespace

TStorageMigration MigrateStorageFolder(const QString& aSource, const QString& aTarget) {
    TStorageMigration result;
    const QDir source(aSource);
    const QDir target(aTarget);
    QStringList folders;
    QDirIterator it(aSource, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = source.relativeFilePath(path);
        // The link test comes first because isDir() and isFile() follow links: a link to a folder
        // would otherwise be collected as a folder.
        if (info.isSymLink() || (!info.isFile() && !info.isDir())) {
            Keep(result, relative, QStringLiteral("не обычный файл"));
            continue;
        }
        if (info.isDir()) {
            folders << path;
            continue;
        }
        const QString to = target.filePath(relative);
        const QFileInfo toInfo(to);
        try {
            // exists() follows links and is false for a dangling one, so isSymLink() is needed to
            // keep the copy from writing through such a link.
            if (!toInfo.exists() && !toInfo.isSymLink()) {
                if (!ForceDirectories(toInfo.absolutePath(), 0700))
                    throw Exception(QStringLiteral("не удалось создать папку \"") + toInfo.absolutePath() + u'"');
                CopyFileBuffered(path, to);
                if (!SameContents(path, to)) throw Exception(QStringLiteral("копия отличается от файла"));
                ++result.Copied;
            } else if (toInfo.isFile() && SameContents(path, to)) {
                ++result.Identical;
            } else {
                Keep(result, relative, QStringLiteral("в папке клиентов есть другой файл с этим именем"));
                continue;
            }
        } catch (const std::exception& e) {
            Keep(result, relative, ExceptionMessage(e));
            continue;
        }
        // The counters were raised before this, so a file that was copied but cannot be deleted
        // appears in both Copied and Kept.
        if (!QFile::remove(path)) Keep(result, relative, QStringLiteral("не удалось удалить"));
    }
    // The deepest folders first, so a parent is empty when its turn comes.
    std::sort(folders.begin(), folders.end(), [](const QString& aA, const QString& aB) { return aA.size() > aB.size(); });
    // rmdir removes only empty folders, so one that still holds a kept file simply stays.
    for (const QString& folder : folders) QDir().rmdir(folder);
    result.FolderRemoved = QDir().rmdir(aSource);
    GetLogger()->Info(QStringLiteral("Старая папка клиентов: скопировано файлов %d, совпало %d, оставлено %d"),
                      {result.Copied, result.Identical, static_cast<int>(result.Kept.size())}, {kStorageModule});
    return result;
}

} // namespace dunel

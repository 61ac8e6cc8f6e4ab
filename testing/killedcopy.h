#pragma once
// What a process killed at this moment leaves of a folder tree, for tests
// that start "again" in the same process: the entries as the disk holds
// them now, copied to another folder. A file still on its way into place
// (a commit away from the main thread) is not there yet, only its
// temporary file is; the shared memory of a SQLite index is left out, as a
// new process makes it anew. Main thread.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace dunel {

// Copies aFolder's tree to aTarget (made anew); false when a copy fails.
inline bool CopyAsKilled(const QString& aFolder, const QString& aTarget) {
    QDir(aTarget).removeRecursively();
    if (!QDir().mkpath(aTarget)) return false;
    const QString from = QDir(aFolder).absolutePath();
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    bool ok = true;
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString to = aTarget + u'/' + path.mid(from.size() + 1);
        if (info.isDir() && !info.isSymLink()) ok = QDir().mkpath(to) && ok;
        else if (info.isFile() && !path.endsWith(QStringLiteral("-shm"))) ok = QFile::copy(path, to) && ok;
    }
    return ok;
}

} // namespace dunel

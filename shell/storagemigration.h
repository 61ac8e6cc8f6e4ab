#pragma once
// Moving the client folder of older installations ("Storage" beside the
// program) into the data folder's client folder. A file is copied only
// where the target has none of its name; a source file is deleted only when
// it was copied now or the target's file holds the same bytes. Every other
// file stays where it is and is logged, so nothing the user had is lost;
// folders left empty are removed, the old folder too when nothing stays.
// Main thread (at start-up); the files are few.

#include <QString>
#include <QStringList>

namespace dunel {

struct TStorageMigration {
    int Copied = 0;          // files copied into the target
    int Identical = 0;       // files the target held already with the same bytes
    QStringList Kept;        // source files that stay (relative paths)
    bool FolderRemoved = false;
};

// Moves aSource's tree into aTarget as above; "[Storage]" lines in the log.
TStorageMigration MigrateStorageFolder(const QString& aSource, const QString& aTarget);

} // namespace dunel

#pragma once
// Starting the program that installs a downloaded version (by default
// "dunel-updater" beside the program; the configuration may name another).
// It is started directly with the version's downloaded file as its one
// argument, never through a shell, and only with a file that the update
// checker put into the updates folder. Main thread.

#include "foundation/xml/xmltypes.h"
#include "shell/updater/updatechecker.h"

#include <QString>
#include <cstdint>

namespace dunel {

// Empty when the updater can be started, else why not ("Программа установки
// обновлений \"…\" не найдена!").
QString UpdaterProblem(const QString& aUpdaterFileName);

// True when a process runs the program file (its executable, as the system
// names it, is that file).
bool IsProgramRunning(const QString& aFileName);

struct TUpdaterStart {
    bool Started = false;   // started now, or running already
    bool AlreadyRunning = false;
    int64_t Pid = 0;        // of the process started now
    QString Error;          // why it was not started
};

// Starts aParams.UpdaterFileName with the version's "downloaded" file,
// unless a process of it runs already. The file must exist inside the
// updates folder and still match the version's digests.
TUpdaterStart StartUpdater(const TUpdateCheckerParams& aParams, const ILyxXmlNodePtr& aVersion);

} // namespace dunel

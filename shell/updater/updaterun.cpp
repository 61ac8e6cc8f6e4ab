/*
 * Decides whether a downloaded version can be installed and starts the updater with its file.
 * StartUpdater goes from the cheapest check to the start itself and returns at the first failure
 * with the reason in Error; Started is set only at its two successful ends.
 */
#include "shell/updater/updaterun.h"

#include "foundation/fileutils.h"
#include "foundation/format.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace dunel {

QString UpdaterProblem(const QString& aUpdaterFileName) {
    const QFileInfo info(aUpdaterFileName);
    if (aUpdaterFileName.isEmpty() || !info.isFile() || !info.isExecutable())
        return Format(QStringLiteral("Программа установки обновлений \"%s\" не найдена!"), {aUpdaterFileName});
    return {};
}

bool IsProgramRunning(const QString& aFileName) {
    const QString wanted = QFileInfo(aFileName).canonicalFilePath();
    // A file that doesn't exist has no canonical path. Going on with an empty one would match
    // processes whose link can't be read, as these give an empty target too.
    if (wanted.isEmpty()) return false;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        // Process folders are named by their number; entries such as "self" or "sys" are passed
        // over.
        entry.toLongLong(&numeric);
        if (!numeric) continue;
        const QString exe = QFileInfo(proc.filePath(entry) + QStringLiteral("/exe")).symLinkTarget();
        if (exe == wanted) return true;
    }
    return false;
}

TUpdaterStart StartUpdater(const TUpdateCheckerParams& aParams, const ILyxXmlNodePtr& aVersion) {
    TUpdaterStart result;
    const QString updater = aParams.UpdaterFileName;
    result.Error = UpdaterProblem(updater);
    if (!result.Error.isEmpty()) return result;
    const ILyxXmlNodePtr downloaded = aVersion ? aVersion->ChildNodes()->FindByNodeName(QStringLiteral("downloaded")) : nullptr;
    const QString text = downloaded ? downloaded->Text() : QString();
    QString file;
    try {
        file = ResolvePathWithin(aParams.UpdatesPath(), ResolvePath(updater, text));
    } catch (const EPathOutsideFolder&) {
        // An empty name leads to the same "не найден" error as a missing file.
        file.clear();
    }
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        result.Error = Format(QStringLiteral("Файл обновления \"%s\" не найден!"), {text});
        return result;
    }
    // The file may have changed since it was checked: it is checked again.
    try {
        if (!FileHasDigests(file, VersionDigests(aVersion, file))) {
            result.Error = Format(QStringLiteral("Файл обновления \"%s\" повреждён: его контрольная сумма не совпадает "
                                                 "с указанной на сервере"),
                                  {file});
            return result;
        }
    } catch (const Exception& e) {
        result.Error = e.Message();
        return result;
    }
    // Comes after the file checks, so a bad file is reported even while the updater runs. Pid
    // stays 0 here, and the running process isn't given the file.
    if (IsProgramRunning(updater)) {
        result.Started = true;
        result.AlreadyRunning = true;
        return result;
    }
    qint64 pid = 0;
    // The updater gets its own folder as working directory.
    if (!QProcess::startDetached(updater, {file}, QFileInfo(updater).absolutePath(), &pid)) {
        result.Error = QStringLiteral("Не удалось запустить программу обновления!");
        return result;
    }
    result.Started = true;
    result.Pid = pid;
    return result;
}

} // namespace dunel

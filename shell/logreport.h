#pragma once
// The log report: the user's description of a problem together with the
// log folders of the last two days, packed into a zip file.
//
// The zip holds "info.txt" (the description in the system's ANSI code page,
// CP1251: "Дата: …", "Время: …", "Подпись: …", "Описание:", then the
// description's lines, each line ending in CR LF) and the files of the log
// subfolders (one per day) last written less than two whole days ago, under
// "<subfolder>/<file>" (each day's log has the same file name, so a bare
// name would lose all days but one). Every entry is deflated.
//
// Only regular files of the log folder are taken: a link, to a file or to a
// day folder, is never followed. The logs are bounded (TLogReportLimits):
// files are taken newest first while they fit; one that does not fit gives
// its newest bytes that do (from its first line end among them, or, in one
// long line, from a character), and older files get the room that is left. The log
// files are copied into the work folder first, so the logger may go on
// writing meanwhile; the copies are removed once the zip is written or has
// failed (a zip made in the work folder stays).
//
// Any thread; the zip is written beside its target and renamed over it.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTime>
#include <cstdint>

namespace dunel {

struct TLogReportInfo {
    QDate Date;
    QTime Time;
    QString Signature;
    QString Note;
};

struct TLogReportFolders {
    QString Work; // emptied and made again for every report
    QString Log;  // the log folder, one subfolder per day
    // The program's own: the data folder's "temp/" and the log folder.
    static TLogReportFolders Default();
};

struct TLogReportLimits {
    // The most log text a report takes.
    int64_t MaxLogBytes = int64_t(64) * 1024 * 1024;
};

// The text of "info.txt".
QString LogReportInfoText(const TLogReportInfo& aInfo);
// "[<date> <time>] <signature>".
QString LogReportSubject(const TLogReportInfo& aInfo);
// The names of the log subfolders last written less than two whole days
// before aNow, sorted; links to folders are left out.
QStringList RecentLogFolders(const QString& aLogFolder, const QDateTime& aNow);
// Creates the work folder; Exception when it cannot be made.
void PrepareWorkFolder(const QString& aWork);
// Builds the report zip at aZip. Raises what fails (a copy, the zip).
void MakeReportZip(const TLogReportInfo& aInfo, const TLogReportFolders& aFolders, const QString& aZip, const QDateTime& aNow,
                   const TLogReportLimits& aLimits = {});
// The zip that is mailed: the work folder + "yyyy-mm-dd.zip" of aToday.
QString ReportMailFileName(const QString& aWork, const QDate& aToday);

struct TLogCopy {
    bool Copied = false; // false: no such regular file (gone, a link, or in a linked day folder)
    bool Whole = false;
    int64_t Bytes = 0;
};
// Copies the file aName of the day folder aDay of the log folder aLog to
// aTarget, or when it is longer than aMax its newest bytes that fit (as
// above). Neither the day folder nor the file is ever a link, also when one
// was swapped in after the folder was listed. The logger may write on
// meanwhile: what is taken is what the file held when it was opened.
TLogCopy CopyLogFile(const QString& aLog, const QString& aDay, const QString& aName, const QString& aTarget, int64_t aMax);

} // namespace dunel

#pragma once
// The log report: the user's description of a problem together with the
// log folders of the last two days, packed into a zip file.
//
// The zip holds "info.txt" (the description in the system's ANSI code page,
// CP1251: "Дата: …", "Время: …", "Подпись: …", "Описание:", then the
// description's lines, each line ending in CR LF) and every file of every
// log subfolder (one per day) last written less than two whole days ago,
// under "<subfolder>/<file>" (each day's log has the same file name, so a
// bare name would lose all days but one). Every entry is deflated. The log
// files are copied into the work folder first, so the logger may go on
// writing meanwhile.
//
// Any thread; the zip is written beside its target and renamed over it.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTime>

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

// The text of "info.txt".
QString LogReportInfoText(const TLogReportInfo& aInfo);
// "[<date> <time>] <signature>".
QString LogReportSubject(const TLogReportInfo& aInfo);
// The names of the log subfolders last written less than two whole days
// before aNow, sorted.
QStringList RecentLogFolders(const QString& aLogFolder, const QDateTime& aNow);
// Creates the work folder; Exception when it cannot be made.
void PrepareWorkFolder(const QString& aWork);
// Builds the report zip at aZip. Raises what fails (a copy, the zip).
void MakeReportZip(const TLogReportInfo& aInfo, const TLogReportFolders& aFolders, const QString& aZip, const QDateTime& aNow);
// The zip that is mailed: the work folder + "yyyy-mm-dd.zip" of aToday.
QString ReportMailFileName(const QString& aWork, const QDate& aToday);

} // namespace dunel

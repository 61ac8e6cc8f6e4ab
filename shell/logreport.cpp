#include "shell/logreport.h"

#include "foundation/apppaths.h"
#include "foundation/datetime.h"
#include "foundation/exceptions.h"
#include "foundation/fileutils.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/inifile.h"
#include "foundation/streams.h"
#include "foundation/streamutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <cstdlib>
#include <zip.h>

namespace dunel {

namespace {

constexpr qint64 kMsecsPerDay = 86400000;

// The archive being written; discarded unless closed.
class TZipWriter {
public:
    explicit TZipWriter(const QString& aFileName) : fFileName(aFileName) {
        int error = 0;
        fZip = zip_open(QFile::encodeName(aFileName).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (!fZip) {
            zip_error_t e;
            zip_error_init_with_code(&e, error);
            const QString text = QString::fromUtf8(zip_error_strerror(&e));
            zip_error_fini(&e);
            Fail(text);
        }
    }
    ~TZipWriter() {
        if (fZip) zip_discard(fZip);
    }
    TZipWriter(const TZipWriter&) = delete;
    TZipWriter& operator=(const TZipWriter&) = delete;

    void AddFile(const QString& aEntryName, const QString& aFileName) {
        zip_source_t* source = zip_source_file(fZip, QFile::encodeName(aFileName).constData(), 0, -1);
        if (!source) Fail(QString::fromUtf8(zip_strerror(fZip)));
        const zip_int64_t index = zip_file_add(fZip, aEntryName.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            Fail(QString::fromUtf8(zip_strerror(fZip)));
        }
        if (zip_set_file_compression(fZip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
            Fail(QString::fromUtf8(zip_strerror(fZip)));
    }

    void Close() {
        if (zip_close(fZip) != 0) Fail(QString::fromUtf8(zip_strerror(fZip)));
        fZip = nullptr;
    }

private:
    [[noreturn]] void Fail(const QString& aText) {
        throw Exception(Format(QStringLiteral("Ошибка создания архива \"%s\": %s"), {fFileName, aText}));
    }

    QString fFileName;
    zip_t* fZip = nullptr;
};

TDateTime ToDateTime(const QDate& aDate, const QTime& aTime) { return FromQDateTime(QDateTime(aDate, aTime, Qt::UTC)); }

} // namespace

TLogReportFolders TLogReportFolders::Default() { return {DataPath() + QStringLiteral("temp/"), LogPath()}; }

QString LogReportInfoText(const TLogReportInfo& aInfo) {
    QStringList lines{QStringLiteral("Дата: ") + DateToStr(ToDateTime(aInfo.Date, QTime(0, 0))),
                      QStringLiteral("Время: ") + TimeToStr(ToDateTime(QDate(1899, 12, 30), aInfo.Time)),
                      QStringLiteral("Подпись: ") + aInfo.Signature, QStringLiteral("Описание:")};
    if (!aInfo.Note.isEmpty()) lines << SplitLines(aInfo.Note);
    return JoinLines(lines);
}

QString LogReportSubject(const TLogReportInfo& aInfo) {
    return Format(QStringLiteral("[%s %s] %s"), {DateToStr(ToDateTime(aInfo.Date, QTime(0, 0))),
                                                 TimeToStr(ToDateTime(QDate(1899, 12, 30), aInfo.Time)), aInfo.Signature});
}

QStringList RecentLogFolders(const QString& aLogFolder, const QDateTime& aNow) {
    QStringList recent;
    const QDir log(aLogFolder);
    for (const QFileInfo& folder : log.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase)) {
        const qint64 age = std::llabs(FileLastModified(folder.filePath()).msecsTo(aNow));
        if (age / kMsecsPerDay < 2) recent << folder.fileName();
    }
    return recent;
}

void PrepareWorkFolder(const QString& aWork) {
    if (!ForceDirectories(aWork, 0700)) throw Exception(Format(QStringLiteral("Не удалось создать каталог \"%s\"!"), {aWork}));
}

QString ReportMailFileName(const QString& aWork, const QDate& aToday) {
    return NormalizeDirPath(aWork) + aToday.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".zip");
}

void MakeReportZip(const TLogReportInfo& aInfo, const TLogReportFolders& aFolders, const QString& aZip, const QDateTime& aNow) {
    const QString work = NormalizeDirPath(aFolders.Work);
    PrepareWorkFolder(work);
    DeleteDirTree(work); // what stays is overwritten below
    PrepareWorkFolder(work);
    TZipWriter zip(aZip);

    const QString infoFile = work + QStringLiteral("info.txt");
    // A character the code page lacks becomes '?': the description must
    // still reach the developers.
    QStringEncoder ansi(AnsiEncoding);
    WriteFileAtomic(infoFile, QByteArray(ansi.encode(LogReportInfoText(aInfo))));
    zip.AddFile(QStringLiteral("info.txt"), infoFile);

    const QString log = NormalizeDirPath(aFolders.Log);
    for (const QString& folder : RecentLogFolders(log, aNow)) {
        const QString copyFolder = work + folder + u'/';
        PrepareWorkFolder(copyFolder);
        const QDir source(log + folder);
        for (const QString& file : source.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase)) {
            CopyFileBuffered(source.filePath(file), copyFolder + file, true, 3, 32767);
            zip.AddFile(folder + u'/' + file, copyFolder + file);
        }
    }
    zip.Close();
}

} // namespace dunel

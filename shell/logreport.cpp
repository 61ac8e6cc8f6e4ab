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
#include "foundation/systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace dunel {

namespace {

constexpr qint64 kMsecsPerDay = 86400000;

// The reason as the user reads it, by the archive library's code, with the
// system's reason where the library passes one on.
QString ZipErrorText(const zip_error_t* aError) {
    const int code = zip_error_code_zip(aError);
    const char* text = "ошибка архива";
    switch (code) {
    case ZIP_ER_RENAME: text = "не удалось переименовать временный файл"; break;
    case ZIP_ER_CLOSE: text = "не удалось закрыть файл"; break;
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL: text = "ошибка ввода-вывода"; break;
    case ZIP_ER_READ: text = "ошибка чтения"; break;
    case ZIP_ER_WRITE: text = "ошибка записи"; break;
    case ZIP_ER_NOENT: text = "нет такого файла"; break;
    case ZIP_ER_EXISTS: text = "файл уже существует"; break;
    case ZIP_ER_OPEN: text = "не удалось открыть файл"; break;
    case ZIP_ER_TMPOPEN: text = "не удалось создать временный файл"; break;
    case ZIP_ER_ZLIB: text = "ошибка сжатия"; break;
    case ZIP_ER_MEMORY: text = "недостаточно памяти"; break;
    case ZIP_ER_REMOVE: text = "не удалось удалить файл"; break;
    default: break;
    }
    const bool withSystem = zip_error_system_type(aError) == ZIP_ET_SYS;
    return TextWithCode(QString::fromUtf8(text), code, withSystem ? zip_error_code_system(aError) : 0);
}

// The archive being written; discarded unless closed.
class TZipWriter {
public:
    explicit TZipWriter(const QString& aFileName) : fFileName(aFileName) {
        int error = 0;
        fZip = zip_open(QFile::encodeName(aFileName).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        // The system's code of a failed open is left in errno.
        const int systemError = errno;
        if (!fZip) {
            zip_error_t e;
            zip_error_init(&e);
            zip_error_set(&e, error, systemError);
            const QString text = ZipErrorText(&e);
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
        if (!source) Fail(ZipErrorText(zip_get_error(fZip)));
        const zip_int64_t index = zip_file_add(fZip, aEntryName.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            Fail(ZipErrorText(zip_get_error(fZip)));
        }
        if (zip_set_file_compression(fZip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
            Fail(ZipErrorText(zip_get_error(fZip)));
    }

    void Close() {
        if (zip_close(fZip) != 0) Fail(ZipErrorText(zip_get_error(fZip)));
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

struct TLogFile {
    QString Folder;
    QString Name;
    QDateTime Modified;
};

// The regular files of the recent day folders, newest first. Links, to
// files or to folders, are left out: the report takes only what the logger
// wrote.
std::vector<TLogFile> RecentLogFiles(const QString& aLog, const QDateTime& aNow) {
    std::vector<TLogFile> files;
    for (const QString& folder : RecentLogFolders(aLog, aNow)) {
        const QDir source(aLog + folder);
        for (const QFileInfo& file : source.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase))
            if (file.isFile() && !file.isSymLink()) files.push_back({folder, file.fileName(), FileLastModified(file.filePath())});
    }
    std::stable_sort(files.begin(), files.end(), [](const TLogFile& aA, const TLogFile& aB) { return aA.Modified > aB.Modified; });
    return files;
}

struct TFdCloser {
    int Fd;
    ~TFdCloser() {
        if (Fd >= 0) ::close(Fd);
    }
};

// Where the newest bytes of a file start in aHead, its first piece read
// from one byte before them: after the first line end there, or, in one
// long line, at the first character that begins after that byte (a UTF-8
// sequence is never cut).
qsizetype TailStart(QByteArrayView aHead) {
    const qsizetype lineEnd = aHead.indexOf('\n');
    if (lineEnd >= 0) return lineEnd + 1;
    qsizetype at = 1;
    while (at < aHead.size() && at < 4 && (static_cast<uchar>(aHead[at]) & 0xC0) == 0x80) ++at;
    return at;
}

// What a report copied into the work folder, removed when it goes.
class TWorkCopies {
public:
    ~TWorkCopies() {
        for (const QString& path : fPaths)
            if (!DeleteDirTree(path)) QFile::remove(path);
    }
    void Add(const QString& aPath) {
        if (!fPaths.contains(aPath)) fPaths << aPath;
    }

private:
    QStringList fPaths;
};

} // namespace

TLogCopy CopyLogFile(const QString& aLog, const QString& aDay, const QString& aName, const QString& aTarget, int64_t aMax) {
    TLogCopy result;
    const QString source = NormalizeDirPath(aLog) + aDay + u'/' + aName;
    // The day folder by its bare name from the log folder: a path ending in
    // "/" would follow a link swapped in for it whatever O_NOFOLLOW says.
    QString log = NormalizeDirPath(aLog);
    if (log.size() > 1) log.chop(1);
    const TFdCloser logFolder{::open(QFile::encodeName(log).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (logFolder.Fd < 0) return result;
    const TFdCloser day{::openat(logFolder.Fd, QFile::encodeName(aDay).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (day.Fd < 0) return result;
    const int fd = ::openat(day.Fd, QFile::encodeName(aName).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return result;
    const TFdCloser closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return result;
    const int64_t size = st.st_size;
    result.Copied = true;
    result.Whole = size <= aMax;
    int64_t at = result.Whole ? 0 : size - aMax - 1;
    bool started = result.Whole;
    const QString readError = Format(QStringLiteral("Не удалось прочитать журнал \"%s\""), {source});
    const QString writeError = Format(QStringLiteral("Не удалось скопировать журнал \"%s\" в \"%s\""), {source, aTarget});
    std::optional<TAtomicFileStream> target;
    try {
        target.emplace(aTarget);
    } catch (const std::exception&) {
        throw Exception(writeError);
    }
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    while (at < size) {
        const ssize_t n = ::pread(fd, buffer.data(), static_cast<size_t>(std::min<int64_t>(buffer.size(), size - at)), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Exception(readError);
        if (n == 0) break;
        at += n;
        // The newest bytes that fit: whole lines when a line ends near
        // their start, else from a character.
        const qsizetype from = started ? 0 : TailStart(QByteArrayView(buffer.constData(), n));
        started = true;
        try {
            target->WriteBuffer(buffer.constData() + from, n - from);
        } catch (const std::exception&) {
            throw Exception(writeError);
        }
        result.Bytes += n - from;
    }
    try {
        target->Commit();
    } catch (const std::exception&) {
        throw Exception(writeError);
    }
    return result;
}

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
    for (const QFileInfo& folder : log.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase)) {
        if (folder.isSymLink()) continue;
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

void MakeReportZip(const TLogReportInfo& aInfo, const TLogReportFolders& aFolders, const QString& aZip, const QDateTime& aNow,
                   const TLogReportLimits& aLimits) {
    const QString work = NormalizeDirPath(aFolders.Work);
    PrepareWorkFolder(work);
    DeleteDirTree(work); // what stays is overwritten below
    PrepareWorkFolder(work);
    // Gone after the zip, which reads them as it is closed.
    TWorkCopies copies;
    TZipWriter zip(aZip);

    const QString infoFile = work + QStringLiteral("info.txt");
    copies.Add(infoFile);
    // A character the code page lacks becomes '?': the description must
    // still reach the developers.
    QStringEncoder ansi(kAnsiEncoding);
    WriteFileAtomic(infoFile, QByteArray(ansi.encode(LogReportInfoText(aInfo))));
    zip.AddFile(QStringLiteral("info.txt"), infoFile);

    const QString log = NormalizeDirPath(aFolders.Log);
    int64_t left = aLimits.MaxLogBytes;
    for (const TLogFile& file : RecentLogFiles(log, aNow)) {
        if (left <= 0) break;
        const QString copyFolder = work + file.Folder + u'/';
        copies.Add(copyFolder);
        PrepareWorkFolder(copyFolder);
        const TLogCopy copy = CopyLogFile(log, file.Folder, file.Name, copyFolder + file.Name, left);
        if (!copy.Copied) continue;
        if (copy.Bytes > 0 || copy.Whole) zip.AddFile(file.Folder + u'/' + file.Name, copyFolder + file.Name);
        // A file that did not fit gave its newest part; older ones get what
        // room is left.
        left -= copy.Bytes;
    }
    zip.Close();
}

} // namespace dunel

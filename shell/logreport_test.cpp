#include "shell/logreport.h"
#include "shell/logreportform.h"
#include "shell/sendmail.h"

#include "foundation/formatsettings.h"
#include "foundation/inifile.h"
#include "foundation/settingscipher.h"
#include "foundation/streams.h"
#include "foundation/streamutils.h"
#include "testing/answers.h"
#include "testing/exceptiontext.h"
#include "testing/memorylogger.h"
#include "testing/pictures.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"
#include "testing/tlsstandin.h"

#include <QDateEdit>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <sys/time.h>
#include <zip.h>

using namespace dunel;

namespace {

// The entries of a zip file: name, content and whether it is deflated.
struct TZipEntry {
    QByteArray Content;
    bool Deflated = false;
};

std::map<QString, TZipEntry> ReadZip(const QString& aFileName) {
    std::map<QString, TZipEntry> entries;
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(aFileName).constData(), ZIP_RDONLY, &error);
    if (!zip) return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st);
        QByteArray content(static_cast<qsizetype>(st.size), '\0');
        zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        zip_fread(file, content.data(), st.size);
        zip_fclose(file);
        entries[QString::fromUtf8(st.name)] = {content, st.comp_method == ZIP_CM_DEFLATE};
    }
    zip_close(zip);
    return entries;
}

void SetTime(const QString& aPath, const QDateTime& aTime) {
    const timeval times[2] = {{static_cast<time_t>(aTime.toSecsSinceEpoch()), 0},
                              {static_cast<time_t>(aTime.toSecsSinceEpoch()), 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(aPath).constData(), times), 0);
}

QByteArray Ansi(const QString& aText) { return QByteArray(QStringEncoder(kAnsiEncoding).encode(aText)); }

class LogReport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fDir.isValid());
        fFolders = {Path(QStringLiteral("data/temp/")), Path(QStringLiteral("data/log/"))};
        // Day folders of the log: written 1, 47 and 49 hours before now.
        AddLogDay(QStringLiteral("2024-05-03"), 1, {"dunel.log", "dunel.1.log"});
        AddLogDay(QStringLiteral("2024-05-02"), 47, {"dunel.log"});
        AddLogDay(QStringLiteral("2024-05-01"), 49, {"dunel.log"});
    }

    QString Path(const QString& aName) const { return QDir(fDir.path()).filePath(aName); }

    void AddLogDay(const QString& aDay, int aHoursAgo, std::initializer_list<const char*> aFiles) {
        const QString folder = fFolders.Log + aDay;
        QDir().mkpath(folder);
        for (const char* file : aFiles)
            WriteFileAtomic(folder + u'/' + QString::fromUtf8(file), (aDay + u' ' + QString::fromUtf8(file) + " lines\n").toUtf8());
        SetTime(folder, fNow.addSecs(-3600 * aHoursAgo));
    }

    // A log file of fFolders.Log, last written aHoursAgo.
    void WriteLog(const QString& aName, const QByteArray& aText, int aHoursAgo) {
        QDir().mkpath(QFileInfo(fFolders.Log + aName).path());
        WriteFileAtomic(fFolders.Log + aName, aText);
        SetTime(fFolders.Log + aName, fNow.addSecs(-3600 * aHoursAgo));
    }

    // The logs a report with that bound holds, by entry name.
    std::map<QString, QByteArray> ReportLogs(int64_t aMaxLogBytes) {
        const QString zip = Path(QStringLiteral("report.zip"));
        MakeReportZip(Info(), fFolders, zip, fNow, {.MaxLogBytes = aMaxLogBytes});
        std::map<QString, TZipEntry> entries = ReadZip(zip);
        EXPECT_EQ(entries.erase(QStringLiteral("info.txt")), 1u);
        std::map<QString, QByteArray> logs;
        for (const auto& [name, entry] : entries) logs[name] = entry.Content;
        return logs;
    }

    TLogReportInfo Info() const {
        return {.Date = QDate(2024, 5, 3), .Time = QTime(14, 5, 9), .Signature = QStringLiteral("Иванов"),
                .Note = QStringLiteral("Блок не отвечает.\nПосле перезапуска — снова.")};
    }

    TScopedMemoryLogger fLog;
    QTemporaryDir fDir;
    TLogReportFolders fFolders;
    const QDateTime fNow = QDateTime::currentDateTime();
};

// The zip: the description first, then the files of the day folders of the
// last two days under their folder's name (each day has a "dunel.log").
TEST_F(LogReport, ZipHoldsDescriptionAndRecentLogs) {
    const QString zip = Path(QStringLiteral("report.zip"));
    MakeReportZip(Info(), fFolders, zip, fNow);
    const std::map<QString, TZipEntry> entries = ReadZip(zip);
    QStringList names;
    for (const auto& [name, entry] : entries) {
        names << name;
        EXPECT_TRUE(entry.Deflated) << name.toStdString();
    }
    EXPECT_EQ(names, (QStringList{"2024-05-02/dunel.log", "2024-05-03/dunel.1.log", "2024-05-03/dunel.log", "info.txt"}));
    EXPECT_EQ(entries.at(QStringLiteral("2024-05-02/dunel.log")).Content, "2024-05-02 dunel.log lines\n");
    EXPECT_EQ(entries.at(QStringLiteral("info.txt")).Content,
              Ansi(QStringLiteral("Дата: %1\r\nВремя: %2\r\nПодпись: Иванов\r\nОписание:\r\nБлок не отвечает.\r\n"
                                  "После перезапуска — снова.\r\n")
                       .arg(DateToStr(FromQDateTime(QDateTime(QDate(2024, 5, 3), QTime(0, 0)))),
                            TimeToStr(FromQDateTime(QDateTime(QDate(1899, 12, 30), QTime(14, 5, 9)))))));
    EXPECT_EQ(LogReportSubject(Info()), QStringLiteral("[%1 %2] Иванов")
                                            .arg(DateToStr(FromQDateTime(QDateTime(QDate(2024, 5, 3), QTime(0, 0)))),
                                                 TimeToStr(FromQDateTime(QDateTime(QDate(1899, 12, 30), QTime(14, 5, 9))))));
    // A second report starts from an empty work folder.
    WriteFileAtomic(fFolders.Work + QStringLiteral("stale.txt"), QByteArray("x"));
    MakeReportZip(Info(), fFolders, zip, fNow);
    EXPECT_FALSE(QFile::exists(fFolders.Work + QStringLiteral("stale.txt")));
    EXPECT_EQ(ReadZip(zip).size(), 4u);
}

// Only regular files of the log folder go into the report: a linked file
// and a linked day folder stay out.
TEST_F(LogReport, TakesNoLinkedFiles) {
    QDir().mkpath(Path(QStringLiteral("outside/day")));
    WriteFileAtomic(Path(QStringLiteral("outside/secret.key")), QByteArray("-----BEGIN PRIVATE KEY-----\n"));
    WriteFileAtomic(Path(QStringLiteral("outside/day/dunel.log")), QByteArray("-----BEGIN PRIVATE KEY-----\n"));
    ASSERT_TRUE(QFile::link(Path(QStringLiteral("outside/secret.key")), fFolders.Log + QStringLiteral("2024-05-03/key.log")));
    ASSERT_TRUE(QFile::link(Path(QStringLiteral("outside/day")), fFolders.Log + QStringLiteral("2024-05-04")));
    const QString zip = Path(QStringLiteral("report.zip"));
    MakeReportZip(Info(), fFolders, zip, fNow);
    QStringList names;
    for (const auto& [name, entry] : ReadZip(zip)) {
        names << name;
        EXPECT_FALSE(entry.Content.contains("PRIVATE KEY")) << name.toStdString();
    }
    EXPECT_EQ(names, (QStringList{"2024-05-02/dunel.log", "2024-05-03/dunel.1.log", "2024-05-03/dunel.log", "info.txt"}));
}

// The report takes log text up to its bound, newest first; the first file
// that does not fit gives its newest whole lines, and older ones get what
// room is left.
TEST_F(LogReport, BoundsTheLogsNewestFirst) {
    fFolders.Log = Path(QStringLiteral("data/log2/"));
    const QByteArray line1 = "2024-05-03 12:00:01 first line  \n";
    const QByteArray line2 = "2024-05-03 12:00:02 second line \n";
    const QByteArray line3 = "2024-05-03 12:00:03 third line  \n";
    const QByteArray old = "2024-05-03 10:00:00 an old line \n";
    const QByteArray older = "2024-05-02 10:00:00 older line  \n";
    WriteLog(QStringLiteral("2024-05-03/new.log"), line1 + line2 + line3, 1);
    WriteLog(QStringLiteral("2024-05-03/old.log"), old, 2);
    WriteLog(QStringLiteral("2024-05-02/older.log"), older, 30);
    SetTime(fFolders.Log + QStringLiteral("2024-05-02"), fNow.addSecs(-3600 * 30));
    struct Case {
        int64_t Limit;
        std::map<QString, QByteArray> Logs;
    };
    const Case cases[] = {
        {1000, {{"2024-05-03/new.log", line1 + line2 + line3}, {"2024-05-03/old.log", old}, {"2024-05-02/older.log", older}}},
        {4 * 33 + 10, {{"2024-05-03/new.log", line1 + line2 + line3}, {"2024-05-03/old.log", old}}},
        {2 * 33 + 10, {{"2024-05-03/new.log", line2 + line3}}},
    };
    for (const Case& c : cases) EXPECT_EQ(ReportLogs(c.Limit), c.Logs) << c.Limit;
}

// A file that does not fit gives its newest bytes that do: in one long line
// from a character (UTF-8 never cut), and older files follow in the room
// that is left.
TEST_F(LogReport, ALongLineGivesItsNewestCharacters) {
    const QByteArray line = "2024-05-03 12:00:01 some line   \n"; // 33 bytes
    // 300 bytes each, no line end: characters of two, three and four bytes.
    const QByteArray longLine = QStringLiteral("ж").repeated(150).toUtf8();
    const QByteArray threes = QStringLiteral("€").repeated(100).toUtf8();
    const QByteArray fours = QStringLiteral("𝄞").repeated(75).toUtf8();
    const QByteArray last19 = QStringLiteral("€").repeated(19).toUtf8(), last14 = QStringLiteral("𝄞").repeated(14).toUtf8();
    struct Case {
        const char* Name;
        QByteArray Newest;
        int64_t Limit;
        std::map<QString, QByteArray> Logs;
    };
    const Case cases[] = {
        {"one long line", longLine, 57, {{"2024-05-03/new.log", QStringLiteral("ж").repeated(28).toUtf8()}}},
        {"one long line, one byte more", longLine, 58, {{"2024-05-03/new.log", QStringLiteral("ж").repeated(29).toUtf8()}}},
        {"three-byte characters, cut after two bytes of one", threes, 58, {{"2024-05-03/new.log", last19}}},
        {"three-byte characters, cut after one byte of one", threes, 59, {{"2024-05-03/new.log", last19}, {"2024-05-02/tiny.log", "x\n"}}},
        {"four-byte characters, cut after three bytes of one", fours, 57, {{"2024-05-03/new.log", last14}}},
        {"four-byte characters, cut after two bytes of one", fours, 58, {{"2024-05-03/new.log", last14}, {"2024-05-02/tiny.log", "x\n"}}},
        {"four-byte characters, cut after one byte of one", fours, 59, {{"2024-05-03/new.log", last14}, {"2024-05-02/tiny.log", "x\n"}}},
        {"whole lines, then older files", line + line + line, 60, {{"2024-05-03/new.log", line}, {"2024-05-02/tiny.log", "x\n"}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fFolders.Log = Path(QStringLiteral("data/log-%1/").arg(n++));
        WriteLog(QStringLiteral("2024-05-03/new.log"), c.Newest, 1);
        WriteLog(QStringLiteral("2024-05-03/old.log"), line, 2);
        WriteLog(QStringLiteral("2024-05-02/tiny.log"), "x\n", 3);
        EXPECT_EQ(ReportLogs(c.Limit), c.Logs);
    }
}

// A day folder swapped for a link after the folder was listed is not
// followed: the copy opens it by its bare name, never through a path that
// ends in "/".
TEST_F(LogReport, ALinkSwappedInForADayFolderIsRefused) {
    QDir().mkpath(Path(QStringLiteral("outside")));
    WriteFileAtomic(Path(QStringLiteral("outside/dunel.log")), QByteArray("-----BEGIN PRIVATE KEY-----\n"));
    ASSERT_TRUE(QFile::link(Path(QStringLiteral("outside")), fFolders.Log + QStringLiteral("2024-05-09")));
    QDir().mkpath(Path(QStringLiteral("copies")));
    for (const QString& log : {fFolders.Log, fFolders.Log.chopped(1)}) {
        const QString target = Path(QStringLiteral("copies/dunel.log"));
        const TLogCopy linked = CopyLogFile(log, QStringLiteral("2024-05-09"), QStringLiteral("dunel.log"), target, 1000);
        EXPECT_FALSE(linked.Copied);
        EXPECT_FALSE(QFile::exists(target));
        const TLogCopy real = CopyLogFile(log, QStringLiteral("2024-05-03"), QStringLiteral("dunel.log"), target, 1000);
        EXPECT_TRUE(real.Copied && real.Whole);
        QFile copied(target);
        ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
        EXPECT_EQ(copied.readAll(), "2024-05-03 dunel.log lines\n");
        copied.remove();
    }
}

// What was copied into the work folder is gone once the report is done,
// also when it fails; the mailed zip stays.
TEST_F(LogReport, RemovesItsCopies) {
    auto workFiles = [&] {
        QStringList files;
        QDirIterator it(fFolders.Work, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) files << QDir(fFolders.Work).relativeFilePath(it.next());
        return files;
    };
    MakeReportZip(Info(), fFolders, Path(QStringLiteral("report.zip")), fNow);
    EXPECT_EQ(workFiles(), QStringList());
    const QString mailed = ReportMailFileName(fFolders.Work, fNow.date());
    MakeReportZip(Info(), fFolders, mailed, fNow);
    EXPECT_EQ(workFiles(), QStringList{QFileInfo(mailed).fileName()});
    EXPECT_ANY_THROW(MakeReportZip(Info(), fFolders, Path(QStringLiteral("no such folder/report.zip")), fNow));
    EXPECT_EQ(workFiles(), QStringList());
}

// An archive that cannot be made says why in Russian, with the archive
// library's code.
TEST_F(LogReport, ArchiveFailuresAreSaidInRussianWithTheirCode) {
    WriteFileAtomic(Path(QStringLiteral("a file")), QByteArray("x"));
    QDir().mkpath(Path(QStringLiteral("a folder.zip")));
    const struct {
        const char* Zip;
        const char* Reason;
    } cases[] = {
        {"no such folder/report.zip", "не удалось создать временный файл: нет такого файла или папки (код: 12)"},
        {"a file/report.zip", "ошибка чтения: часть пути не является папкой (код: 5)"},
        {"a folder.zip", "ошибка архива (код: 28)"},
    };
    for (const auto& c : cases) {
        const QString zip = Path(QString::fromUtf8(c.Zip));
        EXPECT_EQ(ExceptionText([&] { MakeReportZip(Info(), fFolders, zip, fNow); }),
                  QStringLiteral("Exception:Ошибка создания архива \"%1\": %2").arg(zip, QString::fromUtf8(c.Reason)));
    }
}

TEST(SendMail, ServerAddresses) {
    for (const auto& [server, url] : {std::pair{"mail.example", "smtp://mail.example:587"},
                                      std::pair{"mail.example:465", "smtps://mail.example:465"},
                                      std::pair{"mail.example:2525", "smtp://mail.example:2525"},
                                      std::pair{"[::1]:25", "smtp://[::1]:25"}, std::pair{"::1", "smtp://::1:587"}})
        EXPECT_EQ(TLyxIdSendMail::ServerUrl(QString::fromUtf8(server)), QString::fromUtf8(url)) << server;
    EXPECT_EQ(TLyxIdSendMail::EncodeHeaderText(QStringLiteral("plain\r\nBcc: x")), "plain  Bcc: x");
    const QString encoded = TLyxIdSendMail::EncodeHeaderText(QString(40, QChar(u'ж')));
    EXPECT_EQ(encoded.count(QStringLiteral("=?UTF-8?B?")), 2);
}

// The form mails the report over TLS to the server of "sendmail.ini"; every
// deciphered setting stays out of the log.
class LogReportMail : public LogReport {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(SharedTestCertificate(&error).Valid()) << error.toStdString();
        LogReport::SetUp();
        const QString key = Path(QStringLiteral("settings.key"));
        WriteFileAtomic(key, QByteArray("00112233445566778899AABBCCDDEEFF0123456789ABCDEFFEDCBA98\n"));
        ::chmod(QFile::encodeName(key).constData(), 0600);
        TLyxSettingsCipher::SetKeyFile(key);
    }
    void TearDown() override { TLyxSettingsCipher::SetKeyFile(QString()); }

    QString WriteSendMailIni(const QString& aServer) {
        TLyxSettingsCipher cipher;
        TIniFile ini;
        const QString values[] = {QStringLiteral("report-user"), QStringLiteral("s3cret-pass"), aServer,
                                  QStringLiteral("dunel@example.org"), QStringLiteral("developers@example.org")};
        for (int i = 0; i < 5; ++i) ini.WriteString(QStringLiteral("main"), QStringLiteral("u%1").arg(i + 1), cipher.EncryptString(values[i]));
        const QString file = Path(QStringLiteral("sendmail.ini"));
        ini.Save(file);
        return file;
    }

    // Fills the form, presses "Отправить отчёт" and waits for the outcome.
    void Send(TFormLogReport& aForm) {
        aForm.dtpDate()->setDate(Info().Date);
        aForm.dtpTime()->setTime(Info().Time);
        aForm.edName()->setText(Info().Signature);
        aForm.MemoNote()->setPlainText(Info().Note);
        aForm.Button1()->click();
        EXPECT_TRUE(aForm.Busy());
        EXPECT_FALSE(aForm.Button1()->isEnabled());
        ASSERT_TRUE(PumpUntil([&] { return !aForm.Busy(); }, 60000));
        EXPECT_TRUE(aForm.Button1()->isEnabled());
    }

    static QByteArray PartBody(const QByteArray& aData, const QByteArray& aMarker) {
        const qsizetype at = aData.indexOf(aMarker);
        if (at < 0) return {};
        const qsizetype start = aData.indexOf("\r\n\r\n", at) + 4;
        const qsizetype end = aData.indexOf("\r\n--", start);
        return QByteArray::fromBase64(aData.mid(start, end - start));
    }

    TTestAnswers fAnswers;
};


TEST_F(LogReportMail, SendsOverTls) {
    TSmtpStandIn server(SharedTestCertificate(), false, "report-user", "s3cret-pass");
    TFormLogReport form(nullptr, {.Folders = fFolders,
                                  .SendMailIniFileName = WriteSendMailIni(QStringLiteral("127.0.0.1:%1").arg(server.Port())),
                                  .CaFile = SharedTestCertificate().CertFile});
    form.show();
    Send(form);
    EXPECT_TRUE(fAnswers.Boxes().empty()) << (fAnswers.Boxes().empty() ? "" : fAnswers.Boxes()[0].Text.toStdString());
    ASSERT_EQ(server.Messages().size(), 1u);
    const TSmtpStandIn::TMessage message = server.Messages()[0];
    EXPECT_TRUE(message.Encrypted);
    // TLS runs before the login.
    const QStringList commands = server.Commands();
    const qsizetype starttls = commands.indexOf(QStringLiteral("STARTTLS"));
    qsizetype auth = -1;
    for (qsizetype i = 0; i < commands.size() && auth < 0; ++i)
        if (commands[i].startsWith(QStringLiteral("AUTH"))) auth = i;
    EXPECT_GE(starttls, 0);
    EXPECT_GT(auth, starttls) << commands.join(u',').toStdString();
    EXPECT_EQ(message.From, "<dunel@example.org>");
    EXPECT_EQ(message.To, QList<QByteArray>{"<developers@example.org>"});
    const qsizetype subject = message.Data.indexOf("Subject: ");
    ASSERT_GE(subject, 0);
    QString decoded;
    for (const QByteArray& word : message.Data.mid(subject + 9, message.Data.indexOf("\r\n", subject) - subject - 9).split(' '))
        decoded += QString::fromUtf8(QByteArray::fromBase64(word.mid(10, word.size() - 12)));
    EXPECT_EQ(decoded, LogReportSubject(Info()));
    EXPECT_EQ(QString::fromUtf8(PartBody(message.Data, "text/plain")), Info().Note);
    const QString zip = ReportMailFileName(fFolders.Work, QDate::currentDate());
    const QByteArray attached = PartBody(message.Data, "application/zip");
    EXPECT_FALSE(attached.isEmpty());
    QFile file(zip);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(attached, file.readAll());
    EXPECT_TRUE(message.Data.contains("filename=\"" + QFileInfo(zip).fileName().toUtf8() + "\""));
    for (const char* secret : {"report-user", "s3cret-pass", "dunel@example.org", "developers@example.org"})
        EXPECT_FALSE(fLog->Contains(QString::fromUtf8(secret))) << secret;
    EXPECT_TRUE(fLog->Contains(QStringLiteral("127.0.0.1")));
}

// A server whose certificate cannot be verified, or that cannot encrypt,
// gets nothing: no login, no message; the error is shown in Russian. So is
// a missing settings file.
TEST_F(LogReportMail, RefusesWithoutVerifiedTls) {
    struct Case {
        const char* Name;
        bool OfferStartTls;
        QString CaFile;
        QString IniFile;
        QString Error;
    };
    const QString none = Path(QStringLiteral("none.ini"));
    const Case cases[] = {
        {"unknown authority", true, {}, {}, QStringLiteral("Ошибка отправки письма: сертификат сервера не прошёл проверку")},
        {"no STARTTLS", false, SharedTestCertificate().CertFile, {},
         QStringLiteral("Ошибка отправки письма: почтовый сервер не поддерживает шифрование (STARTTLS)")},
        {"no settings", true, SharedTestCertificate().CertFile, none,
         QStringLiteral("В файле \"%1\" не указан почтовый сервер").arg(none)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TSmtpStandIn server(SharedTestCertificate(), false, "report-user", "s3cret-pass", c.OfferStartTls);
        const QString ini = c.IniFile.isEmpty() ? WriteSendMailIni(QStringLiteral("127.0.0.1:%1").arg(server.Port())) : c.IniFile;
        fAnswers.Clear();
        TFormLogReport form(nullptr, {.Folders = fFolders, .SendMailIniFileName = ini, .CaFile = c.CaFile});
        Send(form);
        ASSERT_EQ(fAnswers.Boxes().size(), 1u);
        EXPECT_EQ(fAnswers.Boxes()[0].Text, c.Error);
        EXPECT_TRUE(server.Messages().empty());
        for (const QString& command : server.Commands())
            EXPECT_FALSE(command.startsWith(QStringLiteral("AUTH"))) << command.toStdString();
    }
}

// "Сохранить отчёт в файл": the chosen file becomes the report and the
// window closes with OK; cancelling the file dialog keeps it open.
TEST_F(LogReportMail, SavesToAChosenFile) {
    const QString target = Path(QStringLiteral("saved.zip"));
    TFormLogReport form(nullptr, {.Folders = fFolders, .SendMailIniFileName = {}, .CaFile = {}});
    fAnswers.QueueDialog([&](QDialog& d) {
        EXPECT_EQ(d.size(), QSize(560, 460));
        EXPECT_EQ(d.windowTitle(), "Формирование отчёта о работе программы");
        EXPECT_EQ(form.dtpDate()->date(), QDate::currentDate());
        EXPECT_TRUE(form.MemoNote()->toPlainText().isEmpty());
        form.MemoNote()->setPlainText(Info().Note);
        form.edName()->setText(Info().Signature);
        SavePng(d.grab().toImage(), PicturePath("log_report_form.png"));
        // The buttons in one row inside the margins, none covering another;
        // the pickers show their whole text; the description takes the room.
        const QRect send = form.Button1()->geometry();
        const QRect save = form.btnOk()->geometry();
        const QRect close = form.btnCancel()->geometry();
        EXPECT_EQ(send.left(), 12);
        EXPECT_EQ(close.right(), d.width() - 13);
        EXPECT_EQ(send.top(), save.top());
        EXPECT_EQ(save.top(), close.top());
        EXPECT_LT(send.right(), save.left());
        EXPECT_LT(save.right(), close.left());
        EXPECT_GE(save.width(), form.btnOk()->sizeHint().width());
        EXPECT_GE(form.dtpDate()->width(), form.dtpDate()->sizeHint().width());
        EXPECT_GE(form.dtpTime()->width(), form.dtpTime()->sizeHint().width());
        EXPECT_GT(form.MemoNote()->height(), d.height() / 2);
        fAnswers.QueueDialog([](QDialog& aFileDialog) { aFileDialog.reject(); });
        form.btnOk()->click();
        EXPECT_TRUE(d.isVisible());
        EXPECT_FALSE(form.Busy());
        fAnswers.QueueDialog([&](QDialog& aFileDialog) {
            auto& dialog = dynamic_cast<QFileDialog&>(aFileDialog);
            EXPECT_EQ(dialog.nameFilters(), QStringList{"Файлы архивов (*.zip)"});
            dialog.selectFile(target);
            aFileDialog.accept();
        });
        form.btnOk()->click();
        EXPECT_TRUE(PumpUntil([&] { return !d.isVisible(); }, 60000));
    });
    EXPECT_TRUE(form.Execute());
    EXPECT_EQ(ReadZip(target).size(), 4u);
    EXPECT_TRUE(fAnswers.Boxes().empty());
}

} // namespace

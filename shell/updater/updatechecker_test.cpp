#include "shell/updater/updatechecker.h"

#include "foundation/fileutils.h"
#include "foundation/streams.h"
#include "foundation/xml/xmldocument.h"
#include "shell/updater/updaterun.h"
#include "testing/memorylogger.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"
#include "testing/tlsstandin.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace dunel;

namespace {

// An event as the subscription in MakeChecker recorded it. Text stays empty for an event that
// carries no message, such as kUpdateCheckerHasUpdate.
struct TCheckerEvent {
    int32_t Code;
    QString Text;
};

// One version of a versions list as the server sends it.
struct TListedVersion {
    // Resolved by the checker in AppPath, the fixture's fApp folder, so a test decides with this
    // name whether a local file exists.
    QString CheckName;
    QString CheckTime;
    // When empty, the md5 element is left out altogether, which the checker reports as a missing
    // checksum.
    QString Md5;
    // Has no leading slash: "files/pkg.bin" here is requested from the server as "/files/pkg.bin",
    // the path a test must give to SetReply.
    QString Source;
    QString Active{};      // the server's attribute, none when empty
    QString Extra{};       // further children, as XML text
    QString Sha256{};
};

// Builds the list by pasting the values in as they are, without XML escaping, so they must be
// valid XML text themselves; Extra relies on this to bring in whole elements. Elements are named
// from 0 and titles from 1: the first version becomes "v0" with the title "Версия 1".
QByteArray VersionsList(const std::vector<TListedVersion>& aVersions) {
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root><versions>");
    int n = 0;
    for (const TListedVersion& v : aVersions) {
        // The increment happens here, so from the next line on n is one more than the number in
        // the element's name.
        xml += QStringLiteral("<v%1%2>").arg(n++).arg(v.Active.isEmpty() ? QString() : QStringLiteral(" active=\"%1\"").arg(v.Active));
        xml += QStringLiteral("<title>Версия %1</title>").arg(n);
        xml += QStringLiteral("<check><name>%1</name><time>%2</time>").arg(v.CheckName, v.CheckTime);
        if (!v.Md5.isEmpty()) xml += QStringLiteral("<md5>%1</md5>").arg(v.Md5);
        if (!v.Sha256.isEmpty()) xml += QStringLiteral("<sha256>%1</sha256>").arg(v.Sha256);
        // Source and Extra go in with one arg call, so a place marker in the first cannot swallow
        // the second. The closing tag takes n - 1 to match the opening one, since n has moved on
        // already.
        xml += QStringLiteral("</check><source>%1</source>%2</v%3>").arg(v.Source, v.Extra).arg(n - 1);
    }
    xml += QStringLiteral("</versions></root>");
    return xml.toUtf8();
}

QString Md5Of(const QByteArray& aBytes) {
    return QString::fromLatin1(QCryptographicHash::hash(aBytes, QCryptographicHash::Md5).toHex());
}
QString Sha256Of(const QByteArray& aBytes) {
    return QString::fromLatin1(QCryptographicHash::hash(aBytes, QCryptographicHash::Sha256).toHex());
}

// A file that cannot be opened gives the text "<missing>" instead of nothing, so that a comparison
// tells it apart from an empty file and the failure message shows it.
QByteArray ReadFile(const QString& aFileName) {
    QFile f(aFileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The path as the server sees it, with its leading slash. It has to agree with the "updates/dunel"
// that MakeChecker passes to SetUpdateFilePath, which appends "/v1/info.xml".
const QString kListPath = QStringLiteral("/updates/dunel/v1/info.xml");
const QString kOldRelease = QStringLiteral("2001-01-01T00:00:00Z");   // before the local file was written
const QString kNewRelease = QStringLiteral("2999-01-01T00:00:00Z");   // after
// Serves both as the body the server sends and as the source of the digest in the list, so the two
// agree unless a test makes them differ. It is 24 bytes long, which the size limit of 8 in the
// "too large" case relies on.
const QByteArray kPackage = "the package of version 2";

// Gives each test an empty data folder and a program folder of its own. The checkers are locals of
// the tests, so they are gone, threads included, before the folders and the event list they report
// into.
class UpdateChecker : public ::testing::Test {
protected:

    void SetUp() override {
        QString error;
        ASSERT_TRUE(SharedTestCertificate(&error).Valid()) << error.toStdString();
        ASSERT_TRUE(fApp.isValid());
        ASSERT_TRUE(fData.isValid());
        // Written now, the file's time lies between kOldRelease (2001) and kNewRelease (2999). A
        // list that names "dunel" can therefore present it as current or outdated by the release
        // time alone.
        WriteFileAtomic(AppFile(QStringLiteral("dunel")), QByteArray("the program as installed"));
    }

    QString AppFile(const QString& aName) const { return QDir(fApp.path()).filePath(aName); }
    // The name may hold a folder part, as the checker's own files do: "<digest>/<name>".
    QString UpdatesFile(const QString& aName) const { return QDir(fData.path()).filePath(QStringLiteral("updates/") + aName); }

    std::shared_ptr<TUpdateChecker> MakeChecker(quint16 aPort, TConfigRootFunc aConfig = nullptr,
                                                std::shared_ptr<IClock> aClock = nullptr) {
        auto checker = std::make_shared<TUpdateChecker>(std::move(aConfig), std::move(aClock));
        TUpdateCheckerParams p = TUpdateCheckerParams::Create(fData.path());
        p.Host = QStringLiteral("127.0.0.1");
        p.Port = QString::number(aPort);
        p.SetUpdateFilePath(QStringLiteral("updates/dunel"));
        p.AppPath = fApp.path() + u'/';
        p.CaFile = SharedTestCertificate().CertFile;
        checker->SetParams(p);
        // The checker publishes its events on the main thread, which is also where the tests read
        // fEvents, so the vector needs no lock.
        checker->Events()->SubscribeFunc(fOwner, [this](const IEventPtr<IUpdateChecker>& aEvent) {
            // The cast gives null for an event that is no message; its text is then recorded as
            // empty.
            const auto message = std::dynamic_pointer_cast<TMessageEvent<IUpdateChecker>>(aEvent);
            fEvents.push_back({aEvent->Code(), message ? message->Text() : QString()});
        });
        return checker;
    }

    // Starts the checker and waits for the outcome of its first check.
    TCheckerEvent Check(const std::shared_ptr<TUpdateChecker>& aChecker) {
        // The events of all checks in a test pile up in fEvents, so the count before the start is
        // what tells a new event from those of an earlier check. This is why Check can be called
        // repeatedly on one checker.
        const size_t before = fEvents.size();
        aChecker->Start();
        // The check thread queues its reports to the main thread, so waiting without pumping would
        // never see one.
        EXPECT_TRUE(PumpUntil([&] { return fEvents.size() > before; }));
        // After a time-out, back() would be undefined on an empty list or would return an earlier
        // check's event. The code -1 matches none of the checker's codes, so the caller's
        // comparison fails instead.
        return fEvents.size() > before ? fEvents.back() : TCheckerEvent{-1, QStringLiteral("no event")};
    }

    // The address as the checker's error texts quote it. kListPath brings its own slash, so none
    // follows the port.
    QString ListUrl(quint16 aPort, const QString& aScheme = QStringLiteral("https")) const {
        return aScheme + QStringLiteral("://127.0.0.1:") + QString::number(aPort) + kListPath;
    }

    // Every file below the updates folder, relative to it, sorted.
    QStringList UpdatesFiles() const {
        const QDir updates(QDir(fData.path()).filePath(QStringLiteral("updates")));
        QStringList files;
        // Hidden and system files are included so that a temporary file left behind by a
        // broken-off download would show up too. A folder that does not exist yields an empty
        // list, so tests need not ask whether the checker created it.
        QDirIterator it(updates.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) files << updates.relativeFilePath(it.next());
        // The iterator promises no order; sorting lets the result be compared with a sorted list
        // of expected names.
        files.sort();
        return files;
    }

    // The version at a position (from 0) in the list last reported. Valid only after the checker
    // has reported a list with a "versions" element, as nothing here guards against a missing one.
    static ILyxXmlNodePtr Version(const std::shared_ptr<TUpdateChecker>& aChecker, int aIndex) {
        return aChecker->UpdateInfo()->ChildNodes()->FindByNodeName(QStringLiteral("versions"))->ChildNodes()->Get(aIndex);
    }
    // The path the checker noted for the version, or an empty string when it fetched no file for
    // it. Tests use the emptiness to tell offered versions from those left out.
    static QString Downloaded(const ILyxXmlNodePtr& aVersion) {
        return aVersion->HasChildNode(QStringLiteral("downloaded")) ? aVersion->GetValueByPath(QStringLiteral("downloaded"))
                                                                    : QString();
    }

    // An updater that writes what it was given beside itself.
    QString MakeUpdater() {
        const QString updater = AppFile(QStringLiteral("dunel-updater"));
        // Each argument is printed with a "|" after it, so the number of arguments and where they
        // end can be read from the file. The script writes args.tmp first and renames it, so a
        // test that waits for args.txt to exist never reads it half written.
        WriteFileAtomic(updater, QByteArray("#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/args.tmp\" && mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args.txt\"\n"));
        ::chmod(QFile::encodeName(updater).constData(), 0700);
        return updater;
    }

    TScopedMemoryLogger fLog;
    QTemporaryDir fApp;
    QTemporaryDir fData;
    std::shared_ptr<int> fOwner = std::make_shared<int>(0);
    // Holds the events of all checkers a test makes, in order of arrival, and is not cleared
    // between the cases of a loop.
    std::vector<TCheckerEvent> fEvents;
};


TEST(UpdateCheckerParams, RequestPathAndAddress) {
    // The folder is given without a closing slash, and UpdatesPath still puts one between it and
    // "updates/".
    TUpdateCheckerParams p = TUpdateCheckerParams::Create(QStringLiteral("/data"));
    EXPECT_EQ(p.UpdatesPath(), "/data/updates/");
    EXPECT_EQ(p.CheckIntervalMinutes, 30);
    EXPECT_FALSE(p.AllowUnstables);
    // The same path with and without a closing slash must give the same result, and an empty path
    // must stay empty rather than become "/v1/info.xml".
    for (const auto& [path, expected] : {std::pair{"updates/dunel", "updates/dunel/v1/info.xml"},
                                         std::pair{"updates/dunel/", "updates/dunel/v1/info.xml"}, std::pair{"", ""}}) {
        p.SetUpdateFilePath(QString::fromUtf8(path));
        EXPECT_EQ(p.UpdateFileName, QString::fromUtf8(expected)) << path;
    }
    p.Host = QStringLiteral("updates.example");
    // Create leaves the port empty, so the address has no ":" part until one is set below.
    EXPECT_EQ(p.BaseAddress(), "https://updates.example/");
    p.Port = QStringLiteral("8443");
    EXPECT_EQ(p.BaseAddress(), "https://updates.example:8443/");
}

// The outcome of a check whose versions list does not come as 200.
TEST_F(UpdateChecker, ListStatusesAreReported) {
    struct Case {
        int Status;
        QByteArray Reason;
        int32_t Code;
        QString Text;
    };
    // A 404 counts as "nothing found" and comes as information; the other statuses are errors that
    // show the code and the server's reason. The body "no list here" appears in none of the
    // expected texts, as it is not parsed unless the status is 200.
    const Case cases[] = {
        {404, "Not Found", kUpdateCheckerInfo, QStringLiteral("Обновления не найдены")},
        {500, "Internal Server Error", kUpdateCheckerError, QStringLiteral("500 - Internal Server Error")},
        {403, "Forbidden", kUpdateCheckerError, QStringLiteral("403 - Forbidden")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Status);
        THttpStandIn server(SharedTestCertificate(), true);
        server.SetReply(kListPath.toUtf8(), {c.Status, c.Reason, "no list here"});
        // Declared after the server, so it is destroyed first at the end of each round: its thread
        // is stopped and waited for while the server still exists.
        auto checker = MakeChecker(server.Port());
        const TCheckerEvent event = Check(checker);
        EXPECT_EQ(event.Code, c.Code);
        EXPECT_EQ(event.Text, c.Text);
    }
}

// What goes wrong reaches the user in Russian, a list that is no XML is an
// error, and what the server says is cut to a sensible length.
TEST_F(UpdateChecker, ErrorsAreRussianAndShort) {
    struct Case {
        const char* Name;
        THttpStandIn::TReply List;
        QString Error;
    };
    const QString damaged = QStringLiteral("Список обновлений, полученный с сервера, повреждён");
    // The web page fails as XML because its meta element is not closed. Texts of 50000 characters
    // must come back as their first 100 and an ellipsis, whether they stand for a date, a status
    // reason or a source path. The long source is made of slashes only, so the part after its last
    // slash is an empty name, which is refused.
    const Case cases[] = {
        {"not XML", {200, "OK", "no list here"}, damaged},
        {"empty", {200, "OK", ""}, damaged},
        {"cut off", {200, "OK", "<?xml version=\"1.0\"?><root><versions><v0>"}, damaged},
        {"a web page", {200, "OK", "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Вход</title></head><body>Войдите</body></html>"},
         damaged},
        {"bad date", {200, "OK", VersionsList({{"dunel", "not a date", Md5Of(kPackage), "files/pkg.bin"}})},
         QStringLiteral("В списке обновлений неверная дата версии: \"not a date\"")},
        {"long date", {200, "OK", VersionsList({{"dunel", QString(50000, u'7'), Md5Of(kPackage), "files/pkg.bin"}})},
         QStringLiteral("В списке обновлений неверная дата версии: \"%1…\"").arg(QString(100, u'7'))},
        {"long status text", {500, QByteArray(50000, 'R'), ""}, QStringLiteral("500 - %1…").arg(QString(100, u'R'))},
        {"long source", {200, "OK", VersionsList({{"dunel", kNewRelease, Md5Of(kPackage), QString(50000, u'/'), "1"}})},
         QStringLiteral("Недопустимое имя файла обновления: \"%1…\"").arg(QString(100, u'/'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        THttpStandIn server(SharedTestCertificate(), true);
        server.SetReply(kListPath.toUtf8(), c.List);
        auto checker = MakeChecker(server.Port());
        const TCheckerEvent event = Check(checker);
        EXPECT_EQ(event.Code, kUpdateCheckerError);
        EXPECT_EQ(event.Text, c.Error);
    }
}

TEST_F(UpdateChecker, NoServerIsAnError) {
    quint16 port = 0;
    {
        THttpStandIn gone(SharedTestCertificate(), true);
        port = gone.Port();
    }
    auto checker = MakeChecker(port);
    const TCheckerEvent event = Check(checker);
    EXPECT_EQ(event.Code, kUpdateCheckerError);
    EXPECT_EQ(event.Text, QStringLiteral("Не удалось получить данные по адресу: ") + ListUrl(port));
}

// A version whose file is older is downloaded, verified and listed with
// where it lies; a current one, a beta one and one without a local file are
// left alone; a "downloaded" child the server sent is not believed.
TEST_F(UpdateChecker, DownloadsWhatIsNewer) {
    // Kept to show at the end that downloading an update does not replace the installed file.
    const QByteArray installed = ReadFile(AppFile(QStringLiteral("dunel")));
    // Its content matches the digest listed for it and its release time lies in the past, so
    // neither reason for an update applies.
    WriteFileAtomic(AppFile(QStringLiteral("current.bin")), QByteArray("current"));
    THttpStandIn server(SharedTestCertificate(), true);
    // In list order: v0 has a newer release; v1 is current; v2 names a local file that does not
    // exist, without a mark from the server; v3 is marked active but beta, which is off by
    // default; v4 also has no local file but is marked active. Only v0 and v4 may be fetched.
    server.SetReply(kListPath.toUtf8(),
                    {200, "OK",
                     VersionsList({
                         {"dunel", kNewRelease, Md5Of(kPackage), "files/dunel-2.bin", {},
                          "<downloaded>/etc/passwd</downloaded>"},
                         {"current.bin", kOldRelease, Md5Of("current"), "files/current.bin"},
                         {"missing.bin", kNewRelease, Md5Of("x"), "files/missing.bin"},
                         {"missing.bin", kNewRelease, Md5Of("beta"), "files/beta.bin", "1", "<beta/>"},
                         {"absent.bin", kNewRelease, Md5Of("new file"), "files/absent.bin", "1"},
                     })});
    server.SetReply("/files/dunel-2.bin", {200, "OK", kPackage});
    server.SetReply("/files/absent.bin", {200, "OK", "new file"});
    auto checker = MakeChecker(server.Port());

    const TCheckerEvent event = Check(checker);
    ASSERT_EQ(event.Code, kUpdateCheckerHasUpdate) << event.Text.toStdString();
    // The list gives no SHA-256 for this version, so the folder is named by the MD5.
    const QString package = UpdatesFile(Md5Of(kPackage) + QStringLiteral("/dunel-2.bin"));
    EXPECT_EQ(ReadFile(package), kPackage);
    // The exact sequence matters: the list first, then the two files in list order. A request for
    // one of the other three versions would appear here even if its download had failed.
    EXPECT_EQ(server.RequestedPaths(), (QList<QByteArray>{kListPath.toUtf8(), "/files/dunel-2.bin", "/files/absent.bin"}));
    const ILyxXmlNodePtr versions = checker->UpdateInfo()->ChildNodes()->FindByNodeName(QStringLiteral("versions"));
    ASSERT_TRUE(versions);
    ASSERT_EQ(versions->ChildNodes()->Count(), 5);
    const ILyxXmlNodePtr v0 = versions->ChildNodes()->Get(0);
    // The server sent no such attribute for v0, so the checker wrote it after comparing with the
    // local file.
    EXPECT_EQ(v0->GetAttrs(QStringLiteral("active")), "1");
    EXPECT_EQ(v0->GetValueByPath(QStringLiteral("downloaded")), package);
    // The server's list already held one "downloaded" child that points to /etc/passwd. A count of
    // one, together with the path compared above, shows that it was replaced and not merely joined
    // by the checker's own.
    int downloadedChildren = 0;
    for (const ILyxXmlNodePtr& child : Enumerate(v0->Elements())) downloadedChildren += child->NodeName() == u"downloaded";
    EXPECT_EQ(downloadedChildren, 1);
    // For a local file that exists and is current, the checker writes "0" rather than leaving the
    // attribute out.
    EXPECT_EQ(versions->ChildNodes()->Get(1)->GetAttrs(QStringLiteral("active")), "0");
    for (int i : {1, 2, 3}) EXPECT_FALSE(versions->ChildNodes()->Get(i)->HasChildNode(QStringLiteral("downloaded"))) << i;
    // With no local file to compare and no mark from the server, the checker makes no decision, so
    // the attribute stays absent. That differs from the "0" of a current version.
    EXPECT_FALSE(versions->ChildNodes()->Get(2)->HasAttribute(QStringLiteral("active")));
    // A file that is not there yet comes when the server marks it active.
    EXPECT_EQ(versions->ChildNodes()->Get(4)->GetValueByPath(QStringLiteral("downloaded")),
              UpdatesFile(Md5Of("new file") + QStringLiteral("/absent.bin")));
    // The installed program is never touched.
    EXPECT_EQ(ReadFile(AppFile(QStringLiteral("dunel"))), installed);
}

TEST_F(UpdateChecker, CurrentVersionNeedsNoUpdate) {
    WriteFileAtomic(AppFile(QStringLiteral("current.bin")), QByteArray("current"));
    THttpStandIn server(SharedTestCertificate(), true);
    server.SetReply(kListPath.toUtf8(),
                    {200, "OK", VersionsList({{"current.bin", kOldRelease, Md5Of("current"), "files/current.bin"}})});
    auto checker = MakeChecker(server.Port());
    const TCheckerEvent event = Check(checker);
    EXPECT_EQ(event.Code, kUpdateCheckerInfo);
    EXPECT_EQ(event.Text, "Обновление не требуется, у вас установлена самая свежая версия!");
    // Only the list was requested, so no file was fetched just to find out that it is not needed.
    EXPECT_EQ(server.RequestedPaths().size(), 1);
}

// What the server sends that could harm: each ends the check with an error,
// and nothing of it is left in the updates folder.
TEST_F(UpdateChecker, RefusesWhatCannotBeTrusted) {
    // MaxUpdateBytes defaults to 1 MiB, far above the 24 bytes of kPackage, so size plays a part
    // only in the case that lowers it. An empty Error means that just the event's code is
    // compared.
    struct Case {
        const char* Name;
        TListedVersion Version;
        QByteArray Body;
        QString Error;
        int64_t MaxUpdateBytes = 1024 * 1024;
    };
    const QString wrongDigest = QStringLiteral("Контрольная сумма загруженного файла \"pkg.bin\" не совпадает с указанной на сервере");
    // The digest cases fail after the transfer, the bad names and the missing or malformed digests
    // already on reading the list. A backslash separates path parts as a slash does, so "files\"
    // ends in an empty name. "../../../../etc" in place of the MD5 matters because the digest
    // becomes a folder name. "too large" allows 8 bytes for a body of 24.
    const Case cases[] = {
        {"md5 differs", {"dunel", kNewRelease, Md5Of("something else"), "files/pkg.bin"}, kPackage, wrongDigest},
        {"sha256 differs", {"dunel", kNewRelease, Md5Of(kPackage), "files/pkg.bin", {}, {}, Sha256Of("other")}, kPackage,
         wrongDigest},
        {"no digest", {"dunel", kNewRelease, {}, "files/pkg.bin"}, kPackage,
         QStringLiteral("Для файла обновления \"pkg.bin\" не указана контрольная сумма")},
        {"name is ..", {"dunel", kNewRelease, Md5Of(kPackage), "files/.."}, kPackage,
         QStringLiteral("Недопустимое имя файла обновления: \"files/..\"")},
        {"name is empty", {"dunel", kNewRelease, Md5Of(kPackage), "files\\"}, kPackage,
         QStringLiteral("Недопустимое имя файла обновления: \"files\\\"")},
        {"local name outside", {"../../etc/passwd", kNewRelease, Md5Of(kPackage), "files/pkg.bin"}, kPackage, QString()},
        {"digest is a path", {"dunel", kNewRelease, "../../../../etc", "files/pkg.bin"}, kPackage,
         QStringLiteral("Неверная контрольная сумма файла обновления \"pkg.bin\": \"../../../../etc\"")},
        {"too large", {"dunel", kNewRelease, Md5Of(kPackage), "files/pkg.bin"}, kPackage,
         QStringLiteral("Файл обновления \"pkg.bin\" больше 8 байт"), 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Clears what an earlier case may have left, so that files found below can only come from
        // this one.
        QDir(fData.path()).removeRecursively();
        THttpStandIn server(SharedTestCertificate(), true);
        server.SetReply(kListPath.toUtf8(), {200, "OK", VersionsList({c.Version})});
        // The body is offered in every case, so a refusal is the checker's own decision and not
        // the result of a file the server lacks.
        server.SetReply("/files/pkg.bin", {200, "OK", c.Body});
        auto checker = MakeChecker(server.Port());
        TUpdateCheckerParams p = checker->Params();
        p.MaxUpdateBytes = c.MaxUpdateBytes;
        checker->SetParams(p);

        const TCheckerEvent event = Check(checker);
        EXPECT_EQ(event.Code, kUpdateCheckerError);
        if (!c.Error.isEmpty()) {
            EXPECT_EQ(event.Text, c.Error);
        }
        // Also covers the temporary file beside the target, since UpdatesFiles lists hidden files
        // too.
        EXPECT_EQ(UpdatesFiles(), QStringList());
    }
}

// The list gives the SHA-256 in upper case, while digests are kept in lower case for the
// comparison. The check must still succeed, so the case of the server's digits must not matter.
TEST_F(UpdateChecker, Sha256IsCheckedWhenGiven) {
    THttpStandIn server(SharedTestCertificate(), true);
    server.SetReply(kListPath.toUtf8(),
                    {200, "OK", VersionsList({{"dunel", kNewRelease, Md5Of(kPackage), "files/pkg.bin", {}, {}, Sha256Of(kPackage).toUpper()}})});
    server.SetReply("/files/pkg.bin", {200, "OK", kPackage});
    auto checker = MakeChecker(server.Port());
    EXPECT_EQ(Check(checker).Code, kUpdateCheckerHasUpdate);
}

// Plain HTTP is refused unless the configuration names it; the
// configuration's host, port and "allow_unstables" are used.
TEST_F(UpdateChecker, PlainHttpOnlyWhenConfigured) {
    // The second argument false makes this a server without TLS.
    THttpStandIn plain(SharedTestCertificate(), false);
    auto config = std::make_shared<TLyxXmlDocument>(QStringLiteral("xcfg"));
    const ILyxXmlNodePtr updates = config->Root()->AddChild(QStringLiteral("updates"));
    updates->AddChild(QStringLiteral("host"))->SetText(QStringLiteral("127.0.0.1"));
    updates->AddChild(QStringLiteral("port"))->SetText(QString::number(plain.Port()));

    // Port 1 is replaced by the configuration's port when Start reads it, as the address in the
    // expected error shows. The lambda holds the document, so the configuration lives as long as
    // the checker.
    auto refused = MakeChecker(1, [config] { return config->Root(); });
    TCheckerEvent event = Check(refused);
    EXPECT_EQ(event.Code, kUpdateCheckerError);
    // With no scheme configured the address stays "https", and the TLS handshake with a plain
    // server fails. The check ends there and does not fall back to plain HTTP.
    EXPECT_EQ(event.Text, QStringLiteral("Не удалось получить данные по адресу: ") + ListUrl(plain.Port()));
    EXPECT_FALSE(refused->Params().AllowUnstables);
    // Stops the first checker's thread before the configuration changes, so that none of its
    // events or requests mix with those of the second.
    refused.reset();

    updates->AddChild(QStringLiteral("scheme"))->SetText(QStringLiteral("http"));
    // The element has no text; its presence alone switches the option on.
    updates->AddChild(QStringLiteral("allow_unstables"));
    auto allowed = MakeChecker(1, [config] { return config->Root(); });
    event = Check(allowed);
    EXPECT_EQ(event.Code, kUpdateCheckerInfo);
    // No reply was set for the list, so the server answers that it is not found. That is enough
    // here, as it proves that the plain connection worked.
    EXPECT_EQ(event.Text, "Обновления не найдены");
    EXPECT_TRUE(allowed->Params().AllowUnstables);
    EXPECT_EQ(allowed->Params().BaseAddress(), QStringLiteral("http://127.0.0.1:%1/").arg(plain.Port()));
    // A single request, though two checkers tried: the refused one never got as far as sending
    // one.
    EXPECT_EQ(plain.RequestedPaths(), QList<QByteArray>{kListPath.toUtf8()});
}

// A second Start while the thread waits for its next check makes that
// check at once; no second thread is started.
TEST_F(UpdateChecker, StartAgainChecksNow) {
    THttpStandIn server(SharedTestCertificate(), true);
    // The server has no list to give, so each check ends quickly with an information event, and
    // the thread goes on to its wait.
    auto checker = MakeChecker(server.Port());
    EXPECT_FALSE(checker->InProgress());
    EXPECT_EQ(Check(checker).Code, kUpdateCheckerInfo);
    EXPECT_TRUE(checker->InProgress());
    // Check calls Start again. The interval is 30 minutes by default, so an event arriving within
    // the pump's time can only come from a woken thread.
    EXPECT_EQ(Check(checker).Code, kUpdateCheckerInfo);
    // One request for each of the two checks; a second thread would have added its own.
    EXPECT_EQ(server.RequestedPaths().size(), 2);
    checker.reset(); // stops the waiting thread
}

// Calls StartUpdater with a version built by hand, without a checker. The conditions are met one
// after another: first the updater is missing, then the package, then the package lies in the
// wrong folder, and only the last call has all it needs.
TEST_F(UpdateChecker, UpdaterStartsWithTheDownloadedFileOnly) {
    const QString updater = AppFile(QStringLiteral("dunel-updater"));
    TUpdateCheckerParams p = TUpdateCheckerParams::Create(fData.path());
    p.UpdaterFileName = updater;
    auto document = std::make_shared<TLyxXmlDocument>(QStringLiteral("v0"));
    const ILyxXmlNodePtr version = document->Root();
    const QString package = UpdatesFile(QStringLiteral("pkg.bin"));
    version->AddChild(QStringLiteral("downloaded"))->SetText(package);

    EXPECT_EQ(StartUpdater(p, version).Error, QStringLiteral("Программа установки обновлений \"%1\" не найдена!").arg(updater));
    // UpdaterProblem gives a text while the updater cannot be used and an empty one once it can,
    // as the call after MakeUpdater shows.
    EXPECT_FALSE(UpdaterProblem(updater).isEmpty());
    const QString args = AppFile(QStringLiteral("args.txt"));
    MakeUpdater();
    EXPECT_TRUE(UpdaterProblem(updater).isEmpty());

    EXPECT_EQ(StartUpdater(p, version).Error, QStringLiteral("Файл обновления \"%1\" не найден!").arg(package));
    WriteFileAtomic(AppFile(QStringLiteral("elsewhere.bin")), QByteArray("x"));
    // This file exists, so the refusal comes from its place: it lies in the program folder and not
    // below UpdatesPath.
    version->ChildNodes()->GetItems(QStringLiteral("downloaded"))->SetText(AppFile(QStringLiteral("elsewhere.bin")));
    EXPECT_FALSE(StartUpdater(p, version).Started);

    ForceDirectories(p.UpdatesPath());
    WriteFileAtomic(package, kPackage);
    version->ChildNodes()->GetItems(QStringLiteral("downloaded"))->SetText(package);
    // The version had no digest so far. VersionDigests demands an MD5, and StartUpdater compares
    // the file with it before it runs anything.
    version->ChildNodes()->GetItems(QStringLiteral("check"))->ChildNodes()->GetItems(QStringLiteral("md5"))->SetText(Md5Of(kPackage));
    const TUpdaterStart started = StartUpdater(p, version);
    EXPECT_TRUE(started.Started) << started.Error.toStdString();
    // The updater is a process of its own, so its output appears some time after StartUpdater has
    // returned.
    ASSERT_TRUE(PumpUntil([&] { return QFileInfo::exists(args); }));
    // One path and one "|": the updater received the package as its single argument.
    EXPECT_EQ(ReadFile(args), package.toUtf8() + "|");
}

// Two versions whose sources end in the same name get a file each, and the
// updater starts only with a file that still matches its digest.
TEST_F(UpdateChecker, EachVersionHasAFileOfItsOwn) {
    const QByteArray stable = "the stable setup";
    const QByteArray unstable = "the unstable setup";
    THttpStandIn server(SharedTestCertificate(), true);
    // Both sources end in "setup.bin", so without a folder for each digest the second download
    // would overwrite the first. The local file does not exist, hence the mark "1".
    server.SetReply(kListPath.toUtf8(), {200, "OK",
                                         VersionsList({{"absent.bin", kNewRelease, Md5Of(stable), "stable/setup.bin", "1"},
                                                       {"absent.bin", kNewRelease, Md5Of(unstable), "unstable/setup.bin", "1"}})});
    server.SetReply("/stable/setup.bin", {200, "OK", stable});
    server.SetReply("/unstable/setup.bin", {200, "OK", unstable});
    auto checker = MakeChecker(server.Port());
    ASSERT_EQ(Check(checker).Code, kUpdateCheckerHasUpdate);
    const QString stableFile = Downloaded(Version(checker, 0));
    const QString unstableFile = Downloaded(Version(checker, 1));
    EXPECT_NE(stableFile, unstableFile);
    EXPECT_EQ(ReadFile(stableFile), stable);
    EXPECT_EQ(ReadFile(unstableFile), unstable);
    EXPECT_EQ(QFileInfo(stableFile).fileName(), "setup.bin");

    // Only this copy gets the script as updater; it goes straight to StartUpdater, and the running
    // checker keeps its own parameters.
    TUpdateCheckerParams p = checker->Params();
    p.UpdaterFileName = MakeUpdater();
    // Changes the file after the checker verified it. The refusal that follows shows that the
    // digest is computed again at the start of the updater and not taken over from the check.
    WriteFileAtomic(stableFile, QByteArray("changed after the check"));
    const TUpdaterStart refused = StartUpdater(p, Version(checker, 0));
    EXPECT_FALSE(refused.Started);
    EXPECT_EQ(refused.Error, QStringLiteral("Файл обновления \"%1\" повреждён: его контрольная сумма не совпадает "
                                            "с указанной на сервере").arg(stableFile));
    const TUpdaterStart started = StartUpdater(p, Version(checker, 1));
    EXPECT_TRUE(started.Started) << started.Error.toStdString();
    ASSERT_TRUE(PumpUntil([&] { return QFileInfo::exists(AppFile(QStringLiteral("args.txt"))); }));
    // The file names the second version's package only, so the refused start left no output of its
    // own.
    EXPECT_EQ(ReadFile(AppFile(QStringLiteral("args.txt"))), unstableFile.toUtf8() + "|");
}

// A check fetches only what the dialog could offer, in list order while it
// fits into what one update may take (the first that does not fit is
// refused as it comes and ends the downloads); what no listed version needs
// leaves the updates folder, and a file that is still good is not fetched
// again.
TEST_F(UpdateChecker, KeepsWhatOneUpdateNeeds) {
    THttpStandIn server(SharedTestCertificate(), true);
    std::vector<TListedVersion> listed;
    for (int i = 0; i < 5; ++i) {
        // Each body is 1000 bytes of a different letter, so the five files have different digests
        // and thus folders of their own.
        const QByteArray body(1000, char('a' + i));
        listed.push_back({"absent.bin", kNewRelease, Md5Of(body), QStringLiteral("files/%1/setup.bin").arg(i), "1"});
        server.SetReply(QStringLiteral("/files/%1/setup.bin").arg(i).toUtf8(), {200, "OK", body});
    }
    // These two would easily fit, so if one of them were requested it would be because its mark
    // was ignored and not for lack of room.
    listed.push_back({"absent.bin", kNewRelease, Md5Of("u"), "files/unstable.bin", "1", "<unstable/>"});
    listed.push_back({"absent.bin", kNewRelease, Md5Of("b"), "files/beta.bin", "1", "<beta/>"});
    server.SetReply(kListPath.toUtf8(), {200, "OK", VersionsList(listed)});
    // What earlier checks left.
    ForceDirectories(UpdatesFile(QStringLiteral("0123456789abcdef0123456789abcdef")));
    // One leftover lies directly in "updates" and one in a folder named like a digest, so both
    // places must be cleaned. Each has 5000 bytes, twice the limit set below, so nothing could be
    // kept within the limit while they remain.
    WriteFileAtomic(UpdatesFile(QStringLiteral("setup.bin")), QByteArray(5000, 'o'));
    WriteFileAtomic(UpdatesFile(QStringLiteral("0123456789abcdef0123456789abcdef/old.bin")), QByteArray(5000, 'o'));
    auto checker = MakeChecker(server.Port());
    TUpdateCheckerParams p = checker->Params();
    // Room for two files of 1000 bytes and 500 more. The third is requested, found too large for
    // the rest and refused, and the fourth and fifth are not requested at all.
    p.MaxUpdateBytes = 2500;
    checker->SetParams(p);

    ASSERT_EQ(Check(checker).Code, kUpdateCheckerHasUpdate);
    EXPECT_EQ(server.RequestedPaths(),
              (QList<QByteArray>{kListPath.toUtf8(), "/files/0/setup.bin", "/files/1/setup.bin", "/files/2/setup.bin"}));
    QStringList kept;
    for (int i = 0; i < 7; ++i) {
        const QString file = Downloaded(Version(checker, i));
        EXPECT_EQ(!file.isEmpty(), i < 2) << i;
        if (!file.isEmpty()) kept << QDir(QDir(fData.path()).filePath(QStringLiteral("updates"))).relativeFilePath(file);
    }
    kept.sort();
    EXPECT_EQ(UpdatesFiles(), kept);

    // The next check finds both files good and fetches none of them again.
    ASSERT_EQ(Check(checker).Code, kUpdateCheckerHasUpdate);
    // The first check made four requests, so mid(4) leaves those of the second. File 2 is asked
    // for again because it was not kept, while files 0 and 1 are reused after their digests are
    // compared.
    EXPECT_EQ(server.RequestedPaths().mid(4), (QList<QByteArray>{kListPath.toUtf8(), "/files/2/setup.bin"}));
    EXPECT_EQ(UpdatesFiles(), kept);
    // A list that offers nothing any more leaves nothing behind.
    server.SetReply(kListPath.toUtf8(), {200, "OK", VersionsList({})});
    // With no version listed, both files have lost the version that needed them and are removed,
    // even though the check downloads nothing.
    EXPECT_EQ(Check(checker).Code, kUpdateCheckerInfo);
    EXPECT_EQ(UpdatesFiles(), QStringList());
}

// A list of thousands of versions cannot hold a check: one check makes
// ready only the first MaxVersionsPerCheck versions it could offer, reads a
// local file that many versions name once, and removes a flood of
// "downloaded" entries in one pass.
TEST_F(UpdateChecker, HugeListsEndWithinTheBounds) {
    constexpr int kVersions = 10000;
    // Every version names the installed program, whose digest is taken once.
    WriteFileAtomic(AppFile(QStringLiteral("dunel")), QByteArray(8 * 1024 * 1024, 'p'));
    THttpStandIn server(SharedTestCertificate(), true);
    std::vector<TListedVersion> listed;
    for (int i = 0; i < kVersions; ++i) {
        // One byte each, repeating after 26 versions. The versions fetched are fewer than that, so
        // no two of them share a digest and each leaves a file of its own.
        const QByteArray body(1, char('a' + i % 26));
        const QString source = QStringLiteral("files/%1.bin").arg(i);
        // The release is older than the local file, so the time gives no reason to update; the
        // differing digest does. That forces the checker to hash the 8 MiB program, which for
        // 10000 versions would mean about 78 GiB if it were done for each.
        listed.push_back({"dunel", kOldRelease, Md5Of(body), source});
        server.SetReply('/' + source.toUtf8(), {200, "OK", body});
    }
    const int64_t maxListBytes = TUpdateCheckerParams::Create(fData.path()).MaxListBytes;
    const QByteArray list = VersionsList(listed);
    // A list above the cap would end the check with an error before the limits tested here came
    // into play.
    ASSERT_LT(list.size(), maxListBytes);
    server.SetReply(kListPath.toUtf8(), {200, "OK", list});
    auto checker = MakeChecker(server.Port());
    const int maxVersions = checker->Params().MaxVersionsPerCheck;
    // The expectations below show a bound only if it is far smaller than the list.
    ASSERT_LT(maxVersions, 100);
    // Does the work of Check with a longer wait of 120 seconds, and returns the real time taken.
    // The time is also recorded as a property of the test, so slowdowns can be seen in the report
    // before they break the limit.
    const auto check = [&](const char* aWhat) {
        const size_t before = fEvents.size();
        QElapsedTimer took;
        took.start();
        checker->Start();
        EXPECT_TRUE(PumpUntil([&] { return fEvents.size() > before; }, 120000));
        RecordProperty(aWhat, QStringLiteral("%1 ms").arg(took.elapsed()).toStdString());
        EXPECT_EQ(fEvents.back().Code, kUpdateCheckerHasUpdate) << fEvents.back().Text.toStdString();
        return took.elapsed();
    };
    check("check of 10000 versions");
    // The list, then one file for each version made ready.
    EXPECT_EQ(server.RequestedPaths().size(), 1 + maxVersions);
    EXPECT_EQ(UpdatesFiles().size(), maxVersions);
    // Samples both ends of the list and both sides of the limit: with 10 versions allowed, version
    // 9 has a file and version 10 has none.
    for (int i : {0, 1, maxVersions - 1, maxVersions, kVersions - 1}) EXPECT_EQ(Downloaded(Version(checker, i)).isEmpty(), i >= maxVersions) << i;

    // As many "downloaded" entries from the server as a list can hold, and
    // one of the checker's own. Removed one by one they took 36 s; well
    // below a second in one pass.
    listed.resize(2);
    // The element has 13 characters, so 300000 of them make 3.9 million bytes, just under the
    // list's cap of 4194304.
    listed.front().Extra = QStringLiteral("<downloaded/>").repeated(300000);
    const QByteArray flood = VersionsList(listed);
    ASSERT_LT(flood.size(), maxListBytes);
    server.SetReply(kListPath.toUtf8(), {200, "OK", flood});
    // The limit of 8 seconds leaves a slow machine plenty of room, yet removing the entries one by
    // one would exceed it.
    EXPECT_LT(check("check of 300000 downloaded entries"), 8000);
    EXPECT_EQ(Version(checker, 0)->Elements()->Count(), 4); // title, check, source, downloaded
    EXPECT_FALSE(Downloaded(Version(checker, 0)).isEmpty());
}

// The whole check has a deadline besides each transfer's: a slow list or
// file ends it there, and the user is told that the check's time ran out,
// not that the server was slow.
TEST_F(UpdateChecker, TheWholeCheckHasADeadline) {
    // At 300 ms for each byte, as set in the replies, these 100 bytes need about 30 seconds, far
    // beyond the check's 2.
    const QByteArray slowBody(100, ' ');
    const struct {
        const char* What;
        THttpStandIn::TReply List;
    } cases[] = {
        {"a file", {200, "OK", VersionsList({{"absent.bin", kNewRelease, Md5Of(slowBody), "files/slow.bin", "1"}})}},
        {"the list", {200, "OK", slowBody, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        THttpStandIn server(SharedTestCertificate(), true);
        server.SetReply(kListPath.toUtf8(), c.List);
        server.SetReply("/files/slow.bin", {200, "OK", slowBody, 300});
        auto checker = MakeChecker(server.Port());
        TUpdateCheckerParams p = checker->Params();
        // Both transfer time-outs are far longer than the check's own, so only the check's
        // deadline can end the slow transfer and the text must name its 2 seconds.
        p.ListTimeoutSecs = 600;
        p.FileTimeoutSecs = 600;
        p.CheckTimeoutSecs = 2;
        checker->SetParams(p);
        const TCheckerEvent event = Check(checker);
        EXPECT_EQ(event.Code, kUpdateCheckerError);
        EXPECT_EQ(event.Text, QStringLiteral("Время проверки обновлений (2 с) истекло: обновления не загружены"));
        // Holds for a file cut off in the middle too: its partial data must not stay behind.
        EXPECT_EQ(UpdatesFiles(), QStringList());
    }
}

// A check whose time runs out while a file comes keeps the versions it had
// fetched: they are offered, and the user reads that the time was up.
TEST_F(UpdateChecker, ACheckCutByItsDeadlineKeepsWhatItFetched) {
    THttpStandIn server(SharedTestCertificate(), true);
    std::vector<TListedVersion> listed;
    for (int i = 0; i < 4; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i);
        // The file's name doubles as its content, so the digest is that of the name's bytes. No
        // such local file exists, hence the mark "1".
        listed.push_back({name, kNewRelease, Md5Of(name.toUtf8()), QStringLiteral("files/") + name, "1"});
        server.SetReply("/files/" + name.toUtf8(), {200, "OK", name.toUtf8()});
    }
    // The last one comes a byte a second: it is still coming when the time is up.
    const QByteArray slowBody(1000, 'x');
    // The digest fits the slow body, so running out of time is the only thing that can go wrong
    // with this version.
    listed[3].Md5 = Md5Of(slowBody);
    server.SetReply("/files/f3.bin", {200, "OK", slowBody, 1000});
    server.SetReply(kListPath.toUtf8(), {200, "OK", VersionsList(listed)});
    // The check's deadline is measured on this clock, so the test decides when the time is up,
    // however long the first three downloads really take.
    auto clock = std::make_shared<TVirtualClock>();
    auto checker = MakeChecker(server.Port(), nullptr, clock);
    TUpdateCheckerParams p = checker->Params();
    p.CheckTimeoutSecs = 25;
    p.FileTimeoutSecs = 600;
    checker->SetParams(p);
    checker->Start();
    // Files come in list order, so a request for f3.bin means that the three before it are
    // finished. Advancing the clock earlier could cut one of those off.
    ASSERT_TRUE(PumpUntil([&] { return server.RequestedPaths().contains("/files/f3.bin"); }, 60000));
    // 25500 ms passes the deadline of 25 seconds by half a second.
    clock->Advance(25500);
    // Check would return at the first event, but a check cut short after some downloads reports
    // two: the information that its time was up, then the update.
    ASSERT_TRUE(PumpUntil([&] { return fEvents.size() >= 2; }, 60000)) << (fEvents.empty() ? "" : fEvents[0].Text.toStdString());
    EXPECT_EQ(fEvents[0].Code, kUpdateCheckerInfo);
    EXPECT_EQ(fEvents[0].Text, QStringLiteral("Время проверки обновлений (25 с) истекло: загружены не все обновления"));
    EXPECT_EQ(fEvents[1].Code, kUpdateCheckerHasUpdate);
    QStringList kept;
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i);
        EXPECT_EQ(Downloaded(Version(checker, i)), UpdatesFile(Md5Of(name.toUtf8()) + u'/' + name)) << i;
        kept << Md5Of(name.toUtf8()) + u'/' + name;
    }
    // The file that was still coming is not offered, and the comparison of the folder below shows
    // that no part of it stayed.
    EXPECT_EQ(Downloaded(Version(checker, 3)), QString());
    kept.sort();
    EXPECT_EQ(UpdatesFiles(), kept);
}

// A server that sends a byte now and then cannot hold a check: the list and
// every download have a deadline, and the checks go on after it.
TEST_F(UpdateChecker, SlowServerMeetsADeadline) {
    struct Case {
        const char* Name;
        THttpStandIn::TReply List;
        THttpStandIn::TReply File;
        QString Url;
        int32_t ListTimeoutSecs;
        int32_t FileTimeoutSecs;
    };
    // 100000 bytes at 300 ms each would take more than eight hours, so only a time-out can end the
    // transfer.
    const QByteArray slowBody(100000, ' ');
    // Each case gives its slow transfer 1 second and the other 600, which shows that the list and
    // the files have separate limits. The check's own deadline keeps its default of an hour, so
    // the text blames the server here.
    const Case cases[] = {
        {"list", {200, "OK", slowBody, 300}, {}, kListPath, 1, 600},
        {"file", {200, "OK", VersionsList({{"absent.bin", kNewRelease, Md5Of(slowBody), "files/slow.bin", "1"}})},
         {200, "OK", slowBody, 300}, QStringLiteral("/files/slow.bin"), 600, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        THttpStandIn server(SharedTestCertificate(), true);
        server.SetReply(kListPath.toUtf8(), c.List);
        server.SetReply("/files/slow.bin", c.File);
        // The pause of 30 minutes runs on this clock, so the next check comes without waiting for
        // it in real time.
        auto checker = MakeChecker(server.Port(), nullptr, std::make_shared<TVirtualClock>());
        TUpdateCheckerParams p = checker->Params();
        p.ListTimeoutSecs = c.ListTimeoutSecs;
        p.FileTimeoutSecs = c.FileTimeoutSecs;
        checker->SetParams(p);
        const TCheckerEvent event = Check(checker);
        EXPECT_EQ(event.Code, kUpdateCheckerError);
        EXPECT_EQ(event.Text, QStringLiteral("Сервер не передал данные по адресу %1 за 1 с")
                                  .arg(QStringLiteral("https://127.0.0.1:%1").arg(server.Port()) + c.Url));
        // A second request for the list proves that the thread survived the time-out and went on
        // to another check.
        EXPECT_TRUE(PumpUntil([&] { return server.RequestedPaths().count(kListPath.toUtf8()) >= 2; }, 60000));
    }
}

// Between two checks the thread pauses on its clock for the interval (the
// whole minutes since the end of a check must exceed it).
TEST_F(UpdateChecker, PausesTheIntervalOnItsClock) {
    // Notes the length of each pause the check thread asks for and leaves the waiting itself to
    // the virtual clock.
    class TRecordingClock final : public TVirtualClock {
    public:
        void WaitForSignal(TWakeSignal& aSignal, uint64_t aSeen, int32_t aMs) override {
            {
                // The check thread adds to the list while the main thread may read it. The lock is
                // released before the wait below, so Waits is not held up by a pause.
                std::lock_guard g(fLock);
                fWaits.push_back(aMs);
            }
            TVirtualClock::WaitForSignal(aSignal, aSeen, aMs);
        }
        std::vector<int32_t> Waits() {
            std::lock_guard g(fLock);
            return fWaits;
        }

    private:
        std::mutex fLock;
        std::vector<int32_t> fWaits;
    };
    auto clock = std::make_shared<TRecordingClock>();
    THttpStandIn server(SharedTestCertificate(), true);
    auto checker = MakeChecker(server.Port(), nullptr, clock);
    TUpdateCheckerParams p = checker->Params();
    p.CheckIntervalMinutes = 30;
    checker->SetParams(p);
    checker->Start();
    // The third request can come only after two pauses, which gives the comparison below at least
    // two values.
    ASSERT_TRUE(PumpUntil([&] { return server.RequestedPaths().size() >= 3; }, 60000));
    // Stops the thread and waits for it, so no further pause is added once the list is read.
    checker.reset();
    const std::vector<int32_t> waits = clock->Waits();
    ASSERT_GE(waits.size(), 2u);
    // With an interval of 30, the 30th whole minute does not yet exceed it but the 31st does: 31 *
    // 60000 = 1860000 ms, asked for in one wait and not in slices.
    for (const int32_t ms : waits) EXPECT_EQ(ms, 31 * 60000);
}

} // namespace

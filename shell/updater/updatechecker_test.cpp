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
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace dunel;

namespace {

struct TCheckerEvent {
    int32_t Code;
    QString Text;
};

// One version of a versions list as the server sends it.
struct TListedVersion {
    QString CheckName;
    QString CheckTime;
    QString Md5;
    QString Source;
    QString Active{};      // the server's attribute, none when empty
    QString Extra{};       // further children, as XML text
    QString Sha256{};
};

QByteArray VersionsList(const std::vector<TListedVersion>& aVersions) {
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root><versions>");
    int n = 0;
    for (const TListedVersion& v : aVersions) {
        xml += QStringLiteral("<v%1%2>").arg(n++).arg(v.Active.isEmpty() ? QString() : QStringLiteral(" active=\"%1\"").arg(v.Active));
        xml += QStringLiteral("<title>Версия %1</title>").arg(n);
        xml += QStringLiteral("<check><name>%1</name><time>%2</time>").arg(v.CheckName, v.CheckTime);
        if (!v.Md5.isEmpty()) xml += QStringLiteral("<md5>%1</md5>").arg(v.Md5);
        if (!v.Sha256.isEmpty()) xml += QStringLiteral("<sha256>%1</sha256>").arg(v.Sha256);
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

QByteArray ReadFile(const QString& aFileName) {
    QFile f(aFileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

const QString kListPath = QStringLiteral("/updates/dunel/v1/info.xml");
const QString kOldRelease = QStringLiteral("2001-01-01T00:00:00Z");   // before the local file was written
const QString kNewRelease = QStringLiteral("2999-01-01T00:00:00Z");   // after
const QByteArray kPackage = "the package of version 2";

class UpdateChecker : public ::testing::Test {
protected:

    void SetUp() override {
        QString error;
        ASSERT_TRUE(SharedTestCertificate(&error).Valid()) << error.toStdString();
        ASSERT_TRUE(fApp.isValid());
        ASSERT_TRUE(fData.isValid());
        WriteFileAtomic(AppFile(QStringLiteral("dunel")), QByteArray("the program as installed"));
    }

    QString AppFile(const QString& aName) const { return QDir(fApp.path()).filePath(aName); }
    QString UpdatesFile(const QString& aName) const { return QDir(fData.path()).filePath(QStringLiteral("updates/") + aName); }

    std::shared_ptr<TUpdateChecker> MakeChecker(quint16 aPort, TConfigRootFunc aConfig = nullptr) {
        auto checker = std::make_shared<TUpdateChecker>(std::move(aConfig));
        TUpdateCheckerParams p = TUpdateCheckerParams::Create(fData.path());
        p.Host = QStringLiteral("127.0.0.1");
        p.Port = QString::number(aPort);
        p.SetUpdateFilePath(QStringLiteral("updates/dunel"));
        p.AppPath = fApp.path() + u'/';
        p.CaFile = SharedTestCertificate().CertFile;
        checker->SetParams(p);
        checker->Events()->SubscribeFunc(fOwner, [this](const IEventPtr<IUpdateChecker>& aEvent) {
            const auto message = std::dynamic_pointer_cast<TMessageEvent<IUpdateChecker>>(aEvent);
            fEvents.push_back({aEvent->Code(), message ? message->Text() : QString()});
        });
        return checker;
    }

    // Starts the checker and waits for the outcome of its first check.
    TCheckerEvent Check(const std::shared_ptr<TUpdateChecker>& aChecker) {
        const size_t before = fEvents.size();
        aChecker->Start();
        EXPECT_TRUE(PumpUntil([&] { return fEvents.size() > before; }));
        return fEvents.size() > before ? fEvents.back() : TCheckerEvent{-1, QStringLiteral("no event")};
    }

    QString ListUrl(quint16 aPort, const QString& aScheme = QStringLiteral("https")) const {
        return aScheme + QStringLiteral("://127.0.0.1:") + QString::number(aPort) + kListPath;
    }

    TScopedMemoryLogger fLog;
    QTemporaryDir fApp;
    QTemporaryDir fData;
    std::shared_ptr<int> fOwner = std::make_shared<int>(0);
    std::vector<TCheckerEvent> fEvents;
};


TEST(UpdateCheckerParams, RequestPathAndAddress) {
    TUpdateCheckerParams p = TUpdateCheckerParams::Create(QStringLiteral("/data"));
    EXPECT_EQ(p.UpdatesPath(), "/data/updates/");
    EXPECT_EQ(p.CheckIntervalMinutes, 30);
    EXPECT_FALSE(p.AllowUnstables);
    for (const auto& [path, expected] : {std::pair{"updates/dunel", "updates/dunel/v1/info.xml"},
                                         std::pair{"updates/dunel/", "updates/dunel/v1/info.xml"}, std::pair{"", ""}}) {
        p.SetUpdateFilePath(QString::fromUtf8(path));
        EXPECT_EQ(p.UpdateFileName, QString::fromUtf8(expected)) << path;
    }
    p.Host = QStringLiteral("updates.example");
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
    const Case cases[] = {
        {404, "Not Found", kUpdateCheckerInfo, QStringLiteral("Обновления не найдены")},
        {500, "Internal Server Error", kUpdateCheckerError, QStringLiteral("500 - Internal Server Error")},
        {403, "Forbidden", kUpdateCheckerError, QStringLiteral("403 - Forbidden")},
        {200, "OK", kUpdateCheckerError, QString()}, // a body that is no XML: the reader's message
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Status);
        THttpStandIn server(SharedTestCertificate(), true);
        server.SetReply(kListPath.toUtf8(), {c.Status, c.Reason, "no list here"});
        auto checker = MakeChecker(server.Port());
        const TCheckerEvent event = Check(checker);
        EXPECT_EQ(event.Code, c.Code);
        if (!c.Text.isEmpty()) {
            EXPECT_EQ(event.Text, c.Text);
        }
        EXPECT_FALSE(event.Text.isEmpty());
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
    const QByteArray installed = ReadFile(AppFile(QStringLiteral("dunel")));
    WriteFileAtomic(AppFile(QStringLiteral("current.bin")), QByteArray("current"));
    THttpStandIn server(SharedTestCertificate(), true);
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
    EXPECT_EQ(ReadFile(UpdatesFile(QStringLiteral("dunel-2.bin"))), kPackage);
    EXPECT_EQ(server.RequestedPaths(), (QList<QByteArray>{kListPath.toUtf8(), "/files/dunel-2.bin", "/files/absent.bin"}));
    const ILyxXmlNodePtr versions = checker->UpdateInfo()->ChildNodes()->FindByNodeName(QStringLiteral("versions"));
    ASSERT_TRUE(versions);
    ASSERT_EQ(versions->ChildNodes()->Count(), 5);
    const ILyxXmlNodePtr v0 = versions->ChildNodes()->Get(0);
    EXPECT_EQ(v0->GetAttrs(QStringLiteral("active")), "1");
    EXPECT_EQ(v0->GetValueByPath(QStringLiteral("downloaded")), UpdatesFile(QStringLiteral("dunel-2.bin")));
    int downloadedChildren = 0;
    for (const ILyxXmlNodePtr& child : Enumerate(v0->Elements())) downloadedChildren += child->NodeName() == u"downloaded";
    EXPECT_EQ(downloadedChildren, 1);
    EXPECT_EQ(versions->ChildNodes()->Get(1)->GetAttrs(QStringLiteral("active")), "0");
    for (int i : {1, 2, 3}) EXPECT_FALSE(versions->ChildNodes()->Get(i)->HasChildNode(QStringLiteral("downloaded"))) << i;
    EXPECT_FALSE(versions->ChildNodes()->Get(2)->HasAttribute(QStringLiteral("active")));
    // A file that is not there yet comes when the server marks it active.
    EXPECT_EQ(versions->ChildNodes()->Get(4)->GetValueByPath(QStringLiteral("downloaded")), UpdatesFile(QStringLiteral("absent.bin")));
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
    EXPECT_EQ(server.RequestedPaths().size(), 1);
}

// What the server sends that could harm: each ends the check with an error,
// and nothing new is left in the updates folder (an earlier download of the
// same name stays as it was).
TEST_F(UpdateChecker, RefusesWhatCannotBeTrusted) {
    struct Case {
        const char* Name;
        TListedVersion Version;
        QByteArray Body;
        QString Error;
        int64_t MaxFileBytes = 1024 * 1024;
    };
    const QString wrongDigest = QStringLiteral("Контрольная сумма загруженного файла \"pkg.bin\" не совпадает с указанной на сервере");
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
        {"too large", {"dunel", kNewRelease, Md5Of(kPackage), "files/pkg.bin"}, kPackage, QString(), 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(fData.path()).removeRecursively();
        QDir().mkpath(QDir(fData.path()).filePath(QStringLiteral("updates")));
        WriteFileAtomic(UpdatesFile(QStringLiteral("pkg.bin")), QByteArray("earlier download"));
        THttpStandIn server(SharedTestCertificate(), true);
        server.SetReply(kListPath.toUtf8(), {200, "OK", VersionsList({c.Version})});
        server.SetReply("/files/pkg.bin", {200, "OK", c.Body});
        auto checker = MakeChecker(server.Port());
        TUpdateCheckerParams p = checker->Params();
        p.MaxFileBytes = c.MaxFileBytes;
        checker->SetParams(p);

        const TCheckerEvent event = Check(checker);
        EXPECT_EQ(event.Code, kUpdateCheckerError);
        if (!c.Error.isEmpty()) {
            EXPECT_EQ(event.Text, c.Error);
        }
        EXPECT_EQ(ReadFile(UpdatesFile(QStringLiteral("pkg.bin"))), "earlier download");
        EXPECT_EQ(QDir(QDir(fData.path()).filePath(QStringLiteral("updates"))).entryList(QDir::Files), QStringList{"pkg.bin"});
    }
}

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
    THttpStandIn plain(SharedTestCertificate(), false);
    auto config = std::make_shared<TLyxXmlDocument>(QStringLiteral("xcfg"));
    const ILyxXmlNodePtr updates = config->Root()->AddChild(QStringLiteral("updates"));
    updates->AddChild(QStringLiteral("host"))->SetText(QStringLiteral("127.0.0.1"));
    updates->AddChild(QStringLiteral("port"))->SetText(QString::number(plain.Port()));

    auto refused = MakeChecker(1, [config] { return config->Root(); });
    TCheckerEvent event = Check(refused);
    EXPECT_EQ(event.Code, kUpdateCheckerError);
    EXPECT_EQ(event.Text, QStringLiteral("Не удалось получить данные по адресу: ") + ListUrl(plain.Port()));
    EXPECT_FALSE(refused->Params().AllowUnstables);
    refused.reset();

    updates->AddChild(QStringLiteral("scheme"))->SetText(QStringLiteral("http"));
    updates->AddChild(QStringLiteral("allow_unstables"));
    auto allowed = MakeChecker(1, [config] { return config->Root(); });
    event = Check(allowed);
    EXPECT_EQ(event.Code, kUpdateCheckerInfo);
    EXPECT_EQ(event.Text, "Обновления не найдены");
    EXPECT_TRUE(allowed->Params().AllowUnstables);
    EXPECT_EQ(allowed->Params().BaseAddress(), QStringLiteral("http://127.0.0.1:%1/").arg(plain.Port()));
    EXPECT_EQ(plain.RequestedPaths(), QList<QByteArray>{kListPath.toUtf8()});
}

// A second Start while the thread waits for its next check makes that
// check at once; no second thread is started.
TEST_F(UpdateChecker, StartAgainChecksNow) {
    THttpStandIn server(SharedTestCertificate(), true);
    auto checker = MakeChecker(server.Port());
    EXPECT_FALSE(checker->InProgress());
    EXPECT_EQ(Check(checker).Code, kUpdateCheckerInfo);
    EXPECT_TRUE(checker->InProgress());
    EXPECT_EQ(Check(checker).Code, kUpdateCheckerInfo);
    EXPECT_EQ(server.RequestedPaths().size(), 2);
    checker.reset(); // stops the waiting thread
}

TEST_F(UpdateChecker, UpdaterStartsWithTheDownloadedFileOnly) {
    const QString updater = AppFile(QStringLiteral("dunel-updater"));
    TUpdateCheckerParams p = TUpdateCheckerParams::Create(fData.path());
    p.UpdaterFileName = updater;
    auto document = std::make_shared<TLyxXmlDocument>(QStringLiteral("v0"));
    const ILyxXmlNodePtr version = document->Root();
    const QString package = UpdatesFile(QStringLiteral("pkg.bin"));
    version->AddChild(QStringLiteral("downloaded"))->SetText(package);

    EXPECT_EQ(StartUpdater(p, version).Error, QStringLiteral("Программа установки обновлений \"%1\" не найдена!").arg(updater));
    EXPECT_FALSE(UpdaterProblem(updater).isEmpty());
    // The updater writes what it was given beside itself.
    const QString args = AppFile(QStringLiteral("args.txt"));
    WriteFileAtomic(updater, QByteArray("#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/args.tmp\" && mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args.txt\"\n"));
    ::chmod(QFile::encodeName(updater).constData(), 0700);
    EXPECT_TRUE(UpdaterProblem(updater).isEmpty());

    EXPECT_EQ(StartUpdater(p, version).Error, QStringLiteral("Файл обновления \"%1\" не найден!").arg(package));
    WriteFileAtomic(AppFile(QStringLiteral("elsewhere.bin")), QByteArray("x"));
    version->ChildNodes()->GetItems(QStringLiteral("downloaded"))->SetText(AppFile(QStringLiteral("elsewhere.bin")));
    EXPECT_FALSE(StartUpdater(p, version).Started);

    ForceDirectories(p.UpdatesPath());
    WriteFileAtomic(package, kPackage);
    version->ChildNodes()->GetItems(QStringLiteral("downloaded"))->SetText(package);
    const TUpdaterStart started = StartUpdater(p, version);
    EXPECT_TRUE(started.Started) << started.Error.toStdString();
    ASSERT_TRUE(PumpUntil([&] { return QFileInfo::exists(args); }));
    EXPECT_EQ(ReadFile(args), package.toUtf8() + "|");
}

} // namespace

#include "shell/updater/updatechecker.h"

#include "foundation/apppaths.h"
#include "foundation/cipher.h"
#include "foundation/datetime.h"
#include "foundation/fileutils.h"
#include "foundation/format.h"
#include "foundation/guard.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/streams.h"
#include "foundation/xml/xmlattributes.h"
#include "foundation/xml/xmldocument.h"
#include "shell/updater/httpget.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <chrono>
#include <thread>

namespace dunel {

const char* const kDefaultUpdateHost = "updates.dunel.example";

namespace {

const QStringList kUpdaterModules{QStringLiteral("updates")};
const QString kNoDataText = QStringLiteral("Не удалось получить данные по адресу: ");
const QString kUpToDateText = QStringLiteral("Обновление не требуется, у вас установлена самая свежая версия!");
constexpr int kWaitStepMs = 300;

// The element child of that name, or null; nothing is made.
ILyxXmlNodePtr ChildElement(const ILyxXmlNodePtr& aNode, const QString& aName) {
    return aNode ? aNode->ChildNodes()->FindByNodeName(aName) : nullptr;
}

QString ChildText(const ILyxXmlNodePtr& aNode, const QString& aName) {
    const ILyxXmlNodePtr child = ChildElement(aNode, aName);
    return child ? child->Text() : QString();
}

bool IsActive(const ILyxXmlNodePtr& aVersion) {
    return aVersion->HasAttribute(QStringLiteral("active")) && aVersion->GetAttrs(QStringLiteral("active")) == u"1";
}

// The last part of a source path, '/' and '\' both separating parts. It
// must be a plain file name: not empty, not "." or "..", no control
// character.
QString DownloadFileName(const QString& aSource) {
    QString name = aSource;
    name.replace(u'/', u'\\');
    name = name.mid(name.lastIndexOf(u'\\') + 1);
    bool plain = !name.isEmpty() && name != u"." && name != u"..";
    for (const QChar c : name)
        if (c.unicode() < 32 || c.unicode() == 127) plain = false;
    if (!plain) throw Exception(Format(QStringLiteral("Недопустимое имя файла обновления: \"%s\""), {aSource}));
    return name;
}

QString HexOf(const QByteArray& aDigest) { return QString::fromLatin1(aDigest.toHex()); }

} // namespace

// ---- TUpdateCheckerParams -------------------------------------------------------------

TUpdateCheckerParams TUpdateCheckerParams::Create(const QString& aBasePath) {
    TUpdateCheckerParams p;
    p.Host = QString::fromLatin1(kDefaultUpdateHost);
    p.BasePath = NormalizeDirPath(aBasePath);
    p.AppPath = ProgramPath();
    p.Scheme = QStringLiteral("https");
    p.UpdaterFileName = ProgramPath() + QStringLiteral("dunel-updater");
    return p;
}

QString TUpdateCheckerParams::UpdatesPath() const { return NormalizeDirPath(BasePath) + QStringLiteral("updates/"); }

void TUpdateCheckerParams::SetUpdateFilePath(const QString& aPath) {
    if (aPath.isEmpty()) {
        UpdateFileName.clear();
        return;
    }
    UpdateFileName = aPath;
    if (!UpdateFileName.endsWith(u'/')) UpdateFileName += u'/';
    UpdateFileName += QStringLiteral("v1/info.xml");
}

QString TUpdateCheckerParams::BaseAddress() const {
    QString address = (Scheme.isEmpty() ? QStringLiteral("https") : Scheme) + QStringLiteral("://") + Host;
    if (!Port.isEmpty()) address += u':' + Port;
    return address + u'/';
}

void TUpdateCheckerParams::ReadConfig(const ILyxXmlNodePtr& aUpdatesNode) {
    if (!aUpdatesNode) return;
    AllowUnstables = aUpdatesNode->HasChildNode(QStringLiteral("allow_unstables"));
    if (const ILyxXmlNodePtr host = ChildElement(aUpdatesNode, QStringLiteral("host"))) Host = host->Text().trimmed();
    if (const ILyxXmlNodePtr port = ChildElement(aUpdatesNode, QStringLiteral("port"))) Port = port->Text().trimmed();
    // Plain HTTP only when named: anything else keeps the verified HTTPS.
    if (const ILyxXmlNodePtr scheme = ChildElement(aUpdatesNode, QStringLiteral("scheme")))
        Scheme = scheme->Text().trimmed().compare(u"http", Qt::CaseInsensitive) == 0 ? QStringLiteral("http")
                                                                                     : QStringLiteral("https");
    if (const ILyxXmlNodePtr updater = ChildElement(aUpdatesNode, QStringLiteral("updater"))) {
        const QString path = updater->Text().trimmed();
        if (!path.isEmpty()) UpdaterFileName = QDir(NormalizeDirPath(AppPath)).absoluteFilePath(QString(path).replace(u'\\', u'/'));
    }
}

// ---- TUpdateChecker -------------------------------------------------------------------

TUpdateChecker::TUpdateChecker(TConfigRootFunc aConfigRoot)
    : fConfigRoot(std::move(aConfigRoot)),
      fEvents(std::make_shared<TEvents<IUpdateChecker>>(static_cast<IUpdateChecker*>(this), std::vector<int32_t>{})),
      fParams(TUpdateCheckerParams::Create(DataPath())),
      fProxy(std::make_shared<TThreadProxy<TUpdateCheckerThread>>()),
      fUpdateInfo(std::make_shared<TLyxXmlDocument>(QStringLiteral("root"))) {}

TUpdateChecker::~TUpdateChecker() { fProxy->Stop(); }

void TUpdateChecker::Start() {
    if (fConfigRoot) {
        if (const ILyxXmlNodePtr root = fConfigRoot()) fParams.ReadConfig(root->ChildNodes()->GetItems(QStringLiteral("updates")));
    }
    if (InProgress()) {
        fProxy->Thread()->CheckNow();
        return;
    }
    const std::weak_ptr<IUpdateChecker> weak = SelfAs<IUpdateChecker>();
    TUpdateCheckerThread::THandlers handlers;
    handlers.OnHasUpdate = [weak](const ILyxXmlDocumentPtr& aInfo) {
        if (const auto self = std::dynamic_pointer_cast<TUpdateChecker>(weak.lock())) self->HasUpdate(aInfo);
    };
    handlers.OnError = [weak](const QString& aText) {
        if (const auto self = std::dynamic_pointer_cast<TUpdateChecker>(weak.lock())) self->Message(kUpdateCheckerError, aText);
    };
    handlers.OnInfo = [weak](const QString& aText) {
        if (const auto self = std::dynamic_pointer_cast<TUpdateChecker>(weak.lock())) self->Message(kUpdateCheckerInfo, aText);
    };
    handlers.Guard = weak;
    fProxy->SetThread(std::make_unique<TUpdateCheckerThread>(fParams, std::move(handlers)));
    fProxy->Start();
}

ILyxXmlNodePtr TUpdateChecker::UpdateInfo() {
    if (!fUpdateInfo->IsRootExists()) throw Exception(QStringLiteral("Ошибка в структуре информации об обновлениях!"));
    return fUpdateInfo->Root();
}

void TUpdateChecker::HasUpdate(const ILyxXmlDocumentPtr& aInfo) {
    if (aInfo->IsRootExists()) {
        if (!fUpdateInfo->IsRootExists()) fUpdateInfo->Init(QStringLiteral("root"));
        fUpdateInfo->Root()->Assign(aInfo->Root());
    }
    fEvents->Call(kUpdateCheckerHasUpdate);
}

void TUpdateChecker::Message(int32_t aCode, const QString& aText) {
    fEvents->Call(std::make_shared<TMessageEvent<IUpdateChecker>>(TUncounted<IUpdateChecker>::From(this), aCode, aText));
}

// ---- TUpdateCheckerThread ---------------------------------------------------------------

TUpdateCheckerThread::TUpdateCheckerThread(TUpdateCheckerParams aParams, THandlers aHandlers)
    : fParams(std::move(aParams)),
      fHandlers(std::move(aHandlers)),
      fUpdateInfo(std::make_shared<TLyxXmlDocument>(QStringLiteral("root"))) {}

TUpdateCheckerThread::~TUpdateCheckerThread() {
    Terminate();
    WaitFor();
}

void TUpdateCheckerThread::Execute() {
    while (!Stopping()) {
        fCheckNow = false;
        CheckUpdates();
        // The next check follows once more whole minutes than the interval
        // have passed, or at once when asked for.
        QElapsedTimer since;
        since.start();
        while (!Stopping() && !fCheckNow && since.elapsed() / 60000 <= fParams.CheckIntervalMinutes)
            std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
    }
}

void TUpdateCheckerThread::CheckUpdates() {
    try {
        const QString base = fParams.BaseAddress();
        const QString listUrl = base + fParams.UpdateFileName;
        THttpGetOptions options;
        options.Curl.CaFile = fParams.CaFile;
        options.Curl.Cancelled = [this] { return Stopping(); };
        options.AllowPlainHttp = fParams.Scheme == u"http";
        options.MaxBodyBytes = fParams.MaxListBytes;
        QByteArray body;
        const THttpResponse response = HttpGet(listUrl, options, [&](const char* aData, size_t aSize) {
            body.append(aData, static_cast<qsizetype>(aSize));
        });
        switch (response.Outcome) {
        case THttpResponse::TOutcome::Cancelled:
            return;
        case THttpResponse::TOutcome::NoResponse:
            GetLogger()->Warn(QStringLiteral("%s: %s"), {listUrl, response.Error}, kUpdaterModules);
            DoError(kNoDataText + listUrl);
            return;
        case THttpResponse::TOutcome::TooLarge:
            DoError(Format(QStringLiteral("Ответ сервера по адресу %s больше %d байт"), {listUrl, fParams.MaxListBytes}));
            return;
        case THttpResponse::TOutcome::Done:
            break;
        }
        if (response.Status == 404) {
            DoInfo(QStringLiteral("Обновления не найдены"));
            return;
        }
        if (response.Status != 200) {
            DoError(Format(QStringLiteral("%d - %s"), {static_cast<int32_t>(response.Status), response.Reason}));
            return;
        }
        fUpdateInfo->Load(std::make_shared<TMemoryLoader>(body.constData(), body.size(), true));

        const ILyxXmlNodePtr versions = fUpdateInfo->Root()->ChildNodes()->GetItems(QStringLiteral("versions"));
        // Only this checker says what it downloaded.
        for (const ILyxXmlNodePtr& version : Enumerate(versions->Elements()))
            while (version->HasChildNode(QStringLiteral("downloaded")))
                version->ChildNodes()->DeleteByName(QStringLiteral("downloaded"));

        int downloads = 0;
        bool decided = false;
        bool lastActive = false;
        for (const ILyxXmlNodePtr& version : versions->ChildNodes()->ToArray()) {
            if (Stopping()) break;
            if (CheckVersion(version, base, decided, lastActive)) ++downloads;
        }
        if (Stopping()) return;
        if (downloads > 0)
            DoHasUpdate();
        else if (!decided || !lastActive)
            DoInfo(kUpToDateText);
    } catch (const std::exception& e) {
        if (!Stopping()) DoError(ExceptionMessage(e));
    }
}

bool TUpdateCheckerThread::CheckVersion(const ILyxXmlNodePtr& aVersion, const QString& aBase, bool& aDecided,
                                        bool& aLastActive) {
    if (aVersion->NodeType() != ntElement) return false;
    if (!fParams.EnableBetaVersions && aVersion->HasChildNode(QStringLiteral("beta"))) return false;
    const ILyxXmlNodePtr check = ChildElement(aVersion, QStringLiteral("check"));
    const QString name = ChildText(check, QStringLiteral("name"));
    // A name that leads out of the program folder ends the check.
    const QString file = name.isEmpty() ? QString() : ResolvePathWithin(fParams.AppPath, name);
    const QFileInfo info(file);
    const QDateTime written = file.isEmpty() ? QDateTime() : FileLastModified(file);
    if (info.isFile() && written.isValid()) {
        bool active = FromQDateTime(written) < XmlStrToDateTime(ChildText(check, QStringLiteral("time")));
        if (!active && check->HasChildNode(QStringLiteral("md5")))
            active = FileMD5Hex(file) != ChildText(check, QStringLiteral("md5"));
        aVersion->SetAttrs(QStringLiteral("active"), active ? QStringLiteral("1") : QStringLiteral("0"));
        aDecided = true;
        aLastActive = active;
    }
    if (!IsActive(aVersion) || Stopping()) return false;
    Download(aVersion, aBase);
    return !Stopping();
}

void TUpdateCheckerThread::Download(const ILyxXmlNodePtr& aVersion, const QString& aBase) {
    const QString source = ChildText(aVersion, QStringLiteral("source"));
    const QString url = aBase + source;
    const QString name = DownloadFileName(source);
    const ILyxXmlNodePtr check = ChildElement(aVersion, QStringLiteral("check"));
    const QString md5 = ChildText(check, QStringLiteral("md5")).trimmed().toLower();
    const QString sha256 = ChildText(check, QStringLiteral("sha256")).trimmed().toLower();
    if (md5.isEmpty())
        throw Exception(Format(QStringLiteral("Для файла обновления \"%s\" не указана контрольная сумма"), {name}));

    const QString folder = fParams.UpdatesPath();
    if (!ForceDirectories(folder, 0700)) throw Exception(Format(QStringLiteral("Не удалось создать каталог \"%s\"!"), {folder}));
    const QString target = folder + name;
    // Written beside the target; it replaces an earlier file only once whole
    // and verified.
    TAtomicFileStream file(target);
    QCryptographicHash md5Hash(QCryptographicHash::Md5);
    QCryptographicHash sha256Hash(QCryptographicHash::Sha256);
    THttpGetOptions options;
    options.Curl.CaFile = fParams.CaFile;
    options.Curl.Cancelled = [this] { return Stopping(); };
    options.AllowPlainHttp = fParams.Scheme == u"http";
    options.MaxBodyBytes = fParams.MaxFileBytes;
    const THttpResponse response = HttpGet(url, options, [&](const char* aData, size_t aSize) {
        file.WriteBuffer(aData, static_cast<int64_t>(aSize));
        md5Hash.addData(QByteArrayView(aData, static_cast<qsizetype>(aSize)));
        sha256Hash.addData(QByteArrayView(aData, static_cast<qsizetype>(aSize)));
    });
    if (response.Outcome == THttpResponse::TOutcome::Cancelled) return;
    if (response.Outcome == THttpResponse::TOutcome::TooLarge)
        throw Exception(Format(QStringLiteral("Ответ сервера по адресу %s больше %d байт"), {url, fParams.MaxFileBytes}));
    if (response.Outcome != THttpResponse::TOutcome::Done || response.Status != 200) {
        if (!response.Error.isEmpty()) GetLogger()->Warn(QStringLiteral("%s: %s"), {url, response.Error}, kUpdaterModules);
        throw Exception(kNoDataText + url);
    }
    if (HexOf(md5Hash.result()) != md5 || (!sha256.isEmpty() && HexOf(sha256Hash.result()) != sha256))
        throw Exception(Format(QStringLiteral("Контрольная сумма загруженного файла \"%s\" не совпадает с указанной на сервере"),
                               {name}));
    file.Commit();
    aVersion->ChildNodes()->GetItems(QStringLiteral("downloaded"))->SetText(target);
    GetLogger()->Info(QStringLiteral("Загружено обновление: %s"), {target}, kUpdaterModules);
}

void TUpdateCheckerThread::DoError(const QString& aText) {
    RunLogged([&] { GetLogger()->Error(QStringLiteral("%s"), {aText}, kUpdaterModules); });
    MainThread().Queue([handler = fHandlers.OnError, aText] { if (handler) handler(aText); }, fHandlers.Guard);
}

void TUpdateCheckerThread::DoInfo(const QString& aText) {
    MainThread().Queue([handler = fHandlers.OnInfo, aText] { if (handler) handler(aText); }, fHandlers.Guard);
}

void TUpdateCheckerThread::DoHasUpdate() {
    // The main thread gets a copy of its own: this thread's document is
    // refilled by the next check.
    auto copy = std::make_shared<TLyxXmlDocument>(QStringLiteral("root"));
    copy->Root()->Assign(fUpdateInfo->Root());
    MainThread().Queue([handler = fHandlers.OnHasUpdate, copy] { if (handler) handler(copy); }, fHandlers.Guard);
}

} // namespace dunel

/*
 * Checks a server for updates on a worker thread and reports to the main thread. TUpdateChecker
 * lives on the main thread and starts or wakes the worker, whose Execute loop runs CheckUpdates
 * and then waits. A check loads the list, lets Decide pick the versions wanted, and has Fetch
 * reuse or Download each file within limits of size, number and time. Results travel back as calls
 * queued on the main thread, which end in HasUpdate or Message and raise the events. The worker
 * has its own parameters and XML document; the finished list is handed over as a copy.
 */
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
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QXmlStreamReader>
#include <algorithm>
#include <climits>

namespace dunel {

const char* const kDefaultUpdateHost = "updates.dunel.example";

namespace {

const QStringList kUpdaterModules{QStringLiteral("updates")};
const QString kNoDataText = QStringLiteral("Не удалось получить данные по адресу: ");
const QString kUpToDateText = QStringLiteral("Обновление не требуется, у вас установлена самая свежая версия!");
const QString kSlowText = QStringLiteral("Сервер не передал данные по адресу %s за %d с");

// What ends a check, in words for the user.
DUNEL_DECLARE_EXCEPTION(EUpdateCheck, Exception);
// The check's own deadline passed during a transfer: the check ends with
// what it has.
DUNEL_DECLARE_EXCEPTION(ECheckTimeUp, Exception);

// The element child of that name, or null; nothing is made.
ILyxXmlNodePtr ChildElement(const ILyxXmlNodePtr& aNode, const QString& aName) {
    return aNode ? aNode->ChildNodes()->FindByNodeName(aName) : nullptr;
}

// A missing node and a missing child both give an empty string, so lookups can be chained without
// null tests.
QString ChildText(const ILyxXmlNodePtr& aNode, const QString& aName) {
    const ILyxXmlNodePtr child = ChildElement(aNode, aName);
    return child ? child->Text() : QString();
}

// The attribute may come from the server's list or from Decide, which overwrites it when the local
// file can be compared. Any value but "1" means not active.
bool IsActive(const ILyxXmlNodePtr& aVersion) {
    return aVersion->HasAttribute(QStringLiteral("active")) && aVersion->GetAttrs(QStringLiteral("active")) == u"1";
}

// The last part of a source path, '/' and '\\' both separating parts. It
// must be a plain file name: not empty, not "." or "..", no control
// character.
QString DownloadFileName(const QString& aSource) {
    // For example "v2/win\\setup.bin" gives "setup.bin", while "v2/" leaves an empty name and is
    // refused. The name becomes the last part of a local path, hence the strict test.
    QString name = aSource;
    name.replace(u'/', u'\\');
    name = name.mid(name.lastIndexOf(u'\\') + 1);
    bool plain = !name.isEmpty() && name != u"." && name != u"..";
    for (const QChar c : name)
        if (c.unicode() < 32 || c.unicode() == 127) plain = false;
    if (!plain) throw EUpdateCheck(Format(QStringLiteral("Недопустимое имя файла обновления: \"%s\""), {PeerText(aSource)}));
    return name;
}

QString HexOf(const QByteArray& aDigest) { return QString::fromLatin1(aDigest.toHex()); }

// Accepts lower-case digits only; VersionDigests lowers the text before it asks, and HexOf writes
// lower case too, so digests can be compared as plain strings.
bool IsHex(const QString& aText, qsizetype aLength) {
    if (aText.size() != aLength) return false;
    for (const QChar c : aText)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    return true;
}

// The address of a source as the user is told it.
QString ShownUrl(const QString& aBase, const QString& aSource) { return aBase + PeerText(aSource); }

} // namespace

// The MD5 is required and the SHA-256 optional; a digest that is given must have its full length,
// 32 or 64 digits. The error quotes the MD5 when that is the bad one, otherwise the SHA-256.
TVersionDigests VersionDigests(const ILyxXmlNodePtr& aVersion, const QString& aFileName) {
    const ILyxXmlNodePtr check = ChildElement(aVersion, QStringLiteral("check"));
    TVersionDigests d{ChildText(check, QStringLiteral("md5")).trimmed().toLower(),
                      ChildText(check, QStringLiteral("sha256")).trimmed().toLower()};
    if (d.Md5.isEmpty())
        throw Exception(Format(QStringLiteral("Для файла обновления \"%s\" не указана контрольная сумма"), {aFileName}));
    // The digest names a folder: nothing but hexadecimal digits may pass.
    if (!IsHex(d.Md5, 32) || (!d.Sha256.isEmpty() && !IsHex(d.Sha256, 64)))
        throw Exception(Format(QStringLiteral("Неверная контрольная сумма файла обновления \"%s\": \"%s\""),
                               {aFileName, PeerText(d.Sha256.isEmpty() || !IsHex(d.Md5, 32) ? d.Md5 : d.Sha256)}));
    return d;
}

// Reads the file once in pieces of 1 MiB and feeds both hashes. A missing or unreadable file and a
// link all give false, which makes Fetch download the file anew. Without a SHA-256 in the list the
// MD5 alone decides.
bool FileHasDigests(const QString& aFileName, const TVersionDigests& aDigests) {
    const QFileInfo info(aFileName);
    if (!info.isFile() || info.isSymLink()) return false;
    QFile file(aFileName);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QCryptographicHash md5(QCryptographicHash::Md5);
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0) return false;
        if (n == 0) break;
        md5.addData(QByteArrayView(buffer.constData(), n));
        sha256.addData(QByteArrayView(buffer.constData(), n));
    }
    return HexOf(md5.result()) == aDigests.Md5 && (aDigests.Sha256.isEmpty() || HexOf(sha256.result()) == aDigests.Sha256);
}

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

// The checker treats this whole folder as its own: RemoveAllBut deletes everything in it that is
// not on the list of files to keep.
QString TUpdateCheckerParams::UpdatesPath() const { return NormalizeDirPath(BasePath) + QStringLiteral("updates/"); }

// "stable" and "stable/" both become "stable/v1/info.xml". The result is appended to BaseAddress,
// which ends in a slash, so the path should not begin with one. An empty path leaves the list
// address equal to the base address.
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

// A missing node changes nothing. With a node, AllowUnstables is set anew from the presence of its
// element, whereas host, port, scheme and updater keep their earlier values when their elements
// are absent. An empty port element clears the port, and BaseAddress then leaves it out.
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
        // A relative path is taken from the program folder and an absolute one stays as it is.
        // Backslashes are turned first so that both spellings work.
        if (!path.isEmpty()) UpdaterFileName = QDir(NormalizeDirPath(AppPath)).absoluteFilePath(QString(path).replace(u'\\', u'/'));
    }
}

// ---- TUpdateChecker -------------------------------------------------------------------

TUpdateChecker::TUpdateChecker(TConfigRootFunc aConfigRoot, std::shared_ptr<IClock> aClock)
    : fConfigRoot(std::move(aConfigRoot)),
      fClock(ClockOrSystem(std::move(aClock))),
      fEvents(std::make_shared<TEvents<IUpdateChecker>>(static_cast<IUpdateChecker*>(this), std::vector<int32_t>{})),
      fParams(TUpdateCheckerParams::Create(DataPath())),
      fProxy(std::make_shared<TThreadProxy<TUpdateCheckerThread>>()),
      fUpdateInfo(std::make_shared<TLyxXmlDocument>(QStringLiteral("root"))) {}

TUpdateChecker::~TUpdateChecker() { fProxy->Stop(); }

void TUpdateChecker::Start() {
    // The settings are read again at every start, before the decision whether a thread has to be
    // made.
    if (fConfigRoot) {
        if (const ILyxXmlNodePtr root = fConfigRoot()) fParams.ReadConfig(root->ChildNodes()->GetItems(QStringLiteral("updates")));
    }
    if (InProgress()) {
        // The running thread got its parameters by value when it was made. This call only asks it
        // for an early check; settings read just now reach the next thread that is created.
        fProxy->Thread()->CheckNow();
        return;
    }
    // The checker owns the proxy, which owns the thread, which owns the handlers: a shared pointer
    // in them would keep the checker alive for ever. With the weak one, a call that arrives after
    // the checker is gone finds nothing and does nothing.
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
    fProxy->SetThread(std::make_unique<TUpdateCheckerThread>(fParams, std::move(handlers), fClock));
    fProxy->Start();
}

ILyxXmlNodePtr TUpdateChecker::UpdateInfo() {
    if (!fUpdateInfo->IsRootExists()) throw Exception(QStringLiteral("Ошибка в структуре информации об обновлениях!"));
    return fUpdateInfo->Root();
}

// Runs on the main thread through the queue. The content is copied into the checker's own document
// before the event is raised, so a listener that calls UpdateInfo already sees the new list.
void TUpdateChecker::HasUpdate(const ILyxXmlDocumentPtr& aInfo) {
    if (aInfo->IsRootExists()) {
        if (!fUpdateInfo->IsRootExists()) fUpdateInfo->Init(QStringLiteral("root"));
        fUpdateInfo->Root()->Assign(aInfo->Root());
    }
    fEvents->Call(kUpdateCheckerHasUpdate);
}

// Errors and plain information travel as the same kind of event; listeners tell them apart by
// aCode.
void TUpdateChecker::Message(int32_t aCode, const QString& aText) {
    fEvents->Call(std::make_shared<TMessageEvent<IUpdateChecker>>(TUncounted<IUpdateChecker>::From(this), aCode, aText));
}

// ---- TUpdateCheckerThread ---------------------------------------------------------------

TUpdateCheckerThread::TUpdateCheckerThread(TUpdateCheckerParams aParams, THandlers aHandlers, std::shared_ptr<IClock> aClock)
    : fParams(std::move(aParams)),
      fHandlers(std::move(aHandlers)),
      fClock(ClockOrSystem(std::move(aClock))),
      fUpdateInfo(std::make_shared<TLyxXmlDocument>(QStringLiteral("root"))) {}

// The thread function uses this object's members, so it must have ended before they are destroyed.
// Terminate comes first, or the wait would last until the loop ended by itself.
TUpdateCheckerThread::~TUpdateCheckerThread() {
    Terminate();
    WaitFor();
}

void TUpdateCheckerThread::Execute() {
    while (!Stopping()) {
        // Cleared before the check, not after it: a request that comes while the check runs stays
        // set and leads to another check at once instead of being lost.
        fCheckNow = false;
        CheckUpdates();
        // The next check follows once more whole minutes than the interval
        // have passed, or at once when asked for; a stop ends the wait.
        const int64_t pauseMs = (std::max<int64_t>(fParams.CheckIntervalMinutes, 0) + 1) * 60000;
        // An interval of 60 gives 61 * 60000 = 3,660,000 ms. Zero and negative intervals give one
        // minute, so the loop never runs without a pause.
        const int64_t until = fClock->NowMs() + pauseMs;
        // The count is taken before the flags are tested for the wait, so a signal that falls
        // between the test and the wait can be told from an older one.
        const uint64_t seen = fWake.Count();
        // The remaining time is worked out again after each wait, because a wait may end early and
        // is capped at INT32_MAX milliseconds, about 24.8 days; longer pauses take several rounds.
        for (int64_t left = pauseMs; left > 0 && !Stopping() && !fCheckNow; left = until - fClock->NowMs())
            fClock->WaitForSignal(fWake, seen, static_cast<int32_t>(std::min<int64_t>(left, INT32_MAX)));
    }
}

// aTimeoutSecs goes in as the transfer's own limit and comes out as the limit really used, which
// the callers put into their messages. The call also sets fTransferEndsWithCheck for the transfer
// that follows, so CutByCheckDeadline must be asked about that transfer before options are made
// for another.
THttpGetOptions TUpdateCheckerThread::GetOptions(int64_t aMaxBytes, int32_t& aTimeoutSecs) {
    // What is left of the check, in whole seconds begun.
    const int64_t left = std::max<int64_t>((fCheckEndMs - fClock->NowMs() + 999) / 1000, 0);
    const int64_t own = aTimeoutSecs > 0 ? aTimeoutSecs : left; // 0: none of its own
    // With a limit of 30 s and 12.3 s left of the check, the time left is rounded up to 13 and the
    // transfer gets 13 s. The minimum of 1 matters because libcurl takes 0 as no time-out at all.
    aTimeoutSecs = static_cast<int32_t>(std::max<int64_t>(std::min(own, left), 1));
    // True for the 13 s above, as the check's time is the shorter; with 45 s left the transfer
    // keeps its own 30 s and this is false. A tie is counted as the check's.
    fTransferEndsWithCheck = left <= own;
    THttpGetOptions options;
    options.Curl.CaFile = fParams.CaFile;
    // The check's deadline runs on its clock: it ends a transfer however
    // long the transfer's own time-out.
    options.Curl.Cancelled = [this] { return Stopping() || CheckTimeUp(); };
    options.Curl.TimeoutSecs = aTimeoutSecs;
    options.AllowPlainHttp = fParams.Scheme == u"http";
    options.MaxBodyBytes = aMaxBytes;
    return options;
}

// The Cancelled callback answers true for a stop as well as for the deadline, so the outcome alone
// does not tell which it was. A stop is ruled out first, since it ends the check without any
// message.
bool TUpdateCheckerThread::CutByCheckDeadline(const THttpResponse& aResponse) const {
    if (Stopping()) return false;
    // A time-out that was the check's remaining time is the check's, even
    // when the transfer's timer ran out a moment before the check's clock.
    if (aResponse.Outcome == THttpResponse::TOutcome::TimedOut) return fTransferEndsWithCheck || CheckTimeUp();
    return aResponse.Outcome == THttpResponse::TOutcome::Cancelled && CheckTimeUp();
}

// Uses the same minimum of one second as CheckUpdates, so the text names the limit that was really
// applied.
QString TUpdateCheckerThread::TimeUpText(bool aSomeFetched) const {
    return Format(aSomeFetched ? QStringLiteral("Время проверки обновлений (%d с) истекло: загружены не все обновления")
                               : QStringLiteral("Время проверки обновлений (%d с) истекло: обновления не загружены"),
                  {std::max(fParams.CheckTimeoutSecs, 1)});
}

// One whole check on the worker thread. Errors meant for the user are raised as EUpdateCheck
// anywhere below and reported at the end; other exceptions are logged and reported with a general
// text. After a stop the function ends without messages.
void TUpdateCheckerThread::CheckUpdates() {
    // Widened to 64 bits before the multiplication: from 2,147,484 seconds on, the milliseconds no
    // longer fit 32 bits.
    fCheckEndMs = fClock->NowMs() + int64_t{std::max(fParams.CheckTimeoutSecs, 1)} * 1000;
    // The digests of local files are kept for one check only, as the files may change before the
    // next.
    fLocalDigests.clear();
    try {
        const QString base = fParams.BaseAddress();
        const QString listUrl = base + fParams.UpdateFileName;
        QByteArray body;
        int32_t listTimeout = fParams.ListTimeoutSecs;
        const THttpResponse response =
            HttpGet(listUrl, GetOptions(fParams.MaxListBytes, listTimeout),
                    [&](const char* aData, size_t aSize) { body.append(aData, static_cast<qsizetype>(aSize)); });
        // Must come before the switch: after it, Cancelled can only mean a stop, and the switch
        // returns silently for that.
        if (CutByCheckDeadline(response)) {
            DoError(TimeUpText(false));
            return;
        }
        switch (response.Outcome) {
        case THttpResponse::TOutcome::Cancelled:
            return;
        case THttpResponse::TOutcome::NoResponse:
            GetLogger()->Warn(QStringLiteral("%s: %s"), {listUrl, response.Error}, kUpdaterModules);
            DoError(kNoDataText + listUrl);
            return;
        case THttpResponse::TOutcome::TimedOut:
            DoError(Format(kSlowText, {listUrl, listTimeout}));
            return;
        case THttpResponse::TOutcome::TooLarge:
            DoError(Format(QStringLiteral("Ответ сервера по адресу %s больше %d байт"), {listUrl, fParams.MaxListBytes}));
            return;
        case THttpResponse::TOutcome::Done:
            break;
        }
        // A server without a list is reported as information, not as an error.
        if (response.Status == 404) {
            DoInfo(QStringLiteral("Обновления не найдены"));
            return;
        }
        if (response.Status != 200) {
            DoError(Format(QStringLiteral("%d - %s"), {static_cast<int32_t>(response.Status), PeerText(response.Reason)}));
            return;
        }
        // A list that is no well-formed XML document (a web page, a list cut
        // short) is an error, not an empty list: the program's reader would
        // take it as far as it goes.
        QString listError;
        QXmlStreamReader wellFormed(body);
        while (!wellFormed.atEnd()) wellFormed.readNext();
        if (wellFormed.hasError()) listError = wellFormed.errorString();
        try {
            if (listError.isEmpty()) {
                fUpdateInfo->Load(std::make_shared<TMemoryLoader>(body.constData(), body.size(), true));
                // Asked for inside the try, so that whatever a missing or unusable root raises
                // also ends up in listError.
                fUpdateInfo->Root();
            }
        } catch (const std::exception& e) {
            listError = ExceptionMessage(e);
        }
        if (!listError.isEmpty()) {
            GetLogger()->Warn(QStringLiteral("%s: %s"), {listUrl, PeerText(listError, 300)}, kUpdaterModules);
            throw EUpdateCheck(QStringLiteral("Список обновлений, полученный с сервера, повреждён"));
        }

        const ILyxXmlNodePtr versions = fUpdateInfo->Root()->ChildNodes()->GetItems(QStringLiteral("versions"));
        // Only this checker says what it downloaded. In one pass: a list may
        // hold any number of such entries.
        for (const ILyxXmlNodePtr& version : Enumerate(versions->Elements())) {
            if (!version->HasChildNode(QStringLiteral("downloaded"))) continue;
            const ILyxXmlNodesPtr children = version->ChildNodes();
            // The array holds the nodes while the list is emptied; all but the "downloaded"
            // elements then go back in their old order. A path sent by the server would otherwise
            // reach the listeners as if Fetch had stored it.
            const std::vector<ILyxXmlNodePtr> items = children->ToArray();
            children->Clear();
            for (const ILyxXmlNodePtr& item : items)
                if (item->NodeType() != ntElement || item->NodeName() != u"downloaded") children->Add(item);
        }

        std::vector<TWanted> wanted;
        // All versions are decided before anything is deleted or fetched, so an unusable entry
        // anywhere in the list ends the check while the updates folder is still untouched.
        for (const ILyxXmlNodePtr& version : versions->ChildNodes()->ToArray()) {
            if (Stopping()) return;
            if (std::optional<TWanted> w = Decide(version)) wanted.push_back(std::move(*w));
        }
        // What no listed version needs goes before anything is fetched.
        QStringList targets;
        for (const TWanted& w : wanted) targets << w.Target;
        RemoveAllBut(targets);
        TKept kept;
        int available = 0;
        bool timeUp = false;
        // In list order; the first that does not fit ends the downloads,
        // and so do the most versions a check takes and its deadline.
        for (const TWanted& w : wanted) {
            if (Stopping()) return;
            // Reached only when one more version is waiting, so the message appears only when
            // something is really left out: with a limit of 3 and 5 wanted it says 3 of 5.
            if (available >= fParams.MaxVersionsPerCheck) {
                GetLogger()->Info(QStringLiteral("Загружены первые %d обновлений из %d"),
                                  {available, static_cast<int32_t>(wanted.size())}, kUpdaterModules);
                break;
            }
            try {
                // Time also passes without a transfer, for instance while kept files are hashed,
                // so the deadline is tested before each version too. The exception carries no text
                // because it is caught a few lines below and never shown.
                if (CheckTimeUp()) throw ECheckTimeUp(QString());
                // After a version that does not fit, later and perhaps smaller ones are not tried:
                // the files fetched always belong to the first of the wanted versions, without
                // gaps.
                if (!Fetch(w, base, kept)) break;
            } catch (const ECheckTimeUp&) {
                GetLogger()->Info(QStringLiteral("Проверка обновлений длится больше %d с: остальные обновления не загружены"),
                                  {fParams.CheckTimeoutSecs}, kUpdaterModules);
                timeUp = true;
                break;
            }
            ++available;
        }
        // A stop leaves before the clean-up, so files already complete stay and can be reused by
        // the next check.
        if (Stopping()) return;
        // Now the files of wanted versions that were not reached go as well; the first clean-up
        // had spared them.
        RemoveAllBut(kept.Files);
        // What was fetched before the time ran out is offered all the same.
        if (timeUp && available == 0) DoError(TimeUpText(false));
        else if (timeUp) DoInfo(TimeUpText(true));
        // When the time ran out after some downloads, the listeners get both the information above
        // and the update. When it ran out before the first, they get the error alone.
        if (available > 0)
            DoHasUpdate();
        else if (!timeUp)
            DoInfo(kUpToDateText);
    } catch (const EUpdateCheck& e) {
        // An error in one version ends the whole check, even if earlier ones were fetched: no
        // update is announced. Their files stay in the folder, and the next check finds them good
        // by their digests.
        if (!Stopping()) DoError(e.Message());
    } catch (const std::exception& e) {
        if (Stopping()) return;
        GetLogger()->Warn(QStringLiteral("%s"), {ExceptionMessage(e)}, kUpdaterModules);
        DoError(QStringLiteral("Не удалось проверить обновления"));
    }
}

// Returns nothing for a version that is merely skipped and raises EUpdateCheck for an entry that
// makes the list unusable. As a side effect it writes "active" into the node, which is part of the
// document handed to the main thread.
std::optional<TUpdateCheckerThread::TWanted> TUpdateCheckerThread::Decide(const ILyxXmlNodePtr& aVersion) {
    if (aVersion->NodeType() != ntElement) return {};
    if (!fParams.EnableBetaVersions && aVersion->HasChildNode(QStringLiteral("beta"))) return {};
    const ILyxXmlNodePtr check = ChildElement(aVersion, QStringLiteral("check"));
    const QString name = ChildText(check, QStringLiteral("name"));
    QString file;
    try {
        // A name that leads out of the program folder ends the check.
        if (!name.isEmpty()) file = ResolvePathWithin(fParams.AppPath, name);
    } catch (const EPathOutsideFolder&) {
        throw EUpdateCheck(Format(QStringLiteral("Файл версии \"%s\" лежит вне папки программы"), {PeerText(name)}));
    }
    const QFileInfo info(file);
    const QDateTime written = file.isEmpty() ? QDateTime() : FileLastModified(file);
    // Without a local file to compare, because no name is given or the file does not exist, the
    // "active" value from the list stands as it came.
    if (info.isFile() && written.isValid()) {
        const QString time = ChildText(check, QStringLiteral("time"));
        TDateTime released = 0;
        try {
            released = XmlStrToDateTime(time);
        } catch (const EConvertError&) {
            throw EUpdateCheck(Format(QStringLiteral("В списке обновлений неверная дата версии: \"%s\""), {PeerText(time)}));
        }
        // A local file written before the release time is out of date without being read. Only a
        // file that is as new or newer is hashed, and then a different MD5 makes the version
        // active.
        bool active = FromQDateTime(written) < released;
        if (!active && check->HasChildNode(QStringLiteral("md5"))) {
            // Many versions may name the same file: it is read once a check.
            auto digest = fLocalDigests.find(file);
            if (digest == fLocalDigests.end()) digest = fLocalDigests.insert(file, FileMD5Hex(file));
            active = *digest != ChildText(check, QStringLiteral("md5"));
        }
        aVersion->SetAttrs(QStringLiteral("active"), active ? QStringLiteral("1") : QStringLiteral("0"));
    }
    if (!IsActive(aVersion)) return {};
    // The dialog offers an unstable version only when they are allowed.
    if (!fParams.AllowUnstables && aVersion->HasChildNode(QStringLiteral("unstable"))) return {};
    TWanted w;
    w.Version = aVersion;
    w.Source = ChildText(aVersion, QStringLiteral("source"));
    w.Name = DownloadFileName(w.Source);
    try {
        w.Digests = VersionDigests(aVersion, w.Name);
    } catch (const Exception& e) {
        // VersionDigests raises a plain Exception, which CheckUpdates would replace with its
        // general text; raised again as EUpdateCheck, its own words reach the user.
        throw EUpdateCheck(e.Message());
    }
    // The folder is derived from the digests, so two releases with the same file name but
    // different content do not overwrite each other. RemoveAllBut relies on this layout of one
    // folder level with the files in it.
    w.Target = fParams.UpdatesPath() + w.Digests.Key() + u'/' + w.Name;
    return w;
}

// True means that the verified file is in place and its path stored in the version; false ends the
// downloads, for want of room or because of a stop. The cheaper ways are tried first: a file kept
// already in this check, then one left by an earlier check, then the network.
bool TUpdateCheckerThread::Fetch(const TWanted& aWanted, const QString& aBase, TKept& aKept) {
    // Adds the size only for a new target, so a file shared by two versions counts once against
    // MaxUpdateBytes.
    auto keep = [&](int64_t aSize) {
        if (!aKept.Files.contains(aWanted.Target)) {
            aKept.Files << aWanted.Target;
            aKept.Bytes += aSize;
        }
        aWanted.Version->ChildNodes()->GetItems(QStringLiteral("downloaded"))->SetText(aWanted.Target);
        return true;
    };
    // Two versions of the same digest and name share their file.
    if (aKept.Files.contains(aWanted.Target)) return keep(0);
    // A file an earlier check left is used again while it is good.
    const int64_t size = QFileInfo(aWanted.Target).size();
    // The size of a missing file is 0, and FileHasDigests then refuses it. The size test stands
    // first and spares the hashing of a file that would not fit anyway.
    if (aKept.Bytes + size <= fParams.MaxUpdateBytes && FileHasDigests(aWanted.Target, aWanted.Digests)) return keep(size);
    // The versions before this one come first: what else lies in the folder
    // makes room.
    RemoveAllBut(aKept.Files);
    // With a limit of 500 MB and 420 MB kept, 80 MB remain, and Download uses that as the cap for
    // the body.
    const int64_t room = fParams.MaxUpdateBytes - aKept.Bytes;
    if (room > 0 && Download(aWanted, aBase, room)) return keep(QFileInfo(aWanted.Target).size());
    if (!Stopping())
        GetLogger()->Info(QStringLiteral("Обновление \"%s\" не загружено: в папке обновлений нет места больше %d байт"),
                          {aWanted.Name, fParams.MaxUpdateBytes}, kUpdaterModules);
    return false;
}

// Streams the body to disk and through both hashes at once, so nothing is read back for the check.
// False means a stop or too little room beside the kept files; other failures raise. Commit is
// reached only with status 200 and matching digests.
bool TUpdateCheckerThread::Download(const TWanted& aWanted, const QString& aBase, int64_t aRoom) {
    const QString url = aBase + aWanted.Source;
    const QString folder = QFileInfo(aWanted.Target).path();
    if (!ForceDirectories(folder, 0700)) throw EUpdateCheck(Format(QStringLiteral("Не удалось создать каталог \"%s\"!"), {folder}));
    const QString saveError = Format(QStringLiteral("Не удалось сохранить файл обновления \"%s\""), {aWanted.Target});
    // Written beside the target; it takes the target's place only once whole
    // and verified.
    std::optional<TAtomicFileStream> file;
    try {
        // The stream is made late, in a try of its own, so that a failure to open is told to the
        // user as a failure to save while the cause goes to the log.
        file.emplace(aWanted.Target);
    } catch (const std::exception& e) {
        GetLogger()->Warn(QStringLiteral("%s"), {ExceptionMessage(e)}, kUpdaterModules);
        throw EUpdateCheck(saveError);
    }
    QCryptographicHash md5Hash(QCryptographicHash::Md5);
    QCryptographicHash sha256Hash(QCryptographicHash::Sha256);
    // Tells a failed write from other exceptions that come out of HttpGet: it is true only during
    // WriteBuffer, so it is still true afterwards only if that call raised.
    bool writeFailed = false;
    THttpResponse response;
    int32_t timeout = fParams.FileTimeoutSecs;
    try {
        response = HttpGet(url, GetOptions(aRoom, timeout), [&](const char* aData, size_t aSize) {
            writeFailed = true;
            file->WriteBuffer(aData, static_cast<int64_t>(aSize));
            writeFailed = false;
            md5Hash.addData(QByteArrayView(aData, static_cast<qsizetype>(aSize)));
            sha256Hash.addData(QByteArrayView(aData, static_cast<qsizetype>(aSize)));
        });
    } catch (const std::exception& e) {
        // Not a disk problem: CheckUpdates logs it and reports its general text.
        if (!writeFailed) throw;
        GetLogger()->Warn(QStringLiteral("%s"), {ExceptionMessage(e)}, kUpdaterModules);
        throw EUpdateCheck(saveError);
    }
    // A transfer cut by the check's own deadline is no fault of the server.
    if (CutByCheckDeadline(response))
        throw ECheckTimeUp(QString());
    switch (response.Outcome) {
    // The deadline was dealt with above, so this is a stop; Fetch sees that too and does not log a
    // lack of room.
    case THttpResponse::TOutcome::Cancelled:
        return false;
    case THttpResponse::TOutcome::TooLarge:
        // Too large for the room the versions before it left: it stays out.
        if (aRoom < fParams.MaxUpdateBytes) return false;
        // The whole limit was available here, so the file cannot fit in any check. That is an
        // error, unlike a file that only lacks room beside others.
        throw EUpdateCheck(Format(QStringLiteral("Файл обновления \"%s\" больше %d байт"), {aWanted.Name, fParams.MaxUpdateBytes}));
    case THttpResponse::TOutcome::TimedOut:
        throw EUpdateCheck(Format(kSlowText, {ShownUrl(aBase, aWanted.Source), timeout}));
    case THttpResponse::TOutcome::NoResponse:
        GetLogger()->Warn(QStringLiteral("%s: %s"), {url, response.Error}, kUpdaterModules);
        throw EUpdateCheck(kNoDataText + ShownUrl(aBase, aWanted.Source));
    case THttpResponse::TOutcome::Done:
        break;
    }
    // Redirects are not followed, so they end here as well. The body of such an answer has gone to
    // the temporary stream, but it is never committed.
    if (response.Status != 200) throw EUpdateCheck(kNoDataText + ShownUrl(aBase, aWanted.Source));
    if (HexOf(md5Hash.result()) != aWanted.Digests.Md5 ||
        (!aWanted.Digests.Sha256.isEmpty() && HexOf(sha256Hash.result()) != aWanted.Digests.Sha256))
        throw EUpdateCheck(Format(QStringLiteral("Контрольная сумма загруженного файла \"%s\" не совпадает с указанной на сервере"),
                                  {aWanted.Name}));
    try {
        file->Commit();
    } catch (const std::exception& e) {
        GetLogger()->Warn(QStringLiteral("%s"), {ExceptionMessage(e)}, kUpdaterModules);
        throw EUpdateCheck(saveError);
    }
    GetLogger()->Info(QStringLiteral("Загружено обновление: %s"), {aWanted.Target}, kUpdaterModules);
    return true;
}

// Expects the layout that Decide builds: folders directly below the updates folder and files in
// them. Anything lying loose at the top level goes, and so does a folder left empty. An empty list
// clears everything.
void TUpdateCheckerThread::RemoveAllBut(const QStringList& aFiles) {
    QSet<QString> keep;
    // Both sides are compared as absolute paths, since the targets and the directory listing may
    // spell the same file differently.
    for (const QString& file : aFiles) keep.insert(QFileInfo(file).absoluteFilePath());
    const QDir updates(fParams.UpdatesPath());
    constexpr QDir::Filters kAll = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
    // Links are removed as links, never followed.
    auto remove = [](const QFileInfo& aEntry) {
        if (aEntry.isDir() && !aEntry.isSymLink())
            DeleteDirTree(aEntry.absoluteFilePath());
        else
            QFile::remove(aEntry.absoluteFilePath());
    };
    // The listing is complete before the first removal, so deleting entries does not disturb the
    // loop. If the folder does not exist yet, the list is empty and nothing happens.
    for (const QFileInfo& entry : updates.entryInfoList(kAll)) {
        if (!entry.isDir() || entry.isSymLink()) {
            remove(entry);
            continue;
        }
        const QDir folder(entry.absoluteFilePath());
        for (const QFileInfo& inner : folder.entryInfoList(kAll))
            if (!keep.contains(inner.absoluteFilePath())) remove(inner);
        if (folder.isEmpty(kAll)) updates.rmdir(entry.fileName());
    }
}

// Runs on the worker thread. The handler and the text are copied into the queued call, which may
// run when this thread object is already gone.
void TUpdateCheckerThread::DoError(const QString& aText) {
    RunLogged([&] { GetLogger()->Error(QStringLiteral("%s"), {aText}, kUpdaterModules); });
    MainThread().Queue([handler = fHandlers.OnError, aText] { if (handler) handler(aText); }, fHandlers.Guard);
}

// Works like DoError but writes nothing to the log.
void TUpdateCheckerThread::DoInfo(const QString& aText) {
    MainThread().Queue([handler = fHandlers.OnInfo, aText] { if (handler) handler(aText); }, fHandlers.Guard);
}

void TUpdateCheckerThread::DoHasUpdate() {
    // The main thread gets a copy of its own: this thread's document is
    // refilled by the next check.
    auto copy = std::make_shared<TLyxXmlDocument>(QStringLiteral("root"));
    // Fetch has stored the "downloaded" paths by now, so the copy tells the listeners where the
    // files are.
    copy->Root()->Assign(fUpdateInfo->Root());
    MainThread().Queue([handler = fHandlers.OnHasUpdate, copy] { if (handler) handler(copy); }, fHandlers.Guard);
}

} // namespace dunel

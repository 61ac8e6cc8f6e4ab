/*
 * Turns a failed change of a client's record into a log line and a notice. UpdateClientRecord
 * catches the exception, PublishClientRecordError words it, and PublishClientError logs it, drops
 * repeats and delivers the rest. The set of texts already said is shared by all threads.
 */
#include "clients/clientnotices.h"

#include "foundation/format.h"
#include "foundation/interfacecontainer.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "generics/collections/registrylookup.h"

#include <QSet>
#include <mutex>

namespace dunel {

namespace {

const QString kNoticesModule = QStringLiteral("Clients");

// Whether aText is said for the first time in this run.
bool FirstTime(const QString& aText) {
    static std::mutex sync;
    static QSet<QString> said;
    std::lock_guard g(sync);
    if (said.contains(aText)) return false;
    said.insert(aText);
    return true;
}

} // namespace

void PublishClientError(const QString& aCaption, const QString& aText) {
    GetLogger()->Error(QStringLiteral("%s: %s"), {aCaption, aText}, {kNoticesModule});
    // The caption is part of the key, so the same text under another caption is told again.
    if (!FirstTime(aCaption + u'\n' + aText)) return;
    // Captions and texts are captured by value because a queued call can run after this function
    // has returned; the registry is searched only then.
    const auto tell = [aCaption, aText] {
        if (const auto notices = Find<IClientNotices>(GlobalInterfaceContainer())) notices->ClientNotice(aCaption, aText);
    };
    const auto service = InstalledMainThreadService();
    if (service && !service->IsMainThread()) service->Queue(tell);
    else tell();
}

bool UpdateClientRecord(const IClientPtr& aClient, const std::function<void()>& aUpdate) {
    // Without a client aUpdate never runs, and nothing is logged.
    if (!aClient) return false;
    try {
        aUpdate();
        return true;
    } catch (const std::exception& e) {
        PublishClientRecordError(aClient->ClientID(), ExceptionMessage(e));
        return false;
    }
}

void PublishClientRecordError(const QString& aClientID, const QString& aWhy) {
    PublishClientError(QStringLiteral("Данные клиента не записаны"),
                       Format(QStringLiteral("Параметры клиента «%s» не записаны в его файл: %s. Точки восстановления и "
                                             "измерения сохраняются как обычно."),
                              {aClientID, aWhy}));
}

} // namespace dunel

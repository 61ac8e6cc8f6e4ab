#pragma once
// What the client records could not keep, said apart from what they did
// keep: a client's file that cannot be read or written while a visit is
// picked or a restore point hands its values on costs neither the visit,
// nor the point, nor a measurement; the technician is told about the file
// itself.
//
// The program's main window registers an IClientNotices in the global
// registry (the message window, opened at once); without one the notices
// are only logged. Any thread (a notice reaches the registered service on
// the main thread).

#include "clients/clientsintf.h"

#include <QString>
#include <functional>

namespace dunel {

class IClientNotices {
public:
    static constexpr const char* InterfaceName = "IClientNotices";
    virtual ~IClientNotices() = default;
    // Main thread.
    virtual void ClientNotice(const QString& aCaption, const QString& aText) = 0;
};

// Logs the error and hands it to the registered IClientNotices; a text
// said already in this run is only logged (an automatic restore point
// meets the same file again and again).
void PublishClientError(const QString& aCaption, const QString& aText);

// Runs aUpdate, a change of aClient's record that follows a visit or a
// restore point; when it fails (the client's file or index), the failure
// is said on its own (PublishClientRecordError) and the caller goes on.
// True when it did not fail.
bool UpdateClientRecord(const IClientPtr& aClient, const std::function<void()>& aUpdate);
// Says that the parameters of the client aClientID did not reach its file,
// and why.
void PublishClientRecordError(const QString& aClientID, const QString& aWhy);

} // namespace dunel

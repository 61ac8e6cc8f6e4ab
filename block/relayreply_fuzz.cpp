// Feeds arbitrary bytes as what the relay sends: line framing, JSON, the
// error text and the base64 data of each reply. Any crash, hang or sanitizer
// report is a fault; the exceptions raised for malformed input are the
// normal answer.
#include "block/linesocket.h"
#include "block/relayclient.h"
#include "block/relaycomport.h"
#include "foundation/quicklogger.h"

#include <QJsonObject>
#include <algorithm>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace dunel;

namespace {

class TNoLog : public ILogBackend {
public:
    void Add(const QString&, TLogEventType) noexcept override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool logger = [] {
        RegisterLogger(std::make_shared<TLyxQuickLogger>(std::make_shared<TNoLog>()));
        return true;
    }();
    (void)logger;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    auto write = [&] {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::send(fds[1], data + done, size - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(fds[1]);
    };
    // Input larger than the socket's buffer comes from a thread of its own,
    // so that writing it cannot block.
    std::thread peer;
    if (size <= 32768) write();
    else peer = std::thread(write);
    TLyxSocket socket(fds[0], '\n');
    socket.SetReceiveTimeout(1000);
    try {
        const auto lines = std::count(data, data + size, '\n') + 1;
        for (std::ptrdiff_t i = 0; i < lines; ++i) {
            const QJsonValue reply = socket.ReceiveJSON(true);
            if (!reply.isObject()) continue;
            const QJsonObject object = reply.toObject();
            (void)RelayPlainText(object.value(QStringLiteral("err")).toString());
            try {
                (void)TP2PComPort::DecodeData(object, 64);
            } catch (const Exception&) {
            }
        }
    } catch (const Exception&) {
    }
    socket.Close(true);
    if (peer.joinable()) peer.join();
    return 0;
}

#include "shell/closesignals.h"

#include "foundation/exceptions.h"
#include "foundation/guard.h"
#include "foundation/systemerror.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace dunel {

const int TCloseSignals::kSignals[3] = {SIGTERM, SIGINT, SIGHUP};

namespace {

// The write end of the current object's pipe, for the handler.
std::atomic<int> gWriteEnd{-1};

void OnSignal(int aSignal) {
    // Only what is safe in a signal handler: one write, errno kept.
    const int saved = errno;
    const int fd = gWriteEnd.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(aSignal);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

TCloseSignals::TCloseSignals(std::function<void(int aSignal)> aOnSignal) : fOnSignal(std::move(aOnSignal)) {
    if (::pipe2(fPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw EOSError(QStringLiteral("Не удалось создать канал сигналов: %1").arg(SystemErrorText(errno)));
    gWriteEnd = fPipe[1];
    fNotifier = new QSocketNotifier(fPipe[0], QSocketNotifier::Read, this);
    connect(fNotifier, &QSocketNotifier::activated, this, [this] { Read(); });
    struct ::sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &fPrevious[i]);
}

TCloseSignals::~TCloseSignals() {
    for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &fPrevious[i], nullptr);
    gWriteEnd = -1;
    delete fNotifier;
    ::close(fPipe[0]);
    ::close(fPipe[1]);
}

void TCloseSignals::Read() {
    unsigned char bytes[16];
    ssize_t count = 0;
    while ((count = ::read(fPipe[0], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < count; ++i)
            if (fOnSignal) RunLogged([&] { fOnSignal(bytes[i]); }, QStringLiteral("Main"));
}

} // namespace dunel

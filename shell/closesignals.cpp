#include "shell/closesignals.h"

#include "foundation/exceptions.h"
#include "foundation/guard.h"
#include "foundation/systemerror.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QWindow>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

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
    if (!fIgnored)
        for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &fPrevious[i], nullptr);
    gWriteEnd = -1;
    delete fNotifier;
    ::close(fPipe[0]);
    ::close(fPipe[1]);
}

void TCloseSignals::IgnoreFromNowOn() {
    fIgnored = true;
    struct ::sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) ::sigaction(signal, &action, nullptr);
    // A signal that came while the main thread was busy with the close (its
    // loop not served) is still in the pipe: it is handed on now, as the
    // close under way.
    Read();
}

void TCloseSignals::Read() {
    unsigned char bytes[16];
    ssize_t count = 0;
    while ((count = ::read(fPipe[0], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < count; ++i)
            if (fOnSignal) RunLogged([&] { fOnSignal(bytes[i]); }, QStringLiteral("Main"));
}

// ---- the display's loss ------------------------------------------------------------

namespace {

// What comes before the watch; any thread reads it.
std::atomic<QtMessageHandler> gPreviousHandler{nullptr};
// The main thread's alone: set and cleared there, read by the handler only
// when it runs there.
xcb_connection_t* gDisplayConnection = nullptr;
std::function<void()> gOnDisplayLoss;
bool gDisplayLossSeen = false;

bool OnMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void OnQtMessage(QtMsgType aType, const QMessageLogContext& aContext, const QString& aText) {
    if (const QtMessageHandler previous = gPreviousHandler.load()) previous(aType, aContext, aText);
    if (!OnMainThread() || !gDisplayConnection || gDisplayLossSeen) return;
    if (::xcb_connection_has_error(gDisplayConnection) == 0) return;
    gDisplayLossSeen = true;
    // A step of the close that still reaches the X server through a window
    // (its title, a property) would meet the broken connection in Xlib,
    // whose handler ends the process with exit(1) in the middle of the
    // close: the windows give up their X windows first.
    for (QWindow* window : QGuiApplication::topLevelWindows()) window->destroy();
    if (gOnDisplayLoss) gOnDisplayLoss();
}

} // namespace

TDisplayLossWatch::TDisplayLossWatch(std::function<void()> aOnLoss) {
    gOnDisplayLoss = std::move(aOnLoss);
    gDisplayLossSeen = false;
    gDisplayConnection = nullptr;
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>()) gDisplayConnection = x11->connection();
    gPreviousHandler = qInstallMessageHandler(OnQtMessage);
}

TDisplayLossWatch::~TDisplayLossWatch() {
    qInstallMessageHandler(gPreviousHandler.exchange(nullptr));
    gDisplayConnection = nullptr;
    gOnDisplayLoss = nullptr;
}

} // namespace dunel

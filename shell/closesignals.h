#pragma once
// What ends the program from outside, turned into its close.
//
// TCloseSignals: the signals with which a session, a shutdown or a terminal ends a program
// (SIGTERM, SIGINT, SIGHUP) end this one as closing its main window does,
// so that what a close saves is saved: the handler only writes a byte into
// a pipe, and the main thread's event loop reads it and calls the owner's
// function there, where anything may be done.
//
//   const TCloseSignals closing([&](int aSignal) { window.close(); });
//
// One object at a time; made and destroyed on the main thread. While it
// lives the three signals are its; its destruction puts back the handlers
// that were there before, unless IgnoreFromNowOn was called: once the
// program is ending, a close signal asks for what is under way and is
// ignored, also after the object is gone, so that it cannot kill the
// program while what the close saves is being saved.

#include <QObject>
#include <csignal>
#include <functional>

class QSocketNotifier;

namespace dunel {

class TCloseSignals final : public QObject {
public:
    // Exception when the pipe or a handler cannot be set up.
    explicit TCloseSignals(std::function<void(int aSignal)> aOnSignal);
    ~TCloseSignals() override;
    TCloseSignals(const TCloseSignals&) = delete;
    TCloseSignals& operator=(const TCloseSignals&) = delete;

    // The signals handled.
    static const int kSignals[3];

    // The program is ending: the signals that came and were not yet handed
    // on are handed on now; the signals are ignored from now on, and stay
    // ignored after this object.
    void IgnoreFromNowOn();

private:
    void Read();

    std::function<void(int)> fOnSignal;
    int fPipe[2] = {-1, -1};
    QSocketNotifier* fNotifier = nullptr;
    struct ::sigaction fPrevious[3] = {};
    bool fIgnored = false;
};

// TDisplayLossWatch: the display the program shows on (its X server) goes
// away, as when a remote session drops or the session ends. The platform
// then ends the process by itself (Qt's X11 plugin calls exit(1) right
// after its warning "The X11 connection broke"), with the threads still
// running and nothing saved. The watch sees each message Qt gives (its
// message handler, chained to the one before) and, on the main thread, asks
// the application's X connection (QNativeInterface::QX11Application)
// whether it has broken; the first time it has, the owner's function runs
// there, once, after every window has given up its X window (so that no
// step of the close reaches the broken connection through Xlib, whose
// handler calls exit too). No event loop can run any more then: the
// function does every step of the close itself and ends the process
// (_exit), so that neither the platform's exit nor static destruction runs
// under threads that are still working.
//
// On a platform other than X11 the watch does nothing. One object at a
// time; made and destroyed on the main thread, after the application
// object.
class TDisplayLossWatch final {
public:
    explicit TDisplayLossWatch(std::function<void()> aOnLoss);
    ~TDisplayLossWatch();
    TDisplayLossWatch(const TDisplayLossWatch&) = delete;
    TDisplayLossWatch& operator=(const TDisplayLossWatch&) = delete;
};

} // namespace dunel

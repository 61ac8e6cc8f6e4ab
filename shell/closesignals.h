#pragma once
// The signals with which a session, a shutdown or a terminal ends a program
// (SIGTERM, SIGINT, SIGHUP) end this one as closing its main window does,
// so that what a close saves is saved: the handler only writes a byte into
// a pipe, and the main thread's event loop reads it and calls the owner's
// function there, where anything may be done.
//
//   const TCloseSignals closing([&](int aSignal) { window.close(); });
//
// One object at a time; made and destroyed on the main thread. While it
// lives the three signals are its; its destruction puts back the handlers
// that were there before.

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

private:
    void Read();

    std::function<void(int)> fOnSignal;
    int fPipe[2] = {-1, -1};
    QSocketNotifier* fNotifier = nullptr;
    struct ::sigaction fPrevious[3] = {};
};

} // namespace dunel

#pragma once
// Runs the Qt event loop of the calling (main) thread, which also serves the
// main-thread service, until a condition holds or a generous deadline passes.
// A helper timer wakes the loop every few milliseconds, so it sleeps between
// events rather than spinning.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace dunel {

inline bool PumpUntil(const std::function<bool()>& aDone, int aTimeoutMs = 10000) {
    QTimer wake;
    wake.start(5);
    QDeadlineTimer deadline(aTimeoutMs);
    while (!aDone()) {
        if (deadline.hasExpired()) return aDone();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs the event loop for about aMs milliseconds, for checks that something
// does not happen.
inline void PumpFor(int aMs) {
    QDeadlineTimer deadline(aMs);
    PumpUntil([&] { return deadline.hasExpired(); }, aMs + 1000);
}

} // namespace dunel

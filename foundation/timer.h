#pragma once
// Named and event timers whose callbacks run on the main thread.
//
//   fTimer = CreateLyxTimer();
//   fTimer->Run(QStringLiteral("refresh"), [this] { Refresh(); }, 500, true);
//   fTimer->Run(TTimerEvent(this, &TMyForm::ShowLater), 300, false);
//
// Each component owns one ILyxTimer; all running timers of all instances sit
// in one process-wide table. A named timer belongs to the instance that runs
// it (two instances may use the same name); an event timer is identified by
// its object and method together. Restarting a running timer stops the old
// one, so the interval counts afresh. A single-shot timer leaves the table
// before its callback runs, so the callback may start it again. A callback
// that throws is logged at Error level; a repeating timer keeps running.
//
// The ticks come from the Qt event loop of the application's thread (the
// main thread). Run called on another thread is carried out on the main
// thread (through the main-thread service) before it returns. Cancel,
// StopAll and the destruction of the instance may come from any thread:
// when they return, no callback of the timers they stop will start, and
// none is running, except one further up the calling thread's own stack (a
// callback that stops its own timer). A callback must therefore not wait
// for a thread that stops its timer.

#include "foundation/exceptions.h"

#include <QString>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <typeinfo>

namespace dunel {

DUNEL_DECLARE_EXCEPTION(EOutOfResources, Exception);

using TTimerProc = std::function<void()>;

// A method without arguments bound to its object. Two events are the same
// when both object and method are. The object must outlive the timer: its
// owner stops its timers (StopAll or destroying the ILyxTimer) first.
class TTimerEvent {
public:
    TTimerEvent() = default;
    template <typename C>
    TTimerEvent(C* aObject, void (C::*aMethod)())
        : fObject(aObject), fClass(&typeid(C)), fCall([aObject, aMethod] { (aObject->*aMethod)(); }) {
        static_assert(sizeof(aMethod) <= sizeof(fMethod), "unexpected size of a method pointer");
        std::memcpy(fMethod, &aMethod, sizeof(aMethod));
    }

    explicit operator bool() const { return static_cast<bool>(fCall); }
    bool SameAs(const TTimerEvent& aOther) const {
        return fObject == aOther.fObject && fClass && aOther.fClass && *fClass == *aOther.fClass &&
               std::memcmp(fMethod, aOther.fMethod, sizeof(fMethod)) == 0;
    }
    void operator()() const { fCall(); }

private:
    const void* fObject = nullptr;
    const std::type_info* fClass = nullptr;
    unsigned char fMethod[2 * sizeof(void*)] = {};
    std::function<void()> fCall;
};

class ILyxTimer {
public:
    static constexpr const char* InterfaceName = "ILyxTimer";
    virtual ~ILyxTimer() = default;

    // Starts or restarts the named timer of this instance. EOutOfResources
    // "Not enough timers available" when no timer can be made (no Qt
    // application); an earlier timer of that name is stopped by then.
    virtual void Run(const QString& aID, TTimerProc aProc, int32_t aInterval, bool aRepeat) = 0;
    virtual void Run(const TTimerEvent& aEvent, int32_t aInterval, bool aRepeat) = 0;
    // Stops the timer if it runs; nothing otherwise.
    virtual void Cancel(const QString& aID) = 0;
    virtual void Cancel(const TTimerEvent& aEvent) = 0;
    // Stops the timer this instance started last among those still running.
    virtual void CancelLast() = 0;
    virtual bool Exists(const QString& aID) = 0;
    virtual bool Exists(const TTimerEvent& aEvent) = 0;
    // Stops every timer this instance started that still runs.
    virtual void StopAll() = 0;
};

// Destroying the instance stops its timers.
std::shared_ptr<ILyxTimer> CreateLyxTimer();

} // namespace dunel

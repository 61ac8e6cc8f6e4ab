#pragma once
// The waiting window service: the one window that tells the user a long
// operation runs, with a description, a progress bar and, when the caller
// allows it, a cancel button. It appears only when an operation outlasts the
// start interval and stays a little after the last one ends (the stop
// interval); nested operations keep one window up. The window lives in
// foundation/ui; the registered instance is found in the global registry.
//
// Everything but QueueProgress belongs to the main thread.

#include <QString>
#include <cstdint>
#include <functional>

namespace dunel {

// Asked when the user wants to cancel; true lets the window close.
using TUserBreakFunc = std::function<bool()>;

class ILyxWaiting {
public:
    static constexpr const char* InterfaceName = "ILyxWaiting";
    virtual ~ILyxWaiting() = default;

    // One more operation; aOnUserBreak (may be empty) shows "Прервать".
    virtual void Start(const QString& aCaption, const QString& aDescription, TUserBreakFunc aOnUserBreak,
                       bool aShowImmediately) = 0;
    // One operation fewer; the last one hides the window after StopInterval.
    virtual void Stop() = 0;
    // A negative aMax shows a moving bar without a position.
    virtual void Progress(int32_t aPos, int32_t aMax) = 0;
    // Progress from any thread, applied when the main thread next serves
    // its queue (at once on the main thread).
    virtual void QueueProgress(int32_t aPos, int32_t aMax) = 0;
    virtual QString Description() = 0;
    virtual void SetDescription(const QString& aValue) = 0;
    virtual QString Caption() = 0;
    virtual void SetCaption(const QString& aValue) = 0;
    virtual TUserBreakFunc OnUserBreak() = 0;
    virtual void SetOnUserBreak(TUserBreakFunc aValue) = 0;
    virtual int32_t StartInterval() = 0; // milliseconds
    virtual void SetStartInterval(int32_t aValue) = 0;
    virtual int32_t StopInterval() = 0;
    virtual void SetStopInterval(int32_t aValue) = 0;
};

} // namespace dunel

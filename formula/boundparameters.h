#pragma once
// The parameters that are not numbers over a sensor:
//   TSysVarParameter     mirrors a system variable of the tab ("vn") as
//                        text and writes back to it
//   TOrnVarParameter     mirrors a firmware variable of the loaded package
//                        ("vn"); writes stay in the parameter
//   TBufParameter        a part of a sensor as bytes, shown as hex pairs
//                        ("a" = "1") or as text
//   TBlockTimeParameter  the controller's free-running tick counter turned
//                        into elapsed time by TTimeDataProvider: the last
//                        interval, or the time summed while the tab records
//                        ("at" = "1"); "mul" is the time of one tick
//
// A bound parameter holds its variable weakly: a variable that goes away
// leaves it unbound, and the variable's events hold the parameter weakly
// too. The parameter's update bracket keeps its own write from coming back
// into it through the variable's notification; a notification that arrives
// on another thread meanwhile is dropped.
//
// A firmware variable may be secret: its value is never written to the log.
//
// Threads: settings, binding and loading on the main thread; a variable's
// notification is handled in the thread that changed it; the time is
// computed in the thread that stores the counter bytes (the connection
// thread for live data), and reads the tab's history switch and data index
// under their own locks.

#include "foundation/clock.h"
#include "orn/model/dataproviders.h"
#include "orn/model/ornvars.h"
#include "orn/model/sensorparameter.h"
#include "orn/model/sysvars.h"

#include <mutex>
#include <optional>

namespace dunel {

class TSysVarParameter : public TParameter {
public:
    static const TParameterClass& Class();
    static std::unique_ptr<TProps> CreateProps();

    ~TSysVarParameter() override;

    QString SysVarName() { return fSysVarName.Value(); }
    ISysVarPtr SysVar() { return fSysVar.Value().lock(); }
    // Binds to aValue (null unbinds); the value follows its next change.
    void SetSysVar(const ISysVarPtr& aValue);

protected:
    TSysVarParameter() = default;

    IOrnDataProviderPtr DoCreateDataProvider() override;
    void AfterCreate() override;
    // Binds by "vn" (ISysVars must be registered) and shows the value.
    void ApplyProps(const IOrnDataProviderPtr& aProvider) override;
    void PropChanged(TProp& aProp) override;
    // Writes the text into the bound variable; always Done.
    TOperationResult DoWriteData() override;

private:
    friend struct TParameterClass;

    void VarEvent(const IEventPtr<IReactValue<QString>>& aEvent);
    ISysVarPtr FindVar(const QString& aName);

    TSync<QString> fSysVarName;
    TSync<std::weak_ptr<IReactValue<QString>>> fSysVar;
    TSync<std::shared_ptr<ISubscription<IReactValue<QString>>>> fSubscription;
};

class TOrnVarParameter : public TParameter {
public:
    static const TParameterClass& Class();
    static std::unique_ptr<TProps> CreateProps();

    ~TOrnVarParameter() override;

    IOrnVarPtr OrnVar() { return fOrnVar.Value().lock(); }
    // Binds to aValue (null unbinds); the value follows its next change,
    // without a change event or history entry of the parameter.
    void SetOrnVar(const IOrnVarPtr& aValue);

    // Cleared, then bound again by "vn" when the package's variables are
    // there, showing the variable's value.
    void Init() override;

protected:
    TOrnVarParameter() = default;

    IOrnDataProviderPtr DoCreateDataProvider() override;
    void AfterCreate() override;
    // A parameter loaded from a package binds by "vn" when the package's
    // variables are available, and shows the variable's value.
    void ApplyProps(const IOrnDataProviderPtr& aProvider) override;
    // An edited "vn" binds (IOrnVars must be registered).
    void PropChanged(TProp& aProp) override;

private:
    friend struct TParameterClass;

    void VarEvent(const IEventPtr<IOrnVar>& aEvent);
    // Binds by "vn" when the variables are registered and loaded, and shows
    // the bound variable's value.
    void BindLoaded();

    TSync<std::weak_ptr<IOrnVar>> fOrnVar;
    TSync<std::shared_ptr<ISubscription<IOrnVar>>> fSubscription;
};

class TBufParameter : public TSensorParameter {
public:
    static const TParameterClass& Class();
    static std::unique_ptr<TProps> CreateProps();

    // "a": the bytes shown as hex pairs. Writing it swaps the provider.
    bool IsArrayData();
    void SetIsArrayData(bool aValue);

protected:
    TBufParameter() = default;

    IOrnDataProviderPtr DoCreateDataProvider() override;
    // Settings read in one bracket (a package's element) reach no
    // PropChanged: a current provider of the other kind is swapped here.
    void ApplyProps(const IOrnDataProviderPtr& aProvider) override;
    void PropChanged(TProp& aProp) override;
    // The whole sensor: the provider takes each length; a part: exactly its
    // size.
    void FitProvider(const IOrnDataProviderPtr& aProvider) override;

private:
    friend struct TParameterClass;
};

// The elapsed time of a 1- to 4-byte tick counter (the first MaxSize bytes,
// read unsigned; 0 means 4). Each stored counter gives the ticks since the
// previous one (a counter that went down wrapped once), times Mul; the
// reply of a read older than the one the previous value came from counts
// nothing (its counter is not the newer one's). In
// interval mode that is the time; in absolute mode it is added, but only
// while the tab records history and holds a record, otherwise it is lost.
// Clear restarts from counter 0 and time 0.
//
// Views: AsFloat is the time in seconds (interval mode: in the unit Mul
// gives); AsDateTime that many seconds after the date-time zero, written
// back the same way; AsString "h:nn:ss.zzz" ("n:ss.zzz" below an hour) in
// absolute mode, the rounded time and " мс" in interval mode. The history
// keeps the time (8 bytes, a little-endian double), not the counter. The
// other views and writes are the raw counter's.
class TTimeDataProvider : public TCardinalDataProvider {
public:
    // Exception "aParameter not assigned!" without one.
    explicit TTimeDataProvider(const IParameterPtr& aParameter);

    int64_t PrevValue();
    double TimeValue();
    // Dropped while the provider is updating; the value counts as set.
    void SetTimeValue(double aValue);
    double Mul() const { return fMul; }
    void SetMul(double aValue) { fMul = aValue; }
    bool AbsoluteTime() const { return fAbsoluteTime; }
    void SetAbsoluteTime(bool aValue) { fAbsoluteTime = aValue; }
    // The controller's counter starts again (it restarted, or its reading
    // was paused): the first counter value of a read made from now on is the
    // new start, and the pause counts as the time since the value before, so
    // the time goes on. The pause runs from the last value counted into the
    // recording, or from aPausedAtMs (the clock's time when the recording's
    // time stopped going; -1: not known) when that is earlier: a value
    // merged after it is a late reply from before the pause. A late reply of
    // a read made before the resume is the old run's: its ticks count, a
    // lower counter counts nothing (it may be the restarted controller's).
    void Resume(int64_t aPausedAtMs);
    // The clock the pause is measured by (the system's unless set).
    void SetClock(std::shared_ptr<IClock> aClock);
    // The counter, read unsigned.
    int64_t CurrentValue();
    void SetCurrentValue(int64_t aValue) { SetAsInt64(aValue); }
    TBytes TimeValueBytes();
    // ERangeError for fewer than 8 bytes.
    void SetTimeValueBytes(const TBytes& aValue);

    double AsFloat() override { return TimeValue(); }
    TDateTime AsDateTime() override;
    void SetAsDateTime(TDateTime aValue) override;
    QString AsString() override;
    TBytes HistoryData() override { return TimeValueBytes(); }
    void SetHistoryData(const TBytes& aValue) override { SetTimeValueBytes(aValue); }

protected:
    void ValueChanged() override;
    void Cleared() override;

private:
    // Whether the tab records now (absolute time grows only then).
    bool IsRecording();
    // 2^(8 × the counter's width).
    int64_t CounterRange();

    std::mutex fTimeSync; // fPrevValue, fPrevRead, fTimeValue, fResumePause, fResumedAfter, fCountedAtMs, fClock
    int64_t fPrevValue = 0;
    // The issue number of the newest read a value came from; 0: none known.
    uint64_t fPrevRead = 0;
    double fTimeValue = 0;
    std::optional<double> fResumePause;
    // The newest read made before the resume.
    uint64_t fResumedAfter = 0;
    // When the last value was counted into the recording; -1: none.
    int64_t fCountedAtMs = -1;
    std::shared_ptr<IClock> fClock = SystemClock();
    std::atomic<double> fMul{0.0000125};
    std::atomic<bool> fAbsoluteTime{false};
    const std::weak_ptr<IParameter> fParameter;
};

class TBlockTimeParameter : public TSensorParameter {
public:
    static const TParameterClass& Class();
    static std::unique_ptr<TProps> CreateProps();

protected:
    TBlockTimeParameter() = default;

    IOrnDataProviderPtr DoCreateDataProvider() override;
    // Keeps its own history.
    void AfterCreate() override;
    // A "mul" that is no number raises EConvertError here and in
    // PropChanged.
    void ApplyProps(const IOrnDataProviderPtr& aProvider) override;
    void PropChanged(TProp& aProp) override;
    void StoreToProps() override;
    // MaxSize as a cardinal parameter's.
    void FitProvider(const IOrnDataProviderPtr& aProvider) override;

private:
    friend struct TParameterClass;
};

// The four kinds in the program-wide parameter class registry; part of
// RegisterFormula (formularegistration.h).
void RegisterBoundParameterClasses();
void UnregisterBoundParameterClasses();

} // namespace dunel

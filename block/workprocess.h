#pragma once
// The work processes of a work tab: read entries, processes with their
// work threads, and the list with its XML and events (workprocessintf.h).
//
// XML of a list, written into a node the caller gives:
//   <process period="250"><data>
//     <read sensor="name" step="1" kind="sp" wait="1" wait_tmt="1000"/>
//   </data></process>
// "sensor" is left out for an entry without one, "wait_tmt" when it is not
// above 0; "wait" is 1 or 0, so an entry that does not wait stays so after
// saving and loading (without "wait" an entry waits). An older form is read
// too: "BaseCheckInterval" and a child "Sensors" of entries with "Name",
// "ReadOnStart", "AutoRead" and "CheckIntervalCount".
//
// Threads: a list and its processes are used on the main thread; entries
// from any thread (their fields are locked values).

#include "block/workprocessintf.h"
#include "foundation/clock.h"
#include "generics/collections/sync.h"
#include "generics/collections/threadproxy.h"

#include <functional>

namespace dunel {

class TInterfaceContainer;
class TWorkThread;

class TSensorReadInfo : public virtual ISensorReadInfo, public TInterfacedObject {
public:
    using TOnChange = std::function<void()>;

    // aOnChange runs, in the thread that deleted or replaced the sensor,
    // after the entry followed it.
    static std::shared_ptr<TSensorReadInfo> Create(const ISensorPtr& aSensor, TSensorReadKinds aReadKinds,
                                                   int32_t aReadOnStep, TOnChange aOnChange);

    ISensorPtr Sensor() override;
    // Follows the new sensor's deletion (6) and replacement (7).
    void SetSensor(const ISensorPtr& aValue) override;
    int32_t ReadOnStep() override { return fReadOnStep.Value(); }
    void SetReadOnStep(int32_t aValue) override { fReadOnStep.SetValue(aValue); }
    TSensorReadKinds ReadKinds() override { return fReadKinds.Value(); }
    void SetReadKinds(TSensorReadKinds aValue) override { fReadKinds.SetValue(aValue); }
    int32_t WaitForCompleteTimeout() override { return fWaitForCompleteTimeout.Value(); }
    void SetWaitForCompleteTimeout(int32_t aValue) override { fWaitForCompleteTimeout.SetValue(aValue); }
    bool WaitForComplete() override { return fWaitForComplete.Value(); }
    void SetWaitForComplete(bool aValue) override { fWaitForComplete.SetValue(aValue); }

    TSensorReadInfo(TSensorReadKinds aReadKinds, int32_t aReadOnStep, TOnChange aOnChange);

private:
    void SensorEvent(const IEventPtr<ISensor>& aEvent);

    TSync<std::weak_ptr<ISensor>> fSensor;
    TSync<int32_t> fReadOnStep;
    TSync<TSensorReadKinds> fReadKinds;
    const TOnChange fOnChange;
    TSync<bool> fWaitForComplete{true};
    TSync<int32_t> fWaitForCompleteTimeout{0};
};

class TWorkProcess : public virtual IWorkProcess, public TInterfacedObject {
public:
    using TProcessProc = std::function<void(const IWorkProcessPtr&)>;
    using TProcessErrorProc = std::function<void(const IWorkProcessPtr&, const QString&)>;

    struct TCallbacks {
        TProcessErrorProc OnThreadError;
        TProcessProc OnThreadTerminate;
        TProcessProc OnThreadStartReaded;
    };

    // The registry is the tab's and outlives the process; a null clock is
    // the system's.
    TWorkProcess(std::weak_ptr<IWorkProcesses> aOwner, TInterfaceContainer* aInterfaceContainer, TCallbacks aCallbacks,
                 std::shared_ptr<IClock> aClock = nullptr);
    ~TWorkProcess() override;

    bool IsStarted() override;
    void Start() override;
    void Stop() override;
    ISensorReadListPtr SensorReadList() override { return fSensorReadList; }
    ISensorReadInfoPtr NewSensorReadinfo(const ISensorPtr& aSensor, TSensorReadKinds aReadKinds,
                                         int32_t aReadOnStep) override;
    int32_t ReadPeriod() override { return fReadPeriod; }
    void SetReadPeriod(int32_t aValue) override { fReadPeriod = aValue; }
    void LoadFromXML(const ILyxXmlNodePtr& aXML) override;
    void SaveToXML(const ILyxXmlNodePtr& aXML) override;

    // The running thread (tests), or null.
    TWorkThread* Thread();

private:
    ISensorPtr FindSensor(const QString& aName);

    const std::weak_ptr<IWorkProcesses> fOwner;
    TInterfaceContainer* const fic;
    const ISensorReadListPtr fSensorReadList;
    std::shared_ptr<TThreadProxy<TWorkThread>> fThread;
    int32_t fReadPeriod;
    const TCallbacks fCallbacks;
    const std::shared_ptr<IClock> fClock;
};

class TWorkProcesses : public TInterfacedList<IWorkProcess>, public virtual IWorkProcesses {
public:
    // Two-phase: the list hands itself to its processes.
    static std::shared_ptr<TWorkProcesses> Create(TInterfaceContainer* aInterfaceContainer,
                                                  std::shared_ptr<IClock> aClock = nullptr);

    // Stops the processes (their end notices come as usual), releases them,
    // then code 8.
    void Clear() override;
    void LoadFromXML(const ILyxXmlNodePtr& aXML) override;
    void SaveToXML(const ILyxXmlNodePtr& aXML) override;
    IWorkProcessPtr NewWorkProcess() override;
    void StartAll() override;
    void StopAll() override;
    bool IsStarted() override;
    std::shared_ptr<IEventsWithData<IWorkProcesses, IWorkProcess>> Events() override { return fEvents; }

    TWorkProcesses(TInterfaceContainer* aInterfaceContainer, std::shared_ptr<IClock> aClock);

private:
    void ThreadTerminated(const IWorkProcessPtr& aProcess);

    TInterfaceContainer* const fic;
    const std::shared_ptr<IClock> fClock;
    std::shared_ptr<TEventsWithData<IWorkProcesses, IWorkProcess>> fEvents;
};

} // namespace dunel

#pragma once
// Work processes: which sensors of the work tab are read from the
// controller, and how often. A process lists its sensor reads; started, it
// runs one work thread that reads the entries marked for the start once,
// then every read period those whose step has come. The tab keeps the list
// of its processes (IWorkProcesses) in its registry, loads and saves it as
// XML and follows what happens to the processes through the list's events:
//
//   1  StartAll or StopAll finished, or an entry's sensor went or was replaced
//   2  a process was loaded (data: the process)
//   3  a read failed (message event with the process)      work thread
//   4  a process finished its at-start reads (the process)  main thread
//   8  the list was cleared
//   12 a process's thread ended (the process), then 12 without data when
//      no other process runs                                main thread

#include "foundation/types.h"
#include "foundation/xml/xmltypes.h"
#include "generics/collections/interfacedthreadlist.h"
#include "generics/events/eventswithdata.h"
#include "orn/model/sensorintf.h"

#include <cstdint>
#include <memory>

namespace dunel {

// The list's own codes besides the standard ones.
constexpr int32_t kEventCodeStartReaded = 4;
constexpr int32_t kEventCodeThreadEnded = 12;

enum TSensorReadKind : uint8_t { srkAtStart = 0, srkPeriodically = 1 };
using TSensorReadKinds = TSet<TSensorReadKind>;

// One sensor read of a process. Every operation may be called from any
// thread.
class ISensorReadInfo {
public:
    virtual ~ISensorReadInfo() = default;
    // Held without a count; null when none, or once the sensor is gone.
    virtual ISensorPtr Sensor() = 0;
    virtual void SetSensor(const ISensorPtr& aValue) = 0;
    // Read when the step number is a multiple of it; 1: every period; 0:
    // never periodically.
    virtual int32_t ReadOnStep() = 0;
    virtual void SetReadOnStep(int32_t aValue) = 0;
    virtual TSensorReadKinds ReadKinds() = 0;
    virtual void SetReadKinds(TSensorReadKinds aValue) = 0;
    // The longest wait for this read in ms; 0: only the thread's limit.
    virtual int32_t WaitForCompleteTimeout() = 0;
    virtual void SetWaitForCompleteTimeout(int32_t aValue) = 0;
    // Whether the work thread waits for this read before the next one.
    virtual bool WaitForComplete() = 0;
    virtual void SetWaitForComplete(bool aValue) = 0;
};

using ISensorReadInfoPtr = std::shared_ptr<ISensorReadInfo>;
using ISensorReadList = IThreadList<ISensorReadInfo>;
using ISensorReadListPtr = std::shared_ptr<ISensorReadList>;

// Start, Stop and the XML are called on the main thread.
class IWorkProcess {
public:
    virtual ~IWorkProcess() = default;
    virtual bool IsStarted() = 0;
    // Restarts a started process with a new thread.
    virtual void Start() = 0;
    // Waits for the thread's current pass to end.
    virtual void Stop() = 0;
    // Shared with the running thread, which locks it for a whole pass.
    virtual ISensorReadListPtr SensorReadList() = 0;
    // A new entry (waits for its read, no time-out of its own) appended to
    // the list; its sensor's going or replacement publishes code 1 on the
    // owning list.
    virtual ISensorReadInfoPtr NewSensorReadinfo(const ISensorPtr& aSensor, TSensorReadKinds aReadKinds,
                                                 int32_t aReadOnStep) = 0;
    // In ms, 250 unless set; a running thread keeps the period it started with.
    virtual int32_t ReadPeriod() = 0;
    virtual void SetReadPeriod(int32_t aValue) = 0;
    virtual void LoadFromXML(const ILyxXmlNodePtr& aXML) = 0;
    virtual void SaveToXML(const ILyxXmlNodePtr& aXML) = 0;
};

using IWorkProcessPtr = std::shared_ptr<IWorkProcess>;

class IWorkProcesses : public virtual IList<IWorkProcess> {
public:
    static constexpr const char* InterfaceName = "IWorkProcesses";
    // Appends a process for each element child (the list is not cleared).
    virtual void LoadFromXML(const ILyxXmlNodePtr& aXML) = 0;
    // Replaces the children of aXML by one "process" per process.
    virtual void SaveToXML(const ILyxXmlNodePtr& aXML) = 0;
    virtual IWorkProcessPtr NewWorkProcess() = 0;
    virtual void StartAll() = 0;
    virtual void StopAll() = 0;
    virtual bool IsStarted() = 0;
    virtual std::shared_ptr<IEventsWithData<IWorkProcesses, IWorkProcess>> Events() = 0;
};

using IWorkProcessesPtr = std::shared_ptr<IWorkProcesses>;

} // namespace dunel

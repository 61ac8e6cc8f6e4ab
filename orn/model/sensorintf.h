#pragma once
// The interfaces of sensors and of the sensor list of a main tab.
//
// A sensor is a named block of controller bytes: where the data lives in the
// controller, how it is read and written, and the program's current copy of
// it. Parameters are views of parts of those bytes and follow the sensor's
// change notification (code 1, a TDataChangeEvent<ISensor> naming the parts
// that changed; an empty list means the whole data).
//
// Ownership: the tab owns its sensor list, the list holds its sensors, a
// sensor holds its list without a count. A data request holds its sensor,
// and the sensor keeps its pending requests without a count, so a sensor
// lives exactly as long as its list or a request of it.
//
// Threads: see TSensor (sensor.h) and TSensorsList (sensorslist.h).

#include "foundation/dataparts.h"
#include "foundation/xml/xmltypes.h"
#include "generics/collections/interfacedlist.h"
#include "generics/events/events.h"
#include "orn/model/history.h"
#include "orn/model/orntypes.h"
#include "orn/model/props.h"

#include <QString>
#include <cstdint>
#include <memory>

namespace dunel {

class TInterfaceContainer;
class IDataIndexProvider;
class ISensorsList;

class ISensor : public virtual IDataRequestTarget {
public:
    // The list the sensor belongs to; null once the list is gone.
    virtual std::shared_ptr<ISensorsList> Owner() = 0;
    // A copy of the current data, exactly DataSize bytes.
    virtual TBytes Data() = 0;
    // Replaces the leading bytes by bytes the controller pushed or by a
    // history record, then publishes the whole data as changed.
    virtual void UpdateData(const TBytes& aValue) = 0;
    // Does the sensor take data that the controller pushes with this command.
    virtual bool CheckCommand(uint8_t aCommand) = 0;
    virtual int32_t HistoryDataIndex() = 0;
    virtual void SetHistoryDataIndex(int32_t aValue) = 0;
    virtual int32_t DataSize() = 0;
    // Lengthens the store with zero bytes; the store is never shortened.
    virtual void SetDataSize(int32_t aValue) = 0;
    virtual QString Name() = 0;
    virtual void SetName(const QString& aValue) = 0;
    virtual QString Group() = 0;
    virtual void SetGroup(const QString& aValue) = 0;
    // The settings, owned by the sensor; main thread only.
    virtual TProps& Props() = 0;
    virtual IEventsPtr<ISensor> Events() = 0;
    // Starts a read of the parts (none: the whole data). Null when the read
    // is not needed and not forced. The request may complete later.
    virtual IReadDataRequestPtr ReadData(const TDataParts& aReadFrom, bool aForceRead) = 0;
    // Starts a write. In view mode Done at once, nothing written.
    virtual TOperationResult WriteData(const TDataPartValuePairs& aParts) = 0;
    virtual TOperationResult WriteData(const TBytes& aData, const TDataPart& aWriteTo) = 0;
    // Prepares the sensor after its package has loaded.
    virtual void Init(bool aNeedToClearData) = 0;
    virtual void LoadFromXML(const ILyxXmlNodePtr& aNode) = 0;
    virtual void SaveToXML(const ILyxXmlNodePtr& aNode) = 0;
    virtual TRestoreInfo RestoreInfo() = 0;
    virtual void SetRestoreInfo(const TRestoreInfo& aValue) = 0;
    virtual QString LastErrorMessage() = 0;
    // The recorded history; Exception "History not assigned!" without one.
    virtual IHistoryPtr History() = 0;
    // Records the current data under the tab's current data index, when
    // history is on, the tab is not in view mode and its switch is on.
    virtual void HistoryAppend() = 0;
    virtual bool NeedHistory() = 0;
    virtual void SetNeedHistory(bool aValue) = 0;
    virtual int32_t CachedHistoryDataIndex() = 0;
    virtual TBytes CachedHistoryData() = 0;
    virtual void SetCachedHistoryData(int32_t aDataIndex, const TBytes& aValue) = 0;
    // Waits at most one second until no request of the sensor is pending.
    virtual void WaitingForAllRequestsToComplete() = 0;
    // The live requests still waiting.
    virtual int32_t WaitingRequestsCount() = 0;
    // From now on the change log shows "**" for each byte of this sensor:
    // a parameter over it carries a PIN. There is no way back.
    virtual void MaskDataInLog() = 0;
    virtual bool IsDataMaskedInLog() = 0;
};

using ISensorPtr = std::shared_ptr<ISensor>;

class ISensorsList : public virtual IList<ISensor> {
public:
    static constexpr const char* InterfaceName = "ISensorsList";
    // The tab's service registry.
    virtual TInterfaceContainer& InterfaceContainer() = 0;
    // The tab's data-index provider, looked up on every call.
    virtual std::shared_ptr<IDataIndexProvider> DataIndex() = 0;
    virtual int32_t GetHistoryPresentCount() = 0;
    // The first sensor of exactly that name (letter case counts), or null.
    virtual ISensorPtr FindByName(const QString& aName) = 0;
    // Replaces the sensors by those of a section node.
    virtual void LoadFromXML(const ILyxXmlNodePtr& aNode) = 0;
    // Writes the sensors into a section node as children "s".
    virtual void SaveToXML(const ILyxXmlNodePtr& aNode) = 0;
    // Waits, in parallel, for the pending requests of every sensor.
    virtual void WaitingForAllRequestsToComplete() = 0;
    // Code 1 when cleared and when loaded, code 0 when destroyed.
    virtual IEventsPtr<ISensorsList> Events() = 0;
};

using ISensorsListPtr = std::shared_ptr<ISensorsList>;

} // namespace dunel

#pragma once
// The sensors of one main tab. The tab makes the list with its service
// registry, registers it there as ISensorsList, and loads it from the
// package's "Sensors" section; sensors reach the tab's registry through it,
// parameters find their sensors in it by name.
//
// Threads: the list has no lock. It is filled, cleared and written on the
// main thread; work threads and the connection thread read it while it is
// not being changed (the tab waits for the requests and stops its work
// processes before it unloads a package).

#include "orn/model/sensorintf.h"

namespace dunel {

class TSensorsList final : public TInterfacedList<ISensor>, public virtual ISensorsList {
public:
    // ENotAssigned without a registry. The registry is the tab's and
    // outlives the list.
    explicit TSensorsList(TInterfaceContainer* aInterfaceContainer);
    // Publishes code 0, then releases the sensors.
    ~TSensorsList() override;

    // Releases the sensors, then publishes code 1.
    void Clear() override;

    TInterfaceContainer& InterfaceContainer() override { return *fInterfaceContainer; }
    std::shared_ptr<IDataIndexProvider> DataIndex() override;
    int32_t GetHistoryPresentCount() override;
    ISensorPtr FindByName(const QString& aName) override;
    // Clears the list, creates one sensor per child element by its class name and
    // lets it read the child, then publishes code 1. A child whose class is
    // not registered stops the loading with "Sensor class not found - %s"
    // (its attributes as XML text); the sensors made before stay.
    void LoadFromXML(const ILyxXmlNodePtr& aNode) override;
    void SaveToXML(const ILyxXmlNodePtr& aNode) override;
    void WaitingForAllRequestsToComplete() override;
    IEventsPtr<ISensorsList> Events() override { return fEvents; }

private:
    TInterfaceContainer* const fInterfaceContainer;
    const IEventsPtr<ISensorsList> fEvents;
};

} // namespace dunel

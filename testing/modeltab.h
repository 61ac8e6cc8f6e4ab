#pragma once
// A main tab as the data model sees it, for tests of sensors and
// parameters: a service registry with the work mode, the history switch and
// the data index, and a sensor list over it. While one lives, a memory
// logger, the history provider and the sensor classes of the data model
// are installed; they are removed again when it goes. Beside it: recorders
// of what a sensor or any event source publishes, and XML elements from
// text and back.

#include "foundation/interfacecontainer.h"
#include "foundation/xml/xmlnodes.h"
#include "foundation/xml/xmltext.h"
#include "generics/collections/registrylookup.h"
#include "orn/model/historystream.h"
#include "orn/model/sensorclasses.h"
#include "orn/model/sensorslist.h"
#include "orn/model/tabstate.h"
#include "testing/memorylogger.h"

#include <memory>
#include <mutex>
#include <vector>

namespace dunel {

class TModelTab {
public:
    TModelTab() : Log(InstallMemoryLogger()) {
        RegisterHistoryProvider();
        RegisterSensorClasses();
        Reg<IWorkMode>(Registry, WorkMode);
        Reg<IHistoryEnabled>(Registry, HistoryEnabled);
        Reg<IDataIndexProvider>(Registry, DataIndex);
        Sensors = std::make_shared<TSensorsList>(&Registry);
    }
    ~TModelTab() {
        Sensors.reset();
        UnregisterSensorClasses();
        UnregisterHistoryProvider();
        RegisterLogger(nullptr);
    }
    TModelTab(const TModelTab&) = delete;
    TModelTab& operator=(const TModelTab&) = delete;

    // A sensor of the kind T appended to the list.
    template <typename T>
    std::shared_ptr<T> Add(const QString& aName) {
        return std::dynamic_pointer_cast<T>(T::Class().Create(Sensors, aName));
    }

    const std::shared_ptr<TMemoryLogBackend> Log;
    TInterfaceContainer Registry;
    const std::shared_ptr<TWorkMode> WorkMode = std::make_shared<TWorkMode>();
    const std::shared_ptr<THistoryEnabled> HistoryEnabled = std::make_shared<THistoryEnabled>(false);
    const std::shared_ptr<TDataIndexProvider> DataIndex = std::make_shared<TDataIndexProvider>();
    std::shared_ptr<TSensorsList> Sensors;
};

// The change notifications of a sensor, with the parts each one names.
struct TSensorChanges {
    std::shared_ptr<int> Subscriber = std::make_shared<int>(0);
    std::vector<TDataParts> Parts;

    explicit TSensorChanges(ISensor& aSensor) {
        aSensor.Events()->SubscribeFunc(Subscriber, [this](const IEventPtr<ISensor>& aEvent) {
            Parts.push_back(EventAs<TDataChangeEvent<ISensor>>(aEvent)->DataParts());
        });
    }
};

// The codes and notifications a source publishes, in order, from any thread.
template <typename T>
class TCodesOf {
public:
    explicit TCodesOf(const IEventsPtr<T>& aEvents) {
        aEvents->SubscribeFunc(fSubscriber, [this](const IEventPtr<T>& aEvent) {
            std::lock_guard g(fLock);
            Codes.push_back(aEvent->Code());
            Events.push_back(aEvent);
        });
    }
    size_t Count() {
        std::lock_guard g(fLock);
        return Codes.size();
    }

    std::vector<int32_t> Codes;
    std::vector<IEventPtr<T>> Events;

private:
    std::mutex fLock;
    const std::shared_ptr<int> fSubscriber = std::make_shared<int>(0);
};

// An element read from its text, and an element written on one line.
inline ILyxXmlNodePtr ParseXmlNode(const QString& aText) {
    auto node = std::make_shared<TLyxXmlNode>(QString());
    LoadNodeFromXmlText(node, aText, true);
    return node;
}

inline QString OneLineXml(const ILyxXmlNodePtr& aNode) { return NodeToXmlText(aNode, -1, QString(), QString()); }

} // namespace dunel

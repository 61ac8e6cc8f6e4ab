#pragma once
// A main tab as the data model sees it, for tests of sensors and
// parameters: the tab's services made by the program's own composition root
// (orn/tab/tabservices.h), by default with the sensor list only; the
// fields name what the tests use most. While one lives, a memory logger is
// installed and the non-visual libraries are registered (history provider,
// kinds of sensors and parameters, rule classes, package formats); they are
// taken out again when it goes. Beside it: recorders of what a sensor or any
// event source publishes, and XML elements from text and back.

#include "foundation/interfacecontainer.h"
#include "foundation/xml/xmlnodes.h"
#include "foundation/xml/xmltext.h"
#include "generics/collections/registrylookup.h"
#include "orn/tab/tabservices.h"
#include "orn/model/historystream.h"
#include "orn/model/sensorclasses.h"
#include "testing/libraries.h"
#include "testing/memorylogger.h"

#include <memory>
#include <mutex>
#include <vector>

namespace dunel {

class TModelTab {
    // Installed first and removed last, so the teardown still logs.
    struct TLogScope {
        const std::shared_ptr<TMemoryLogBackend> Backend = InstallMemoryLogger();
        TLogScope() = default;
        TLogScope(const TLogScope&) = delete;
        TLogScope& operator=(const TLogScope&) = delete;
        ~TLogScope() { RegisterLogger(nullptr); }
    } fLog;
    TScopedLibraries fLibraries;

public:
    explicit TModelTab(TTabOptions aOptions = {.Parts = {tpSensors}})
        : Services(std::make_unique<TMainTabServices>(std::move(aOptions))) {}
    TModelTab(const TModelTab&) = delete;
    TModelTab& operator=(const TModelTab&) = delete;

    // A sensor of the kind T appended to the list.
    template <typename T>
    std::shared_ptr<T> Add(const QString& aName) {
        return std::dynamic_pointer_cast<T>(T::Class().Create(Sensors, aName));
    }

    const std::shared_ptr<TMemoryLogBackend> Log = fLog.Backend;
    // Released after the fields below, which only copy its services.
    const std::unique_ptr<TMainTabServices> Services;
    TInterfaceContainer& Registry = Services->Registry();
    const std::shared_ptr<TWorkMode> WorkMode = Services->WorkMode();
    const std::shared_ptr<THistoryEnabled> HistoryEnabled = Services->HistoryEnabled();
    const std::shared_ptr<TDataIndexProvider> DataIndex = Services->DataIndex();
    std::shared_ptr<TSensorsList> Sensors = Services->Sensors();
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

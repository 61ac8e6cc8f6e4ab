/*
 * Holds a tab's sensors, builds them from XML through the registered sensor classes and writes
 * them back. Loading clears the list, then each element picks a class, whose new sensor joins the
 * list and reads its own settings from that element. Loading and clearing are announced through
 * the list's events, as is its destruction. The registry is used only when the data index is asked
 * for, so that service may be registered after the list is made.
 */
#include "orn/model/sensorslist.h"

#include "foundation/diag.h"
#include "foundation/format.h"
#include "foundation/interfacecontainer.h"
#include "foundation/logger.h"
#include "foundation/threadpool.h"
#include "foundation/utils.h"
#include "foundation/xml/xmltext.h"
#include "generics/collections/registrylookup.h"
#include "orn/model/sensorclasses.h"
#include "orn/model/tabstate.h"

namespace dunel {

TSensorsList::TSensorsList(TInterfaceContainer* aInterfaceContainer)
    : TInterfacedList<ISensor>(dupError),
      fInterfaceContainer(aInterfaceContainer),
      fEvents(std::make_shared<TEvents<ISensorsList>>(static_cast<ISensorsList*>(this))) {
    // If this throws, the destructor does not run, so no destroy event is published for a list
    // that was never complete.
    CheckAssigned(aInterfaceContainer, QStringLiteral("TSensorsList"), QStringLiteral("aInterfaceContainer"));
}

// Subscribers are called while the sensors are still in the list, as the base class releases them
// afterwards. An exception that left a destructor would end the program, so it is reported
// instead.
TSensorsList::~TSensorsList() {
    try {
        fEvents->Call(EVENT_CODE_DESTROY);
    } catch (const std::exception& e) {
        ReportDiag(TDiagLevel::Error, QStringLiteral("TSensorsList"), ExceptionMessage(e));
    }
}

void TSensorsList::Clear() {
    TInterfacedList<ISensor>::Clear();
    fEvents->Call(EVENT_CODE_CHANGE);
}

std::shared_ptr<IDataIndexProvider> TSensorsList::DataIndex() {
    return Get<IDataIndexProvider>(*fInterfaceContainer);
}

int32_t TSensorsList::GetHistoryPresentCount() {
    int32_t count = 0;
    for (const ISensorPtr& sensor : ToArray())
        if (sensor->NeedHistory()) ++count;
    return count;
}

// The comparison is exact, case included. Of sensors with the same name the first in the list is
// returned.
ISensorPtr TSensorsList::FindByName(const QString& aName) {
    for (const ISensorPtr& sensor : ToArray())
        if (sensor->Name() == aName) return sensor;
    return nullptr;
}

void TSensorsList::LoadFromXML(const ILyxXmlNodePtr& aNode) {
    CheckAssigned(aNode, QStringLiteral("TSensorsList.LoadFromXML"), QStringLiteral("aNode"));
    // Comes after the null check, so a missing node leaves the old sensors in place. Clearing
    // publishes a change too, so a full load publishes two.
    Clear();
    const ISensorsListPtr self = SelfAs<ISensorsList>();
    const ILyxXmlNodesPtr children = aNode->ChildNodes();
    for (int32_t i = 0; i < children->Count(); ++i) {
        const ILyxXmlNodePtr child = children->Get(i);
        // Comments and text between the elements describe no sensor.
        if (child->NodeType() != ntElement) continue;
        const TSensorClass* sensorClass = SensorClassesList().FindClass(child);
        if (!sensorClass)
            throw Exception(Format(QStringLiteral("Sensor class not found - %s"), {AttrsToXmlText(child->Attributes())}));
        // The sensor joins the list without a name and gets it from the element.
        sensorClass->Create(self, QString(), -1)->LoadFromXML(child);
    }
    fEvents->Call(EVENT_CODE_CHANGE);
}

void TSensorsList::SaveToXML(const ILyxXmlNodePtr& aNode) {
    CheckAssigned(aNode, QStringLiteral("TSensorsList.SaveToXML"), QStringLiteral("aNode"));
    aNode->ChildNodes()->Clear();
    for (const ISensorPtr& sensor : ToArray()) sensor->SaveToXML(aNode->AddChild(QStringLiteral("s")));
}

void TSensorsList::WaitingForAllRequestsToComplete() {
    std::vector<ISensorPtr> waiting;
    QStringList names;
    for (const ISensorPtr& sensor : ToArray()) {
        if (sensor->WaitingRequestsCount() < 1) continue;
        waiting.push_back(sensor);
        names << sensor->Name();
    }
    // Also keeps the parallel loop from being given -1 as its last index; the bounds are
    // inclusive, so three sensors run as 0 to 2.
    if (waiting.empty()) return;
    GetLogger()->Debug(QStringLiteral("Ожидание завершения запросов для датчиков: %s"), {names.join(QStringLiteral(", "))}, {});
    // Each sensor gives up after a second of its own, so the whole wait
    // takes about a second.
    TParallel::For(0, static_cast<int>(waiting.size()) - 1,
                   [&waiting](int aIndex) { waiting[static_cast<size_t>(aIndex)]->WaitingForAllRequestsToComplete(); });
    GetLogger()->Debug(QStringLiteral("Запросы завершены"));
}

} // namespace dunel

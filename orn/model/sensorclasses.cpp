#include "orn/model/sensorclasses.h"

#include "orn/model/computedsensors.h"
#include "orn/model/legacysensors.h"

#include <algorithm>

namespace dunel {

namespace {

// The kind's place in the fixed order; kinds not in it come last.
size_t OrderOf(const QString& aClassName) {
    for (size_t i = 0; i < kSensorClassOrder.size(); ++i)
        if (aClassName == QLatin1StringView(kSensorClassOrder[i])) return i;
    return kSensorClassOrder.size();
}

std::array<const TSensorClass*, 8> OwnClasses() {
    return {&TBlockSensor::Class(),      &TBlockVarSizeSensor::Class(), &TBlockFlashSensor::Class(),
            &TEEPROMSensor::Class(),     &TEEPROMRingSensor::Class(),   &TCurrentTimeSensor::Class(),
            &TRandomSensor::Class(),     &TAutoIncrementSensor::Class()};
}

} // namespace

const TSensorClass* TSensorClassesList::FindClass(const QString& aClassName) const {
    std::lock_guard g(fLock);
    for (const TSensorClass* item : fItems)
        if (item->ClassName == aClassName) return item;
    return nullptr;
}

const TSensorClass* TSensorClassesList::FindClass(const ILyxXmlNodePtr& aNode) const {
    CheckAssigned(aNode, QStringLiteral("TSensorClassesList.FindClass"), QStringLiteral("aNode"));
    for (const QString& name : {QStringLiteral("cn"), QStringLiteral("ClassName")})
        if (aNode->HasAttribute(name)) return FindClass(aNode->GetAttrs(name));
    return nullptr;
}

std::vector<const TSensorClass*> TSensorClassesList::Items() const {
    std::lock_guard g(fLock);
    return fItems;
}

void TSensorClassesList::Register(const TSensorClass& aClass) {
    std::lock_guard g(fLock);
    if (std::find(fItems.begin(), fItems.end(), &aClass) != fItems.end()) return;
    const size_t order = OrderOf(aClass.ClassName);
    const auto at = std::find_if(fItems.begin(), fItems.end(),
                                 [order](const TSensorClass* item) { return OrderOf(item->ClassName) > order; });
    fItems.insert(at, &aClass);
}

void TSensorClassesList::Unregister(const TSensorClass& aClass) {
    std::lock_guard g(fLock);
    std::erase(fItems, &aClass);
}

TSensorClassesList& SensorClassesList() {
    static TSensorClassesList* const list = new TSensorClassesList(); // kept until the process ends
    return *list;
}

void RegisterSensorClasses() {
    for (const TSensorClass* item : OwnClasses()) SensorClassesList().Register(*item);
}

void UnregisterSensorClasses() {
    for (const TSensorClass* item : OwnClasses()) SensorClassesList().Unregister(*item);
}

} // namespace dunel

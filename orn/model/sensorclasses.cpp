/*
 * Keeps the program-wide list of sensor kinds, in which the class name stored in an XML node is
 * looked up to get the class reference. Registering and unregistering walk the same table of
 * built-in kinds, so a kind added there takes part in both.
 */
#include "orn/model/sensorclasses.h"

#include "orn/model/computedsensors.h"
#include "orn/model/legacysensors.h"

namespace dunel {

namespace {

std::array<const TSensorClass*, 8> OwnClasses() {
    return {&TBlockSensor::Class(),      &TBlockVarSizeSensor::Class(), &TBlockFlashSensor::Class(),
            &TEEPROMSensor::Class(),     &TEEPROMRingSensor::Class(),   &TCurrentTimeSensor::Class(),
            &TRandomSensor::Class(),     &TAutoIncrementSensor::Class()};
}

} // namespace

const TSensorClass* TSensorClassesList::FindClass(const ILyxXmlNodePtr& aNode) const {
    CheckAssigned(aNode, QStringLiteral("TSensorClassesList.FindClass"), QStringLiteral("aNode"));
    // The presence of cn alone decides: even when it is empty or names an unknown kind, ClassName
    // is not consulted.
    for (const QString& name : {QStringLiteral("cn"), QStringLiteral("ClassName")})
        if (aNode->HasAttribute(name)) return FindClass(aNode->GetAttrs(name));
    return nullptr;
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

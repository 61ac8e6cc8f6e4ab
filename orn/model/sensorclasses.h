#pragma once
// The program-wide sensor class registry: the sensor kinds that a package's
// "Sensors" section may name, found by their class name ("cn"; older
// documents "ClassName").
//
// Libraries register their kinds once at start-up, in dependency order:
// this library the controller kinds of the older command interface and the
// computed kinds (RegisterSensorClasses), the controller link the kinds of
// the packet protocol. Whatever the order of registration, the registry
// lists the known kinds in one fixed order (kSensorClassOrder), which the
// sensor selection shows; a kind not in that order comes after them.
//
// Threads: any thread; registration happens at start-up, lookups later.

#include "orn/model/orderedclasses.h"
#include "orn/model/sensor.h"

#include <array>

namespace dunel {

// The fixed order of the sensor kinds.
inline constexpr std::array<const char*, 13> kSensorClassOrder{
    "TBlockSensor",          "TBlockVarSizeSensor",      "TBlockFlashSensor",      "TEEPROMSensor",
    "TEEPROMRingSensor",     "TNewBlockEEPROMSensor",    "TNewBlockSensor",        "TNewBlockCommandSensor",
    "TNewBlockReadFixedSensor", "TNewBlockVarSizeSensor", "TCurrentTimeSensor",    "TRandomSensor",
    "TAutoIncrementSensor",
};

class TSensorClassesList : public TOrderedClasses<TSensorClass> {
public:
    TSensorClassesList() : TOrderedClasses(kSensorClassOrder) {}

    using TOrderedClasses::FindClass;
    // By the node's "cn", else by its older "ClassName"; null when neither
    // names a registered kind.
    const TSensorClass* FindClass(const ILyxXmlNodePtr& aNode) const;
};

// The one registry of the program.
TSensorClassesList& SensorClassesList();

// Registers (and removes again) the kinds this library defines; part of
// RegisterOrnModel (modelregistration.h).
void RegisterSensorClasses();
void UnregisterSensorClasses();

} // namespace dunel

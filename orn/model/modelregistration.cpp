/*
 * Registers the model's history provider and then its sensor classes, and unregisters them in
 * reverse order.
 */
#include "orn/model/modelregistration.h"

#include "orn/model/historystream.h"
#include "orn/model/sensorclasses.h"

namespace dunel {

void RegisterOrnModel() {
    RegisterHistoryProvider();
    RegisterSensorClasses();
}

void UnregisterOrnModel() {
    UnregisterSensorClasses();
    UnregisterHistoryProvider();
}

} // namespace dunel

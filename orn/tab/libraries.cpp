/*
 * Pairs the register and unregister functions of the non-visual libraries and returns them by
 * value in start-up order, so a caller can extend its own chain; moving an entry changes when its
 * library registers.
 */
#include "orn/tab/libraries.h"

#include "block/newblocksensors.h"
#include "formula/formularegistration.h"
#include "orn/firmware/firmwareregistration.h"
#include "orn/model/modelregistration.h"
#include "orn/rules/defaultconditions.h"

namespace dunel {

TLibraryChain NonVisualLibraries() {
    return {
        {"orn_model", &RegisterOrnModel, &UnregisterOrnModel},
        {"formula", &RegisterFormula, &UnregisterFormula},
        {"block", &RegisterBlockSensorClasses, &UnregisterBlockSensorClasses},
        {"orn_rules", &RegisterRuleClasses, &UnregisterRuleClasses},
        {"orn_firmware", &RegisterFirmwareStorage, &UnregisterFirmwareStorage},
    };
}

} // namespace dunel

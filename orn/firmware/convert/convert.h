#pragma once
// The converter of a tab loaded from a package made for the older controller
// generation: it rewrites the tab's live sensors, parameters, rules and work
// processes into their current-generation kinds, so the package can be saved
// for the current controller afterwards (saving is the shell's own step).
//
//   1. sensors: "Flash0" becomes a new-block EEPROM sensor, the other EEPROM
//      sensors named "flash..." are merged into it (their parameters move
//      along, shifted by the sensor's offset), and the older block, flash,
//      variable-size and EEPROM kinds are replaced by the new-block kinds;
//   2. the parameter "ChangeEE" becomes a byte array over its whole sensor;
//   3. the rules about "ChangeEE" give way to one rule that re-reads
//      "Flash0" by the mask in "ChangeEE" whenever it changes;
//   4. work-process reads left without a sensor or a read kind are dropped.
//
// An object is replaced by another kind through the class registries (by
// class name): the new one takes the old one's place, name, group and
// settings, and the old one announces its replacement (code 7) synchronously,
// so every holder switches over before the converter goes on.
//
// Running it again on a converted tab changes nothing further; it always
// needs a sensor "Flash0" ("\"Flash0\" not found!" before anything changed).
// A failure in a later step leaves the earlier steps done.
//
// Threads: the main thread of the tab. The work threads may be reading the
// read lists; those are changed under their own locks.

#include "orn/model/parameterintf.h"
#include "orn/model/sensorintf.h"

namespace dunel {

class IRuleItems;

class TConvert {
public:
    // The tab's registry, held without a count: it outlives the converter,
    // which is made for one run.
    explicit TConvert(TInterfaceContainer& aInterfaceContainer) : fInterfaceContainer(aInterfaceContainer) {}

    void ConvertAll();
    // The tab's lists; the registry's lookup error when one is missing.
    ISensorsListPtr Sensors();
    IParametersListPtr Params();

private:
    void ConvertSensors();
    void ConvertChangeEEParameter();
    void ConvertRules();
    void AddReloadFlashRule(IRuleItems& aItems);
    void ConvertWorkProcesses();

    TInterfaceContainer& fInterfaceContainer;
};

// Replaces aOld in aList by a new object of the registered kind aClassName
// and returns it; "Sensor class not found - %s" / "Parameter class not found
// - %s" when that kind is not registered (nothing is changed then).
ISensorPtr ReplaceSensorClass(const ISensorsListPtr& aList, const ISensorPtr& aOld, const QString& aClassName);
IParameterPtr ReplaceParameterClass(const IParametersListPtr& aList, const IParameterPtr& aOld, const QString& aClassName);

} // namespace dunel

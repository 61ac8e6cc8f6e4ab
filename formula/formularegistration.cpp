/*
 * Registers the numeric parameter classes before the bound ones and takes them out in the reverse
 * order.
 */
#include "formula/formularegistration.h"

#include "formula/boundparameters.h"
#include "formula/numericparameters.h"

namespace dunel {

void RegisterFormula() {
    RegisterNumericParameterClasses();
    RegisterBoundParameterClasses();
}

void UnregisterFormula() {
    UnregisterBoundParameterClasses();
    UnregisterNumericParameterClasses();
}

} // namespace dunel

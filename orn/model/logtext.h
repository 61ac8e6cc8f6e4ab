#pragma once
// Texts that sensors and parameters put into the log.

#include "foundation/types.h"

#include <QString>

namespace dunel {

// A sensor's or parameter's name used as a log module name: the logger
// formats module names together with the line, so "%" is doubled.
QString LogModuleName(const QString& aName);

} // namespace dunel

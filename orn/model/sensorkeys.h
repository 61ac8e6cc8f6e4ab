#pragma once
// The setting keys of the sensor kinds, as packages store them (attribute
// "n" of a sensor's settings): one copy for the kinds of the data model and
// of the controller link that read them, and for the converter of the
// older configuration that rewrites them.

#include <QString>

namespace dunel {

inline const QString kSensorSize = QStringLiteral("sz");           // data size, decimal
inline const QString kSensorBlockSize = QStringLiteral("bs");      // bytes per request of a piecewise transfer, decimal
inline const QString kSensorRead = QStringLiteral("r");            // read command, hexadecimal
inline const QString kSensorReadContinue = QStringLiteral("rc");   // command that reads on, hexadecimal
inline const QString kSensorWrite = QStringLiteral("w");           // write command, hexadecimal
inline const QString kSensorWriteContinue = QStringLiteral("wc");  // command that writes on, hexadecimal
inline const QString kSensorData = QStringLiteral("d");            // bytes that a write or a command sends
inline const QString kSensorOffset = QStringLiteral("o");          // the older kinds' EEPROM offset, hexadecimal
inline const QString kSensorAddress = QStringLiteral("a");         // address in the controller, hexadecimal

} // namespace dunel

#pragma once
// XML names that several units of the rule set read and write.

#include <QString>

namespace dunel {

inline const QString kRulesXmlC = QStringLiteral("c");   // a list's items
inline const QString kRulesXmlCn = QStringLiteral("cn"); // the class name of an item

} // namespace dunel

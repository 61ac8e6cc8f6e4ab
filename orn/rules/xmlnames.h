#pragma once
// XML and property names that several units of the rule set use.

#include <QString>

namespace dunel {

inline const QString kRulesXmlC = QStringLiteral("c");   // a list's items
inline const QString kRulesXmlCn = QStringLiteral("cn"); // the class name of an item
// The formula condition's formula; a parameter condition made from it takes it over.
inline const QString kRulesFormulaProp = QStringLiteral("Formula");

} // namespace dunel

/*
 * Doubles percent signs in log module names: "A%" becomes "A%%".
 */
#include "orn/model/logtext.h"



namespace dunel {

QString LogModuleName(const QString& aName) {
    QString text = aName;
    return text.replace(u'%', QStringLiteral("%%"));
}

} // namespace dunel

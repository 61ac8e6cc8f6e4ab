#include "orn/model/logtext.h"

#include "foundation/dataparts.h"

#include <QStringList>

namespace dunel {

QString LogModuleName(const QString& aName) {
    QString text = aName;
    return text.replace(u'%', QStringLiteral("%%"));
}

QString LoggedBytes(const TBytes& aBytes, bool aSecret) {
    if (aSecret) return QStringList(static_cast<qsizetype>(aBytes.size()), QStringLiteral("**")).join(u' ');
    return BytesToHexStr(aBytes, QStringLiteral(" "));
}

} // namespace dunel

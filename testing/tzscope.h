#pragma once
// For tests of local time: the zone of TZ while the scope lasts (read again
// through the program's one place of local time), the old zone afterwards.
// A null zone unsets TZ: the system's zone, which the C library then reads
// afresh at every tzset.

#include "foundation/datetime.h"

#include <QByteArray>
#include <QtGlobal>

namespace dunel {

class TZScope {
public:
    explicit TZScope(const char* tz) : fHad(qEnvironmentVariableIsSet("TZ")), fOld(qgetenv("TZ")) {
        if (tz) qputenv("TZ", tz);
        else qunsetenv("TZ");
        ReloadLocalZone();
    }
    ~TZScope() {
        if (fHad) qputenv("TZ", fOld);
        else qunsetenv("TZ");
        ReloadLocalZone();
    }
    TZScope(const TZScope&) = delete;
    TZScope& operator=(const TZScope&) = delete;

private:
    bool fHad;
    QByteArray fOld;
};

} // namespace dunel

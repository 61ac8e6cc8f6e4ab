#pragma once
// For tests of local time: local time follows TZ once tzset() has run; the
// old zone comes back when the scope ends.

#include <QByteArray>
#include <QtGlobal>
#include <ctime>

namespace dunel {

class TZScope {
public:
    explicit TZScope(const char* tz) : fHad(qEnvironmentVariableIsSet("TZ")), fOld(qgetenv("TZ")) {
        qputenv("TZ", tz);
        tzset();
    }
    ~TZScope() {
        if (fHad) qputenv("TZ", fOld);
        else qunsetenv("TZ");
        tzset();
    }
    TZScope(const TZScope&) = delete;
    TZScope& operator=(const TZScope&) = delete;

private:
    bool fHad;
    QByteArray fOld;
};

} // namespace dunel

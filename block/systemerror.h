#pragma once
// The reason of a failed system call as the user reads it: in Russian for
// the causes met at a serial port and on the way to the relay (no such
// device, busy, no access, a refused or broken connection), the system's own
// text otherwise. Safe on any thread (std::strerror is not).

#include <QString>

namespace dunel {

QString SystemErrorText(int aCode);
// "<text> (код: <aCode>)"
QString SystemErrorWithCode(int aCode);

} // namespace dunel

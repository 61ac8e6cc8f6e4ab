#pragma once
// The simulated controller's options as dunel-simcontroller takes them on its
// command line (simargs.cpp holds the usage text), so a test can make the
// very controller the demonstration's options describe.
//
// Threads: any.

#include "testing/simcontroller.h"
#include "testing/simpty.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace dunel {

extern const char* const kSimUsage;

struct TSimArgs {
    bool Help = false;
    QString TableFile = {}; // empty: the controller does not encipher
    int Index = 0;
    TSimPtyOptions Options = {};
    // Applied to the model once it exists, in the order given.
    std::vector<std::function<void(TSimController&)>> Steps = {};
};

// EConvertError in Russian for an unknown option or a bad value.
TSimArgs ParseSimArgs(const QStringList& aArgs);

// The controller the options describe (its code table read from its file).
TSimController MakeSimController(const TSimArgs& aArgs);

} // namespace dunel

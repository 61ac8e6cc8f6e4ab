#pragma once
// The check of the demonstration without a screen (no window is made; the
// program's own window goes the same road in demoroad_test.cpp). It goes
// the work tab's road with the program's own parts, over the data folder the program would use
// (DataPath(): call InitAppPaths first) and the simulated controller the
// desktop file names:
//   1. the secrets: the settings key enciphers and deciphers, the packet
//      code table loads, both private to their owner;
//   2. the firmware collection scans the data folder's "Прошивки";
//   3. the work tab's port comes from the desktop file, the connection opens
//      over it (the real serial code, the connection thread, the session);
//   4. the package whose ID the controller reports is looked up in the
//      collection and loaded by its loader;
//   5. a tab is built by the tab's composition root and the indicator
//      container: sensors, parameters, rules, styles and the dashboard;
//      kinds of indicators nobody registered are logged and left out;
//      rules initialised and executed once, everything initialised;
//   6. the package's work processes poll the controller while recording:
//      the settings are read, the values change from pass to pass, the
//      rules act.
// Each step's failure is kept in the result, and the steps after it do
// not run.
//
// Threads: the main thread (a Qt application and the main-thread service).

#include "orn/model/firmwareapi.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace dunel {

class TIndicatorsContainer;
class TMainTabServices;

struct TDemoCheckOptions {
    // The longest wait for one thing to happen (a connection, a scan, the
    // records below); a generous limit, not a measure of speed.
    int TimeoutMs = 60000;
    // How many passes of the work process to watch while recording.
    int Records = 8;
    // When set: the dashboard is drawn into this PNG at the end.
    QString Picture = {};
    // One line per step, for the user.
    std::function<void(const QString&)> Progress = {};
};

struct TDemoCheckResult {
    bool Passed = false;
    QStringList Failures;       // what went wrong, for the user
    QString PortName;           // from the desktop file
    QString FirmwareID;         // as the controller reports it
    QMap<QString, int> Created; // indicators made, by short class name
    QMap<QString, int> Skipped; // elements of kinds nobody registered, by short class name
    int ReadPeriod = 0;         // of the package's work process, ms
    int Records = 0;            // records made while watching
    QStringList RpmSeen;        // the engine speed of each record, as shown
    QString SwitchTemperature;  // a setting read once from the EEPROM, as shown
    QStringList Messages;       // what the rules' actions showed
    QStringList Problems;       // warnings and errors of the log
};

TDemoCheckResult RunDemoCheck(const TDemoCheckOptions& aOptions);

// A package loaded into a tab in the tab's order: sensors, parameters,
// rules, style sets, the dashboard on aHost (every indicator completes its
// loading), the rules initialised and executed once, then sensors,
// parameters and indicators initialised. The tab's current package is set
// first. A failure passes to the caller.
void LoadDemoPackageIntoTab(const IFirmwarePtr& aFirmware, TMainTabServices& aServices, TIndicatorsContainer& aContainer,
                            QWidget* aHost);

} // namespace dunel

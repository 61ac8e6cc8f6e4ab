#pragma once
// The demonstration for someone without a controller: a data folder with a
// package, and a simulated controller whose memory matches the package, made
// from readable sources by the program's own loaders and savers.
//
// Sources (the folder given, demo/ in the project):
//   package/props.xml, work.xml, styles.xml, visual.xml (and, when present,
//   main.xml, consts.xml): the package's documents in the program's formats;
//   package/medialib.xml: the colours added to the media library;
//   controller.xml: the controller's identity, its starting values and the
//   values that change by themselves, in the units of the package's
//   parameters.
//
// What is made (the folder given as Out):
//   dunel                       the program's place (scripts/demo.sh links
//                               the program there); started with "-P" it
//                               finds the two folders below beside it
//   Прошивки/<ID>.m3            the package, written by the package saver
//   data/                       the data folder
//     settings.key              the key of the enciphered settings
//     packet-codes.txt          the packet code table of the controller
//     dunel.desktop.xml         the work tab's port: the simulator's link
//   sim/                        the simulated controller
//     block-<command>.bin, flash-<address>.bin  the bytes of each sensor
//     args                      the options of dunel-simcontroller, one a line
//   <LinkPath>                  the simulator's port while it runs
//
// The two secrets are made once, from the system's random source, readable
// by their owner only, and kept when they exist: they belong to this build
// tree's demonstration and are never part of the program or the project. A
// desktop file already there keeps everything but the work tab's port.
//
// Threads: the main thread (a main-thread service installed).

#include "orn/model/firmwareapi.h"

#include <QString>
#include <QStringList>

namespace dunel {

struct TDemoDataOptions {
    QString Sources = {};  // the folder holding package/ and controller.xml
    QString Out = {};      // the folder to fill
    QString LinkPath = {}; // empty: <Out>/ttyDEMO
};

struct TDemoData {
    QString DataFolder;  // ends with '/'
    QString PackageFile;
    QString FirmwareID;
    QString LinkPath;
    QString SimArgsFile;
    QStringList SimArgs; // as written into SimArgsFile
};

// Exception with the cause in Russian when a source is missing or wrong.
TDemoData MakeDemoData(const TDemoDataOptions& aOptions);

// The package of the sources in aPackageFolder (package/) as the package
// loader would give it; its images' relative paths are taken from the
// firmware folder aFirmwareFolder (ending with '/'). Exception naming the
// file for a source that is missing or wrong.
IFirmwarePtr LoadDemoPackageSources(const QString& aPackageFolder, const QString& aFirmwareFolder);

// The program's place in Out (the program started there with "-P" finds
// its data folder and its firmware folder beside it), and the data folder.
QString DemoProgramFile(const QString& aOut);
QString DemoDataFolder(const QString& aOut);

// The options of dunel-simcontroller written by MakeDemoData.
QStringList ReadDemoSimArgs(const QString& aFileName);

} // namespace dunel

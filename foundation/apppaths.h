#pragma once
// Application folders, command-line options, the program's version and the
// signed-in user.
//
// The path globals are written by InitAppPaths once at start-up (on the main
// thread, before any worker exists) and only read afterwards; they are empty
// before that and after ClearAppPaths. Every folder path ends with '/'.
//
//   data folder: "data" beside the program with "-P" as the first argument,
//                else $XDG_DATA_HOME/dunel (default ~/.local/share/dunel),
//                created user-only (0700); one that others may write (also
//                through a link) is used, with a warning
//   options:     "-LOG <folder>", "-TEMP <folder>" (names in any case)

#include "foundation/exceptions.h"
#include "foundation/types.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace dunel {

// The folders cannot be set up; the message is for the user, and start-up
// cannot go on.
DUNEL_DECLARE_EXCEPTION(EAppPathsError, Exception);

const QString& ProgramPath();          // folder of the program file
const QString& AppName();              // "dunel"
const QString& DataPath();
const QString& ConfigFileName();       // DataPath + "dunel.config.xml"
const QString& DesktopFileName();      // DataPath + "dunel.desktop.xml"
const QString& FirmwarePath();         // ProgramPath + "Прошивки/"
const QString& FirmwareInfoFileName(); // FirmwarePath + "_info.xml"
const QString& StoragePath();          // DataPath + "storage/"
const QString& LogPath();              // option LOG, or DataPath + "log/"
const QString& TempPath();             // option TEMP, or DataPath + "temp/"

// Pairs of an option (the argument after its '-', letters a–z upper-cased)
// and the next argument as its value. An empty value removes the option; a
// later pair replaces an earlier one of the same name.
using TAppOptions = std::vector<RNameValue>;
TAppOptions ParseAppOptions(const QStringList& aArguments);
QString AppOptionValue(const TAppOptions& aOptions, const QString& aName);

// Sets and creates the folders from the running program's file and command
// line. A folder that cannot be created raises EAppPathsError with the
// message to show ("… Продолжение работы невозможно."); the globals set
// before it stay, the later ones are empty. The firmware folder beside the
// program is named but not made: the packages live in the data folder.
void InitAppPaths();
// The same for a given program file and arguments (without the program).
void InitAppPaths(const QString& aProgramFile, const QStringList& aArguments);
void ClearAppPaths();
// What InitAppPaths found that the user should know but that does not stop
// the start (a data folder others may write), as messages to show.
const QStringList& AppPathsWarnings();

struct TAppVersion {
    uint16_t Major = 0;
    uint16_t Minor = 0;
    uint16_t Release = 0;
    uint16_t Build = 0;
};

// The version the program was built with.
TAppVersion GetAppVersion();
// The four numbers in the order major, minor, release, build put into the
// format; an empty format means "%d.%d.%d.%d".
QString FormatAppVersion(const TAppVersion& aVersion, const QString& aFormat = QString());
QString GetAppVersionStr(const QString& aFormat = QString());

// The account of the process's effective user and the host it is on; both
// empty when the account cannot be looked up.
void GetCurrentUserAndDomain(QString& aUser, QString& aDomain);

} // namespace dunel

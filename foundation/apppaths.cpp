/*
 * Works out the program's folders and files, creates the data, storage, log and temp folders, and
 * hands the paths out through plain getters. InitAppPaths fills one process-wide record in order:
 * the program folder, the data folder, then the paths built on them, with -LOG and -TEMP able to
 * replace two of these. Before it runs, and again after ClearAppPaths, the getters give empty
 * strings. A folder that cannot be created raises EAppPathsError, while a data folder others may
 * write only adds a warning.
 */
#include "foundation/apppaths.h"

#include "dunel_version.h"
#include "foundation/fileutils.h"
#include "foundation/format.h"
#include "foundation/strings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dunel {

namespace {

struct TAppPaths {
    QString ProgramPath, AppName, DataPath, ConfigFileName, DesktopFileName, FirmwarePath, FirmwareInfoFileName,
        StoragePath, LogPath, TempPath;
    QStringList Warnings;
};

// The record is built on first use. Later changes to it are not locked, so InitAppPaths and
// ClearAppPaths must not run while another thread reads a path.
TAppPaths& Paths() {
    static TAppPaths paths;
    return paths;
}

// Folders that hold the user's data are private to the user.
constexpr mode_t kPrivateDirMode = 0700;

// The effective user's account name and home folder.
bool CurrentAccount(QString& aName, QString& aHome) {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit; 16384 bytes are used then.
    std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 16384));
    passwd pw {};
    passwd* found = nullptr;
    // getpwuid_r returns 0 even when the account has no entry and then leaves found null, so both
    // are tested. The strings of pw point into buf and must be decoded before it goes.
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_name) return false;
    aName = QFile::decodeName(found->pw_name);
    aHome = found->pw_dir ? QFile::decodeName(found->pw_dir) : QString();
    return true;
}

QString HomeFolder() {
    QString name, home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) CurrentAccount(name, home);
    return home;
}

// $XDG_DATA_HOME, or ~/.local/share; a relative value is not valid there.
QString XdgDataHome() {
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
    const QString home = HomeFolder();
    return home.isEmpty() ? QString() : NormalizeDirPath(home) + QStringLiteral(".local/share");
}

void CreateOrRaise(const QString& aFolder, const char* aWhat) {
    if (!ForceDirectories(aFolder, kPrivateDirMode))
        throw EAppPathsError(Format(QStringLiteral("Не удалось создать каталог для размещения %s: \"%s\". Продолжение работы невозможно."),
                                    {aWhat, aFolder}));
}

// The data folder holds the settings, the settings key and the packet code
// table: whoever else may write it (its owner, when that is someone else,
// or its group and the others by its mode) may change them. Checked where a
// link leads, since that is the folder used.
void CheckDataFolder(const QString& aFolder, QStringList& aWarnings) {
    struct stat st {};
    // stat follows links, so owner and mode are those of the real folder; if it fails, nothing is
    // reported.
    if (::stat(QFile::encodeName(aFolder).constData(), &st) != 0) return;
    // For the user's own folder, mode 0755 has neither write bit and passes, while 0775 has the
    // group's and leads to a warning.
    if (st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return;
    // With its trailing slash the path would name the link's target, and isSymLink would be false.
    const QFileInfo link(aFolder.endsWith(u'/') ? aFolder.chopped(1) : aFolder);
    const QString where = link.isSymLink() ? Format(QStringLiteral("\"%s\" (ссылка на \"%s\")"), {aFolder, link.canonicalFilePath()})
                                           : Format(QStringLiteral("\"%s\""), {aFolder});
    aWarnings << QStringLiteral("Каталог данных ") + where +
                     QStringLiteral(" доступен для записи другим пользователям: они могут подменить настройки и ключи программы.");
}

} // namespace

// The getters return references into the shared record: one kept across InitAppPaths or
// ClearAppPaths stays valid but shows the new value.
const QString& ProgramPath() { return Paths().ProgramPath; }
const QString& AppName() { return Paths().AppName; }
const QString& DataPath() { return Paths().DataPath; }
const QString& ConfigFileName() { return Paths().ConfigFileName; }
const QString& DesktopFileName() { return Paths().DesktopFileName; }
const QString& FirmwarePath() { return Paths().FirmwarePath; }
const QString& FirmwareInfoFileName() { return Paths().FirmwareInfoFileName; }
const QString& StoragePath() { return Paths().StoragePath; }
const QString& LogPath() { return Paths().LogPath; }
const QString& TempPath() { return Paths().TempPath; }

// Takes the arguments as pairs of name and value. "-log /a -LOG /b" gives the single option LOG
// with /b, since names compare without case; an empty or missing value removes an earlier option.
// An argument without a leading dash, where a name is expected, is skipped alone.
TAppOptions ParseAppOptions(const QStringList& aArguments) {
    TAppOptions options;
    for (int i = 0; i < aArguments.size(); ++i) {
        const QString& arg = aArguments[i];
        if (arg.isEmpty() || arg[0] != u'-') continue;
        const QString name = UpperCase(arg.mid(1));
        const QString value = i + 1 < aArguments.size() ? aArguments[i + 1] : QString();
        ++i; // the value is not examined itself
        auto it = std::find_if(options.begin(), options.end(), [&](const RNameValue& aO) { return AnsiSameText(aO.Name, name); });
        if (value.isEmpty()) {
            if (it != options.end()) options.erase(it);
        } else if (it != options.end()) {
            it->Value = value;
        } else {
            options.emplace_back(name, value);
        }
    }
    return options;
}

// An empty result means the option is absent, as ParseAppOptions stores no empty value.
QString AppOptionValue(const TAppOptions& aOptions, const QString& aName) {
    for (const RNameValue& o : aOptions)
        if (AnsiSameText(o.Name, aName)) return o.Value;
    return QString();
}

void InitAppPaths() {
    // mid(1) drops the program's own name, so index 0 is the first real argument, where -P is
    // looked for.
    InitAppPaths(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
}

void InitAppPaths(const QString& aProgramFile, const QStringList& aArguments) {
    ClearAppPaths();
    TAppPaths& p = Paths();
    const TAppOptions options = ParseAppOptions(aArguments);

    p.ProgramPath = NormalizeDirPath(QFileInfo(aProgramFile).absolutePath());
    p.AppName = QStringLiteral("dunel");

    // -P counts only as the first argument; a program in /opt/x then keeps its data in
    // /opt/x/data/.
    const bool portable = !aArguments.isEmpty() && UpperCase(aArguments[0]) == QStringLiteral("-P");
    if (portable) p.DataPath = p.ProgramPath + QStringLiteral("data/");
    else p.DataPath = NormalizeDirPath(XdgDataHome()) + p.AppName + u'/';
    CreateOrRaise(p.DataPath, "данных");
    // Must follow the creation: the check stays silent about a folder that does not exist.
    CheckDataFolder(p.DataPath, p.Warnings);

    p.ConfigFileName = p.DataPath + p.AppName + QStringLiteral(".config.xml");
    p.DesktopFileName = p.DataPath + p.AppName + QStringLiteral(".desktop.xml");

    p.FirmwarePath = p.ProgramPath + QStringLiteral("Прошивки/");
    p.FirmwareInfoFileName = p.FirmwarePath + QStringLiteral("_info.xml");

    p.StoragePath = p.DataPath + QStringLiteral("storage/");
    CreateOrRaise(p.StoragePath, "данных");

    const QString log = NormalizeDirPath(AppOptionValue(options, QStringLiteral("LOG")));
    p.LogPath = log.isEmpty() ? p.DataPath + QStringLiteral("log/") : log;
    CreateOrRaise(p.LogPath, "журналов событий");

    const QString temp = NormalizeDirPath(AppOptionValue(options, QStringLiteral("TEMP")));
    p.TempPath = temp.isEmpty() ? p.DataPath + QStringLiteral("temp/") : temp;
    CreateOrRaise(p.TempPath, "временных файлов");
}

void ClearAppPaths() { Paths() = TAppPaths(); }

const QStringList& AppPathsWarnings() { return Paths().Warnings; }

TAppVersion GetAppVersion() {
    TAppVersion v;
    v.Major = DUNEL_VERSION_MAJOR;
    v.Minor = DUNEL_VERSION_MINOR;
    v.Release = DUNEL_VERSION_PATCH;
    return v;
}

QString FormatAppVersion(const TAppVersion& aVersion, const QString& aFormat) {
    const QString fmt = aFormat.isEmpty() ? QStringLiteral("%d.%d.%d.%d") : aFormat;
    return Format(fmt, {aVersion.Major, aVersion.Minor, aVersion.Release, aVersion.Build});
}

QString GetAppVersionStr(const QString& aFormat) { return FormatAppVersion(GetAppVersion(), aFormat); }

void GetCurrentUserAndDomain(QString& aUser, QString& aDomain) {
    aUser.clear();
    aDomain.clear();
    QString name, home;
    // Zero-filled and one byte longer than the size given to gethostname, so the text stays
    // terminated even if the name is cut.
    char host[HOST_NAME_MAX + 1] = {};
    // Both outputs stay empty unless both lookups succeed.
    if (!CurrentAccount(name, home) || ::gethostname(host, sizeof host - 1) != 0) return;
    aUser = name;
    aDomain = QString::fromLocal8Bit(host);
}

} // namespace dunel

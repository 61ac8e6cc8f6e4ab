/*
 * Checks the start-up folder set-up, the option parser, the version texts and the user lookup
 * against real folders on disk. The fixture points HOME and XDG_DATA_HOME into a temporary folder,
 * so InitAppPaths never touches the data of the person running the tests. A test arranges files,
 * links or arguments, calls InitAppPaths and then reads the path globals. Those globals and the
 * environment belong to the whole process, so TearDown has to put both back before the next test.
 */
#include "foundation/apppaths.h"

#include "dunel_version.h"
#include "testing/qstringprint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace dunel;

namespace {

// A program file in a temporary folder and a private XDG_DATA_HOME and HOME;
// the environment and the path globals are restored afterwards.
struct AppPathsFixture : ::testing::Test {
    // The other paths lie below this folder, and it is deleted with its content when the fixture
    // is destroyed, which is after TearDown.
    QTemporaryDir tmp;
    QString program, programDir, xdg, home;
    QByteArray oldXdg, oldHome;
    // These tell a variable that was not set from one set to an empty text, so that TearDown
    // removes the former and does not leave it behind as empty.
    bool hadXdg = false, hadHome = false;

    // Only names are built here: neither the program file nor the bin, xdg and home folders are
    // created. The tests can therefore see which folders InitAppPaths makes by itself.
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        programDir = tmp.path() + QStringLiteral("/bin/");
        program = programDir + QStringLiteral("dunel");
        xdg = tmp.path() + QStringLiteral("/xdg");
        home = tmp.path() + QStringLiteral("/home");
        // The old state has to be read before the two qputenv calls below overwrite it.
        hadXdg = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        hadHome = qEnvironmentVariableIsSet("HOME");
        oldXdg = qgetenv("XDG_DATA_HOME");
        oldHome = qgetenv("HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(xdg));
        qputenv("HOME", QFile::encodeName(home));
    }
    void TearDown() override {
        ClearAppPaths();
        if (hadXdg) qputenv("XDG_DATA_HOME", oldXdg);
        else qunsetenv("XDG_DATA_HOME");
        if (hadHome) qputenv("HOME", oldHome);
        else qunsetenv("HOME");
    }

    // Puts an empty file at aPath, creating its parent folders first, so that a folder of that
    // name cannot be made. A file in the way also stops root, which missing write permission would
    // not. The function returns void because ASSERT_TRUE needs that; a failed assertion leaves
    // only this helper, not the calling test.
    static void Block(const QString& aPath) {
        QDir().mkpath(QFileInfo(aPath).absolutePath());
        QFile f(aPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    // Turns the outcome of InitAppPaths into a text that can be compared. If nothing is thrown,
    // the fixed text at the end matches no expected message, so the comparison fails readably. An
    // exception of another type passes through. The argument order is the reverse of that of
    // InitAppPaths.
    static QString Failure(const QStringList& aArgs, const QString& aProgram) {
        try {
            InitAppPaths(aProgram, aArgs);
        } catch (const EAppPathsError& e) {
            return e.Message();
        }
        return QStringLiteral("no exception");
    }
};

// Returns only the nine permission bits, without the file type. stat follows links, so for a
// linked folder this is the mode of its target. If stat fails, the zeroed structure gives 0.
mode_t Mode(const QString& aPath) {
    struct stat st {};
    ::stat(QFile::encodeName(aPath).constData(), &st);
    return st.st_mode & 0777;
}

} // namespace

TEST_F(AppPathsFixture, DefaultFoldersLiveInTheUsersDataHome) {
    InitAppPaths(program, {});
    const QString data = xdg + QStringLiteral("/dunel/");
    EXPECT_EQ(ProgramPath(), programDir);
    EXPECT_EQ(AppName(), QStringLiteral("dunel"));
    EXPECT_EQ(DataPath(), data);
    EXPECT_EQ(ConfigFileName(), data + QStringLiteral("dunel.config.xml"));
    EXPECT_EQ(DesktopFileName(), data + QStringLiteral("dunel.desktop.xml"));
    EXPECT_EQ(FirmwarePath(), programDir + QStringLiteral("Прошивки/"));
    EXPECT_EQ(FirmwareInfoFileName(), programDir + QStringLiteral("Прошивки/_info.xml"));
    EXPECT_EQ(StoragePath(), data + QStringLiteral("storage/"));
    EXPECT_EQ(LogPath(), data + QStringLiteral("log/"));
    EXPECT_EQ(TempPath(), data + QStringLiteral("temp/"));
    for (const QString& dir : {DataPath(), StoragePath(), LogPath(), TempPath()})
        EXPECT_TRUE(QFileInfo(dir).isDir()) << dir.toStdString();
    EXPECT_EQ(Mode(DataPath()), 0700u);
    // The data home did not exist either, so it was created on the way to the data folder and has
    // to be as private as that.
    EXPECT_EQ(Mode(xdg), 0700u);
    EXPECT_TRUE(AppPathsWarnings().isEmpty());
    // Only the folders the program uses are made: the packages live in the
    // data folder, not beside the program.
    EXPECT_FALSE(QFileInfo::exists(programDir + QStringLiteral("data")));
    EXPECT_FALSE(QFileInfo::exists(FirmwarePath()));

    ClearAppPaths();
    EXPECT_TRUE(DataPath().isEmpty());
    EXPECT_TRUE(ProgramPath().isEmpty());
    EXPECT_TRUE(TempPath().isEmpty());
}

TEST_F(AppPathsFixture, DataHomeFallsBackToTheHomeFolder) {
    // The null array stands for an unset variable. A relative XDG_DATA_HOME has to be ignored in
    // the same way, so both passes expect the folder under HOME.
    for (const QByteArray& value : {QByteArray(), QByteArray("relative/xdg")}) {
        if (value.isNull()) qunsetenv("XDG_DATA_HOME");
        else qputenv("XDG_DATA_HOME", value);
        InitAppPaths(program, {});
        EXPECT_EQ(DataPath(), home + QStringLiteral("/.local/share/dunel/")) << value.constData();
    }
}

TEST_F(AppPathsFixture, CommandLineTable) {
    const QString data = xdg + QStringLiteral("/dunel/");
    const QString beside = programDir + QStringLiteral("data/");
    const QString logs = tmp.path() + QStringLiteral("/logs");
    const QString tmpDir = tmp.path() + QStringLiteral("/t");
    struct Case { QStringList args; QString dataPath; QString logPath; QString tempPath; };
    // "-P" counts only as the first argument, in either case of letter. In the third row "-P"
    // takes "-LOG" as its value, which leaves the folder name loose, so the log stays in its
    // default place. Option values are trimmed, and a '/' is added only where it is missing. In
    // the last row the second "-LOG" has an empty value and removes the first, so the default
    // applies again.
    const Case cases[] = {
        {{QStringLiteral("-P")}, beside, beside + QStringLiteral("log/"), beside + QStringLiteral("temp/")},
        {{QStringLiteral("-p"), QStringLiteral("x")}, beside, beside + QStringLiteral("log/"), beside + QStringLiteral("temp/")},
        {{QStringLiteral("-P"), QStringLiteral("-LOG"), logs}, beside, beside + QStringLiteral("log/"), beside + QStringLiteral("temp/")},
        {{QStringLiteral("x"), QStringLiteral("-P")}, data, data + QStringLiteral("log/"), data + QStringLiteral("temp/")},
        {{QStringLiteral("-log"), u' ' + logs + u' '}, data, logs + u'/', data + QStringLiteral("temp/")},
        {{QStringLiteral("-LOG"), logs + u'/', QStringLiteral("-Temp"), tmpDir}, data, logs + u'/', tmpDir + u'/'},
        {{QStringLiteral("-LOG")}, data, data + QStringLiteral("log/"), data + QStringLiteral("temp/")},
        {{QStringLiteral("-LOG"), logs, QStringLiteral("-LOG"), QString()}, data, data + QStringLiteral("log/"), data + QStringLiteral("temp/")},
    };
    for (const Case& c : cases) {
        // There is no ClearAppPaths between the rows, so a call must also replace whatever the
        // previous row left in the globals.
        InitAppPaths(program, c.args);
        const std::string label = c.args.join(u'|').toStdString();
        EXPECT_EQ(DataPath(), c.dataPath) << label;
        EXPECT_EQ(LogPath(), c.logPath) << label;
        EXPECT_EQ(TempPath(), c.tempPath) << label;
        // The folders named by options did not exist at first either, so this shows that they are
        // created too.
        EXPECT_TRUE(QFileInfo(LogPath()).isDir()) << label;
        EXPECT_TRUE(QFileInfo(TempPath()).isDir()) << label;
    }
}

TEST(AppOptions, ParseAppOptions) {
    const TAppOptions o = ParseAppOptions({QStringLiteral("-p"), QStringLiteral("x"), QStringLiteral("loose"), QStringLiteral("-Log"),
                                          QStringLiteral("a"), QStringLiteral("-LOG"), QStringLiteral("b"), QStringLiteral("-tEMP"),
                                          QStringLiteral("-z"), QStringLiteral("-last")});
    // P=x; "loose" is no option; LOG replaced by the later pair; TEMP takes "-z"
    // as its value; "-last" has no value.
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o[0], RNameValue(QStringLiteral("P"), QStringLiteral("x")));
    EXPECT_EQ(o[1], RNameValue(QStringLiteral("LOG"), QStringLiteral("b")));
    EXPECT_EQ(o[2], RNameValue(QStringLiteral("TEMP"), QStringLiteral("-z")));
    // The lookup ignores the case of the name as well; the stored name is "LOG".
    EXPECT_EQ(AppOptionValue(o, QStringLiteral("log")), QStringLiteral("b"));
    EXPECT_EQ(AppOptionValue(o, QStringLiteral("LAST")), QString());
    // The names are compared after upper-casing, so the empty "-A" removes the "-a" before it.
    EXPECT_TRUE(ParseAppOptions({QStringLiteral("-a"), QStringLiteral("1"), QStringLiteral("-A"), QString()}).empty());
    // An empty argument has no '-' and is no option, so "x" does not become a value.
    EXPECT_TRUE(ParseAppOptions({QString(), QStringLiteral("x")}).empty());
}

// Start-up proceeds in the order program, data, firmware name, storage, log, temp. Each block
// makes one step fail and checks that what comes before it is set and what comes after it is
// empty. An obstacle is removed before the next block, since otherwise the earlier step would fail
// again.
TEST_F(AppPathsFixture, FoldersThatCannotBeMadeStopStartUp) {
    const QString data = xdg + QStringLiteral("/dunel/");
    const QString tail = QStringLiteral("\". Продолжение работы невозможно.");

    // The data folder: a file stands where XDG_DATA_HOME should be.
    Block(xdg);
    EXPECT_EQ(Failure({}, program), QStringLiteral("Не удалось создать каталог для размещения данных: \"") + data + tail);
    EXPECT_EQ(ProgramPath(), programDir); // set before the failure
    // The path is stored before the folder is created, so it is set even though creating it
    // failed.
    EXPECT_EQ(DataPath(), data);
    EXPECT_TRUE(ConfigFileName().isEmpty());
    EXPECT_TRUE(StoragePath().isEmpty());
    QFile::remove(xdg);

    // The storage folder.
    Block(data + QStringLiteral("storage"));
    EXPECT_EQ(Failure({}, program), QStringLiteral("Не удалось создать каталог для размещения данных: \"") + data + QStringLiteral("storage/") + tail);
    // The firmware path is only a name and is set before the storage folder is tried, so it
    // survives this failure.
    EXPECT_EQ(FirmwarePath(), programDir + QStringLiteral("Прошивки/"));
    EXPECT_TRUE(LogPath().isEmpty());
    QFile::remove(data + QStringLiteral("storage"));

    // The log and temporary folders.
    Block(tmp.path() + QStringLiteral("/file"));
    // This leads through a plain file, so no folder can be made below it.
    const QString under = tmp.path() + QStringLiteral("/file/sub/");
    EXPECT_EQ(Failure({QStringLiteral("-LOG"), under}, program),
              QStringLiteral("Не удалось создать каталог для размещения журналов событий: \"") + under + tail);
    EXPECT_TRUE(TempPath().isEmpty());
    EXPECT_EQ(Failure({QStringLiteral("-TEMP"), under}, program),
              QStringLiteral("Не удалось создать каталог для размещения временных файлов: \"") + under + tail);
    // Without a LOG option the default log folder was set and made before the temporary folder
    // failed.
    EXPECT_EQ(LogPath(), data + QStringLiteral("log/"));
}

TEST_F(AppPathsFixture, ADataFolderOthersCanWriteIsWarnedAbout) {
    // There is no trailing '/' here because the link itself is created and removed under this
    // name; with a '/' the name would mean the folder behind the link.
    const QString data = xdg + QStringLiteral("/dunel");
    const QString target = tmp.path() + QStringLiteral("/elsewhere");
    const QString tail = QStringLiteral(" доступен для записи другим пользователям: они могут подменить настройки и ключи программы.");
    const QString plain = QStringLiteral("Каталог данных \"") + data + QStringLiteral("/\"") + tail;
    // The warning names the resolved target, and the temporary folder may itself lie behind a
    // link, so the expected text is built from its canonical path.
    const QString linked = QStringLiteral("Каталог данных \"") + data + QStringLiteral("/\" (ссылка на \"") +
                           QFileInfo(tmp.path()).canonicalFilePath() + QStringLiteral("/elsewhere\")") + tail;
    // How the data folder is made before start-up, and what start-up says.
    struct Case { const char* label; bool link; mode_t mode; bool foreign; QString warning; };
    // Write permission for the group or for all brings the warning, read permission does not. For
    // a link, the mode and the owner of the target decide. The plain folders have to come first:
    // making them also creates the xdg folder, in which the later rows place their link.
    std::vector<Case> cases = {
        {"private", false, 0700, false, {}},
        {"readable by others", false, 0755, false, {}},
        {"writable by its group", false, 0770, false, plain},
        {"writable by all", false, 0777, false, plain},
        {"link to a private folder", true, 0700, false, {}},
        {"link to a folder all may write", true, 0777, false, linked},
    };
    // Only root can give a folder to another user.
    if (::geteuid() == 0) cases.push_back({"link to another user's folder", true, 0700, true, linked});
    for (const Case& c : cases) {
        // The previous row left either a real folder or a link under this name. The first call
        // removes a real folder; a link survives it and is removed by the second call.
        QDir(data).removeRecursively();
        QFile::remove(data);
        QDir(target).removeRecursively();
        const QString folder = c.link ? target : data;
        ASSERT_TRUE(QDir().mkpath(folder));
        if (c.link) {
            ASSERT_TRUE(QFile::link(target, data));
        }
        // The mode is set afterwards because the umask may have taken bits away when the folder
        // was made.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.mode), 0);
        if (c.foreign) {
            // The mode stays 0700 here, so only the foreign owner can be the reason for the
            // warning.
            ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        }
        InitAppPaths(program, {});
        EXPECT_EQ(AppPathsWarnings(), c.warning.isEmpty() ? QStringList() : QStringList{c.warning}) << c.label;
        EXPECT_EQ(DataPath(), data + u'/') << c.label;
        // Nothing is changed behind the user's back.
        EXPECT_EQ(Mode(folder), c.mode) << c.label;
    }
    // The last row always leaves a warning behind, so this shows that clearing really empties the
    // list.
    ClearAppPaths();
    EXPECT_TRUE(AppPathsWarnings().isEmpty());
}

TEST(AppVersion, VersionTexts) {
    EXPECT_EQ(FormatAppVersion({2, 3, 4, 5678}), QStringLiteral("2.3.4.5678"));
    // Only as many numbers are used as the format asks for, and "%.2d" pads to two digits: major 1
    // and minor 5 give "1.05".
    EXPECT_EQ(FormatAppVersion({1, 5, 0, 0}, QStringLiteral("%d.%.2d")), QStringLiteral("1.05"));
    // 65535 is the largest value a field can hold, and 300 would not fit in one byte.
    EXPECT_EQ(FormatAppVersion({300, 1, 2, 65535}), QStringLiteral("300.1.2.65535"));
    const TAppVersion v = GetAppVersion();
    EXPECT_EQ(v.Major, DUNEL_VERSION_MAJOR);
    EXPECT_EQ(v.Minor, DUNEL_VERSION_MINOR);
    EXPECT_EQ(v.Release, DUNEL_VERSION_PATCH);
    // The build string holds three numbers, and the build number, here 0, comes fourth.
    EXPECT_EQ(GetAppVersionStr(), QStringLiteral(DUNEL_VERSION_STR) + QStringLiteral(".0"));
}

TEST(AppVersion, CurrentUser) {
    QString user, domain;
    GetCurrentUserAndDomain(user, domain);
    // getpwuid returns a shared static record that a later lookup may overwrite, so it is called
    // after the function under test and read at once.
    const passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(user, QString::fromLocal8Bit(pw->pw_name));
    EXPECT_FALSE(domain.isEmpty());
}

// The demonstration: the data folder made from the sources, the sources read
// by the program's own lists and indicators without a setting lost, and the
// work tab's road over the simulated controller program on a pseudo-terminal.

#include "demo/democheck.h"
#include "demo/demodata.h"

#include "foundation/apppaths.h"
#include "foundation/streams.h"
#include "indicators/framework/indicatorclasses.h"
#include "indicators/framework/stylesrepository.h"
#include "indicators/library/libraryregistration.h"
#include "orn/firmware/collection.h"
#include "orn/firmware/storage.h"
#include "clients/restoreplan.h"
#include "orn/model/sensorparameter.h"
#include "testing/exceptiontext.h"
#include "testing/indicatortesting.h"
#include "testing/pictures.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace dunel;

namespace {

const QString kSources = QStringLiteral(DUNEL_DEMO_SOURCES);

QString FileText(const QString& aFileName) {
    const TBytes bytes = ReadFileBytes(aFileName);
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// The permission bits of a file, as "ls" shows them in octal.
unsigned ModeOf(const QString& aFileName) {
    struct stat st {};
    return ::stat(QFile::encodeName(aFileName).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// The value of the option after aOption in the simulator's options.
QString OptionValue(const QStringList& aArgs, const QString& aOption, const QString& aStartsWith = {}) {
    for (qsizetype i = 0; i + 1 < aArgs.size(); ++i)
        if (aArgs[i] == aOption && aArgs[i + 1].startsWith(aStartsWith)) return aArgs[i + 1];
    return QString();
}

} // namespace

TEST(DemoData, MakesThePackageTheSecretsTheDesktopAndTheControllersMemory) {
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    TScopedMemoryLogger log;
    const TDemoData made = MakeDemoData({.Sources = kSources, .Out = out.path()});

    // The package, written by the package saver where the program looks,
    // found by the collection under the ID the controller reports.
    EXPECT_EQ(made.DataFolder, out.path() + QStringLiteral("/data/"));
    EXPECT_EQ(made.PackageFile, out.path() + QStringLiteral("/Прошивки/DEMO-1.m3"));
    EXPECT_EQ(made.FirmwareID, "DEMO-1");
    {
        const TScopedLibraries libraries;
        EXPECT_EQ(DetectFirmwareFileVersion(made.PackageFile), 3);
        auto collection = std::make_shared<TFirmwareCollection>();
        collection->Scan(out.path() + QStringLiteral("/Прошивки/"));
        ASSERT_TRUE(PumpUntil([&] { return !collection->ScanInProgress() && collection->Count() > 0; }));
        const IFirmwarePtr firmware = collection->FindByID(QStringLiteral("DEMO-1"));
        ASSERT_TRUE(firmware);
        firmware->Load();
        EXPECT_EQ(firmware->Props()->TimeParameterName(), "Время");
        EXPECT_EQ(firmware->Props()->ParamCaptions()->GetValue(QStringLiteral("Обороты")), "Обороты двигателя");
        EXPECT_EQ(firmware->MediaLib()->GetValue(QStringLiteral("colors"), QStringLiteral("band"), {}), "#2F5D8A");
        EXPECT_TRUE(firmware->VisualXML()->HasChildNode(QStringLiteral("RootPanel")));
    }

    // The secrets: random, private, and kept when made again.
    const QString keyFile = made.DataFolder + QStringLiteral("settings.key");
    const QString tableFile = made.DataFolder + QStringLiteral("packet-codes.txt");
    const TBytes key = ReadFileBytes(keyFile);
    const TBytes table = ReadFileBytes(tableFile);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{56}$")).match(QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(key.data()), 56))).hasMatch());
    EXPECT_EQ(key.size(), 56u);
    EXPECT_EQ(QString::fromLatin1(reinterpret_cast<const char*>(table.data()), static_cast<qsizetype>(table.size()))
                  .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).size(), 256);
    EXPECT_EQ(ModeOf(keyFile), 0600u);
    EXPECT_EQ(ModeOf(tableFile), 0600u);
    EXPECT_EQ(ModeOf(made.DataFolder), 0700u);

    // The work tab's port is the simulator's link; what else the desktop
    // holds stays when the data are made again.
    const QString desktop = made.DataFolder + QStringLiteral("dunel.desktop.xml");
    QString text = FileText(desktop);
    EXPECT_TRUE(text.contains(QStringLiteral("<PortName>") + out.path() + QStringLiteral("/ttyDEMO</PortName>"))) << text.toStdString();
    text.replace(QStringLiteral("<DefaultFrames>"), QStringLiteral("<main left=\"10\"/><DefaultFrames>"));
    WriteFileAtomic(desktop, text.toUtf8());
    const TDemoData again = MakeDemoData({.Sources = kSources, .Out = out.path(), .LinkPath = QStringLiteral("/tmp/другой")});
    EXPECT_EQ(ReadFileBytes(keyFile), key);
    EXPECT_EQ(ReadFileBytes(tableFile), table);
    text = FileText(desktop);
    EXPECT_TRUE(text.contains(QStringLiteral("<main left=\"10\"/>"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("<PortName>/tmp/другой</PortName>"))) << text.toStdString();

    // The controller: its identity, the package's sensors at their places
    // with the values the package's parameters make of the sources' values,
    // and the values that change, in the controller's units.
    const QStringList args = ReadDemoSimArgs(again.SimArgsFile);
    EXPECT_EQ(args, again.SimArgs);
    EXPECT_EQ(OptionValue(args, QStringLiteral("--firmware")), "DEMO-1");
    EXPECT_EQ(OptionValue(args, QStringLiteral("--table")), tableFile);
    EXPECT_EQ(OptionValue(args, QStringLiteral("--link")), "/tmp/другой");
    const QString live = OptionValue(args, QStringLiteral("--block"), QStringLiteral("20:21:")).mid(6);
    const QString settings = OptionValue(args, QStringLiteral("--memory"), QStringLiteral("flash:1E00:")).mid(11);
    const TBytes liveBytes = ReadFileBytes(live);
    const TBytes settingsBytes = ReadFileBytes(settings);
    ASSERT_EQ(liveBytes.size(), 144u);
    ASSERT_EQ(settingsBytes.size(), 136u);
    // A changing value starts where its wave does.
    EXPECT_EQ(liveBytes[4] | liveBytes[5] << 8, 780);         // "Обороты"
    EXPECT_EQ(liveBytes[10] | liveBytes[11] << 8, 720);       // "Т двигателя" 72.0 in tenths
    EXPECT_EQ(liveBytes[16] | liveBytes[17] << 8, 1320);      // "Напряжение" 13.20 in hundredths
    EXPECT_EQ(liveBytes[24], 2);                              // "Режим работы": gas
    EXPECT_EQ(liveBytes[26] | liveBytes[27] << 8 | liveBytes[28] << 16 | liveBytes[29] << 24, 16283000); // "Моточасы на газе"
    EXPECT_EQ(settingsBytes[0], 35);                          // "Т перехода на газ"
    EXPECT_EQ(settingsBytes[1] | settingsBytes[2] << 8, 1800); // "Обороты перехода"
    EXPECT_EQ(settingsBytes[8], 0x64);                        // "Карта коррекции": its first cell
    EXPECT_EQ(settingsBytes[135], 0x6C);                      // and its last
    EXPECT_TRUE(args.contains(QStringLiteral("20:0004:2:780:3400:17000"))) << args.join(u' ').toStdString();
    EXPECT_TRUE(args.contains(QStringLiteral("20:000A:2:720:1030:90000"))) << args.join(u' ').toStdString();
    EXPECT_TRUE(args.contains(QStringLiteral("20:0000:4:1"))) << args.join(u' ').toStdString();
    // Every changing value comes after the block it changes.
    EXPECT_LT(args.indexOf(QStringLiteral("--block")), args.indexOf(QStringLiteral("--wave")));
}

// The manual window of the program started from the demonstration's folder
// finds its documents there.
TEST(DemoData, TheProgramFolderHoldsTheManualsDocuments) {
    const QDir docs(QStringLiteral(DUNEL_DOCS_DIR));
    const QStringList names = docs.entryList(QDir::Files);
    ASSERT_TRUE(names.contains(QStringLiteral("CHANGELOG.md")) && names.contains(QStringLiteral("MANUAL.md"))) << names.join(u' ').toStdString();
    for (const QString& name : names)
        EXPECT_EQ(FileText(QStringLiteral(DUNEL_DEMO_FOLDER "/") + name), FileText(docs.filePath(name))) << name.toStdString();
}

TEST(DemoData, NamesTheSourceThatIsWrong) {
    QTemporaryDir sources;
    QTemporaryDir out;
    ASSERT_TRUE(sources.isValid() && out.isValid());
    TScopedMemoryLogger log;
    ASSERT_TRUE(QDir().mkpath(sources.filePath(QStringLiteral("package"))));
    for (const char* name : {"props.xml", "work.xml", "styles.xml", "visual.xml", "medialib.xml"})
        ASSERT_TRUE(QFile::copy(kSources + QStringLiteral("/package/") + QString::fromLatin1(name),
                                sources.filePath(QStringLiteral("package/")) + QString::fromLatin1(name)));
    const QString controller = sources.filePath(QStringLiteral("controller.xml"));
    struct Case {
        const char* Controller;
        const char* Message;
    };
    for (const Case& c : {Case{R"(<controller><value p="нет" v="1"/></controller>)", "Exception:Параметра \"нет\" нет в пакете"},
                          Case{R"(<controller><value p="Обороты" v="9000"/></controller>)", "Exception:Значение параметра \"Обороты\": "},
                          Case{R"(<controller><ramp p="Обороты"/></controller>)", "неизвестный элемент \"ramp\""}}) {
        SCOPED_TRACE(c.Controller);
        QFile::remove(controller);
        WriteFileAtomic(controller, QByteArray(c.Controller));
        const QString message = ExceptionText([&] { MakeDemoData({.Sources = sources.path(), .Out = out.path()}); });
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.Message))) << message.toStdString();
    }
    WriteFileAtomic(sources.filePath(QStringLiteral("package/work.xml")), QByteArray("<root><Sensors></root>"));
    const QString message = ExceptionText([&] { MakeDemoData({.Sources = sources.path(), .Out = out.path()}); });
    EXPECT_TRUE(message.contains(QStringLiteral("work.xml"))) << message.toStdString();
}

namespace {

QStringList Attrs(const ILyxXmlNodePtr& aNode) {
    QStringList out;
    for (int32_t i = 0; i < aNode->Attributes()->Count(); ++i)
        out << aNode->Attributes()->Get(i)->Name() + QStringLiteral("=") + aNode->Attributes()->Get(i)->Value();
    return out;
}

// Whether aSaved holds everything aSource says: its attributes with their
// values, its text, and each child element somewhere among its children
// (in any order, each saved child used once); comments are no settings.
bool Holds(const ILyxXmlNodePtr& aSaved, const ILyxXmlNodePtr& aSource, QString& aWhere);

bool HoldsChildren(const ILyxXmlNodePtr& aSaved, const ILyxXmlNodePtr& aSource, QString& aWhere) {
    std::vector<ILyxXmlNodePtr> free;
    for (const ILyxXmlNodePtr& child : aSaved->ChildNodes()->ToArray())
        if (child->NodeType() == ntElement) free.push_back(child);
    for (const ILyxXmlNodePtr& wanted : aSource->ChildNodes()->ToArray()) {
        if (wanted->NodeType() != ntElement) continue;
        QString where;
        const auto found = std::find_if(free.begin(), free.end(), [&](const ILyxXmlNodePtr& aChild) { return Holds(aChild, wanted, where); });
        if (found == free.end()) {
            // The path down to the setting missing (as seen in the last child tried).
            aWhere = wanted->NodeName() + u'[' + Attrs(wanted).join(u' ') + u']' + (where.isEmpty() ? QString() : QStringLiteral(" / ") + where);
            return false;
        }
        free.erase(found);
    }
    return true;
}

bool Holds(const ILyxXmlNodePtr& aSaved, const ILyxXmlNodePtr& aSource, QString& aWhere) {
    if (aSaved->NodeName() != aSource->NodeName()) return false;
    for (int32_t i = 0; i < aSource->Attributes()->Count(); ++i) {
        const QString name = aSource->Attributes()->Get(i)->Name();
        if (!aSaved->HasAttribute(name) || aSaved->GetAttrs(name) != aSource->GetAttrs(name)) return false;
    }
    const std::vector<ILyxXmlNodePtr> children = aSource->ChildNodes()->ToArray();
    const bool leaf = std::none_of(children.begin(), children.end(), [](const ILyxXmlNodePtr& aChild) { return aChild->NodeType() == ntElement; });
    if (leaf && aSource->Text().trimmed() != aSaved->Text().trimmed()) return false;
    return HoldsChildren(aSaved, aSource, aWhere);
}

// Leaves out the style sets of classes nobody registered yet: the program
// would save them as plain style sets.
void DropUnregisteredStyles(const ILyxXmlNodePtr& aStyles, QStringList& aDropped) {
    for (const ILyxXmlNodePtr& style : aStyles->ChildNodes()->ToArray()) {
        if (style->NodeType() != ntElement) continue;
        const QString cn = style->GetAttrs(QStringLiteral("cn"));
        if (cn == u"0" || IndicatorStylesClasses().FindByName(cn)) continue;
        aDropped << cn;
        style->Delete();
    }
}

} // namespace

// A setting the program does not know (a misspelt name) is dropped when the
// program saves the package; so every setting of the sources must come back
// from the program's own lists, rules, style sets and indicators.
TEST(DemoPackage, EverySettingOfTheSourcesComesBackFromTheProgramsOwnSaving) {
    TIndicatorTestTab tab({}, QSize(1280, 800));
    const TRegisteredLibraries library({IndicatorLibraryLibrary()});
    const QString package = kSources + QStringLiteral("/package");
    const IFirmwarePtr source = LoadDemoPackageSources(package, QStringLiteral("/nonexistent/"));
    const IFirmwarePtr firmware = LoadDemoPackageSources(package, QStringLiteral("/nonexistent/"));
    LoadDemoPackageIntoTab(firmware, *tab.Services, *tab.Container, tab.Host.get());

    const ILyxXmlNodesPtr work = firmware->WorkXML()->ChildNodes();
    tab.Services->Sensors()->SaveToXML(work->GetItems(QStringLiteral("Sensors")));
    tab.Services->Parameters()->SaveToXML(work->GetItems(QStringLiteral("Parameters")));
    tab.Services->Rules()->SaveData();
    tab.Container->StylesHolder()->SaveToXMLNode(firmware->StylesXML()->ChildNodes()->GetItems(QStringLiteral("Styles")));
    tab.Container->SaveDashboard();

    QStringList dropped;
    DropUnregisteredStyles(
        source->StylesXML()->ChildNodes()->GetItems(QStringLiteral("Styles"))->ChildNodes()->GetItems(QStringLiteral("Styles")), dropped);
    for (const auto& [name, saved, wanted] :
         {std::tuple{"work", firmware->WorkXML(), source->WorkXML()}, std::tuple{"styles", firmware->StylesXML(), source->StylesXML()},
          std::tuple{"visual", firmware->VisualXML(), source->VisualXML()}}) {
        QString where;
        EXPECT_TRUE(Holds(saved, wanted, where)) << name << ": " << where.toStdString();
    }
    // Every kind the package uses is registered.
    EXPECT_TRUE(dropped.isEmpty()) << dropped.join(u' ').toStdString();
    EXPECT_TRUE((tab.Log->Texts(TLogEventType::etError) + tab.Log->Texts(TLogEventType::etWarning)).isEmpty())
        << tab.Log->Texts().join(u'\n').toStdString();
}

// A restore writes back every setting of the demonstration: each part of
// the restore sensor that a parameter shows lies within what a restore of
// that sensor writes.
TEST(DemoPackage, ARestoreWritesEverySetting) {
    TIndicatorTestTab tab({}, QSize(1280, 800));
    const TRegisteredLibraries library({IndicatorLibraryLibrary()});
    const IFirmwarePtr firmware = LoadDemoPackageSources(kSources + QStringLiteral("/package"), QStringLiteral("/nonexistent/"));
    LoadDemoPackageIntoTab(firmware, *tab.Services, *tab.Container, tab.Host.get());
    int checked = 0;
    for (const ISensorPtr& sensor : tab.Services->Sensors()->ToArray()) {
        if (!sensor->RestoreInfo().Using) continue;
        std::vector<bool> written(static_cast<size_t>(sensor->DataSize()), false);
        for (const TDataPart& range : RestoreRanges(sensor->RestoreInfo(), sensor->DataSize()))
            for (int32_t a = range.Start; a < range.Start + range.Size && a < sensor->DataSize(); ++a) written[static_cast<size_t>(a)] = true;
        for (const IParameterPtr& parameter : tab.Services->Parameters()->ToArray()) {
            const auto bound = std::dynamic_pointer_cast<ISensorParameter>(parameter);
            if (!bound || bound->Sensor() != sensor) continue;
            const TDataPart part = bound->SensorDataPart();
            for (int32_t a = part.Start; a < part.Start + part.Size; ++a)
                EXPECT_TRUE(written[static_cast<size_t>(a)]) << parameter->Name().toStdString() << " byte " << a;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 7);
}

// The work tab's road, as the program will go it: the simulator program on
// a pseudo-terminal with the options made for it, the data folder found as
// the program finds it.
TEST(DemoCheck, TheWorkTabsRoadOverTheSimulatedController) {
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    TDemoData made;
    {
        TScopedMemoryLogger log;
        made = MakeDemoData({.Sources = kSources, .Out = out.path()});
    }
    QProcess simulator;
    simulator.start(QStringLiteral(DUNEL_SIMCONTROLLER), made.SimArgs);
    ASSERT_TRUE(simulator.waitForStarted());
    // It names its port once it serves.
    ASSERT_TRUE(PumpUntil([&] { return simulator.canReadLine() || simulator.state() != QProcess::Running; }, 30000));
    EXPECT_EQ(QString::fromLocal8Bit(simulator.readLine()).trimmed(), made.LinkPath) << simulator.readAllStandardError().toStdString();

    InitAppPaths(DemoProgramFile(out.path()), {QStringLiteral("-P")});
    const TDemoCheckResult result = RunDemoCheck({.Picture = PicturePath(QStringLiteral("demo-dashboard.png"))});
    ClearAppPaths();
    simulator.terminate();
    EXPECT_TRUE(simulator.waitForFinished(30000));

    EXPECT_TRUE(result.Passed) << result.Failures.join(u'\n').toStdString();
    EXPECT_EQ(result.PortName, made.LinkPath);
    EXPECT_EQ(result.FirmwareID, "DEMO-1");
    // Every indicator is made: all their kinds are registered.
    const QMap<QString, int> all{{QStringLiteral("TDunelGridPanel"), 27}, {QStringLiteral("TDunelPageControl"), 1},
                                 {QStringLiteral("sp"), 20},              {QStringLiteral("ed"), 3},
                                 {QStringLiteral("tt"), 3},               {QStringLiteral("slbr"), 2},
                                 {QStringLiteral("mchrt"), 1},            {QStringLiteral("tc2"), 1}};
    EXPECT_EQ(result.Created, all);
    EXPECT_TRUE(result.Skipped.isEmpty());
    // A package new to the collection is announced by the first scan.
    for (const QString& line : result.Problems)
        EXPECT_TRUE(line.endsWith(QStringLiteral("DEMO-1.m3\" not found!"))) << line.toStdString();
    // The package's process, every 250 ms; the engine speed moves within
    // its wave; the settings were read once; the rule on the mode acted.
    EXPECT_EQ(result.ReadPeriod, 250);
    EXPECT_GE(result.Records, 8);
    for (const QString& rpm : result.RpmSeen) {
        EXPECT_GE(rpm.toInt(), 780);
        EXPECT_LE(rpm.toInt(), 3400);
    }
    EXPECT_EQ(result.SwitchTemperature, "35");
    EXPECT_TRUE(result.Messages.contains(QStringLiteral("Блок работает на газе"))) << result.Messages.join(u';').toStdString();
}

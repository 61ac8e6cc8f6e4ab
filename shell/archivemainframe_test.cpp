// The archive tab over the test services: a measurement written by the
// program's own writers is loaded with its package and replayed record by
// record (the values, the label, the time chart's pointer line); damaged
// files and a missing package are reported and show nothing.

#include "shell/archivemainframe.h"

#include "clients/clients.h"
#include "clients/datafiles.h"
#include "clients/recordingjournal.h"
#include "clients/restorepoints.h"
#include "clients/ui/restorepointsframe.h"
#include "clients/ui/selectclientframe.h"
#include "shell/appchilds.h"
#include "controls/infoframe.h"
#include "foundation/formatsettings.h"
#include "foundation/xml/xmltext.h"
#include "indicators/library/timecharts.h"
#include "orn/model/historystream.h"
#include "testing/chartpointer.h"
#include "testing/charttests.h"
#include "testing/exceptiontext.h"
#include "testing/heldfolds.h"
#include "testing/mainframetesting.h"
#include "testing/manualtimer.h"
#include "testing/pictures.h"
#include "testing/qstringprint.h"
#include "testing/qtprint.h"
#include "testing/testfont.h"

#include <QFile>
#include <QGroupBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QLabel>
#include <QLineEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <limits>

using namespace dunel;

namespace {

const QString kArchiveFont = QString::fromLatin1(kTestFontFamily);
const QString kPlayTimerName = QStringLiteral("play");

// The package "ARC": the dashboard fixture's sensor "S" of three numbers
// (P0 the time, P1 and P2 two values) shown in three displays above a time
// chart of P1 (red) and P2 (blue) over P0, its window 50 wide.
IFirmwarePtr ArchivePackage() {
    IFirmwarePtr firmware = MakeDashboardFirmware(QStringLiteral("ARC"), {.Numbers = 3, .Rules = 0, .Displays = 3, .Columns = 3}, kArchiveFont);
    const ILyxXmlNodePtr styles = firmware->StylesXML()->ChildNodes()->GetItems(QStringLiteral("Styles"));
    QString text = NodeToXmlText(styles, 0, QString(), QString());
    text.replace(QStringLiteral("</Styles></Styles>"),
                 QStringLiteral(R"(<s cn="mchrt" id="4" c="Графики"><p><p n="bg"><v>white</v></p><p n="fg"><v>black</v></p>)"
                                R"(<p n="ac"><v>gray</v></p><p n="gc"><v>gray</v></p><p n="hc"><v>blue</v></p><p n="asg"><rr>)"
                                R"(<r id="1"><ps><p n="a"><v>first</v></p><p n="v"><v>red</v></p></ps></r>)"
                                R"(<r id="2"><ps><p n="a"><v>second</v></p><p n="v"><v>blue</v></p></ps></r></rr></p></p></s>)"
                                "</Styles></Styles>"));
    SetFixtureSection(firmware->StylesXML(), QStringLiteral("Styles"), text);
    QString panel = QStringLiteral(R"(<RootPanel n="root"><prs><p n="grid"><p n="c"><v>3</v></p><p n="r"><v>3</v></p></p></prs><Controls>)");
    for (int i = 0; i < 3; ++i)
        panel += QStringLiteral(R"(<c cn="sp" n="v%1" x="%1" y="0" xw="1" yh="1" s="3"><prs><p n="p"><v>P%1</v></p></prs></c>)").arg(i);
    panel += QStringLiteral(
        R"(<c cn="mchrt" n="chart" x="0" y="1" xw="3" yh="2" s="4"><prs><p n="cs"><rr>)"
        R"(<r id="1"><ps><p n="v"><p n="max"><v>100</v></p><p n="min"><v>0</v></p></p><p n="s"><rr>)"
        R"(<r id="1"><ps><p n="p"><v>P1</v></p><p n="c"><v>first</v></p></ps></r></rr></p></ps></r>)"
        R"(<r id="2"><ps><p n="v"><p n="max"><v>100</v></p><p n="min"><v>0</v></p></p><p n="s"><rr>)"
        R"(<r id="1"><ps><p n="p"><v>P2</v></p><p n="c"><v>second</v></p></ps></r></rr></p></ps></r>)"
        R"(</rr></p><p n="h"><p n="p"><v>P0</v></p><p n="s"><v>50</v></p></p></prs></c>)");
    SetFixtureSection(firmware->VisualXML(), QStringLiteral("RootPanel"), panel + QStringLiteral("</Controls></RootPanel>"));
    return firmware;
}

// The values of record i: the time 10 i, then two curves.
struct TRecordValues {
    int T, A, B;
};
TRecordValues ArchiveRecordAt(int i) { return {10 * i, 20 + (15 * i) % 60, 80 - (7 * i) % 50}; }

TBytes ArchiveWords(std::initializer_list<int> aValues) {
    TBytes bytes;
    for (const int v : aValues) {
        bytes.push_back(static_cast<uint8_t>(v & 0xFF));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    return bytes;
}

// The history stream of aCount records of aBytes(i), as a sensor records it.
TBytes ArchiveHistoryBytes(int aCount, const std::function<TBytes(int)>& aBytes) {
    THistoryStream history;
    for (int i = 0; i < aCount; ++i) history.Write(i, aBytes(i));
    return history.GetStream()->TakeBytes();
}

TBytes ArchiveRecordsBytes(const std::vector<TNamedData>& aRecords) {
    TMemoryStream stream;
    WriteHistoryRecords(stream, aRecords);
    return stream.TakeBytes();
}

// A measurement as the work tab records it: the props, and the streams
// "sensors" and "params" (null: left out); read back as a visit's list
// reads its files.
struct TMeasurement {
    QString FirmwareID = QStringLiteral("ARC");
    int TotalCount = 6;
    std::optional<TBytes> SensorsStream{};
    std::optional<TBytes> ParamsStream = ArchiveRecordsBytes({});
};

// Written into aFiles (a visit's list, or one over a folder).
IDataFilePtr WriteMeasurementInto(IDataFiles& aFiles, const TMeasurement& aSpec) {
    const IDataFilePtr file = aFiles.NewDataFile();
    file->BeginUpdate();
    file->SetFirmwareID(aSpec.FirmwareID);
    file->SetCaption(QStringLiteral("Прогрев на холостом ходу"));
    file->SetNote(QStringLiteral("после замены форсунок"));
    file->SetSysVars({QStringLiteral("SN=A-17"), QStringLiteral("Чужая=1")});
    file->SetTotalCount(aSpec.TotalCount);
    const auto put = [&](const QString& aName, const std::optional<TBytes>& aBytes) {
        if (aBytes) file->Storage()->SetStream(aName, new TMemoryStream(*aBytes), true);
    };
    put(QStringLiteral("sensors"), aSpec.SensorsStream
                                       ? aSpec.SensorsStream
                                       : ArchiveRecordsBytes({{QStringLiteral("S"), ArchiveHistoryBytes(aSpec.TotalCount, [](int i) {
                                                           const TRecordValues v = ArchiveRecordAt(i);
                                                           return ArchiveWords({v.T, v.A, v.B});
                                                       })},
                                                       {QStringLiteral("Нет такого"),
                                                        ArchiveHistoryBytes(std::min(aSpec.TotalCount, 1), [](int) { return TBytes{1}; })}}));
    put(QStringLiteral("params"), aSpec.ParamsStream);
    file->EndUpdate(true);
    return file;
}

std::shared_ptr<IDataFile> WriteMeasurement(const QString& aFolder, const TMeasurement& aSpec) {
    auto files = std::make_shared<TDataFiles>();
    files->SetFolder(aFolder);
    const IDataFilePtr file = WriteMeasurementInto(*files, aSpec);
    auto loaded = std::make_shared<TDataFile>(std::weak_ptr<IDataFiles>{}, aFolder);
    loaded->LoadFromFile(file->FullFileName());
    return loaded;
}

struct TArchiveHost {
    TMainFrameTestHost Host;
    std::shared_ptr<TManualTimer> Timer = std::make_shared<TManualTimer>();
    TArchiveMainFrame* Tab = nullptr;

    TArchiveHost() {
        Host.AddPackage(ArchivePackage());
        Tab = Host.NewTab<TArchiveMainFrame>(TArchiveOptions{.Timer = Timer});
        Tab->Activate();
    }
    // Sets the file and waits until its package and records are in.
    bool Load(const std::shared_ptr<IDataFile>& aFile) {
        Tab->SetDataFile(aFile);
        return Host.WaitLoaded(*Tab) && PumpUntil([&] { return !Tab->RecordingLoading() && Host.Waiting()->Starts() == Host.Waiting()->Stops(); });
    }
    int Value(const QString& aParameter) { return static_cast<int>(Tab->Parameters()->GetByName(aParameter)->Data()->AsFloat()); }
    TMultiChartIndcr* Chart() {
        for (const IIndicatorPtr& indicator : Tab->IndicatorsList()->ToArray())
            if (auto* chart = dynamic_cast<TMultiChartIndcr*>(indicator->GetControl())) return chart;
        return nullptr;
    }
    QString Label() { return Tab->DataIndexInfoLabel()->text(); }
};

} // namespace

// A measurement loads with its package: its records go into the histories,
// the first record is shown, the file's system variables are taken for the
// names the tab has, and items the package lacks are logged. The replay
// then steps every 250 ms, stops at the last record, pauses and rewinds;
// the chart's pointer line follows the current record.
TEST(ArchiveMainFrame, AMeasurementLoadsAndReplaysRecordByRecord) {
    TArchiveHost a;
    TArchiveMainFrame* tab = a.Tab;
    EXPECT_EQ(tab->Caption(), QStringLiteral("Архив"));
    EXPECT_EQ(tab->FrameClassName(), QStringLiteral("TArchiveMainFrame"));
    EXPECT_EQ(tab->WorkMode()->Current(), wmView);
    EXPECT_FALSE(tab->DataFileInfoPanel()->isVisible());
    EXPECT_FALSE(tab->Firmware()) << "the archive loads no package of its own";

    const auto file = WriteMeasurement(a.Host.Folder(), {});
    ASSERT_TRUE(a.Load(file));
    ASSERT_TRUE(tab->ModInitialized());
    EXPECT_EQ(tab->Caption(), QStringLiteral("Архив"));
    EXPECT_EQ(a.Host.Waiting()->Caption(), QStringLiteral("Загрузка графика"));
    EXPECT_EQ(tab->DataIndex()->Count(), 6);
    EXPECT_EQ(tab->DataIndex()->GetCurrent(), 0);
    EXPECT_EQ(a.Label(), QStringLiteral("0 / 5"));
    EXPECT_EQ(a.Value(QStringLiteral("P1")), ArchiveRecordAt(0).A);
    EXPECT_EQ(tab->Sensors()->FindByName(QStringLiteral("S"))->History()->Count(), 6);
    EXPECT_EQ(tab->SysVars()->FindByName(kSysVarSN)->Value(), QStringLiteral("A-17"));
    EXPECT_FALSE(tab->SysVars()->FindByName(QStringLiteral("Чужая")));
    EXPECT_TRUE(a.Host.Log->Texts(etInfo).contains(QStringLiteral("[TArchiveMainFrame] Чтение архива датчика \"S\"")));
    EXPECT_EQ(a.Host.Log->Texts(etError), QStringList({QStringLiteral("[TArchiveMainFrame] Датчик \"Нет такого\" не найден")}));
    // The info panel.
    EXPECT_TRUE(tab->DataFileInfoPanel()->isVisible());
    EXPECT_EQ(tab->DataFileCaptionEdit()->text(), QStringLiteral("Прогрев на холостом ходу"));
    EXPECT_EQ(tab->DataFileCaptionEdit()->toolTip(), QStringLiteral("после замены форсунок"));
    EXPECT_EQ(tab->DataFileModifiedLabel()->text(), DateTimeToStr(file->ModifiedDateTime()));
    // In the program's Russian format, whatever the system's locale.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4}( \\d\\d:\\d\\d:\\d\\d)?$"))
                    .match(tab->DataFileModifiedLabel()->text())
                    .hasMatch())
        << tab->DataFileModifiedLabel()->text().toStdString();

    TMultiChartIndcr* chart = a.Chart();
    ASSERT_NE(chart, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !chart->Loading(); }));
    ASSERT_TRUE(chart->XPosVisible());
    EXPECT_GT(PointerInk(chart, PointerColumn(chart, 0)), 0);

    // Play: one record every 250 ms, the values and the pointer with it.
    tab->ControlPlayAction()->trigger();
    EXPECT_TRUE(tab->Playing());
    EXPECT_EQ(a.Timer->Interval(kPlayTimerName), 250);
    const QRect r = chart->Chart()->ChartRect();
    for (int i = 1; i <= 5; ++i) {
        a.Timer->Tick(kPlayTimerName);
        EXPECT_EQ(tab->DataIndex()->GetCurrent(), i);
        EXPECT_EQ(a.Label(), QStringLiteral("%1 / 5").arg(i));
        EXPECT_EQ(a.Value(QStringLiteral("P1")), ArchiveRecordAt(i).A) << i;
        EXPECT_EQ(a.Value(QStringLiteral("P2")), ArchiveRecordAt(i).B) << i;
        EXPECT_GT(PointerInk(chart, PointerColumn(chart, i)), r.height()) << i;
        EXPECT_EQ(PointerInk(chart, PointerColumn(chart, i - 1)), 0) << i;
    }
    // At the last record the replay ends; Stop then rewinds.
    a.Timer->Tick(kPlayTimerName);
    EXPECT_FALSE(tab->Playing());
    EXPECT_EQ(tab->DataIndex()->GetCurrent(), 5);
    tab->ControlStopAction()->trigger();
    EXPECT_EQ(tab->DataIndex()->GetCurrent(), 0);
    EXPECT_EQ(a.Value(QStringLiteral("P1")), ArchiveRecordAt(0).A);
    // Stop while playing pauses where the replay is; a step goes on by one.
    tab->Play();
    a.Timer->Tick(kPlayTimerName);
    a.Timer->Tick(kPlayTimerName);
    tab->Stop();
    EXPECT_FALSE(tab->Playing());
    EXPECT_EQ(tab->DataIndex()->GetCurrent(), 2);
    tab->PlayStep();
    EXPECT_EQ(tab->DataIndex()->GetCurrent(), 3);
    EXPECT_EQ(a.Label(), QStringLiteral("3 / 5"));

    // Loading the same file again does nothing; a file without records
    // leaves the data index empty, and the replay ends at once.
    tab->SetDataFile(file);
    EXPECT_FALSE(tab->FirmwareLoading());
    ASSERT_TRUE(a.Load(WriteMeasurement(a.Host.Folder(), {.TotalCount = 0})));
    EXPECT_EQ(tab->DataIndex()->Count(), 0);
    EXPECT_EQ(a.Label(), QStringLiteral("- / -"));
    tab->Play();
    a.Timer->Tick(kPlayTimerName);
    EXPECT_FALSE(tab->Playing());
    EXPECT_EQ(a.Host.Messages().Count(), 0);
    EXPECT_EQ(ExceptionText([&] {
                  tab->SetDataFile(nullptr);
                  tab->LoadDataFile();
              }),
              "Exception:Файл данных не определен!");
}

// A damaged measurement is reported in the tab and in the message window
// and shows nothing; the tab then loads a sound one. A sensor whose records
// are longer than its data is left out with an error in the log.
TEST(ArchiveMainFrame, ADamagedMeasurementIsReportedAndShowsNothing) {
    TArchiveHost a;
    const TBytes sound = ArchiveHistoryBytes(3, [](int i) { return ArchiveWords({i, i, i}); });
    TBytes cut = ArchiveRecordsBytes({{QStringLiteral("S"), sound}});
    cut.resize(cut.size() - 4);
    TBytes badHistory = sound;
    badHistory[1] = 7; // the variable-size flag
    const struct {
        const char* Name;
        TMeasurement Spec;
        bool TruncateFile;
        const char* Detail;
    } cases[] = {
        {"a record cut short", {.SensorsStream = cut}, false, ""},
        {"a history its sensor refuses", {.SensorsStream = ArchiveRecordsBytes({{QStringLiteral("S"), badHistory}})}, false, " (S: "},
        {"a sound history, then one refused",
         {.SensorsStream = ArchiveRecordsBytes({{QStringLiteral("S"), sound}, {QStringLiteral("S"), badHistory}})},
         false,
         " (S: "},
        {"no stream \"params\"", {.ParamsStream = std::nullopt}, false, " (нет потока \"params\")"},
        {"the file cut on disk", {}, true, ""},
    };
    for (const auto& c : cases) {
        const auto file = WriteMeasurement(a.Host.Folder(), c.Spec);
        if (c.TruncateFile) {
            QFile disk(file->FullFileName());
            ASSERT_TRUE(disk.open(QIODevice::ReadWrite));
            ASSERT_TRUE(disk.resize(disk.size() - 10));
        }
        const int messages = a.Host.Messages().Count();
        ASSERT_TRUE(a.Load(file)) << c.Name;
        const QString expected = QStringLiteral("Файл повреждён: ") + file->FullFileName() + QString::fromUtf8(c.Detail);
        ASSERT_EQ(a.Host.Messages().Count(), messages + 1) << c.Name;
        EXPECT_EQ(a.Host.Messages()[0].Caption, QStringLiteral("Не удалось загрузить график")) << c.Name;
        EXPECT_TRUE(a.Host.Messages()[0].Description.startsWith(expected)) << c.Name << " " << a.Host.Messages()[0].Description.toStdString();
        EXPECT_TRUE(a.Tab->PanelDialog()->isVisible()) << c.Name;
        EXPECT_EQ(a.Tab->DataIndex()->Count(), 0) << c.Name;
        EXPECT_EQ(a.Label(), QStringLiteral("- / -")) << c.Name;
        EXPECT_EQ(a.Tab->Sensors()->FindByName(QStringLiteral("S"))->History()->Count(), 0) << c.Name;
        EXPECT_EQ(a.Value(QStringLiteral("P1")), 0) << c.Name;
    }

    // Records of 8 bytes for a sensor of 6: the sensor is left out.
    a.Host.Log->Clear();
    ASSERT_TRUE(a.Load(WriteMeasurement(
        a.Host.Folder(), {.TotalCount = 2, .SensorsStream = ArchiveRecordsBytes({{QStringLiteral("S"), ArchiveHistoryBytes(2, [](int) { return ArchiveWords({1, 2, 3, 4}); })}})})));
    EXPECT_EQ(a.Host.Log->Texts(etError),
              QStringList({QStringLiteral("[TArchiveMainFrame] Записи датчика \"S\" длиннее его данных: 8 байт при размере 6")}));
    EXPECT_EQ(a.Tab->DataIndex()->Count(), 2);
    EXPECT_EQ(a.Value(QStringLiteral("P1")), 0);

    // A sound file after them all.
    ASSERT_TRUE(a.Load(WriteMeasurement(a.Host.Folder(), {})));
    EXPECT_FALSE(a.Tab->PanelDialog()->isVisible());
    EXPECT_EQ(a.Label(), QStringLiteral("0 / 5"));
    EXPECT_EQ(a.Value(QStringLiteral("P1")), ArchiveRecordAt(0).A);
}

// The count of records comes from the records themselves: a header that
// says more (up to 2^31 - 1), fewer or a negative number is corrected and
// said in the log and the message window, and the replay ends at the last
// record of the data.
TEST(ArchiveMainFrame, AHeaderCountThatDisagreesWithTheRecordsIsCorrected) {
    TArchiveHost a;
    const TBytes sixRecords = ArchiveRecordsBytes({{QStringLiteral("S"), ArchiveHistoryBytes(6, [](int i) {
                                                        const TRecordValues v = ArchiveRecordAt(i);
                                                        return ArchiveWords({v.T, v.A, v.B});
                                                    })}});
    for (const int32_t header : {std::numeric_limits<int32_t>::max(), -3, 2, 6}) {
        a.Host.Log->Clear();
        const int messages = a.Host.Messages().Count();
        const auto file = WriteMeasurement(a.Host.Folder(), {.TotalCount = header, .SensorsStream = sixRecords});
        ASSERT_TRUE(a.Load(file)) << header;
        EXPECT_EQ(a.Tab->DataIndex()->Count(), 6) << header;
        EXPECT_EQ(a.Label(), QStringLiteral("0 / 5")) << header;
        const QString said = QStringLiteral("В заголовке файла указано записей: %1, а в данных их 6. Показаны записи из данных.").arg(header);
        if (header == 6) {
            EXPECT_EQ(a.Host.Messages().Count(), messages);
        } else {
            ASSERT_EQ(a.Host.Messages().Count(), messages + 1) << header;
            EXPECT_EQ(a.Host.Messages()[0].Caption, QStringLiteral("Число записей исправлено"));
            EXPECT_EQ(a.Host.Messages()[0].Description, said);
            EXPECT_EQ(a.Host.Log->Texts(etWarning), QStringList({QStringLiteral("Число записей исправлено: ") + said}));
        }
        for (int i = 0; i < 10; ++i) a.Tab->PlayStep();
        EXPECT_EQ(a.Tab->DataIndex()->GetCurrent(), 5) << header;
        EXPECT_EQ(a.Label(), QStringLiteral("5 / 5")) << header;
    }
}

// A measurement whose package the collection lacks: the dialog names the
// package, and neither the sensors nor the data index change.
TEST(ArchiveMainFrame, AMeasurementWhosePackageIsMissingShowsTheDialog) {
    TArchiveHost a;
    ASSERT_TRUE(a.Load(WriteMeasurement(a.Host.Folder(), {})));
    a.Tab->PlayStep();
    ASSERT_EQ(a.Tab->DataIndex()->GetCurrent(), 1);
    ASSERT_TRUE(a.Load(WriteMeasurement(a.Host.Folder(), {.FirmwareID = QStringLiteral("NOPE")})));
    ASSERT_EQ(a.Host.Questions.size(), 1);
    EXPECT_TRUE(a.Host.Questions[0].startsWith(
        QStringLiteral("В блоке записана прошивка NOPE, на Вашем компьютере эта прошивка отсутствует.\r\n")));
    EXPECT_EQ(a.Tab->DataIndex()->Count(), 6);
    EXPECT_EQ(a.Tab->DataIndex()->GetCurrent(), 1);
    EXPECT_EQ(a.Value(QStringLiteral("P1")), ArchiveRecordAt(1).A);
}

// The tab at the main window's size with a measurement replayed to its
// third record: the top bar with the replay buttons and the file's texts,
// the displays and the chart with its pointer line.
TEST(ArchiveMainFrame, PictureOfAReplay) {
    TArchiveHost a;
    const auto file = WriteMeasurement(a.Host.Folder(), {.TotalCount = 12});
    ASSERT_TRUE(a.Load(file));
    TMultiChartIndcr* chart = a.Chart();
    ASSERT_TRUE(PumpUntil([&] { return !chart->Loading(); }));
    a.Tab->Play();
    for (int i = 0; i < 3; ++i) a.Timer->Tick(kPlayTimerName);
    PumpUntil([] { return false; }, 50); // the queued redraws
    const QImage picture = a.Tab->grab().toImage();
    SavePng(picture, PicturePath(QStringLiteral("archivemainframe.png")));
    EXPECT_EQ(picture.size(), QSize(1280, 800));

    // The top bar, left to right: menu, tool bar, the replay panel, the
    // label; each part whole and inside the bar.
    const QRect bar = a.Tab->TopBar()->geometry();
    const auto inBar = [&](QWidget* aWidget) { return QRect(aWidget->mapTo(a.Tab, QPoint(0, 0)), aWidget->size()); };
    const QRect panel = inBar(a.Tab->DataFileInfoPanel());
    const QRect edit = inBar(a.Tab->DataFileCaptionEdit());
    const QRect time = inBar(a.Tab->DataFileModifiedLabel());
    const QRect label = inBar(a.Tab->DataIndexInfoLabel());
    EXPECT_GE(panel.left(), inBar(a.Tab->ToolBar()).right());
    EXPECT_TRUE(bar.contains(panel)) << ::testing::PrintToString(panel);
    EXPECT_TRUE(panel.contains(edit) && panel.contains(time)) << ::testing::PrintToString(edit) << ::testing::PrintToString(time);
    EXPECT_LT(time.right(), edit.left());
    EXPECT_GE(edit.width(), 6 * edit.height());
    EXPECT_GT(edit.width(), a.Tab->DataFileCaptionEdit()->fontMetrics().horizontalAdvance(a.Tab->DataFileCaptionEdit()->text()))
        << "the caption whole";
    EXPECT_GE(time.width(), a.Tab->DataFileModifiedLabel()->sizeHint().width());
    EXPECT_EQ(time.center().y(), edit.center().y()) << "the time and the caption on one line";
    EXPECT_GT(label.left(), panel.right());
    EXPECT_EQ(a.Label(), QStringLiteral("3 / 11"));
    for (QAction* action : {a.Tab->ControlPlayAction(), a.Tab->ControlStopAction()}) {
        auto* button = a.Tab->findChild<QToolButton*>(QStringLiteral("tb") + action->objectName());
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->defaultAction(), action);
        EXPECT_EQ(button->width(), button->height());
        EXPECT_TRUE(panel.contains(inBar(button))) << ::testing::PrintToString(inBar(button));
    }

    // The pointer line at record 3 across the chart in the tab's picture.
    const QPoint chartAt = chart->Chart()->mapTo(a.Tab, QPoint(0, 0));
    const QRect r = chart->Chart()->ChartRect().translated(chartAt);
    const int x = PointerColumn(chart, 3) + chartAt.x();
    EXPECT_GT(CountColour(picture, QRect(x - 1, r.top(), 3, r.height()), clOlive), r.height());
    EXPECT_EQ(CountColour(picture, QRect(PointerColumn(chart, 2) + chartAt.x() - 1, r.top(), 3, r.height()), clOlive), 0);
}

// A measurement with a pause in it (the controller restarted while it was
// recorded): replayed, the chart draws no line across the pause and marks
// where the recording went on, as the live chart did.
TEST(ArchiveMainFrame, APauseInAMeasurementIsABreakInItsReplay) {
    TArchiveHost a;
    // Records 2 apart on the time, then 32 of pause before record 10.
    const auto time = [](int i) { return i < 10 ? 2 * i : 2 * i + 30; };
    const TBytes sensors = ArchiveRecordsBytes({{QStringLiteral("S"), ArchiveHistoryBytes(16, [&](int i) {
                                                     const TRecordValues v = ArchiveRecordAt(i);
                                                     return ArchiveWords({time(i), v.A, v.B});
                                                 })}});
    ASSERT_TRUE(a.Load(WriteMeasurement(a.Host.Folder(), {.TotalCount = 16, .SensorsStream = sensors})));
    TMultiChartIndcr* chart = a.Chart();
    ASSERT_TRUE(PumpUntil([&] { return !chart->Loading(); }));
    EXPECT_EQ(chart->XLines(), (std::vector<int32_t>{10}));
    a.Tab->Play();
    for (int i = 0; i < 12; ++i) a.Timer->Tick(kPlayTimerName);
    PumpUntil([] { return false; }, 50); // the queued redraws
    const QImage picture = a.Tab->grab().toImage();
    SavePng(picture, PicturePath(QStringLiteral("archivepause.png")));

    // The window (4 .. 54) shows both sides of the pause (18 .. 50).
    const TChartAxis* window = chart->Chart()->CageList().Items(0)->HorizAxis();
    ASSERT_DOUBLE_EQ(window->Minimum(), 4);
    const QPoint chartAt = chart->Chart()->mapTo(a.Tab, QPoint(0, 0));
    const QRect r = chart->Chart()->ChartRect().translated(chartAt);
    const int before = static_cast<int>(window->ValueToPixel(18)) + chartAt.x();
    const int after = static_cast<int>(window->ValueToPixel(50)) + chartAt.x();
    for (const TColor colour : {clRed, clBlue}) {
        EXPECT_EQ(CountColour(picture, QRect(before + 3, r.top(), after - before - 6, r.height()), colour), 0);
        EXPECT_GT(CountColour(picture, QRect(r.left(), r.top(), before - r.left(), r.height()), colour), 0);
        EXPECT_GT(CountColour(picture, QRect(after, r.top(), r.right() - after, r.height()), colour), 0);
    }
    // The dotted mark where the recording went on.
    EXPECT_GT(CountColour(picture, QRect(after, r.top(), 1, r.height()), clTeal), r.height() / 4);
}

namespace {

// The main window's list of tabs as far as the archive asks: the work tab.
class TWorkTabOnly final : public IAppChilds {
public:
    explicit TWorkTabOnly(TCustomMainFrame* aWork) : fWork(aWork) {}
    TCustomMainFrame* ActiveMainFrame() override { return nullptr; }
    void SetActiveMainFrame(TCustomMainFrame*) override {}
    TCustomMainFrame* GetMainFrames(int32_t) override { return nullptr; }
    int32_t MainFramesCount() override { return 0; }
    TCustomMainFrame* LastWorkMainFrame() override { return fWork; }
    TCustomMainFrame* LastArchiveMainFrame() override { return nullptr; }

private:
    TCustomMainFrame* fWork;
};

// A restore point of aVisit: the sensor "S" with aData, the serial number.
IRestorePointPtr AddArchivePoint(const IVisitPtr& aVisit, const QString& aName, const TBytes& aData) {
    IRestorePointPtr point = aVisit->CreateRestorePointFile();
    point->SetName(aName);
    point->SetFirmwareID(QStringLiteral("ARC"));
    point->SetSysVars({QStringLiteral("SN=П-5")});
    TMemoryStream sensors;
    WriteRestoreSensors(sensors, {{QStringLiteral("S"), aData}});
    point->Storage()->SetStream(QStringLiteral("sensors"), new TMemoryStream(sensors.TakeBytes()), true);
    point->Save();
    return point;
}

// A client of the archive's client folder with one visit, the folder's
// database registered for the test.
struct TArchiveClient {
    TArchiveClient(TMainFrameTestHost& aHost, const QString& aClientID)
        : Storage(aHost.Folder() + QStringLiteral("/storage/")), Clients((QDir().mkpath(Storage), TClients::Create(Storage))),
          Scope(Clients), Client(Clients->NewClient(aClientID, QStringLiteral("A-17"), false)),
          Visit(Client->CreateVisit(EncodeDateTime(2024, 3, 5, 9, 0, 0, 0))) {}
    QString Storage;
    std::shared_ptr<TClients> Clients;
    TScopedGlobalService<IClients> Scope;
    IClientPtr Client;
    IVisitPtr Visit;
};

} // namespace

// The load panel: shown on the first activation with the work tab's
// client; the label follows the choice in the tree; "Загрузить" loads a
// restore point (its data, system variables and client) or a measurement,
// each clearing the other; the choice reopens with the loaded item
// selected. A point whose data is blank still loads, with a warning; one
// whose file is gone loads nothing.
TEST(ArchiveMainFrame, TheLoadPanelChoosesARestorePointOrAMeasurement) {
    TArchiveHost a;
    const TArchiveClient archive(a.Host, QStringLiteral("VIN-7"));
    const IClientPtr client = archive.Client;
    const IVisitPtr visit = archive.Visit;
    const IRestorePointPtr point = AddArchivePoint(visit, QStringLiteral("После настройки"), ArchiveWords({7, 8, 9}));
    const IRestorePointPtr blank = AddArchivePoint(visit, QStringLiteral("Пустая"), TBytes(6, 0xFF));
    const IDataFilePtr file = WriteMeasurementInto(*visit->DataFiles(), {});

    auto* work = a.Host.NewTab<TCustomMainFrame>();
    work->SetCurrentClient(client);
    TScopedGlobalService<IAppChilds> childs{std::make_shared<TWorkTabOnly>(work)};
    auto* tab = a.Host.NewTab<TArchiveMainFrame>(TArchiveOptions{.Timer = a.Timer});
    tab->Activate();
    ASSERT_TRUE(tab->PanelDialog()->isVisible());
    EXPECT_TRUE(tab->SelectClientAction()->isChecked());
    EXPECT_EQ(tab->SelectClientFrame()->SelectedClient(), client);
    EXPECT_EQ(tab->RepsBox()->title(), QStringLiteral(" Посещения клиента: VIN-7 "));

    tab->RestorePointsFrame()->SetSelectedRestorePoint(point);
    EXPECT_EQ(tab->LoadInfoLabel()->text(),
              QStringLiteral("Выбрана точка восстановления \"После настройки\" от ") + DateTimeToStr(point->ModifiedDateTime()));
    tab->LoadButton()->click();
    EXPECT_FALSE(tab->PanelDialog()->isVisible());
    ASSERT_TRUE(a.Host.WaitLoaded(*tab));
    EXPECT_EQ(tab->RestorePoint(), point);
    EXPECT_EQ(tab->CurrentClient(), client);
    EXPECT_EQ(static_cast<int>(tab->Parameters()->GetByName(QStringLiteral("P2"))->Data()->AsFloat()), 9);
    EXPECT_EQ(tab->SysVars()->FindByName(kSysVarSN)->Value(), QStringLiteral("П-5"));
    EXPECT_TRUE(tab->RestorePointInfoPanel()->isVisible());
    EXPECT_EQ(tab->RestorePointInfoEdit()->text(), QStringLiteral("После настройки"));
    EXPECT_FALSE(tab->DataFileInfoPanel()->isVisible());

    // The choice again: the loaded point is selected; then the measurement.
    tab->SelectClientAction()->trigger();
    ASSERT_TRUE(tab->PanelDialog()->isVisible());
    EXPECT_EQ(tab->RestorePointsFrame()->SelectedRestorePoint(), point);
    tab->RestorePointsFrame()->SetSelectedDataFile(tab->RestorePointsFrame()->SelectedClient()->Visits()->GetItems(0)->DataFiles()->GetItems(0));
    EXPECT_EQ(tab->LoadInfoLabel()->text(), QStringLiteral("Выбран график: Прогрев на холостом ходу"));
    tab->LoadButton()->click();
    ASSERT_TRUE(PumpUntil([&] { return !tab->FirmwareLoading() && !tab->RecordingLoading(); }));
    EXPECT_FALSE(tab->RestorePoint());
    ASSERT_TRUE(tab->DataFile());
    EXPECT_EQ(tab->DataFile()->FullFileName(), file->FullFileName());
    EXPECT_FALSE(tab->RestorePointInfoPanel()->isVisible());
    EXPECT_TRUE(tab->DataFileInfoPanel()->isVisible());
    EXPECT_EQ(tab->DataIndexInfoLabel()->text(), QStringLiteral("0 / 5"));

    // A blank point loads with a warning; a point without its file does not.
    const int messages = a.Host.Messages().Count();
    tab->SetRestorePoint(blank);
    ASSERT_TRUE(a.Host.WaitLoaded(*tab));
    ASSERT_EQ(a.Host.Messages().Count(), messages + 1);
    EXPECT_EQ(a.Host.Messages()[0].Caption, QStringLiteral("Ошибка данных"));
    EXPECT_EQ(a.Host.Messages()[0].Description, QStringLiteral("Восстановление данных из этой точки восстановления невозможно!"));
    EXPECT_EQ(static_cast<int>(tab->Parameters()->GetByName(QStringLiteral("P2"))->Data()->AsFloat()), 0xFFFF);
    // Data longer than its sensor is left out.
    a.Host.Log->Clear();
    tab->SetRestorePoint(AddArchivePoint(visit, QStringLiteral("Длинная"), ArchiveWords({1, 2, 3, 4})));
    ASSERT_TRUE(a.Host.WaitLoaded(*tab));
    EXPECT_EQ(a.Host.Log->Texts(etError),
              QStringList({QStringLiteral("[TArchiveMainFrame] Данные датчика \"S\" длиннее его данных: 8 байт при размере 6")}));
    EXPECT_EQ(static_cast<int>(tab->Parameters()->GetByName(QStringLiteral("P2"))->Data()->AsFloat()), 0);
    ASSERT_TRUE(QFile::remove(point->FullFileName()));
    tab->SetRestorePoint(point);
    EXPECT_FALSE(tab->FirmwareLoading());
    EXPECT_EQ(a.Host.Messages()[0].Description, QStringLiteral("Для данного клиента нет информации для восстановления!"));
    EXPECT_EQ(ExceptionText([&] {
                  tab->SetRestorePoint(nullptr);
                  tab->LoadRestorePoint();
              }),
              "Exception:Точка восстановления не определена!");

    // The load panel at the main window's size.
    tab->SelectClientAction()->trigger();
    ASSERT_TRUE(tab->PanelDialog()->isVisible());
    const QImage picture = tab->grab().toImage();
    SavePng(picture, PicturePath(QStringLiteral("archiveloadpanel.png")));
    const QRect panel = tab->PanelDialog()->contentsRect();
    EXPECT_EQ(tab->LoadButtonsPanel()->height(), panel.height() / 15);
    EXPECT_EQ(tab->LoadButton()->width(), panel.width() / 6);
    EXPECT_FALSE(tab->CloseButton()->isVisible());
    EXPECT_GE(tab->LoadInfoLabel()->width(), tab->LoadInfoLabel()->sizeHint().width()) << "the label whole";
    tab->SelectClientAction()->trigger();
    EXPECT_FALSE(tab->PanelDialog()->isVisible());
}

// A recording a crash left behind in a listed visit is folded back while
// the tab goes on: the tree shows it under way (a grey line under its
// visit), the window serves its events meanwhile, and when the fold ends
// the tree shows the recording and it is said that it came back.
TEST(ArchiveMainFrame, ARecordingFoldedBackShowsUnderWayWhileTheTabGoesOn) {
    TArchiveHost a;
    const TArchiveClient archive(a.Host, QStringLiteral("VIN-9"));
    const IClientPtr client = archive.Client;
    const IVisitPtr visit = archive.Visit;
    AddArchivePoint(visit, QStringLiteral("После настройки"), ArchiveWords({7, 8, 9}));
    WriteMeasurementInto(*visit->DataFiles(), {});
    {
        // An hour and a half of "S" four times a second, ended by a crash.
        auto history = std::make_shared<THistoryStream>();
        TRecordingJournalOptions options;
        options.DataFileName = visit->Folder() + QStringLiteral("0002.d");
        options.Items = {{QStringLiteral("S"), false, history, 0}};
        options.TimeMs = [] { return 5400000; };
        TRecordingJournal journal(options);
        for (int i = 0; i < 21600; ++i) {
            const TRecordValues v = ArchiveRecordAt(i);
            history->Append(i, ArchiveWords({v.T, v.A, v.B}));
        }
        ASSERT_TRUE(journal.StepNow());
    }
    THeldFolds folds;
    folds.Hold();
    auto* work = a.Host.NewTab<TCustomMainFrame>();
    work->SetCurrentClient(client);
    TScopedGlobalService<IAppChilds> childs{std::make_shared<TWorkTabOnly>(work)};
    auto* tab = a.Host.NewTab<TArchiveMainFrame>(TArchiveOptions{.Timer = a.Timer});
    // Listed anew, as a tab that lists the client for the first time.
    visit->FillDataFiles();
    tab->Activate();
    ASSERT_TRUE(tab->PanelDialog()->isVisible());
    QTreeWidget* tree = tab->RestorePointsFrame()->tvReps();
    const auto underWay = [&]() -> QTreeWidgetItem* {
        for (int v = 0; v < tree->topLevelItemCount(); ++v)
            for (int i = 0; i < tree->topLevelItem(v)->childCount(); ++i)
                if (tree->topLevelItem(v)->child(i)->text(0).startsWith(QStringLiteral("Восстанавливается запись")))
                    return tree->topLevelItem(v)->child(i);
        return nullptr;
    };
    ASSERT_TRUE(PumpUntil([&] { return folds.Count() == 1 && underWay(); }, kFoldWait));
    EXPECT_NE(folds.FoldThread(), std::this_thread::get_id());
    QTreeWidgetItem* line = underWay();
    EXPECT_EQ(line->text(0), QStringLiteral("Восстанавливается запись по журналу «0002.d.journal» (0,2 МБ)…"));
    EXPECT_TRUE(line->font(0).italic());
    EXPECT_EQ(line->foreground(0).color(), QColor(0x60, 0x60, 0x60));
    EXPECT_EQ(tab->RestorePointsFrame()->SelectedClient()->Visits()->GetItems(0)->DataFiles()->Count(), 1);
    // The window goes on meanwhile.
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    ASSERT_TRUE(PumpUntil([&] { return fired; }, kFoldWait));
    tree->expandAll();
    PumpFor(50);
    const QImage picture = tab->grab().toImage();
    SavePng(picture, PicturePath(QStringLiteral("archivefolding.png")));
    EXPECT_EQ(picture.size(), QSize(1280, 800));
    line = underWay();
    ASSERT_TRUE(line);
    const QRect lineRect = tree->visualItemRect(line);
    EXPECT_TRUE(tree->viewport()->rect().contains(lineRect));
    EXPECT_GE(lineRect.width(), tree->fontMetrics().horizontalAdvance(line->text(0))) << "the line whole";

    folds.LetGo();
    ASSERT_TRUE(WaitFoldsIdle());
    EXPECT_FALSE(underWay());
    const std::shared_ptr<IDataFiles> files = tab->RestorePointsFrame()->SelectedClient()->Visits()->GetItems(0)->DataFiles();
    ASSERT_EQ(files->Count(), 2);
    EXPECT_EQ(files->GetItems(1)->TotalCount(), 21600);
    EXPECT_TRUE(a.Host.Log->Contains(QStringLiteral("Запись восстановлена: Запись «0002» (клиент VIN-9, посещение 2024-03-05)")));
}

// The main-tab base over the test services: a package written by the
// program's saver loaded into a dashboard, its customisation kept across a
// save and a load of the desktop, factory defaults, the questions before
// closing and replacing a package, and packages that fail to load.

#include "shell/custommainframe.h"

#include "controls/gfxpanelex.h"
#include "controls/infoframe.h"
#include "foundation/ui/colors.h"
#include "indicators/framework/indicatorcontrol.h"
#include "indicators/library/simpleparamindicator.h"
#include "orn/firmware/collection.h"
#include "orn/firmware/storage.h"
#include "orn/firmware/ui/firmwareselectdialog.h"
#include "orn/model/sensor.h"
#include "testing/mainframetesting.h"
#include "testing/paramindicatortesting.h"
#include "testing/pictures.h"
#include "testing/qstringprint.h"
#include "testing/qtprint.h"
#include "testing/screentexts.h"
#include "testing/testbytes.h"
#include "testing/testfont.h"
#include "testing/widgetinput.h"

#include <QFile>
#include <QListWidget>
#include <QLabel>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace dunel;

namespace {

// A tab whose composition root a test may look at.
class TOpenFrame : public TCustomMainFrame {
public:
    using TCustomMainFrame::TCustomMainFrame;
    using TCustomMainFrame::Services;
};

const QString kFont = QString::fromLatin1(kTestFontFamily);

IFirmwarePtr Package(const QString& aID, const TDashboardFixture& aSpec = {}) { return MakeDashboardFirmware(aID, aSpec, kFont); }

// The bytes of the fixture's sensor "S": one little-endian word per number.
void SetNumbers(TCustomMainFrame& aTab, std::initializer_list<int> aValues) {
    TBytes bytes;
    for (const int value : aValues) {
        bytes.push_back(static_cast<uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<uint8_t>(value >> 8));
    }
    aTab.Sensors()->FindByName(QStringLiteral("S"))->UpdateData(bytes);
}

// A package of two numbers and two displays, beside the default one.
const TDashboardFixture kSmall{.Numbers = 2, .Rules = 0, .Displays = 2, .Columns = 2};

// A new tab of the host with the package aID loaded; null when it failed.
TCustomMainFrame* LoadedTab(TMainFrameTestHost& aHost, const QString& aID) {
    auto* tab = aHost.NewTab();
    tab->FirmwareLoadEx(aID);
    return aHost.WaitLoaded(*tab) && tab->ModInitialized() ? tab : nullptr;
}

QString IndicatorNames(TCustomMainFrame& aTab) {
    QStringList names;
    for (const IIndicatorPtr& indicator : aTab.IndicatorsList()->ToArray()) names << indicator->IndicatorName();
    return names.join(u' ');
}

QStringList MessageTexts(const TMainFrameTestHost& aHost) {
    QStringList texts;
    // Newest first, as the window keeps them.
    for (int i = 0; i < aHost.Messages().Count(); ++i)
        texts << aHost.Messages()[i].Caption + QStringLiteral(": ") + aHost.Messages()[i].Description;
    return texts;
}

} // namespace

// The package named in the tab's desktop node loads on the first
// activation, in a pool task under the waiting window, into a dashboard:
// services in their order, lists, a formula naming a later parameter, the
// caption, and the picture (top bar, warning bar, dashboard).
TEST(MainFrame, LoadsThePackageOfItsDesktopNodeIntoADashboard) {
    TMainFrameTestHost host;
    host.AddPackage(Package(QStringLiteral("FW1")));
    auto* tab = host.NewTab<TOpenFrame>();
    EXPECT_EQ(tab->Caption(), QStringLiteral("(прошивка не выбрана)"));
    EXPECT_EQ(tab->Services().Order(),
              QStringList({"IIndicatorsContainer", "IIndicatorsList", "IDataIndexProvider", "IHistoryEnabled", "IDevMode",
                           "IFirmwareModified", "IWorkMode", "ISysVars", "IIndicatorStylesHolder", "ISensorsList",
                           "IParametersList", "IShowEvents", "IRules", "IFirmware", "IOrnVars", "IMediaLib", "IModConsts"}));

    tab->SetLoadDesktopNode(ParseXmlNode(QStringLiteral(R"(<frame><firmware id="FW1"/></frame>)")));
    EXPECT_EQ(tab->Caption(), QStringLiteral("FW1")); // the desktop's caption before the package is there
    EXPECT_FALSE(tab->Firmware());
    tab->Activate();
    ASSERT_TRUE(host.WaitLoaded(*tab));
    ASSERT_TRUE(tab->ModInitialized());
    EXPECT_EQ(host.Waiting()->Starts(), 1);
    EXPECT_EQ(host.Waiting()->Caption(), QStringLiteral("Загрузка прошивки"));
    EXPECT_EQ(host.Waiting()->ProgressSteps(), QStringList({"0/3", "1/3", "2/3"}));
    EXPECT_EQ(tab->Firmware()->Props()->ID(), QStringLiteral("FW1"));
    EXPECT_EQ(tab->SysVars()->FindByName(kSysVarFirmwareID)->Value(), QStringLiteral("FW1"));
    EXPECT_EQ(tab->FirmwareButton()->text(), QStringLiteral("FW1"));
    EXPECT_EQ(tab->Sensors()->Count(), 1);
    EXPECT_EQ(tab->Parameters()->Count(), 5);
    EXPECT_EQ(tab->OrnRules()->RuleItems()->Count(), 1);
    EXPECT_EQ(IndicatorNames(*tab), QStringLiteral("root v0 v1 v2 v3 sum"));
    EXPECT_EQ(host.Log->Texts(etError), QStringList());

    // "Сумма" comes before "P1" in the package and still follows it.
    SetNumbers(*tab, {5, 20, 3, 4});
    const IParameterPtr sum = tab->Parameters()->GetByName(QStringLiteral("Сумма"));
    EXPECT_DOUBLE_EQ(sum->Data()->AsFloat(), 25);
    TCodesOf<IParameter> sumCodes(sum->Events());
    const auto sensor = std::dynamic_pointer_cast<TSensor>(tab->Sensors()->FindByName(QStringLiteral("S")));
    sensor->UpdateDataPart({{TDataPart(2, 2), H("1E 00")}});
    EXPECT_EQ(sumCodes.Codes, std::vector<int32_t>{EVENT_CODE_CHANGE});
    EXPECT_EQ(tab->OrnRules()->RuleItems()->GetItems(0)->CheckResult(), crFalse);

    tab->ShowWarn(QStringLiteral("Нет связи с блоком"));
    const IIndicatorPtr v0 = tab->IndicatorsList()->FindByName(QStringLiteral("v0"));
    const IIndicatorPtr total = tab->IndicatorsList()->FindByName(QStringLiteral("sum"));
    ASSERT_TRUE(PumpUntil([&] {
        auto* display = dynamic_cast<TSimpleParamIndicator*>(total->GetControl());
        return display && display->Parameter() && display->Parameter()->Data()->AsFloat() == 35;
    }));
    QCoreApplication::processEvents();
    const QImage picture = tab->grab().toImage();
    SavePng(picture, PicturePath(QStringLiteral("mainframe_dashboard.png")));

    // Geometry: the top bar over the body, the warning bar over the
    // dashboard, the dashboard in cells of 320 x 382.
    EXPECT_EQ(tab->TopBar()->geometry(), QRect(0, 0, 1280, 36));
    EXPECT_EQ(tab->Body()->geometry(), QRect(0, 36, 1280, 764));
    EXPECT_EQ(tab->RootPanel()->GetControl()->geometry(), QRect(0, 0, 1280, 764));
    EXPECT_EQ(tab->WarnBar()->geometry(), QRect(0, 0, 1280, 46));
    EXPECT_EQ(v0->GetControl()->geometry(), QRect(0, 0, 320, 382));
    EXPECT_EQ(total->GetControl()->geometry(), QRect(0, 382, 320, 382));
    // Nothing cut: the package's name fits its button, the label its text.
    EXPECT_GE(tab->FirmwareButton()->width(), tab->FirmwareButton()->sizeHint().width());
    EXPECT_GE(tab->ToolBar()->width(), tab->ToolBar()->sizeHint().width());
    EXPECT_EQ(tab->DataIndexInfoLabel()->text(), QStringLiteral("- / -"));
    EXPECT_GE(tab->DataIndexInfoLabel()->width(), tab->DataIndexInfoLabel()->sizeHint().width());

    // Pixels: the warning bar's red, a display's white inside its grey
    // frame, the panel's own colour in an empty cell.
    const QColor warn = picture.pixelColor(600, 36 + 40);
    EXPECT_GT(warn.red(), 150);
    EXPECT_LT(warn.green() + warn.blue(), 40);
    EXPECT_EQ(PixelAt(picture, 20, 36 + 360), clWhite);
    EXPECT_EQ(PixelAt(picture, 20, 36 + 600), clWhite);
    EXPECT_EQ(PixelAt(picture, 700, 36 + 600), QColorToTColor(QColor(QString::fromLatin1(kDashboardRootColor))));
    EXPECT_EQ(PixelAt(picture, 3, 36 + 200), QColorToTColor(QColor(0x99, 0x99, 0x99)));

    // The data index: its variable at once, the label on the main thread.
    tab->DataIndex()->NewCount(3);
    EXPECT_EQ(tab->DataIndexInfoLabel()->text(), QStringLiteral("2 / 2"));
    std::thread([&] { tab->DataIndex()->SetCurrent(1); }).join();
    EXPECT_EQ(tab->SysVars()->FindByName(kSysVarDataIndex)->Value(), QStringLiteral("1"));
    EXPECT_TRUE(PumpUntil([&] { return tab->DataIndexInfoLabel()->text() == QStringLiteral("1 / 2"); }));
    // Records made on another thread (two changes each) while the main
    // thread is busy: one step shows the newest (soon: it follows records at
    // a few steps a second).
    MainThread().ProcessPending();
    std::thread([&] {
        for (int i = 0; i < 5; ++i) {
            tab->DataIndex()->BeginAppend();
            tab->DataIndex()->EndAppend();
        }
    }).join();
    EXPECT_EQ(MainThread().ProcessPending(), 1);
    EXPECT_TRUE(PumpUntil([&] { return tab->DataIndexInfoLabel()->text() == QStringLiteral("7 / 7"); }));
    // What the main thread changes is shown at once.
    tab->DataIndex()->SetCurrent(2);
    EXPECT_EQ(tab->DataIndexInfoLabel()->text(), QStringLiteral("2 / 7"));
}

// What a user customises is kept in the desktop under the package, the user
// and the configuration, never in the package; it comes back from the
// desktop file in a new tab, and another user sees the package's own.
TEST(MainFrame, TheUsersCustomisationSurvivesASaveAndALoadOfTheDesktop) {
    TMainFrameTestHost host;
    host.AddPackage(Package(QStringLiteral("FW1")));
    const auto hintOf = [](TCustomMainFrame& aTab, const char* aName) {
        return aTab.IndicatorsList()->FindByName(QString::fromLatin1(aName))->Props()->FindPropertyByFullName(QStringLiteral("c\\Hint"));
    };
    auto* first = LoadedTab(host, QStringLiteral("FW1"));
    ASSERT_TRUE(first);
    const ICustomXMLPropertyPtr hint = hintOf(*first, "v1");
    ASSERT_TRUE(hint->CanCustomize());
    hint->SetCustomizeMode(true);
    hint->SetValue(QStringLiteral("моя подсказка"));
    hint->SetCustomizeMode(false);
    EXPECT_TRUE(first->QueryClose());
    EXPECT_EQ(host.Questions, QStringList()); // nothing of the package was changed

    const auto desktop = host.Desktop();
    desktop->SetSaver(std::make_shared<TDesktopFileSaver>(DesktopFileName(), 1));
    desktop->Save(true);
    desktop->WaitForSave();
    desktop->GetCustomizeRootXMLNode()->ChildNodes()->Clear(); // only the file keeps it now
    desktop->Load(std::make_shared<TDesktopFileLoader>(DesktopFileName()));
    const ILyxXmlNodePtr root = desktop->GetCustomizeRootXMLNode();
    EXPECT_TRUE(root->HasChildNode(QStringLiteral("mFW1")));
    EXPECT_TRUE(root->HasChildNode(QStringLiteral("__def")));

    auto* second = LoadedTab(host, QStringLiteral("FW1"));
    ASSERT_TRUE(second);
    EXPECT_EQ(hintOf(*second, "v1")->AsString(), QStringLiteral("моя подсказка"));
    EXPECT_EQ(hintOf(*second, "v2")->AsString(), QStringLiteral("P2"));
    // The package's own element is untouched.
    const ILyxXmlNodePtr element = second->IndicatorsList()->FindByName(QStringLiteral("v1"))->XML();
    EXPECT_TRUE(OneLineXml(element).contains(QStringLiteral("<v>P1</v>"))) << OneLineXml(element).toStdString();
    EXPECT_FALSE(OneLineXml(element).contains(QStringLiteral("моя")));

    second->UpdateUserConfig(QStringLiteral("другой"), QString());
    EXPECT_EQ(hintOf(*second, "v1")->AsString(), QStringLiteral("P1"));
    second->UpdateUserConfig(host.UserName, QString());
    EXPECT_EQ(hintOf(*second, "v1")->AsString(), QStringLiteral("моя подсказка"));
}

// Factory defaults go to every parameter whose value differs from its
// default; "for the current page" only to those an indicator in view
// shows. A parameter that fails is reported alone, the others are written,
// and the run is not reported as a success.
TEST(MainFrame, FactoryDefaultsAreWrittenWhereTheyDiffer) {
    TMainFrameTestHost host;
    host.AddPackage(Package(QStringLiteral("FW1")));
    auto* tab = LoadedTab(host, QStringLiteral("FW1"));
    ASSERT_TRUE(tab);
    SetNumbers(*tab, {1, 2, 3, 4}); // the package's numbers hold their defaults

    const auto sensorOf = [&](const char* aName) {
        auto sensor = std::dynamic_pointer_cast<TRecordingSensor>(TRecordingSensor::Class().Create(tab->Sensors(), QString::fromLatin1(aName)));
        sensor->SetDataSize(8);
        return sensor;
    };
    const auto good = sensorOf("Good");
    const auto bad = sensorOf("Bad");
    bad->FailWrites(QStringLiteral("Нет ответа"));
    const auto number = [&](const char* aName, const ISensorPtr& aSensor, int aStart, const char* aDefault) {
        auto parameter = std::dynamic_pointer_cast<TCardinalParameter>(TCardinalParameter::Class().Create(tab->Parameters(), QString::fromLatin1(aName)));
        parameter->SetSensorEx(aSensor, TDataPart(aStart, 2));
        if (aDefault) {
            parameter->SetDefaultValue(QString::fromLatin1(aDefault));
            parameter->SetDefaultValueSet(true);
        }
    };
    number("Shown", good, 0, "7");
    number("Hidden", good, 2, "9");
    number("Same", good, 4, "0");
    number("None", good, 6, nullptr);
    number("Failing", bad, 0, "3");
    // "Shown" is on the dashboard; "Hidden" and "Failing" on a panel out of view.
    QWidget outOfView(tab->Body());
    outOfView.hide();
    const auto display = [&](QWidget* aParent, const char* aParameter, const QString& aCell) {
        const IIndicatorPtr indicator = tab->Container()->AddControl(
            aParent, TSimpleParamIndicator::Class(),
            ParseXmlNode(QStringLiteral(R"(<c %1 s="3"><prs><p n="p"><v>%2</v></p></prs></c>)").arg(aCell, QString::fromLatin1(aParameter))));
        indicator->LoadComplete();
        indicator->Init();
    };
    display(tab->RootPanel()->GetControl(), "Shown", QStringLiteral(R"(x="1" y="1" xw="1" yh="1")"));
    display(&outOfView, "Hidden", {});
    display(&outOfView, "Failing", {});

    tab->SetParametersDefaults(true);
    EXPECT_EQ(good->Written(), QStringList({"0 (2)=07 00"}));
    EXPECT_EQ(MessageTexts(host).value(0), QStringLiteral("Успешно: Установка значений по-умолчанию успешно завершена"));
    const int successes = host.Log->Count(QStringLiteral("успешно завершена"));

    tab->SetParametersDefaults(false);
    EXPECT_EQ(good->Written(), QStringList({"0 (2)=07 00", "2 (2)=09 00"}));
    EXPECT_EQ(MessageTexts(host).mid(0, 2),
              QStringList({"Внимание: Установка значений по-умолчанию завершена с ошибками: 1", "Failing: Нет ответа"}));
    EXPECT_EQ(tab->WorkMode()->Current(), wmNone); // back to the tab's own mode
    EXPECT_EQ(host.Log->Count(QStringLiteral("успешно завершена")), successes);
    EXPECT_TRUE(host.Log->Contains(QStringLiteral("Установка значений по-умолчанию (только видимые)")));

    // Every value holds its default (as the controller answers a write):
    // nothing to write, and that is a success.
    good->UpdateDataPart({{TDataPart::Empty(), H("07 00 09 00 00 00 00 00")}});
    bad->UpdateDataPart({{TDataPart::Empty(), H("03 00 00 00 00 00 00 00")}});
    tab->SetParametersDefaults(false);
    EXPECT_EQ(good->Written().size(), 2);
    EXPECT_EQ(MessageTexts(host).value(0), QStringLiteral("Успешно: Установка значений по-умолчанию успешно завершена"));
}

// The record counter is read whole however long the recording grows and
// however many buttons the tool bar holds: the tool bar gives way (what
// does not fit goes behind its extension button), never the counter.
TEST(MainFrame, TheRecordCounterIsReadWhole) {
    TMainFrameTestHost host;
    auto* tab = host.NewTab();
    for (int i = 0; i < 16; ++i) tab->ToolBar()->addAction(QStringLiteral("Команда %1").arg(i));
    tab->resize(900, 600);
    QLabel* counter = tab->DataIndexInfoLabel();
    for (const int count : {12, 179, 178001, 3}) {
        SCOPED_TRACE(count);
        tab->DataIndex()->NewCount(count);
        tab->DataIndex()->SetCurrent(count / 3);
        ASSERT_TRUE(PumpUntil([&] { return counter->text() == QStringLiteral("%1 / %2").arg(count / 3).arg(count - 1); }));
        QCoreApplication::processEvents();
        EXPECT_GE(counter->width(), counter->sizeHint().width()) << counter->text().toStdString();
        EXPECT_LE(tab->ToolBar()->geometry().right(), counter->mapTo(tab->TopBar(), QPoint(0, 0)).x());
    }
    // With room again the tool bar shows all of its buttons.
    tab->resize(2600, 600);
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->ToolBar()->width(), tab->ToolBar()->sizeHint().width());
}

// "Режим разработчика" cannot be switched on here; it says so rather than
// doing nothing.
TEST(MainFrame, TheDeveloperModeCommandSaysWhyItIsNotThere) {
    TMainFrameTestHost host;
    auto* tab = host.NewTab();
    tab->Actions().actDevMode->trigger();
    EXPECT_EQ(MessageTexts(host), QStringList{"Режим разработчика: Режим разработчика в этой версии программы недоступен: "
                                              "панели индикаторов, стили и правила входят в пакет прошивки и правятся в "
                                              "его исходных файлах."});
    EXPECT_FALSE(tab->DevMode()->Value());
}

// A tab with unsaved changes of its package asks before it closes: Cancel
// keeps it, No drops the changes, Yes saves the package's file first. A tab
// that closes keeps the user's customisation.
TEST(MainFrame, ClosingWithUnsavedChangesAsksFirst) {
    struct Case {
        QMessageBox::StandardButton Answer;
        bool Closes;
        const char* DefaultInFile;
    };
    for (const Case& c : {Case{QMessageBox::Cancel, false, "1"}, Case{QMessageBox::No, true, "1"}, Case{QMessageBox::Yes, true, "42"}}) {
        SCOPED_TRACE(c.Answer);
        TMainFrameTestHost host;
        const QString file = host.AddPackage(Package(QStringLiteral("FW1")));
        auto* tab = LoadedTab(host, QStringLiteral("FW1"));
        ASSERT_TRUE(tab);
        EXPECT_TRUE(tab->CanClose()); // nothing changed yet: nothing asked
        EXPECT_EQ(host.Questions, QStringList());

        tab->Parameters()->GetByName(QStringLiteral("P0"))->SetDefaultValue(QStringLiteral("42"));
        tab->FirmwareModified()->SetValue(true);
        EXPECT_EQ(tab->Caption(), QStringLiteral("FW1*"));
        bool closed = false;
        tab->SetOnClose([&closed] { closed = true; });
        host.Answers = {c.Answer};
        EXPECT_EQ(tab->QueryClose(), c.Closes);
        EXPECT_EQ(host.Questions, QStringList({"Есть несохраненные изменения, сохранить?"}));
        EXPECT_EQ(closed, c.Closes);
        EXPECT_EQ(tab->Closing(), c.Closes);
        EXPECT_EQ(host.Desktop()->GetCustomizeRootXMLNode()->HasChildNode(QStringLiteral("__def")), c.Closes);

        const auto fromFile = std::make_shared<TFirmware>();
        NewFirmwareLoader(3, file)->Load(fromFile);
        const ILyxXmlNodePtr p0 = fromFile->WorkXML()->ChildNodes()->GetItems(QStringLiteral("Parameters"))->ChildNodes()->Get(1);
        EXPECT_EQ(p0->GetAttrs(QStringLiteral("dv")), QString::fromLatin1(c.DefaultInFile));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Another package replaces one with unsaved changes only after the same
// question: Cancel keeps the open package, No opens the new one.
TEST(MainFrame, ReplacingAChangedPackageAsksFirst) {
    TMainFrameTestHost host;
    host.AddPackage(Package(QStringLiteral("FW1")));
    host.AddPackage(Package(QStringLiteral("FW2"), kSmall));
    auto* tab = LoadedTab(host, QStringLiteral("FW1"));
    ASSERT_TRUE(tab);
    tab->FirmwareModified()->SetValue(true);

    // The caller hears of a load only when the package it asked for opened.
    int done = 0;
    host.Answers = {QMessageBox::Cancel};
    tab->FirmwareLoadEx(QStringLiteral("FW2"), [&] { ++done; });
    ASSERT_TRUE(host.WaitLoaded(*tab));
    EXPECT_EQ(done, 0) << "the user kept the open package";
    EXPECT_EQ(host.Questions, QStringList({"Есть несохраненные изменения, сохранить?"}));
    EXPECT_EQ(tab->Firmware()->Props()->ID(), QStringLiteral("FW1"));
    EXPECT_TRUE(tab->FirmwareModified()->Value());
    EXPECT_EQ(IndicatorNames(*tab), QStringLiteral("root v0 v1 v2 v3 sum"));

    host.Answers = {QMessageBox::No};
    tab->FirmwareLoadEx(QStringLiteral("FW2"), [&] { ++done; });
    ASSERT_TRUE(host.WaitLoaded(*tab));
    EXPECT_EQ(done, 1);
    EXPECT_EQ(host.Questions.size(), 2);
    EXPECT_EQ(tab->Firmware()->Props()->ID(), QStringLiteral("FW2"));
    EXPECT_FALSE(tab->FirmwareModified()->Value());
    EXPECT_EQ(tab->Caption(), QStringLiteral("FW2"));
    EXPECT_EQ(IndicatorNames(*tab), QStringLiteral("root v0 v1 sum"));
    EXPECT_EQ(tab->Parameters()->Count(), 3);
}

// A package that is not in the collection, whose file is damaged, or whose
// dashboard cannot be built leaves the tab without a package; the error is
// shown in the tab and in the message window and handed to the caller, and
// the tab loads the next package as usual.
TEST(MainFrame, APackageThatFailsToLoadLeavesTheTabEmpty) {
    TMainFrameTestHost host;
    host.AddPackage(Package(QStringLiteral("FW1")));
    const QString broken = host.AddPackage(Package(QStringLiteral("BROKEN")));
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.resize(file.size() * 2 / 3);
    }
    // A grid of more columns than any screen has pixels.
    host.AddPackage(Package(QStringLiteral("HUGE"), {.Columns = 2000000000}));

    struct Case {
        const char* ID;
        int32_t Code;
        const char* Text; // the beginning of the message
    };
    const Case cases[] = {
        {"NOPE", 404, "Прошивка \"NOPE\" не найдена!"},
        {"BROKEN", 500, ""},
        {"HUGE", 500, "Панель \"root\": столбцов 2000000000, больше допустимых 8192"},
    };
    auto* tab = host.NewTab();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ID);
        int32_t code = 0;
        QString text;
        bool done = false;
        tab->FirmwareLoadEx(
            QString::fromLatin1(c.ID), [&done] { done = true; },
            [&](int32_t aCode, const QString& aText) {
                code = aCode;
                text = aText;
            });
        ASSERT_TRUE(host.WaitLoaded(*tab));
        EXPECT_FALSE(done);
        EXPECT_EQ(code, c.Code);
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.Text))) << text.toStdString();
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(tab->Firmware());
        EXPECT_FALSE(tab->ModInitialized());
        EXPECT_EQ(tab->Caption(), QStringLiteral("(прошивка не выбрана)"));
        EXPECT_EQ(tab->IndicatorsList()->Count(), 1); // an empty root panel
        EXPECT_EQ(tab->Parameters()->Count(), 0);
        EXPECT_TRUE(tab->PanelDialog()->isVisible());
        EXPECT_EQ(tab->InfoFrame()->LabelInfo()->text(), text);
        EXPECT_EQ(MessageTexts(host).value(0), QStringLiteral("Ошибка загрузки прошивки: ") + text);
        EXPECT_EQ(tab->SysVars()->FindByName(kSysVarFirmwareID)->Value(), QString());
    }
    EXPECT_EQ(host.Waiting()->Starts(), 3);

    bool done = false;
    tab->FirmwareLoadEx(QStringLiteral("FW1"), [&done] { done = true; });
    ASSERT_TRUE(host.WaitLoaded(*tab));
    EXPECT_TRUE(done);
    EXPECT_TRUE(tab->ModInitialized());
    EXPECT_FALSE(tab->PanelDialog()->isVisible());
}

// A package the desktop names but the collection lacks today (a folder not
// mounted yet) stays named: the next save keeps it for the next start.
TEST(MainFrame, ThePackageTheDesktopNamesSurvivesAFailedLoad) {
    TMainFrameTestHost host;
    auto* tab = host.NewTab<TCustomMainFrame>();
    tab->SetLoadDesktopNode(ParseXmlNode(QStringLiteral(R"(<frame><firmware id="GONE"/></frame>)")));
    tab->Activate();
    ASSERT_TRUE(host.WaitLoaded(*tab));
    EXPECT_FALSE(tab->Firmware());
    const ILyxXmlNodePtr saved = ParseXmlNode(QStringLiteral("<frame/>"));
    tab->DesktopSave(saved);
    EXPECT_EQ(saved->ChildNodes()->GetItems(QStringLiteral("firmware"))->GetAttrs(QStringLiteral("id")), QStringLiteral("GONE"));
}

// Page navigation moves the innermost page control shown, then the nearest
// page control around it that has a page in that direction.
TEST(MainFrame, PagesTurnInsideOutAndBack) {
    TMainFrameTestHost host;
    const IFirmwarePtr package = Package(QStringLiteral("PAGES"));
    const QString grid = QStringLiteral(R"(<prs><p n="grid"><p n="c"><v>1</v></p><p n="r"><v>1</v></p></p></prs>)");
    SetFixtureSection(package->VisualXML(), QStringLiteral("RootPanel"),
                      QStringLiteral(R"(<RootPanel n="root">)") + grid +
                          QStringLiteral(R"(<Controls><c cn="TDunelPageControl" n="outer" x="0" y="0" xw="1" yh="1"><Tabs><t n="o1">)") + grid +
                          QStringLiteral(R"(<Controls><c cn="TDunelPageControl" n="inner" x="0" y="0" xw="1" yh="1"><Tabs>)") +
                          QStringLiteral(R"(<t n="i1">)") + grid + QStringLiteral(R"(</t><t n="i2">)") + grid +
                          QStringLiteral(R"(</t></Tabs></c></Controls></t><t n="o2">)") + grid +
                          QStringLiteral("</t></Tabs></c></Controls></RootPanel>"));
    host.AddPackage(package);
    auto* tab = LoadedTab(host, QStringLiteral("PAGES"));
    ASSERT_TRUE(tab);
    const auto pages = [&](const char* aName) {
        return dynamic_cast<IPageControlIndicator*>(tab->IndicatorsList()->FindByName(QString::fromLatin1(aName))->GetControl());
    };
    IPageControlIndicator* outer = pages("outer");
    IPageControlIndicator* inner = pages("inner");
    ASSERT_TRUE(outer && inner);
    const auto state = [&] { return QStringLiteral("%1 %2").arg(outer->ActivePageIndex()).arg(inner->ActivePageIndex()); };
    EXPECT_EQ(state(), QStringLiteral("0 0"));
    EXPECT_EQ(tab->CurrentPageControl(), inner);
    QStringList steps;
    for (const bool next : {true, true, true, false, false, false}) {
        if (next) tab->NextPage();
        else tab->PrevPage();
        steps << state();
    }
    EXPECT_EQ(steps, QStringList({"0 1", "1 1", "1 1", "0 1", "0 0", "0 0"}));
}

// The warning bar: its height follows the lines of its text, its gradient
// the kind; the same text again changes nothing; a click hides it and the
// text stays; it is as wide as the tab.
TEST(MainFrame, TheWarningBarShowsInfoAndWarnings) {
    TMainFrameTestHost host;
    auto* tab = host.NewTab();
    struct Case {
        bool Warn;
        const char* Text;
        bool Waiting;
        int Height;
        TColor Start, End;
    };
    const Case cases[] = {
        {false, "Поиск блока", false, 46, 0, 0x008000},
        {false, "Поиск блока\rПорт ttyUSB0", true, 66, 0, 0x996600},
        {true, "Нет связи с блоком", true, 46, 0x000080, 0x0000FF},
        // Too long for the bar's two lines at 1280 px: it wraps and the bar grows (-1).
        {true, "Нет связи с блоком: кабель блока не подключён к компьютеру или подключён к другому порту, или блок выключен. "
               "Проверьте кабель и питание блока, затем выберите порт командой \"Подключиться к блоку...\" в меню вкладки. "
               "Если блок подключён через переходник USB, проверьте, что переходник виден системе и что его порт не занят "
               "другой программой; после этого подключитесь к блоку снова, и программа продолжит работу с того места, где "
               "связь прервалась.",
         false, -1, 0x000080, 0x0000FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        if (c.Warn) tab->ShowWarn(QString::fromUtf8(c.Text), c.Waiting);
        else tab->ShowInfo(QString::fromUtf8(c.Text), c.Waiting);
        EXPECT_TRUE(tab->WarnBar()->isVisible());
        if (c.Height > 0) EXPECT_EQ(tab->WarnBar()->geometry(), QRect(0, 0, 1280, c.Height));
        else EXPECT_GT(tab->WarnBar()->height(), 46);
        EXPECT_EQ(tab->WarnBar()->GradientStart(), c.Start);
        EXPECT_EQ(tab->WarnBar()->GradientEnd(), c.End);
        // Its lines as lines, every word of them on the bar.
        EXPECT_EQ(tab->LabelWarn()->text(), QString::fromUtf8(c.Text).replace(u'\r', u'\n'));
        EXPECT_TRUE(ShownWhole(tab->LabelWarn()));
    }
    SavePng(tab->grab().toImage(), PicturePath(QStringLiteral("mainframe_warning_bar.png")));
    tab->ShowWarn(QStringLiteral("Нет связи с блоком"), true);
    const TDateTime shown = tab->LastWarnTime();
    tab->ShowWarn(QStringLiteral("Нет связи с блоком"));
    EXPECT_EQ(tab->LastWarnTime(), shown);

    tab->resize(1000, 700);
    EXPECT_EQ(tab->WarnBar()->width(), 1000);
    MouseClick(tab->LabelHideWarn(), QPoint(5, 5));
    EXPECT_FALSE(tab->WarnBar()->isVisible());
    EXPECT_EQ(tab->LabelWarn()->text(), QStringLiteral("Нет связи с блоком"));
    tab->HideWarn(true);
    EXPECT_EQ(tab->LabelWarn()->text(), QString());
}

// A tab that goes while its package is still being read: the result finds
// no tab and does nothing, the waiting window still ends. A tab with a
// package goes without a complaint (its indicators before its services).
TEST(MainFrame, ATabMayGoWhileItsPackageLoads) {
    TMainFrameTestHost host;
    host.AddPackage(Package(QStringLiteral("FW1")));
    auto* closing = host.NewTab();
    bool called = false;
    closing->FirmwareLoadEx(QStringLiteral("FW1"), [&called] { called = true; }, [&called](int32_t, const QString&) { called = true; });
    closing->Close(); // the result can only arrive once the main thread is pumped
    auto* deleted = host.NewTab();
    deleted->FirmwareLoadEx(QStringLiteral("FW1"), [&called] { called = true; });
    delete deleted;
    EXPECT_TRUE(PumpUntil([&] { return host.Waiting()->Starts() == 2 && host.Waiting()->Stops() == 2; }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(called);

    auto* loaded = LoadedTab(host, QStringLiteral("FW1"));
    ASSERT_TRUE(loaded);
    host.Log->Clear();
    delete loaded;
    EXPECT_EQ(host.Log->Texts(etError), QStringList());
    EXPECT_EQ(host.Log->Texts(etWarning), QStringList());
}

// A scan of the firmware folder held at its start until the test lets it
// go (its cache loader waits), so a load can be asked for while it runs.
class THeldScan {
public:
    explicit THeldScan(TMainFrameTestHost& aHost) : fCollection(aHost.Collection()), fLoader(fCollection->Loader()) {
        fCollection->SetLoader(std::make_shared<TLoader>(fLoader, fRelease.get_future().share()));
        fCollection->Scan(FirmwarePath());
    }
    ~THeldScan() {
        Release();
        // The held scan ends before the loader is given back; a scan begun
        // here would read whichever loader the next holder puts in and wait
        // on its release for good.
        PumpUntil([this] { return !fCollection->ScanInProgress(); }, 120000);
        fCollection->SetLoader(fLoader);
    }
    void Release() {
        if (!fReleased) fRelease.set_value();
        fReleased = true;
    }
    int Subscriptions() { return fCollection->Events()->Subscriptions()->Count(); }

private:
    class TLoader final : public ILoader<IFirmwareCollection> {
    public:
        TLoader(std::shared_ptr<ILoader<IFirmwareCollection>> aLoader, std::shared_future<void> aRelease)
            : fLoader(std::move(aLoader)), fRelease(std::move(aRelease)) {}
        void Load(const IFirmwareCollectionPtr& aCollection) override {
            fRelease.wait();
            fLoader->Load(aCollection);
        }

    private:
        std::shared_ptr<ILoader<IFirmwareCollection>> fLoader;
        std::shared_future<void> fRelease;
    };

    std::shared_ptr<IFirmwareCollection> fCollection;
    std::shared_ptr<ILoader<IFirmwareCollection>> fLoader;
    std::promise<void> fRelease;
    bool fReleased = false;
};

// A load asked for while the firmware folder is scanned waits for the
// scan's end itself (it listens for it, nothing polls), then opens the
// package; a tab that goes meanwhile stops listening and ends its waiting
// window at once.
TEST(MainFrame, ALoadDuringAScanWaitsForTheScansEnd) {
    TMainFrameTestHost host;
    host.AddPackage(Package(QStringLiteral("FW1")));
    {
        THeldScan scan(host);
        ASSERT_TRUE(host.Collection()->ScanInProgress());
        const int listeners = scan.Subscriptions();
        auto* tab = host.NewTab();
        bool done = false;
        tab->FirmwareLoadEx(QStringLiteral("FW1"), [&done] { done = true; });
        ASSERT_TRUE(PumpUntil([&] { return scan.Subscriptions() == listeners + 1; }));
        EXPECT_FALSE(done);
        scan.Release();
        ASSERT_TRUE(host.WaitLoaded(*tab));
        EXPECT_TRUE(done);
        EXPECT_EQ(tab->Firmware()->Props()->ID(), QStringLiteral("FW1"));
        EXPECT_EQ(scan.Subscriptions(), listeners);
    }
    THeldScan scan(host);
    const int listeners = scan.Subscriptions();
    auto* tab = host.NewTab();
    tab->FirmwareLoadEx(QStringLiteral("FW1"));
    ASSERT_TRUE(PumpUntil([&] { return scan.Subscriptions() == listeners + 1; }));
    delete tab;
    EXPECT_EQ(scan.Subscriptions(), listeners);
    EXPECT_EQ(host.Waiting()->Starts(), host.Waiting()->Stops());
}

// A tab that notes whether the loading window was still up when the chosen
// package opened (the work tab programs it then, in a window of its own).
class TChoosingFrame : public TCustomMainFrame {
public:
    TChoosingFrame(QWidget* aOwner, TMainFrameTestHost& aHost) : TCustomMainFrame(aOwner), fHost(aHost) {}
    bool OpenSelectedFirmware(const IFirmwarePtr& aFirmware) override {
        WaitingUp.push_back(fHost.Waiting()->Starts() != fHost.Waiting()->Stops());
        return TCustomMainFrame::OpenSelectedFirmware(aFirmware);
    }
    std::vector<bool> WaitingUp;

private:
    TMainFrameTestHost& fHost;
};

// A package chosen in the selection dialog is read away from the main
// thread and then opened; a cancelled dialog changes nothing.
TEST(MainFrame, APackageChosenInTheSelectionDialogOpens) {
    TMainFrameTestHost host;
    host.AddPackage(Package(QStringLiteral("FW1")));
    host.AddPackage(Package(QStringLiteral("FW2"), kSmall));
    auto* tab = LoadedTab(host, QStringLiteral("FW1"));
    ASSERT_TRUE(tab);

    QString choice = QStringLiteral("FW2");
    int asked = 0;
    const TModalHandler previous = SetModalHandler([&](QDialog& aDialog) {
        ++asked;
        auto& dialog = dynamic_cast<TFirmwareSelectDialog&>(aDialog);
        EXPECT_TRUE(PumpUntil([&] { return !dialog.Filling() && dialog.Firmwares().size() == 2; }));
        for (size_t i = 0; i < dialog.Firmwares().size(); ++i)
            if (dialog.Firmwares()[i]->Props()->ID() == choice) dialog.FirmwareListBox()->setCurrentRow(static_cast<int>(i));
        return choice.isEmpty() ? int(QDialog::Rejected) : int(QDialog::Accepted);
    });
    EXPECT_TRUE(tab->ModSelect());
    // Read, then opened: the opening is a load of its own.
    ASSERT_TRUE(PumpUntil([&] { return tab->Firmware()->Props()->ID() == QStringLiteral("FW2") && host.WaitLoaded(*tab); }));
    EXPECT_EQ(IndicatorNames(*tab), QStringLiteral("root v0 v1 sum"));

    choice.clear();
    EXPECT_FALSE(tab->ModSelect());
    EXPECT_EQ(tab->Firmware()->Props()->ID(), QStringLiteral("FW2"));
    EXPECT_EQ(asked, 2);
    SetModalHandler(previous);
}

// The loading window of a chosen package has ended before the package
// opens: no stale progress stays under what the opening shows.
TEST(MainFrame, AChosenPackageOpensOnceItsLoadingWindowHasEnded) {
    TMainFrameTestHost host;
    host.AddPackage(Package(QStringLiteral("FW1")));
    host.AddPackage(Package(QStringLiteral("FW2"), kSmall));
    auto* tab = host.NewTab<TChoosingFrame>(host);
    const TModalHandler previous = SetModalHandler([&](QDialog& aDialog) {
        auto& dialog = dynamic_cast<TFirmwareSelectDialog&>(aDialog);
        EXPECT_TRUE(PumpUntil([&] { return !dialog.Filling() && dialog.Firmwares().size() == 2; }));
        for (size_t i = 0; i < dialog.Firmwares().size(); ++i)
            if (dialog.Firmwares()[i]->Props()->ID() == QStringLiteral("FW2")) dialog.FirmwareListBox()->setCurrentRow(static_cast<int>(i));
        return int(QDialog::Accepted);
    });
    EXPECT_TRUE(tab->ModSelect());
    SetModalHandler(previous);
    ASSERT_TRUE(PumpUntil([&] { return tab->Firmware() && tab->Firmware()->Props()->ID() == QStringLiteral("FW2") && host.WaitLoaded(*tab); }));
    EXPECT_EQ(tab->WaitingUp, std::vector<bool>{false});
}

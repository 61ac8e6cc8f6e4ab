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
#include "orn/firmware/storage.h"
#include "orn/model/sensor.h"
#include "testing/mainframetesting.h"
#include "testing/paramindicatortesting.h"
#include "testing/pictures.h"
#include "testing/qstringprint.h"
#include "testing/qtprint.h"
#include "testing/testbytes.h"
#include "testing/testfont.h"

#include <QFile>
#include <QLabel>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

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
}

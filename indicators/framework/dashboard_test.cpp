// A whole dashboard as a package brings it: a root grid panel with an
// indicator, a nested panel with a header and a page control whose second
// page holds another panel, built from XML in one call, saved back, drawn
// at 1280 x 800.

#include "indicators/framework/gridpanel.h"
#include "indicators/framework/gridpanelstyles.h"
#include "indicators/framework/pagecontrol.h"
#include "testing/indicatortesting.h"

#include "testing/pictures.h"
#include "testing/qstringprint.h"
#include "testing/qtprint.h"

#include <QCoreApplication>
#include <QPainter>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

// Colours of the package's media library; style sets name them.
constexpr TColor kRootColor = 0xEAE3DD; // "root" #DDE3EA
constexpr TColor kPageColor = 0xE6F1F4; // "page" #F4F1E6
constexpr TColor kBandColor = 0x8A5D2F; // "band" #2F5D8A

// Style sets: the two grid-panel styles the panels fall back to, one for
// the side panel (a frame, a header), one for the inner panel (a footer
// box at the right), one for the values (a frame with a margin), and the
// package's default, a plain style set no panel can wear.
const char* const kStyles =
    R"(<st><Styles def="1">)"
    R"(<s cn="0" id="1" c="Обычный"/>)"
    R"(<s cn="tgr" id="2" c="GridPanelStyle#Default"><p><p n="frm"><p n="%BC%"><v>root</v></p></p></p></s>)"
    R"(<s cn="tgr" id="3" c="GridPanelStyle#TabSheet"><p><p n="frm"><p n="%BC%"><v>page</v></p></p></p></s>)"
    R"(<s cn="tgr" id="4" c="Боковая"><p>)"
    R"(<p n="frm"><p n="fc"><v>band</v></p><p n="%BC%"><v>white</v></p>)"
    R"(<p n="ws"><p n="l"><v>2D</v></p><p n="t"><v>2D</v></p><p n="r"><v>2D</v></p><p n="b"><v>2D</v></p></p>)"
    R"(<p n="pd"><p n="l"><v>4D</v></p><p n="t"><v>4D</v></p><p n="r"><v>4D</v></p><p n="b"><v>4D</v></p></p></p>)"
    R"(<p n="hdr"><p n="v"><v>1</v></p><p n="h"><v>1</v></p><p n="fc"><v>white</v></p><p n="bc"><v>band</v></p>)"
    R"(<p n="fl"><v>1</v></p><p n="hal"><v>1</v></p></p>)"
    R"(</p></s>)"
    R"(<s cn="tgr" id="5" c="Внутренняя"><p><p n="frm"><p n="%BC%"><v>page</v></p></p>)"
    R"(<p n="ftr"><p n="v"><v>1</v></p><p n="h"><v>1</v></p><p n="fc"><v>white</v></p><p n="bc"><v>band</v></p><p n="hal"><v>2</v></p></p>)"
    R"(</p></s>)"
    R"(<s cn="tst" id="6" c="Значение"><p><p n="frm"><p n="fc"><v>band</v></p><p n="%BC%"><v>white</v></p>)"
    R"(<p n="mg"><p n="l"><v>3D</v></p><p n="t"><v>3D</v></p><p n="r"><v>3D</v></p><p n="b"><v>3D</v></p></p>)"
    R"(<p n="ws"><p n="l"><v>1D</v></p><p n="t"><v>1D</v></p><p n="r"><v>1D</v></p><p n="b"><v>1D</v></p></p></p></p></s>)"
    R"(</Styles></st>)";

// A grid panel's settings: its size and, when given, its header's text
// and footer's text.
QString GridProps(int aCols, int aRows, const QString& aHeader = {}, const QString& aFooter = {}) {
    QString props = QStringLiteral(R"(<prs><p n="grid"><p n="c"><v>%1</v></p><p n="r"><v>%2</v></p></p>)").arg(aCols).arg(aRows);
    if (!aHeader.isEmpty()) props += QStringLiteral(R"(<p n="hdr"><p n="t"><v>%1</v></p></p>)").arg(aHeader);
    if (!aFooter.isEmpty()) props += QStringLiteral(R"(<p n="ftr"><p n="t"><v>%1</v></p></p>)").arg(aFooter);
    return props + QStringLiteral("</prs>");
}

QString Value(const char* aName, int aX, int aY, int aW, int aH) {
    return QStringLiteral(R"(<c cn="ttv" n="%1" x="%2" y="%3" xw="%4" yh="%5" s="6"/>)")
        .arg(QString::fromUtf8(aName)).arg(aX).arg(aY).arg(aW).arg(aH);
}

// The package's dashboard: 16 x 12 cells of 80 x 66 or 67 pixels.
QString RootPanelXml() {
    return QStringLiteral(R"(<RootPanel n="root">)") + GridProps(16, 12) + QStringLiteral("<Controls>") +
           Value("speed", 0, 0, 4, 2) +
           QStringLiteral(R"(<c cn="TDunelGridPanel" n="side" x="0" y="2" xw="4" yh="10" s="4">)") + GridProps(1, 4, "Датчики") +
           QStringLiteral("<Controls>") + Value("t1", 0, 0, 1, 2) + Value("t2", 0, 2, 1, 2) + QStringLiteral("</Controls></c>") +
           QStringLiteral(R"(<c cn="TDunelPageControl" n="pages" x="4" y="0" xw="12" yh="12"><ps><p n="active"><v>1</v></p></ps><Tabs>)") +
           QStringLiteral(R"(<t n="first">)") + GridProps(2, 2) + QStringLiteral("<Controls>") + Value("a", 0, 0, 1, 1) +
           QStringLiteral("</Controls></t>") +
           QStringLiteral(R"(<t n="second">)") + GridProps(6, 8) + QStringLiteral("<Controls>") +
           QStringLiteral(R"(<c cn="TDunelGridPanel" n="inner" x="0" y="0" xw="4" yh="8" s="5">)") + GridProps(2, 3, {}, "Подпись") +
           QStringLiteral("<Controls>") + Value("deep", 1, 1, 1, 1) + QStringLiteral("</Controls></c>") + Value("b", 4, 6, 2, 2) +
           QStringLiteral("</Controls></t></Tabs></c>") + QStringLiteral("</Controls></RootPanel>");
}

class DashboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto lib = tab.Firmware->MediaLib();
        lib->NewValue(QStringLiteral("colors"), QStringLiteral("root"), QStringLiteral("#DDE3EA"));
        lib->NewValue(QStringLiteral("colors"), QStringLiteral("page"), QStringLiteral("#F4F1E6"));
        lib->NewValue(QStringLiteral("colors"), QStringLiteral("band"), QStringLiteral("#2F5D8A"));
        QString styles = QString::fromUtf8(kStyles);
        // The frame's inside colour is stored as "bс", with a Cyrillic "с".
        styles.replace(QStringLiteral("%BC%"), QStringLiteral("b\u0441"));
        tab.Styles()->LoadFromXMLNode(ParseXmlNode(styles));
        root = ParseXmlNode(RootPanelXml());
    }

    IIndicatorPtr Build() {
        const IIndicatorPtr built = tab.Container->BuildRootPanel(tab.Host.get(), root);
        for (const IIndicatorPtr& indicator : tab.List()->ToArray()) indicator->Init();
        // The pages take their place as the tab's event loop lays them out.
        QCoreApplication::processEvents();
        return built;
    }
    IIndicator* Named(const char* aName) {
        const IIndicatorPtr found = tab.List()->FindByName(QString::fromUtf8(aName));
        return found.get();
    }
    template <typename T>
    T* Named(const char* aName) {
        IIndicator* found = Named(aName);
        return found ? dynamic_cast<T*>(found->GetControl()) : nullptr;
    }
    // Where an indicator lies in the tab.
    QRect InTab(const char* aName) {
        QWidget* control = Named(aName)->GetControl();
        return QRect(control->mapTo(tab.Host.get(), QPoint(0, 0)), control->size());
    }
    QString StyleCaption(const char* aName) {
        const IIndicatorStylesPtr style = Named(aName)->Style();
        return style ? style->Caption() : QStringLiteral("(нет)");
    }

    TIndicatorTestTab tab{{}, QSize(1280, 800)};
    const TScopedIndicatorKind kind{&TTestStyles::Class(), TTextValueIndicator::Class(), QStringLiteral("Число"), QStringLiteral("ttv")};
    ILyxXmlNodePtr root;
};

} // namespace

TEST_F(DashboardTest, TheNestedDashboardLoadsInOneCall) {
    // The framework's start-up registered both containers under their class names.
    EXPECT_TRUE(IndicatorClasses().ToString().startsWith(
        "Панель (TDunelGridPanel, TDunelGridPanel); Набор вкладок (TDunelPageControl, TDunelPageControl)"));
    EXPECT_EQ(IndicatorStylesClasses().FindByName(QStringLiteral("tgr")), &TDunelGridPanelStyles::Class());

    const IIndicatorPtr built = Build();
    EXPECT_EQ(built, tab.Container->RootPanel());
    EXPECT_EQ(built->GetControl()->parentWidget(), tab.Host.get());
    EXPECT_EQ(tab.List()->Count(), 12);
    EXPECT_TRUE(tab.Log->Texts(TLogEventType::etError).isEmpty()) << tab.Log->Texts(TLogEventType::etError).join("\n").toStdString();

    // Who holds whom.
    auto* pages = Named<TDunelPageControl>("pages");
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages->PageCount(), 2);
    EXPECT_EQ(pages->ActivePageIndex(), 1);
    EXPECT_EQ(pages->GetPages(1).get(), Named("second"));
    EXPECT_EQ(Named("deep")->ParentControl(), Named("inner")->GetControl());
    EXPECT_EQ(Named("inner")->ParentControl(), Named("second")->GetControl());
    EXPECT_EQ(pages->DisplayText(), "pages: first, second");

    // Style sets: the side panel and the inner one wear their own; the
    // others fall back to the grid-panel style of their place.
    for (const auto& [name, caption] : std::vector<std::pair<const char*, QString>>{
             {"root", "GridPanelStyle#Default"}, {"side", "Боковая"}, {"inner", "Внутренняя"},
             {"first", "GridPanelStyle#TabSheet"}, {"second", "GridPanelStyle#TabSheet"}})
        EXPECT_EQ(StyleCaption(name), caption) << name;
    // Nothing new was made in the package's styles.
    EXPECT_EQ(tab.Styles()->Styles()->Count(), 6);

    // Where everything lies in the 1280 x 800 tab: the root's cells are
    // 80 x 66 or 67 pixels; the page control's inner panel keeps a pixel
    // round its pages.
    for (const auto& [name, rect] : std::vector<std::pair<const char*, QRect>>{
             {"root", QRect(0, 0, 1280, 800)},
             {"speed", QRect(0, 0, 320, 133)},
             {"side", QRect(0, 133, 320, 667)},
             {"t1", QRect(6, 204, 308, 295)},
             {"t2", QRect(6, 499, 308, 295)},
             {"pages", QRect(320, 0, 960, 800)},
             {"second", QRect(321, 1, 958, 798)},
             {"inner", QRect(321, 1, 638, 798)},
             {"deep", QRect(640, 234, 319, 233)},
             {"b", QRect(959, 599, 320, 200)}})
        EXPECT_EQ(InTab(name), rect) << name;
    // The first page is hidden, so is what it holds.
    EXPECT_FALSE(Named("first")->GetControl()->isVisible());
    EXPECT_FALSE(Named("a")->IsVisibleForUser());
    EXPECT_TRUE(Named("deep")->IsVisibleForUser());
}

TEST_F(DashboardTest, BandsFramesAndCellsAsRectangles) {
    Build();
    // The side panel: a header one row of the root's grid high (its row 2
    // is 67 pixels), then the frame's 2-pixel widths and 4-pixel padding.
    // The inner panel: a footer one row of its page's grid high.
    struct TCase {
        const char* Name;
        QRect Frame, Header, Footer, Draw, Cells;
    };
    for (const TCase& c : {TCase{"side", QRect(0, 0, 320, 667), QRect(0, 0, 320, 67), QRect(), QRect(2, 67, 316, 598), QRect(6, 71, 308, 590)},
                           TCase{"inner", QRect(0, 0, 638, 798), QRect(), QRect(0, 699, 638, 99), QRect(0, 0, 638, 699), QRect(0, 0, 638, 699)},
                           TCase{"root", QRect(0, 0, 1280, 800), QRect(), QRect(), QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 800)}}) {
        auto* panel = Named<TDunelGridPanel>(c.Name);
        const TGridPanelRects rects = panel->Rects();
        EXPECT_EQ(rects.OrgClient, QRect(QPoint(0, 0), panel->size())) << c.Name;
        EXPECT_EQ(rects.Frame, c.Frame) << c.Name;
        EXPECT_EQ(rects.Header, c.Header) << c.Name;
        EXPECT_EQ(rects.Footer, c.Footer) << c.Name;
        EXPECT_EQ(rects.Draw, c.Draw) << c.Name;
        EXPECT_EQ(rects.Cells, c.Cells) << c.Name;
        EXPECT_EQ(panel->GetClientRect(), c.Cells) << c.Name;
    }
}

TEST_F(DashboardTest, SavedAndLoadedAgainItSavesTheSame) {
    Build();
    tab.Container->SaveDashboard();
    const QString first = OneLineXml(root);
    // Everything the package had is still there; the pages now name the
    // style set they fell back to.
    for (const char* part : {R"(<c cn="TDunelPageControl" n="pages" x="4" y="0" xw="12" yh="12"><ps><p n="active"><v>1</v></p></ps><Tabs>)",
                             R"(<t n="second" s="3"><prs><p n="grid"><p n="c"><v>6</v></p><p n="r"><v>8</v></p></p>)",
                             R"(<c cn="TDunelGridPanel" n="inner" x="0" y="0" xw="4" yh="8" s="5">)",
                             R"(<p n="ftr"><p n="t"><v>Подпись</v></p></p>)", R"(<c cn="ttv" n="deep" x="1" y="1" xw="1" yh="1" s="6">)"})
        EXPECT_TRUE(first.contains(QString::fromUtf8(part))) << part << "\n" << first.toStdString();

    tab.Container->BuildRootPanel(tab.Host.get(), ParseXmlNode(first));
    EXPECT_EQ(tab.List()->Count(), 12);
    tab.Container->SaveDashboard();
    EXPECT_EQ(OneLineXml(tab.Container->RootPanel()->XML()), first);
}

TEST_F(DashboardTest, DrawnAt1280x800) {
    Build();
    int value = 0;
    for (const char* name : {"speed", "t1", "t2", "a", "deep", "b"}) Named<TTextValueIndicator>(name)->SetValue(value += 11);
    for (const IIndicatorPtr& indicator : tab.List()->ToArray()) indicator->CheckVisibleForUser();
    const QImage shot = tab.Host->grab().toImage();
    SavePng(shot, PicturePath(QStringLiteral("dashboard_1280x800.png")));
    ASSERT_EQ(shot.size(), QSize(1280, 800));
    // Value cells: white inside their frame, the root's colour in their margin.
    EXPECT_EQ(PixelAt(shot, 60, 30), clWhite);     // speed
    EXPECT_EQ(PixelAt(shot, 3, 60), kBandColor);   // its frame, 3 pixels in
    EXPECT_EQ(PixelAt(shot, 1, 60), kRootColor);   // its margin
    EXPECT_EQ(PixelAt(shot, 700, 300), clWhite);   // deep, on the second page's inner panel
    // Empty cells show their panel's style: the second page and its inner panel.
    EXPECT_EQ(PixelAt(shot, 1100, 200), kPageColor);
    EXPECT_EQ(PixelAt(shot, 400, 100), kPageColor);
    // The side panel: its header band over the full width, its frame.
    EXPECT_EQ(PixelAt(shot, 20, 150), kBandColor);
    EXPECT_EQ(PixelAt(shot, 0, 700), kBandColor);
    EXPECT_EQ(PixelAt(shot, 4, 700), clWhite);
    // The inner panel's footer: a box round its text at the right end only.
    EXPECT_EQ(PixelAt(shot, 954, 790), kBandColor);
    EXPECT_EQ(PixelAt(shot, 700, 790), kPageColor);
}



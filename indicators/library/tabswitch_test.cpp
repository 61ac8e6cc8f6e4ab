#include "indicators/library/tabswitch.h"

#include "customprops/medialib.h"
#include "indicators/framework/pagecontrol.h"
#include "orn/rules/defaultconditions.h"
#include "testing/paramindicatortesting.h"
#include "testing/pictures.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"
#include "testing/rulestesting.h"
#include "testing/widgetinput.h"

#include <QBuffer>
#include <QPainter>
#include <gtest/gtest.h>
#include <thread>

using namespace dunel;

namespace {

// Colours of the styles below (TColor is 0xBBGGRR).
constexpr TColor kTabLight = 0xDDDDDD;
constexpr TColor kTabBlue = 0xCC6633;
constexpr TColor kTabGrey = 0x999999;
constexpr TColor kTabRed = 0x0000FF;

// 2: horizontal, 4 pixels between tabs, labels centred in the test font;
// 3: the same standing; 4: no labels, the initial letters at the bottom.
const char* const kTabStyles =
    R"(<s cn="tc2" id="2" c="Вкладки"><p><p n="frm"><p n="%BC%"><v>white</v></p></p>)"
    R"(<p n="v"><p n="il"><v>4D</v></p><p n="p"><p n="l"><v>3D</v></p><p n="r"><v>3D</v></p></p></p>)"
    R"(<p n="l"><p n="v"><v>1</v></p><p n="n"><v>test</v></p><p n="sz"><v>12D</v></p><p n="ha"><v>1</v></p><p n="va"><v>1</v></p></p>)"
    R"(<p n="c"><p n="n"><v>light</v></p><p n="nt"><v>black</v></p><p n="a"><v>act</v></p><p n="at"><v>white</v></p>)"
    R"(<p n="d"><v>gray</v></p><p n="dt"><v>white</v></p><p n="f"><v>red</v></p><p n="al"><v>5</v></p></p></p></s>)"
    R"(<s cn="tc2" id="3" c="Стоя"><p><p n="frm"><p n="%BC%"><v>white</v></p></p>)"
    R"(<p n="v"><p n="v"><v>1</v></p><p n="il"><v>2D</v></p><p n="p"><p n="l"><v>3D</v></p><p n="r"><v>3D</v></p></p></p>)"
    R"(<p n="l"><p n="v"><v>1</v></p><p n="n"><v>test</v></p><p n="sz"><v>12D</v></p><p n="va"><v>1</v></p></p>)"
    R"(<p n="c"><p n="n"><v>light</v></p><p n="nt"><v>black</v></p><p n="a"><v>act</v></p><p n="at"><v>white</v></p></p></p></s>)"
    R"(<s cn="tc2" id="4" c="Буквы"><p><p n="frm"><p n="%BC%"><v>white</v></p></p>)"
    R"(<p n="im"><p n="v"><v>1</v></p><p n="ha"><v>1</v></p><p n="va"><v>2</v></p><p n="s"><v>1</v></p></p>)"
    R"(<p n="c"><p n="n"><v>light</v></p><p n="nt"><v>black</v></p><p n="a"><v>act</v></p><p n="at"><v>white</v></p></p></p></s>)";

// A tab record on the page control "pages": label, page, further settings
// of its group "p" and its sub-tabs.
QString TabRecord(const char* aLabel, int aPage, const QString& aMore = QString(), const QString& aSubTabs = QString()) {
    const QString subs = aSubTabs.isEmpty() ? QString() : QStringLiteral(R"(<p n="t"><rr>)") + aSubTabs + QStringLiteral("</rr></p>");
    return QStringLiteral(R"(<r><ps><p n="p"><p n="l"><v>)") + QString::fromUtf8(aLabel) +
           QStringLiteral(R"(</v></p><p n="pc"><v>pages</v></p><p n="pi"><v>)") + QString::number(aPage) + QStringLiteral("</v></p>") +
           aMore + QStringLiteral("</p>") + subs + QStringLiteral("</ps></r>");
}
QString TabSetting(const char* aName, const QString& aValue) {
    return QStringLiteral(R"(<p n="%1"><v>%2</v></p>)").arg(QString::fromLatin1(aName), aValue);
}

// A (page 0) with A1 (1) and A2 (2, shown always), B (3).
QString TabTree() {
    return TabRecord("A", 0, {}, TabRecord("A1", 1) + TabRecord("A2", 2, TabSetting("vt", QStringLiteral("1")))) + TabRecord("B", 3);
}

class TabSwitchTest : public ::testing::Test {
protected:
    TParamIndicatorTab tab{{}, QSize(600, 300)};
    TDunelPageControl* pages = nullptr;

    void SetUp() override {
        tab.Firmware->MediaLib()->NewValue(QStringLiteral("colors"), QStringLiteral("light"), QStringLiteral("#DDDDDD"));
        tab.Firmware->MediaLib()->NewValue(QStringLiteral("colors"), QStringLiteral("act"), QStringLiteral("#3366CC"));
        tab.LoadStyles(QString::fromUtf8(kTabStyles));
        pages = tab.Add<TDunelPageControl>(
            QStringLiteral(R"(<c n="pages"><Tabs><t n="p0"/><t n="p1"/><t n="p2"/><t n="p3"/><t n="p4"/></Tabs></c>)"));
        pages->setGeometry(0, 150, 400, 100);
    }

    TTabCtrlIndcr* Strip(const QString& aTabs, const QRect& aGeometry = QRect(0, 0, 400, 60), int aStyle = 2) {
        auto* strip = tab.Add<TTabCtrlIndcr>(
            QStringLiteral(R"(<c s="%1"><prs><p n="t"><rr>%2</rr></p></prs></c>)").arg(aStyle).arg(aTabs));
        strip->setGeometry(aGeometry);
        strip->Init();
        strip->CheckVisibleForUser();
        return strip;
    }
    static TTabCtrlPropsPtr Named(TTabCtrlIndcr* aStrip, const char* aLabel) {
        for (const TTabCtrlPropsPtr& tab : aStrip->ShownTabs())
            if (tab->TabCaption() == QString::fromUtf8(aLabel)) return tab;
        return nullptr;
    }
    static void Click(TTabCtrlIndcr* aStrip, const char* aLabel) {
        const TTabCtrlPropsPtr tab = Named(aStrip, aLabel);
        ASSERT_NE(tab, nullptr) << aLabel;
        MouseClick(aStrip, tab->Bounds().center());
    }
};

} // namespace

// The strip follows the tab tree: sub-tabs behind their active parent,
// those shown always behind it in any case; a click, the page control
// itself and activating a sub-tab move the activity, and the page follows.
TEST_F(TabSwitchTest, TheStripFollowsTheTreeAndThePageControl) {
    TTabCtrlIndcr* strip = Strip(TabTree());
    EXPECT_EQ(strip->VisibleTabsText(), "A:1, A1:0, A2:0, B:0") << "the page shown at the start";
    tab.Log->Clear();

    Click(strip, "B");
    EXPECT_EQ(pages->ActivePageIndex(), 3);
    EXPECT_EQ(strip->VisibleTabsText(), "A:0, A2:0, B:1");
    EXPECT_TRUE(tab.Log->Contains(QStringLiteral("1. A:0, A2:0, B:1")));
    EXPECT_TRUE(tab.Log->Contains(QStringLiteral("2. A:0, A2:0, B:1")));

    pages->SetActivePageIndex(0);
    EXPECT_EQ(strip->VisibleTabsText(), "A:1, A1:0, A2:0, B:0");
    EXPECT_EQ(strip->FindTabCtrlPropsByPageControl(pages), Named(strip, "A"));

    Click(strip, "A1");
    EXPECT_EQ(pages->ActivePageIndex(), 1);
    // The parent is inactive now, so its sub-tab leaves the strip.
    EXPECT_EQ(strip->VisibleTabsText(), "A:0, A2:0, B:0");
    EXPECT_EQ(strip->ActiveVisibleIndex(), -1);

    // A page no tab names: no tab is active.
    pages->SetActivePageIndex(4);
    EXPECT_EQ(strip->VisibleTabsText(), "A:0, A2:0, B:0");
}

// Cells along the strip: squares of the strip's side with the interval
// between them, a long label widening its cell in a horizontal strip; a
// standing strip keeps squares. Black lines where the strip passes from
// one list to another, markers on the active tab, colours by state.
TEST_F(TabSwitchTest, CellsLinesAndMarkers) {
    TTabCtrlIndcr* strip = Strip(TabRecord("A", 0, {}, TabRecord("A1", 1) + TabRecord("Длинная подпись", 2, TabSetting("vt", QStringLiteral("1")))) + TabRecord("B", 3));
    const QImage image = strip->DrawBuffer();
    SavePng(image.scaled(image.size() * 2), PicturePath(QStringLiteral("tabswitch-horizontal.png")));
    std::vector<QRect> cells;
    for (const TTabCtrlPropsPtr& t : strip->ShownTabs()) cells.push_back(t->Bounds());
    ASSERT_EQ(cells.size(), 4u);
    EXPECT_EQ(cells[0], QRect(0, 0, 60, 60));
    EXPECT_EQ(cells[1], QRect(64, 0, 60, 60));
    EXPECT_EQ(cells[2].left(), 128);
    EXPECT_GT(cells[2].width(), 60) << "widened to its label";
    EXPECT_EQ(cells[3], QRect(cells[2].x() + cells[2].width() + 4, 0, 60, 60));

    // The long label lies whole inside its cell, within the padding.
    const TColor inkBack = kTabLight;
    int left = INT_MAX, right = -1;
    for (int x = cells[2].left(); x <= cells[2].right(); ++x)
        for (int y = 0; y < 60; ++y)
            if (PixelAt(image, x, y) != inkBack && x != cells[2].left()) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    EXPECT_GE(left, cells[2].left() + 3);
    EXPECT_LE(right, cells[2].right() - 3);

    // Lines before A1 and before B, none before A and the third tab.
    const struct {
        int Cell;
        TColor Edge;
    } edges[] = {{0, kTabBlue}, {1, clBlack}, {2, kTabLight}, {3, clBlack}};
    for (const auto& e : edges) EXPECT_EQ(PixelAt(image, cells[e.Cell].left(), 50), e.Edge) << e.Cell;
    // The active A: its colour, markers (bits 0 and 2) reaching 6 pixels
    // (a tenth of the height) in from the middle of the left and right edges.
    EXPECT_EQ(PixelAt(image, 30, 5), kTabBlue);
    EXPECT_EQ(PixelAt(image, 30, 50), kTabBlue);
    EXPECT_EQ(PixelAt(image, 1, 30), kTabRed);
    EXPECT_EQ(PixelAt(image, 4, 30), kTabRed);
    EXPECT_EQ(PixelAt(image, 8, 30), kTabBlue);
    EXPECT_EQ(PixelAt(image, 58, 30), kTabRed);
    EXPECT_EQ(PixelAt(image, 51, 30), kTabBlue);
    EXPECT_EQ(PixelAt(image, 30, 1), kTabBlue) << "no marker at the top";
    // Inactive tabs carry no markers; the gap shows the frame's white.
    EXPECT_EQ(PixelAt(image, 65 + 1, 30), kTabLight);
    EXPECT_EQ(PixelAt(image, 62, 30), clWhite);
}

TEST_F(TabSwitchTest, AStandingStripKeepsSquaresAndShortensLongLabels) {
    TTabCtrlIndcr* strip = Strip(TabRecord("Первая очень длинная подпись", 0) + TabRecord("B", 1), QRect(0, 0, 70, 200), 3);
    const QImage image = strip->DrawBuffer();
    SavePng(image.scaled(image.size() * 2), PicturePath(QStringLiteral("tabswitch-vertical.png")));
    const std::vector<TTabCtrlPropsPtr> shown = strip->ShownTabs();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0]->Bounds(), QRect(0, 0, 70, 70));
    EXPECT_EQ(shown[1]->Bounds(), QRect(0, 72, 70, 70));
    // The label ends in an ellipsis inside the padding: no white text
    // reaches the last columns.
    for (int y = 0; y < 70; ++y) {
        EXPECT_EQ(PixelAt(image, 68, y), kTabBlue) << y;
        EXPECT_EQ(PixelAt(image, 1, y), kTabBlue) << y;
    }
    bool text = false;
    for (int x = 3; x < 67; ++x) text = text || PixelAt(image, x, 35) != kTabBlue;
    EXPECT_TRUE(text);
}

// Without a picture a tab shows the first letter of its label, a third of
// its square high, at the square's bottom.
TEST_F(TabSwitchTest, ATabWithoutAPictureShowsItsInitial) {
    TTabCtrlIndcr* strip = Strip(TabRecord("Газ", 0) + TabRecord("Бензин", 1), QRect(0, 0, 200, 90), 4);
    const QImage image = strip->DrawBuffer();
    SavePng(image.scaled(image.size() * 2), PicturePath(QStringLiteral("tabswitch-initials.png")));
    int top = INT_MAX, bottom = -1, left = INT_MAX, right = -1;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 90; ++x)
            if (PixelAt(image, x, y) != kTabBlue) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_GE(bottom, 0);
    EXPECT_GT(top, 45) << "in the lower half";
    EXPECT_LE(bottom, 89);
    EXPECT_NEAR((left + right) / 2, 45, 3) << "centred";
    // 30 points (a third of 90) at 96 dots per inch: a 40-pixel font,
    // whose capitals stand about 29 pixels high.
    EXPECT_NEAR(bottom - top, 29, 3);
}

// The media library's picture of params\img, scaled into the square.
TEST_F(TabSwitchTest, ATabShowsItsPicture) {
    auto* library = dynamic_cast<TMediaLib*>(tab.Firmware->MediaLib().get());
    ASSERT_NE(library, nullptr);
    TMediaLibCollection* pictures = library->NewCollection();
    pictures->SetName(QStringLiteral("tabs"));
    pictures->SetItemType(mltImage);
    TMediaLibCollectionThemeItems* entry = pictures->NewItem();
    entry->SetName(QStringLiteral("газ"));
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    entry->Get(0)->DataNode()->AddElement(QStringLiteral("pic"))->SetAttrs(QStringLiteral("t"), QStringLiteral("png"));
    entry->Get(0)->CreateDataStream().WriteBytes(TBytes(png.begin(), png.end()));
    TTabCtrlIndcr* strip = Strip(TabRecord("Газ", 0, TabSetting("i", QStringLiteral("газ"))), QRect(0, 0, 200, 90), 4);
    EXPECT_FALSE(strip->ShownTabs()[0]->Graphic().isNull());
    const QImage image = strip->DrawBuffer();
    // Scaled to the whole square (90 x 90), at the bottom and centred.
    EXPECT_EQ(PixelAt(image, 45, 45), kTabRed);
    EXPECT_EQ(PixelAt(image, 2, 2), kTabRed);
    EXPECT_EQ(PixelAt(image, 87, 87), kTabRed);
}

// Levels and rules: what the user may see and use, an activation rule, a
// visibility rule on the shown page, an access level that takes the right
// to the active tab away, a page index outside the pages.
TEST_F(TabSwitchTest, LevelsAndRulesDecide) {
    tab.AccessLevel()->SetValue(5);
    const auto activate = tab.AddRule(7, QStringLiteral("Активировать"), crFalse);
    const auto visible = tab.AddRule(8, QStringLiteral("Видно"), crTrue);
    TTabCtrlIndcr* strip = Strip(TabRecord("X", 0) + TabRecord("Y", 1, TabSetting("acl", QStringLiteral("5")) + TabSetting("rv", QStringLiteral("8"))) +
                                 TabRecord("Z", 2, TabSetting("ra", QStringLiteral("7"))) + TabRecord("V", 3, TabSetting("vl", QStringLiteral("4"))) +
                                 TabRecord("N", -1));
    EXPECT_EQ(strip->VisibleTabsText(), "X:1, Y:0, Z:0, V:0, N:0");

    // The activation rule turning true activates its tab.
    activate->SetResult(crTrue);
    EXPECT_EQ(strip->VisibleTabsText(), "X:0, Y:0, Z:1, V:0, N:0");
    EXPECT_EQ(pages->ActivePageIndex(), 2);
    // Seen once: the rule's change is taken, a click elsewhere stays.
    activate->SetResult(crTrue);

    // A page index outside the pages cannot be activated.
    Named(strip, "N")->SetActive(true);
    EXPECT_FALSE(Named(strip, "N")->Active());

    // Y's visibility rule turning false while its page is shown moves the
    // page control on; Y leaves the strip.
    Click(strip, "Y");
    ASSERT_EQ(pages->ActivePageIndex(), 1);
    visible->SetResult(crFalse);
    EXPECT_EQ(pages->ActivePageIndex(), 2);
    EXPECT_EQ(strip->VisibleTabsText(), "X:0, Z:1, V:0, N:0");
    visible->SetResult(crTrue);

    // Access level 0: V (level 4) is no longer shown, the active Y (5)
    // unavailable; the nearest tab before it takes over.
    Click(strip, "Y");
    ASSERT_EQ(strip->VisibleTabsText(), "X:0, Y:1, Z:0, V:0, N:0");
    tab.AccessLevel()->SetValue(0);
    EXPECT_EQ(strip->VisibleTabsText(), "X:1, Y:0, Z:0, N:0");
    EXPECT_EQ(pages->ActivePageIndex(), 0);
    // Unavailable: drawn grey, a click does nothing.
    const QRect y = Named(strip, "Y")->Bounds();
    EXPECT_EQ(PixelAt(strip->DrawBuffer(), y.center().x(), y.y() + 3), kTabGrey);
    Click(strip, "Y");
    EXPECT_EQ(pages->ActivePageIndex(), 0);
    // Back to 4: V is shown again.
    tab.AccessLevel()->SetValue(4);
    EXPECT_EQ(strip->VisibleTabsText(), "X:1, Y:0, Z:0, V:0, N:0");

    // A deleted rule is forgotten with its setting.
    EXPECT_TRUE(strip->IsRuleUsed(activate));
    activate->Delete();
    EXPECT_EQ(Named(strip, "Z")->RuleActivate(), nullptr);
    EXPECT_FALSE(Named(strip, "Z")->FindPropertyByFullName(QStringLiteral("params\\RuleActivate"))->HasAnyValue());
    EXPECT_FALSE(strip->IsRuleUsed(activate));
}

// A tab hears of its activation rule in the thread that changed it; the
// activation still follows that change when the rule ran again, unchanged,
// before the main thread took it up.
TEST_F(TabSwitchTest, AnActivationIsKeptWhenTheRuleRanAgainBeforeItsDelivery) {
    const auto activate = tab.AddRule(7, QStringLiteral("Активировать"), crFalse);
    TTabCtrlIndcr* strip = Strip(TabRecord("X", 0) + TabRecord("Z", 2, TabSetting("ra", QStringLiteral("7"))));
    ASSERT_EQ(strip->VisibleTabsText(), "X:1, Z:0");
    std::thread([&] {
        activate->SetResult(crTrue);
        // The next execution keeps the outcome and announces nothing.
        activate->SetResult(crTrue, false);
    }).join();
    EXPECT_TRUE(PumpUntil([&] { return strip->VisibleTabsText() == "X:0, Z:1"; })) << strip->VisibleTabsText().toStdString();
    EXPECT_EQ(pages->ActivePageIndex(), 2);
}

// A rule's change reaches its watchers one after another; one heard before
// the tab may run the rule again, keeping the outcome. The tab still
// follows the change: hidden, or drawn unavailable.
TEST_F(TabSwitchTest, ARuleRunAgainBeforeTheTabHearsOfItsChangeIsStillFollowed) {
    for (const char* setting : {"rv", "re"}) {
        SCOPED_TRACE(setting);
        const IRuleItemPtr rule = tab.Rules()->RuleItems()->NewRuleItem();
        const auto condition = TCustomRuleCondition::Make<TTestCondition>(rule);
        rule->SetCondition(condition);
        rule->Init();
        condition->Pass = true;
        rule->Execute();
        const auto watcher = std::make_shared<int>();
        rule->Events()->SubscribeFunc(watcher, [&rule](const IEventPtr<IRuleItem>& aEvent) {
            if (aEvent->Code() == EVENT_CODE_CHANGE) rule->Execute();
        });
        TTabCtrlIndcr* strip = Strip(TabRecord("X", 0) + TabRecord("Y", 1, TabSetting(setting, QString::number(rule->ID()))));
        ASSERT_EQ(strip->VisibleTabsText(), "X:1, Y:0");
        const QRect y = Named(strip, "Y")->Bounds();
        ASSERT_NE(PixelAt(strip->DrawBuffer(), y.center().x(), y.y() + 3), kTabGrey);
        condition->Pass = false;
        rule->Execute();
        if (QByteArray(setting) == "rv")
            EXPECT_TRUE(PumpUntil([&] { return strip->VisibleTabsText() == "X:1"; })) << strip->VisibleTabsText().toStdString();
        else
            EXPECT_TRUE(PumpUntil([&] { return PixelAt(strip->DrawBuffer(), y.center().x(), y.y() + 3) == kTabGrey; }));
    }
}

// Hovering shows the tab's label and note as the hint and outlines it;
// leaving clears both.
TEST_F(TabSwitchTest, HoverGivesTheHint) {
    TTabCtrlIndcr* strip = Strip(TabRecord("A", 0, TabSetting("n", QStringLiteral("Двигатель на газе"))) + TabRecord("B", 1));
    const struct {
        const char* Label;
        QString Hint;
    } hovers[] = {{"A", QStringLiteral("*A\r-\rДвигатель на газе")}, {"B", QStringLiteral("*B")}};
    for (const auto& h : hovers) {
        MouseMove(strip, Named(strip, h.Label)->Bounds().center(), Qt::NoButton);
        EXPECT_EQ(strip->Hint(), h.Hint);
        EXPECT_TRUE(Named(strip, h.Label)->Hover());
    }
    // The right button held keeps the hint.
    MouseMove(strip, Named(strip, "A")->Bounds().center(), Qt::RightButton);
    EXPECT_EQ(strip->Hint(), "*B");
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(strip, &leave);
    EXPECT_FALSE(Named(strip, "B")->Hover());
    EXPECT_EQ(strip->TabHint(), "");
}

// The rule a user chose for a tab in the customisation form comes back with
// his customisation; the package's copy stays without it.
TEST_F(TabSwitchTest, AUsersRuleForATabComesBackWithHisCustomisation) {
    const auto gas = tab.AddRule(8, QStringLiteral("На газе"), crFalse);
    const QString package = QStringLiteral(R"(<c s="2"><prs><p n="t"><rr cc="1">)") + TabRecord("X", 0) +
                            TabRecord("Y", 1, QStringLiteral(R"(<p n="rv" cc="1"/>)")) + QStringLiteral("</rr></p></prs></c>");
    const auto place = [](TTabCtrlIndcr* aStrip) {
        aStrip->setGeometry(0, 0, 400, 60);
        aStrip->Init();
        aStrip->CheckVisibleForUser();
    };
    auto* first = tab.Add<TTabCtrlIndcr>(package);
    place(first);
    const ILyxXmlNodePtr customised = ParseXmlNode(QStringLiteral("<cz/>"));
    first->SetCustomizeNode(customised);
    ASSERT_EQ(first->VisibleTabsText(), "X:1, Y:0");
    // The setting's button in the customisation form, the picker answering.
    const ICustomXMLPropertyPtr setting = Named(first, "Y")->FindPropertyByFullName(QStringLiteral("params\\RuleVisibled"));
    ASSERT_TRUE(setting && setting->CanCustomize());
    const TScopedGlobalService<IRuleItemSelector> picker(std::make_shared<TPickRule>(gas));
    first->Props()->ForceCustomizeMode(true);
    ASSERT_TRUE(setting->Editor()->Dialog()->Execute(setting));
    first->Props()->ForceCustomizeMode(false);
    EXPECT_EQ(first->VisibleTabsText(), "X:1");
    first->SaveCustomize();

    auto* second = tab.Add<TTabCtrlIndcr>(package);
    place(second);
    EXPECT_EQ(second->VisibleTabsText(), "X:1, Y:0");
    second->SetCustomizeNode(customised);
    EXPECT_EQ(second->VisibleTabsText(), "X:1") << OneLineXml(customised).toStdString();
    gas->SetResult(crTrue);
    EXPECT_EQ(second->VisibleTabsText(), "X:1, Y:0");
}

#include "indicators/framework/gridpanel.h"
#include "indicators/framework/gridpanelstyles.h"
#include "indicators/framework/pagecontrol.h"
#include "testing/indicatortesting.h"
#include "testing/rulestesting.h"

#include "testing/exceptiontext.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"
#include "testing/widgetinput.h"
#include "generics/events/deliverybatch.h"
#include "testing/qtprint.h"
#include "testing/sleepgate.h"

#include <QApplication>
#include <QMouseEvent>
#include <gtest/gtest.h>
#include <thread>

using namespace dunel;

namespace {

class GridPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        tab.Styles()->LoadFromXMLNode(ParseXmlNode(QStringLiteral(
            R"(<st><Styles def="1"><s cn="0" id="1" c="Обычный"/><s cn="tgr" id="2" c="Панель"/><s cn="tgr" id="3" c="Блокирована"/></Styles></st>)")));
    }
    // On a plain widget of the tab: a panel right on a window shows and hides the window.
    TDunelGridPanel* Add(const QString& aElement) { return tab.Add<TDunelGridPanel>(aElement, holder); }
    static void Set(IIndicator* aIndicator, const char* aPath, const QString& aValue) {
        aIndicator->Props()->FindPropertyByFullName(QString::fromUtf8(aPath))->SetValue(aValue);
    }
    static QString Get(IIndicator* aIndicator, const char* aPath) {
        return aIndicator->Props()->FindPropertyByFullName(QString::fromUtf8(aPath))->Value();
    }
    static QString Caption(const IIndicatorStylesPtr& aStyle) { return aStyle ? aStyle->Caption() : QStringLiteral("(нет)"); }
    QStringList Captions() {
        QStringList captions;
        for (const IIndicatorStylesPtr& style : tab.Styles()->Styles()->ToArray()) captions << style->Caption();
        return captions;
    }

    TIndicatorTestTab tab;
    QWidget* holder = [this] {
        auto* widget = new QWidget(tab.Host.get());
        widget->setGeometry(0, 0, 400, 300);
        widget->show();
        return widget;
    }();
};

// Counts the events of an indicator by code.
class TEventCount {
public:
    explicit TEventCount(IIndicator& aIndicator) {
        aIndicator.Events()->SubscribeFunc(fAlive, [this](const IEventPtr<IIndicator>& aEvent) { ++fCounts[aEvent->Code()]; });
    }
    int operator[](int32_t aCode) const { return fCounts.contains(aCode) ? fCounts.at(aCode) : 0; }

private:
    std::map<int32_t, int> fCounts;
    std::shared_ptr<char> fAlive = std::make_shared<char>(0);
};

} // namespace

TEST_F(GridPanelTest, APanelWearsAGridPanelStyleOrTheOneOfItsPlace) {
    // Its own grid-panel style set.
    TDunelGridPanel* own = Add(QStringLiteral(R"(<c s="2"/>)"));
    EXPECT_EQ(Caption(own->Style()), "Панель");
    // A plain style set: the default grid-panel style, made once when the package has none.
    TDunelGridPanel* plain = Add(QStringLiteral(R"(<c s="1"/>)"));
    TDunelGridPanel* none = Add(QStringLiteral("<c/>"));
    EXPECT_EQ(Caption(plain->Style()), "GridPanelStyle#Default");
    EXPECT_EQ(none->DefStyle(), plain->DefStyle());
    EXPECT_NE(std::dynamic_pointer_cast<TDunelGridPanelStyles>(plain->Style()), nullptr);
    // A page's content: the tab-sheet style.
    auto* pages = tab.Add<TDunelPageControl>(QStringLiteral(R"(<c><Tabs><t s="1"/></Tabs></c>)"));
    EXPECT_EQ(Caption(pages->GetPages(0)->Style()), "GridPanelStyle#TabSheet");
    EXPECT_EQ(Captions(), (QStringList{"Обычный", "Панель", "Блокирована", "GridPanelStyle#Default", "GridPanelStyle#TabSheet"}));
    // An unknown disabled style set stays none.
    EXPECT_EQ(Add(QStringLiteral(R"(<c s_d="77"/>)"))->DisabledStyle(), nullptr);
}

TEST_F(GridPanelTest, VisibleByLevelAndRuleStaysOnScreenInDeveloperMode) {
    const auto rule = tab.AddRule(7, QStringLiteral("Сервис"));
    TDunelGridPanel* panel = Add(QStringLiteral("<c/>"));
    Set(panel, "c\\RuleVisibled", QStringLiteral("7"));
    panel->SetCondVisibleRule(rule);
    struct TCase {
        int Level, VisLevel;
        TCheckResult Rule;
        bool Negated, Dev;
        bool Visible, OnScreen, CanVisible;
    };
    for (const TCase& c : std::vector<TCase>{{2, 0, crTrue, false, false, true, true, true},
                                             {2, 0, crFalse, false, false, false, false, false},
                                             {2, 3, crTrue, false, false, false, false, false},
                                             {2, 3, crTrue, false, true, false, true, false},
                                             {3, 3, crTrue, false, false, true, true, true},
                                             {2, 0, crError, true, false, true, true, false},
                                             {2, 0, crTrue, true, false, false, false, true}}) {
        tab.AccessLevel()->SetValue(c.Level);
        tab.DevMode()->SetValue(c.Dev);
        rule->SetResult(c.Rule, false);
        Set(panel, "c\\VisLevel", QString::number(c.VisLevel));
        panel->Props()->FindPropertyByFullName(QStringLiteral("c\\NotRuleVisibled"))->SetAsBool(c.Negated);
        panel->CheckCondVisible();
        const QString at = QStringLiteral("level %1, vl %2, rule %3%4%5")
                               .arg(c.Level).arg(c.VisLevel).arg(static_cast<int>(c.Rule))
                               .arg(c.Negated ? QStringLiteral(" negated") : QString(), c.Dev ? QStringLiteral(", developer") : QString());
        EXPECT_EQ(panel->Visible(), c.Visible) << at.toStdString();
        EXPECT_EQ(panel->isVisible(), c.OnScreen) << at.toStdString();
        EXPECT_EQ(panel->CanVisible(), c.CanVisible) << at.toStdString();
    }
}

TEST_F(GridPanelTest, AvailableByLevelAndRuleWearingTheDisabledStyle) {
    const auto rule = tab.AddRule(8, QStringLiteral("Стоп"), crTrue);
    TDunelGridPanel* panel = Add(QStringLiteral(R"(<c s="2" s_d="3"/>)"));
    EXPECT_EQ(Caption(panel->DisabledStyle()), "Блокирована");
    Set(panel, "c\\AccessLevel", QStringLiteral("3"));
    tab.AccessLevel()->SetValue(2);
    EXPECT_FALSE(panel->Enabled());
    EXPECT_FALSE(panel->isEnabled());
    EXPECT_EQ(Caption(panel->Style()), "Блокирована");
    tab.AccessLevel()->SetValue(3);
    EXPECT_TRUE(panel->Enabled());
    EXPECT_EQ(Caption(panel->Style()), "Панель");
    panel->Props()->FindPropertyByFullName(QStringLiteral("c\\NotRuleEnabled"))->SetAsBool(true);
    panel->SetCondEnabledRule(rule);
    EXPECT_FALSE(panel->Enabled());
    // Developer mode keeps every panel usable; the internal state stays.
    tab.DevMode()->SetValue(true);
    EXPECT_TRUE(panel->isEnabled());
    EXPECT_FALSE(panel->Enabled());
}

TEST_F(GridPanelTest, RuleChangesFromAnotherThreadAreCheckedOnTheMainThread) {
    const auto visibility = tab.AddRule(1, QStringLiteral("Видимость"), crTrue);
    TDunelGridPanel* panel = Add(QStringLiteral(
        R"(<c n="p"><prs><p n="c"><p n="rv"><v>1</v></p></p></prs></c>)"));
    panel->CheckCondVisible();
    EXPECT_EQ(panel->CondVisibleRule(), visibility);
    EXPECT_TRUE(panel->Visible());
    EXPECT_TRUE(panel->IsRuleUsed(visibility));
    std::thread([&] { visibility->SetResult(crFalse); }).join();
    ASSERT_TRUE(PumpUntil([&] { return !panel->Visible(); }));
    // The rule goes: the panel forgets it and is seen by its level alone.
    std::thread([&] { visibility->Delete(); }).join();
    ASSERT_TRUE(PumpUntil([&] { return panel->CondVisibleRule() == nullptr; }));
    EXPECT_TRUE(panel->Visible());
    EXPECT_TRUE(panel->Props()->FindPropertyByFullName(QStringLiteral("c\\RuleVisibled"))->IsNull());
}

// The panel hears of a rule's change in a pool task, which starts once the
// publication that carried the change has ended; by then the rule may have
// been executed again without a change (the next value of the same
// replayed record). The panel still follows the outcome.
TEST_F(GridPanelTest, AChangeIsFollowedAlsoWhenTheRuleRanAgainBeforeItsDelivery) {
    const auto rule = [&] {
        const IRuleItemPtr item = tab.Rules()->RuleItems()->NewRuleItem();
        auto condition = TCustomRuleCondition::Make<TTestCondition>(item);
        item->SetCondition(condition);
        item->Init();
        return condition;
    };
    const auto visibility = rule();
    const auto availability = rule();
    TDunelGridPanel* panel = Add(QStringLiteral("<c/>"));
    // Bound before any value came: hidden and unavailable.
    panel->SetCondVisibleRule(visibility->OwnerRuleItem());
    panel->SetCondEnabledRule(availability->OwnerRuleItem());
    ASSERT_FALSE(panel->Visible());
    ASSERT_FALSE(panel->Enabled());
    for (const bool pass : {true, false, true}) {
        {
            // One publication: its deliveries start when it ends.
            const TDeliveryBatch::TScope publication;
            for (const auto& condition : {visibility, availability}) {
                condition->Pass = pass;
                condition->OwnerRuleItem()->Execute();
                condition->OwnerRuleItem()->Execute();
            }
        }
        EXPECT_TRUE(PumpUntil([&] { return panel->Visible() == pass && panel->Enabled() == pass; })) << "pass " << pass;
    }
}

TEST_F(GridPanelTest, AnActivationRuleShowsThePageThatHoldsThePanel) {
    const auto alarm = tab.AddRule(5, QStringLiteral("Тревога"), crFalse);
    auto* pages = tab.Add<TDunelPageControl>(QStringLiteral(
        R"(<c><Tabs><t n="main"/><t n="alarm"><prs><p n="c"><p n="ra"><v>5</v></p></p></prs></t></Tabs></c>)"));
    pages->setGeometry(0, 0, 200, 100);
    EXPECT_EQ(pages->ActivePageIndex(), 0);
    auto* page = dynamic_cast<TDunelGridPanel*>(pages->GetPages(1)->GetControl());
    EXPECT_EQ(page->CondActivatedRule(), alarm);
    std::thread([&] { alarm->SetResult(crTrue); }).join();
    ASSERT_TRUE(PumpUntil([&] { return pages->ActivePageIndex() == 1; }));
    // Falling back does not switch back.
    std::thread([&] { alarm->SetResult(crFalse); }).join();
    PumpFor(30);
    EXPECT_EQ(pages->ActivePageIndex(), 1);
}

// An activation follows the moment a rule's outcome changes, also when the
// rule ran again, unchanged, before the change was delivered.
TEST_F(GridPanelTest, AnActivationIsKeptWhenTheRuleRanAgainBeforeItsDelivery) {
    for (const bool negated : {false, true}) {
        const IRuleItemPtr alarm = tab.Rules()->RuleItems()->NewRuleItem();
        const auto condition = TCustomRuleCondition::Make<TTestCondition>(alarm);
        alarm->SetCondition(condition);
        alarm->Init();
        auto* pages = tab.Add<TDunelPageControl>(QStringLiteral(R"(<c><Tabs><t n="main"/><t n="alarm"/></Tabs></c>)"));
        pages->setGeometry(0, 0, 200, 100);
        auto* page = dynamic_cast<TDunelGridPanel*>(pages->GetPages(1)->GetControl());
        // The outcome before the alarm, settled: the one that does not activate.
        condition->Pass = negated;
        alarm->Execute();
        alarm->Execute();
        page->Props()->FindPropertyByFullName(QStringLiteral("c\\NotRuleActivated"))->SetAsBool(negated);
        page->SetCondActivatedRule(alarm);
        ASSERT_EQ(pages->ActivePageIndex(), 0) << "negated " << negated;
        {
            // One publication: its deliveries start when it ends.
            const TDeliveryBatch::TScope publication;
            condition->Pass = !negated;
            alarm->Execute();
            alarm->Execute();
        }
        EXPECT_TRUE(PumpUntil([&] { return pages->ActivePageIndex() == 1; })) << "negated " << negated;
    }
}

// A page hidden while the level was low shows again once the level allows
// it, when it is the page its page control shows.
TEST_F(GridPanelTest, TheActivePageHiddenByTheLevelShowsAgain) {
    auto* pages = tab.Add<TDunelPageControl>(QStringLiteral(
        R"(<c><Tabs><t n="service"><prs><p n="c"><p n="vl"><v>3</v></p></p></prs></t><t n="other"/></Tabs></c>)"));
    QWidget* service = pages->GetPages(0)->GetControl();
    QWidget* other = pages->GetPages(1)->GetControl();
    tab.AccessLevel()->SetValue(2);
    EXPECT_FALSE(service->isVisibleTo(pages));
    tab.AccessLevel()->SetValue(3);
    EXPECT_TRUE(service->isVisibleTo(pages));
    EXPECT_FALSE(other->isVisibleTo(pages));
    // Developer mode never shows a page its page control does not show.
    tab.AccessLevel()->SetValue(2);
    tab.DevMode()->SetValue(true);
    EXPECT_TRUE(service->isVisibleTo(pages));
    EXPECT_FALSE(other->isVisibleTo(pages));
}

TEST_F(GridPanelTest, TheGridSizeFromSettingsAndOlderAttributes) {
    TDunelGridPanel* panel = Add(QStringLiteral(
        R"(<c><prs><p n="grid"><p n="c"><v>4</v></p><p n="r"><v>6</v></p></p></prs></c>)"));
    EXPECT_EQ(panel->ColCount(), 4);
    EXPECT_EQ(panel->RowCount(), 6);
    Set(panel, "grid\\c", QStringLiteral("8"));
    EXPECT_EQ(panel->ColCount(), 8);
    // "Не пересчитывать" holds edited counts back; loading still applies them.
    panel->Props()->FindPropertyByFullName(QStringLiteral("grid\\norecalc"))->SetAsBool(true);
    Set(panel, "grid\\r", QStringLiteral("9"));
    EXPECT_EQ(panel->RowCount(), 6);
    panel->Save();
    panel->Load();
    EXPECT_EQ(panel->RowCount(), 9);
    // An edited count beyond what a screen shows becomes the most a grid
    // has, in the setting too, so that the package still loads once saved.
    panel->Props()->FindPropertyByFullName(QStringLiteral("grid\\norecalc"))->SetAsBool(false);
    Set(panel, "grid\\c", QStringLiteral("100000"));
    EXPECT_EQ(panel->ColCount(), 8192);
    EXPECT_EQ(Get(panel, "grid\\c"), QStringLiteral("8192"));

    // Older files: the size in attributes, read once and removed.
    TDunelGridPanel* older = Add(QStringLiteral(R"(<c ColCount="3" RowCount="5"/>)"));
    EXPECT_EQ(older->ColCount(), 3);
    EXPECT_EQ(older->RowCount(), 5);
    older->Save();
    EXPECT_EQ(OneLineXml(older->XML()),
              R"(<c s="4"><prs><p n="c"><p n="to"><v>0</v></p></p><p n="grid"><p n="c"><v>3</v></p><p n="r"><v>5</v></p></p></prs></c>)");
    EXPECT_EQ(ExceptionText([&] { Add(QStringLiteral(R"(<c n="old" ColCount="4" RowCount="100000"/>)")); }),
              R"(Exception:Панель "old": строк 100000, больше допустимых 8192)");
}

TEST_F(GridPanelTest, NamesSelectionAndTexts) {
    TDunelGridPanel* first = Add(QStringLiteral(R"(<c n="first"/>)"));
    TDunelGridPanel* second = Add(QStringLiteral(R"(<c n="second"/>)"));
    const TEventCount events(*second);
    EXPECT_EQ(ExceptionText([&] { second->SetIndicatorName(QStringLiteral("first")); }),
              "Exception:Индикатор с именем \"first\" уже существует!");
    EXPECT_EQ(second->IndicatorName(), "second");
    second->SetIndicatorName(QStringLiteral("другая"));
    EXPECT_EQ(events[EVENT_CODE_INDICATOR_NAME], 1);
    EXPECT_EQ(first->SubscriberCaption(), "Панель: first");

    // Unnamed: the header's text, else the footer's.
    TDunelGridPanel* unnamed = Add(QStringLiteral("<c/>"));
    Set(unnamed, "Footer\\Text", QStringLiteral("Подпись"));
    EXPECT_EQ(unnamed->DisplayText(), "Подпись");
    Set(unnamed, "Header\\Text", QStringLiteral("Заголовок"));
    EXPECT_EQ(unnamed->DisplayText(), "Заголовок");

    CheckSelectedOnlyInDeveloperMode(*second, *second, tab);
    EXPECT_EQ(events[EVENT_CODE_SELECT], 2);
}

TEST_F(GridPanelTest, AShortRightClickAsksForTheMenuAndHintsFollowThePointer) {
    TDunelGridPanel* panel = Add(QStringLiteral(R"(<c s="2"/>)"));
    panel->setGeometry(0, 0, 200, 100);
    Set(panel, "c\\Hint", QStringLiteral("Панель"));
    Set(panel, "Header\\Hint", QStringLiteral("Заголовок"));
    const TEventCount events(*panel);
    MouseAt(panel, QEvent::MouseButtonPress, Qt::RightButton, QPoint(5, 6), 1000);
    MouseAt(panel, QEvent::MouseButtonRelease, Qt::RightButton, QPoint(5, 6), 1299);
    EXPECT_EQ(events[EVENT_CODE_INDICATOR_POPUP], 1);
    EXPECT_EQ(panel->PopupPoint(), panel->mapToGlobal(QPoint(5, 6)));
    MouseAt(panel, QEvent::MouseButtonPress, Qt::RightButton, QPoint(5, 6), 2000);
    MouseAt(panel, QEvent::MouseButtonRelease, Qt::RightButton, QPoint(5, 6), 2300);
    EXPECT_EQ(events[EVENT_CODE_INDICATOR_POPUP], 1);
    // No header on a panel that is no grid panel's child: the panel's hint everywhere.
    MouseAt(panel, QEvent::MouseMove, Qt::NoButton, QPoint(5, 1), 2400);
    EXPECT_EQ(panel->ControlHint(), "Панель");
}

TEST_F(GridPanelTest, SavedBackWithWhatItHas) {
    const auto rule = tab.AddRule(4, QStringLiteral("Правило"));
    TDunelGridPanel* panel = Add(QStringLiteral(R"(<c n="p" s="2" x="1"><ris><r r="4" s="3"/></ris></c>)"));
    EXPECT_EQ(panel->RuleStylesList()->GetItems(0)->RuleItem(), rule);
    panel->SetIndicatorName(QString());
    panel->SetDisabledStyle(tab.Styles()->Styles()->FindByID(3));
    panel->RuleStylesList()->Clear();
    panel->Save();
    EXPECT_EQ(OneLineXml(panel->XML()),
              R"(<c s="2" x="1" s_d="3"><prs><p n="c"><p n="to"><v>0</v></p></p><p n="grid"><p n="c"><v>20</v></p><p n="r"><v>30</v></p></p></prs></c>)");
}

// With the layout settled by a pool task after a burst of resizes, the
// cells are laid out on the main thread, and not at all once the panel is gone.
TEST_F(GridPanelTest, AResizeSettledInAPoolTaskLaysOutOnTheMainThreadOnly) {
    const TScopedIndicatorKind kind(nullptr, TTextValueIndicator::Class(), QStringLiteral("Число"), QStringLiteral("ttv"));
    TDunelGridPanel* panel = Add(QStringLiteral(
        R"(<c><prs><p n="grid"><p n="c"><v>2</v></p><p n="r"><v>2</v></p></p></prs><Controls><c cn="ttv" n="v" x="1" y="1"/></Controls></c>)"));
    panel->setGeometry(0, 0, 100, 100);
    QWidget* value = tab.List()->FindByName(QStringLiteral("v"))->GetControl();
    EXPECT_EQ(value->geometry(), QRect(50, 50, 50, 50));
    const auto gate = std::make_shared<TSleepGate>();
    std::thread::id settledIn;
    panel->SetAsyncResize(true);
    panel->SetResizeClock(gate);
    panel->SetOnResize([&] { settledIn = std::this_thread::get_id(); });
    panel->resize(200, 100);
    gate->Release();
    ASSERT_TRUE(PumpUntil([&] { return value->geometry() == QRect(100, 50, 100, 50); }));
    EXPECT_EQ(settledIn, std::this_thread::get_id());

    int settled = 0;
    panel->SetOnResize([&] { ++settled; });
    panel->resize(300, 100);
    ASSERT_TRUE(PumpUntil([&] { return gate->Sleeps() == 2; }));
    gate->Release();
    delete panel;
    MainThread().ProcessPending();
    QCoreApplication::processEvents();
    EXPECT_EQ(settled, 0);
}

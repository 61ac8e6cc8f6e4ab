/*
 * Exercises indicators as widgets on a test tab: an indicator is built from an XML fragment, its
 * settings, rules or mouse input are changed, and its state, log lines, events and saved XML are
 * compared with what is expected. Settings are reached by path through the property tree, while
 * rules, access level, developer mode and work mode belong to the tab and act on the indicators
 * from outside. Changes made on worker threads need the main thread's queue to be pumped before
 * their effect can be seen. The popup placement at the end is plain geometry and needs no tab.
 */
#include "indicators/framework/indicatorpopup.h"
#include "indicators/framework/indicatorslist.h"
#include "testing/indicatortesting.h"
#include "testing/rulestesting.h"

#include "testing/exceptiontext.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"
#include "testing/widgetinput.h"

#include <QApplication>
#include <QMouseEvent>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

// Each test gets a fresh fixture and so its own tab, which means rules, names and log lines left
// by one test cannot reach the next.
class IndicatorTest : public ::testing::Test {
protected:
    // Replaces the tab's style sets before each test. Style 1 is marked as the default by def="1",
    // and the tests count on it when an indicator names no style or an unknown one. A tab created
    // inside a test does not get these styles.
    void SetUp() override {
        tab.Styles()->LoadFromXMLNode(ParseXmlNode(
            QStringLiteral(R"(<st><Styles def="1"><s cn="0" id="1" c="Обычный"/><s cn="0" id="2" c="Крупный"/><s cn="0" id="3" c="Тревога"/></Styles></st>)")));
    }
    IIndicatorStylesPtr StyleOf(int32_t aID) { return tab.Styles()->Styles()->FindByID(aID); }
    // Turns a missing style into a readable text, so a failed comparison prints a caption instead
    // of dereferencing null.
    static QString Caption(const IIndicatorStylesPtr& aStyle) { return aStyle ? aStyle->Caption() : QStringLiteral("(нет)"); }
    // The path uses backslashes between levels, such as "c\\VisLevel". The property found is used
    // unchecked, so a mistyped path crashes the test instead of failing it.
    static void Set(IIndicator* aIndicator, const char* aPath, const QString& aValue) {
        aIndicator->Props()->FindPropertyByFullName(QString::fromUtf8(aPath))->SetValue(aValue);
    }

    TIndicatorTestTab tab;
};

} // namespace

// Follows one element through load, save and load again. The input mixes references that can be
// resolved (style 2, rule 10) with ones that cannot, to show which of them survive.
TEST_F(IndicatorTest, TheElementLoadsAndSavesBack) {
    const auto rule = tab.AddRule(10, QStringLiteral("Перегрев"));
    auto* indicator = tab.Add<TTextValueIndicator>(
        R"(<c cn="ttv" n="speed" s="2" s_d="77" s_e="1" cvr="10" cer="10">)"
        R"(<prs><p n="c"><p n="h"><v><![CDATA[Скорость, км/ч]]></v></p><p n="to"><v>3</v></p></p></prs>)"
        R"(<ris><r r="10" s="3"/></ris></c>)");
    EXPECT_EQ(indicator->IndicatorName(), "speed");
    EXPECT_EQ(Caption(indicator->DefStyle()), "Крупный");
    EXPECT_EQ(Caption(indicator->Style()), "Крупный");
    // "s_d" asks for style 77, which is not among 1 to 3. An unknown disabled style gives null,
    // whereas an unknown "s" falls back to the default.
    EXPECT_EQ(indicator->DisabledStyle(), nullptr);
    EXPECT_EQ(indicator->Hint(), "Скорость, км/ч");
    // The "ris" entry refers to its rule by number; loading turns r="10" into the very rule object
    // added above, so the rule has to exist before the element is added.
    EXPECT_EQ(indicator->RuleStylesList()->GetItems(0)->RuleItem(), rule);
    EXPECT_TRUE(indicator->IsLoaded());
    // "cvr" and "cer" are not read: the rules come from the settings.
    EXPECT_EQ(indicator->CondVisibleRule(), nullptr);
    EXPECT_EQ(indicator->CondEnabledRule(), nullptr);

    indicator->SetDisabledStyle(StyleOf(3));
    indicator->Save();
    // The saved text shows what is normalised: "s_d" now carries the style set in code, "s_e",
    // "cvr" and "cer" are absent, and "to" comes back as 0 although 3 was loaded.
    EXPECT_EQ(OneLineXml(indicator->XML()),
              R"(<c cn="ttv" n="speed" s="2" s_d="3"><prs><p n="c"><p n="h"><v><![CDATA[Скорость, км/ч]]></v></p>)"
              R"(<p n="to"><v>0</v></p></p></prs><ris><r r="10" s="3"/></ris></c>)");

    // Bound rules are written too; without rule styles "ris" goes.
    Set(indicator, "c\\RuleVisibled", QStringLiteral("10"));
    // The round trip through the XML shows that the rule is found again from the number 10 alone.
    indicator->Save();
    indicator->Load();
    EXPECT_EQ(indicator->CondVisibleRule(), rule);
    indicator->RuleStylesList()->Clear();
    indicator->Save();
    // Clearing the rule styles removes only their own node; the visibility rule bound before is
    // still written, as an attribute.
    EXPECT_TRUE(indicator->XML()->HasAttribute("cvr"));
    EXPECT_FALSE(indicator->XML()->HasChildNode("ris"));

    // Without "s", or with one that names no style set: the holder's default.
    EXPECT_EQ(Caption(tab.Add<TTextValueIndicator>()->Style()), "Обычный");
    EXPECT_EQ(Caption(tab.Add<TTextValueIndicator>(R"(<c s="42"/>)")->DefStyle()), "Обычный");
}

TEST_F(IndicatorTest, AFailedLoadIsLoggedAndTheIndicatorCountsAsLoaded) {
    tab.Log->Clear();
    // A visibility rule the tab has no rule set for.
    TIndicatorTestTab bare({.Parts = {}});
    auto* indicator = bare.Add<TTextValueIndicator>(R"(<c><prs><p n="c"><p n="rv"><v>5</v></p></p></prs></c>)");
    // The load error is caught on the way, so adding the indicator does not throw and it still
    // counts as loaded. The only trace is the log line, which names the service that could not be
    // found.
    EXPECT_TRUE(indicator->IsLoaded());
    EXPECT_TRUE(bare.Log->Contains("IRules"));
}

TEST_F(IndicatorTest, JoiningTheListOnlyOnce) {
    // Created straight from its class and not through the tab, so it belongs to no list yet. The
    // local pointer owns the widget and destroys it before the fixture's tab goes.
    std::unique_ptr<QWidget> made(TTextValueIndicator::Class().Create(tab.Host.get())->GetControl());
    auto* indicator = dynamic_cast<TTextValueIndicator*>(made.get());
    // Reading the list before one is set throws instead of returning null, so callers need no null
    // check but must not ask too early.
    EXPECT_EQ(ExceptionText([&] { indicator->IndicatorsList(); }), "Exception:TTextValueIndicator: IndicatorsList not assigned!");
    EXPECT_EQ(ExceptionText([&] { indicator->SetIndicatorsList(nullptr); }),
              "ENotAssigned:TTextValueIndicator: \"IndicatorsList\" not assigned!");
    indicator->SetIndicatorsList(tab.List());
    const auto other = std::make_shared<TIndicatorsList>(&tab.Registry());
    // A second list is refused even though it is a valid one. The checks after it show that the
    // refusal changes nothing: the first list stays and the other one gains no member.
    EXPECT_EQ(ExceptionText([&] { indicator->SetIndicatorsList(other); }), "Exception:IndicatorsList уже назначен!");
    EXPECT_EQ(indicator->IndicatorsList(), tab.List());
    EXPECT_EQ(other->Count(), 0);
    // The common group, as a developer edits it.
    QStringList names;
    // The comparison is of ordered lists, so moving a property within the group fails here just as
    // adding or removing one does.
    for (const ICustomXMLPropertyPtr& prop : indicator->Props()->FindPropertyByName("c")->Properties()->ToArray())
        names << prop->XMLName();
    EXPECT_EQ(names, (QStringList{"h", "to", "sc", "css", "vl", "acl", "rv", "nrv", "re", "nre", "pu"}));
}

// Switches between a plain variant and one called "night", and checks that each value is stored
// under the variant that was current when it was set.
TEST_F(IndicatorTest, CustomisationVariantsKeepTheirOwnValues) {
    auto* indicator = tab.Add<TTextValueIndicator>();
    const ICustomXMLPropertyPtr hint = indicator->Props()->FindPropertyByFullName("c\\Hint");
    hint->SetCanCustomize(true);
    const ILyxXmlNodePtr node = ParseXmlNode(QStringLiteral(R"(<i><x n=""/></i>)"));
    indicator->SetCustomizeNode(node);
    // Customise mode is on only around the assignment, so the text goes to the current variant and
    // not to the indicator's own setting. Reading the value afterwards needs no mode.
    const auto customise = [&](const QString& aText) {
        hint->SetCustomizeMode(true);
        hint->SetValue(aText);
        hint->SetCustomizeMode(false);
    };
    customise(QStringLiteral("день"));
    indicator->SetCustomizeNodeAddName("night");
    EXPECT_EQ(hint->Value(), "день"); // the new variant stores nothing yet
    customise(QStringLiteral("ночь"));
    // Going back and forth proves that the second text did not overwrite the first: the empty name
    // gives "день" again and "night" gives "ночь".
    indicator->SetCustomizeNodeAddName("");
    EXPECT_EQ(hint->Value(), "день");
    indicator->SetCustomizeNodeAddName("night");
    EXPECT_EQ(hint->Value(), "ночь");
    // Writes both variants into the node handed over earlier. The existing "x" element is reused
    // for the plain variant, while the new one is created as "a".
    indicator->SaveCustomize();
    // The plain variant is the first child with an empty "n", whatever its name.
    EXPECT_EQ(OneLineXml(node), R"(<i><x n=""><ps><p n="c"><ps><p n="h"><v><![CDATA[день]]></v></p></ps></p></ps></x>)"
                                R"(<a n="night"><ps><p n="c"><ps><p n="h"><v><![CDATA[ночь]]></v></p></ps></p></ps></a></i>)");
    EXPECT_EQ(indicator->GetCustomizeAddNames(), (QStringList{"", "night"}));
}

// Three answers are compared for each case. Visible() needs the level to reach VisLevel and the
// rule, if there is one, to agree. The widget is shown when that holds or developer mode is on.
// CanVisible() ignores the rule: with level 2, VisLevel 2 and a negated true rule it is true while
// Visible() is false; with both levels 0 it is false.
TEST_F(IndicatorTest, VisibilityByLevelRuleNegationAndDeveloperMode) {
    const struct {
        int Level, VisLevel;
        int Rule; // -1: none
        // Negation accepts every outcome used here except crTrue, so an unknown or failed rule
        // shows a negated indicator and hides a plain one.
        bool Negated, Dev;
        bool Visible, Shown, CanVisible;
    } cases[] = {
        {2, 3, int(crTrue), false, false, false, false, false},
        {2, 3, int(crTrue), false, true, false, true, false},
        {3, 2, -1, false, false, true, true, true},
        {0, 0, int(crUnknown), true, false, true, true, false},
        {0, 0, int(crUnknown), false, false, false, false, false},
        {0, 0, int(crError), true, false, true, true, false},
        {2, 2, int(crTrue), true, false, false, false, true},
        {2, 2, int(crTrue), false, false, true, true, true},
        {0, 0, int(crFalse), false, true, false, true, false},
    };
    const auto rule = tab.AddRule(10, QStringLiteral("Разрешено"));
    auto* indicator = tab.Add<TTextValueIndicator>();
    // One indicator and one rule serve all the cases, so every input is set again in each round; a
    // setting left out would carry over from the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Level << " " << c.VisLevel << " " << c.Rule << " " << c.Negated << " " << c.Dev);
        tab.DevMode()->SetValue(c.Dev);
        tab.AccessLevel()->SetValue(c.Level);
        Set(indicator, "c\\VisLevel", QString::number(c.VisLevel));
        Set(indicator, "c\\NotRuleVisibled", c.Negated ? QStringLiteral("1") : QString());
        if (c.Rule >= 0) rule->SetResult(static_cast<TCheckResult>(c.Rule), false);
        // Passing null unbinds the rule of the previous case, which is how the -1 rows come to
        // depend on the level alone.
        indicator->SetCondVisibleRule(c.Rule >= 0 ? rule : nullptr);
        indicator->CheckCondVisible();
        EXPECT_EQ(indicator->Visible(), c.Visible);
        // isVisible() is Qt's own answer and also requires the parents to be shown, so it can
        // differ from the indicator's Visible(), as it does in the developer mode rows.
        EXPECT_EQ(indicator->isVisible(), c.Shown);
        EXPECT_EQ(indicator->CanVisible(), c.CanVisible);
    }
}

// The level and the rule must both agree. Level 1 against a required 2 disables the indicator
// although its rule is true, and a failed rule enables it only when negated.
TEST_F(IndicatorTest, EnablingByLevelAndRule) {
    const struct {
        int Level, AccessLevel;
        int Rule;
        bool Negated, Enabled;
    } cases[] = {
        {1, 2, int(crTrue), false, false}, {2, 2, -1, false, true},         {2, 2, int(crFalse), false, false},
        {2, 2, int(crTrue), false, true},  {2, 2, int(crError), true, true}, {2, 2, int(crTrue), true, false},
    };
    const auto rule = tab.AddRule(10, QStringLiteral("Связь"));
    auto* indicator = tab.Add<TTextValueIndicator>();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Level << " " << c.AccessLevel << " " << c.Rule << " " << c.Negated);
        tab.AccessLevel()->SetValue(c.Level);
        Set(indicator, "c\\AccessLevel", QString::number(c.AccessLevel));
        Set(indicator, "c\\NotRuleEnabled", c.Negated ? QStringLiteral("1") : QString());
        if (c.Rule >= 0) rule->SetResult(static_cast<TCheckResult>(c.Rule), false);
        indicator->SetCondEnabledRule(c.Rule >= 0 ? rule : nullptr);
        indicator->CheckCondEnabled();
        EXPECT_EQ(indicator->Enabled(), c.Enabled);
        // Qt's own state has to match in every row; unlike visibility, no mode is tested here in
        // which the two differ.
        EXPECT_EQ(indicator->isEnabled(), c.Enabled);
    }
}

// The worker is joined before the queue is pumped, so the main thread cannot react while the
// change is made. The effect has to arrive through the queue.
TEST_F(IndicatorTest, RuleChangesFromOtherThreadsAreCheckedOnTheMainThread) {
    const auto rule = tab.AddRule(10, QStringLiteral("Двигатель запущен"), crTrue);
    auto* indicator = tab.Add<TTextValueIndicator>(R"(<c n="rpm"><prs><p n="c"><p n="rv"><v>10</v></p></p></prs></c>)");
    indicator->Init();
    EXPECT_TRUE(indicator->Visible());
    std::thread([&] { rule->SetResult(crFalse); }).join();
    // The wait ends as soon as the condition holds and reports false if it never does, so no fixed
    // delay is needed.
    EXPECT_TRUE(PumpUntil([&] { return !indicator->Visible(); }));
    EXPECT_TRUE(tab.Log->Contains("Индикатор \"rpm\": изменение правила видимости \"Двигатель запущен\" (изменено: True)"));

    // The rule goes: forgotten, its setting cleared, visible by level alone.
    std::thread([&] { rule->Delete(); }).join();
    // The cleared setting is the sign that the deletion has been handled on the main thread.
    // Checking the bound rule before that could still find the old one.
    EXPECT_TRUE(PumpUntil([&] { return indicator->Props()->FindPropertyByFullName("c\\RuleVisibled")->IsNull(); }));
    EXPECT_EQ(indicator->CondVisibleRule(), nullptr);
    indicator->CheckCondVisible();
    EXPECT_TRUE(indicator->Visible());

    // An access-level change from anywhere is taken on the main thread too.
    Set(indicator, "c\\VisLevel", QStringLiteral("1"));
    // Set on the main thread, the new level takes effect at once without pumping: the tab's access
    // level is still below 1.
    EXPECT_FALSE(indicator->Visible());
    std::thread([&] { tab.AccessLevel()->SetValue(1); }).join();
    EXPECT_TRUE(PumpUntil([&] { return indicator->Visible(); }));
}

// A rule's change reaches its watchers one after another; one of them may
// run the rule again, keeping the outcome (a rule watching it whose action
// touches what it watches), before the indicator hears of the change. The
// indicator still follows it.
TEST_F(IndicatorTest, ARuleRunAgainBeforeTheIndicatorHearsOfItsChangeIsStillFollowed) {
    // Both kinds of binding are tested with a rule of their own, since visibility and availability
    // are set through different methods.
    for (const bool visibility : {true, false}) {
        SCOPED_TRACE(visibility ? "visibility" : "availability");
        // Built by hand because the outcome must come from a condition that the test can switch,
        // so that running the rule again really evaluates it.
        const IRuleItemPtr rule = tab.Rules()->RuleItems()->NewRuleItem();
        const auto condition = TCustomRuleCondition::Make<TTestCondition>(rule);
        rule->SetCondition(condition);
        rule->Init();
        rule->Execute();
        const auto watcher = std::make_shared<int>();
        // Subscribed before the indicator is bound to the rule. The nested run finds the same Pass
        // value and so gives the same outcome; it must not raise another change, or the handler
        // would call itself without end.
        rule->Events()->SubscribeFunc(watcher, [&rule](const IEventPtr<IRuleItem>& aEvent) {
            if (aEvent->Code() == EVENT_CODE_CHANGE) rule->Execute();
        });
        auto* indicator = tab.Add<TTextValueIndicator>();
        const auto holds = [&] { return visibility ? indicator->Visible() : indicator->Enabled(); };
        if (visibility) indicator->SetCondVisibleRule(rule);
        else indicator->SetCondEnabledRule(rule);
        // Without this starting point the wait at the end could succeed before the rule had
        // changed anything.
        ASSERT_FALSE(holds());
        condition->Pass = true;
        rule->Execute();
        EXPECT_TRUE(PumpUntil(holds));
    }
}

// The rule a user chose for an indicator in the customisation form comes
// back with his customisation; the package's copy stays without it.
TEST_F(IndicatorTest, AUsersRuleComesBackWithHisCustomisation) {
    // Starts false so that choosing it has a visible effect: an indicator without a rule is
    // visible and enabled, and one bound to this rule is not.
    const auto gas = tab.AddRule(8, QStringLiteral("На газе"), crFalse);
    // Replaces the global rule picker for the length of the test, so the dialog gets this rule
    // without asking anybody.
    const TScopedGlobalService<IRuleItemSelector> picker(std::make_shared<TPickRule>(gas));
    for (const QString& setting : {QStringLiteral("RuleVisibled"), QStringLiteral("RuleEnabled")}) {
        SCOPED_TRACE(setting.toStdString());
        const bool visibility = setting == QStringLiteral("RuleVisibled");
        const QString package =
            QStringLiteral(R"(<c><prs><p n="c"><p n="%1" cc="1"/></p></prs></c>)").arg(visibility ? QStringLiteral("rv") : QStringLiteral("re"));
        // Takes the indicator as an argument because the same question is put to the first and the
        // second one.
        const auto holds = [visibility](TTextValueIndicator* aIndicator) { return visibility ? aIndicator->Visible() : aIndicator->Enabled(); };
        auto* first = tab.Add<TTextValueIndicator>(package);
        first->Init();
        // This node carries the choice from one indicator to the other: the first saves into it
        // and the second reads it.
        const ILyxXmlNodePtr customised = ParseXmlNode(QStringLiteral("<cz/>"));
        first->SetCustomizeNode(customised);
        ASSERT_TRUE(holds(first));
        // The setting's button in the customisation form, the picker answering.
        const ICustomXMLPropertyPtr chosen = first->Props()->FindPropertyByFullName(QStringLiteral("c\\") + setting);
        ASSERT_TRUE(chosen && chosen->CanCustomize());
        // The dialog must run in customise mode for the choice to count as the user's. The mode is
        // switched off again before the result is checked and saved.
        first->Props()->ForceCustomizeMode(true);
        ASSERT_TRUE(chosen->Editor()->Dialog()->Execute(chosen));
        first->Props()->ForceCustomizeMode(false);
        EXPECT_FALSE(holds(first));
        first->SaveCustomize();

        auto* second = tab.Add<TTextValueIndicator>(package);
        second->Init();
        // Made from the same package text and still without a customisation, it must hold; this
        // shows that the choice did not leak into the package.
        EXPECT_TRUE(holds(second));
        second->SetCustomizeNode(customised);
        EXPECT_FALSE(holds(second)) << OneLineXml(customised).toStdString();
        // The rule read from the customisation is bound and live: changing its result changes the
        // second indicator as well.
        gas->SetResult(crTrue);
        EXPECT_TRUE(holds(second));
        // Back to false for two reasons: the next check can then hold only if the rule is really
        // gone, and the next round of the loop expects a false rule when it is chosen.
        gas->SetResult(crFalse);
        // Another user, who chose nothing, has the package's setting: no rule.
        second->SetCustomizeNode(nullptr);
        // The values are cleared while no node is attached, so the first user's node keeps his
        // choice.
        second->Props()->CustomizedValueClear();
        second->SetCustomizeNode(ParseXmlNode(QStringLiteral("<cz/>")));
        EXPECT_TRUE(holds(second));
    }
}

TEST_F(IndicatorTest, NamesSelectionWorkModeAndWriting) {
    auto* speed = tab.Add<TTextValueIndicator>(R"(<c n="speed"/>)");
    auto* rpm = tab.Add<TTextValueIndicator>(R"(<c n="rpm"/>)");
    // Recording starts before the customisation node is set, so the style event this raises is the
    // first code in the expected list.
    TCodesOf<IIndicator> heard(rpm->Events());
    const ILyxXmlNodePtr customize = ParseXmlNode(QStringLiteral("<i/>"));
    rpm->SetCustomizeNode(customize);
    EXPECT_EQ(ExceptionText([&] { rpm->SetIndicatorName("speed"); }), "Exception:Индикатор с именем \"speed\" уже существует!");
    // An indicator's own name is no clash, and setting it again raises no event: the single name
    // code heard comes from the later change to "обороты".
    rpm->SetIndicatorName("rpm");
    EXPECT_EQ(rpm->IndicatorName(), "rpm");
    rpm->SetIndicatorName("обороты");
    // The new name reaches the customisation node at once, without a call to save.
    EXPECT_EQ(customize->GetAttrs("n"), "обороты");
    EXPECT_EQ(rpm->DisplayText(), "обороты");
    EXPECT_TRUE(tab.Add<TTextValueIndicator>()->DisplayText().startsWith("#TTextValueIndicator"));
    EXPECT_EQ(rpm->SubscriberCaption(), "Индикатор: обороты");

    // Selection: only in developer mode; clearing always.
    CheckSelectedOnlyInDeveloperMode(*rpm, *rpm, tab);
    // (A customisation node applies the style once more.)
    EXPECT_EQ(heard.Codes, (std::vector<int32_t>{EVENT_CODE_INDICATOR_STYLE, EVENT_CODE_INDICATOR_NAME, EVENT_CODE_SELECT,
                                                 EVENT_CODE_SELECT}));

    // Read-only exactly in view mode, told once per change.
    tab.WorkMode()->SetCurrent(wmView);
    tab.WorkMode()->SetCurrent(wmView);
    EXPECT_TRUE(rpm->ReadOnly());
    // The mode was set to view twice but counted once, so handlers may rely on being told only of
    // real changes.
    EXPECT_EQ(rpm->ReadOnlyChanges, 1);
    // An indicator added while view mode is already on starts read-only; it does not wait for the
    // next change of mode.
    EXPECT_TRUE(tab.Add<TTextValueIndicator>()->ReadOnly());

    // Writing: a failure comes back with its cause.
    speed->OnWrite = [](bool&) { throw Exception(QStringLiteral("нет связи")); };
    EXPECT_EQ(ExceptionText([&] { speed->Write(); }), "Exception:Ошибочные данные для записи: нет связи");
    // 3725.4 seconds is 1 * 3600 + 2 * 60 + 5 with the fraction dropped. Below, a negative time
    // gives zero, and 90000.5 gives 25 hours because hours do not wrap at a day.
    EXPECT_EQ(TIndicatorCustomControl::FloatAsTimeString(3725.4), "1:02:05");
    EXPECT_EQ(TIndicatorCustomControl::FloatAsTimeString(-1), "0:00:00");
    EXPECT_EQ(TIndicatorCustomControl::FloatAsTimeString(90000.5), "25:00:00");
}

// The last argument of each mouse call is the event's time in milliseconds, so the length of a
// click is set exactly and nothing has to wait.
TEST_F(IndicatorTest, AShortRightClickAsksForTheMenu) {
    auto* indicator = tab.Add<TTextValueIndicator>(R"(<c n="menu"/>)");
    indicator->setGeometry(10, 10, 80, 40);
    indicator->Init();
    TCodesOf<IIndicator> heard(indicator->Events());
    MouseAt(indicator, QEvent::MouseButtonPress, Qt::RightButton, QPoint(5, 6), 1000);
    // 1299 - 1000 is 299 ms, the longest press that still asks for the menu; the next pair lasts
    // exactly 300 ms and does not.
    MouseAt(indicator, QEvent::MouseButtonRelease, Qt::RightButton, QPoint(5, 6), 1299);
    EXPECT_EQ(heard.Codes, std::vector<int32_t>{EVENT_CODE_INDICATOR_POPUP});
    // The point is kept in screen coordinates, ready for placing a menu, while the mouse events
    // carry widget coordinates.
    EXPECT_EQ(indicator->PopupPoint(), indicator->mapToGlobal(QPoint(5, 6)));
    // Held for 300 ms or longer it only showed the hint.
    MouseAt(indicator, QEvent::MouseButtonPress, Qt::RightButton, QPoint(5, 6), 2000);
    MouseAt(indicator, QEvent::MouseButtonRelease, Qt::RightButton, QPoint(5, 6), 2300);
    EXPECT_EQ(heard.Codes.size(), 1u);
    // Other buttons go to the transparent handlers.
    QStringList passed;
    indicator->SetOnTransparentMouseDown([&](QWidget*, QMouseEvent* e) { passed << QString::number(e->button()); });
    MouseAt(indicator, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(5, 6), 3000);
    MouseAt(indicator, QEvent::MouseButtonPress, Qt::RightButton, QPoint(5, 6), 3100);
    // Only the left press arrives: the right button is kept for the menu even when a handler is
    // set.
    EXPECT_EQ(passed, QStringList{QString::number(Qt::LeftButton)});
}

TEST_F(IndicatorTest, ShortCutTexts) {
    auto* indicator = tab.Add<TTextValueIndicator>();
    const ICustomXMLPropertyPtr prop = indicator->Props()->FindPropertyByFullName("c\\ShortCut");
    EXPECT_TRUE(indicator->ShortCut().isEmpty());
    // "0" stands for no shortcut and is stored as an empty setting, not as the text.
    prop->SetValue("0");
    EXPECT_TRUE(indicator->ShortCut().isEmpty());
    EXPECT_TRUE(prop->IsNull());
    indicator->SetShortCut(QKeySequence(Qt::CTRL | Qt::Key_S));
    EXPECT_EQ(prop->Value(), "Ctrl+S");
    EXPECT_EQ(indicator->ShortCut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    // A text that is not a key combination does not throw; the shortcut is empty and the log names
    // the text.
    prop->SetValue("Ctrl+Щщщ");
    EXPECT_TRUE(indicator->ShortCut().isEmpty());
    EXPECT_TRUE(tab.Log->Contains("Ctrl+Щщщ - неизвестное сочетание клавиш"));
}

// Positions 0 to 3 put the window to the left, above, to the right and below; 4 centres it in the
// owner. For the 40 by 20 window: left is 100 - 40 = 60, above is 50 - 20 = 30, right is 100 + 80
// = 180, below is 50 + 30 = 80, and the centre is (1000 - 40) / 2 = 480, (600 - 20) / 2 = 290.
TEST(IndicatorPopup, PlacesTheWindowBesideTheIndicator) {
    // QRect::right() would give 179 here, one less than x plus width, so the expected 180 means
    // that the window starts just past the indicator's last column.
    const QRect r(100, 50, 80, 30); // the indicator's client rectangle on the screen
    const QSize size(40, 20);
    const QRect owner(0, 0, 1000, 600);
    // Used when the position is outside 0 to 4, or when centring is asked for and there is no
    // owner.
    const QPoint fallback(100, 80);
    const struct {
        int Position;
        bool WithOwner;
        QPoint At;
    } cases[] = {
        {0, true, {60, 50}},  {1, true, {100, 30}}, {2, true, {180, 50}},   {3, true, {100, 80}},
        {4, true, {480, 290}}, {4, false, fallback}, {7, true, fallback},    {-1, true, fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Position);
        EXPECT_EQ(IndicatorPopupPoint(c.Position, r, size, c.WithOwner ? std::optional<QRect>(owner) : std::nullopt, fallback), c.At);
    }
}

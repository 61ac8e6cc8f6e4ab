/*
 * Checks how an indicator chooses the style it wears from a list of entries that each tie a rule
 * to a style set. The fixture gives each test a fresh tab with three style sets and one text
 * indicator. Most steps set stub rules by hand and read back the caption of the worn style. In the
 * selection test RecalcStyles has to be called after a change before the worn style is read; the
 * threading test calls Init instead and pumps events until the new style shows.
 */
#include "testing/indicatortesting.h"
#include "indicators/framework/rulestyles.h"

#include "testing/exceptiontext.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

class RuleStylesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The style sets are loaded before the indicator is made, so that its s="1" has a style
        // set to name. Style 1, "Обычный", is thus what the indicator falls back to when no entry
        // applies.
        tab.Styles()->LoadFromXMLNode(ParseXmlNode(QStringLiteral(
            R"(<st><Styles def="1"><s cn="0" id="1" c="Обычный"/><s cn="0" id="2" c="Тревога"/><s cn="0" id="3" c="Отключён"/></Styles></st>)")));
        indicator = tab.Add<TTextValueIndicator>(R"(<c s="1"/>)");
    }
    IIndicatorStylesPtr StyleOf(int32_t aID) { return tab.Styles()->Styles()->FindByID(aID); }
    // An indicator without a style gives a placeholder text, so a failed comparison prints
    // something readable instead of dereferencing null.
    QString Worn() { return indicator->Style() ? indicator->Style()->Caption() : QStringLiteral("(нет)"); }

    TIndicatorTestTab tab;
    // Made by the tab in SetUp and not deleted by the fixture.
    TTextValueIndicator* indicator = nullptr;
};

} // namespace

// Runs every rule state with and without negation. Only crTrue counts as a hit, so negation also
// turns crUnknown and crError into holding entries, while an entry without a rule holds in neither
// case.
TEST_F(RuleStylesTest, AnEntryHoldsByItsRuleAndNegation) {
    const struct {
        int State; // -1: no rule
        bool Negated;
        bool Holds;
    } cases[] = {
        {-1, false, false}, {-1, true, false},
        {int(crTrue), false, true}, {int(crFalse), false, false}, {int(crUnknown), false, false}, {int(crError), false, false},
        {int(crTrue), true, false}, {int(crFalse), true, true},   {int(crUnknown), true, true},   {int(crError), true, true},
    };
    const IRuleStylesListPtr list = indicator->RuleStylesList();
    const auto rule = tab.AddRule(10, QStringLiteral("Перегрев"));
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.State << " " << c.Negated);
        const IRuleStyleItemPtr item = list->NewItem();
        // A state of -1 skips this block and leaves the new entry without a rule; the negation is
        // still set below.
        if (c.State >= 0) {
            rule->SetResult(static_cast<TCheckResult>(c.State), false);
            item->SetRuleItem(rule);
        }
        item->SetNotRule(c.Negated);
        EXPECT_EQ(item->RuleCheckResult(), c.Holds);
        // The rule is shared by all rounds, so the entry is removed before the next round attaches
        // the rule again.
        list->Clear();
    }
}

TEST_F(RuleStylesTest, TheFirstHoldingEntryWithAStyleIsWorn) {
    const auto cold = tab.AddRule(10, QStringLiteral("Холодно"), crFalse);
    const auto hot = tab.AddRule(11, QStringLiteral("Жарко"), crTrue);
    const auto alarm = tab.AddRule(12, QStringLiteral("Тревога"), crTrue);
    const IRuleStylesListPtr list = indicator->RuleStylesList();
    const auto add = [&](const std::shared_ptr<TStubRule>& aRule, int32_t aStyle) {
        const IRuleStyleItemPtr item = list->NewItem();
        item->SetRuleItem(aRule);
        // Style 0 stands for "no style"; the IDs loaded in SetUp start at 1.
        if (aStyle) item->SetStyle(StyleOf(aStyle));
        return item;
    };
    add(cold, 3);
    const IRuleStyleItemPtr bare = add(hot, 0);
    add(alarm, 2);
    add(hot, 3);
    // The first entry that holds, even one without a style; the indicator
    // wears the first that holds and has a style.
    EXPECT_EQ(list->DetectItem(), bare);
    // Entry 0 (cold) does not hold and entry 1 (hot) holds but has no style, so entry 2 supplies
    // style 2, "Тревога".
    indicator->RecalcStyles();
    EXPECT_EQ(Worn(), "Тревога");
    // With entry 2 out, the search goes on to entry 3: hot still holds, and its style 3 is
    // "Отключён".
    alarm->SetResult(crFalse, false);
    indicator->RecalcStyles();
    EXPECT_EQ(Worn(), "Отключён");
    // Now no entry holds, and the indicator returns to its own style 1.
    hot->SetResult(crFalse, false);
    indicator->RecalcStyles();
    EXPECT_EQ(Worn(), "Обычный");

    // Disabled: the disabled style when there is one, else the entries choose.
    hot->SetResult(crTrue, false);
    // No disabled style is set yet. Alarm is still false, so entry 3 decides and gives style 3 as
    // it would for an enabled indicator.
    indicator->SetEnabled(false);
    indicator->RecalcStyles();
    EXPECT_EQ(Worn(), "Отключён");
    // Entry 3 is switched to style 2 so that "Отключён" can now come only from the disabled style.
    list->GetItems(3)->SetStyle(StyleOf(2));
    indicator->SetDisabledStyle(StyleOf(3));
    indicator->RecalcStyles();
    EXPECT_EQ(Worn(), "Отключён");
    indicator->SetDisabledStyle(nullptr);
    EXPECT_EQ(list->FindByRule(alarm)->Style(), StyleOf(2));
    // Entry 3 gave up style 3 above, which leaves entry 0, the one with the cold rule, as the
    // match.
    EXPECT_EQ(list->FindByStyle(StyleOf(3))->RuleItem(), cold);
}

TEST_F(RuleStylesTest, EntriesLoadAndSaveThroughTheTabsRulesAndStyles) {
    // The rule has to be in the tab before the list is loaded, because r="10" is resolved to a
    // rule object while loading.
    const auto rule = tab.AddRule(10, QStringLiteral("Перегрев"));
    const IRuleStylesListPtr list = indicator->RuleStylesList();
    list->LoadFromXMLNode(ParseXmlNode(QStringLiteral(R"(<ris><r r="10" s="2" n="1"/><r r="99" s="77"/><x s="3"/><r r="z"/></ris>)")));
    ASSERT_EQ(list->Count(), 4);
    EXPECT_EQ(list->GetItems(0)->RuleItem(), rule);
    EXPECT_EQ(list->GetItems(0)->Style(), StyleOf(2));
    EXPECT_TRUE(list->GetItems(0)->NotRule());
    // Unknown IDs give none; the element's name is not looked at.
    EXPECT_EQ(list->GetItems(1)->RuleItem(), nullptr);
    EXPECT_EQ(list->GetItems(1)->Style(), nullptr);
    EXPECT_EQ(list->GetItems(2)->Style(), StyleOf(3));
    EXPECT_EQ(list->GetItems(3)->RuleItem(), nullptr);
    // A malformed number does not stop the load: the entry is still made, without a rule, and the
    // log names the attribute and its text.
    EXPECT_TRUE(tab.Log->Contains("атрибут \"r\" не является числом (\"z\")"));

    const ILyxXmlNodePtr saved = ParseXmlNode(QStringLiteral("<ris><old/></ris>"));
    list->SaveToXMLNode(saved);
    // The old child is replaced, not added to. The unresolved IDs 99 and 77 are not kept, so entry
    // 1 is saved as a bare element, and the "x" element comes back as "r".
    EXPECT_EQ(OneLineXml(saved), R"(<ris><r r="10" s="2" n="1"/><r/><r s="3"/><r/></ris>)");
    EXPECT_EQ(list->GetItems(2)->Index(), 2);

    EXPECT_EQ(ExceptionText([] { TRuleStylesList::Make({}, nullptr)->InterfaceContainer(); }),
              "Exception:TRuleStylesList: InterfaceContainer not assigned!");
}

TEST_F(RuleStylesTest, ChangesReachTheListAndDeletionsAreForgotten) {
    const IRuleStylesListPtr list = indicator->RuleStylesList();
    TCodesOf<IRuleStylesList> heard(list->Events());
    const IRuleStyleItemPtr item = list->NewItem();
    item->SetStyle(StyleOf(2));
    item->SetNotRule(true);
    item->SetNotRule(true);
    // Two codes for three setter calls: the style and the first negation count, the repeated
    // SetNotRule(true) changes nothing.
    EXPECT_EQ(heard.Codes, (std::vector<int32_t>{EVENT_CODE_CHANGE, EVENT_CODE_CHANGE}));
    const auto data = std::dynamic_pointer_cast<IEventWithData<IRuleStylesList, IRuleStyleItem>>(heard.Events.back());
    ASSERT_TRUE(data);
    EXPECT_EQ(data->Data()->Value(), item);

    // A style set that announces its deletion is dropped silently.
    StyleOf(2)->Events()->Call(EVENT_CODE_DELETE);
    // The entry holds its style set without a count, so it has to let go when the deletion is
    // announced.
    EXPECT_EQ(item->Style(), nullptr);
    EXPECT_EQ(heard.Codes.size(), 2u);

    // Deleting an entry announces it and takes it out of the list.
    TCodesOf<IRuleStyleItem> itemHeard(item->Events());
    item->Delete();
    EXPECT_EQ(itemHeard.Codes, std::vector<int32_t>{EVENT_CODE_DELETE});
    EXPECT_EQ(list->Count(), 0);
    // The local pointer keeps the entry alive after it has left the list; its index is then -1.
    EXPECT_EQ(item->Index(), -1);
}

TEST_F(RuleStylesTest, ARuleChangeInAnotherThreadRestylesTheIndicator) {
    indicator->Init();
    const auto rule = tab.AddRule(10, QStringLiteral("Перегрев"), crFalse);
    const IRuleStyleItemPtr item = indicator->RuleStylesList()->NewItem();
    item->SetRuleItem(rule);
    item->SetStyle(StyleOf(2));
    // The rule starts as crFalse, so the entry does not hold and the indicator's own style has to
    // settle first. Listening starts only after that, which keeps the setup out of the count at
    // the end.
    ASSERT_TRUE(PumpUntil([&] { return Worn() == "Обычный"; }));
    TCodesOf<IIndicator> applied(indicator->Events());
    // The rule's outcome changes in a worker thread, as rules are executed.
    std::thread([&] { rule->SetResult(crTrue); }).join();
    EXPECT_TRUE(PumpUntil([&] { return Worn() == "Тревога"; }));
    // Joining before pumping means the worker has finished setting the result when the main thread
    // starts to wait for the new style.
    std::thread([&] { rule->SetResult(crFalse); }).join();
    EXPECT_TRUE(PumpUntil([&] { return Worn() == "Обычный"; }));
    // One style event for each of the two outcome changes, to crTrue and back.
    EXPECT_EQ(std::count(applied.Codes.begin(), applied.Codes.end(), EVENT_CODE_INDICATOR_STYLE), 2);
}

/*
 * Tests the group and rule conditions on a small rule set from the fixture. Group builds a rule
 * with a group of test conditions whose outcomes are preset and whose checks are counted, so a
 * test sees both the result and which members were asked. The rule condition tests bind one rule
 * to another, directly, by loading and through the settings dialog, where a fake selector in the
 * global registry stands in for the user.
 */
#include "testing/rulestesting.h"

#include "generics/collections/registrylookup.h"

namespace dunel {
namespace {

class GroupCondition : public RulesFixture {
protected:
    // A rule whose condition is a group of test conditions with these outcomes.
    std::shared_ptr<TGroupRuleCondition> Group(int32_t aUnionType, const std::vector<bool>& aPass) {
        rule = rules->RuleItems()->NewRuleItem();
        auto group = TCustomRuleCondition::Make<TGroupRuleCondition>(rule);
        rule->SetCondition(group);
        group->Props()->BeginUpdate();
        group->SetUnionType(aUnionType);
        group->Props()->EndUpdate();
        // Cleared for each call, because UnionTable builds many groups in one test and Checks must
        // report the latest one only.
        members.clear();
        for (bool pass : aPass) {
            auto member = std::dynamic_pointer_cast<TTestCondition>(group->Members()->NewCondition(TTestCondition::Class()));
            member->Pass = pass;
            members.push_back(member);
        }
        return group;
    }
    // One number per member in list order: "10" means the first was checked once and the second
    // not at all.
    QString Checks() {
        QString s;
        for (const auto& m : members) s += QString::number(m->Checks.load());
        return s;
    }
    IRuleItemPtr rule;
    std::vector<std::shared_ptr<TTestCondition>> members;
};

TEST_F(GroupCondition, UnionTable) {
    struct Case {
        int32_t unionType;
        std::vector<bool> pass;
        bool result;
        const char* checks;
    };
    // Each row gives union type, member outcomes, expected result and expected counts. {1, {true,
    // false, true}} yields "110": the second member fails and decides an AND, so the third is left
    // alone. The last two rows cover types outside 0 and 1: 0x100 acts as OR because its low byte
    // is 0, and 2 acts as AND.
    const Case cases[] = {
        {0, {}, false, ""},           {1, {}, true, ""},           {0, {false, true}, true, "11"}, {0, {true, false}, true, "10"},
        {0, {false, false}, false, "11"}, {1, {true, false, true}, false, "110"}, {1, {true, true}, true, "11"},
        {0x100, {true, false}, true, "10"}, {2, {true, false}, false, "11"},
    };
    for (const Case& c : cases) {
        auto group = Group(c.unionType, c.pass);
        EXPECT_EQ(group->Check(), c.result) << c.unionType << " " << c.checks;
        EXPECT_EQ(Checks(), QString::fromLatin1(c.checks)) << c.unionType;
        // A member left unchecked keeps crUnknown.
        if (!c.pass.empty()) {
            // The last character of the counts tells whether the last member was reached.
            const bool checked = c.checks[c.pass.size() - 1] == '1';
            EXPECT_EQ(members.back()->LastCheckResult(), checked ? (c.pass.back() ? crTrue : crFalse) : crUnknown);
        }
    }
    // NOT swaps the empty groups.
    for (int32_t unionType : {0, 1}) {
        auto group = Group(unionType, {});
        group->Props()->BeginUpdate();
        group->SetbNot(true);
        group->Props()->EndUpdate();
        // An empty OR group fails and an empty AND group passes, so with NOT the expected value is
        // true for type 0 and false for type 1.
        EXPECT_EQ(group->Check(), unionType == 0);
    }
}

TEST_F(GroupCondition, DisplayTexts) {
    auto group = Group(1, {true, false});
    members[1]->Props()->BeginUpdate();
    members[1]->SetbNot(true);
    members[1]->Props()->EndUpdate();
    EXPECT_EQ(group->DisplayText(), QStringLiteral("tc AND NOT tc"));
    EXPECT_EQ(Group(0, {})->DisplayText(), QStringLiteral(" OR "));
    // With one member no separator appears, so the unknown type 7 becomes visible only in the next
    // line, with two.
    EXPECT_EQ(Group(7, {true})->DisplayText(), QStringLiteral("tc"));
    EXPECT_EQ(Group(7, {true, true})->DisplayText(), QStringLiteral("tc ? tc"));
}

TEST_F(GroupCondition, MemberChangeReExecutesTheRuleAndMembersRoundTrip) {
    auto group = Group(0, {false, false});
    AddAction(rule->Processes()->NewProcess(riptThen), QStringLiteral("then"));
    rules->Init();
    // Changing the outcome alone tells nobody; it is the property set on the next line that makes
    // the rule execute again and find the second member passing.
    members[1]->Pass = true;
    members[1]->Props()->GetItemsByName(QStringLiteral("Text"))->SetValue(QStringLiteral("m"));
    EXPECT_EQ(rule->CheckResult(), crTrue);
    EXPECT_EQ(Runs(), (QStringList{"start then", "then"}));
    // Saved and loaded: members keep their order and settings; unknown ones are dropped.
    auto node = std::make_shared<TLyxXmlNode>(QStringLiteral("c"));
    group->SaveData(node);
    EXPECT_EQ(OneLine(node), QStringLiteral("<c cn=\"g\"><p n=\"ut\"><v>0</v></p><cs><c cn=\"tc\"/><c cn=\"tc\"><p n=\"x\"><v>m</v></p></c></cs></c>"));
    // Gives the first stored member a class name that is not registered, so loading must drop it
    // and keep the second.
    node->ChildNodes()->FindByNodeName(QStringLiteral("cs"))->ChildNodes()->Get(0)->SetAttrs(QStringLiteral("cn"), QStringLiteral("xx"));
    const IRuleItemPtr other = rules->RuleItems()->NewRuleItem();
    auto loaded = TCustomRuleCondition::Make<TGroupRuleCondition>(other);
    loaded->LoadData(node);
    ASSERT_EQ(loaded->Members()->Count(), 1);
    EXPECT_EQ(loaded->DisplayText(), QStringLiteral("m"));
    // Loaded members belong to the rule of the group that loads them, not to the rule they were
    // saved from.
    EXPECT_EQ(loaded->Members()->GetItems(0)->OwnerRuleItem(), other);
}

TEST_F(GroupCondition, ReplaceKeepsPositionAndCopiesMatchingValues) {
    auto group = Group(0, {false, false});
    members[0]->Props()->BeginUpdate();
    members[0]->SetbNot(true);
    members[0]->Props()->EndUpdate();
    const IRuleConditionPtr first = members[0];
    const IRuleConditionPtr replaced = group->Members()->ReplaceCondition(first, TRuleRuleCondition::Class());
    EXPECT_EQ(group->Members()->IndexOf(replaced), 0);
    EXPECT_EQ(group->Members()->IndexOf(first), -1);
    // The NOT setting exists in both classes and is carried over; the new class has no rule bound
    // yet, hence its placeholder text.
    EXPECT_EQ(replaced->DisplayText(), QStringLiteral("NOT (правило не задано)"));
    const IRuleConditionPtr stranger = TCustomRuleCondition::Make<TTestCondition>(rule);
    EXPECT_EQ(group->Members()->ReplaceCondition(stranger, TRuleRuleCondition::Class()), stranger);
}

using RuleCondition = RulesFixture;

TEST_F(RuleCondition, BindingDeletionAndSelfReference) {
    auto a = AddRule(QStringLiteral("A"));
    const IRuleItemPtr b = rules->RuleItems()->NewRuleItem();
    auto follow = TCustomRuleCondition::Make<TRuleRuleCondition>(b);
    b->SetCondition(follow);
    // Without a stored identifier nothing is bound, not even a rule numbered 0.
    RuleOf(a)->SetID(0);
    follow->LoadData(Parse(QStringLiteral("<c cn=\"r\"/>")));
    EXPECT_EQ(follow->Rule(), nullptr);
    EXPECT_FALSE(follow->Check());
    follow->SetRule(RuleOf(a));
    a->Pass = true;
    RuleOf(a)->Execute();
    EXPECT_EQ(b->CheckResult(), crTrue);
    // A rule that is gone leaves the condition failing.
    RuleOf(a)->Delete();
    // Drops the reference held by the test, so that the weak pointer in the condition can expire.
    a.reset();
    EXPECT_EQ(follow->Rule(), nullptr);
    b->Execute();
    EXPECT_EQ(b->CheckResult(), crFalse);
    // Following its own rule: the check sees the result before it.
    const IRuleItemPtr self = rules->RuleItems()->NewRuleItem();
    auto own = TCustomRuleCondition::Make<TRuleRuleCondition>(self);
    self->SetCondition(own);
    own->SetRule(self);
    // The own result is not true yet when the condition reads it, so the check fails; it must
    // neither recurse nor log an error.
    self->Execute();
    EXPECT_EQ(self->CheckResult(), crFalse);
    EXPECT_EQ(log->Texts(etError), QStringList());
}

} // namespace
} // namespace dunel

namespace dunel {
namespace {

// Answers the rule dialog with a given choice, or cancels.
class TFakeSelector : public IRuleItemSelector {
public:
    bool answer = true;
    IRuleItemPtr choice;
    bool SelectRuleItem(TInterfaceContainer&, IRuleItemPtr& aRule) override {
        // A cancelled dialog leaves the caller's rule as it was, as the interface demands.
        if (answer) aRule = choice;
        return answer;
    }
};

TEST_F(RuleCondition, DialogBindsTheChosenRuleAndShowSelectsTheOwner) {
    auto a = AddRule(QStringLiteral("A"));
    const IRuleItemPtr b = rules->RuleItems()->NewRuleItem();
    auto follow = TCustomRuleCondition::Make<TRuleRuleCondition>(b);
    b->SetCondition(follow);
    const ICustomXMLPropertyPtr property = follow->Props()->GetItemsByName(QStringLiteral("Rule"));
    EXPECT_FALSE(property->Editor()->Dialog()->Execute(property)); // no selector registered
    auto selector = std::make_shared<TFakeSelector>();
    Reg<IRuleItemSelector>(GlobalInterfaceContainer(), selector);
    // Takes the selector out of the global registry on every way out of the test, so later tests
    // do not find it.
    struct TUnreg {
        ~TUnreg() { Unreg<IRuleItemSelector>(GlobalInterfaceContainer()); }
    } unreg;
    selector->choice = RuleOf(a);
    EXPECT_TRUE(property->Editor()->Dialog()->Execute(property));
    EXPECT_EQ(follow->Rule(), RuleOf(a));
    EXPECT_EQ(property->AsInt(), RuleOf(a)->ID());
    EXPECT_EQ(property->DisplayText(), QStringLiteral("A"));
    selector->answer = false;
    EXPECT_FALSE(property->Editor()->Dialog()->Execute(property));
    selector->answer = true;
    selector->choice = nullptr;
    EXPECT_TRUE(property->Editor()->Dialog()->Execute(property));
    // Confirming with no rule empties the stored value, whereas the cancelled run before it
    // changed nothing.
    EXPECT_TRUE(property->IsNull());

    int selects = 0;
    b->Events()->SubscribeProc(registry, [&] { ++selects; }, {EVENT_CODE_SELECT});
    EXPECT_EQ(follow->SubscriberCaption(), QStringLiteral("Правило: 2"));
    // The first action offered by a subscriber is "Показать"; here it must raise one select event
    // on the rule that owns the condition.
    follow->SubscriberActions()->GetItems(0)->Execute(nullptr);
    EXPECT_EQ(follow->SubscriberActions()->GetItems(0)->Caption(), QStringLiteral("Показать"));
    EXPECT_EQ(selects, 1);
}

} // namespace
} // namespace dunel

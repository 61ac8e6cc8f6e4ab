#include "orn/rules/ruleedits.h"

#include "testing/rulestesting.h"

namespace dunel {
namespace {

// Groups "Двигатель" > "Холостой"; top-level rules "Прогрев" (in
// "Двигатель", a then-process with an action and the nested rule
// "Вложенное"), "Пуск" (in "Холостой") and "Свободное" (no group).
class RuleEdits : public RulesFixture {
protected:
    void SetUp() override {
        RulesFixture::SetUp();
        engine = rules->Groups()->NewGroup();
        engine->SetCaption(QStringLiteral("Двигатель"));
        idle = engine->SubGroups()->NewGroup();
        idle->SetCaption(QStringLiteral("Холостой"));
        warm = RuleOf(AddRule(QStringLiteral("Прогрев")));
        warm->SetGroup(engine);
        process = warm->Processes()->NewProcess(riptThen);
        AddAction(process, QStringLiteral("A"));
        nested = RuleOf(AddRule(QStringLiteral("Вложенное"), process->RuleItems()));
        start = RuleOf(AddRule(QStringLiteral("Пуск")));
        start->SetGroup(idle);
        free = RuleOf(AddRule(QStringLiteral("Свободное")));
    }

    static QStringList Captions(const IRuleItemsPtr& aList) {
        QStringList texts;
        for (const IRuleItemPtr& rule : aList->ToArray()) texts << rule->Caption();
        return texts;
    }
    // A condition of aFollower that follows aRule's results.
    static std::shared_ptr<TRuleRuleCondition> Follow(const IRuleItemPtr& aFollower, const IRuleItemPtr& aRule) {
        const auto condition = TCustomRuleCondition::Make<TRuleRuleCondition>(aFollower);
        aFollower->SetCondition(condition);
        condition->SetRule(aRule);
        return condition;
    }

    IGroupPtr engine, idle;
    IRuleItemPtr warm, nested, start, free;
    IRuleItemProcessPtr process;
};

TEST_F(RuleEdits, ACloneJoinsItsListWithANewIdentifier) {
    const IRuleItemPtr clone = CloneRule(warm, idle);
    ASSERT_TRUE(clone);
    EXPECT_EQ(Captions(rules->RuleItems()), QStringList({"Прогрев", "Пуск", "Свободное", "Прогрев"}));
    EXPECT_NE(clone->ID(), warm->ID());
    EXPECT_EQ(clone->Group(), idle);
    ASSERT_EQ(clone->Processes()->Count(), 1);
    const IRuleItemPtr nestedCopy = clone->Processes()->GetItems(0)->RuleItems()->GetItems(0);
    EXPECT_EQ(nestedCopy->ID(), nested->ID());
    EXPECT_EQ(clone->Processes()->GetItems(0)->Actions()->Count(), 1);
    // The list follows the clone's results as those of any rule it made.
    int changes = 0;
    rules->RuleItems()->Events()->SubscribeFunc(registry, [&](const IEventPtr<IRuleItems>&) { ++changes; });
    auto* condition = dynamic_cast<TTestCondition*>(clone->Condition().get());
    ASSERT_TRUE(condition);
    condition->Pass = true;
    clone->Execute();
    EXPECT_EQ(changes, 1);
    // The nested clone went into the clone's own nested list.
    EXPECT_EQ(Captions(process->RuleItems()), QStringList({"Вложенное"}));
    EXPECT_EQ(CloneRule(nested, nullptr)->OwnerRuleItems(), process->RuleItems());
    EXPECT_EQ(Captions(process->RuleItems()), QStringList({"Вложенное", "Вложенное"}));
}

TEST_F(RuleEdits, AGroupIsCopiedBesideItWithWhatItHolds) {
    EXPECT_EQ(NewGroupIn(*rules, nullptr)->SubGroups()->Count(), 0);
    ASSERT_EQ(rules->Groups()->Count(), 2);
    rules->Groups()->GetItems(1)->Delete();

    const IGroupPtr copy = CloneGroup(*rules, engine, nullptr, [&](const IGroupPtr& aGroup) { return GroupContents(*rules, aGroup); });
    ASSERT_EQ(rules->Groups()->Count(), 2);
    EXPECT_EQ(rules->Groups()->GetItems(1), copy);
    EXPECT_EQ(copy->Caption(), "Двигатель");
    ASSERT_EQ(copy->SubGroups()->Count(), 1);
    const IGroupPtr idleCopy = copy->SubGroups()->GetItems(0);
    EXPECT_EQ(idleCopy->Caption(), "Холостой");
    // Sub-groups first, so the sub-group's rule is copied before the group's own.
    EXPECT_EQ(Captions(rules->RuleItems()), QStringList({"Прогрев", "Пуск", "Свободное", "Пуск", "Прогрев"}));
    EXPECT_EQ(rules->RuleItems()->GetItems(3)->Group(), idleCopy);
    EXPECT_EQ(rules->RuleItems()->GetItems(4)->Group(), copy);

    // Only what the contents give is copied, in their order; a sub-group
    // copy goes among the given parent's sub-groups.
    const IGroupPtr partial = CloneGroup(*rules, engine, idle, [&](const IGroupPtr& aGroup) {
        return aGroup == engine ? std::vector<TGroupEntry>{{.Group = nullptr, .Rule = warm}} : std::vector<TGroupEntry>{};
    });
    EXPECT_EQ(idle->SubGroups()->IndexOf(partial), 0);
    EXPECT_EQ(partial->SubGroups()->Count(), 0);
    EXPECT_EQ(rules->RuleItems()->Count(), 6);
    EXPECT_EQ(rules->RuleItems()->GetItems(5)->Group(), partial);
}

TEST_F(RuleEdits, MovingRulesWithinAndBetweenLists) {
    EXPECT_TRUE(MoveRuleTo(free, warm));
    EXPECT_EQ(Captions(rules->RuleItems()), QStringList({"Свободное", "Прогрев", "Пуск"}));
    EXPECT_TRUE(MoveRuleTo(free, start));
    EXPECT_EQ(Captions(rules->RuleItems()), QStringList({"Прогрев", "Пуск", "Свободное"}));
    EXPECT_FALSE(MoveRuleTo(nested, warm));
    EXPECT_EQ(Captions(process->RuleItems()), QStringList({"Вложенное"}));

    // Into a list: never the one it is in, nor one inside the rule itself.
    const IRuleItemProcessPtr deep = nested->Processes()->NewProcess(riptElse);
    struct Case { IRuleItemPtr rule; IRuleItemsPtr list; bool allowed; };
    const Case cases[] = {
        {warm, rules->RuleItems(), false},
        {warm, process->RuleItems(), false},
        {warm, deep->RuleItems(), false},
        {nested, process->RuleItems(), false},
        {nested, deep->RuleItems(), false},
        {nested, rules->RuleItems(), true},
        {free, deep->RuleItems(), true},
        {free, nullptr, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(CanMoveRuleInto(cases[i].rule, cases[i].list), cases[i].allowed) << i;

    MoveRuleInto(free, process->RuleItems());
    EXPECT_EQ(Captions(process->RuleItems()), QStringList({"Вложенное", "Свободное"}));
    EXPECT_EQ(Captions(rules->RuleItems()), QStringList({"Прогрев", "Пуск"}));
    // Onto a group a nested rule becomes a top-level rule of it.
    MoveRuleToGroup(*rules, nested, idle);
    EXPECT_EQ(nested->OwnerRuleItems(), rules->RuleItems());
    EXPECT_EQ(nested->Group(), idle);
    MoveRuleToGroup(*rules, nested, nullptr);
    EXPECT_EQ(nested->Group(), nullptr);
    EXPECT_EQ(rules->RuleItems()->Count(), 3);
}

TEST_F(RuleEdits, DeletingUnusedRulesKeepsThoseAnythingFollows) {
    // "Прогрев" has a process and "Пуск" is followed by "Свободное"'s
    // condition; a window's own watcher of "Свободное" does not count.
    auto follower = Follow(free, start);
    const auto watcher = std::make_shared<int>(0);
    free->Events()->SubscribeFunc(watcher, [](const IEventPtr<IRuleItem>&) {});
    EXPECT_TRUE(RuleInUse(free, {}));
    EXPECT_FALSE(RuleInUse(free, {watcher}));
    EXPECT_TRUE(RuleInUse(warm, {}));
    EXPECT_TRUE(RuleInUse(start, {}));

    std::vector<IRuleItemPtr> deleted = DeleteUnusedRules(*rules, {watcher});
    EXPECT_EQ(deleted, std::vector<IRuleItemPtr>({free}));
    EXPECT_EQ(Captions(rules->RuleItems()), QStringList({"Прогрев", "Пуск"}));
    // "Пуск" stays while its follower lives, also out of its list.
    EXPECT_TRUE(DeleteUnusedRules(*rules, {}).empty());
    free.reset();
    follower.reset();
    deleted.clear();
    EXPECT_EQ(DeleteUnusedRules(*rules, {}), std::vector<IRuleItemPtr>({start}));
    EXPECT_EQ(Captions(rules->RuleItems()), QStringList({"Прогрев"}));
}

TEST_F(RuleEdits, ChangingTheKindOfACondition) {
    // Under the rule the new kind takes over what it can; none gives the
    // rule its first condition.
    auto* old = dynamic_cast<TCustomRuleCondition*>(warm->Condition().get());
    ASSERT_TRUE(old);
    old->SetbNot(true);
    const IRuleConditionPtr group = ChangeConditionType(warm, warm->Condition(), TGroupRuleCondition::Class());
    ASSERT_TRUE(std::dynamic_pointer_cast<TGroupRuleCondition>(group));
    EXPECT_EQ(warm->Condition(), group);
    EXPECT_TRUE(std::dynamic_pointer_cast<TCustomRuleCondition>(group)->bNot());
    const IRuleItemPtr bare = rules->RuleItems()->NewRuleItem();
    const IRuleConditionPtr first = ChangeConditionType(bare, nullptr, TTestCondition::Class());
    ASSERT_TRUE(first);
    EXPECT_EQ(bare->Condition(), first);

    // Inside a group, nested one level deeper as well, a member keeps its place.
    const auto members = std::dynamic_pointer_cast<TGroupRuleCondition>(group)->Members();
    members->NewCondition(TTestCondition::Class());
    const auto inner = std::dynamic_pointer_cast<TGroupRuleCondition>(members->NewCondition(TGroupRuleCondition::Class()));
    ASSERT_TRUE(inner);
    const IRuleConditionPtr deepOld = inner->Members()->NewCondition(TTestCondition::Class());
    inner->Members()->NewCondition(TTestCondition::Class());
    const IRuleConditionPtr deepNew = ChangeConditionType(warm, deepOld, TRuleRuleCondition::Class());
    ASSERT_TRUE(std::dynamic_pointer_cast<TRuleRuleCondition>(deepNew));
    EXPECT_EQ(inner->Members()->IndexOf(deepNew), 0);
    EXPECT_EQ(inner->Members()->Count(), 2);
    EXPECT_EQ(warm->Condition(), group);

    // A condition of another rule changes nothing.
    EXPECT_EQ(ChangeConditionType(warm, bare->Condition(), TRuleRuleCondition::Class()), nullptr);
    EXPECT_TRUE(dynamic_cast<TTestCondition*>(bare->Condition().get()));
    EXPECT_EQ(warm->Condition(), group);
}

TEST_F(RuleEdits, TheFollowersOfARuleAndOfItsNestedRules) {
    Follow(start, free);
    Follow(free, nested);
    std::vector<QString> captions;
    for (const TRuleDependent& dependent : RuleDependents(*rules, warm)) captions.push_back(dependent.Caption);
    EXPECT_EQ(captions, std::vector<QString>({"Правило: Свободное - Показать"}));

    const std::vector<TRuleDependent> followers = RuleDependents(*rules, free);
    ASSERT_EQ(followers.size(), 1u);
    EXPECT_EQ(followers[0].Caption, "Правило: Пуск - Показать");
    ASSERT_TRUE(followers[0].Action);
    EXPECT_TRUE(RuleDependents(*rules, start).empty());
}

} // namespace
} // namespace dunel

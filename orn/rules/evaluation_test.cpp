/*
 * Exercises rule execution from condition to action: a check yields a result, the result is
 * compared with the previous one, and that pair decides which processes run their actions. The
 * usual sequence is to build rules through the fixture, call Init so that the next execution
 * starts from crUnknown, set Pass on a test condition and call Execute. Results are then read from
 * the rule, from the recorded action runs and from the log. Later tests cover the ways a rule can
 * be executed without a direct call: through its parent, through another rule it follows, or
 * through a changed setting.
 */
#include "testing/rulestesting.h"

#include "testing/exceptiontext.h"

#include <thread>

namespace dunel {
namespace {

using Evaluation = RulesFixture;

// The rows pin four conditions: enter needs true after anything but true, exit needs false after
// anything but false, then needs true and else needs false whatever came before. Thus crUnknown to
// crFalse fires exit although the rule was never true. A type outside the enumeration, here 9,
// fires nothing.
TEST(ProcessFiresTable, EveryTypeAgainstEveryChange) {
    struct Case {
        TRuleItemProcessType type;
        // p is the previous result and r the new one. ProcessFires takes them the other way round,
        // new result first.
        TCheckResult p, r;
        bool fires;
    };
    const Case cases[] = {
        {riptNone, crFalse, crTrue, false},     {riptEnter, crUnknown, crTrue, true}, {riptEnter, crFalse, crTrue, true},
        {riptEnter, crTrue, crTrue, false},     {riptEnter, crTrue, crFalse, false},  {riptThen, crTrue, crTrue, true},
        {riptThen, crUnknown, crFalse, false},  {riptExit, crTrue, crFalse, true},    {riptExit, crUnknown, crFalse, true},
        {riptExit, crFalse, crFalse, false},    {riptExit, crFalse, crTrue, false},   {riptElse, crFalse, crFalse, true},
        {riptElse, crTrue, crTrue, false},      {static_cast<TRuleItemProcessType>(9), crFalse, crTrue, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProcessFires(c.type, c.r, c.p), c.fires) << int(c.type) << " " << int(c.p) << "->" << int(c.r);
}

TEST_F(Evaluation, ProcessesFireByResultChange) {
    auto condition = AddRule(QStringLiteral("A"));
    const IRuleItemPtr rule = RuleOf(condition);
    const TRuleItemProcessType types[] = {riptEnter, riptExit, riptThen, riptElse, riptNone};
    const char* tags[] = {"enter", "exit", "then", "else", "none"};
    for (int i = 0; i < 5; ++i) AddAction(rule->Processes()->NewProcess(types[i]), QString::fromLatin1(tags[i]));
    rules->Init();
    // Each expected string covers one execution only. The "start " entries are dropped so that an
    // action counts once, by its completion, and sorting keeps the expectation independent of the
    // order in which the processes ran.
    auto runsAfter = [&](bool pass) {
        condition->Pass = pass;
        rules->Execute();
        QStringList done;
        for (const QString& r : Runs())
            if (!r.startsWith(QStringLiteral("start "))) done << r;
        done.sort();
        return done.join(u',');
    };
    EXPECT_EQ(runsAfter(true), QStringLiteral("enter,then"));
    EXPECT_EQ(runsAfter(true), QStringLiteral("then"));
    EXPECT_EQ(runsAfter(false), QStringLiteral("else,exit"));
    EXPECT_EQ(runsAfter(false), QStringLiteral("else"));
    // The last result was already false, so without this Init the next run would give "else"
    // alone, as in the step before.
    rules->Init();
    EXPECT_EQ(runsAfter(false), QStringLiteral("else,exit")); // the first execution after Init compares with crUnknown
    // Four executions preceded the second Init, so a value of 1 shows that Init restarts the step
    // count as well.
    EXPECT_EQ(rules->StepIndex(), 1);
}

// A nested rule is checked only while its process's gate is open. Behind a closed gate it becomes
// crFalse without its condition being asked, which is why both Pass and the Checks counter are
// needed to tell the cases apart.
TEST_F(Evaluation, NestedRulesSeeTheirGateAndRunBeforeTheProcessActions) {
    auto parent = AddRule(QStringLiteral("P"));
    const IRuleItemProcessPtr thenProcess = RuleOf(parent)->Processes()->NewProcess(riptThen);
    const IRuleItemProcessPtr elseProcess = RuleOf(parent)->Processes()->NewProcess(riptElse);
    auto underThen = AddRule(QStringLiteral("T"), thenProcess->RuleItems());
    auto underElse = AddRule(QStringLiteral("E"), elseProcess->RuleItems());
    underThen->Pass = true;
    underElse->Pass = true;
    AddAction(elseProcess, QStringLiteral("else"));
    AddAction(RuleOf(underElse)->Processes()->NewProcess(riptThen), QStringLiteral("nested"));
    rules->Init();
    rules->Execute(); // parent false
    EXPECT_EQ(RuleOf(underThen)->CheckResult(), crFalse);
    EXPECT_EQ(underThen->Checks, 0);
    EXPECT_EQ(RuleOf(underElse)->CheckResult(), crTrue);
    EXPECT_EQ(underElse->Checks, 1);
    // Both actions hang below the else process, one directly and one through the nested rule. The
    // nested one must start first.
    EXPECT_EQ(Runs().filter(QStringLiteral("start ")), (QStringList{"start nested", "start else"}));
    parent->Pass = true;
    rules->Execute(); // a nested rule runs on every execution of its parent
    EXPECT_EQ(underThen->Checks, 1);
    EXPECT_EQ(RuleOf(underElse)->CheckResult(), crFalse);
    // The count stays at 1 while the result went from true to false: the closed gate set it, not a
    // check.
    EXPECT_EQ(underElse->Checks, 1);
}

TEST_F(Evaluation, ChangeFiresOnceWithDebugLineAndListEvent) {
    auto condition = AddRule(QStringLiteral("A b"));
    const IRuleItemPtr rule = RuleOf(condition);
    QStringList heard;
    rules->RuleItems()->Events()->SubscribeDataFunc(registry, [&](const auto& e) { heard << e->Data()->Value()->DisplayText(); });
    int ruleChanges = 0;
    rule->Events()->SubscribeProc(registry, [&] { ++ruleChanges; }, {EVENT_CODE_CHANGE});
    rules->Init();
    condition->Pass = true;
    rules->Execute();
    // The second run repeats true after true, so the counters, the list event and the debug line
    // below must still show a single change, and IsCheckResultChanged turns false again.
    rules->Execute();
    EXPECT_EQ(ruleChanges, 1);
    EXPECT_EQ(heard, QStringList{"A b"});
    EXPECT_EQ(log->Texts(etDebug), QStringList{"[rule] Правило \"A b\" (усл: tc): 1"});
    EXPECT_TRUE(rule->IsChecked());
    EXPECT_FALSE(rule->IsCheckResultChanged());
    condition->Pass = false;
    rules->Execute();
    EXPECT_TRUE(rule->IsCheckResultChangedToFalse());
    EXPECT_EQ(log->Texts(etDebug).last(), QStringLiteral("[rule] Правило \"A b\" (усл: tc): 0"));
}

TEST_F(Evaluation, RuleWithoutConditionLogsAndTakesNoPart) {
    const IRuleItemPtr rule = rules->RuleItems()->NewRuleItem();
    // An else process is the sharpest probe here, since it would run on any crFalse. It stays
    // silent because a missing condition leaves the result at crUnknown.
    AddAction(rule->Processes()->NewProcess(riptElse), QStringLiteral("never"));
    int changes = 0;
    rule->Events()->SubscribeProc(registry, [&] { ++changes; });
    rules->Init();
    rules->Execute();
    rule->Check();
    // One error comes from Execute and one from the direct Check.
    EXPECT_EQ(log->Texts(etError), QStringList(2, QStringLiteral("Для правила \"1\" не задано условие")));
    EXPECT_EQ(rule->CheckResult(), crUnknown);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(Runs().isEmpty());
}

TEST_F(Evaluation, RuleConditionFollowsAnotherRuleDepthFirst) {
    auto a = AddRule(QStringLiteral("A"));
    const IRuleItemPtr b = rules->RuleItems()->NewRuleItem();
    auto follow = TCustomRuleCondition::Make<TRuleRuleCondition>(b);
    b->SetCondition(follow);
    follow->SetRule(RuleOf(a));
    AddAction(b->Processes()->NewProcess(riptEnter), QStringLiteral("b entered"));
    rules->Init();
    a->Pass = true;
    // Only A is executed directly. Its step from crUnknown to crTrue is a change, which makes B
    // check its condition, and B's own step from crUnknown to crTrue fires the enter process.
    RuleOf(a)->Execute(); // A changes, B follows inside A's execution
    EXPECT_EQ(b->CheckResult(), crTrue);
    EXPECT_EQ(Runs(), (QStringList{"start b entered", "b entered"}));
    EXPECT_EQ(follow->DisplayText(), QStringLiteral(">> A"));
}

// With A true, B becomes true, which makes A false, then B false, then A true again, so the
// results never settle and only the depth limit ends the chain.
TEST_F(Evaluation, CycleEndsAtTheNestingLimitWithAnErrorNamingTheRule) {
    // A is NOT B, B follows A: every execution flips the other's result.
    const IRuleItemPtr a = rules->RuleItems()->NewRuleItem();
    const IRuleItemPtr b = rules->RuleItems()->NewRuleItem();
    a->SetCaption(QStringLiteral("A"));
    b->SetCaption(QStringLiteral("B"));
    auto notB = TCustomRuleCondition::Make<TRuleRuleCondition>(a);
    auto followA = TCustomRuleCondition::Make<TRuleRuleCondition>(b);
    a->SetCondition(notB);
    b->SetCondition(followA);
    notB->Props()->BeginUpdate();
    notB->SetbNot(true);
    notB->Props()->EndUpdate();
    notB->SetRule(b);
    followA->SetRule(a);
    rules->Init();
    rules->Execute();
    const QStringList errors = log->Texts(etError);
    // ASSERT stops the test here if the list is empty, because the next lines index errors[0].
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("превышена глубина вложенного выполнения правил (64)"))) << errors[0].toStdString();
    // Only the start of the message is checked, so the test does not fix which of the two rules is
    // named.
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("[rule] Правило \""))) << errors[0].toStdString();
    // The guard is per execution: the next one starts from depth 0 again.
    rules->Execute();
    EXPECT_EQ(log->Texts(etError).size(), 2);
}

TEST_F(Evaluation, FailingConditionReachesTheFirstExecutionButNotAChangeDelivery) {
    auto a = AddRule(QStringLiteral("A"));
    auto b = AddRule(QStringLiteral("B"));
    rules->Init();
    b->Error = QStringLiteral("сбой");
    // A direct Execute passes the condition's exception on to its caller, and B keeps crUnknown
    // for both its current and previous result.
    EXPECT_EQ(ExceptionText([&] { rules->Execute(); }), QStringLiteral("Exception:сбой"));
    EXPECT_EQ(RuleOf(b)->CheckResult(), crUnknown);
    EXPECT_EQ(RuleOf(b)->PrevCheckResult(), crUnknown);
    // Re-executed by a setting change: logged, the change goes on.
    int modified = 0;
    RuleOf(b)->Events()->SubscribeProc(registry, [&] { ++modified; }, {EVENT_CODE_MODIFY});
    // Error is still set, so this change makes the condition fail again. The modify event must
    // arrive all the same, with the failure only in the log.
    b->Props()->GetItemsByName(QStringLiteral("Text"))->SetValue(QStringLiteral("b"));
    EXPECT_EQ(modified, 1);
    EXPECT_EQ(log->Texts(etError), QStringList{"[rule] Правило \"B\": сбой"});
    (void)a;
}

TEST_F(Evaluation, SettingChangeExecutesTheRuleOnceLoadingDoesNot) {
    auto condition = AddRule(QStringLiteral("A"));
    condition->Pass = true;
    int modified = 0;
    RuleOf(condition)->Events()->SubscribeProc(registry, [&] { ++modified; }, {EVENT_CODE_MODIFY});
    // The setting change alone executes the rule: Pass is true, the negation makes it crFalse, and
    // Checks goes from 0 to 1.
    condition->SetbNot(true);
    EXPECT_EQ(condition->Checks, 1);
    EXPECT_EQ(modified, 1);
    EXPECT_EQ(RuleOf(condition)->CheckResult(), crFalse);
    EXPECT_EQ(condition->DisplayText(), QStringLiteral("NOT tc"));
    condition->LoadData(Parse(QStringLiteral("<c cn=\"tc\"><p n=\"x\"><v>y</v></p></c>")));
    EXPECT_EQ(condition->Checks, 1);
    EXPECT_EQ(modified, 1);
    // The loaded data has no entry for the negation, so the NOT prefix is gone as well.
    EXPECT_EQ(condition->DisplayText(), QStringLiteral("y"));
}

TEST_F(Evaluation, ResultFieldsUnderConcurrentExecution) {
    auto a = AddRule(QStringLiteral("A"));
    const IRuleItemPtr b = rules->RuleItems()->NewRuleItem();
    auto follow = TCustomRuleCondition::Make<TRuleRuleCondition>(b);
    b->SetCondition(follow);
    follow->SetRule(RuleOf(a));
    rules->Init();
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                if (t == 0) a->Pass = (i % 2) == 0;
                RuleOf(a)->Execute();
                (void)b->CheckResult();
            }
        });
    for (auto& t : threads) t.join();
    // The interleaving decides whether the last result is true or false, so the test can only
    // require that both rules were evaluated.
    EXPECT_NE(RuleOf(a)->CheckResult(), crUnknown);
    EXPECT_NE(b->CheckResult(), crUnknown);
}

} // namespace
} // namespace dunel

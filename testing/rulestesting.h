#pragma once
// For the tests of the rules: the rule set of a tab made without its
// lists (orn/tab/tabservices.h), a test condition whose outcome a test sets, and a
// test action that records its runs, a rule picker that answers with a
// given rule. The fixture registers the classes and
// takes them out again, and waits for the action tasks it started.

#include "orn/rules/action.h"
#include "orn/rules/defaultactions.h"
#include "orn/rules/defaultconditions.h"
#include "orn/rules/paramconditions.h"
#include "orn/rules/rules.h"

#include "customprops/propertyeditor.h"
#include "testing/proptesting.h"
#include "testing/libraries.h"
#include "testing/memorylogger.h"
#include "testing/modeltab.h"
#include "testing/qstringprint.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <atomic>
#include <mutex>

namespace dunel {

// What the test actions did, in the order they did it.
class TActionRecorder {
public:
    void Add(const QString& aText) {
        std::lock_guard g(fLock);
        fRuns << aText;
    }
    QStringList Runs() const {
        std::lock_guard g(fLock);
        return fRuns;
    }
    void Clear() {
        std::lock_guard g(fLock);
        fRuns.clear();
    }
    std::vector<ITaskPtr>& Tasks() { return fTasks; }

private:
    mutable std::mutex fLock;
    QStringList fRuns;
    std::vector<ITaskPtr> fTasks;
};

inline TActionRecorder& Recorder() {
    static TActionRecorder recorder;
    return recorder;
}

// Passes while Pass is set; raises Error's text when that is not empty.
class TTestCondition : public TCustomRuleCondition {
public:
    static const TRuleConditionClass& Class() {
        static const TRuleConditionClass c{"TTestCondition", QStringLiteral("tc"), QStringLiteral("Тест"),
                                           [](const IRuleItemPtr& aOwner) { return Make<TTestCondition>(aOwner); }};
        return c;
    }
    std::atomic<bool> Pass{false};
    std::atomic<int> Checks{0};
    QString Error;

protected:
    void DoInitProps() override {
        TCustomRuleCondition::DoInitProps();
        Props()->NewProperty(QStringLiteral("Text"), QStringLiteral("x"), cpetEdit, QStringLiteral("Текст"));
    }
    bool DoCheck() override {
        ++Checks;
        if (!Error.isEmpty()) throw Exception(Error);
        return Pass;
    }
    QString DoDisplayText() override {
        const QString text = Props()->GetItemsByName(QStringLiteral("Text"))->Value();
        return text.isEmpty() ? QStringLiteral("tc") : text;
    }
};

// Records "<tag>" when its task runs and "start <tag>" when it is started;
// raises when Tag is "fail".
class TTestAction : public TCustomRuleAction {
public:
    static const TRuleActionClass& Class() {
        static const TRuleActionClass c{"TTestAction", QStringLiteral("ta"), QStringLiteral("Тест"),
                                        [](const IRuleActionsPtr& aOwner) { return Make<TTestAction>(aOwner); }};
        return c;
    }
    QString Tag() { return Props()->GetItemsByName(QStringLiteral("Tag"))->Value(); }
    void SetTag(const QString& aTag) { Props()->GetItemsByName(QStringLiteral("Tag"))->SetValue(aTag); }
    ITaskPtr Execute() override {
        Recorder().Add(QStringLiteral("start ") + Tag());
        ITaskPtr task = TCustomRuleAction::Execute();
        Recorder().Tasks().push_back(task);
        return task;
    }

protected:
    void DoInitProps() override { Props()->NewProperty(QStringLiteral("Tag"), QStringLiteral("t"), cpetEdit, QStringLiteral("Метка")); }
    void DoExecute(TInterfaceContainer&) override {
        if (Tag() == QStringLiteral("fail")) throw Exception(QStringLiteral("отказ"));
        Recorder().Add(Tag());
    }
};

// The rule picker's answer: the rule given.
class TPickRule : public IRuleItemSelector {
public:
    explicit TPickRule(IRuleItemPtr aRule) : fRule(std::move(aRule)) {}
    bool SelectRuleItem(TInterfaceContainer&, IRuleItemPtr& aRule) override {
        aRule = fRule;
        return true;
    }

private:
    IRuleItemPtr fRule;
};

class RulesFixture : public ::testing::Test {
protected:
    void SetUp() override {
        RuleConditionClasses().Add(&TTestCondition::Class());
        RuleActionClasses().Add(&TTestAction::Class());
        Recorder().Clear();
        tab = std::make_unique<TMainTabServices>(TTabOptions{.Parts = {tpRules}});
        registry = tab->SharedRegistry();
        rules = tab->Rules();
        element = Parse(QStringLiteral("<Rules><groups id=\"0\"/><rules id=\"0\"/></Rules>"));
        rules->LoadData(element);
    }
    void TearDown() override {
        WaitActions();
        rules.reset();
        registry.reset();
        tab.reset();
        RuleActionClasses().Remove(&TTestAction::Class());
        RuleConditionClasses().Remove(&TTestCondition::Class());
    }

    void WaitActions() {
        TTask::WaitForAll(Recorder().Tasks());
        Recorder().Tasks().clear();
    }
    // The runs of the actions, in start order, once all have ended.
    QStringList Runs() {
        WaitActions();
        QStringList runs = Recorder().Runs();
        Recorder().Clear();
        return runs;
    }

    // A rule with a test condition in aList (the top level by default).
    std::shared_ptr<TTestCondition> AddRule(const QString& aCaption, IRuleItemsPtr aList = nullptr) {
        IRuleItemPtr rule = (aList ? aList : rules->RuleItems())->NewRuleItem();
        rule->SetCaption(aCaption);
        auto condition = TCustomRuleCondition::Make<TTestCondition>(rule);
        rule->SetCondition(condition);
        return condition;
    }
    static IRuleItemPtr RuleOf(const std::shared_ptr<TTestCondition>& aCondition) { return aCondition->OwnerRuleItem(); }
    static std::shared_ptr<TTestAction> AddAction(const IRuleItemProcessPtr& aProcess, const QString& aTag) {
        auto action = TCustomRuleAction::Make<TTestAction>(aProcess->Actions());
        action->SetTag(aTag);
        return action;
    }

    TScopedMemoryLogger log;
    TScopedLibraries libraries;
    std::unique_ptr<TMainTabServices> tab;
    std::shared_ptr<TInterfaceContainer> registry;
    std::shared_ptr<TRules> rules;
    ILyxXmlNodePtr element;
};

} // namespace dunel

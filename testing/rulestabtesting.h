#pragma once
// For the tests of the conditions and actions that work on a tab's
// objects: the rule set of a tab with sensors and parameters
// (testing/paramtab.h), text parameters whose value a test sets and
// announces, and helpers that make a rule with a condition of a given kind.
// The fixture registers the rule classes (and the test action of
// rulestesting.h) and takes them out again.

#include "testing/rulestesting.h"

#include "orn/model/dataproviders.h"
#include "orn/model/parameter.h"
#include "testing/paramtab.h"

namespace dunel {

// A parameter whose value is a text (numbers are read from it).
class TTextParameter : public TParameter {
public:
    static const TParameterClass& Class() {
        static const TParameterClass c = TParameterClass::Make<TTextParameter>(QStringLiteral("TTextParameter"), QStringLiteral("Текст"));
        return c;
    }
    static std::unique_ptr<TProps> CreateProps() { return TParameter::CreateProps(); }

protected:
    IOrnDataProviderPtr DoCreateDataProvider() override { return std::make_shared<TStringDataProvider>(); }

private:
    friend struct TParameterClass;
    TTextParameter() = default;
};

// A service in the global registry for one scope.
template <typename T>
class TScopedGlobal {
public:
    explicit TScopedGlobal(std::shared_ptr<T> aService) { Reg<T>(GlobalInterfaceContainer(), std::move(aService)); }
    ~TScopedGlobal() { Unreg<T>(GlobalInterfaceContainer()); }
    TScopedGlobal(const TScopedGlobal&) = delete;
    TScopedGlobal& operator=(const TScopedGlobal&) = delete;
};

class RulesTabFixture : public ::testing::Test {
protected:
    void SetUp() override {
        tab = std::make_shared<TParamTab>(TTabOptions{.Parts = {tpSensors, tpParameters, tpRules}});
        RuleActionClasses().Add(&TTestAction::Class());
        Recorder().Clear();
        registry = tab->Services->SharedRegistry();
        rules = tab->Services->Rules();
        rules->LoadData(Parse(QStringLiteral("<Rules><groups id=\"0\"/><rules id=\"0\"/></Rules>")));
    }
    void TearDown() override {
        TTask::WaitForAll(Recorder().Tasks());
        Recorder().Tasks().clear();
        rules.reset();
        registry.reset();
        tab.reset();
        RuleActionClasses().Remove(&TTestAction::Class());
    }

    // A text parameter holding aText; Announce publishes its change.
    IParameterPtr AddParam(const QString& aName, const QString& aText = QString()) {
        const IParameterPtr parameter = TTextParameter::Class().Create(tab->Parameters, aName);
        parameter->Data()->SetAsString(aText);
        return parameter;
    }
    static void Announce(const IParameterPtr& aParameter, const QString& aText) {
        aParameter->Data()->SetAsString(aText);
        aParameter->ReadData();
    }
    // A top-level rule named aCaption with a new condition of the kind T.
    template <typename T>
    std::shared_ptr<T> AddCondition(const QString& aCaption = QStringLiteral("R")) {
        const IRuleItemPtr rule = rules->RuleItems()->NewRuleItem();
        rule->SetCaption(aCaption);
        auto condition = TCustomRuleCondition::Make<T>(rule);
        rule->SetCondition(condition);
        return condition;
    }
    static void Set(const IRuleConditionPtr& aCondition, const QString& aName, const QString& aValue) {
        aCondition->Props()->GetItemsByName(aName)->SetValue(aValue);
    }
    // Runs a "then" action of the test kind at each execution of aCondition's
    // rule that passes; the count of those runs.
    static void CountThen(const IRuleConditionPtr& aCondition) {
        TCustomRuleAction::Make<TTestAction>(aCondition->OwnerRuleItem()->Processes()->NewProcess(riptThen)->Actions())
            ->SetTag(QStringLiteral("then"));
    }
    static int ThenRuns() {
        TTask::WaitForAll(Recorder().Tasks());
        Recorder().Tasks().clear();
        const int runs = static_cast<int>(Recorder().Runs().count(QStringLiteral("then")));
        Recorder().Clear();
        return runs;
    }

    std::shared_ptr<TParamTab> tab;
    std::shared_ptr<TInterfaceContainer> registry;
    std::shared_ptr<TRules> rules;
};

} // namespace dunel

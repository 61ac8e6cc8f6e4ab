#pragma once
// The group, formula and rule conditions, the member list of a group, the hook
// through which the rules editor lets the user pick a rule, and the
// registration of the rule engine's classes.
//
// A group condition combines its members with OR or AND; its members are
// conditions of the same rule, so each re-executes that rule directly. A
// rule condition follows the result of another rule and re-executes its own
// rule whenever that result changes. A formula condition computes a formula
// over the tab's parameters and re-executes its rule whenever one of them
// changes; off the main thread its formula cannot open INPUT or MSG dialogs
// (the formula engine refuses them there). Threads as for every condition
// (condition.h).

#include "orn/rules/condition.h"

#include "formula/ornformulaintf.h"

namespace dunel {

class IRuleConditions : public virtual IList<IRuleCondition> {
public:
    virtual IRuleConditionPtr NewCondition(const TRuleConditionClass& aClass) = 0;
    // A condition of aClass with aCondition's matching values in its place;
    // aCondition itself when it is not in the list.
    virtual IRuleConditionPtr ReplaceCondition(const IRuleConditionPtr& aCondition, const TRuleConditionClass& aClass) = 0;
    virtual void LoadData(const ILyxXmlNodePtr& aDataNode) = 0;
    virtual void SaveData(const ILyxXmlNodePtr& aDataNode) = 0;
};

class TRuleConditions : public TInterfacedList<IRuleCondition>, public virtual IRuleConditions {
public:
    // The members of a group of aOwner's condition; ENotAssigned "aOwner".
    explicit TRuleConditions(const IRuleItemPtr& aOwner);

    IRuleConditionPtr NewCondition(const TRuleConditionClass& aClass) override;
    IRuleConditionPtr ReplaceCondition(const IRuleConditionPtr& aCondition, const TRuleConditionClass& aClass) override;
    // Members of unknown classes are passed over; the list is not cleared.
    void LoadData(const ILyxXmlNodePtr& aDataNode) override;
    void SaveData(const ILyxXmlNodePtr& aDataNode) override;

private:
    std::weak_ptr<IRuleItem> fOwner;
};

enum class TGroupRuleConditionUnionType : uint8_t { utOR = 0, utAND = 1 };
using enum TGroupRuleConditionUnionType;

class TGroupRuleCondition : public TCustomRuleCondition {
public:
    static const TRuleConditionClass& Class();
    int32_t UnionType();
    void SetUnionType(int32_t aValue);
    std::shared_ptr<IRuleConditions> Members() { return fMembers; }

protected:
    bool DoCheck() override;
    void DoLoadData(const ILyxXmlNodePtr& aDataNode) override;
    void DoSaveData(const ILyxXmlNodePtr& aDataNode) override;
    void DoInitProps() override;
    void DoInit() override;
    QString DoDisplayText() override;
    void DoCreate() override;

private:
    std::shared_ptr<TRuleConditions> fMembers;
};

class TFormulaRuleCondition : public TCustomRuleCondition {
public:
    static const TRuleConditionClass& Class();
    IFormulaPtr Formula() { return fFormula; }

protected:
    // True when the text result is not "0" ("condf" set), else when the
    // number is above 0 (NaN too); an engine error becomes "Ошибка в формуле".
    bool DoCheck() override;
    void DoPropChanged(const ICustomXMLPropertyPtr& aProperty) override;
    void DoLoadData(const ILyxXmlNodePtr& aDataNode) override;
    void DoInitProps() override;
    QString DoDisplayText() override;
    void DoCreate() override;

private:
    IFormulaPtr fFormula;
};

// Lets the user pick a rule of a rule set; the rules editor registers one in
// the global registry. Main thread only.
class IRuleItemSelector {
public:
    static constexpr const char* InterfaceName = "IRuleItemSelector";
    virtual ~IRuleItemSelector() = default;
    // False when cancelled; otherwise aRule is the choice (none: no rule).
    virtual bool SelectRuleItem(TInterfaceContainer& aInterfaceContainer, IRuleItemPtr& aRule) = 0;
};

class TRuleRuleCondition : public TCustomRuleCondition {
public:
    static const TRuleConditionClass& Class();
    IRuleItemPtr Rule() { return fRule.lock(); }
    // Binds aValue: the condition then follows its result changes.
    void SetRule(const IRuleItemPtr& aValue);

protected:
    bool DoCheck() override;
    void DoLoadData(const ILyxXmlNodePtr& aDataNode) override;
    void DoInitProps() override;
    QString DoDisplayText() override;

private:
    bool ExecuteDialog(const ICustomXMLPropertyPtr& aProperty);

    std::weak_ptr<IRuleItem> fRule;
};

// Adds the rule engine's condition and action classes to their registries
// (once; a class already there is not added again), in the order the editor
// lists them. UnregisterRuleClasses takes them out again.
void RegisterRuleClasses();
void UnregisterRuleClasses();

} // namespace dunel

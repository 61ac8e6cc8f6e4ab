#pragma once
// The firmware-variable condition: passes when one variable of the tab's
// package (IOrnVars) holds a given text, and re-executes its rule whenever
// that variable announces a change. The variable is held without a count.
// The tab's registry has to hold IOrnVars when the condition is made and
// loaded (EInterfaceNotFound otherwise).
//
// Threads as for every condition (condition.h); the event handler runs in
// the thread that changes the variable.

#include "orn/rules/condition.h"

namespace dunel {

class IOrnVar;

class TOrnVarRuleCondition : public TCustomRuleCondition {
public:
    static const TRuleConditionClass& Class();
    int32_t OrnVarID();
    void SetOrnVarID(int32_t aValue);
    ICustomXMLPropertyPtr CompareValue();
    std::shared_ptr<IOrnVar> OrnVar() { return fOrnVar.lock(); }
    // Binds aValue: the condition then follows its changes.
    void SetOrnVar(const std::shared_ptr<IOrnVar>& aValue);

protected:
    bool DoCheck() override;
    void DoPropChanged(const ICustomXMLPropertyPtr& aProperty) override;
    void DoLoadData(const ILyxXmlNodePtr& aDataNode) override;
    void DoInitProps() override;
    QString DoDisplayText() override;

private:
    void Bind();

    std::weak_ptr<IOrnVar> fOrnVar;
};

} // namespace dunel

#pragma once
// The parameter conditions: the value of one parameter of the tab compared
// with a value given in the rule, as text, as a number, as one bit or as a
// group of bits. The condition follows the parameter's events: a change
// re-executes its rule, a deletion unbinds it (the name is cleared), a
// replacement binds the new object. The parameter is held without a count.
//
// Threads as for every condition (condition.h); the event handler runs in
// the thread that publishes the parameter's change.

#include "orn/rules/condition.h"

namespace dunel {

class IParameter;

class TCustomParameterRuleCondition : public TCustomRuleCondition {
public:
    std::shared_ptr<IParameter> Parameter() { return fParameter.lock(); }
    // Binds aValue: the condition then follows its events.
    void SetParameter(const std::shared_ptr<IParameter>& aValue);

    int32_t CompareIndex();
    void SetCompareIndex(int32_t aValue);
    ICustomXMLPropertyPtr CompareIndexProp();
    ICustomXMLPropertyPtr CompareValue();
    ICustomXMLPropertyPtr CompareValueExists();
    ICustomXMLPropertyPtr ParameterProperty();
    // "<>", "<", ">", "<=", ">=" for 1 to 5, else "==".
    QString CompareIndexCaption();
    // The text the "Param" setting shows.
    virtual QString ParamGetDisplayText();
    // Also takes a formula condition's first parameter and its text.
    void CopyFrom(const IRuleConditionPtr& aSource) override;

protected:
    bool DoCheck() override;
    void DoLoadData(const ILyxXmlNodePtr& aDataNode) override;
    void DoInitProps() override;
    QString DoDisplayText() override;

    // Set and the value not all zero bytes.
    bool AnyValuePasses(const std::shared_ptr<IParameter>& aParameter);
    // The text, numeric or bit comparison of aValue (of the parameter) with
    // "Value" by "Compare".
    bool CompareText(const std::shared_ptr<IParameter>& aParameter);
    bool CompareBits(uint32_t aValue);
    // The name, the operator and "Value" (when it has one) joined by aJoin.
    QString NameAndValueText(const QString& aName, const QString& aJoin);

private:
    bool ExecuteDialog();
    void ParameterEvent(const IEventPtr<IParameter>& aEvent);
    void BindByName();

    std::weak_ptr<IParameter> fParameter;
};

class TParameterRuleCondition : public TCustomParameterRuleCondition {
public:
    static const TRuleConditionClass& Class();
};

class TParameterBitRuleCondition : public TCustomParameterRuleCondition {
public:
    static const TRuleConditionClass& Class();
    int32_t BitIndex();
    void SetBitIndex(int32_t aValue);

protected:
    bool DoCheck() override;
    void DoInitProps() override;
    QString DoDisplayText() override;
};

class TParameterBitsRuleCondition : public TCustomParameterRuleCondition {
public:
    static const TRuleConditionClass& Class();
    QString CompareValueBits();
    void SetCompareValueBits(const QString& aValue);
    QString ParamGetDisplayText() override;
    void CopyFrom(const IRuleConditionPtr& aSource) override;

protected:
    bool DoCheck() override;
    void DoInitProps() override;
    QString DoDisplayText() override;
};

} // namespace dunel

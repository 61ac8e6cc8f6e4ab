/*
 * Tests the firmware-variable condition against two in-memory variables. The doubles carry a real
 * identifier, name, value, secret flag and event source, while the remaining members are stubs.
 * The fixture registers the variable list in the tab before a test makes a condition, because
 * making one already looks the list up. The tests then load XML, set properties or write variable
 * values, and look at the check, the display text and the number of Then runs.
 */
#include "orn/rules/ornvarcondition.h"
#include "testing/rulestabtesting.h"

#include "generics/events/events.h"
#include "orn/model/ornvars.h"

namespace dunel {
namespace {

// A firmware variable as the condition sees it: an identifier, a name and a
// value whose every write announces a change.
class TTestOrnVar final : public IOrnVar, public TInterfacedObject {
public:
    TTestOrnVar(int32_t aID, QString aName, QString aValue) : fID(aID), fName(std::move(aName)), fValue(std::move(aValue)) {}
    int32_t ID() override { return fID; }
    QString Value() override { return fValue; }
    void SetValue(const QString& aValue) override {
        fValue = aValue;
        // Called after the value is stored, so a handler that checks the condition reads the new
        // text. Writing an equal text announces a change too.
        fEvents->Call(EVENT_CODE_CHANGE);
    }
    QString Name() override { return fName; }
    void SetName(const QString& aValue) override { fName = aValue; }
    bool Customized() override { return false; }
    void SetCustomized(bool) override {}
    bool IsSecret() override { return fSecret; }
    void SetIsSecret(bool aValue) override { fSecret = aValue; }
    void LoadFromXMLNode(const ILyxXmlNodePtr&) override {}
    void SaveToXMLNode(const ILyxXmlNodePtr&) override {}
    void LoadCustomizeFromXMLNode(const ILyxXmlNodePtr&) override {}
    void SaveCustomizeToXMLNode(const ILyxXmlNodePtr&) override {}
    void Delete() override {}
    std::shared_ptr<IEvents<IOrnVar>> Events() override { return fEvents; }

private:
    int32_t fID;
    QString fName;
    QString fValue;
    bool fSecret = false;
    // No shared pointer to the variable exists while its members are being initialised, so the
    // event source is given a plain pointer.
    const std::shared_ptr<TEvents<IOrnVar>> fEvents = std::make_shared<TEvents<IOrnVar>>(static_cast<IOrnVar*>(this));
};

class TTestOrnVars final : public TInterfacedList<IOrnVar>, public IOrnVars {
public:
    TTestOrnVars() : TInterfacedList<IOrnVar>(dupError) {}
    // The condition neither creates variables nor looks them up by name, so these members can
    // return null.
    IOrnVarPtr NewItem(int32_t) override { return nullptr; }
    IOrnVarPtr NewItem() override { return nullptr; }
    IOrnVarPtr FindVarByName(const QString&) override { return nullptr; }
    IOrnVarPtr VarByID(int32_t aID) override {
        for (const IOrnVarPtr& item : ToArray())
            if (item->ID() == aID) return item;
        // Null for an unknown identifier is what makes the condition unbound, as the test with
        // identifier 7 needs.
        return nullptr;
    }
    void LoadFromXMLNode(const ILyxXmlNodePtr&) override {}
    void SaveToXMLNode(const ILyxXmlNodePtr&) override {}
    void LoadCustomizeFromXMLNode(const ILyxXmlNodePtr&) override {}
    void SaveCustomizeToXMLNode(const ILyxXmlNodePtr&) override {}
    std::shared_ptr<IEvents<IOrnVars>> Events() override { return nullptr; }
};

class OrnVarCondition : public RulesTabFixture {
protected:
    void SetUp() override {
        RulesTabFixture::SetUp();
        vars = std::make_shared<TTestOrnVars>();
        vars->Add(std::make_shared<TTestOrnVar>(4, QStringLiteral("Режим"), QStringLiteral("1")));
        vars->Add(std::make_shared<TTestOrnVar>(9, QStringLiteral("Тип"), QStringLiteral("газ")));
        Reg<IOrnVars>(tab->Registry, vars);
    }
    void TearDown() override {
        // Reverses the order of SetUp: the list leaves the registry before the base fixture is
        // torn down.
        Unreg<IOrnVars>(tab->Registry);
        RulesTabFixture::TearDown();
    }
    std::shared_ptr<TTestOrnVars> vars;
};

// Takes one condition through a match, a masked match, a mismatch and an unknown variable; each
// step builds on the state left by the one before.
TEST_F(OrnVarCondition, OffersTheVariablesAndComparesTheText) {
    auto condition = AddCondition<TOrnVarRuleCondition>();
    const ICustomXMLPropertyPtr var = condition->Props()->GetItemsByName(QStringLiteral("OrnVar"));
    EXPECT_EQ(OneLine(var->Editor()->XML()),
              QStringLiteral("<data use_item_attr=\"1\" attr_name=\"code\"><items><item code=\"4\">Режим</item>"
                             "<item code=\"9\">Тип</item></items></data>"));
    condition->LoadData(Parse(QStringLiteral("<c><p n=\"ev\"><v>4</v></p><p n=\"v\"><v><![CDATA[1]]></v></p></c>")));
    EXPECT_TRUE(condition->Check());
    EXPECT_EQ(condition->DisplayText(), QStringLiteral("Режим == 1"));
    // The text reaches the rule log: a secret's value stays out of it.
    vars->GetItems(0)->SetIsSecret(true);
    // Masking affects only the display text; the comparison still uses the real value.
    EXPECT_TRUE(condition->Check());
    EXPECT_EQ(condition->DisplayText(), QStringLiteral("Режим == ***"));
    vars->GetItems(0)->SetIsSecret(false);
    // As numbers "01" and "1" would be equal; the failed check shows that text is compared.
    condition->CompareValue()->SetValue(QStringLiteral("01"));
    EXPECT_FALSE(condition->Check());
    // No variable has identifier 7. Setting the property is enough to rebind, without a new load.
    condition->SetOrnVarID(7);
    EXPECT_EQ(condition->OrnVar(), nullptr);
    EXPECT_FALSE(condition->Check());
    EXPECT_EQ(condition->DisplayText(), QStringLiteral("! Var[7] == 01"));
}

TEST_F(OrnVarCondition, VariableChangeAndSettingChangeExecuteTheRule) {
    auto condition = AddCondition<TOrnVarRuleCondition>();
    condition->LoadData(Parse(QStringLiteral("<c><p n=\"ev\"><v>9</v></p><p n=\"v\"><v>газ</v></p></c>")));
    CountThen(condition);
    // The same text as before, yet the write announces a change and the rule runs.
    vars->GetItems(1)->SetValue(QStringLiteral("газ"));
    // Reading the counter also clears it, as the 0 expected after the next step shows, so each
    // expectation covers one step.
    EXPECT_EQ(ThenRuns(), 1);
    vars->GetItems(0)->SetValue(QStringLiteral("2")); // not the bound one
    EXPECT_EQ(ThenRuns(), 0);
    // A new identifier binds the other variable and executes the rule.
    condition->CompareValue()->SetValue(QStringLiteral("1"));
    // The bound variable still holds "газ", which is not "1", so the Then part cannot run.
    EXPECT_EQ(ThenRuns(), 0);
    // Prepares variable 4 while the condition still follows variable 9; the rule can pass only
    // once the identifier changes.
    vars->GetItems(0)->SetValue(QStringLiteral("1"));
    condition->SetOrnVarID(4);
    EXPECT_EQ(ThenRuns(), 1);
    // Shows that the subscription moved along with the identifier: variable 4 now triggers the
    // rule.
    vars->GetItems(0)->SetValue(QStringLiteral("1"));
    EXPECT_EQ(ThenRuns(), 1);
}

TEST(OrnVarConditionWithoutVariables, CannotBeMade) {
    auto tab = std::make_shared<TParamTab>();
    // The aliasing constructor yields a pointer to the registry that shares ownership of the whole
    // tab.
    auto rules = TRules::Create(std::shared_ptr<TInterfaceContainer>(tab, &tab->Registry));
    const IRuleItemPtr rule = rules->RuleItems()->NewRuleItem();
    // This tab has no IOrnVars registered, so the lookup made while the properties are created
    // throws.
    EXPECT_THROW(TCustomRuleCondition::Make<TOrnVarRuleCondition>(rule), EInterfaceNotFound);
}

} // namespace
} // namespace dunel

/*
 * Drives the three parameter conditions through a rule tab, covering comparisons, display texts,
 * parameter events, conversion from other conditions and the selection dialog. The tests add
 * parameters to the tab first and then bind a condition by a loaded name, by SetParameter or
 * through the dialog. Results are read from the check, from the rule's last result or from the
 * number of Then runs. Many steps build on the state left by earlier ones, so their order matters.
 */
#include "testing/rulestabtesting.h"

#include "orn/rules/tabselectors.h"
#include "testing/exceptiontext.h"

#include <optional>

namespace dunel {
namespace {

using ParameterConditions = RulesTabFixture;

// One parameter serves every row, while each row makes its own rule and condition, so no setting
// carries over.
TEST_F(ParameterConditions, ComparisonsOfTextNumberBitAndBits) {
    struct Case {
        const char* cn;
        TBytes raw;          // the parameter's bytes, when given
        const char* text;    // else its text
        bool any;            // "ValueExists"
        const char* value;   // "Value" (none: no value)
        int compare;
        const char* bit;     // "Bit" or "Bits" (none: no value)
        bool passes;
    };
    // In the "pmb" rows the parameter 5 is binary 101. The list "0-2" collects 1, 0, 1 and gives 5
    // again, "1,2" collects 0 and 1 and gives 2, and "1" alone finds a clear bit. In the "p" rows
    // 8 has only bit 3 set, and 35 modulo 32 is 3.
    const Case cases[] = {
        {"pm", {0, 0}, nullptr, true, nullptr, 0, nullptr, true},   // null value: compared, "" == ""
        {"pm", {0, 0}, nullptr, true, "x", 0, nullptr, false},
        {"pm", {0x30, 1}, nullptr, true, "x", 0, nullptr, true},    // any non-zero byte passes
        {"pm", {}, "12", false, "10", 2, nullptr, true},             // "Меньше": the value on the left
        {"pm", {}, "8", false, "10", 2, nullptr, false},
        {"pm", {}, "10", false, "10", 2, nullptr, false},
        {"pm", {}, "10", false, "10", 5, nullptr, true},
        {"pm", {}, "5.0", false, "5", 0, nullptr, false},            // text comparison
        {"pm", {}, "5", false, "5", 0, nullptr, true},
        {"pm", {}, "5.0", false, "5", 1, nullptr, true},
        {"pm", {}, "5", false, "5", 9, nullptr, true},               // unknown index: equal
        {"p", {}, "8", false, nullptr, 0, "3", true},                // bit 3 of 0b1000
        {"p", {}, "8", false, "0", 0, "3", false},
        {"p", {}, "8", false, nullptr, 0, "35", true},               // taken modulo 32
        {"p", {}, "8", false, nullptr, 0, "2", false},
        {"p", {}, "8", false, "1", 3, "2", true},                    // W > b
        {"p", {}, "8", false, "8", 0, nullptr, true},                // no bit: the text test
        {"pmb", {}, "5", false, "5", 0, "0-2", true},
        {"pmb", {}, "5", false, nullptr, 0, "1", false},
        {"pmb", {}, "5", false, nullptr, 0, "2,0", true},
        {"pmb", {}, "5", false, "2", 0, "1,2", true},                // b = 0b10
        {"pmb", {}, "5", false, "5", 0, nullptr, true},              // no bits: the text test
    };
    const IParameterPtr parameter = AddParam(QStringLiteral("P"));
    for (const Case& c : cases) {
        const QString cn = QString::fromLatin1(c.cn);
        const IRuleItemPtr rule = rules->RuleItems()->NewRuleItem();
        const IRuleConditionPtr condition = RuleConditionClasses().GetItems(cn)->Create(rule);
        rule->SetCondition(condition);
        Set(condition, QStringLiteral("Param"), QStringLiteral("p")); // names are found in any letter case
        // Setting "Param" stores only the name; the lookup happens on loading. Saving the
        // condition and loading it back binds the parameter.
        condition->LoadData([&] {
            auto node = std::make_shared<TLyxXmlNode>(QStringLiteral("c"));
            condition->SaveData(node);
            return node;
        }());
        // Written after the binding, since the check reads the parameter's current value. A row
        // without raw bytes has to give a text.
        if (c.raw.empty()) parameter->Data()->SetAsString(QString::fromLatin1(c.text));
        else parameter->Data()->SetValue(c.raw);
        condition->Props()->GetItemsByName(QStringLiteral("ValueExists"))->SetAsBool(c.any);
        // A null entry leaves the property without a value, which is what selects the "no value"
        // branches of the checks.
        if (c.value) Set(condition, QStringLiteral("Value"), QString::fromLatin1(c.value));
        std::dynamic_pointer_cast<TCustomParameterRuleCondition>(condition)->SetCompareIndex(c.compare);
        if (c.bit) Set(condition, cn == u"p" ? QStringLiteral("Bit") : QStringLiteral("Bits"), QString::fromLatin1(c.bit));
        // The row's fields are printed on failure, because the line number is the same for all
        // rows.
        EXPECT_EQ(condition->Check(), c.passes) << c.cn << " " << (c.text ? c.text : "raw") << " " << (c.value ? c.value : "-")
                                                << " " << c.compare << " " << (c.bit ? c.bit : "-");
    }
}

// The stored comparison 3 matters: equality would compare "abc" as text and raise nothing. The
// exception leaves Execute, and the rule's result stays unknown.
TEST_F(ParameterConditions, NumberThatIsNoNumberFailsTheExecution) {
    AddParam(QStringLiteral("P"), QStringLiteral("3"));
    auto condition = AddCondition<TParameterRuleCondition>();
    condition->LoadData(Parse(QStringLiteral("<c><p n=\"p\"><v>P</v></p><p n=\"v\"><v>abc</v></p><p n=\"c\"><v>3</v></p></c>")));
    EXPECT_THROW(condition->OwnerRuleItem()->Execute(), Exception);
    EXPECT_EQ(condition->OwnerRuleItem()->CheckResult(), crUnknown);
}

TEST_F(ParameterConditions, DisplayTexts) {
    const IParameterPtr parameter = AddParam(QStringLiteral("Обороты"), QStringLiteral("1500"));
    auto pm = AddCondition<TParameterRuleCondition>();
    auto bit = AddCondition<TParameterBitRuleCondition>();
    auto bits = AddCondition<TParameterBitsRuleCondition>();
    EXPECT_EQ(pm->DisplayText(), QStringLiteral("(параметр не задан)"));
    EXPECT_EQ(pm->ParameterProperty()->DisplayText(), QStringLiteral("< ... >"));
    // Binds the objects directly, without loading a name.
    for (const auto& c : std::vector<std::shared_ptr<TCustomParameterRuleCondition>>{pm, bit, bits}) c->SetParameter(parameter);
    // No comparison value is set yet, so neither operator nor value appears.
    EXPECT_EQ(pm->DisplayText(), QStringLiteral("Обороты"));
    Set(pm, QStringLiteral("Value"), QStringLiteral("2000"));
    pm->SetCompareIndex(4);
    EXPECT_EQ(pm->DisplayText(), QStringLiteral("Обороты <= 2000"));
    pm->SetbNot(true);
    EXPECT_EQ(pm->DisplayText(), QStringLiteral("NOT Обороты <= 2000"));
    // The option replaces the operator and value in the text, although both stay stored.
    pm->CompareValueExists()->SetAsBool(true);
    EXPECT_EQ(pm->DisplayText(), QStringLiteral("NOT Обороты - любое"));
    EXPECT_EQ(pm->ParameterProperty()->DisplayText(), QStringLiteral("Обороты: 1500"));
    // Together with the name and colon this makes 41 characters, above the limit of 33.
    parameter->Data()->SetAsString(QStringLiteral("очень длинное значение параметра"));
    EXPECT_EQ(pm->ParameterProperty()->DisplayText(), QStringLiteral("Обороты: очень длинное значени..."));

    bit->SetBitIndex(3);
    EXPECT_EQ(bit->DisplayText(), QStringLiteral("Обороты[3]"));
    // The text 5 reads as binary 101 in the last expectation below.
    parameter->Data()->SetAsString(QStringLiteral("5"));
    EXPECT_EQ(bits->DisplayText(), QStringLiteral("Обороты"));
    bits->SetCompareValueBits(QStringLiteral("0-2"));
    Set(bits, QStringLiteral("Value"), QStringLiteral("5"));
    bits->SetCompareIndex(1);
    // The bit list follows the name in brackets, and index 1 shows as "<>" without spaces.
    EXPECT_EQ(bits->DisplayText(), QStringLiteral("Обороты[0-2]<>5"));
    EXPECT_EQ(bits->ParameterProperty()->DisplayText(), QStringLiteral("Обороты: 101"));
}

TEST_F(ParameterConditions, ChangeExecutesDeletionUnbindsQuietly) {
    const IParameterPtr parameter = AddParam(QStringLiteral("P"), QStringLiteral("1"));
    auto condition = AddCondition<TParameterRuleCondition>(QStringLiteral("Правило"));
    condition->LoadData(Parse(QStringLiteral("<c><p n=\"p\"><v>P</v></p><p n=\"v\"><v>2</v></p></c>")));
    EXPECT_EQ(condition->CompareIndex(), 0); // no stored comparison reads as "Равно"
    const IRuleItemPtr rule = condition->OwnerRuleItem();
    CountThen(condition);
    Announce(parameter, QStringLiteral("2"));
    EXPECT_EQ(rule->CheckResult(), crTrue);
    // An announcement with an unchanged value executes the rule again, hence two runs.
    Announce(parameter, QStringLiteral("2"));
    EXPECT_EQ(ThenRuns(), 2);

    parameter->Delete();
    EXPECT_EQ(condition->Parameter(), nullptr);
    EXPECT_TRUE(condition->ParameterProperty()->IsNull());
    EXPECT_EQ(ThenRuns(), 0); // the deletion does not execute the rule
    // A check without a parameter would give false, so the remaining crTrue confirms that the rule
    // was not executed after the deletion.
    EXPECT_EQ(rule->CheckResult(), crTrue);
    // The condition's text still names the parameter here, which holds only if the message is
    // built before the unbinding.
    EXPECT_TRUE(tab->Log->Texts().contains(
        QStringLiteral("Правило \"Правило\": условие \"P == 2\" - параметр \"P\" удалён")))
        << tab->Log->Texts().join(u'\n').toStdString();
}

TEST_F(ParameterConditions, ReplacedParameterIsFollowed) {
    const IParameterPtr old = AddParam(QStringLiteral("P"), QStringLiteral("1"));
    const IParameterPtr replacement = AddParam(QStringLiteral("P2"), QStringLiteral("1"));
    auto condition = AddCondition<TParameterRuleCondition>();
    condition->SetParameter(old);
    // The event is raised by hand on the old parameter, with the new one as its payload; the
    // handler has to move the binding to it.
    old->Events()->Call(std::make_shared<TReplaceEvent<IParameter>>(TUncounted<IParameter>::From(old), replacement));
    EXPECT_EQ(condition->Parameter(), replacement);
    Set(condition, QStringLiteral("Value"), QStringLiteral("7"));
    Announce(replacement, QStringLiteral("7"));
    // The replacement held "1" until the announcement, which does not equal "7", so crTrue can
    // only come from following the new object's event.
    EXPECT_EQ(condition->OwnerRuleItem()->CheckResult(), crTrue);
}

// Replacing a condition by one of another class goes through CopyFrom, which is what both halves
// of this test observe.
TEST_F(ParameterConditions, MadeFromAFormulaConditionTakesItsFirstParameter) {
    AddParam(QStringLiteral("Speed"), QStringLiteral("3"));
    const IRuleItemPtr rule = rules->RuleItems()->NewRuleItem();
    auto group = TCustomRuleCondition::Make<TGroupRuleCondition>(rule);
    rule->SetCondition(group);
    const IRuleConditionPtr formula = group->Members()->NewCondition(TFormulaRuleCondition::Class());
    Set(formula, QStringLiteral("Formula"), QStringLiteral("$Speed > 2"));
    const IRuleConditionPtr bits = group->Members()->ReplaceCondition(formula, TParameterBitsRuleCondition::Class());
    // The new condition takes over the place of the one it replaces.
    EXPECT_EQ(group->Members()->IndexOf(bits), 0);
    auto made = std::dynamic_pointer_cast<TParameterBitsRuleCondition>(bits);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->ParameterProperty()->Value(), QStringLiteral("Speed"));
    // The full formula text arrives as the comparison value, not just the "2".
    EXPECT_EQ(made->CompareValue()->Value(), QStringLiteral("$Speed > 2"));
    ASSERT_NE(made->Parameter(), nullptr);
    EXPECT_EQ(made->Parameter()->Name(), QStringLiteral("Speed"));

    // A single-bit condition's bit becomes the bit list.
    const IRuleConditionPtr bit = group->Members()->NewCondition(TParameterBitRuleCondition::Class());
    Set(bit, QStringLiteral("Bit"), QStringLiteral("4"));
    auto fromBit = std::dynamic_pointer_cast<TParameterBitsRuleCondition>(
        group->Members()->ReplaceCondition(bit, TParameterBitsRuleCondition::Class()));
    EXPECT_EQ(fromBit->CompareValueBits(), QStringLiteral("4"));
}

} // namespace
} // namespace dunel

namespace dunel {
namespace {

// Picks the parameter a test names, or cancels.
class TTestPicker final : public IRuleTabObjectSelector {
public:
    bool Select(TInterfaceContainer&, std::shared_ptr<IParameter>& aObject) override {
        // Records the object handed in, so the test can tell which parameter the dialog started
        // from.
        Seen = aObject;
        if (Cancel) return false;
        aObject = Choice;
        // True with a null Choice means "accepted, nothing chosen", which differs from a cancel.
        return true;
    }
    bool Select(TInterfaceContainer&, std::shared_ptr<ISensor>&) override { return false; }
    IParameterPtr Choice;
    IParameterPtr Seen;
    bool Cancel = false;
};

TEST_F(ParameterConditions, ParameterDialogBindsTheChoice) {
    const IParameterPtr first = AddParam(QStringLiteral("A"), QStringLiteral("1"));
    const IParameterPtr second = AddParam(QStringLiteral("B"), QStringLiteral("1"));
    auto condition = AddCondition<TParameterRuleCondition>();
    const ICustomXMLPropertyPtr param = condition->ParameterProperty();
    auto execute = [&] { return param->Editor()->Dialog()->Execute(param); };
    // Has to come before the picker is registered below: without one the dialog reports false.
    EXPECT_FALSE(execute()); // no picker registered

    auto picker = std::make_shared<TTestPicker>();
    TScopedGlobal<IRuleTabObjectSelector> registered(picker);
    // Gives the dialog a current parameter to pass on, checked through Seen.
    condition->SetParameter(first);
    picker->Choice = second;
    EXPECT_TRUE(execute());
    EXPECT_EQ(picker->Seen, first);
    EXPECT_EQ(condition->Parameter(), second);
    // The dialog stores the name as well as binding the object, so a later load can find the
    // parameter again.
    EXPECT_EQ(param->Value(), QStringLiteral("B"));
    picker->Cancel = true;
    EXPECT_FALSE(execute());
    // A cancel keeps the earlier binding.
    EXPECT_EQ(condition->Parameter(), second);
    picker->Cancel = false;
    // An accepted empty choice unbinds the condition and also clears the stored name.
    picker->Choice = nullptr;
    EXPECT_TRUE(execute());
    EXPECT_EQ(condition->Parameter(), nullptr);
    EXPECT_TRUE(param->IsNull());
}

} // namespace
} // namespace dunel

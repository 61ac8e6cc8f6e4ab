/*
 * Tests a rule condition whose outcome comes from a formula, read either as text or as a number
 * depending on the condf setting. Formulas reach the condition through its properties or through
 * loaded XML; Check evaluates them directly, while parameter announcements and setting changes
 * execute the owning rule. Failures raise to a direct caller but are logged when a setting change
 * caused the execution. A substitute dialog service shows which thread may open dialogs.
 */
#include "testing/rulestabtesting.h"

#include "formula/formuladialogs.h"
#include "testing/exceptiontext.h"

#include <thread>

namespace dunel {
namespace {

using FormulaCondition = RulesTabFixture;

// Answers MSG with "No" and counts the dialogs it was asked for.
class TCountingDialogs final : public IFormulaDialogs {
public:
    bool Input(const QString&, const QString&, QString&) override {
        ++Calls;
        return false;
    }
    int Message(const QString&, const QString&, int) override {
        ++Calls;
        return 7;
    }
    // Atomic because a formula evaluated on the worker thread could reach it while the main thread
    // owns the object.
    std::atomic<int> Calls{0};
};

TEST_F(FormulaCondition, TextAndNumberResults) {
    auto condition = AddCondition<TFormulaRuleCondition>();
    struct Case {
        const char* formula;
        bool condf;
        bool passes;
    };
    // With condf the result passes unless its text is exactly "0", so "0.0" passes although it is
    // zero as a number. Without condf it must be greater than 0: -1 and 0 fail, 0.5 passes, and
    // "$self + 1" gives 1.
    const Case cases[] = {
        {"0", true, false},  {"\"0.0\"", true, true}, {"\"x\"", true, true}, // the text against "0"
        {"-1", false, false}, {"0", false, false},    {"0.5", false, true},  // the number above 0
        {"$self + 1", false, true},                                          // "$self" is 0
    };
    for (const Case& c : cases) {
        Set(condition, QStringLiteral("Formula"), QString::fromUtf8(c.formula));
        condition->Props()->GetItemsByName(QStringLiteral("condf"))->SetAsBool(c.condf);
        EXPECT_EQ(condition->Check(), c.passes) << c.formula << " " << c.condf;
    }
    EXPECT_EQ(condition->DisplayText(), QStringLiteral("$self + 1"));
}

TEST_F(FormulaCondition, EmptyOrFaultyFormulaRaisesWithTheText) {
    auto condition = AddCondition<TFormulaRuleCondition>();
    EXPECT_EQ(condition->DisplayText(), QStringLiteral("(формула не задана)"));
    const QString empty = ExceptionText([&] { condition->Check(); });
    EXPECT_TRUE(empty.startsWith(QStringLiteral("Exception:Ошибка в формуле \"\": "))) << empty.toStdString();
    // The longer size proves that a reason follows the colon, without tying the test to its
    // wording.
    EXPECT_GT(empty.size(), QStringLiteral("Exception:Ошибка в формуле \"\": ").size());
    condition->Props()->BeginUpdate();
    Set(condition, QStringLiteral("Formula"), QStringLiteral("1 +"));
    condition->Props()->EndUpdate();
    // The argument is built first, so the condition saves itself into a node and then loads that
    // node. Loading executes no rule, which keeps the log empty until the setting change below.
    condition->LoadData([&] {
        auto node = std::make_shared<TLyxXmlNode>(QStringLiteral("c"));
        condition->SaveData(node);
        return node;
    }());
    EXPECT_TRUE(ExceptionText([&] { condition->Check(); }).startsWith(QStringLiteral("Exception:Ошибка в формуле \"1 +\": ")));
    // Re-executed by a setting change, the failure is logged and goes no further.
    Set(condition, QStringLiteral("Not"), QStringLiteral("1"));
    // The exceptions from the two direct Check calls went to their callers, so the single entry
    // belongs to the Not change.
    EXPECT_EQ(tab->Log->Texts(etError).size(), 1);
}

TEST_F(FormulaCondition, FollowsItsParametersAndTheirNames) {
    const IParameterPtr speed = AddParam(QStringLiteral("Speed"), QStringLiteral("1"));
    auto condition = AddCondition<TFormulaRuleCondition>();
    condition->LoadData(Parse(QStringLiteral("<c><p n=\"f\"><v>$Speed - 5</v></p></c>")));
    const IRuleItemPtr rule = condition->OwnerRuleItem();
    rules->Init();
    // The formula gives 9 - 5 = 4, above 0 and so true. The next announcement gives 2 - 5 = -3 and
    // so false.
    Announce(speed, QStringLiteral("9"));
    EXPECT_EQ(rule->CheckResult(), crTrue);
    Announce(speed, QStringLiteral("2"));
    EXPECT_EQ(rule->CheckResult(), crFalse);

    int modified = 0;
    const auto subscriber = std::make_shared<int>(0);
    rule->Events()->SubscribeFunc(subscriber, [&](const IEventPtr<IRuleItem>& aEvent) {
        if (aEvent->Code() == EVENT_CODE_MODIFY) ++modified;
    });
    speed->SetName(QStringLiteral("Rpm"));
    // After the rename is announced, the formula text must carry the new name and the rule must
    // report exactly one modification.
    speed->Events()->Call(EVENT_CODE_MODIFY);
    EXPECT_EQ(condition->Props()->GetItemsByName(QStringLiteral("Formula"))->Value(), QStringLiteral("$Rpm - 5"));
    EXPECT_EQ(modified, 1);
    EXPECT_EQ(rule->CheckResult(), crFalse); // the rewrite itself executes nothing
}

TEST_F(FormulaCondition, DialogsOnlyOnTheMainThread) {
    auto dialogs = std::make_shared<TCountingDialogs>();
    TScopedGlobal<IFormulaDialogs> registered(dialogs);
    auto condition = AddCondition<TFormulaRuleCondition>();
    condition->Props()->BeginUpdate();
    Set(condition, QStringLiteral("Formula"), QStringLiteral("MSG(\"Продолжить?\")"));
    condition->Props()->GetItemsByName(QStringLiteral("condf"))->SetAsBool(true);
    condition->Props()->EndUpdate();
    condition->LoadData([&] {
        auto node = std::make_shared<TLyxXmlNode>(QStringLiteral("c"));
        condition->SaveData(node);
        return node;
    }());
    QString offMain;
    // An exception leaving a thread function would terminate the process, so it is turned into
    // text inside the worker. The join makes offMain readable here.
    std::thread worker([&] { offMain = ExceptionText([&] { condition->Check(); }); });
    worker.join();
    EXPECT_TRUE(offMain.contains(QStringLiteral("MSG can only be used on the main thread"))) << offMain.toStdString();
    EXPECT_EQ(dialogs->Calls, 0);
    // Under condf any text other than "0" passes, so even the "No" answer makes Check true.
    EXPECT_TRUE(condition->Check());
    EXPECT_EQ(dialogs->Calls, 1);
}

} // namespace
} // namespace dunel

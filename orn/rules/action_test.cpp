/*
 * Checks the action list from outside: what it stores and reads back, that starting it does not
 * wait for the actions, and what happens on failure or after the tab is gone. Timing is made
 * certain with a gate that holds the actions' bodies until the test opens it. The fixture's
 * recorder notes a "start" entry for an action and a second entry once its body has run.
 */
#include "testing/rulestesting.h"

#include <condition_variable>

namespace dunel {
namespace {

using RuleActions = RulesFixture;

TEST_F(RuleActions, ListXmlWithUnknownClassesAndOwnSettings) {
    auto condition = AddRule(QStringLiteral("r"));
    const IRuleActionsPtr list = RuleOf(condition)->Processes()->NewProcess(riptThen)->Actions();
    // Class "xx" is not registered, so the middle element is dropped and the other two keep their
    // order.
    list->LoadData(Parse(QStringLiteral(
        "<as><a cn=\"ta\"><p n=\"t\"><v>1</v></p></a><a cn=\"xx\"><p n=\"t\"><v>2</v></p></a><a cn=\"ta\"><p n=\"t\"><v>3</v></p></a></as>")));
    ASSERT_EQ(list->Count(), 2);
    auto node = std::make_shared<TLyxXmlNode>(QStringLiteral("as"));
    list->SaveData(node);
    EXPECT_EQ(OneLine(node), QStringLiteral("<as><a cn=\"ta\"><p n=\"t\"><v>1</v></p></a><a cn=\"ta\"><p n=\"t\"><v>3</v></p></a></as>"));
    EXPECT_EQ(std::dynamic_pointer_cast<TRuleActions>(list)->DisplayText(), QStringLiteral("Tag: 1, Tag: 3"));
    list->SetConfirmation(true);
    list->SetConfirmMessage(QStringLiteral("Точно?"));
    // The node still holds the first save. Settings must come out ahead of the actions, and the
    // count of 2 further down shows the old actions were replaced, since 4 would remain otherwise.
    list->SaveData(node);
    EXPECT_TRUE(OneLine(node).startsWith(QStringLiteral("<as><ps><p n=\"q\"><v>1</v></p><p n=\"m\"><v>Точно?</v></p></ps><a cn=\"ta\">")))
        << OneLine(node).toStdString();
    // A separate list for the same process, so the values checked can only come from the node.
    auto again = TRuleActions::Create(list->OwnerProcess());
    again->LoadData(node);
    EXPECT_TRUE(again->Confirmation());
    EXPECT_EQ(again->ConfirmMessage(), QStringLiteral("Точно?"));
    EXPECT_EQ(again->Count(), 2);
}

// Holds every action task until the test opens it.
struct TGate {
    std::mutex lock;
    std::condition_variable cv;
    bool open = false;
    void Wait() {
        std::unique_lock g(lock);
        // The predicate lets a task that arrives after Open pass at once and guards against
        // spurious wakeups.
        cv.wait(g, [&] { return open; });
    }
    void Open() {
        {
            // The flag changes under the lock, so a task between testing it and going to sleep
            // cannot miss the notification.
            std::lock_guard g(lock);
            open = true;
        }
        cv.notify_all();
    }
};

class TGatedAction : public TTestAction {
public:
    // Make<T> takes the class record from T::Class(), so the derived action needs one of its own.
    static const TRuleActionClass& Class() {
        static const TRuleActionClass c{"TGatedAction", QStringLiteral("ga"), QStringLiteral("Ждёт"),
                                        [](const IRuleActionsPtr& aOwner) { return Make<TGatedAction>(aOwner); }};
        return c;
    }
    // Not owned. It must be set before Execute, and the gate must outlive the action's task.
    TGate* gate = nullptr;

protected:
    void DoExecute(TInterfaceContainer& aRegistry) override {
        gate->Wait();
        TTestAction::DoExecute(aRegistry);
    }
};

TEST_F(RuleActions, ExecuteAllReturnsBeforeTheActionsEnd) {
    auto condition = AddRule(QStringLiteral("r"));
    const IRuleActionsPtr list = RuleOf(condition)->Processes()->NewProcess(riptThen)->Actions();
    TGate gate;
    for (int i = 1; i <= 3; ++i) {
        auto action = TCustomRuleAction::Make<TGatedAction>(list);
        action->gate = &gate;
        action->SetTag(QString::number(i));
    }
    const std::vector<ITaskPtr> tasks = list->ExecuteAll();
    EXPECT_EQ(tasks.size(), 3u);
    // Three starts and no ends while the gate is shut: ExecuteAll has returned without waiting.
    EXPECT_EQ(Recorder().Runs(), (QStringList{"start 1", "start 2", "start 3"}));
    gate.Open();
    // The first three entries are the starts. The ends are sorted because pool tasks may finish in
    // any order.
    QStringList done = Runs().mid(3);
    done.sort();
    EXPECT_EQ(done, (QStringList{"1", "2", "3"}));
}

TEST_F(RuleActions, FailureIsLoggedWithItsNamesAndAGoneTabStopsTheTask) {
    // The "%d" shows that a rule's name passes through the logger's formatting as plain text.
    auto condition = AddRule(QStringLiteral("My rule %d"));
    const IRuleItemProcessPtr process = RuleOf(condition)->Processes()->NewProcess(riptThen);
    AddAction(process, QStringLiteral("fail"));
    AddAction(process, QStringLiteral("ok"));
    process->Actions()->ExecuteAll();
    // "fail" has a start but no end entry, and "ok" still runs to its end.
    EXPECT_EQ(Runs(), (QStringList{"start fail", "start ok", "ok"}));
    EXPECT_EQ(log->Texts(etError), QStringList{"[action] [My_rule_%d] действие \"Тест\": отказ"});

    // Once the tab's registry is gone an action does nothing.
    const IRuleActionPtr late = AddAction(process, QStringLiteral("late"));
    // The action is made before this because making one needs the registry. With both references
    // dropped, its task finds the registry gone, and "start late" stays without an end entry.
    registry.reset();
    tab.reset();
    late->Execute();
    EXPECT_EQ(Runs(), QStringList{"start late"});
}

} // namespace
} // namespace dunel

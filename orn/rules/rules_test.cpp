/*
 * Drives the rule set through its XML form: a text is parsed to a node, loaded, changed through
 * the interfaces, saved into that same node and compared as one line. The RuleSet tests share the
 * fixture's rule set, registry and log. Much of what they check hangs on the numbers that new
 * rules and groups receive, so adding a rule to a test shifts the numbers expected after it. The
 * last test works without the fixture and registers the rule classes itself.
 */
#include "testing/rulestesting.h"

#include "orn/rules/groups.h"
#include "testing/exceptiontext.h"

namespace dunel {
namespace {

using RuleSet = RulesFixture;

// Serves as the expected output of the first half of the test and as the input of the second, so
// the order of elements and attributes counts. The property "c" is never set by the test; its 0 is
// the default being written.
const QString kWorkedExample = QStringLiteral(
    "<Rules><groups id=\"0\"/><rules id=\"1\"><r id=\"1\" c=\"ReloadFlash on ChangeEE\"><c cn=\"pm\">"
    "<p n=\"p\"><v>ChangeEE</v></p><p n=\"ve\"><v>1</v></p><p n=\"c\"><v>0</v></p></c>"
    "<ps><p t=\"3\"><as><a cn=\"mc\"><p n=\"m\"><v>ChangeEE</v></p><p n=\"s\"><v>Flash0</v></p>"
    "<p n=\"bs\"><v>32</v></p></a></as></p></ps></r></rules></Rules>");

TEST_F(RuleSet, WorkedExampleIsWrittenAndReadBack) {
    auto loaded = Parse(QStringLiteral("<Rules><groups id=\"0\"/><rules id=\"0\"/></Rules>"));
    // LoadData also fixes where SaveData writes: no node is passed there, and the result turns up
    // in this one.
    rules->LoadData(loaded);
    const IRuleItemPtr rule = rules->RuleItems()->NewRuleItem();
    EXPECT_EQ(rule->ID(), 1);
    rule->SetCaption(QStringLiteral("ReloadFlash on ChangeEE"));
    auto condition = TCustomRuleCondition::Make<TParameterRuleCondition>(rule);
    rule->SetCondition(condition);
    condition->Props()->GetItemsByName(QStringLiteral("Param"))->SetValue(QStringLiteral("ChangeEE"));
    condition->Props()->GetItemsByName(QStringLiteral("ValueExists"))->SetAsBool(true);
    // riptThen is the process type written as t="3".
    auto action = TCustomRuleAction::Make<TMaskedCmdAction>(rule->Processes()->NewProcess(riptThen)->Actions());
    action->Props()->GetItemsByName(QStringLiteral("MaskParam"))->SetValue(QStringLiteral("ChangeEE"));
    action->Props()->GetItemsByName(QStringLiteral("Sensor"))->SetValue(QStringLiteral("Flash0"));
    action->Props()->GetItemsByName(QStringLiteral("BlockSize"))->SetAsInt(32);
    rules->SaveData();
    EXPECT_EQ(OneLine(loaded), kWorkedExample);

    auto again = Parse(kWorkedExample);
    auto other = TRules::Create(registry);
    other->LoadData(again);
    // The loaded condition holds the name ChangeEE, yet the text is the one for a parameter that
    // is not set: the stored name alone does not show in it.
    EXPECT_EQ(other->RuleItems()->GetItems(0)->Condition()->DisplayText(), QStringLiteral("(параметр не задан)"));
    EXPECT_EQ(other->RuleItems()->NewRuleItem()->ID(), 2);
    other->RuleItems()->GetItems(1)->Delete();
    other->SaveData();
    // Deleting rule 2 does not hand its number back. The set was loaded with the counter at 1, the
    // new rule took 2, and 2 is what is saved although only rule 1 remains.
    EXPECT_EQ(OneLine(again), QString(kWorkedExample).replace(QStringLiteral("rules id=\"1\""), QStringLiteral("rules id=\"2\"")));
}

TEST_F(RuleSet, IdentifiersOfNewAndLoadedSets) {
    // A set that has loaded nothing numbers from 1, unlike one loaded from a node without
    // counters.
    auto fresh = TRules::Create(registry);
    EXPECT_EQ(fresh->RuleItems()->NewRuleItem()->ID(), 1);
    EXPECT_EQ(fresh->Groups()->NewGroup()->ID(), 1);
    // Loaded without "id" attributes: the next numbers follow the top level, or start at 0.
    auto bare = std::make_shared<TLyxXmlNode>(QStringLiteral("Rules"));
    fresh->LoadData(bare);
    // Nothing was saved here: loading itself adds the two list elements that the node lacked.
    EXPECT_EQ(OneLine(bare), QStringLiteral("<Rules><groups/><rules/></Rules>"));
    EXPECT_EQ(fresh->RuleItems()->NewRuleItem()->ID(), 0);
    EXPECT_EQ(fresh->Groups()->NewGroup()->ID(), 0);
    // The "$" marks a hexadecimal number, so the rule's id is 16 and the next one 17. The group's
    // plain 7 leads to 8.
    fresh->LoadData(Parse(QStringLiteral("<Rules><groups><g id=\"7\"/></groups><rules><r id=\"$10\"/></rules></Rules>")));
    EXPECT_EQ(fresh->RuleItems()->NewRuleItem()->ID(), 17);
    EXPECT_EQ(fresh->Groups()->NewGroup()->ID(), 8);
}

TEST_F(RuleSet, TreeOfGroupsRulesAndProcessesRoundTrips) {
    // Group 3 sits inside group 1, and rule 5 inside a process of rule 1, so the lookups below
    // must descend to find them. The ids are out of step with the positions to keep the two from
    // being mistaken for each other.
    const QString text = QStringLiteral(
        "<Rules><groups id=\"3\"><g id=\"1\" c=\"a\"><gs><g id=\"3\" c=\"sub\"/></gs></g><g id=\"2\" c=\"b\"/></groups>"
        "<rules id=\"9\"><r id=\"1\" c=\"\" g=\"3\"><c cn=\"tc\"/><ps><p t=\"200\"/><p t=\"4\"><as><a cn=\"ta\"><p n=\"t\"><v>x</v></p></a></as>"
        "<rs><r id=\"5\" c=\"inner\"><c cn=\"r\"><p n=\"r\"><v>9</v></p></c></r></rs></p></ps></r>"
        "<r id=\"9\" c=\"later\"/></rules></Rules>");
    auto node = Parse(text);
    rules->LoadData(node);
    EXPECT_EQ(rules->FindGroupByID(3)->Caption(), QStringLiteral("sub"));
    EXPECT_EQ(rules->Groups()->FindGroupByCaption(QStringLiteral("sub")), rules->FindGroupByID(3));
    const IRuleItemPtr first = rules->FindRuleByID(1);
    EXPECT_EQ(first->Group(), rules->FindGroupByID(3));
    // With an empty caption the rule shows its number instead.
    EXPECT_EQ(first->DisplayText(), QStringLiteral("1"));
    // A process type is kept as the number read, even one that has no display text, so saving
    // gives 200 back.
    EXPECT_EQ(first->Processes()->GetItems(0)->ProcessType(), static_cast<TRuleItemProcessType>(200));
    EXPECT_EQ(first->Processes()->GetItems(0)->DisplayText(), QString());
    EXPECT_EQ(first->Processes()->GetItems(1)->DisplayText(), QStringLiteral("else"));
    // A nested rule can refer to a top-level rule that comes later in the file.
    const IRuleItemPtr inner = rules->FindRuleByID(5);
    // The text is built from the caption of rule 9, to which the condition's property "r" points.
    EXPECT_EQ(inner->Condition()->DisplayText(), QStringLiteral(">> later"));
    rules->SaveData();
    EXPECT_EQ(OneLine(node), text);
    // Without a group "g" goes; without actions "as" goes; a rule without processes writes no "ps".
    first->SetGroup(nullptr);
    first->Processes()->GetItems(1)->Actions()->Clear();
    first->Processes()->Clear();
    rules->SaveData();
    // The empty caption is still written as c="", while the group attribute disappears altogether.
    EXPECT_TRUE(OneLine(node).contains(QStringLiteral("<r id=\"1\" c=\"\"><c cn=\"tc\"/></r>"))) << OneLine(node).toStdString();
    // The node is given an "as" beforehand, so the bare element expected below proves that saving
    // removes an old list and does not merely skip writing one.
    auto process = std::make_shared<TLyxXmlNode>(QStringLiteral("p"));
    process->ChildNodes()->AddElement(QStringLiteral("as"));
    rules->RuleItems()->GetItems(1)->Processes()->NewProcess(riptThen)->SaveData(process);
    EXPECT_EQ(OneLine(process), QStringLiteral("<p t=\"3\"/>"));
}

// Loading works in passes. All three rules and their captions exist before conditions are read, so
// when rule 2 raises, rule 1 has its condition and rule 3 has a caption but no condition. Rule 2
// has no processes either, since its condition comes first.
TEST_F(RuleSet, UnknownConditionClassEndsTheLoadAndTheElementIsKept) {
    const QString text = QStringLiteral(
        "<Rules><groups id=\"4\"/><rules id=\"6\"><r id=\"1\"><c cn=\"tc\"/></r><r id=\"2\" c=\"bad\"><c cn=\"PM\"/><ps><p t=\"1\"/></ps></r>"
        "<r id=\"3\" c=\"after\"><c cn=\"tc\"/></r></rules></Rules>");
    auto node = Parse(text);
    int changes = 0;
    rules->Events()->SubscribeProc(registry, [&] { ++changes; }, {EVENT_CODE_CHANGE});
    EXPECT_EQ(ExceptionText([&] { rules->LoadData(node); }), QStringLiteral("Exception:Не найден класс условия \"PM\""));
    // The change event is not sent when the load raises, so subscribers hear nothing of the partly
    // filled set.
    EXPECT_EQ(changes, 0);
    ASSERT_EQ(rules->RuleItems()->Count(), 3);
    EXPECT_NE(rules->FindRuleByID(1)->Condition(), nullptr);
    EXPECT_EQ(rules->FindRuleByID(2)->Condition(), nullptr);
    EXPECT_EQ(rules->FindRuleByID(2)->Processes()->Count(), 0);
    EXPECT_EQ(rules->FindRuleByID(3)->Condition(), nullptr);
    EXPECT_EQ(rules->FindRuleByID(3)->Caption(), QStringLiteral("after"));
    // A finished load would have continued from the counter 6 and given 7.
    EXPECT_EQ(rules->RuleItems()->NewRuleItem()->ID(), 1); // the providers kept their numbers
    EXPECT_TRUE(rules->LoadFailed());
    rules->SaveData();
    // After a failed load SaveData only logs a warning. Writing the partial set would have lost
    // the condition "PM" and the process of rule 2.
    EXPECT_EQ(OneLine(node), text);
    EXPECT_EQ(log->Texts(etWarning), QStringList{"[rule] Правила не сохранены: их загрузка завершилась ошибкой"});
    // Class names are matched by exact case, which is why "PM" failed above while "pm" is known.
    EXPECT_EQ(RuleConditionClasses().GetItems(QStringLiteral("PM")), nullptr);
    EXPECT_EQ(RuleConditionClasses().GetItems(QStringLiteral("pm")), &TParameterRuleCondition::Class());
}

TEST_F(RuleSet, FindNextCloneMoveDeleteAndCanDelete) {
    auto a = AddRule(QStringLiteral("a"));
    auto b = AddRule(QStringLiteral("b"));
    auto c = AddRule(QStringLiteral("c"));
    const IRuleItemsPtr top = rules->RuleItems();
    const IRuleItemProcessPtr process = RuleOf(b)->Processes()->NewProcess(riptThen);
    auto nested = AddRule(QStringLiteral("n"), process->RuleItems());
    // The nested rule was made as number 4 and now deliberately shares number 3 with c, so the
    // searches below have two candidates.
    RuleOf(nested)->SetID(3);
    // Nested lists hold no rule after a top-level one: only the top level answers.
    EXPECT_EQ(top->FindNextByID(RuleOf(a), 3), RuleOf(c));
    EXPECT_EQ(top->FindNextByID(RuleOf(a), 2), RuleOf(b));
    // The search begins after the given rule and leaves that rule out: from a, number 2 is b, but
    // from b there is no other. A start that is not in this list, such as the nested rule, finds
    // nothing.
    EXPECT_EQ(top->FindNextByID(RuleOf(b), 2), nullptr);
    EXPECT_EQ(top->FindNextByID(RuleOf(c), 3), nullptr);
    EXPECT_EQ(top->FindNextByID(RuleOf(nested), 3), nullptr);

    // The clone takes the next number, 5, because 1 to 4 were handed out, but the rule nested in
    // it keeps its 3. It belongs to no position in the list and has no subscribers until someone
    // adds them.
    const IRuleItemPtr clone = top->CloneRuleItem(RuleOf(b));
    EXPECT_EQ(clone->ID(), 5);
    EXPECT_EQ(clone->Caption(), QStringLiteral("b"));
    EXPECT_EQ(top->IndexOf(clone), -1);
    EXPECT_EQ(clone->Processes()->GetItems(0)->RuleItems()->GetItems(0)->ID(), 3);
    EXPECT_EQ(clone->Events()->Count(), 0);
    EXPECT_EQ(top->CloneRuleItem(nullptr), nullptr);

    // Setting another owner moves the rule: it leaves the process's list and goes to the end of
    // the top level, after a, b and c.
    RuleOf(nested)->SetOwnerRuleItems(top);
    EXPECT_EQ(RuleOf(nested)->Index(), 3);
    EXPECT_EQ(process->RuleItems()->Count(), 0);

    // The list watches every rule it made, so only an empty array lets that pass.
    const std::shared_ptr<void> watcher = c;
    RuleOf(a)->Events()->SubscribeProc(watcher, [] {});
    EXPECT_TRUE(RuleOf(a)->CanDelete({}));
    // Naming the watcher does not cover the list's own subscription, so the answer is no.
    EXPECT_FALSE(RuleOf(a)->CanDelete({watcher}));
    EXPECT_FALSE(RuleOf(b)->CanDelete({}));
    // Made directly and not by the list, this rule has no subscription of the list.
    const IRuleItemPtr lone = TRuleItem::Create(top);
    EXPECT_TRUE(lone->CanDelete({watcher}));

    int deletes = 0;
    // This pointer keeps the rule alive after Delete, so its index can still be asked for.
    const IRuleItemPtr ra = RuleOf(a);
    ra->Events()->SubscribeProc(registry, [&] { ++deletes; }, {EVENT_CODE_DELETE});
    ra->Delete();
    EXPECT_EQ(deletes, 1);
    EXPECT_EQ(ra->Index(), -1);
    // Four rules stood at the top level, a, b, c and the moved one. The clone and the lone rule
    // were never in the list.
    EXPECT_EQ(top->Count(), 3);
}

TEST_F(RuleSet, ConstructorsAndDisplayTextProvider) {
    // A missing owner raises at once, and the message names the class being made and the argument.
    EXPECT_EQ(ExceptionText([] { TRules::Create(nullptr); }),
              QStringLiteral("ENotAssigned:TRules: \"aInterfaceContainer\" not assigned!"));
    EXPECT_EQ(ExceptionText([&] { TCustomRuleCondition::Make<TTestCondition>(nullptr); }),
              QStringLiteral("ENotAssigned:TTestCondition: \"aOwner: IRuleItem\" not assigned!"));
    EXPECT_EQ(ExceptionText([&] { TCustomRuleAction::Make<TTestAction>(nullptr); }),
              QStringLiteral("ENotAssigned:TTestAction: \"aOwner\" not assigned!"));
    EXPECT_EQ(ExceptionText([&] { TRuleItems::Create(nullptr, nullptr, nullptr, nullptr); }),
              QStringLiteral("ENotAssigned:TRuleItems: \"aRules\" not assigned!"));
    // This is rule 1, the number the property is given below. Zero rules have number 2, so that
    // value shows the same prompt as an empty property.
    auto a = AddRule(QStringLiteral("Первое"));
    TRuleItemsDisplayTextProvider provider(rules);
    auto tree = TCustomXMLProperties::Make(registry.get(), nullptr);
    const ICustomXMLPropertyPtr id = tree->NewProperty(QStringLiteral("r"), QStringLiteral("r"), cpetEdit, QString());
    EXPECT_EQ(provider.Get(id), QStringLiteral("Выбрать..."));
    id->SetAsInt(1);
    EXPECT_EQ(provider.Get(id), QStringLiteral("Первое"));
    id->SetAsInt(2);
    EXPECT_EQ(provider.Get(id), QStringLiteral("Выбрать..."));
    (void)a;
}

TEST_F(RuleSet, ClearModifiedAndErrorEvents) {
    AddRule(QStringLiteral("a"));
    rules->Groups()->NewGroup();
    std::vector<int32_t> codes;
    QString message;
    // Subscribed after the rule and the group are made, so their events stay out of the recorded
    // codes.
    rules->Events()->SubscribeFunc(registry, [&](const IEventPtr<IRules>& e) {
        codes.push_back(e->Code());
        if (auto m = std::dynamic_pointer_cast<TMessageEvent<IRules>>(e)) message = m->Text();
    });
    rules->SetModified(true);
    // Repeating the same value sends no second event, hence the single EVENT_CODE_MODIFY expected.
    rules->SetModified(true);
    rules->NotifyError(nullptr, QStringLiteral("ошибка"));
    rules->Clear();
    EXPECT_EQ(codes, (std::vector<int32_t>{EVENT_CODE_MODIFY, EVENT_CODE_MESSAGE, EVENT_CODE_CLEAR}));
    EXPECT_EQ(message, QStringLiteral("ошибка"));
    // Clear empties both lists but leaves the last error message readable.
    EXPECT_EQ(rules->LastErrorMessage(), QStringLiteral("ошибка"));
    EXPECT_EQ(rules->RuleItems()->Count() + rules->Groups()->Count(), 0);
}

} // namespace
} // namespace dunel

namespace dunel {
namespace {

// Keeps the order of the classes, so a comparison checks the order as well as the names.
template <typename TClass>
QStringList XmlNames(const std::vector<const TClass*>& aClasses) {
    QStringList names;
    for (const TClass* c : aClasses) names << c->XML_cn;
    return names;
}

// The second call must add nothing, and one call to unregister must undo both. The test leaves
// both class lists empty.
TEST(RuleClasses, RegisteredOnceInTheEditorsOrder) {
    RegisterRuleClasses();
    RegisterRuleClasses();
    EXPECT_EQ(XmlNames(RuleConditionClasses().Items()), (QStringList{"g", "f", "r", "evr", "pm", "p", "pmb"}));
    EXPECT_EQ(XmlNames(RuleActionClasses().Items()), (QStringList{"se", "sc", "mc"}));
    UnregisterRuleClasses();
    EXPECT_TRUE(RuleConditionClasses().Items().empty());
    EXPECT_TRUE(RuleActionClasses().Items().empty());
}

} // namespace
} // namespace dunel

/*
 * Exercises the rules editor form against a real rule set. A fixture builds a small set of groups,
 * rules, conditions and processes, shows the form over it, and tears both down in reverse order.
 * The tests select tree nodes by caption, trigger the form's actions by name, and then compare
 * three things: the model, the tree and the saved XML. Dialogs and message boxes are answered by a
 * script, so an answer has to be queued before the command that opens the dialog. A second,
 * smaller fixture checks the services that registering the editor makes available to rule
 * settings.
 */
#include "orn/model/tabstate.h"
#include "orn/rules/dev/ruleseditform.h"
#include "orn/rules/paramconditions.h"
#include "testing/rulestabtesting.h"
#include "testing/rulestesting.h"
#include "orn/rules/tabselectors.h"

#include "controls/formlistbox.h"
#include "controls/gfxsplitter.h"
#include "controls/groupcontrol.h"
#include "controls/selectdialogs.h"
#include "customprops/medialib.h"
#include "customprops/modconsts.h"
#include "customprops/ui/customprops_ui.h"
#include "foundation/mainthread.h"
#include "foundation/xml/xmlnodes.h"
#include "generics/collections/registrylookup.h"
#include "testing/answers.h"
#include "testing/pictures.h"
#include "testing/widgetinput.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QListWidget>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidgetItemIterator>
#include <thread>

namespace dunel {
namespace {

// Every command of the toolbar shows on it, none behind its extension
// button, at the form's size and at the narrowest it allows.
void ExpectToolbarWhole(TRulesEditForm& aForm) {
    // The size is kept because the loop narrows the form; it is put back at the end so that later
    // checks and pictures see the form as it was handed in.
    const QSize size = aForm.size();
    auto* toolbar = aForm.findChild<QToolBar*>();
    ASSERT_TRUE(toolbar);
    for (const int width : {size.width(), aForm.minimumWidth()}) {
        aForm.resize(width, size.height());
        // The toolbar moves buttons behind its extension when it is laid out, so pending events
        // have to run before visibility says anything about the new width.
        QApplication::processEvents();
        for (QAction* action : toolbar->actions()) {
            // An action without a widget of its own gives null here, which counts as a failure
            // just like a hidden button.
            const QWidget* button = toolbar->widgetForAction(action);
            EXPECT_TRUE(button && button->isVisible()) << action->text().toStdString() << " at " << width;
        }
    }
    aForm.resize(size);
}

// Holds the rule set shared by the editor tests and a form loaded from it. The top-level list is,
// in order, "Прогрев", "Без условия", "Ссылка", and many index checks below rely on that order.
// "Вложенное" is not in it: it belongs to the process of "Прогрев".
class RulesEditorTest : public RulesFixture {
protected:
    void SetUp() override {
        // The base fixture goes first: the registry, the rule set and the tab used below come from
        // it.
        RulesFixture::SetUp();
        lib->GenerateDefaults();
        Reg<IMediaLib>(*registry, lib);
        Reg<IModConsts>(*registry, consts);
        // Kept so that a test can see whether a change made in the form also marks the firmware as
        // modified.
        firmwareModified = tab->FirmwareModified();
        RegisterCustomPropsUi();
        RegisterRulesEditor();

        // Groups "Двигатель" > "Холостой"; "Прогрев" in "Двигатель" with a
        // then-process holding an action and a nested rule; "Без условия"
        // in a group that is no longer listed; "Ссылка" follows "Без условия".
        engine = rules->Groups()->NewGroup();
        engine->SetCaption(QStringLiteral("Двигатель"));
        idle = engine->SubGroups()->NewGroup();
        idle->SetCaption(QStringLiteral("Холостой"));
        warmCondition = AddRule(QStringLiteral("Прогрев"));
        warm = RuleOf(warmCondition);
        warm->SetGroup(engine);
        warmCondition->Props()->GetItemsByName(QStringLiteral("Text"))->SetValue(QStringLiteral("мотор тёплый"));
        process = warm->Processes()->NewProcess(riptThen);
        AddAction(process, QStringLiteral("A"));
        nested = RuleOf(AddRule(QStringLiteral("Вложенное"), process->RuleItems()));
        // The group is deleted before the rule is assigned to it, so the rule ends up with a
        // non-null group that the list no longer holds. The tree has to cope with that, and the
        // CSV test still reads this group's ID.
        const IGroupPtr gone = rules->Groups()->NewGroup();
        gone->Delete();
        bare = rules->RuleItems()->NewRuleItem();
        bare->SetCaption(QStringLiteral("Без условия"));
        bare->SetGroup(gone);
        ref = rules->RuleItems()->NewRuleItem();
        ref->SetCaption(QStringLiteral("Ссылка"));
        // Two rules are involved: the condition belongs to "Ссылка", while the rule it watches is
        // "Без условия". That makes "Ссылка" a follower of "Без условия", which the tests of
        // unused rules and of the where-used list build on.
        refCondition = TCustomRuleCondition::Make<TRuleRuleCondition>(ref);
        ref->SetCondition(refCondition);
        refCondition->SetRule(bare);
        // Actions may still be running after the setup. They are waited for before the recorder is
        // emptied, so that a late entry cannot turn up in the runs a test compares.
        WaitActions();
        Recorder().Clear();

        // The form comes last, once the services it looks up are registered and the rule set is
        // complete; Load then builds the tree from that set.
        form = std::make_unique<TRulesEditForm>(nullptr, registry.get());
        form->resize(900, 600);
        form->show();
        form->Load();
    }
    void TearDown() override {
        // The form works with a plain pointer to the registry, so it must be gone before the
        // editor is unregistered and the base fixture lets the registry go.
        form.reset();
        UnregisterRulesEditor();
        RulesFixture::TearDown();
    }

    // The first node with that caption, in tree order.
    TRuleTreeNode* Node(const QString& aCaption) const {
        // Walks the whole tree depth first, parents before children, and compares the caption
        // exactly, collapsed nodes included. The cast relies on the form filling its tree with
        // TRuleTreeNode items. Look a node up again after a command or a reload instead of keeping
        // the pointer, since the tree may have been rebuilt.
        for (QTreeWidgetItemIterator it(form->Tree()); *it; ++it)
            if ((*it)->text(0) == aCaption) return static_cast<TRuleTreeNode*>(*it);
        return nullptr;
    }
    // Needed where Node is not enough: it stops at the first match, so it cannot tell one node
    // from a rule that is shown twice.
    int CountNodes(const QString& aCaption) const {
        int n = 0;
        for (QTreeWidgetItemIterator it(form->Tree()); *it; ++it)
            if ((*it)->text(0) == aCaption) ++n;
        return n;
    }
    // A null node fails the test here and leaves the selection as it was. The assertion returns
    // from this helper and not from the test, so the steps after it still run.
    void Select(QTreeWidgetItem* aNode) {
        ASSERT_TRUE(aNode);
        form->Tree()->setCurrentItem(aNode);
    }
    // Goes through the QAction, the same way a toolbar or menu click does, and not through the
    // form's methods directly.
    void Run(const char* aAction) { form->Action(aAction)->trigger(); }
    // Lists the direct children only, in display order. Compare with Captions, which reads the
    // model: a test that uses both shows that the tree and the list agree.
    static QStringList Children(const QTreeWidgetItem* aNode) {
        QStringList texts;
        for (int i = 0; i < aNode->childCount(); ++i) texts << aNode->child(i)->text(0);
        return texts;
    }
    static QStringList Captions(const IRuleItemsPtr& aList) {
        QStringList texts;
        for (const IRuleItemPtr& rule : aList->ToArray()) texts << rule->Caption();
        return texts;
    }
    // The list picker answers with the entry of that text ("" presses OK
    // with nothing chosen; a null text cancels).
    void Pick(const QString& aEntry) {
        // The text is captured by value because the answer runs later, when the dialog opens, and
        // by then the argument is gone.
        answers.QueueDialog([aEntry](QDialog& aDialog) {
            auto& picker = static_cast<TFormListBox&>(aDialog);
            // A null QString is also empty, so cancelling has to be told apart first: QString()
            // cancels, QString("") presses OK.
            if (aEntry.isNull()) {
                picker.btnCancel()->click();
                return;
            }
            // The picker may open with a current entry, as it does when a type is changed.
            // Clearing it makes the empty text really mean that nothing is chosen.
            picker.ListBox()->setCurrentRow(-1);
            if (!aEntry.isEmpty()) {
                const QList<QListWidgetItem*> found = picker.ListBox()->findItems(aEntry, Qt::MatchExactly);
                // Exactly one match is required, so an entry missing from the list, or listed
                // twice, fails with its text instead of picking something else.
                ASSERT_EQ(found.size(), 1) << aEntry.toStdString();
                picker.ListBox()->setCurrentItem(found[0]);
            }
            picker.btnOk()->click();
        });
    }
    // Answers a single question. A question with nothing queued counts as a refusal, which the
    // deletion test uses to stand for No.
    void Yes() { answers.QueueBox(QMessageBox::Yes); }

    // Also records the titles of dialogs and the texts of message boxes, so a test can check what
    // was asked after the command has returned.
    TTestAnswers answers;
    std::shared_ptr<TMediaLib> lib = std::make_shared<TMediaLib>();
    std::shared_ptr<TModConsts> consts = std::make_shared<TModConsts>(std::make_shared<TTestConstsProvider>());
    std::shared_ptr<TFirmwareModified> firmwareModified;
    // These are the same objects the rule set holds, so tests can compare identity: a node showing
    // an equal copy would not pass.
    IGroupPtr engine, idle;
    std::shared_ptr<TTestCondition> warmCondition;
    IRuleItemPtr warm, nested, bare, ref;
    IRuleItemProcessPtr process;
    // Keeps the watching condition alive even after its rule has left the set, so it has to be
    // released before "Без условия" can count as unused.
    std::shared_ptr<TRuleRuleCondition> refCondition;
    std::unique_ptr<TRulesEditForm> form;
};

TEST_F(RulesEditorTest, TheTreeShowsGroupsRulesConditionsProcessesAndActions) {
    TRuleTreeNode* root = form->RootNode();
    EXPECT_EQ(root->text(0), "Все правила");
    // The rule of a group that is not listed hangs under the root.
    EXPECT_EQ(Children(root), QStringList({"Двигатель", "Без условия", "Ссылка"}));
    // The nesting is checked level by level: a rule has its condition first and its processes
    // after it, and a process has a folder of actions followed by a folder of rules.
    TRuleTreeNode* rule = Node("Прогрев");
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->ParentNode(), Node("Двигатель"));
    EXPECT_EQ(Children(rule), QStringList({"мотор тёплый", "then"}));
    EXPECT_EQ(rule->Child(1)->ImageIndex(), ruleicons::kProcessThen);
    EXPECT_EQ(Children(rule->Child(1)), QStringList({"Действия", "Правила"}));
    EXPECT_EQ(Children(rule->Child(1)->Child(0)), QStringList({"Tag: A"}));
    EXPECT_EQ(Children(rule->Child(1)->Child(1)), QStringList({"Вложенное"}));
    // No condition: "( нет )" with the unknown picture, the rule unchecked.
    TRuleTreeNode* none = Node("Без условия")->Child(0);
    EXPECT_EQ(none->text(0), "( нет )");
    EXPECT_EQ(none->ImageIndex(), ruleicons::kConditionUnknown);
    EXPECT_EQ(Node("Без условия")->ImageIndex(), ruleicons::kRuleUnchecked);
    // The caption of a condition that watches another rule is made from that rule's caption, here
    // ">> " and "Без условия". The node belongs to the watching rule and not to the watched one.
    EXPECT_EQ(Node(">> Без условия")->ParentNode(), Node("Ссылка"));

    // A search text that only a condition matches keeps the rule whole;
    // groups stay, empty.
    form->SearchEdit()->setText(QStringLiteral("ТЁПЛ"));
    // "ТЁПЛ" is found in "мотор тёплый", so case is ignored for Cyrillic too. The nested rule does
    // not contain the text itself; it stays because the rule around it matched through its
    // condition.
    EXPECT_TRUE(Node("Вложенное"));
    EXPECT_TRUE(Node("Холостой"));
    EXPECT_FALSE(Node("Ссылка"));
    EXPECT_FALSE(Node("Без условия"));
    // Two levels up from the nested rule is its process: first the rules folder, then "then".
    // Search results have to be opened that far for the match to be seen.
    EXPECT_TRUE(Node("Вложенное")->parent()->parent()->isExpanded());
}

TEST_F(RulesEditorTest, TheRootStaysOpenAndARightClickSelects) {
    form->Tree()->collapseItem(form->RootNode());
    EXPECT_TRUE(form->RootNode()->isExpanded());
    QTreeWidget* tree = form->Tree();
    // visualItemRect gives viewport coordinates, which is also what a scroll area reports for a
    // context menu, so the point can be passed on unchanged.
    const QPoint at = tree->visualItemRect(Node("Ссылка")).center();
    emit tree->customContextMenuRequested(at);
    EXPECT_EQ(form->SelectedRule(), ref);
    EXPECT_TRUE(form->PopupMenu()->isVisible());
    // The popup is closed by hand so that it is not left open over the form when the fixture
    // destroys it.
    form->PopupMenu()->hide();
}

TEST_F(RulesEditorTest, TheRuleSetsOwnEventsReloadAndMarkTheEditor) {
    // Saved, then loaded again: the tree follows the reload.
    rules->SaveData();
    // Loading builds new rule objects from the element that SaveData has just written. The tree
    // must therefore show a rule other than the old warm, namely the first one of the reloaded
    // list. The form is not told to load; it has to follow the set's own event.
    rules->LoadData(element);
    EXPECT_NE(Node("Прогрев")->Rule, warm);
    EXPECT_EQ(Node("Прогрев")->Rule, rules->RuleItems()->GetItems(0));
    // A modification of the set marks the editor.
    rules->SetModified(true);
    EXPECT_TRUE(form->Modified());
}

// Runs through one node of each kind and checks what the form offers for it: the caption of the
// add command, the header, and whether the parameters box is shown.
TEST_F(RulesEditorTest, TheDetailsFollowTheSelection) {
    struct TCase {
        QString Node;
        QString Add;
        QString Header;
        bool Params;
    };
    // Both folders of a process carry the header of the process, but only the actions folder shows
    // parameters. A missing condition has a header and no parameters, since there is no object to
    // take them from.
    const std::vector<TCase> cases{
        {"Все правила", "Новое правило", "Корневая группа: Все правила", false},
        {"Двигатель", "Новое правило", QStringLiteral("[%1] Группа: Двигатель").arg(engine->ID()), false},
        {"Прогрев", "Новый процесс", QStringLiteral("[%1] Правило: Прогрев").arg(warm->ID()), false},
        {"мотор тёплый", "Добавить...", "мотор тёплый - Тест", true},
        {"( нет )", "Добавить...", "( нет ) - не задано", false},
        {"Действия", "Новое действие", "Процесс: then", true},
        {"Правила", "Новое правило", "Процесс: then", false},
        {"Tag: A", "Добавить...", "Tag: A", true},
    };
    for (const TCase& c : cases) {
        Select(Node(c.Node));
        EXPECT_EQ(form->Action("actAdd")->text(), c.Add) << c.Node.toStdString();
        EXPECT_EQ(form->HeaderLabel()->text(), c.Header) << c.Node.toStdString();
        EXPECT_EQ(form->ParamsBox()->isVisible(), c.Params) << c.Node.toStdString();
    }
    Select(Node("Tag: A"));
    EXPECT_TRUE(form->Action("actExecuteAction")->isEnabled());
    EXPECT_TRUE(form->ActionsRow()->isVisible());
    // The selected node is an action, yet the label names the rule that owns it: the rule is found
    // by going up the tree.
    EXPECT_EQ(form->SelectedRuleLabel()->text(), "Выбрано правило: Прогрев");
    Select(Node("Без условия"));
    EXPECT_FALSE(form->ActionsRow()->isVisible());
    // "Без условия" is second in the list, after "Прогрев", but it is the first rule under the
    // root. Moving up is therefore judged by the neighbours shown beside it, not by its index in
    // the list.
    EXPECT_FALSE(form->Action("actMoveUp")->isEnabled());
    EXPECT_TRUE(form->Action("actMoveDown")->isEnabled());
    EXPECT_FALSE(form->ChangeTypeButton()->isVisible());
    Select(Node("( нет )"));
    EXPECT_TRUE(form->ChangeTypeButton()->isVisible());
    // The button borrows its action from the selection: for a condition, even a missing one, it is
    // the change of the condition's type.
    EXPECT_EQ(form->ChangeTypeButton()->defaultAction(), form->Action("actChangeConditionType"));
    // With no current item the form has to fall back to its placeholder texts and not keep those
    // of the last node.
    form->Tree()->setCurrentItem(nullptr);
    EXPECT_EQ(form->HeaderLabel()->text(), "(ничего не выбрано)");
    EXPECT_EQ(form->SelectedRuleLabel()->text(), "(не выбрано)");
}

TEST_F(RulesEditorTest, TheFirstChangeSavesTheSetAndMarksTheFirmware) {
    int raised = 0;
    form->SetOnModified([&](QObject*) { ++raised; });
    Select(form->RootNode());
    Run("actNewGroup");
    // New groups are appended, so the last entry is the one just made. Its caption starts as its
    // own ID.
    const IGroupPtr group = rules->Groups()->GetItems(rules->Groups()->Count() - 1);
    EXPECT_EQ(group->Caption(), QString::number(group->ID()));
    EXPECT_EQ(form->SelectedNode()->Group, group);
    EXPECT_EQ(form->SelectedNode()->ParentNode(), form->RootNode());
    EXPECT_TRUE(form->Modified());
    EXPECT_EQ(form->windowTitle(), "Правила обработки*");
    EXPECT_TRUE(firmwareModified->Value());
    EXPECT_EQ(raised, 1);
    // Saved into the set's element with the new group.
    const ILyxXmlNodePtr groups = element->ChildNodes()->FindByNodeName(QStringLiteral("groups"));
    // Two groups are expected in the XML: "Двигатель" and the new one. The group deleted during
    // setup is not written.
    EXPECT_EQ(groups->ChildNodes()->Count(), 2);

    // A group in a group; no second save while the flag stays set.
    Select(Node("Двигатель"));
    Run("actNewGroup");
    EXPECT_EQ(engine->SubGroups()->Count(), 2);
    EXPECT_EQ(form->SelectedNode()->ParentNode(), Node("Двигатель"));
    EXPECT_EQ(raised, 1);
    // The model now has two subgroups under "Двигатель", but the XML still has one. It was written
    // at the first change, when only "Холостой" existed, and the second change did not write it
    // again.
    EXPECT_EQ(groups->ChildNodes()->Get(0)->ChildNodes()->FindByNodeName(QStringLiteral("gs"))->ChildNodes()->Count(), 1);

    // Loading clears the flag but leaves the caption.
    form->Load();
    EXPECT_FALSE(form->Modified());
    EXPECT_EQ(form->windowTitle(), "Правила обработки*");
}

TEST_F(RulesEditorTest, AddMakesRulesProcessesConditionsAndActions) {
    // With nothing selected there is no place to add to. Add reports this in the log, and the
    // cases below start again from a selected node.
    form->Tree()->setCurrentItem(nullptr);
    form->Add();
    EXPECT_TRUE(log->Contains("Ошибка: Необходимо выбрать элемент!"));

    Select(form->RootNode());
    Run("actAdd");
    // What the add command makes depends on the selected node. On the root it is a top-level rule
    // without a group, appended to the list.
    const IRuleItemPtr top = rules->RuleItems()->GetItems(rules->RuleItems()->Count() - 1);
    EXPECT_EQ(top->Group(), nullptr);
    EXPECT_EQ(form->SelectedNode()->Rule, top);
    EXPECT_TRUE(form->SelectedNode()->isExpanded());

    Select(Node("Холостой"));
    Run("actAdd");
    // A rule added on a subgroup still goes into the top-level list; only its group says where it
    // is shown.
    EXPECT_EQ(rules->RuleItems()->GetItems(rules->RuleItems()->Count() - 1)->Group(), idle);

    Select(Node("Правила"));
    Run("actAdd");
    ASSERT_EQ(process->RuleItems()->Count(), 2);
    // A nested rule is placed by its owning list and has no group, unlike the rule added on
    // "Холостой" above.
    EXPECT_EQ(process->RuleItems()->GetItems(1)->Group(), nullptr);
    EXPECT_EQ(form->SelectedNode()->Rule, process->RuleItems()->GetItems(1));

    // A process through the type picker; a cancelled picker adds nothing.
    Select(Node("Без условия"));
    Pick(QString());
    Run("actAdd");
    EXPECT_EQ(bare->Processes()->Count(), 0);
    Pick(QStringLiteral("Выход из состояния"));
    Run("actAdd");
    ASSERT_EQ(bare->Processes()->Count(), 1);
    EXPECT_EQ(bare->Processes()->GetItems(0)->ProcessType(), riptExit);
    EXPECT_EQ(form->SelectedNode()->text(0), "on exit");
    EXPECT_EQ(answers.Dialogs().last(), "Смена типа процесса");

    // An action; OK without a kind is an error.
    Select(Node("Действия"));
    Pick(QString(""));
    Run("actAdd");
    EXPECT_TRUE(log->Contains("Ошибка: Не выбран вид действия!"));
    Pick(QStringLiteral("Тест"));
    Run("actAdd");
    // Two actions: "A" from the setup and the new one. The attempt without a kind left nothing
    // behind.
    ASSERT_EQ(process->Actions()->Count(), 2);
    EXPECT_EQ(form->SelectedNode()->Kind(), nkAction);
    EXPECT_EQ(form->SelectedNode()->ImageIndex(), ruleicons::kAction);
    EXPECT_EQ(answers.Dialogs().last(), "Новое действие");

    // A member of a group condition.
    const auto group = TCustomRuleCondition::Make<TGroupRuleCondition>(bare);
    bare->SetCondition(group);
    form->Load();
    Select(Node(" OR "));
    EXPECT_EQ(form->Action("actAdd")->text(), "Новое условие");
    Pick(QStringLiteral("Тест"));
    Run("actAdd");
    ASSERT_EQ(group->Members()->Count(), 1);
    // The new member must be selected and hang under the group it was added to, so the tree and
    // the condition's member list are compared by identity.
    EXPECT_EQ(form->SelectedNode()->Condition, group->Members()->GetItems(0));
    EXPECT_EQ(form->SelectedNode()->ParentNode()->Condition, group);
}

TEST_F(RulesEditorTest, CloningARuleAndAGroup) {
    Select(Node("Прогрев"));
    Run("actClone");
    ASSERT_EQ(rules->RuleItems()->Count(), 4);
    // The set starts with three rules and the clone is appended, so it is found at index 3. It
    // keeps caption, group and processes, but gets an ID of its own, since IDs identify rules.
    const IRuleItemPtr clone = rules->RuleItems()->GetItems(3);
    EXPECT_EQ(clone->Caption(), "Прогрев");
    EXPECT_NE(clone->ID(), warm->ID());
    EXPECT_EQ(clone->Group(), engine);
    EXPECT_EQ(clone->Processes()->Count(), 1);
    EXPECT_EQ(form->SelectedNode()->Rule, clone);
    EXPECT_EQ(Children(Node("Двигатель")), QStringList({"Холостой", "Прогрев", "Прогрев"}));
    // The clone joined its list: the list passes its result changes on.
    int changes = 0;
    rules->RuleItems()->Events()->SubscribeFunc(registry, [&](const IEventPtr<IRuleItems>&) { ++changes; });
    auto* condition = dynamic_cast<TTestCondition*>(clone->Condition().get());
    ASSERT_TRUE(condition);
    // The condition is turned round so that the run can end in another result than the present
    // one; without a change of result the list would have nothing to report. Exactly one report is
    // expected, so a clone subscribed twice fails as well.
    condition->Pass = !condition->Pass;
    clone->Execute();
    EXPECT_EQ(changes, 1);

    // A group with its shown rules goes beside it.
    Select(Node("Двигатель"));
    Run("actClone");
    ASSERT_EQ(rules->Groups()->Count(), 2);
    const IGroupPtr copy = rules->Groups()->GetItems(1);
    EXPECT_EQ(copy->Caption(), "Двигатель");
    EXPECT_EQ(copy->SubGroups()->Count(), 1);
    // Four rules become six: the group shows both "Прогрев" and its clone, and each is copied. The
    // last one belongs to the copied group, so the copies do not point back to the original. The
    // subgroup "Холостой" is copied along.
    EXPECT_EQ(rules->RuleItems()->Count(), 6);
    EXPECT_EQ(rules->RuleItems()->GetItems(5)->Group(), copy);
    EXPECT_EQ(form->SelectedNode()->Group, copy);
    EXPECT_EQ(Children(form->SelectedNode()), QStringList({"Холостой", "Прогрев", "Прогрев"}));
}

TEST_F(RulesEditorTest, DeletingAsksAndRefusesGroupsThatShowRules) {
    Select(Node("Двигатель"));
    // The question comes before the check for an empty group, so Yes has to be queued even though
    // the deletion is then refused.
    Yes();
    Run("actDelete");
    EXPECT_TRUE(log->Contains("Ошибка удаления: Удаление возможно только для пустой группы!"));
    EXPECT_EQ(rules->Groups()->Count(), 1);
    EXPECT_EQ(answers.Boxes().back().Text, "Удалить выбранный элемент?");
    EXPECT_EQ(answers.Boxes().back().Caption, "Подтверждение");

    // Once its rule is dragged away it goes.
    form->DropNode(Node("Прогрев"), form->RootNode());
    // The subgroup is deleted before its parent, so that "Двигатель" is empty when its own turn
    // comes.
    Select(Node("Холостой"));
    Yes();
    Run("actDelete");
    Select(Node("Двигатель"));
    Yes();
    Run("actDelete");
    EXPECT_EQ(rules->Groups()->Count(), 0);
    EXPECT_FALSE(Node("Двигатель"));

    // A rule: the question names it; No keeps it.
    Select(Node("Ссылка"));
    // No answer is queued, which stands for No: the question is recorded and the rule stays at
    // index 2.
    Run("actDelete");
    EXPECT_EQ(answers.Boxes().back().Text, "Удалить правило \"Ссылка\" ?");
    EXPECT_EQ(rules->RuleItems()->IndexOf(ref), 2);
    Yes();
    Run("actDelete");
    EXPECT_EQ(rules->RuleItems()->IndexOf(ref), -1);
    EXPECT_FALSE(Node("Ссылка"));

    // The condition of a rule, an action, a process.
    Select(Node("мотор тёплый"));
    Yes();
    Run("actDelete");
    // Deleting a condition leaves the rule with a null condition and not without a node: the tree
    // shows "( нет )" in its place, from which a new one can be chosen.
    EXPECT_EQ(warm->Condition(), nullptr);
    EXPECT_EQ(Node("Прогрев")->Child(0)->text(0), "( нет )");
    Select(Node("Tag: A"));
    Yes();
    Run("actDelete");
    EXPECT_EQ(process->Actions()->Count(), 0);
    Select(Node("then"));
    Yes();
    Run("actDelete");
    EXPECT_EQ(warm->Processes()->Count(), 0);
    EXPECT_EQ(Children(Node("Прогрев")), QStringList({"( нет )"}));

    // The root with children: refused the same way.
    Select(form->RootNode());
    Yes();
    Run("actDelete");
    // One refusal comes from the group at the start and one from the root here; the deletions in
    // between added none.
    EXPECT_EQ(log->Count("Удаление возможно только для пустой группы!"), 2);
}

TEST_F(RulesEditorTest, DeleteUnusedKeepsRulesThatAnythingUses) {
    // "Прогрев" has a process, "Без условия" is watched by "Ссылка"'s
    // condition; only "Ссылка" is free.
    Run("actDeleteUnused");
    EXPECT_EQ(Captions(rules->RuleItems()), QStringList({"Прогрев", "Без условия"}));
    EXPECT_TRUE(log->Contains("Удаление неиспользуемых правил: Удалено: 1"));
    EXPECT_FALSE(Node("Ссылка"));
    EXPECT_TRUE(form->Modified());
    // With its follower gone, "Без условия" is free as well.
    ref.reset();
    refCondition.reset();
    Run("actDeleteUnused");
    EXPECT_EQ(Captions(rules->RuleItems()), QStringList({"Прогрев"}));
    Run("actDeleteUnused");
    EXPECT_TRUE(log->Contains("Удаление неиспользуемых правил: Нет элементов для удаления"));
}

TEST_F(RulesEditorTest, ChangingTheTypeOfConditionsAndProcesses) {
    // From "( нет )" a rule gets its first condition.
    Select(Node("( нет )"));
    Pick(QStringLiteral("Группа условий (скобки)"));
    Run("actChangeConditionType");
    // The type is checked on the model, and the same object must then be the one behind the
    // selected node, the first child of its rule.
    const auto group = std::dynamic_pointer_cast<TGroupRuleCondition>(bare->Condition());
    ASSERT_TRUE(group);
    EXPECT_EQ(form->SelectedNode()->Condition, group);
    EXPECT_EQ(Node("Без условия")->Child(0), form->SelectedNode());

    // Under a rule the new condition takes over what it can.
    warmCondition->SetbNot(true);
    Select(Node("NOT мотор тёплый"));
    Pick(QStringLiteral("Группа условий (скобки)"));
    Run("actChangeConditionType");
    const IRuleConditionPtr replaced = warm->Condition();
    ASSERT_TRUE(std::dynamic_pointer_cast<TGroupRuleCondition>(replaced));
    EXPECT_TRUE(std::static_pointer_cast<TCustomRuleCondition>(std::dynamic_pointer_cast<TGroupRuleCondition>(replaced))->bNot());

    // Inside a group the member keeps its place.
    group->Members()->NewCondition(TTestCondition::Class());
    group->Members()->NewCondition(TRuleRuleCondition::Class());
    form->Load();
    // The member is reached by position, because after the change both members have the same
    // caption and a search by text could not tell them apart.
    Select(Node("Без условия")->Child(0)->child(0));
    Pick(QStringLiteral("Проверка другого правила"));
    Run("actChangeConditionType");
    ASSERT_EQ(group->Members()->Count(), 2);
    EXPECT_TRUE(std::dynamic_pointer_cast<TRuleRuleCondition>(group->Members()->GetItems(0)));
    EXPECT_EQ(Children(Node("Без условия")->Child(0)), QStringList({"(правило не задано)", "(правило не задано)"}));
    EXPECT_EQ(form->SelectedNode(), Node("Без условия")->Child(0)->child(0));
    // The picker offers every registered kind with the current one chosen.
    answers.QueueDialog([](QDialog& aDialog) {
        auto& picker = static_cast<TFormListBox&>(aDialog);
        EXPECT_EQ(picker.ListBox()->currentItem()->text(), "Проверка другого правила");
        EXPECT_EQ(picker.Prompt()->text(), "Выберите новый тип проверяемого условия:");
        picker.btnCancel()->click();
    });
    Run("actChangeConditionType");
    EXPECT_EQ(answers.Dialogs().last(), "Смена типа условия");

    Select(Node("then"));
    answers.QueueDialog([](QDialog& aDialog) {
        auto& picker = static_cast<TFormListBox&>(aDialog);
        EXPECT_EQ(picker.ListBox()->currentItem()->text(), "Выполнить при выполнении условия");
        // The fourth entry of the picker is the else process. The current entry was checked first,
        // which shows that the picker opens on the present type.
        picker.ListBox()->setCurrentRow(3);
        picker.btnOk()->click();
    });
    Run("actChangeProcessType");
    EXPECT_EQ(process->ProcessType(), riptElse);
    EXPECT_EQ(form->SelectedNode()->text(0), "else");
    EXPECT_EQ(form->SelectedNode()->ImageIndex(), ruleicons::kProcessElse);
}

TEST_F(RulesEditorTest, MovingRulesChangesTheirOrderInTheirList) {
    Select(Node("Без условия"));
    // Moving down swaps the rule with the next one: "Прогрев", "Без условия", "Ссылка" becomes
    // "Прогрев", "Ссылка", "Без условия". The rule stays selected, and being last now it can go no
    // further down.
    Run("actMoveDown");
    EXPECT_EQ(Children(form->RootNode()), QStringList({"Двигатель", "Ссылка", "Без условия"}));
    EXPECT_EQ(Captions(rules->RuleItems()), QStringList({"Прогрев", "Ссылка", "Без условия"}));
    EXPECT_EQ(form->SelectedNode()->Rule, bare);
    EXPECT_FALSE(form->Action("actMoveDown")->isEnabled());
    Run("actMoveUp");
    EXPECT_EQ(Captions(rules->RuleItems()), QStringList({"Прогрев", "Без условия", "Ссылка"}));
    EXPECT_TRUE(form->Modified());
}

TEST_F(RulesEditorTest, RunningRulesActionsAndChecks) {
    form->Tree()->setCurrentItem(nullptr);
    Run("actExecuteRule");
    // Stops the test if no box was shown, since back() on an empty container is undefined.
    ASSERT_FALSE(answers.Boxes().empty());
    EXPECT_EQ(answers.Boxes().back().Text, "Для выполнения команды необходимо выбрать правило");

    warmCondition->Pass = true;
    // The process is selected, not the rule: the command has to find the rule that owns the node
    // and run that.
    Select(Node("then"));
    Run("actExecuteRule");
    EXPECT_EQ(warm->CheckResult(), crTrue);
    EXPECT_EQ(Runs(), QStringList({"start A", "A"}));
    // The result change is shown at once on the main thread.
    EXPECT_EQ(Node("Прогрев")->ImageIndex(), ruleicons::kRuleTrue);

    Select(Node("Tag: A"));
    Run("actExecuteAction");
    Run("actExecuteAll");
    QStringList runs = Runs();
    // Two commands each leave "start A" and "A". They are sorted before the comparison so that the
    // test does not depend on how the two runs mix.
    runs.sort();
    EXPECT_EQ(runs, QStringList({"A", "A", "start A", "start A"}));

    int updates = 0;
    form->SetOnUpdateIndicators([&](QObject*) { ++updates; });
    // The step is compared with its value just before the command, since the runs above may have
    // moved it on. One check advances it by one and updates the indicators once.
    const int32_t step = rules->StepIndex();
    Select(Node("Прогрев"));
    Run("actCheckCondition");
    EXPECT_EQ(rules->StepIndex(), step + 1);
    EXPECT_EQ(updates, 1);

    const int32_t id = warm->ID();
    Run("actNewID");
    // The new ID comes from the set's own provider, so it is also the last one handed out. The
    // header shows the ID and must be refreshed with it.
    EXPECT_EQ(warm->ID(), rules->RuleIdentityProvider()->LastID());
    EXPECT_GT(warm->ID(), id);
    EXPECT_EQ(form->HeaderLabel()->text(), QStringLiteral("[%1] Правило: Прогрев").arg(warm->ID()));
}

TEST_F(RulesEditorTest, ResultsChangedOnAnotherThreadReachTheTreeQueued) {
    warmCondition->Pass = true;
    std::thread worker([this] { warm->Execute(); });
    // The worker is joined first, so the rule already has its new result. The tree still shows the
    // old picture, because the form's update waits in the main thread's queue until ProcessPending
    // runs it.
    worker.join();
    EXPECT_EQ(Node("Прогрев")->ImageIndex(), ruleicons::kRuleFalse);
    MainThread().ProcessPending();
    EXPECT_EQ(Node("Прогрев")->ImageIndex(), ruleicons::kRuleTrue);

    // A queued call that arrives after the form is gone does nothing: it
    // runs, and the rule keeps the result it got on the other thread.
    warmCondition->Pass = false;
    std::thread late([this] { warm->Execute(); });
    late.join();
    // The form is destroyed while an update for it is still queued. At least one call must then
    // really run, or the test would show nothing about late calls.
    form.reset();
    EXPECT_GE(MainThread().ProcessPending(), 1);
    EXPECT_EQ(warm->CheckResult(), crFalse);
}

TEST_F(RulesEditorTest, DuplicatesAreListedAfterTheRuleTheyRepeat) {
    const IRuleItemPtr second = rules->RuleItems()->NewRuleItem();
    second->SetCaption(QStringLiteral("Второй"));
    // Three rules share one ID now: "Без условия", "Второй" and "Третий".
    second->SetID(bare->ID());
    const IRuleItemPtr third = rules->RuleItems()->NewRuleItem();
    third->SetCaption(QStringLiteral("Третий"));
    third->SetID(bare->ID());
    Run("actFindDuplicates");
    // A rule is followed by the later rules with its ID. "Без условия" gives itself, "Второй",
    // "Третий"; then "Второй" gives itself and "Третий"; "Третий" has none after it. That makes
    // five entries, two rules appearing twice. Rules with an ID of their own are left out, while
    // groups stay.
    EXPECT_EQ(Children(form->RootNode()), QStringList({"Двигатель", "Без условия", "Второй", "Третий", "Второй", "Третий"}));
    EXPECT_EQ(Children(Node("Двигатель")), QStringList({"Холостой"}));
    EXPECT_TRUE(Node("Второй")->Watch == nullptr || CountNodes("Второй") == 2);
    // The list of duplicates is only another view of the tree, so it does not count as a change;
    // refreshing brings back the normal tree.
    EXPECT_FALSE(form->Modified());
    Run("actRefresh");
    EXPECT_EQ(CountNodes("Второй"), 1);
}

TEST_F(RulesEditorTest, CsvExportQuotesFieldsWithBlanksAndQuotes) {
    bare->SetCaption(QStringLiteral("Без\tусловия"));
    warm->SetCaption(QStringLiteral("Прогрев\"1\""));
    ref->SetCaption(QStringLiteral("Ссылка"));
    // Fields are separated by tabs and rows end in CRLF: rule ID, caption, condition, group ID,
    // group caption. A field with a blank, a tab or a quote is put in quotes and inner quotes are
    // doubled, so Прогрев"1" becomes "Прогрев""1""". "Ссылка" needs none. A missing condition or
    // group leaves its fields empty. Each arg call fills the lowest marker left, so the calls must
    // follow the order of the numbers.
    const QString expected = QStringLiteral("%1\t\"Прогрев\"\"1\"\"\"\t\"мотор тёплый\"\t%2\tДвигатель\r\n"
                                            "%3\t\"Без\tусловия\"\t\t%4\t\r\n"
                                            "%5\tСсылка\t\">> Без\tусловия\"\t\t\r\n")
                                 .arg(warm->ID())
                                 .arg(engine->ID())
                                 .arg(bare->ID())
                                 .arg(bare->Group()->ID())
                                 .arg(ref->ID());
    Run("actExportCSV");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    EXPECT_EQ(form->ExportCSVText(), expected);
}

TEST_F(RulesEditorTest, DraggingRulesOntoGroupsAndRulesFolders) {
    // Onto its own group, or a nested rule onto the folder it is in: nothing.
    EXPECT_FALSE(form->CanDrop(Node("Прогрев"), Node("Двигатель")));
    EXPECT_FALSE(form->CanDrop(Node("Вложенное"), Node("Правила")));
    // The root takes a top-level rule, as the deletion test does with "Прогрев", but not a nested
    // one; that needs a group to land in.
    EXPECT_FALSE(form->CanDrop(Node("Вложенное"), form->RootNode()));
    // The folder lies inside "Прогрев" itself, so the drop would make the rule its own descendant.
    EXPECT_FALSE(form->CanDrop(Node("Прогрев"), Node("Правила")));
    EXPECT_FALSE(form->CanDrop(Node("Двигатель"), form->RootNode()));
    // A process is no target, although its rules folder is: the same rule is dropped there next.
    EXPECT_FALSE(form->CanDrop(Node("Ссылка"), Node("then")));

    // A top-level rule into a rules folder keeps its group.
    form->DropNode(Node("Ссылка"), Node("Правила"));
    // The dropped rule is appended to the folder's list and removed from the top-level one, so it
    // is moved and not copied.
    EXPECT_EQ(Captions(process->RuleItems()), QStringList({"Вложенное", "Ссылка"}));
    EXPECT_EQ(Captions(rules->RuleItems()), QStringList({"Прогрев", "Без условия"}));
    EXPECT_EQ(CountNodes("Ссылка"), 1);
    EXPECT_EQ(Node("Ссылка")->ParentNode(), Node("Правила"));
    EXPECT_TRUE(form->Modified());

    // A nested rule onto a group becomes a top-level rule of it.
    form->DropNode(Node("Вложенное"), Node("Холостой"));
    // Both the owning list and the group have to change: the first makes it a top-level rule, the
    // second decides where it is shown.
    EXPECT_EQ(nested->OwnerRuleItems(), rules->RuleItems());
    EXPECT_EQ(nested->Group(), idle);
    EXPECT_EQ(Node("Вложенное")->ParentNode(), Node("Холостой"));
    EXPECT_EQ(form->SelectedNode()->Rule, nested);
}

TEST_F(RulesEditorTest, EditingACaptionInPlace) {
    TRuleTreeNode* rule = Node("Ссылка");
    // Setting the text of the item is what the in-place editor does at its end, so this takes the
    // same path into the model without opening an editor.
    rule->setText(0, QStringLiteral("Новое имя"));
    EXPECT_EQ(ref->Caption(), "Новое имя");
    TRuleTreeNode* group = Node("Двигатель");
    group->setText(0, QStringLiteral("Мотор"));
    EXPECT_EQ(engine->Caption(), "Мотор");
    EXPECT_TRUE(form->Modified());
    // The root keeps its caption for itself.
    form->RootNode()->setText(0, QStringLiteral("x"));
    // Three children as before: the group and the two rules under the root. Renaming the root
    // touches none of them.
    EXPECT_EQ(Children(form->RootNode()).size(), 3);
}

TEST_F(RulesEditorTest, EditingAConditionSettingRefreshesTheRuleAndKeepsTheRows) {
    Select(Node("мотор тёплый"));
    QWidget* panel = form->ParamsPanel();
    const int rows = static_cast<int>(panel->findChildren<QLineEdit*>().size());
    // Without a row there would be no first edit to compare below, and first() must not be called
    // on an empty list.
    ASSERT_GT(rows, 0);
    QLineEdit* edit = panel->findChildren<QLineEdit*>().first();
    // The value is changed on the condition, not typed into the row, so the tree has to learn of
    // it through the condition's events.
    warmCondition->Props()->GetItemsByName(QStringLiteral("Text"))->SetValue(QStringLiteral("мотор горячий"));
    EXPECT_EQ(Node("мотор горячий"), form->SelectedNode());
    EXPECT_TRUE(Node("Прогрев")->isExpanded());
    EXPECT_TRUE(form->Modified());
    // The rows of the condition stay (the user may be typing in one).
    EXPECT_EQ(panel->findChildren<QLineEdit*>().first(), edit);
}

TEST_F(RulesEditorTest, WhereUsedListsTheFollowersAndShowsThemOnDemand) {
    Select(Node("Без условия"));
    ASSERT_EQ(form->DependsList()->count(), 1);
    EXPECT_EQ(form->DependsList()->item(0)->text(), "Правило: Ссылка - Показать");
    // Running the entry selects the follower's rule.
    emit form->DependsList()->itemDoubleClicked(form->DependsList()->item(0));
    EXPECT_EQ(form->SelectedRule(), ref);

    // A rule lists the followers of its nested rules after its own.
    const auto follower = TCustomRuleCondition::Make<TRuleRuleCondition>(bare);
    bare->SetCondition(follower);
    // "Без условия" now watches the rule nested in "Прогрев". "Прогрев" itself has no followers,
    // so the single entry listed for it comes from the nested rule.
    follower->SetRule(nested);
    Select(Node("Прогрев"));
    ASSERT_EQ(form->DependsList()->count(), 1);
    EXPECT_EQ(form->DependsList()->item(0)->text(), "Правило: Без условия - Показать");

    // With the switch on, a selection runs the first entry at once.
    form->AutoExecCheck()->setChecked(true);
    Select(Node("Вложенное"));
    // The selection went to "Вложенное" and was moved on at once to its follower. It stops there,
    // although "Без условия" is itself followed by "Ссылка".
    EXPECT_EQ(form->SelectedRule(), bare);
}

TEST_F(RulesEditorTest, TheLayoutIsKeptInTheDesktopNode) {
    // The stored layout has no node for the form's own placement; the check at the end expects
    // saving to add one.
    const ILyxXmlNodePtr desktop = Parse(QStringLiteral("<editor><rules width=\"250\"/><depends height=\"120\" autoExec=\"1\"/></editor>"));
    form->SetDesktopXMLNode(desktop);
    EXPECT_EQ(form->TreePanel()->width(), 250);
    EXPECT_TRUE(form->AutoExecCheck()->isChecked());
    EXPECT_EQ(form->DependsGroup()->ExpandedSize(), 120);
    form->AutoExecCheck()->setChecked(false);
    // The tree keeps its share of the width as the form grows and shrinks;
    // the splitter moved by the user sets a new share.
    const double loaded = 250.0 / form->width();
    form->resize(1280, 800);
    EXPECT_EQ(form->TreePanel()->width(), std::lround(loaded * 1280));
    TGfxSplitter* splitter = nullptr;
    for (QWidget* child : form->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (auto* found = dynamic_cast<TGfxSplitter*>(child)) splitter = found;
    ASSERT_TRUE(splitter);
    const int before = form->TreePanel()->width();
    MousePress(splitter, {2, 50});
    // Positions are relative to the splitter, which is grabbed at x = 2. To bring the tree from
    // 356 to 500 the mouse moves 144 pixels to the right, to x = 146.
    MouseMove(splitter, {2 + 500 - before, 50});
    MouseRelease(splitter, {2 + 500 - before, 50});
    EXPECT_EQ(form->TreePanel()->width(), 500);
    form->resize(1024, 700);
    // The drag made the share 500 of 1280, so at a width of 1024 the tree gets 400.
    EXPECT_EQ(form->TreePanel()->width(), std::lround(500.0 / 1280 * 1024));
    form->TreePanel()->resize(280, form->TreePanel()->height());
    form->DesktopSave();
    EXPECT_EQ(desktop->ChildNodes()->FindByNodeName(QStringLiteral("rules"))->GetAttrs(QStringLiteral("width")), "280");
    // Read back at the stored placement, the width is the one saved.
    TRulesEditForm again(nullptr, registry.get());
    // The layout is handed over before the form is shown, so the stored width has to survive the
    // first layout and not be scaled by a change of size.
    again.SetDesktopXMLNode(desktop);
    again.show();
    EXPECT_EQ(again.TreePanel()->width(), 280);
    EXPECT_EQ(desktop->ChildNodes()->FindByNodeName(QStringLiteral("depends"))->GetAttrs(QStringLiteral("autoExec")), "0");
    EXPECT_TRUE(desktop->ChildNodes()->FindByNodeName(QStringLiteral("form")));
}

TEST_F(RulesEditorTest, ThePickerAnswersWithTheChosenRule) {
    form.reset();
    // Goes in as the rule to open on and comes back as the answer, so each call below starts from
    // the result of the last one.
    IRuleItemPtr chosen = bare;
    // It opens on the rule passed and returns the rule of the selected node.
    answers.QueueDialog([this](QDialog& aDialog) {
        auto& picker = static_cast<TRulesEditForm&>(aDialog);
        EXPECT_TRUE(picker.SelectBar()->isVisible());
        EXPECT_EQ(picker.SelectedRule(), bare);
        EXPECT_EQ(picker.SelectedRuleLabel()->text(), "Выбрано правило: Без условия");
        // The helpers of the fixture work on its own form, which is gone by now, so the picker's
        // tree is walked here. A process is selected on purpose: the answer must be the rule it
        // belongs to, "Прогрев".
        for (QTreeWidgetItemIterator it(picker.Tree()); *it; ++it)
            if ((*it)->text(0) == "then") picker.Tree()->setCurrentItem(*it);
        for (QPushButton* b : picker.SelectBar()->findChildren<QPushButton*>())
            if (b->text() == "Выбрать") b->click();
    });
    EXPECT_TRUE(SelectRuleItem(*registry, chosen));
    EXPECT_EQ(chosen, warm);

    // Queues a dialog in which just the button with that text is pressed, without touching the
    // selection.
    const auto press = [this](const char* aButton) {
        answers.QueueDialog([aButton](QDialog& aDialog) {
            for (QPushButton* b : static_cast<TRulesEditForm&>(aDialog).SelectBar()->findChildren<QPushButton*>())
                if (b->text() == QString::fromUtf8(aButton)) b->click();
        });
    };
    press("Отменить");
    // Cancelling returns false and leaves the passed rule alone. Resetting returns true with a
    // null rule, so a caller must look at the result to tell "no change" from "no rule".
    EXPECT_FALSE(SelectRuleItem(*registry, chosen));
    EXPECT_EQ(chosen, warm);
    press("Сбросить");
    EXPECT_TRUE(SelectRuleItem(*registry, chosen));
    EXPECT_EQ(chosen, nullptr);

    // The rule condition's dialog reaches the picker through the registry.
    answers.QueueDialog([](QDialog& aDialog) {
        auto& picker = static_cast<TRulesEditForm&>(aDialog);
        for (QTreeWidgetItemIterator it(picker.Tree()); *it; ++it)
            if ((*it)->text(0) == "Прогрев") picker.Tree()->setCurrentItem(*it);
        for (QPushButton* b : picker.SelectBar()->findChildren<QPushButton*>())
            if (b->text() == "Выбрать") b->click();
    });
    // The dialog belongs to the property, which writes the choice back to the condition. Seen as a
    // number, the property is the ID of the chosen rule.
    const ICustomXMLPropertyPtr property = refCondition->Props()->GetItemsByName(QStringLiteral("Rule"));
    EXPECT_TRUE(property->Editor()->Dialog()->Execute(property));
    EXPECT_EQ(refCondition->Rule(), warm);
    EXPECT_EQ(property->AsInt(), warm->ID());
}

TEST_F(RulesEditorTest, CreatingWithoutRegistryFails) {
    try {
        TRulesEditForm broken(nullptr, nullptr);
        // Reached only if the constructor did not throw, which is the failure this test looks for.
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "TRulesEditForm: InterfaceContainer not assigned!");
    }
}

TEST_F(RulesEditorTest, PictureOfTheEditor) {
    // A rule with a long caption deep in the tree.
    const IRuleItemPtr longRule = rules->RuleItems()->NewRuleItem();
    longRule->SetCaption(QStringLiteral("Обогащение смеси при холодном пуске двигателя на газе"));
    longRule->SetGroup(idle);
    form->Load();
    // The rule is run with a passing condition, and its actions waited for, so the pictures show
    // settled results: a true rule and a passed condition next to an unchecked rule.
    warmCondition->Pass = true;
    warm->Execute();
    WaitActions();
    // The picture at the default size, then as a technician's screen shows it.
    ExpectToolbarWhole(*form);
    // A row inside a collapsed parent has no rectangle, so everything is opened before widths are
    // measured.
    form->Tree()->expandAll();
    Select(Node("мотор тёплый"));
    SavePng(form->grab().toImage(), PicturePath("rules_editor_default.png"));
    form->resize(1280, 800);
    // Kept for the colour checks below. The tree must not be scrolled or changed between this
    // point and those checks, or the rows would no longer match the pixels.
    const QImage picture = form->grab().toImage();
    SavePng(picture, PicturePath("rules_editor.png"));

    // The tree has its share of the width and every text in it is whole.
    EXPECT_EQ(form->TreePanel()->width(), std::lround(TRulesEditForm::kDefaultTreeShare * 1280));
    QTreeWidget* tree = form->Tree();
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        // 28 pixels are added to the width of the text for what else the row has to hold beside
        // it.
        constexpr int kPictureAndMargins = 16 + 6 + 6;
        EXPECT_LE(tree->fontMetrics().horizontalAdvance((*it)->text(0)) + kPictureAndMargins, tree->visualItemRect(*it).width())
            << (*it)->text(0).toStdString();
    }
    // The parameters box holds its first row right under its title.
    QWidget* firstRow = form->ParamsPanel()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).value(0);
    ASSERT_TRUE(firstRow);
    EXPECT_LE(firstRow->mapTo(form->ParamsBox(), QPoint(0, 0)).y() - form->ParamsBox()->contentsRect().top(), 10);

    // The pictures of the rule (true, round) and its condition (passed,
    // diamond) stand at the left of their rows.
    const auto hasColour = [&](QTreeWidgetItem* aNode, const QColor& aColour) {
        // Looks along the middle of the row, over its first 40 pixels, for an exact match of the
        // colour. The row is given in viewport coordinates while the picture is of the whole form,
        // hence the mapping.
        const QRect row = tree->visualItemRect(aNode);
        for (int x = row.left(); x < row.left() + 40; ++x) {
            const QPoint at = tree->viewport()->mapTo(form.get(), QPoint(x, row.center().y()));
            if (picture.pixelColor(at) == aColour) return true;
        }
        return false;
    };
    EXPECT_TRUE(hasColour(Node("Прогрев"), TRulesEditForm::NodeIconColor(ruleicons::kRuleTrue)));
    EXPECT_TRUE(hasColour(Node("Без условия"), TRulesEditForm::NodeIconColor(ruleicons::kRuleUnchecked)));
    EXPECT_TRUE(hasColour(Node("then"), TRulesEditForm::NodeIconColor(ruleicons::kProcessThen)));
    // The parameters box sits right of the tree and holds the condition's rows.
    const QRect box(form->ParamsBox()->mapTo(form.get(), QPoint(0, 0)), form->ParamsBox()->size());
    // The box is measured in the form's coordinates, so its left edge can be compared with the
    // width of the tree panel on its left.
    EXPECT_GT(box.left(), form->TreePanel()->width());
    EXPECT_GT(box.height(), 100);
    EXPECT_FALSE(form->ParamsPanel()->findChildren<QLineEdit*>().isEmpty());

    // The add command's longest caption shows whole, on the toolbar and on
    // the button of the details.
    Select(Node("Действия"));
    // Lets the layout take in the new caption; before that the buttons would still have the width
    // for the old one.
    QApplication::processEvents();
    SavePng(form->grab().toImage(), PicturePath("rules_editor_actions.png"));
    int addButtons = 0;
    for (QToolButton* button : form->findChildren<QToolButton*>()) {
        // Buttons are found by their action and not by place. Hidden ones are skipped, and the
        // count of two makes sure that both the toolbar and the details were really checked.
        if (button->defaultAction() != form->Action("actAdd") || !button->isVisible()) continue;
        EXPECT_EQ(button->text(), "Новое действие");
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 8, button->width());
        ++addButtons;
    }
    EXPECT_EQ(addButtons, 2);
    ExpectToolbarWhole(*form);
}

// What the settings of rules ask the user through, once the editor is registered.
class RulesEditorServicesTest : public RulesTabFixture {
protected:
    void SetUp() override {
        RulesTabFixture::SetUp();
        RegisterRulesEditor();
    }
    void TearDown() override {
        // The parameter dialog is released explicitly, before the editor is unregistered and the
        // tab is taken down, so it does not outlive what the test gave it.
        FreeParameterSelectDialog();
        UnregisterRulesEditor();
        RulesTabFixture::TearDown();
    }
    TTestAnswers answers;
};

TEST_F(RulesEditorServicesTest, TheParameterPickerAndTheWriteQuestion) {
    const IParameterPtr first = AddParam(QStringLiteral("A"));
    const IParameterPtr second = AddParam(QStringLiteral("B"));
    auto condition = AddCondition<TParameterRuleCondition>();
    // The condition starts with "A", so ending with "B" can only come from the picker.
    condition->SetParameter(first);
    const ICustomXMLPropertyPtr param = condition->ParameterProperty();
    answers.QueueDialog([](QDialog& aDialog) {
        auto& picker = static_cast<TDialogParameterSelect&>(aDialog);
        picker.Frame()->SelectByName(QStringLiteral("B"));
        picker.OkButton()->click();
    });
    // The property's dialog reaches the picker through the services registered in SetUp. Choosing
    // there changes the condition, and the property's value is the name of the parameter.
    EXPECT_TRUE(param->Editor()->Dialog()->Execute(param));
    EXPECT_EQ(condition->Parameter(), second);
    EXPECT_EQ(param->Value(), "B");

    // The question before a write is a service in the global container, not in a test's registry,
    // so code that has no form at hand can ask it.
    const auto confirmation = Find<IRuleActionConfirmation>(GlobalInterfaceContainer());
    ASSERT_TRUE(confirmation);
    answers.QueueBox(QMessageBox::Yes);
    EXPECT_TRUE(confirmation->Confirm(QStringLiteral("Записать?")));
    // The one queued Yes is used up, so the same question now comes back as refused.
    EXPECT_FALSE(confirmation->Confirm(QStringLiteral("Записать?")));
    EXPECT_EQ(answers.Boxes().back().Text, "Записать?");
    EXPECT_EQ(answers.Boxes().back().Caption, "Подтверждение");
    EXPECT_TRUE(Find<IRuleTabObjectSelector>(GlobalInterfaceContainer()));
}

} // namespace
} // namespace dunel

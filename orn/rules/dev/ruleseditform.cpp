/*
 * Shows a rule set as a tree of groups, rules, conditions, processes and actions, with the
 * settings and users of the selected element beside it. Load builds nodes that hold pointers to
 * the model objects; a selection change refreshes the details and enables the commands. Commands
 * change the model, adjust the tree and end in SetModified, which saves. Events of the rule set
 * and of single rules come back through RulesEvent and RuleEvent on the main thread. While the
 * form changes the tree itself it holds a TFillScope, whose counter makes the tree's handlers
 * stand aside.
 */
#include "orn/rules/dev/ruleseditform.h"

#include "orn/rules/action.h"
#include "orn/rules/defaultconditions.h"
#include "orn/rules/ruleedits.h"
#include "orn/rules/tabselectors.h"

#include "orn/model/parameterintf.h"
#include "orn/model/sensorintf.h"
#include "orn/model/tabstate.h"

#include "controls/align.h"
#include "controls/customdialog.h"
#include "controls/formlistbox.h"
#include "controls/formmsg.h"
#include "controls/msghintwindow.h"
#include "controls/gfxsplitter.h"
#include "controls/groupcontrol.h"
#include "controls/modal.h"
#include "controls/selectdialogs.h"
#include "customprops/medialib.h"
#include "customprops/modconsts.h"
#include "customprops/ui/propmanager.h"
#include "foundation/mainthread.h"
#include "foundation/ui/formutils.h"
#include "foundation/ui/guard.h"
#include "foundation/xml/xmlnodes.h"
#include "generics/collections/registrylookup.h"
#include "generics/events/eventswithdata.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDropEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <optional>

namespace dunel {

namespace {

const QString kCaption = QStringLiteral("Правила обработки");
const QString kAsk = QStringLiteral("Удалить выбранный элемент?");
const QString kConfirm = QStringLiteral("Подтверждение");
const QString kAddCaption = QStringLiteral("Добавить...");
const QString kNewProcess = QStringLiteral("Новый процесс");
const QString kNewRule = QStringLiteral("Новое правило");
const QString kNewCondition = QStringLiteral("Новое условие");
const QString kNewAction = QStringLiteral("Новое действие");

// What the tree and the details beside it keep at least.
constexpr int kMinTreeWidth = 100;
constexpr int kMinDetailsWidth = 300;

// The hourglass for the scope.
class TWaitCursor {
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    // Qt keeps override cursors on a stack. A copy would restore once more than was set and take
    // away the cursor of an outer scope.
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// Counts a scope in which the tree is changed by the form itself, so its
// own changes are not taken for the user's.
class TFillScope {
public:
    // A counter and not a flag, because the scopes nest: Load holds one while FillRuleNode and
    // FillProcessNode open their own, and the handlers must stay silent until the outermost ends.
    explicit TFillScope(int& aCounter) : fCounter(aCounter) { ++fCounter; }
    ~TFillScope() { --fCounter; }
    TFillScope(const TFillScope&) = delete;
    TFillScope& operator=(const TFillScope&) = delete;

private:
    int& fCounter;
};

// Whether aNode lies below aAncestor.
bool IsInside(const QTreeWidgetItem* aNode, const QTreeWidgetItem* aAncestor) {
    // The walk starts at the parent, so a node does not count as being inside itself.
    for (const QTreeWidgetItem* p = aNode->parent(); p; p = p->parent())
        if (p == aAncestor) return true;
    return false;
}

// A rule's picture: unchecked until its condition has a result.
int RuleImage(const IRuleItemPtr& aRule) {
    const IRuleConditionPtr condition = aRule->Condition();
    if (!condition || condition->LastCheckResult() == crUnknown) return ruleicons::kRuleUnchecked;
    // An error in the condition also gives the "false" picture here, since only crTrue counts as
    // true; the condition's own node shows the error separately.
    return aRule->CheckResult() == crTrue ? ruleicons::kRuleTrue : ruleicons::kRuleFalse;
}

int ConditionImage(TCheckResult aResult) {
    switch (aResult) {
    case crError: return ruleicons::kConditionError;
    case crFalse: return ruleicons::kConditionFalse;
    case crTrue: return ruleicons::kConditionTrue;
    default: return ruleicons::kConditionUnknown;
    }
}

int ProcessImage(TRuleItemProcessType aType) {
    switch (aType) {
    case riptEnter: return ruleicons::kProcessEnter;
    case riptThen: return ruleicons::kProcessThen;
    case riptExit: return ruleicons::kProcessExit;
    case riptElse: return ruleicons::kProcessElse;
    default: return -1;
    }
}

std::shared_ptr<TGroupRuleCondition> AsGroupCondition(const IRuleConditionPtr& aCondition) {
    // Gives null both for a missing condition and for one of another class, so callers use it as
    // the test for "is a group".
    return std::dynamic_pointer_cast<TGroupRuleCondition>(aCondition);
}

QString ConditionClassName(const IRuleConditionPtr& aCondition) {
    const auto* condition = dynamic_cast<TCustomRuleCondition*>(aCondition.get());
    return condition ? condition->Display_cn() : QString();
}

// A CSV field: quoted (with inner quotes doubled) when it holds a control
// character, a blank or a quote.
QString CsvField(const QString& aText) {
    // The limits 1 to 32 include the tab that separates the fields and the line ends that separate
    // the rows, so a caption containing them cannot break the table. For example, a "b" becomes "a
    // ""b""", while A1 stays as it is.
    bool quote = false;
    for (const QChar c : aText)
        if ((c.unicode() >= 1 && c.unicode() <= 32) || c == u'"') {
            quote = true;
            break;
        }
    if (!quote) return aText;
    QString inner = aText;
    inner.replace(u'"', QStringLiteral("\"\""));
    return u'"' + inner + u'"';
}

// The picker of a process type; the chosen type, or none on cancel.
std::optional<TRuleItemProcessType> PickProcessType(QWidget* aOwner, std::optional<TRuleItemProcessType> aCurrent) {
    static const std::pair<TRuleItemProcessType, const char*> kTypes[] = {
        {riptEnter, "Переход в состояние"},
        {riptExit, "Выход из состояния"},
        {riptThen, "Выполнить при выполнении условия"},
        {riptElse, "Выполнить при невыполнении условия"}};
    TFormListBox picker(aOwner);
    picker.setWindowTitle(QStringLiteral("Смена типа процесса"));
    picker.Prompt()->setText(QStringLiteral("Выберите новый тип процесса:"));
    for (const auto& [type, caption] : kTypes) {
        picker.AddItem(QString::fromUtf8(caption), static_cast<int>(type));
        // The row just added is the last one, so count() - 1 is its index.
        if (aCurrent && *aCurrent == type) picker.ListBox()->setCurrentRow(picker.ListBox()->count() - 1);
    }
    if (!picker.Execute() || picker.SelectedIndex() < 0) return std::nullopt;
    // The type travels as the item's data, so the order of the captions above is free and need not
    // follow the enum.
    return static_cast<TRuleItemProcessType>(picker.SelectedObject().toInt());
}

// The picker of a condition class; none on cancel.
const TRuleConditionClass* PickConditionClass(QWidget* aOwner, const IRuleConditionPtr& aCurrent) {
    // This copy stays unchanged while the picker is open; the items carry indexes into it.
    const std::vector<const TRuleConditionClass*> classes = RuleConditionClasses().Items();
    const auto* current = dynamic_cast<TCustomRuleCondition*>(aCurrent.get());
    TFormListBox picker(aOwner);
    picker.setWindowTitle(QStringLiteral("Смена типа условия"));
    picker.Prompt()->setText(QStringLiteral("Выберите новый тип проверяемого условия:"));
    for (size_t i = 0; i < classes.size(); ++i) {
        picker.AddItem(classes[i]->Display_cn, static_cast<int>(i));
        // Descriptors are compared by address, which works because each class has a single static
        // one.
        if (current && &current->Class() == classes[i]) picker.ListBox()->setCurrentRow(static_cast<int>(i));
    }
    if (!picker.Execute() || picker.SelectedIndex() < 0) return nullptr;
    return classes[picker.SelectedObject().toInt()];
}

} // namespace

// ---- TRuleTreeNode

void TRuleTreeNode::SetImageIndex(int aValue) {
    fImageIndex = aValue;
    // A negative index, as ProcessImage returns for an unknown type, removes the icon.
    setIcon(0, aValue < 0 ? QIcon() : TRulesEditForm::NodeIcon(aValue));
}

// False for the root, for the two folders of a process and for the condition node of a rule that
// has no condition.
bool TRuleTreeNode::HasObject() const { return Group || Rule || Condition || Process || Action; }

// ---- the tree control: drags only rule nodes, and only onto what takes them

class TRulesEditForm::TTree : public QTreeWidget {
public:
    TTree(TRulesEditForm* aForm, QWidget* aParent) : QTreeWidget(aParent), fForm(aForm) {}

protected:
    void startDrag(Qt::DropActions aSupportedActions) override {
        auto* node = static_cast<TRuleTreeNode*>(currentItem());
        // Drags of other nodes end here before they start, so the drop code deals with rules only.
        if (node && node->Kind() == nkRule && node->Rule) QTreeWidget::startDrag(aSupportedActions);
    }
    void dragMoveEvent(QDragMoveEvent* aEvent) override {
        // Over empty space there is no item and the target is null; CanDrop refuses that. The same
        // test runs again in DropNode, so the cursor and the result agree.
        auto* target = static_cast<TRuleTreeNode*>(itemAt(aEvent->position().toPoint()));
        if (aEvent->source() == this && fForm->CanDrop(static_cast<TRuleTreeNode*>(currentItem()), target))
            aEvent->acceptProposedAction();
        else
            aEvent->ignore();
    }
    void dropEvent(QDropEvent* aEvent) override {
        auto* node = static_cast<TRuleTreeNode*>(currentItem());
        auto* target = static_cast<TRuleTreeNode*>(itemAt(aEvent->position().toPoint()));
        // The form moves the nodes itself; the view must not.
        aEvent->setDropAction(Qt::IgnoreAction);
        aEvent->accept();
        // Guarded because an exception must not travel through Qt's event delivery. A drag from
        // another widget is accepted as an event but moves nothing.
        if (aEvent->source() == this) RunGuarded([&] { fForm->DropNode(node, target); });
    }

private:
    TRulesEditForm* fForm;
};

// ---- creation

TRulesEditForm::TRulesEditForm(QWidget* aOwner, TInterfaceContainer* aInterfaceContainer) : QDialog(aOwner), fic(aInterfaceContainer) {
    if (!fic) throw Exception(QStringLiteral("TRulesEditForm: InterfaceContainer not assigned!"));
    setWindowTitle(kCaption);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    auto panel = std::make_shared<TCustomXMLPropertiesManager>(fic);
    panel->SetCanCustomizeModeChange(false);
    fPropMan = panel;
    // The actions come first: CreateControls fetches them by name for the menu, the toolbar and
    // the buttons.
    CreateActions();
    CreateControls();

    const IRulesPtr rules = Rules();
    fSubscribedRules = rules;
    // Handlers run on the main thread; from another thread they are queued
    // and dropped once the form is gone.
    const std::weak_ptr<const void> alive = fAlive;
    rules->Events()->SubscribeFunc(fAlive, [this, alive](const IEventPtr<IRules>& aEvent) {
        const int32_t code = aEvent->Code();
        if (MainThread().IsMainThread()) {
            // A failure of the form must not break the delivery that carried the change.
            RunGuarded([&] { RulesEvent(code); });
            return;
        }
        MainThread().Queue([this, code] { RunGuarded([&] { RulesEvent(code); }); }, alive);
    });
    // Every command of the toolbar stays in sight: the form is never
    // narrower than the toolbar with the widest caption of "Добавить".
    int addExtra = 0;
    const QFontMetrics metrics(fToolBar->font());
    // Measures how much wider the longest caption is than the present one. If "Добавить" takes 50
    // pixels and the widest caption 120, then 70 are added to the toolbar's size hint.
    for (const QString& caption : {kAddCaption, kNewProcess, kNewRule, kNewCondition, kNewAction})
        addExtra = std::max(addExtra, metrics.horizontalAdvance(caption) - metrics.horizontalAdvance(Action("actAdd")->text()));
    setMinimumWidth(fToolBar->sizeHint().width() + addExtra);
    resize(std::max(900, minimumWidth()), 600);
    // A hidden window gets its resize event only when it is about to be shown, so the tree's share
    // is applied here directly.
    ApplyTreeShare();
}

TRulesEditForm::~TRulesEditForm() {
    // Released first, so that calls still queued for the main thread find their token gone and are
    // dropped. The tree's signals are blocked next, because clearing it would otherwise report
    // selection changes to a form that is being destroyed.
    fAlive.reset();
    // The panel's rows go with the form; the nodes' tokens end their subscriptions.
    fTree->blockSignals(true);
    fTree->clear();
}

QAction* TRulesEditForm::NewAction(const char* aName, const QString& aCaption, void (TRulesEditForm::*aCommand)()) {
    auto* action = new QAction(aCaption, this);
    // The object name is the key by which Action finds it again.
    action->setObjectName(QString::fromLatin1(aName));
    // An action without a command is created all the same, but triggering it calls nothing.
    if (aCommand) connect(action, &QAction::triggered, this, Guarded([this, aCommand](bool) { (this->*aCommand)(); }));
    return action;
}

void TRulesEditForm::CreateActions() {
    NewAction("actNewGroup", QStringLiteral("Новая группа"), &TRulesEditForm::NewGroup);
    // Offered by the toolbar of old, without a command: never enabled.
    NewAction("actAddRule", QStringLiteral("Добавить правило"), nullptr)->setEnabled(false);
    NewAction("actAdd", QStringLiteral("Добавить"), &TRulesEditForm::Add);
    NewAction("actClone", QStringLiteral("Клонировать правило"), &TRulesEditForm::CloneRule);
    NewAction("actDelete", QStringLiteral("Удалить"), &TRulesEditForm::Delete);
    NewAction("actDeleteUnused", QStringLiteral("Удалить неиспользуемые"), &TRulesEditForm::DeleteUnused);
    NewAction("actChangeConditionType", QStringLiteral("Сменить тип условия"), &TRulesEditForm::ChangeConditionType);
    NewAction("actChangeProcessType", QStringLiteral("Сменить тип процесса"), &TRulesEditForm::ChangeProcessType);
    NewAction("actForceTrue", QStringLiteral("Условие принудительно выполнено"), nullptr);
    NewAction("actForceFalse", QStringLiteral("Условие принудительно невыполнено"), nullptr);
    NewAction("actCheckCondition", QStringLiteral("Проверить условие"), &TRulesEditForm::CheckCondition);
    NewAction("actMoveUp", QStringLiteral("Переместить вверх"), &TRulesEditForm::MoveUp);
    NewAction("actMoveDown", QStringLiteral("Переместить вниз"), &TRulesEditForm::MoveDown);
    NewAction("actNewID", QStringLiteral("Присвоить новый идентификатор"), &TRulesEditForm::NewIdentifier);
    NewAction("actFindDuplicates", QStringLiteral("Найти дубликаты"), &TRulesEditForm::FindDuplicates);
    NewAction("actExportCSV", QStringLiteral("Экспортировать в CSV-формат"), &TRulesEditForm::ExportCSV);
    NewAction("actExecuteRule", QStringLiteral("Выполнить правило"), &TRulesEditForm::ExecuteRule);
    NewAction("actRefresh", QStringLiteral("Обновить"), &TRulesEditForm::Load);
    NewAction("actExecuteAction", QStringLiteral("Выполнить выбранную команду"), &TRulesEditForm::ExecuteSelectedAction);
    NewAction("actExecuteAll", QStringLiteral("Выполнить все команды"), &TRulesEditForm::ExecuteAllActions);
}

// The actions are direct children of the form, so the search stays off the controls. An unknown
// name gives null, and the callers use the result unchecked: names here and in CreateActions must
// match.
QAction* TRulesEditForm::Action(const char* aName) const { return findChild<QAction*>(QString::fromLatin1(aName), Qt::FindDirectChildrenOnly); }

void TRulesEditForm::CreateControls() {
    fPopup = new QMenu(this);
    // An empty name stands for a separator.
    for (const char* name : {"actNewGroup", "actAdd", "", "actDelete", "actDeleteUnused", "", "actChangeConditionType",
                             "actChangeProcessType", "", "actForceTrue", "actForceFalse", "actCheckCondition", "",
                             "actMoveUp", "actMoveDown", "", "actNewID", "actFindDuplicates", "actExportCSV"}) {
        if (*name) fPopup->addAction(Action(name));
        else fPopup->addSeparator();
    }

    fToolBar = new QToolBar(this);
    fToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* menuButton = new QToolButton(fToolBar);
    menuButton->setText(QStringLiteral("Меню"));
    // The same menu serves the button and the right click in the tree, so both follow the same
    // action states.
    menuButton->setMenu(fPopup);
    menuButton->setPopupMode(QToolButton::InstantPopup);
    fToolBar->addWidget(menuButton);
    // "Добавить правило" has no command and stays off the toolbar.
    for (const char* name : {"actNewGroup", "actAdd", "actClone", "actDelete", "actMoveUp", "actMoveDown", "actExecuteRule", "actRefresh"})
        fToolBar->addAction(Action(name));
    fToolBar->resize(fToolBar->width(), fToolBar->sizeHint().height());
    SetAlign(fToolBar, alTop);

    // The picker's bar along the bottom.
    fSelectBar = new QWidget(this);
    fSelectBar->resize(100, 40);
    fSelectedLabel = new QLabel(fSelectBar);
    fSelectedLabel->resize(400, 20);
    SetAlign(fSelectedLabel, alClient);
    SetAlignMargins(fSelectedLabel, QMargins(8, 8, 8, 8));
    QPushButton* reset = AddPanelButton(fSelectBar, QStringLiteral("Сбросить"), QMargins(6, 8, 8, 8));
    QPushButton* cancel = AddPanelButton(fSelectBar, QStringLiteral("Отменить"), QMargins(6, 8, 0, 8));
    QPushButton* choose = AddPanelButton(fSelectBar, QStringLiteral("Выбрать"), QMargins(0, 8, 0, 8));
    SetAlign(fSelectBar, alBottom);
    fSelectBar->hide();
    connect(choose, &QPushButton::clicked, this, Guarded([this](bool) { done(mrOk); }));
    connect(cancel, &QPushButton::clicked, this, Guarded([this](bool) { done(mrCancel); }));
    connect(reset, &QPushButton::clicked, this, Guarded([this](bool) {
                // Without a current node SelectedRule returns null, and closing with mrOk hands
                // that to the caller as the choice of no rule. Cancelling, by contrast, leaves the
                // caller's rule as it was.
                fTree->setCurrentItem(nullptr);
                done(mrOk);
            }));

    // The tree on the left.
    fTreePanel = new QWidget(this);
    fTreePanel->resize(320, 100);
    SetAlign(fTreePanel, alLeft);
    // The filter notices when the splitter resizes this panel; see eventFilter.
    fTreePanel->installEventFilter(this);
    fSearch = new QLineEdit(fTreePanel);
    fSearch->setPlaceholderText(QStringLiteral("введите символы для поиска и фильтрации"));
    fSearch->resize(100, fSearch->sizeHint().height());
    SetAlign(fSearch, alTop);
    SetAlignMargins(fSearch, QMargins(2, 2, 2, 2));
    fTree = new TTree(this, fTreePanel);
    fTree->setHeaderHidden(true);
    fTree->setColumnCount(1);
    fTree->setContextMenuPolicy(Qt::CustomContextMenu);
    fTree->setDragEnabled(true);
    fTree->setAcceptDrops(true);
    fTree->setDropIndicatorShown(true);
    fTree->setDragDropMode(QAbstractItemView::InternalMove);
    fTree->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    // The selection stays visible when the tree loses the focus.
    QPalette palette = fTree->palette();
    // Gives the inactive colours the values of the active ones.
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, palette.color(QPalette::Active, QPalette::HighlightedText));
    fTree->setPalette(palette);
    SetAlign(fTree, alClient);

    auto* splitter = new TGfxSplitter(this);
    splitter->resize(5, 100);
    SetAlign(splitter, alLeft);

    // The details on the right.
    auto* right = new QWidget(this);
    SetAlign(right, alClient);
    fHeader = new QLabel(right);
    fHeader->setObjectName(QStringLiteral("lbHeader"));
    QFont headerFont = fHeader->font();
    headerFont.setBold(true);
    fHeader->setFont(headerFont);
    fHeader->resize(100, 26);
    SetAlign(fHeader, alTop);
    SetAlignMargins(fHeader, QMargins(6, 2, 6, 2));

    fAddRow = new QWidget(right);
    fAddRow->resize(100, 30);
    SetAlign(fAddRow, alTop);
    fAddButton = new QToolButton(fAddRow);
    // The button takes text and enabled state from the action, so RefreshDetails renames the menu
    // entry, the toolbar and this button in one step.
    fAddButton->setDefaultAction(Action("actAdd"));
    fAddButton->resize(150, 26);
    SetAlign(fAddButton, alLeft);
    SetAlignMargins(fAddButton, QMargins(4, 2, 4, 2));
    fChangeTypeButton = new QToolButton(fAddRow);
    // It has no action yet; EnDis assigns one and shows the button once a condition or a process
    // is selected.
    fChangeTypeButton->resize(170, 26);
    SetAlign(fChangeTypeButton, alLeft);
    SetAlignMargins(fChangeTypeButton, QMargins(0, 2, 4, 2));

    fActionsRow = new QWidget(right);
    fActionsRow->resize(100, 30);
    SetAlign(fActionsRow, alTop);
    for (const char* name : {"actExecuteAction", "actExecuteAll"}) {
        auto* button = new QToolButton(fActionsRow);
        button->setDefaultAction(Action(name));
        button->resize(200, 26);
        SetAlign(button, alLeft);
        SetAlignMargins(button, QMargins(4, 2, 0, 2));
    }

    fDependsGroup = new TLyxGroupControl(right);
    fDependsGroup->SetCaption(QStringLiteral("Где используется"));
    fDependsGroup->resize(100, 160);
    fDependsGroup->SetAlign(alBottom);
    fAutoExec = new QCheckBox(QStringLiteral("Автоматически выполнять действие при переходе"), fDependsGroup);
    fAutoExec->resize(100, fAutoExec->sizeHint().height());
    SetAlign(fAutoExec, alBottom);
    SetAlignMargins(fAutoExec, QMargins(4, 2, 4, 2));
    fDepends = new QListWidget(fDependsGroup);
    fDepends->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SetAlign(fDepends, alClient);

    fParamsBox = new QGroupBox(QStringLiteral(" Параметры "), right);
    SetAlign(fParamsBox, alClient);
    SetAlignMargins(fParamsBox, QMargins(4, 2, 4, 2));
    // The box's own contents area already lies below its title.
    SetPadding(fParamsBox, QMargins(6, 4, 6, 6));
    fParamsPanel = new QWidget(fParamsBox);
    SetAlign(fParamsPanel, alClient);
    fParamsBox->hide();

    connect(fTree, &QTreeWidget::currentItemChanged, this, Guarded([this](QTreeWidgetItem*, QTreeWidgetItem*) {
                // While nodes are rebuilt the current item may jump between nodes that are about
                // to vanish. The code that opened the outermost scope calls SelectionChanged
                // itself where that is needed.
                if (fFilling == 0) SelectionChanged();
            }));
    // Qt raises this signal for changes made by code as well, not just for edits by the user;
    // NodeEdited tells them apart by the fill counter.
    connect(fTree, &QTreeWidget::itemChanged, this, Guarded([this](QTreeWidgetItem* aItem, int) { NodeEdited(aItem); }));
    connect(fTree, &QTreeWidget::itemCollapsed, this, Guarded([this](QTreeWidgetItem* aItem) {
                // The root stays open.
                if (aItem == fTree->topLevelItem(0)) fTree->expandItem(aItem);
            }));
    connect(fTree, &QWidget::customContextMenuRequested, this, Guarded([this](const QPoint& aPos) {
                // The clicked node becomes current before the menu opens, because the commands act
                // on the current node and their states depend on it.
                if (QTreeWidgetItem* item = fTree->itemAt(aPos)) fTree->setCurrentItem(item);
                fPopup->popup(fTree->viewport()->mapToGlobal(aPos));
            }));
    // Each typed character rebuilds the tree with the new filter.
    connect(fSearch, &QLineEdit::textChanged, this, Guarded([this](const QString&) { Load(); }));
    connect(fDepends, &QListWidget::itemDoubleClicked, this, Guarded([this](QListWidgetItem* aItem) { RunDepend(aItem); }));
    connect(fDepends, &QListWidget::currentItemChanged, this, Guarded([this](QListWidgetItem*, QListWidgetItem*) { DependSelected(); }));
}

// ---- registry

TInterfaceContainer& TRulesEditForm::ic() {
    if (!fic) throw Exception(QStringLiteral("TRulesEditForm: InterfaceContainer not assigned!"));
    return *fic;
}

IRulesPtr TRulesEditForm::Rules() { return Get<IRules>(ic()); }
std::shared_ptr<IMediaLib> TRulesEditForm::MediaLib() { return Get<IMediaLib>(ic()); }
std::shared_ptr<IModConsts> TRulesEditForm::ModConsts() { return Get<IModConsts>(ic()); }

// ---- icons

QColor TRulesEditForm::NodeIconColor(int aImageIndex) {
    switch (aImageIndex) {
    case ruleicons::kGroup: return QColor(0xE0, 0xB0, 0x30);
    case ruleicons::kRuleUnchecked: return QColor(0x90, 0x90, 0x90);
    case ruleicons::kRuleTrue: return QColor(0x20, 0xA0, 0x20);
    case ruleicons::kRuleFalse: return QColor(0xC0, 0x20, 0x20);
    case ruleicons::kConditionUnknown: return QColor(0xB0, 0xB0, 0xB0);
    case ruleicons::kConditionError: return QColor(0xF0, 0x80, 0x00);
    case ruleicons::kConditionFalse: return QColor(0xE0, 0x40, 0x40);
    case ruleicons::kConditionTrue: return QColor(0x40, 0xC0, 0x40);
    case ruleicons::kProcessEnter: return QColor(0x20, 0x60, 0xD0);
    case ruleicons::kProcessThen: return QColor(0x20, 0x90, 0xD0);
    case ruleicons::kProcessExit: return QColor(0x70, 0x40, 0xC0);
    case ruleicons::kProcessElse: return QColor(0xA0, 0x40, 0xA0);
    case ruleicons::kAction: return QColor(0x30, 0x30, 0x80);
    case ruleicons::kActionsFolder: return QColor(0xD0, 0xA0, 0x60);
    case ruleicons::kRulesFolder: return QColor(0x60, 0xA0, 0x80);
    default: return QColor(0, 0, 0, 0);
    }
}

QIcon TRulesEditForm::NodeIcon(int aImageIndex) {
    // Rules are round, conditions diamonds, everything else square.
    QPixmap picture(16, 16);
    // A new pixmap has undefined content, so it must be filled before anything is painted.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(NodeIconColor(aImageIndex));
    // These range tests need the constants of the rule pictures, and likewise those of the
    // conditions, to follow one another without foreign values between them.
    if (aImageIndex >= ruleicons::kRuleUnchecked && aImageIndex <= ruleicons::kRuleFalse) {
        painter.drawEllipse(QRectF(1, 1, 14, 14));
    } else if (aImageIndex >= ruleicons::kConditionUnknown && aImageIndex <= ruleicons::kConditionTrue) {
        const QPointF points[] = {{8, 0.5}, {15.5, 8}, {8, 15.5}, {0.5, 8}};
        painter.drawPolygon(points, 4);
    } else {
        painter.drawRect(QRectF(2, 2, 12, 12));
    }
    return QIcon(picture);
}

// ---- building the tree

TRuleTreeNode* TRulesEditForm::AddNode(QTreeWidgetItem* aParent, TRuleNodeKind aKind, int aIndex) {
    // The tree takes ownership once the node is attached. An index below 0 or past the last child
    // appends; only a valid index inserts.
    auto* node = new TRuleTreeNode(aKind);
    if (!aParent) fTree->addTopLevelItem(node);
    else if (aIndex < 0 || aIndex >= aParent->childCount()) aParent->addChild(node);
    else aParent->insertChild(aIndex, node);
    return node;
}

QTreeWidget* TRulesEditForm::Tree() const { return fTree; }

TRuleTreeNode* TRulesEditForm::RootNode() const { return static_cast<TRuleTreeNode*>(fTree->topLevelItem(0)); }

QList<TRuleTreeNode*> TRulesEditForm::AllNodes() const {
    QList<TRuleTreeNode*> nodes;
    // The cast is sound because all items of this tree are made by AddNode. The iterator also
    // visits collapsed nodes, since hidden from view is not absent from the tree.
    for (QTreeWidgetItemIterator it(fTree); *it; ++it) nodes << static_cast<TRuleTreeNode*>(*it);
    return nodes;
}

// Returns a list because one rule can have several nodes: FindDuplicates may add a rule again for
// an earlier one with the same identifier. The order is that of the tree from top to bottom.
QList<TRuleTreeNode*> TRulesEditForm::RuleNodes(const IRuleItemPtr& aRule) const {
    QList<TRuleTreeNode*> nodes;
    if (!aRule) return nodes;
    for (TRuleTreeNode* node : AllNodes())
        if (node->Kind() == nkRule && node->Rule == aRule) nodes << node;
    return nodes;
}

TRuleTreeNode* TRulesEditForm::AddGroupNode(QTreeWidgetItem* aParent, const IGroupPtr& aGroup) {
    // Setting text, icon and flags of an attached node raises itemChanged; outside a scope
    // NodeEdited would take that for a renaming by the user.
    TFillScope fill(fFilling);
    TRuleTreeNode* node = AddNode(aParent, nkGroup);
    node->Group = aGroup;
    node->setText(0, aGroup->Caption());
    node->SetImageIndex(ruleicons::kGroup);
    node->setFlags(node->flags() | Qt::ItemIsEditable);
    return node;
}

void TRulesEditForm::AddGroupNodes(QTreeWidgetItem* aParent, const IGroupsPtr& aGroups) {
    // Goes depth first: a group's node is made, then its subgroups are added below it.
    for (const IGroupPtr& group : aGroups->ToArray()) AddGroupNodes(AddGroupNode(aParent, group), group->SubGroups());
}

TRuleTreeNode* TRulesEditForm::FindGroupNode(const IGroupPtr& aGroup) {
    if (!aGroup) return nullptr;
    // The first match is enough, as building adds a single node for each group.
    for (TRuleTreeNode* node : AllNodes())
        if (node->Kind() == nkGroup && node->Group == aGroup) return node;
    return nullptr;
}

void TRulesEditForm::WatchRule(TRuleTreeNode* aNode) {
    // The subscription is tied to this token, which the node owns. Deleting the node therefore
    // ends it without an explicit call.
    aNode->Watch = std::make_shared<int>(0);
    const std::weak_ptr<const void> alive = fAlive;
    // Held weakly, because the handler is stored with the rule's own events and a strong pointer
    // would keep the rule alive through itself. The handler also does not capture the node, which
    // may be rebuilt before a queued call runs; RuleEvent looks the nodes up anew.
    const std::weak_ptr<IRuleItem> weakRule = aNode->Rule;
    aNode->Rule->Events()->SubscribeFunc(aNode->Watch, [this, alive, weakRule](const IEventPtr<IRuleItem>& aEvent) {
        const int32_t code = aEvent->Code();
        if (MainThread().IsMainThread()) {
            RunGuarded([&] { RuleEvent(weakRule.lock(), code); });
            return;
        }
        MainThread().Queue([this, weakRule, code] { RunGuarded([&] { RuleEvent(weakRule.lock(), code); }); }, alive);
    });
}

TRuleTreeNode* TRulesEditForm::AddRuleNode(QTreeWidgetItem* aParent, const IRuleItemPtr& aRule, bool aWatch, int aIndex) {
    // Call this inside a TFillScope. The node gets its rule before its text, and changing the
    // flags raises itemChanged; without a scope NodeEdited would write the still empty text into
    // the rule's caption.
    TRuleTreeNode* node = AddNode(aParent, nkRule, aIndex);
    node->Rule = aRule;
    node->setFlags(node->flags() | Qt::ItemIsEditable);
    if (aWatch) WatchRule(node);
    FillRuleNode(node);
    return node;
}

// Takes children from the end, so none of the remaining ones shifts, and detaches each before
// deleting it.
void TRulesEditForm::RemoveChildren(QTreeWidgetItem* aNode) {
    while (aNode->childCount() > 0) delete aNode->takeChild(aNode->childCount() - 1);
}

void TRulesEditForm::DeleteNode(QTreeWidgetItem* aNode) {
    // Taken out whole first: a selection inside moves on through the tree's
    // change signal, whose handler must not meet a node half destroyed.
    if (QTreeWidgetItem* parent = aNode->parent()) parent->removeChild(aNode);
    else fTree->takeTopLevelItem(fTree->indexOfTopLevelItem(aNode));
    delete aNode;
}

void TRulesEditForm::FillRuleNode(TRuleTreeNode* aNode) {
    if (!aNode->Rule) RaiseNotAssigned(QStringLiteral("TRulesEditForm"), QStringLiteral("ATreeNode.Data"));
    // The selection inside the node is taken back to the node showing the
    // same object once the node is rebuilt.
    QTreeWidgetItem* selected = fTree->currentItem();
    const bool selectedInside = selected && IsInside(selected, aNode);
    const auto* selectedNode = static_cast<TRuleTreeNode*>(selected);
    // These are owning copies, taken before RemoveChildren destroys the nodes they come from. They
    // identify the selection later, when the old node pointers are no longer valid.
    const IRuleConditionPtr selCondition = selectedInside ? selectedNode->Condition : nullptr;
    const IRuleItemProcessPtr selProcess = selectedInside ? selectedNode->Process : nullptr;
    const IRuleActionPtr selAction = selectedInside ? selectedNode->Action : nullptr;
    const IRuleItemPtr selRule = selectedInside ? selectedNode->Rule : nullptr;
    const TRuleNodeKind selKind = selectedInside ? selectedNode->Kind() : nkRoot;

    {
        TFillScope fill(fFilling);
        const IRuleItemPtr rule = aNode->Rule;
        aNode->setText(0, rule->Caption());
        aNode->SetImageIndex(RuleImage(rule));
        const IRuleConditionPtr condition = rule->Condition();
        RemoveChildren(aNode);
        // The condition node is made first and even without a condition, so it is child 0 of the
        // rule; Delete relies on that place.
        TRuleTreeNode* conditionNode = AddNode(aNode, nkCondition);
        conditionNode->Condition = condition;
        FillConditionNode(conditionNode);
        for (const IRuleItemProcessPtr& process : rule->Processes()->ToArray()) {
            TRuleTreeNode* processNode = AddNode(aNode, nkProcess);
            processNode->Process = process;
            FillProcessNode(processNode);
        }
        if (selectedInside) {
            // If no node shows the old object, the selection falls back to the rule itself. This
            // also happens for a selected folder, which has no object to compare.
            QTreeWidgetItem* again = aNode;
            for (QTreeWidgetItemIterator it(aNode); *it; ++it) {
                auto* n = static_cast<TRuleTreeNode*>(*it);
                // The iterator runs on through the rest of the tree after the last descendant, so
                // the first node outside ends the search.
                if (n != aNode && !IsInside(n, aNode)) break;
                if (n->Kind() != selKind) continue;
                if ((selCondition && n->Condition == selCondition) || (selProcess && n->Process == selProcess) ||
                    (selAction && n->Action == selAction) || (selRule && n->Rule == selRule && n != aNode)) {
                    again = n;
                    break;
                }
            }
            fTree->setCurrentItem(again);
        }
    }
    // The handler ignored the change of the current item above, so the details are refreshed here,
    // but only when no outer scope is open; otherwise the outermost caller does it once at the
    // end.
    if (selectedInside && fFilling == 0) SelectionChanged();
}

void TRulesEditForm::FillConditionNode(TRuleTreeNode* aNode) {
    TFillScope fill(fFilling);
    const IRuleConditionPtr& condition = aNode->Condition;
    // A rule without a condition still gets this placeholder, which gives ChangeConditionType a
    // node to work on.
    aNode->setText(0, condition ? condition->DisplayText() : QStringLiteral("( нет )"));
    aNode->SetImageIndex(ConditionImage(condition ? condition->LastCheckResult() : crUnknown));
    if (const auto group = AsGroupCondition(condition)) {
        // A group rebuilds its members and calls itself for each, so nested groups are shown to
        // any depth.
        RemoveChildren(aNode);
        for (const IRuleConditionPtr& member : group->Members()->ToArray()) {
            TRuleTreeNode* node = AddNode(aNode, nkCondition);
            node->Condition = member;
            FillConditionNode(node);
        }
    }
}

void TRulesEditForm::FillActionNode(TRuleTreeNode* aNode) {
    TFillScope fill(fFilling);
    aNode->setText(0, aNode->Action->DisplayText());
    aNode->SetImageIndex(ruleicons::kAction);
}

void TRulesEditForm::FillProcessNode(TRuleTreeNode* aNode) {
    TFillScope fill(fFilling);
    const IRuleItemProcessPtr& process = aNode->Process;
    aNode->setText(0, process->DisplayText());
    aNode->SetImageIndex(ProcessImage(process->ProcessType()));
    RemoveChildren(aNode);
    // Both folders are made even when empty, because new actions and rules are added through them.
    TRuleTreeNode* actions = AddNode(aNode, nkActionsFolder);
    actions->setText(0, QStringLiteral("Действия"));
    actions->SetImageIndex(ruleicons::kActionsFolder);
    for (const IRuleActionPtr& action : process->Actions()->ToArray()) {
        TRuleTreeNode* node = AddNode(actions, nkAction);
        node->Action = action;
        FillActionNode(node);
    }
    TRuleTreeNode* rules = AddNode(aNode, nkRulesFolder);
    rules->setText(0, QStringLiteral("Правила"));
    rules->SetImageIndex(ruleicons::kRulesFolder);
    // Closes a recursion: a nested rule fills its own processes, which add their rules in turn,
    // until a process without rules is reached.
    for (const IRuleItemPtr& rule : process->RuleItems()->ToArray()) AddRuleNode(rules, rule);
}

void TRulesEditForm::BuildGroups() {
    TRuleTreeNode* root = AddNode(nullptr, nkRoot);
    root->setText(0, QStringLiteral("Все правила"));
    root->SetImageIndex(ruleicons::kGroup);
    AddGroupNodes(root, Rules()->Groups());
}

void TRulesEditForm::AfterBuild() {
    // Loading starts a new unmodified state, so the next change goes through SetModified in full
    // and is saved.
    fModified = false;
    TRuleTreeNode* root = RootNode();
    root->setExpanded(true);
    // Opens everything during a search so that matches deep inside groups are seen.
    if (!fSearch->text().isEmpty()) fTree->expandAll();
}

void TRulesEditForm::Load() {
    TWaitCursor wait;
    {
        TFillScope fill(fFilling);
        const QSignalBlocker block(fTree);
        fTree->clear();
        // The groups must stand before the rules are added, since FindGroupNode searches the tree
        // for the parent.
        BuildGroups();
        // Both sides are compared in upper case, so "temp" finds "Temperature". Only the rules of
        // the main list are tested, by caption or condition text; nested rules appear with the
        // rule that contains them.
        const QString search = fSearch->text().toUpper();
        for (const IRuleItemPtr& rule : Rules()->RuleItems()->ToArray()) {
            const IRuleConditionPtr condition = rule->Condition();
            const bool shown = search.isEmpty() || rule->Caption().toUpper().contains(search) ||
                               (condition && condition->DisplayText().toUpper().contains(search));
            if (!shown) continue;
            TRuleTreeNode* parent = FindGroupNode(rule->Group());
            // A rule without a group, or whose group has no node, goes below the root.
            AddRuleNode(parent ? parent : RootNode(), rule);
        }
        AfterBuild();
    }
    // Called after the scope has ended and the signals are unblocked, because neither the new tree
    // nor the lost selection was reported while it was built.
    SelectionChanged();
}

void TRulesEditForm::Clear() {
    {
        TFillScope fill(fFilling);
        fTree->clear();
    }
    SelectionChanged();
}

void TRulesEditForm::Save() { Rules()->SaveData(); }

// ---- selection

TRuleTreeNode* TRulesEditForm::SelectedNode() const { return static_cast<TRuleTreeNode*>(fTree->currentItem()); }

TRuleTreeNode* TRulesEditForm::NearestOf(TRuleTreeNode* aNode, TRuleNodeKind aKind) {
    // Starts with the node itself. From an action of a nested rule the search for nkRule stops at
    // that nested rule and not at the outer one.
    for (TRuleTreeNode* node = aNode; node; node = node->ParentNode())
        if (node->Kind() == aKind) return node;
    return nullptr;
}

TRuleTreeNode* TRulesEditForm::GetSelectedRuleNode() { return NearestOf(SelectedNode(), nkRule); }

IRuleItemPtr TRulesEditForm::SelectedRule() {
    TRuleTreeNode* node = GetSelectedRuleNode();
    return node ? node->Rule : nullptr;
}

void TRulesEditForm::SetSelectedRule(const IRuleItemPtr& aValue) {
    if (!aValue) {
        fTree->setCurrentItem(nullptr);
        return;
    }
    // With several nodes for the rule the last one stays selected; with none the selection does
    // not change.
    for (TRuleTreeNode* node : RuleNodes(aValue)) SelectNode(node);
}

void TRulesEditForm::SelectNode(QTreeWidgetItem* aNode) {
    if (!aNode) return;
    // Opens the parents so that the node is not hidden in a collapsed branch.
    for (QTreeWidgetItem* p = aNode->parent(); p; p = p->parent()) p->setExpanded(true);
    fTree->scrollToItem(aNode);
    // The tree may have moved its selection there already, without a word
    // to this form (while it was rebuilding nodes).
    if (fTree->currentItem() == aNode) {
        if (fFilling == 0) SelectionChanged();
        return;
    }
    fTree->setCurrentItem(aNode);
}

void TRulesEditForm::StartEdit(QTreeWidgetItem* aNode) {
    // A hidden form opens no editor, so the commands can also run without a visible window.
    if (isVisible()) fTree->editItem(aNode, 0);
}

void TRulesEditForm::SelectionChanged() {
    RefreshDetails();
    if (fOnSelect) fOnSelect(this);
}

void TRulesEditForm::SetHeader(const QString& aText) const { fHeader->setText(aText); }

void TRulesEditForm::RefreshDetails() {
    TRuleTreeNode* node = SelectedNode();
    const IRuleItemPtr rule = SelectedRule();
    QAction* add = Action("actAdd");
    if (!node) {
        SetHeader(QStringLiteral("(ничего не выбрано)"));
    } else {
        TRuleTreeNode* parent = node->ParentNode();
        // Folders are recognised together with their process, which supplies the text for the
        // header.
        const bool underProcess = parent && parent->Kind() == nkProcess;
        const QString caption = node->text(0);
        if (node->Kind() == nkRule && node->Rule) {
            add->setText(kNewProcess);
            SetHeader(u'[' + QString::number(node->Rule->ID()) + QStringLiteral("] Правило: ") + caption);
        } else if (node->Kind() == nkGroup && node->Group) {
            add->setText(kNewRule);
            SetHeader(u'[' + QString::number(node->Group->ID()) + QStringLiteral("] Группа: ") + caption);
        } else if (node->Kind() == nkRoot) {
            add->setText(kNewRule);
            SetHeader(QStringLiteral("Корневая группа: ") + caption);
        } else if (node->Kind() == nkRulesFolder && underProcess) {
            add->setText(kNewRule);
            SetHeader(QStringLiteral("Процесс: ") + parent->text(0));
        } else if (node->Kind() == nkCondition && AsGroupCondition(node->Condition)) {
            // This branch must stay above the plain condition branch: a group is a condition too
            // and would otherwise lose its "Новое условие" caption.
            add->setText(kNewCondition);
            SetHeader(QStringLiteral("Группа условий: ") + caption);
        } else if (node->Kind() == nkActionsFolder && underProcess) {
            add->setText(kNewAction);
            SetHeader(QStringLiteral("Процесс: ") + parent->text(0));
        } else if (node->Kind() == nkCondition && node->Condition) {
            add->setText(kAddCaption);
            SetHeader(caption + QStringLiteral(" - ") + ConditionClassName(node->Condition));
        } else if (node->Kind() == nkCondition) {
            add->setText(kAddCaption);
            SetHeader(caption + QStringLiteral(" - не задано"));
        } else {
            add->setText(kAddCaption);
            SetHeader(caption);
        }
    }

    // Stays null for kinds without settings, which makes ShowParams hide the box. For the actions
    // folder it is the settings of the whole action list, not of one action.
    ICustomXMLPropertiesPtr props;
    if (node && node->Kind() == nkActionsFolder && node->ParentNode() && node->ParentNode()->Kind() == nkProcess) {
        if (auto* actions = dynamic_cast<TRuleActions*>(node->ParentNode()->Process->Actions().get())) props = actions->Props();
    } else if (node && node->Kind() == nkCondition && node->Condition) {
        props = node->Condition->Props();
    } else if (node && node->Kind() == nkAction && node->Action) {
        if (auto* action = dynamic_cast<TCustomRuleAction*>(node->Action.get())) props = action->Props();
    }
    ShowParams(props);

    fSelectedLabel->setText(rule ? QStringLiteral("Выбрано правило: ") + rule->Caption() : QStringLiteral("(не выбрано)"));
    FillDepends(rule);
    // FillDepends fills the list with its signals blocked; this line raises the change signal on
    // purpose. With automatic execution ticked, the first dependent is shown at once.
    if (fDepends->count() > 0) fDepends->setCurrentRow(0);
    EnDis();
}

void TRulesEditForm::ShowParams(const ICustomXMLPropertiesPtr& aProps) {
    if (!aProps) {
        // The remembered settings tell whether rows exist at all, so repeated calls without
        // settings do not clear an empty panel.
        if (fShownProps) fPropMan->Clear(fParamsPanel);
        fShownProps.reset();
        fParamsBox->hide();
        return;
    }
    // The same tree keeps its rows: the user may be typing in one of them.
    if (aProps != fShownProps) {
        fShownProps = aProps;
        fPropMan->Init(fParamsPanel, aProps);
    }
    fParamsBox->show();
}

void TRulesEditForm::EnDis() {
    TRuleTreeNode* node = SelectedNode();
    // Without a node the kind reads as nkRoot, so the conditions below test the node as well;
    // otherwise adding would be enabled with nothing selected.
    const TRuleNodeKind kind = node ? node->Kind() : nkRoot;
    const bool isRule = node && kind == nkRule;
    const bool hasRule = SelectedRule() != nullptr;
    Action("actNewID")->setEnabled(hasRule);
    Action("actNewGroup")->setEnabled(node != nullptr);
    Action("actAdd")->setEnabled(node && (kind == nkRoot || kind == nkGroup || kind == nkActionsFolder || kind == nkRulesFolder ||
                                          kind == nkRule || (kind == nkCondition && AsGroupCondition(node->Condition))));
    QAction* changeCondition = Action("actChangeConditionType");
    QAction* changeProcess = Action("actChangeProcessType");
    changeCondition->setEnabled(node && kind == nkCondition);
    changeProcess->setEnabled(node && kind == nkProcess);
    // One button serves both commands. A node is a condition or a process, so at most one of them
    // is enabled.
    QAction* change = changeCondition->isEnabled() ? changeCondition : (changeProcess->isEnabled() ? changeProcess : nullptr);
    if (change) fChangeTypeButton->setDefaultAction(change);
    fChangeTypeButton->setVisible(change != nullptr);
    Action("actForceTrue")->setEnabled(isRule);
    Action("actForceFalse")->setEnabled(isRule);
    // Finds the neighbour a rule could change places with. For the first child and step -1 the
    // index is -1 and there is none. Subgroups share the parent with rules, so a neighbour that is
    // not a rule does not count either.
    const auto sibling = [&](int aStep) -> TRuleTreeNode* {
        if (!isRule) return nullptr;
        QTreeWidgetItem* parent = node->parent();
        if (!parent) return nullptr;
        const int index = parent->indexOfChild(node) + aStep;
        if (index < 0 || index >= parent->childCount()) return nullptr;
        auto* s = static_cast<TRuleTreeNode*>(parent->child(index));
        return s->Kind() == nkRule ? s : nullptr;
    };
    Action("actMoveUp")->setEnabled(sibling(-1) != nullptr);
    Action("actMoveDown")->setEnabled(sibling(1) != nullptr);
    QAction* executeAction = Action("actExecuteAction");
    QAction* executeAll = Action("actExecuteAll");
    executeAction->setEnabled(node && kind == nkAction);
    // Available anywhere below a process, down to a single action, since the nearest process above
    // the selection is used.
    executeAll->setEnabled(NearestOf(node, nkProcess) != nullptr);
    fActionsRow->setVisible(executeAction->isEnabled() || executeAll->isEnabled());
}

// ---- where used

void TRulesEditForm::FillDepends(const IRuleItemPtr& aRule) {
    // Clearing and filling would move the current row, and DependSelected could then run an action
    // in the middle of the refill.
    const QSignalBlocker block(fDepends);
    fDepends->clear();
    fDependActions.clear();
    if (!aRule) return;
    for (const TRuleDependent& dependent : RuleDependents(*Rules(), aRule)) {
        auto* entry = new QListWidgetItem(dependent.Caption, fDepends);
        entry->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(dependent.Action.get())));
        // Kept parallel to the rows: RunDepend uses the row number as the index into this vector.
        fDependActions.push_back(dependent.Action);
    }
}

void TRulesEditForm::RunDepend(QListWidgetItem* aItem) {
    if (!aItem) return;
    const int row = fDepends->row(aItem);
    if (row < 0 || row >= static_cast<int>(fDependActions.size())) return;
    // A copy of the pointer, because executing may select another rule, which refills the list and
    // clears the vector while the action is still running.
    const std::shared_ptr<ISubscriberAction> action = fDependActions[row];
    // Showing a dependent may select another rule, whose first dependent
    // would run again: one run at a time.
    if (fRunningDepend) return;
    fRunningDepend = true;
    // The destructor resets the flag even when the action throws; otherwise no dependent could be
    // run again in this form.
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{fRunningDepend};
    action->Execute(fAlive);
}

void TRulesEditForm::DependSelected() {
    if (fAutoExec->isChecked()) RunDepend(fDepends->currentItem());
}

// ---- events

void TRulesEditForm::RulesEvent(int32_t aCode) {
    // A hidden form ignores events of the rule set and relies on Load when it is used. RuleEvent
    // has no such test, so single rules stay up to date.
    if (!isVisible()) return;
    if (aCode == EVENT_CODE_MODIFY) {
        TRuleTreeNode* node = SelectedNode();
        // An edited setting can change the displayed text, so the selected node is refilled. Other
        // nodes keep their text until they are rebuilt.
        if (node && node->Kind() == nkCondition) FillConditionNode(node);
        else if (node && node->Kind() == nkAction && node->Action) FillActionNode(node);
        SetModified(true);
    } else if (aCode == EVENT_CODE_CHANGE) {
        Load();
    }
}

void TRulesEditForm::RuleEvent(const IRuleItemPtr& aRule, int32_t aCode) {
    // The weak pointer of a queued call may have expired by the time it runs.
    if (!aRule) return;
    const QList<TRuleTreeNode*> nodes = RuleNodes(aRule);
    switch (aCode) {
    case EVENT_CODE_DESTROY:
    case EVENT_CODE_DELETE:
        for (TRuleTreeNode* node : nodes) DeleteNode(node);
        // Deleting is an edit and marks the rules as modified; a rule that is merely destroyed, as
        // when the set is torn down, does not.
        if (aCode == EVENT_CODE_DELETE) SetModified(true);
        break;
    case EVENT_CODE_CHANGE: {
        // A changed result touches only text and picture and leaves the children, their expansion
        // and the selection alone. The scope keeps the new caption from being read as a user's
        // edit.
        TFillScope fill(fFilling);
        for (TRuleTreeNode* node : nodes) {
            node->setText(0, aRule->Caption());
            node->SetImageIndex(RuleImage(aRule));
        }
        break;
    }
    case EVENT_CODE_MODIFY:
        for (TRuleTreeNode* node : nodes) {
            // A modification may have changed processes or conditions, so the children are
            // rebuilt. This destroys the old child nodes: pointers to them must not be kept across
            // calls that can raise this event.
            FillRuleNode(node);
            node->setExpanded(true);
        }
        SetModified(true);
        break;
    case EVENT_CODE_SELECT:
        for (TRuleTreeNode* node : nodes) SelectNode(node);
        break;
    default: break;
    }
}

void TRulesEditForm::NodeEdited(QTreeWidgetItem* aItem) {
    if (fFilling > 0) return;
    auto* node = static_cast<TRuleTreeNode*>(aItem);
    // The root has no parent and no object behind its text.
    if (!node->parent()) return;
    if (node->Kind() == nkGroup && node->Group) {
        node->Group->SetCaption(node->text(0));
    } else if (node->Kind() == nkRule && node->Rule) {
        node->Rule->SetCaption(node->text(0));
    } else {
        return;
    }
    SetModified(true);
    // The header and the selected rule label show the caption and would otherwise keep the old
    // one.
    RefreshDetails();
}

// ---- modification

void TRulesEditForm::SetModified(bool aValue) {
    if (aValue == fModified) return;
    fModified = aValue;
    if (aValue) {
        Save();
        // The flag is optional: a registry without it is accepted, and the rules are saved all the
        // same.
        if (const auto firmwareModified = Find<IFirmwareModified>(ic())) firmwareModified->SetValue(true);
    }
    setWindowTitle(aValue ? kCaption + u'*' : kCaption);
    if (fOnModified) fOnModified(this);
}

// ---- commands

void TRulesEditForm::NewGroup() {
    TRuleTreeNode* node = SelectedNode();
    // The new group goes inside a selected group; with any other selection it becomes a top-level
    // one below the root.
    const bool inGroup = node && node->Kind() == nkGroup && node->Group;
    const IGroupPtr group = NewGroupIn(*Rules(), inGroup ? node->Group : nullptr);
    group->SetCaption(QString::number(group->ID()));
    TRuleTreeNode* created = AddGroupNode(inGroup ? node : RootNode(), group);
    SelectNode(created);
    StartEdit(created);
    SetModified(true);
}

void TRulesEditForm::AddRuleTo(TRuleTreeNode* aNode) {
    IRuleItemPtr rule;
    if (aNode->Kind() == nkRulesFolder) {
        rule = aNode->ParentNode()->Process->RuleItems()->NewRuleItem();
    } else {
        rule = Rules()->RuleItems()->NewRuleItem();
        // For the root this group is null, which makes the rule one without a group.
        rule->SetGroup(aNode->Group);
    }
    TRuleTreeNode* created;
    {
        TFillScope fill(fFilling);
        created = AddRuleNode(aNode, rule);
        created->setExpanded(true);
    }
    // Selected after the scope has ended, so that the change signal reaches the form and the
    // details show the new rule.
    SelectNode(created);
    StartEdit(created);
    SetModified(true);
}

void TRulesEditForm::Add() {
    TRuleTreeNode* node = SelectedNode();
    if (!node) {
        AddErrorMsg(QStringLiteral("Ошибка"), QStringLiteral("Необходимо выбрать элемент!"), msmDialog);
        return;
    }
    TRuleTreeNode* parent = node->ParentNode();
    switch (node->Kind()) {
    case nkRoot:
        AddRuleTo(node);
        break;
    case nkGroup:
        if (node->Group) AddRuleTo(node);
        break;
    case nkRulesFolder:
        if (parent && parent->Kind() == nkProcess) AddRuleTo(node);
        break;
    case nkRule: {
        // Adding to a rule means adding a process, and a cancelled picker returns before model or
        // tree is touched.
        if (!node->Rule) return;
        const auto type = PickProcessType(this, std::nullopt);
        if (!type) return;
        TRuleTreeNode* created;
        {
            TFillScope fill(fFilling);
            created = AddNode(node, nkProcess);
            created->Process = node->Rule->Processes()->NewProcess(*type);
            FillProcessNode(created);
        }
        SelectNode(created);
        SetModified(true);
        break;
    }
    case nkCondition: {
        const auto group = AsGroupCondition(node->Condition);
        if (!group) return;
        const TRuleConditionClass* conditionClass = PickConditionClass(this, nullptr);
        if (!conditionClass) return;
        TRuleTreeNode* created;
        {
            TFillScope fill(fFilling);
            created = AddNode(node, nkCondition);
            created->Condition = group->Members()->NewCondition(*conditionClass);
            FillConditionNode(created);
        }
        SelectNode(created);
        SetModified(true);
        break;
    }
    case nkActionsFolder: {
        if (!parent || parent->Kind() != nkProcess) return;
        const std::vector<const TRuleActionClass*> classes = RuleActionClasses().Items();
        TFormListBox picker(this);
        picker.setWindowTitle(QStringLiteral("Новое действие"));
        picker.Prompt()->setText(QStringLiteral("Выберите какого вида действие необходимо выполнять:"));
        for (size_t i = 0; i < classes.size(); ++i) picker.AddItem(classes[i]->Display_cn, static_cast<int>(i));
        if (!picker.Execute()) return;
        if (picker.SelectedIndex() < 0) {
            AddErrorMsg(QStringLiteral("Ошибка"), QStringLiteral("Не выбран вид действия!"), msmDialog);
            return;
        }
        const IRuleActionPtr action = classes[picker.SelectedObject().toInt()]->Create(parent->Process->Actions());
        TRuleTreeNode* created;
        {
            TFillScope fill(fFilling);
            created = AddNode(node, nkAction);
            created->Action = action;
            FillActionNode(created);
        }
        SelectNode(created);
        SetModified(true);
        break;
    }
    default: break;
    }
}

TRuleTreeNode* TRulesEditForm::AddGroupTree(QTreeWidgetItem* aParent, const IGroupPtr& aGroup) {
    TRuleTreeNode* node = AddGroupNode(aParent, aGroup);
    // Follows the contents of the model, so a copied group is shown complete even while a search
    // hides other rules.
    for (const TGroupEntry& entry : GroupContents(*Rules(), aGroup)) {
        if (entry.Group) {
            AddGroupTree(node, entry.Group);
        } else {
            TFillScope fill(fFilling);
            AddRuleNode(node, entry.Rule);
        }
    }
    return node;
}

// Reads the direct children from the tree and not from the model, in the order shown. Each entry
// has either a group or a rule set; an unknown group gives an empty list.
std::vector<TGroupEntry> TRulesEditForm::ShownContents(const IGroupPtr& aGroup) {
    std::vector<TGroupEntry> entries;
    TRuleTreeNode* node = FindGroupNode(aGroup);
    for (int i = 0; node && i < node->childCount(); ++i) {
        const TRuleTreeNode* child = node->Child(i);
        if (child->Kind() == nkRule && child->Rule) entries.push_back({.Group = nullptr, .Rule = child->Rule});
        else if (child->Kind() == nkGroup && child->Group) entries.push_back({.Group = child->Group, .Rule = nullptr});
    }
    return entries;
}

void TRulesEditForm::CloneRule() {
    TRuleTreeNode* node = SelectedNode();
    // The root has no parent and cannot be cloned.
    if (!node || !node->parent()) return;
    TRuleTreeNode* parent = node->ParentNode();
    // The parent may also be the rules folder of a process; then no group is passed on.
    const IGroupPtr parentGroup = parent->Kind() == nkGroup ? parent->Group : nullptr;
    TRuleTreeNode* created = nullptr;
    if (node->Kind() == nkRule && node->Rule) {
        // The qualifier is needed: inside the class the plain name means the command itself, which
        // hides the free function.
        const IRuleItemPtr clone = dunel::CloneRule(node->Rule, parentGroup);
        if (!clone) return;
        TFillScope fill(fFilling);
        created = AddRuleNode(parent, clone);
    } else if (node->Kind() == nkGroup && node->Group) {
        // Only what the tree shows is copied: rules a search hides stay out.
        const IGroupPtr copy =
            CloneGroup(*Rules(), node->Group, parentGroup, [this](const IGroupPtr& aGroup) { return ShownContents(aGroup); });
        created = AddGroupTree(parent, copy);
    }
    if (!created) return;
    SelectNode(created);
    StartEdit(created);
    SetModified(true);
}

void TRulesEditForm::Delete() {
    TRuleTreeNode* node = SelectedNode();
    if (!node) return;
    TRuleTreeNode* parent = node->ParentNode();
    const auto notEmpty = [] {
        AddErrorMsg(QStringLiteral("Ошибка удаления"), QStringLiteral("Удаление возможно только для пустой группы!"), msmBalloon);
    };
    switch (node->Kind()) {
    case nkRoot:
        if (!AskQuestion(kAsk, kConfirm)) return;
        if (node->childCount() > 0) notEmpty();
        return;
    case nkGroup:
        if (!node->Group || !AskQuestion(kAsk, kConfirm)) return;
        if (node->childCount() > 0) {
            notEmpty();
            return;
        }
        node->Group->Delete();
        DeleteNode(node);
        SetModified(true);
        return;
    case nkRule: {
        if (!node->Rule) return;
        // An own reference, because deleting the nodes below would drop the ones they hold while
        // the rule is still needed for the search.
        const IRuleItemPtr rule = node->Rule;
        if (!AskQuestion(QStringLiteral("Удалить правило \"") + rule->DisplayText() + QStringLiteral("\" ?"), kConfirm)) return;
        // Its delete event takes its nodes away.
        rule->Delete();
        // Catches nodes that the delete event did not remove, such as those added without a
        // subscription by FindDuplicates.
        for (TRuleTreeNode* left : RuleNodes(rule)) DeleteNode(left);
        SetModified(true);
        return;
    }
    case nkCondition: {
        if (!AskQuestion(kAsk, kConfirm)) return;
        if (parent && parent->Kind() == nkRule && parent->Rule) {
            parent->Rule->SetCondition(nullptr);
            FillRuleNode(parent);
            // The rule's node itself survives the rebuild, and its child 0 is now the empty
            // condition node, so the selection stays in the same place.
            SelectNode(parent->Child(0));
        } else if (parent && parent->Kind() == nkCondition) {
            if (const auto group = AsGroupCondition(parent->Condition)) group->Members()->Remove(node->Condition);
            DeleteNode(node);
        }
        SetModified(true);
        return;
    }
    case nkProcess:
        if (!parent || parent->Kind() != nkRule || !AskQuestion(kAsk, kConfirm)) return;
        parent->Rule->Processes()->Remove(node->Process);
        DeleteNode(node);
        SetModified(true);
        return;
    case nkAction: {
        // An action lies two levels below its process, with the actions folder between them.
        TRuleTreeNode* process = parent ? parent->ParentNode() : nullptr;
        if (!process || process->Kind() != nkProcess || !AskQuestion(kAsk, kConfirm)) return;
        process->Process->Actions()->Remove(node->Action);
        DeleteNode(node);
        SetModified(true);
        return;
    }
    default: return;
    }
}

void TRulesEditForm::DeleteUnused() {
    // The nodes' own subscriptions do not make a rule used.
    std::vector<TSubscriberRef> watchers;
    for (TRuleTreeNode* node : AllNodes())
        if (node->Watch) watchers.push_back(node->Watch);
    const std::vector<IRuleItemPtr> rules = DeleteUnusedRules(*Rules(), watchers);
    // Nodes without a subscription are not taken away by the delete event.
    for (const IRuleItemPtr& rule : rules)
        for (TRuleTreeNode* left : RuleNodes(rule)) DeleteNode(left);
    const int deleted = static_cast<int>(rules.size());
    if (deleted > 0) SetModified(true);
    AddInfoMsg(QStringLiteral("Удаление неиспользуемых правил"),
               deleted > 0 ? QStringLiteral("Удалено: ") + QString::number(deleted) : QStringLiteral("Нет элементов для удаления"),
               msmBalloon, nullptr, fToolBar);
}

void TRulesEditForm::ChangeConditionType() {
    TRuleTreeNode* node = SelectedNode();
    if (!node || node->Kind() != nkCondition) return;
    TRuleTreeNode* parent = node->ParentNode();
    TRuleTreeNode* ruleNode = NearestOf(parent, nkRule);
    if (!parent || !ruleNode || !ruleNode->Rule) return;
    const IRuleItemPtr rule = ruleNode->Rule;
    const IRuleConditionPtr old = node->Condition;
    const auto group = AsGroupCondition(parent->Condition);
    const bool underRule = parent->Kind() == nkRule;
    // Directly below a rule an empty condition may be given a type. Inside a group there must be
    // an old condition, as its position is the one to be filled.
    if (!underRule && !(group && old)) return;
    const TRuleConditionClass* conditionClass = PickConditionClass(this, old);
    if (!conditionClass) return;
    // Copying the old settings announces a change of the rule, which
    // rebuilds its nodes: no node is used past this point, they are found
    // again by their objects.
    const IRuleConditionPtr condition = dunel::ChangeConditionType(rule, old, *conditionClass);
    if (!condition) return;
    TRuleTreeNode* shown = nullptr;
    for (TRuleTreeNode* n : RuleNodes(rule)) {
        FillRuleNode(n);
        // The iterator starts at the rule's node itself, which IsInside does not count, hence the
        // extra comparison. It stops at the first node after the subtree.
        for (QTreeWidgetItemIterator it(n); *it && (*it == n || IsInside(*it, n)); ++it) {
            auto* c = static_cast<TRuleTreeNode*>(*it);
            if (!shown && c->Kind() == nkCondition && c->Condition == condition) shown = c;
        }
    }
    SelectNode(shown);
    SetModified(true);
}

void TRulesEditForm::ChangeProcessType() {
    TRuleTreeNode* node = SelectedNode();
    if (!node || node->Kind() != nkProcess || !node->Process) return;
    const auto type = PickProcessType(this, node->Process->ProcessType());
    if (!type) return;
    node->Process->SetProcessType(*type);
    FillProcessNode(node);
    RefreshDetails();
    // Stored explicitly, because SetModified returns early when the form is already marked as
    // modified.
    Save();
    SetModified(true);
}

void TRulesEditForm::MoveRule(bool aUp) {
    TRuleTreeNode* node = SelectedNode();
    if (!node || node->Kind() != nkRule || !node->Rule) return;
    QTreeWidgetItem* parent = node->parent();
    const int index = parent->indexOfChild(node);
    const int siblingIndex = index + (aUp ? -1 : 1);
    if (siblingIndex < 0 || siblingIndex >= parent->childCount()) return;
    auto* sibling = static_cast<TRuleTreeNode*>(parent->child(siblingIndex));
    if (sibling->Kind() != nkRule || !sibling->Rule) return;
    // Taking a node out of the tree loses its expanded state, so it is remembered and set again
    // after the insertion.
    const bool expanded = node->isExpanded();
    {
        TFillScope fill(fFilling);
        parent->takeChild(index);
        // The same index works in both directions. Moving down from 1 to 2, the removal shifts the
        // old neighbour to 1 and the node lands behind it; moving up from 2 to 1, the node lands
        // before it.
        parent->insertChild(siblingIndex, node);
        node->setExpanded(expanded);
        fTree->setCurrentItem(node);
    }
    MoveRuleTo(node->Rule, sibling->Rule);
    SetModified(true);
    // The selection was restored inside the scope and went unreported, so the move commands are
    // updated for the new position here.
    EnDis();
}

void TRulesEditForm::MoveUp() { MoveRule(true); }
void TRulesEditForm::MoveDown() { MoveRule(false); }

void TRulesEditForm::ExecuteRule() {
    const IRuleItemPtr rule = SelectedRule();
    // Works from any node inside a rule. With no rule the exception goes to the guard that wraps
    // every connected command.
    if (!rule) throw Exception(QStringLiteral("Для выполнения команды необходимо выбрать правило"));
    rule->Execute();
    QApplication::beep();
}

void TRulesEditForm::ExecuteSelectedAction() {
    TRuleTreeNode* node = SelectedNode();
    if (node && node->Kind() == nkAction && node->Action) node->Action->Execute();
}

void TRulesEditForm::ExecuteAllActions() {
    TRuleTreeNode* process = NearestOf(SelectedNode(), nkProcess);
    if (process && process->Process) process->Process->Actions()->ExecuteAll();
}

void TRulesEditForm::CheckCondition() {
    TRuleTreeNode* node = SelectedNode();
    if (!node || node->Kind() != nkRule || !node->Rule) return;
    Rules()->IncStepIndex();
    if (fOnUpdateIndicators) fOnUpdateIndicators(this);
}

void TRulesEditForm::NewIdentifier() {
    const IRuleItemPtr rule = SelectedRule();
    if (!rule) return;
    // The provider of the rule list hands out the number; the refresh below is needed because the
    // header shows it in brackets.
    rule->SetID(Rules()->RuleItems()->IdentityProvider()->GetID());
    RefreshDetails();
    SetModified(true);
    EnDis();
}

void TRulesEditForm::FindDuplicates() {
    TWaitCursor wait;
    {
        TFillScope fill(fFilling);
        const QSignalBlocker block(fTree);
        fTree->clear();
        BuildGroups();
        const IRuleItemsPtr list = Rules()->RuleItems();
        const auto place = [&](const IRuleItemPtr& aRule) {
            TRuleTreeNode* parent = FindGroupNode(aRule->Group());
            return static_cast<QTreeWidgetItem*>(parent ? parent : RootNode());
        };
        for (const IRuleItemPtr& rule : list->ToArray()) {
            bool first = true;
            // For each rule the later ones with its identifier are searched. With A and B sharing
            // one, A's turn adds both, B's turn finds nothing more, and a rule with a unique
            // identifier adds no node.
            for (IRuleItemPtr next = list->FindNextByID(rule, rule->ID()); next; next = list->FindNextByID(next, rule->ID())) {
                if (first) {
                    AddRuleNode(place(rule), rule);
                    first = false;
                }
                // Passed false, so this node gets no subscription: it does not follow events by
                // itself, and deletion has to remove it explicitly.
                AddRuleNode(place(next), next, false);
            }
        }
        AfterBuild();
    }
    SelectionChanged();
}

// Despite the name, the fields are separated by tabs, with CR LF after each row. Rule 5 "Pump on"
// without condition and group gives 5, the quoted caption and three empty fields. The search
// filter has no influence.
QString TRulesEditForm::ExportCSVText() {
    QString text;
    for (const IRuleItemPtr& rule : Rules()->RuleItems()->ToArray()) {
        const IRuleConditionPtr condition = rule->Condition();
        const IGroupPtr group = rule->Group();
        // A rule without group leaves both group fields empty.
        const QStringList fields{QString::number(rule->ID()), rule->Caption(), condition ? condition->DisplayText() : QString(),
                                 group ? QString::number(group->ID()) : QString(), group ? group->Caption() : QString()};
        QStringList quoted;
        for (const QString& field : fields) quoted << CsvField(field);
        text += quoted.join(u'\t') + QStringLiteral("\r\n");
    }
    return text;
}

void TRulesEditForm::ExportCSV() { QGuiApplication::clipboard()->setText(ExportCSVText()); }

// ---- dragging

bool TRulesEditForm::CanDrop(TRuleTreeNode* aNode, TRuleTreeNode* aTarget) {
    if (!aNode || !aTarget || aNode->Kind() != nkRule || !aNode->Rule) return false;
    const IRuleItemPtr rule = aNode->Rule;
    // The root has no group, so it takes only rules that are in one; dropping a rule on the group
    // it already belongs to is refused as well.
    if (aTarget->Kind() == nkRoot || (aTarget->Kind() == nkGroup && aTarget->Group)) return aTarget->Group != rule->Group();
    if (aTarget->Kind() == nkRulesFolder && aTarget->ParentNode() && aTarget->ParentNode()->Kind() == nkProcess)
        return CanMoveRuleInto(rule, aTarget->ParentNode()->Process->RuleItems());
    return false;
}

void TRulesEditForm::DropNode(TRuleTreeNode* aNode, TRuleTreeNode* aTarget) {
    if (!CanDrop(aNode, aTarget)) return;
    // Keeps the rule after its node, which holds a reference too, has been deleted.
    const IRuleItemPtr rule = aNode->Rule;
    if (aTarget->Kind() == nkRulesFolder) {
        TRuleTreeNode* process = aTarget->ParentNode();
        MoveRuleInto(rule, process->Process->RuleItems());
        DeleteNode(aNode);
        // Rebuilding the process shows the rule in its new place, but also destroys the folder
        // node that was the target, so that pointer must not be used after this.
        FillProcessNode(process);
    } else {
        MoveRuleToGroup(*Rules(), rule, aTarget->Group);
        DeleteNode(aNode);
        TRuleTreeNode* created;
        {
            TFillScope fill(fFilling);
            created = AddRuleNode(aTarget, rule);
        }
        SelectNode(created);
    }
    SetModified(true);
}

// ---- the picker and the layout

void TRulesEditForm::ShowSelectBar() { fSelectBar->show(); }

void TRulesEditForm::SetDesktopXMLNode(const ILyxXmlNodePtr& aValue) {
    fDesktopXMLNode = aValue;
    DesktopLoad();
}

namespace {
ILyxXmlNodePtr ChildOf(const ILyxXmlNodePtr& aNode, const QString& aName) {
    if (ILyxXmlNodePtr child = aNode->ChildNodes()->FindByNodeName(aName)) return child;
    // A missing child is created, so the first start with empty settings needs no special case;
    // the readers test for the attributes instead.
    return aNode->AddElement(aName);
}
} // namespace

void TRulesEditForm::DesktopLoad() {
    if (!fDesktopXMLNode) return;
    LoadFormPlacement(this, ChildOf(fDesktopXMLNode, QStringLiteral("form")));
    const ILyxXmlNodePtr rules = ChildOf(fDesktopXMLNode, QStringLiteral("rules"));
    if (rules->HasAttribute(QStringLiteral("width")) && width() > 0) {
        // The placement is loaded before this, so the width is the restored one. A stored 300 in a
        // window 1000 wide gives a share of 0.3, which later resizing preserves.
        fTreeShare = rules->GetAttrInt(QStringLiteral("width")) / static_cast<double>(width());
        ApplyTreeShare();
    }
    const ILyxXmlNodePtr depends = ChildOf(fDesktopXMLNode, QStringLiteral("depends"));
    if (depends->HasAttribute(QStringLiteral("height"))) fDependsGroup->SetExpandedSize(depends->GetAttrInt(QStringLiteral("height")));
    if (depends->HasAttribute(QStringLiteral("autoExec")))
        fAutoExec->setChecked(depends->GetAttrs(QStringLiteral("autoExec")) == QStringLiteral("1"));
}

void TRulesEditForm::DesktopSave() {
    if (!fDesktopXMLNode) return;
    SaveFormPlacement(this, ChildOf(fDesktopXMLNode, QStringLiteral("form")));
    ChildOf(fDesktopXMLNode, QStringLiteral("rules"))->SetAttrInt(QStringLiteral("width"), fTreePanel->width());
    const ILyxXmlNodePtr depends = ChildOf(fDesktopXMLNode, QStringLiteral("depends"));
    // A collapsed group stores the size it would have when open, not its present height, so the
    // next session can expand it properly.
    depends->SetAttrInt(QStringLiteral("height"), fDependsGroup->Expanded() ? fDependsGroup->height() : fDependsGroup->ExpandedSize());
    depends->SetAttrs(QStringLiteral("autoExec"), fAutoExec->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

void TRulesEditForm::ApplyTreeShare() {
    // The upper limit leaves room for the details but does not fall below the lower one, which
    // std::clamp requires. A form 1000 wide with a share of 0.3 gives the tree 300; at 380 both
    // limits are 100.
    const int most = std::max(kMinTreeWidth, width() - kMinDetailsWidth);
    const int tree = std::clamp(static_cast<int>(std::lround(fTreeShare * width())), kMinTreeWidth, most);
    if (tree == fTreePanel->width()) return;
    // Tells eventFilter that this resize comes from the form; otherwise a width forced by the
    // limits would replace the share the user chose.
    fPlacingTree = true;
    fTreePanel->resize(tree, fTreePanel->height());
    fPlacingTree = false;
}

void TRulesEditForm::resizeEvent(QResizeEvent* aEvent) {
    QDialog::resizeEvent(aEvent);
    ApplyTreeShare();
}

bool TRulesEditForm::eventFilter(QObject* aWatched, QEvent* aEvent) {
    // The splitter moved by the user sets the share the tree keeps.
    if (aWatched == fTreePanel && aEvent->type() == QEvent::Resize && !fPlacingTree && isVisible() && width() > 0) {
        const auto* resized = static_cast<QResizeEvent*>(aEvent);
        // Only a real change of width counts: a panel dragged to 250 in a form 1000 wide sets the
        // share to 0.25. Height changes and the first layout leave it alone.
        if (resized->oldSize().isValid() && resized->oldSize().width() != resized->size().width())
            fTreeShare = resized->size().width() / static_cast<double>(width());
    }
    return QDialog::eventFilter(aWatched, aEvent);
}

void TRulesEditForm::changeEvent(QEvent* aEvent) {
    QDialog::changeEvent(aEvent);
    // Settings are stored whenever the window stops being the active one, guarded because this
    // runs inside event delivery.
    if (aEvent->type() == QEvent::ActivationChange && !isActiveWindow()) RunGuarded([this] { DesktopSave(); });
}

bool SelectRuleItem(TInterfaceContainer& aInterfaceContainer, IRuleItemPtr& aRule) {
    TRulesEditForm form(QApplication::activeWindow(), &aInterfaceContainer);
    // The tree must be loaded before the present rule can be selected, as the selection looks for
    // its nodes.
    form.Load();
    form.SetSelectedRule(aRule);
    form.ShowSelectBar();
    if (ExecModal(form) != mrOk) return false;
    // Written only on confirmation; null is then a valid answer and means that no rule is wanted.
    aRule = form.SelectedRule();
    return true;
}

namespace {
class TRulesEditorSelector : public IRuleItemSelector, public TInterfacedObject {
public:
    bool SelectRuleItem(TInterfaceContainer& aInterfaceContainer, IRuleItemPtr& aRule) override {
        // The qualifier calls the free function above; the plain name would call this method again
        // without end.
        return dunel::SelectRuleItem(aInterfaceContainer, aRule);
    }
};

// The tab's parameter and sensor pickers for the settings of conditions and actions.
class TRulesTabObjectSelector : public IRuleTabObjectSelector, public TInterfacedObject {
public:
    bool Select(TInterfaceContainer& aInterfaceContainer, std::shared_ptr<IParameter>& aObject) override {
        return ExecuteParameterSelect(aObject, Get<IParametersList>(aInterfaceContainer));
    }
    bool Select(TInterfaceContainer& aInterfaceContainer, std::shared_ptr<ISensor>& aObject) override {
        return ExecuteSensorSelect(aObject, Get<ISensorsList>(aInterfaceContainer));
    }
};

// The question of an action list before its actions write to the controller.
class TRulesActionConfirmation : public IRuleActionConfirmation, public TInterfacedObject {
public:
    bool Confirm(const QString& aText) override { return AskYesNo(aText, kConfirm); }
};
} // namespace

void RegisterRulesEditor() {
    Reg<IRuleItemSelector>(GlobalInterfaceContainer(), std::make_shared<TRulesEditorSelector>());
    Reg<IRuleTabObjectSelector>(GlobalInterfaceContainer(), std::make_shared<TRulesTabObjectSelector>());
    Reg<IRuleActionConfirmation>(GlobalInterfaceContainer(), std::make_shared<TRulesActionConfirmation>());
}

void UnregisterRulesEditor() {
    // Removed in the reverse order of registration.
    Unreg<IRuleActionConfirmation>(GlobalInterfaceContainer());
    Unreg<IRuleTabObjectSelector>(GlobalInterfaceContainer());
    Unreg<IRuleItemSelector>(GlobalInterfaceContainer());
}

} // namespace dunel

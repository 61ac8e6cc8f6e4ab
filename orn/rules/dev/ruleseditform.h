#pragma once
// The rules editor: a tab's rule set as a tree of groups, rules,
// conditions, processes and actions, with the commands that change it and
// the property panel for the selected condition, action or action list. It
// edits the live rule set: every change takes effect at once, and the first
// change also writes the set into its XML element and marks the tab's
// firmware package modified. It also serves as the rule picker
// (SelectRuleItem), which the rule condition's dialog reaches through the
// IRuleItemSelector that RegisterRulesEditor puts in the global registry.
//
//   TRulesEditForm form(owner, &tab.Registry());
//   form.Load();
//   form.show();
//
// The tab's registry holds the rule set (IRules) and, optionally, the
// firmware flag (IFirmwareModified); the media library and module constants
// are looked up there by the property panel.
//
// Threads: the form and its tree live on the main thread. Rules announce
// result changes in whichever thread executes them; those events reach the
// form through queued calls (dropped once the form is gone), so no control
// is touched off the main thread. Events published on the main thread are
// handled at once.

#include "orn/rules/ruleedits.h"
#include "orn/rules/ruleinterfaces.h"

#include "customprops/interfaces.h"
#include "foundation/ui/developeditform.h"
#include "generics/events/events.h"

#include <QDialog>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QGroupBox;
class QIcon;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QToolBar;
class QToolButton;

namespace dunel {

class ICustomXMLPropertiesManager;
class IMediaLib;
class IModConsts;
class TInterfaceContainer;
class TLyxGroupControl;

// The kinds of nodes of the tree.
enum class TRuleNodeKind { nkRoot, nkGroup, nkRule, nkCondition, nkProcess, nkAction, nkActionsFolder, nkRulesFolder };
using enum TRuleNodeKind;

// The numbers of the tree's pictures.
namespace ruleicons {
constexpr int kGroup = 1;
constexpr int kRuleUnchecked = 4, kRuleTrue = 5, kRuleFalse = 6;
constexpr int kConditionUnknown = 7, kConditionError = 8, kConditionFalse = 9, kConditionTrue = 10;
constexpr int kProcessEnter = 11, kProcessThen = 12, kProcessExit = 13, kProcessElse = 14;
constexpr int kAction = 15, kActionsFolder = 16, kRulesFolder = 17;
constexpr int kCount = 18;
} // namespace ruleicons

// One node: its kind, its picture and the object it shows (none for the
// root and the folders, and for the condition node of a rule without one).
class TRuleTreeNode : public QTreeWidgetItem {
public:
    explicit TRuleTreeNode(TRuleNodeKind aKind) : fKind(aKind) {}

    TRuleNodeKind Kind() const { return fKind; }
    int ImageIndex() const { return fImageIndex; }
    void SetImageIndex(int aValue);
    TRuleTreeNode* ParentNode() const { return static_cast<TRuleTreeNode*>(parent()); }
    TRuleTreeNode* Child(int aIndex) const { return static_cast<TRuleTreeNode*>(child(aIndex)); }
    // Whether the node shows an object.
    bool HasObject() const;

    IGroupPtr Group;
    IRuleItemPtr Rule;
    IRuleConditionPtr Condition;
    IRuleItemProcessPtr Process;
    IRuleActionPtr Action;
    // A rule node's subscription to its rule's events lives while this
    // token does, so deleting the node ends it without touching the source.
    std::shared_ptr<int> Watch;

private:
    TRuleNodeKind fKind;
    int fImageIndex = -1;
};

class IRulesEditForm : public IDevelopEditForm {
public:
    virtual void Load() = 0;
};

class TRulesEditForm : public QDialog, public IRulesEditForm {
public:
    using TNotifyEvent = std::function<void(QObject* aSender)>;

    // The tree's share of the form's width until the splitter is moved.
    static constexpr double kDefaultTreeShare = 0.45;

    // Raises "TRulesEditForm: InterfaceContainer not assigned!" without a
    // registry. The registry outlives the form.
    TRulesEditForm(QWidget* aOwner, TInterfaceContainer* aInterfaceContainer);
    ~TRulesEditForm() override;

    // IDevelopEditForm
    QWidget* GetForm() override { return this; }
    void Show() override { show(); }
    void Hide() override { hide(); }
    ILyxXmlNodePtr GetDesktopXMLNode() override { return fDesktopXMLNode; }
    // Also loads the layout from the node.
    void SetDesktopXMLNode(const ILyxXmlNodePtr& aValue) override;
    void DesktopLoad() override;
    void DesktopSave() override;
    // Rebuilds the tree from the rule set.
    void Load() override;

    // The rule set rewrites its XML element.
    void Save();
    // Empties the tree.
    void Clear();
    TInterfaceContainer& ic();
    IRulesPtr Rules();
    std::shared_ptr<IMediaLib> MediaLib();
    std::shared_ptr<IModConsts> ModConsts();

    bool Modified() const { return fModified; }
    void SetModified(bool aValue);
    // The nearest rule of the selected node (itself or an ancestor).
    IRuleItemPtr SelectedRule();
    // None clears the selection; otherwise every node showing the rule is
    // made visible and selected in tree order (the last one stays).
    void SetSelectedRule(const IRuleItemPtr& aValue);
    TRuleTreeNode* GetSelectedRuleNode();
    TRuleTreeNode* SelectedNode() const;
    // Updates the commands' states.
    void EnDis();

    void SetOnModified(TNotifyEvent aValue) { fOnModified = std::move(aValue); }
    void SetOnSelect(TNotifyEvent aValue) { fOnSelect = std::move(aValue); }
    void SetOnUpdateIndicators(TNotifyEvent aValue) { fOnUpdateIndicators = std::move(aValue); }

    // The commands, as their actions run them.
    void NewGroup();
    void Add();
    void CloneRule();
    void Delete();
    void DeleteUnused();
    void ChangeConditionType();
    void ChangeProcessType();
    void MoveUp();
    void MoveDown();
    void ExecuteRule();
    void ExecuteSelectedAction();
    void ExecuteAllActions();
    void CheckCondition();
    void NewIdentifier();
    void FindDuplicates();
    void ExportCSV();
    // The text ExportCSV puts on the clipboard.
    QString ExportCSVText();
    // What dropping aNode onto aTarget does (nothing for a drop that is not allowed).
    void DropNode(TRuleTreeNode* aNode, TRuleTreeNode* aTarget);
    bool CanDrop(TRuleTreeNode* aNode, TRuleTreeNode* aTarget);

    // Shows the bar of the rule picker ("Выбрать", "Отменить", "Сбросить").
    void ShowSelectBar();

    // The controls, for hosts and tests.
    QTreeWidget* Tree() const;
    TRuleTreeNode* RootNode() const;
    QAction* Action(const char* aName) const;
    QLineEdit* SearchEdit() const { return fSearch; }
    QLabel* HeaderLabel() const { return fHeader; }
    QGroupBox* ParamsBox() const { return fParamsBox; }
    QWidget* ParamsPanel() const { return fParamsPanel; }
    QListWidget* DependsList() const { return fDepends; }
    QCheckBox* AutoExecCheck() const { return fAutoExec; }
    TLyxGroupControl* DependsGroup() const { return fDependsGroup; }
    QLabel* SelectedRuleLabel() const { return fSelectedLabel; }
    QWidget* SelectBar() const { return fSelectBar; }
    QWidget* TreePanel() const { return fTreePanel; }
    QMenu* PopupMenu() const { return fPopup; }
    QToolButton* ChangeTypeButton() const { return fChangeTypeButton; }
    QWidget* ActionsRow() const { return fActionsRow; }
    // The picture of a node kind's icon number.
    static QIcon NodeIcon(int aImageIndex);
    // The colour an icon number is drawn with.
    static QColor NodeIconColor(int aImageIndex);

protected:
    void changeEvent(QEvent* aEvent) override;
    void resizeEvent(QResizeEvent* aEvent) override;
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    class TTree;
    void CreateControls();
    void CreateActions();
    QAction* NewAction(const char* aName, const QString& aCaption, void (TRulesEditForm::*aCommand)());

    // Building the tree.
    TRuleTreeNode* AddNode(QTreeWidgetItem* aParent, TRuleNodeKind aKind, int aIndex = -1);
    TRuleTreeNode* AddGroupNode(QTreeWidgetItem* aParent, const IGroupPtr& aGroup);
    void AddGroupNodes(QTreeWidgetItem* aParent, const IGroupsPtr& aGroups);
    TRuleTreeNode* FindGroupNode(const IGroupPtr& aGroup);
    TRuleTreeNode* AddRuleNode(QTreeWidgetItem* aParent, const IRuleItemPtr& aRule, bool aWatch = true, int aIndex = -1);
    void WatchRule(TRuleTreeNode* aNode);
    void FillRuleNode(TRuleTreeNode* aNode);
    void FillConditionNode(TRuleTreeNode* aNode);
    void FillProcessNode(TRuleTreeNode* aNode);
    void FillActionNode(TRuleTreeNode* aNode);
    void RemoveChildren(QTreeWidgetItem* aNode);
    void DeleteNode(QTreeWidgetItem* aNode);
    void BuildGroups();
    void AfterBuild();
    QList<TRuleTreeNode*> AllNodes() const;
    QList<TRuleTreeNode*> RuleNodes(const IRuleItemPtr& aRule) const;
    void SelectNode(QTreeWidgetItem* aNode);
    void StartEdit(QTreeWidgetItem* aNode);

    // What the selection shows.
    void SelectionChanged();
    void RefreshDetails();
    void ShowParams(const ICustomXMLPropertiesPtr& aProps);
    void FillDepends(const IRuleItemPtr& aRule);
    void DependSelected();
    void RunDepend(QListWidgetItem* aItem);
    static TRuleTreeNode* NearestOf(TRuleTreeNode* aNode, TRuleNodeKind aKind);
    void SetHeader(const QString& aText) const;

    // Events of the rule set and of shown rules.
    void RulesEvent(int32_t aCode);
    void RuleEvent(const IRuleItemPtr& aRule, int32_t aCode);
    void NodeEdited(QTreeWidgetItem* aItem);

    // Commands' parts.
    // The node of aGroup with the nodes of its sub-groups and rules.
    TRuleTreeNode* AddGroupTree(QTreeWidgetItem* aParent, const IGroupPtr& aGroup);
    // What the node of aGroup shows: its group and rule nodes in order.
    std::vector<TGroupEntry> ShownContents(const IGroupPtr& aGroup);
    void AddRuleTo(TRuleTreeNode* aNode);
    void MoveRule(bool aUp);
    // The tree panel takes its share of the form's width.
    void ApplyTreeShare();

    TInterfaceContainer* fic;
    ILyxXmlNodePtr fDesktopXMLNode;
    std::shared_ptr<ICustomXMLPropertiesManager> fPropMan;
    TNotifyEvent fOnModified;
    bool fModified = false;
    TNotifyEvent fOnSelect;
    TNotifyEvent fOnUpdateIndicators;

    // Lives as long as the form: queued calls and the rule set's
    // subscription end with it.
    std::shared_ptr<int> fAlive = std::make_shared<int>(0);
    std::weak_ptr<IRules> fSubscribedRules;
    ICustomXMLPropertiesPtr fShownProps;
    int fFilling = 0;
    bool fRunningDepend = false;
    // The actions of the entries of the dependents list, by row.
    std::vector<std::shared_ptr<ISubscriberAction>> fDependActions;

    QToolBar* fToolBar = nullptr;
    QWidget* fTreePanel = nullptr;
    QLineEdit* fSearch = nullptr;
    TTree* fTree = nullptr;
    QLabel* fHeader = nullptr;
    QWidget* fAddRow = nullptr;
    QToolButton* fAddButton = nullptr;
    QToolButton* fChangeTypeButton = nullptr;
    QWidget* fActionsRow = nullptr;
    QGroupBox* fParamsBox = nullptr;
    QWidget* fParamsPanel = nullptr;
    TLyxGroupControl* fDependsGroup = nullptr;
    QListWidget* fDepends = nullptr;
    QCheckBox* fAutoExec = nullptr;
    QWidget* fSelectBar = nullptr;
    QLabel* fSelectedLabel = nullptr;
    QMenu* fPopup = nullptr;
    // The tree's share of the form's width: kept when the form is resized,
    // set by the splitter and by the desktop's tree width.
    double fTreeShare = kDefaultTreeShare;
    bool fPlacingTree = false;
};

// The rule picker: shows the editor modally with the rule aRule selected.
// "Выбрать" answers true with the chosen rule (none when no rule node is
// selected) in aRule; "Сбросить" answers true with none; "Отменить" and Esc
// answer false and leave aRule alone. Edits made meanwhile stay.
bool SelectRuleItem(TInterfaceContainer& aInterfaceContainer, IRuleItemPtr& aRule);

// Puts into the global registry what the settings of rules ask the user
// through: the rule picker (the rule condition's dialog), the tab's
// parameter and sensor pickers, and the Yes/No question before an action
// list writes to the controller. UnregisterRulesEditor takes them out
// again. Main thread.
void RegisterRulesEditor();
void UnregisterRulesEditor();

} // namespace dunel

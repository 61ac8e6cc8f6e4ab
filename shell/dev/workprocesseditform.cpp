/*
 * Shows the work processes of a registry and their sensor reads as a tree, and edits the selected
 * one in a group of fields beside it. The root is level 0, processes are level 1 and reads level
 * 2; many methods choose what to do by that level. SetIc subscribes to the process list, whose
 * change and clear events rebuild or empty the tree, and it must come before Load, which needs the
 * registry. Selecting a node copies its values into the fields, and the model gets them back only
 * through the save commands. Nodes refer to model objects weakly, so each use locks the reference
 * and copes with null.
 */
#include "shell/dev/workprocesseditform.h"

#include "orn/model/sensorintf.h"
#include "orn/model/tabstate.h"

#include "controls/align.h"
#include "controls/formmsg.h"
#include "controls/msghintwindow.h"
#include "controls/gfxsplitter.h"
#include "controls/selectdialogs.h"
#include "foundation/exceptions.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/interfacecontainer.h"
#include "foundation/mainthread.h"
#include "foundation/ui/guard.h"
#include "generics/collections/registrylookup.h"
#include "generics/events/eventtypes.h"

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSignalBlocker>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace dunel {

namespace {

const QString kFormCaption = QStringLiteral("Рабочий процесс");
const QString kRootCaption = QStringLiteral("Потоки данных");
const QString kProcessCaption = QStringLiteral("Поток ");
const QString kNoSensor = QStringLiteral("< нет >");
const QString kConfirm = QStringLiteral("Подтверждение");
const QString kAskProcesses = QStringLiteral("Удалить выбранные потоки: ");
const QString kAskReads = QStringLiteral("Удалить выбранные датчики: ");
const QString kBadPeriod =
    QStringLiteral("Интервал опроса должен быть целым числом миллисекунд не меньше 1, введено: \"%s\"");
const QString kBadStep = QStringLiteral("Кратность опроса должна быть целым числом не меньше 0, введено: \"%s\"");

// The width of the period and step edits, and of the tree panel.
constexpr int kNumberEditWidth = 90;
constexpr int kTreePanelWidth = 240;

// The whole number typed into aEdit, at least aMin; otherwise the edit
// takes the focus with its text selected and aMessage (with the text) is
// raised, so the caller changes nothing.
int32_t EditNumber(QLineEdit* aEdit, int32_t aMin, const QString& aMessage) {
    int32_t value = 0;
    // Blanks around the number are accepted: " 5 " gives 5. With aMin 1 the text "0" parses but is
    // refused, the same way as "abc".
    if (TryStrToInt(aEdit->text().trimmed(), value) && value >= aMin) return value;
    aEdit->setFocus();
    aEdit->selectAll();
    throw EConvertError(Format(aMessage, {aEdit->text()}));
}

// A read may have no sensor, either because none was chosen yet or because the sensor is gone;
// both show as the "none" caption.
QString SensorCaption(const ISensorPtr& aSensor) { return aSensor ? aSensor->Name() : kNoSensor; }

// A row of buttons for aActions at the right of the row.
QWidget* ActionButtons(QWidget* aParent, const char* aName, std::initializer_list<QAction*> aActions) {
    auto* panel = new QWidget(aParent);
    panel->setObjectName(QString::fromLatin1(aName));
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    for (QAction* action : aActions) {
        auto* button = new QToolButton(panel);
        // The button takes its text, tooltip and enabled state from the action and triggers it
        // when clicked, so no separate connection is needed.
        button->setDefaultAction(action);
        button->setMinimumWidth(kNumberEditWidth);
        row->addWidget(button);
    }
    return panel;
}

// The cast is unchecked. It holds because the tree is filled through AddRootNode, AddProcessNode
// and AddSensorReadNode, which create TWorkProcessNode items; null stays null.
TWorkProcessNode* AsNode(QTreeWidgetItem* aItem) { return static_cast<TWorkProcessNode*>(aItem); }

} // namespace

// ---- TWorkProcessNode

int TWorkProcessNode::Level() const {
    // Counts the ancestors: a read has its process and the root above it, so it gives 2. A node
    // not yet put into the tree has no parent and gives 0.
    int level = 0;
    for (const QTreeWidgetItem* p = parent(); p; p = p->parent()) ++level;
    return level;
}

void TWorkProcessNode::SetImageIndex(int aValue) {
    // The index and the icon are set together so that they can't disagree.
    fImageIndex = aValue;
    setIcon(0, TWorkProcessEditForm::NodeIcon(aValue));
}

// ---- creation

TWorkProcessEditForm::TWorkProcessEditForm(QWidget* aOwner) : QDialog(aOwner) {
    setObjectName(QStringLiteral("WorkProcessEditForm"));
    setWindowTitle(kFormCaption);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    // The order matters: CreateControls looks the actions up by name, and HideGroups and
    // UpdateActions need the groups and the tree. The tree is still empty here, so adding a sensor
    // and deleting start out disabled.
    CreateActions();
    CreateControls();
    HideGroups();
    UpdateActions();
    resize(720, 420);
}

TWorkProcessEditForm::~TWorkProcessEditForm() {
    Unsubscribe();
    // Expires the weak tokens held by the registry's destroy handler and by calls still queued for
    // the main thread, so that they no longer reach this form.
    fAlive.reset();
    // Clearing the tree would otherwise report a changed current item and run TreeChanged while
    // the form is being torn down.
    const QSignalBlocker blocker(fTree);
    fTree->clear();
}

QAction* TWorkProcessEditForm::NewAction(const char* aName, const QString& aCaption,
                                         void (TWorkProcessEditForm::*aCommand)()) {
    auto* action = new QAction(aCaption, this);
    // The object name is the key by which Action() finds the action later, and the form must be
    // its direct parent for that search to succeed.
    action->setObjectName(QString::fromLatin1(aName));
    connect(action, &QAction::triggered, this, Guarded([this, aCommand](bool) { (this->*aCommand)(); }));
    return action;
}

void TWorkProcessEditForm::CreateActions() {
    NewAction("aThreadAdd", QStringLiteral("Добавить поток"), &TWorkProcessEditForm::ThreadAdd)
        ->setToolTip(QStringLiteral("Добавить поток"));
    NewAction("aSensorAdd", QStringLiteral("Добавить датчик"), &TWorkProcessEditForm::SensorAdd);
    NewAction("aDelete", QStringLiteral("Удалить"), &TWorkProcessEditForm::Delete);
    QAction* select =
        NewAction("aSelectSensor", QStringLiteral("Выбрать датчик..."), &TWorkProcessEditForm::SelectSensor);
    select->setToolTip(QStringLiteral("Выбрать датчик"));
    // A button shows the caption whole, with its dots.
    select->setIconText(select->text());
    NewAction("aSensorReadSave", QStringLiteral("Сохранить"), &TWorkProcessEditForm::SensorReadSave);
    NewAction("aSensorReadCancel", QStringLiteral("Отменить"), &TWorkProcessEditForm::SensorReadCancel);
    NewAction("aWorkProcessSave", QStringLiteral("Сохранить"), &TWorkProcessEditForm::WorkProcessSave);
    NewAction("aWorkProcessCancel", QStringLiteral("Отменить"), &TWorkProcessEditForm::WorkProcessCancel);
}

QAction* TWorkProcessEditForm::Action(const char* aName) const {
    // The name must match one given in CreateActions. An unknown name yields null, and the callers
    // use the result straight away.
    return findChild<QAction*>(QString::fromLatin1(aName), Qt::FindDirectChildrenOnly);
}

void TWorkProcessEditForm::CreateControls() {
    fPopup = new QMenu(this);
    fPopup->setObjectName(QStringLiteral("PopupMenu1"));
    fPopup->addAction(Action("aThreadAdd"));
    fPopup->addAction(Action("aSensorAdd"));
    fPopup->addSeparator();
    fPopup->addAction(Action("aDelete"));

    fToolBar = new QToolBar(this);
    fToolBar->setObjectName(QStringLiteral("TopToolbarPanel"));
    fToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // These are the same action objects as in the popup menu, so one setEnabled in UpdateActions
    // changes both places.
    for (const char* name : {"aThreadAdd", "aSensorAdd", "aDelete"}) fToolBar->addAction(Action(name));
    SetAlign(fToolBar, alTop);

    auto* main = new QWidget(this);
    main->setObjectName(QStringLiteral("MainPanel"));
    SetAlign(main, alClient);

    // The tree on the left.
    fProcessesPanel = new QWidget(main);
    fProcessesPanel->setObjectName(QStringLiteral("WorkProcessesPanel"));
    fProcessesPanel->resize(kTreePanelWidth, 100);
    SetAlign(fProcessesPanel, alLeft);
    auto* list = new QGroupBox(QStringLiteral(" Список "), fProcessesPanel);
    list->setObjectName(QStringLiteral("WorkProcessesGroup"));
    SetAlign(list, alClient);
    SetAlignMargins(list, QMargins(4, 2, 0, 4));
    fTree = new QTreeWidget(list);
    fTree->setObjectName(QStringLiteral("tv"));
    fTree->setHeaderHidden(true);
    fTree->setColumnCount(1);
    // Several nodes can be selected, which Delete makes use of. The other commands and the fields
    // on the right go by the current item alone.
    fTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // With this policy Qt emits customContextMenuRequested, which is connected below to open the
    // popup menu.
    fTree->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(4, 4, 4, 4);
    listLayout->addWidget(fTree);

    auto* splitter = new TGfxSplitter(main);
    splitter->setObjectName(QStringLiteral("Splitter1"));
    splitter->resize(5, 100);
    SetAlign(splitter, alLeft);

    // The settings of the selected process or read on the right.
    auto* settings = new QWidget(main);
    settings->setObjectName(QStringLiteral("SensorPanel"));
    SetAlign(settings, alClient);

    fThreadGroup = new QGroupBox(QStringLiteral(" Параметры потока "), settings);
    fThreadGroup->setObjectName(QStringLiteral("gbThread"));
    fPeriodLabel = new QLabel(QStringLiteral("Интервал опроса (в мс):"), fThreadGroup);
    fPeriodLabel->setObjectName(QStringLiteral("Label3"));
    fReadPeriod = new QLineEdit(QStringLiteral("1000"), fThreadGroup);
    fReadPeriod->setObjectName(QStringLiteral("edReadPeriod"));
    fReadPeriod->setFixedWidth(kNumberEditWidth);
    auto* thread = new QGridLayout(fThreadGroup);
    thread->addWidget(fPeriodLabel, 0, 0);
    thread->addWidget(fReadPeriod, 0, 1);
    thread->addWidget(ActionButtons(fThreadGroup, "Panel2", {Action("aWorkProcessSave"), Action("aWorkProcessCancel")}),
                      1, 0, 1, 3);
    SetAlign(fThreadGroup, alTop);
    SetAlignMargins(fThreadGroup, QMargins(0, 2, 4, 2));

    fSensorGroup = new QGroupBox(QStringLiteral(" Параметры опроса "), settings);
    fSensorGroup->setObjectName(QStringLiteral("SensorRecGroup"));
    fSensorLabel = new QLabel(QStringLiteral("Датчик:"), fSensorGroup);
    fSensorLabel->setObjectName(QStringLiteral("Label1"));
    // The sensor is chosen through the picker only.
    fSensor = new QLineEdit(QStringLiteral("..."), fSensorGroup);
    fSensor->setObjectName(QStringLiteral("edSensor"));
    // Typing here would have no effect on fChangedReadSensor, which is what SensorReadSave stores.
    fSensor->setReadOnly(true);
    fSelectSensor = new QToolButton(fSensorGroup);
    fSelectSensor->setObjectName(QStringLiteral("btnSelectSensor"));
    fSelectSensor->setDefaultAction(Action("aSelectSensor"));
    fStepLabel = new QLabel(QStringLiteral("Кратность опроса:"), fSensorGroup);
    fStepLabel->setObjectName(QStringLiteral("LabelCheckIntervalCount"));
    fReadOnStep = new QLineEdit(QStringLiteral("1"), fSensorGroup);
    fReadOnStep->setObjectName(QStringLiteral("edReadOnStep"));
    fReadOnStep->setFixedWidth(kNumberEditWidth);
    fReadPeriodically = new QCheckBox(QStringLiteral("Периодический опрос"), fSensorGroup);
    fReadPeriodically->setObjectName(QStringLiteral("chbReadPerodically"));
    fReadOnStart = new QCheckBox(QStringLiteral("Опросить при запуске потока"), fSensorGroup);
    fReadOnStart->setObjectName(QStringLiteral("chbReadOnStart"));
    auto* sensorRow = new QHBoxLayout;
    sensorRow->addWidget(fSensor, 1);
    sensorRow->addWidget(fSelectSensor);
    auto* sensor = new QGridLayout(fSensorGroup);
    sensor->addWidget(fSensorLabel, 0, 0);
    sensor->addLayout(sensorRow, 0, 1, 1, 2);
    sensor->addWidget(fStepLabel, 1, 0);
    sensor->addWidget(fReadOnStep, 1, 1);
    sensor->addWidget(fReadPeriodically, 2, 1, 1, 2);
    sensor->addWidget(fReadOnStart, 3, 1, 1, 2);
    sensor->addWidget(ActionButtons(fSensorGroup, "Panel1", {Action("aSensorReadSave"), Action("aSensorReadCancel")}),
                      4, 0, 1, 3);
    SetAlign(fSensorGroup, alTop);
    SetAlignMargins(fSensorGroup, QMargins(0, 2, 4, 2));

    // The fields of both groups start at one line: their label columns are
    // as wide as the widest label of either.
    const int labels = std::max({fPeriodLabel->sizeHint().width(), fSensorLabel->sizeHint().width(),
                                 fStepLabel->sizeHint().width()});
    for (QGridLayout* grid : {thread, sensor}) {
        grid->setColumnMinimumWidth(0, labels);
        // The third column takes the spare width, so the number edits stay next to their labels.
        // The sensor row spans that column too and therefore grows with the window.
        grid->setColumnStretch(2, 1);
    }

    // This connection drives the right side of the form. Code that rebuilds the tree blocks the
    // tree's signals and must refresh the groups and actions itself.
    connect(fTree, &QTreeWidget::currentItemChanged, this,
            Guarded([this](QTreeWidgetItem*, QTreeWidgetItem*) { TreeChanged(); }));
    connect(fTree, &QTreeWidget::itemCollapsed, this, Guarded([this](QTreeWidgetItem* aItem) {
                // Only the nodes below the root fold.
                if (!aItem->parent()) fTree->expandItem(aItem);
            }));
    // The position arrives in the coordinates of the tree's viewport, not of the tree widget, so
    // it is the viewport that maps it to the screen.
    connect(fTree, &QWidget::customContextMenuRequested, this,
            Guarded([this](const QPoint& aPos) { fPopup->popup(fTree->viewport()->mapToGlobal(aPos)); }));
}

// ---- the registry

void TWorkProcessEditForm::SetIc(TInterfaceContainer* aValue) {
    // Leaves the former process list before taking another registry. A null aValue just detaches
    // the form.
    Unsubscribe();
    fic = aValue;
    if (!fic) return;
    // The handlers below can outlive the form, so they hold a weak token and not a shared one,
    // which would keep fAlive from expiring.
    const std::weak_ptr<const void> alive = fAlive;
    // The handler captures the registry it was added to, so that RegistryDestroyed can tell the
    // current registry from one the form has since left.
    fic->OnDestroyAdd([this, alive, registry = fic] {
        if (!alive.expired()) RegistryDestroyed(registry);
    });
    const IWorkProcessesPtr processes = WorkProcesses();
    // Remembers the very list that was subscribed to, so Unsubscribe can find it without asking a
    // registry that may have changed or gone.
    fSubscribed = processes;
    processes->Events()->SubscribeFunc(
        fAlive,
        [this, alive](const IEventPtr<IWorkProcesses>& aEvent) {
            // Only the code is carried on, so a queued call doesn't need the event object.
            const int32_t code = aEvent->Code();
            if (MainThread().IsMainThread()) {
                // A failure of the form must not break the delivery of the change.
                RunGuarded([&] { WorkProcessesEvent(code); });
                return;
            }
            // Widgets may be touched on the main thread only, so an event from another thread is
            // queued. The token goes along because the form may be gone before the call's turn
            // comes.
            MainThread().Queue([this, code] { RunGuarded([&] { WorkProcessesEvent(code); }); }, alive);
        },
        {}, TCallType::Sync);
}

void TWorkProcessEditForm::Unsubscribe() {
    // Does nothing when the list has already gone or the form was never subscribed, so it can be
    // called repeatedly, as SetIc and the destructor do.
    if (const IWorkProcessesPtr processes = fSubscribed.lock()) processes->Events()->Unsubscribe(fAlive);
    fSubscribed.reset();
}

void TWorkProcessEditForm::RegistryDestroyed(const TInterfaceContainer* aRegistry) {
    // A registry the form has already left may be destroyed later; that must not detach the form
    // from its present one.
    if (fic != aRegistry) return;
    fic = nullptr;
    fSubscribed.reset();
}

TInterfaceContainer& TWorkProcessEditForm::Registry() {
    // Commands also call Registry() just for this check and drop the result, so that they stop
    // with a message before changing anything.
    if (!fic) throw Exception(QStringLiteral("Interface container not assigned!"));
    return *fic;
}

IWorkProcessesPtr TWorkProcessEditForm::WorkProcesses() { return Get<IWorkProcesses>(Registry()); }

void TWorkProcessEditForm::WorkProcessesEvent(int32_t aCode) {
    // A queued event can arrive after the registry was destroyed or detached, and Load would then
    // throw.
    if (!fic) return;
    if (aCode == EVENT_CODE_CHANGE) Load();
    else if (aCode == EVENT_CODE_CLEAR) Clear();
}

// ---- the tree

void TWorkProcessEditForm::Load() {
    // Fetched before the tree is touched, so a missing registry raises its exception while the old
    // nodes are still in place.
    const IWorkProcessesPtr processes = WorkProcesses();
    {
        // Without this, clearing the tree would run TreeChanged in the middle of the rebuild.
        // Since the signals are lost, the groups and actions are brought up to date after the
        // block.
        const QSignalBlocker blocker(fTree);
        fTree->setUpdatesEnabled(false);
        fTree->clear();
        AddRootNode();
        const std::vector<IWorkProcessPtr> list = processes->ToArray();
        for (size_t i = 0; i < list.size(); ++i) {
            // Captions count from 1 while the array counts from 0, so the first process becomes
            // "Поток 1".
            TWorkProcessNode* node = AddProcessNode(list[i], static_cast<int>(i) + 1);
            // The result is kept in a variable until the end of the pass, so it is still held
            // while the nodes of its reads are added.
            const auto reads = LockedList(list[i]->SensorReadList());
            for (const ISensorReadInfoPtr& read : reads->ToArray()) AddSensorReadNode(node, read);
        }
        fTree->expandAll();
        fTree->setUpdatesEnabled(true);
    }
    HideGroups();
    // Drops the form's own mark only; the flag of the package is left as it is.
    SetModified(false);
    UpdateActions();
}

void TWorkProcessEditForm::Clear() {
    {
        const QSignalBlocker blocker(fTree);
        // The root goes as well. RootNode() is then null until Load or AddProcessNode makes a new
        // one.
        fTree->clear();
    }
    HideGroups();
    SetModified(false);
    UpdateActions();
}

TWorkProcessNode* TWorkProcessEditForm::RootNode() const { return AsNode(fTree->topLevelItem(0)); }

// This is the current item, which is a single one even when several are selected; null when there
// is none.
TWorkProcessNode* TWorkProcessEditForm::SelectedNode() const { return AsNode(fTree->currentItem()); }

TWorkProcessNode* TWorkProcessEditForm::AddRootNode() {
    auto* root = new TWorkProcessNode;
    root->setText(0, kRootCaption);
    root->SetImageIndex(wpicons::kRoot);
    fTree->addTopLevelItem(root);
    // Must follow addTopLevelItem, because expansion is kept by the tree and an item outside one
    // has nothing to expand.
    root->setExpanded(true);
    return root;
}

TWorkProcessNode* TWorkProcessEditForm::AddProcessNode(const IWorkProcessPtr& aProcess, int aPosition) {
    // A tree that was emptied gets its root again.
    TWorkProcessNode* root = RootNode() ? RootNode() : AddRootNode();
    auto* node = new TWorkProcessNode;
    node->Process = aProcess;
    // aPosition is the number shown to the user, so callers pass the index plus one.
    node->setText(0, kProcessCaption + QString::number(aPosition));
    // The icon reflects whether the process runs at the moment the node is made.
    node->SetImageIndex(aProcess->IsStarted() ? wpicons::kStarted : wpicons::kStopped);
    root->addChild(node);
    return node;
}

TWorkProcessNode* TWorkProcessEditForm::AddSensorReadNode(TWorkProcessNode* aProcessNode,
                                                          const ISensorReadInfoPtr& aRead) {
    auto* node = new TWorkProcessNode;
    node->SensorRead = aRead;
    node->setText(0, SensorCaption(aRead->Sensor()));
    node->SetImageIndex(wpicons::kSensorRead);
    aProcessNode->addChild(node);
    return node;
}

void TWorkProcessEditForm::SelectNode(TWorkProcessNode* aNode) {
    // Changing the current item fires TreeChanged, so the group for a freshly added node appears
    // without a further call.
    fTree->setCurrentItem(aNode);
    fTree->scrollToItem(aNode);
}

IWorkProcessPtr TWorkProcessEditForm::SelectedWorkProcess() const {
    TWorkProcessNode* node = SelectedNode();
    while (node && node->Level() > 1) node = AsNode(node->parent());
    // From a read the loop above has climbed to the process that holds it, so a process or any of
    // its reads gives the same answer. The root, an empty selection and a process that no longer
    // exists all give null.
    return node && node->Level() == 1 ? node->Process.lock() : nullptr;
}

ISensorReadInfoPtr TWorkProcessEditForm::SelectedSensorReadInfo() const {
    const TWorkProcessNode* node = SelectedNode();
    // One check covers no selection, a node of another level and a read that has gone. All three
    // raise the message, so callers get a valid read or don't continue.
    const ISensorReadInfoPtr read = node && node->Level() == 2 ? node->SensorRead.lock() : nullptr;
    if (!read) throw Exception(QStringLiteral("Необходимо выбрать датчик!"));
    return read;
}

// ---- what the selection shows

void TWorkProcessEditForm::HideGroups() {
    fThreadGroup->hide();
    fSensorGroup->hide();
}

void TWorkProcessEditForm::UpdateActions() {
    const TWorkProcessNode* node = SelectedNode();
    // Adding a process needs no selection, so its action isn't touched here; the other two need a
    // process or a read.
    const bool below = node && node->Level() > 0;
    Action("aSensorAdd")->setEnabled(below);
    Action("aDelete")->setEnabled(below);
}

void TWorkProcessEditForm::TreeChanged() {
    // Both groups are hidden first, so the root, an empty selection or a node whose object has
    // gone leaves the right side blank.
    HideGroups();
    UpdateActions();
    const TWorkProcessNode* node = SelectedNode();
    if (!node) return;
    if (node->Level() == 1) {
        if (const IWorkProcessPtr process = node->Process.lock()) ShowWorkProcess(process);
    } else if (node->Level() == 2) {
        if (const ISensorReadInfoPtr read = node->SensorRead.lock()) ShowSensorRead(read);
    }
}

void TWorkProcessEditForm::ShowWorkProcess(const IWorkProcessPtr& aProcess) {
    fReadPeriod->setText(QString::number(aProcess->ReadPeriod()));
    fThreadGroup->show();
}

void TWorkProcessEditForm::ShowSensorRead(const ISensorReadInfoPtr& aRead) {
    fSensorGroup->show();
    const ISensorPtr sensor = aRead->Sensor();
    // Holds the choice that is pending in the form. The picker changes this and the caption, and
    // the read itself is changed only by SensorReadSave.
    fChangedReadSensor = sensor;
    fSensor->setText(SensorCaption(sensor));
    const TSensorReadKinds kinds = aRead->ReadKinds();
    fReadOnStart->setChecked(kinds.Contains(srkAtStart));
    fReadPeriodically->setChecked(kinds.Contains(srkPeriodically));
    fReadOnStep->setText(QString::number(aRead->ReadOnStep()));
}

void TWorkProcessEditForm::SetModified(bool aValue) {
    // The tab clears its flag when it saves the package; a change made
    // after that must set it again, though the form's own mark stays set.
    if (aValue && fic)
        if (const auto firmwareModified = Find<IFirmwareModified>(*fic)) firmwareModified->SetValue(true);
    if (aValue == fModified) return;
    fModified = aValue;
    UpdateActions();
}

// ---- commands

void TWorkProcessEditForm::ThreadAdd() {
    const IWorkProcessesPtr processes = WorkProcesses();
    const IWorkProcessPtr process = processes->NewWorkProcess();
    // IndexOf counts from 0: a process at index 4 is captioned "Поток 5", the same number Load
    // would give it.
    SelectNode(AddProcessNode(process, processes->IndexOf(process) + 1));
    fTree->setFocus();
    SetModified(true);
}

void TWorkProcessEditForm::SensorAdd() {
    // Called for its check alone: without a registry the command stops here with an exception.
    Registry();
    TWorkProcessNode* node = SelectedNode();
    if (!node || node->Level() == 0) return;
    while (node->Level() > 1) node = AsNode(node->parent());
    const IWorkProcessPtr process = node->Process.lock();
    if (!process) return;
    // The new read starts with no sensor, no read kinds and a step of 1, so its node shows the
    // "none" caption until a sensor is chosen and saved.
    const ISensorReadInfoPtr read = process->NewSensorReadinfo(nullptr, {}, 1);
    // The loop above has moved node up to its process, so with a read selected the new one becomes
    // its sibling and not its child.
    SelectNode(AddSensorReadNode(node, read));
    fTree->setFocus();
    SetModified(true);
}

void TWorkProcessEditForm::Delete() {
    Registry();
    const QList<QTreeWidgetItem*> selected = fTree->selectedItems();
    if (selected.isEmpty()) return;
    // The first selected node decides whether processes or reads are deleted. Nodes of another
    // level are skipped below, so one question never mixes the two.
    const int level = AsNode(selected[0])->Level();
    if (level == 0) return;
    QList<TWorkProcessNode*> nodes;
    QStringList texts;
    for (int i = 0; i < selected.size(); ++i) {
        TWorkProcessNode* node = AsNode(selected[i]);
        if (node->Level() != level) continue;
        nodes << node;
        // The number is the place in the selection, counted from 0: two selected processes may be
        // listed as "0: Поток 1", "1: Поток 2".
        texts << u'"' + Format(QStringLiteral("%d: %s"), {i, node->text(0)}) + u'"';
    }
    const QString question =
        (level == 1 ? kAskProcesses : kAskReads) + texts.join(QStringLiteral(", ")) + QStringLiteral(" ?");
    if (!AskQuestion(question, kConfirm)) return;
    if (level == 1) {
        const IWorkProcessesPtr processes = WorkProcesses();
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
            // When the process has already gone there is nothing to remove from the list, but its
            // node is still deleted.
            if (const IWorkProcessPtr process = (*it)->Process.lock()) processes->Remove(process);
            delete *it;
            SetModified(true);
        }
        return;
    }
    // Each read leaves the process it belongs to, whichever node is current.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        // The parent has to be asked before the node is deleted below, since that takes the node
        // out of the tree.
        const IWorkProcessPtr process = AsNode((*it)->parent())->Process.lock();
        const ISensorReadInfoPtr read = (*it)->SensorRead.lock();
        if (process && read) process->SensorReadList()->Remove(read);
        delete *it;
        SetModified(true);
    }
}

void TWorkProcessEditForm::SelectSensor() {
    ISensorPtr sensor = fChangedReadSensor.lock();
    // The pending sensor goes in as the starting value. If the picker returns false, the caption
    // and the pending choice stay as they were.
    if (!ExecuteSensorSelect(sensor, Get<ISensorsList>(Registry()))) return;
    fSensor->setText(SensorCaption(sensor));
    fChangedReadSensor = sensor;
}

void TWorkProcessEditForm::SensorReadSave() {
    Registry();
    const ISensorReadInfoPtr read = SelectedSensorReadInfo();
    // Everything that can refuse the input comes before the first setter, so a bad step leaves the
    // read wholly unchanged. A step of 0 is allowed.
    const int32_t step = EditNumber(fReadOnStep, 0, kBadStep);
    // With both boxes clear the set stays empty, and that empty set is stored.
    TSensorReadKinds kinds;
    if (fReadOnStart->isChecked()) kinds.Include(srkAtStart);
    if (fReadPeriodically->isChecked()) kinds.Include(srkPeriodically);
    read->SetReadOnStep(step);
    read->SetReadKinds(kinds);
    read->SetSensor(fChangedReadSensor.lock());
    // The node names what the read holds now (none when the chosen sensor went meanwhile).
    SelectedNode()->setText(0, SensorCaption(read->Sensor()));
    SetModified(true);
}

void TWorkProcessEditForm::SensorReadCancel() {
    Registry();
    // Fills the fields from the read again, which discards the typed step and the ticks and also
    // puts the pending sensor back to the stored one.
    ShowSensorRead(SelectedSensorReadInfo());
    UpdateActions();
}

void TWorkProcessEditForm::WorkProcessSave() {
    Registry();
    const IWorkProcessPtr process = SelectedWorkProcess();
    if (!process) return;
    // Raises on text that is no number or is below 1, before the process is changed; "0" is
    // refused here although the step field accepts it.
    const int32_t period = EditNumber(fReadPeriod, 1, kBadPeriod);
    process->SetReadPeriod(period);
    SetModified(true);
}

void TWorkProcessEditForm::WorkProcessCancel() {
    Registry();
    // The typed period is overwritten with the stored one; without a process nothing happens.
    if (const IWorkProcessPtr process = SelectedWorkProcess()) ShowWorkProcess(process);
}

// ---- icons

QColor TWorkProcessEditForm::NodeIconColor(int aImageIndex) {
    switch (aImageIndex) {
    case wpicons::kRoot: return QColor(0xD8, 0xA0, 0x30);
    case wpicons::kStarted: return QColor(0x20, 0xA0, 0x40);
    case wpicons::kStopped: return QColor(0xC0, 0x30, 0x30);
    case wpicons::kSensorRead: return QColor(0x30, 0x70, 0xC8);
    // An unknown index gets a fully transparent colour, and NodeIcon draws no shape for it, so the
    // icon is blank.
    default: return QColor(0, 0, 0, 0);
    }
}

QIcon TWorkProcessEditForm::NodeIcon(int aImageIndex) {
    // The root a folder, a running process a "play" triangle, a stopped one
    // a square, a sensor read a disc.
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(NodeIconColor(aImageIndex));
    switch (aImageIndex) {
    case wpicons::kRoot:
        // The tab covers y 3 to 6 and the body below starts at y 5, so they overlap by one pixel
        // and join without a gap.
        painter.drawRect(QRectF(1, 3, 6, 3));
        painter.drawRect(QRectF(1, 5, 14, 9));
        break;
    case wpicons::kStarted: {
        // The upright side is at x 3 from y 2 to 14, and the tip at (14, 8) lies halfway down, so
        // the triangle points right.
        const QPointF points[] = {{3, 2}, {14, 8}, {3, 14}};
        painter.drawPolygon(points, 3);
        break;
    }
    case wpicons::kStopped: painter.drawRect(QRectF(3, 3, 10, 10)); break;
    case wpicons::kSensorRead: painter.drawEllipse(QRectF(3, 3, 10, 10)); break;
    default: break;
    }
    return QIcon(picture);
}

// ---- opening

TWorkProcessEditForm* ShowWorkProcessEditForm(QWidget* aTab, TInterfaceContainer* aRegistry) {
    // Until release() the pointer owns the form, so an exception from SetIc or Load destroys it. A
    // null registry ends that way: SetIc accepts it, and Load then throws.
    auto form = std::make_unique<TWorkProcessEditForm>(aTab);
    form->SetIc(aRegistry);
    // Fills the tree at once; the subscription made by SetIc is for events that come later.
    form->Load();
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
    // The form deletes itself on closing, or goes with aTab as its parent, so the caller gets a
    // pointer it doesn't own and must not use after either.
    return form.release();
}

} // namespace dunel

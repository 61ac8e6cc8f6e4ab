#pragma once
// The developer's editor of a work tab's work processes ("Рабочий процесс"):
// the processes as a tree under the root "Потоки данных", one node per
// process ("Поток N") and one child per sensor read (the sensor's name, or
// "< нет >"), with the commands that add processes and reads, change a
// process's read period or a read's sensor, kinds and step, and delete
// them. Every change goes straight into the tab's live work processes and
// marks the tab's firmware package modified, since the processes are part
// of the package.
//
//   auto* form = ShowWorkProcessEditForm(tab, &tabRegistry); // owned by tab
//
// The form holds the tab's registry without a count and forgets it when the
// registry is destroyed; after that every command raises "Interface
// container not assigned!". The nodes hold their process or read without a
// count too, so the tree keeps nothing of the tab alive.
//
// Threads: main thread only. The work processes' events are handled at
// once when published on the main thread (code 1 rebuilds the tree, code 8
// empties it); published on another thread (a sensor removed there), they
// are queued and dropped once the form is gone.

#include "block/workprocessintf.h"
#include "foundation/xml/xmltypes.h"

#include <QDialog>
#include <QTreeWidgetItem>
#include <memory>

class QAction;
class QCheckBox;
class QGroupBox;
class QIcon;
class QLabel;
class QLineEdit;
class QMenu;
class QToolBar;
class QToolButton;
class QTreeWidget;

namespace dunel {

class TInterfaceContainer;

// The numbers of the tree's pictures.
namespace wpicons {
constexpr int kRoot = 0;
constexpr int kStarted = 1;
constexpr int kStopped = 2;
constexpr int kSensorRead = 3;
} // namespace wpicons

// One node of the tree; its level (0 root, 1 process, 2 sensor read) says
// which of the two it shows. Both read as none once the object is gone.
class TWorkProcessNode : public QTreeWidgetItem {
public:
    int Level() const;
    int ImageIndex() const { return fImageIndex; }
    void SetImageIndex(int aValue);

    std::weak_ptr<IWorkProcess> Process;
    std::weak_ptr<ISensorReadInfo> SensorRead;

private:
    int fImageIndex = -1;
};

class TWorkProcessEditForm : public QDialog {
public:
    explicit TWorkProcessEditForm(QWidget* aOwner = nullptr);
    ~TWorkProcessEditForm() override;

    // The registry is the work tab's; binding subscribes to its work
    // processes (none unbinds). Load is the caller's next step.
    TInterfaceContainer* ic() const { return fic; }
    void SetIc(TInterfaceContainer* aValue);
    // Rebuilds the tree from the work processes; Modified becomes false.
    void Load();
    // Empties the tree; Modified becomes false.
    void Clear();
    // The registry's work processes; Exception "Interface container not
    // assigned!" without a registry.
    IWorkProcessesPtr WorkProcesses();
    // The process of the selected node or of its level-1 ancestor; none for
    // nothing or the root.
    IWorkProcessPtr SelectedWorkProcess() const;
    // The read of the selected level-2 node; Exception "Необходимо выбрать
    // датчик!" otherwise.
    ISensorReadInfoPtr SelectedSensorReadInfo() const;
    bool Modified() const { return fModified; }
    // True marks the tab's firmware package modified every time, so a
    // change made after the package was saved is saved again.
    void SetModified(bool aValue);
    // The editor keeps no layout of its own.
    void DesktopLoad(const ILyxXmlNodePtr&) {}
    void DesktopSave(const ILyxXmlNodePtr&) {}

    // The commands, as their actions run them.
    void ThreadAdd();
    void SensorAdd();
    void Delete();
    // Picks the sensor for the shown read; nothing is stored before SensorReadSave.
    void SelectSensor();
    // A period that is not a whole number of at least 1 ms, or a step that
    // is not a whole number of at least 0, is refused with a message naming
    // the field; nothing is changed then.
    void SensorReadSave();
    void SensorReadCancel();
    void WorkProcessSave();
    void WorkProcessCancel();

    // The controls, for the work tab and tests.
    QAction* Action(const char* aName) const;
    QTreeWidget* tv() const { return fTree; }
    TWorkProcessNode* RootNode() const;
    TWorkProcessNode* SelectedNode() const;
    QMenu* PopupMenu1() const { return fPopup; }
    QToolBar* TopToolbarPanel() const { return fToolBar; }
    QWidget* WorkProcessesPanel() const { return fProcessesPanel; }
    QGroupBox* gbThread() const { return fThreadGroup; }
    QLabel* Label3() const { return fPeriodLabel; }
    QLineEdit* edReadPeriod() const { return fReadPeriod; }
    QGroupBox* SensorRecGroup() const { return fSensorGroup; }
    QLabel* Label1() const { return fSensorLabel; }
    QLineEdit* edSensor() const { return fSensor; }
    QToolButton* btnSelectSensor() const { return fSelectSensor; }
    QLabel* LabelCheckIntervalCount() const { return fStepLabel; }
    QLineEdit* edReadOnStep() const { return fReadOnStep; }
    QCheckBox* chbReadPerodically() const { return fReadPeriodically; }
    QCheckBox* chbReadOnStart() const { return fReadOnStart; }
    // The picture of an image number, and the colour it is drawn in.
    static QIcon NodeIcon(int aImageIndex);
    static QColor NodeIconColor(int aImageIndex);

private:
    void CreateActions();
    void CreateControls();
    QAction* NewAction(const char* aName, const QString& aCaption, void (TWorkProcessEditForm::*aCommand)());
    TInterfaceContainer& Registry();
    void Unsubscribe();
    void WorkProcessesEvent(int32_t aCode);
    void RegistryDestroyed(const TInterfaceContainer* aRegistry);

    TWorkProcessNode* AddRootNode();
    TWorkProcessNode* AddProcessNode(const IWorkProcessPtr& aProcess, int aPosition);
    TWorkProcessNode* AddSensorReadNode(TWorkProcessNode* aProcessNode, const ISensorReadInfoPtr& aRead);
    void SelectNode(TWorkProcessNode* aNode);
    void TreeChanged();
    void ShowWorkProcess(const IWorkProcessPtr& aProcess);
    void ShowSensorRead(const ISensorReadInfoPtr& aRead);
    void HideGroups();
    void UpdateActions();

    TInterfaceContainer* fic = nullptr;
    // The sensor chosen for the shown read and not saved yet.
    std::weak_ptr<ISensor> fChangedReadSensor;
    bool fModified = false;
    // Lives as long as the form: the subscription, the registry's
    // destruction callback and queued calls end with it.
    std::shared_ptr<int> fAlive = std::make_shared<int>(0);
    std::weak_ptr<IWorkProcesses> fSubscribed;

    QToolBar* fToolBar = nullptr;
    QWidget* fProcessesPanel = nullptr;
    QTreeWidget* fTree = nullptr;
    QMenu* fPopup = nullptr;
    QGroupBox* fThreadGroup = nullptr;
    QLabel* fPeriodLabel = nullptr;
    QLineEdit* fReadPeriod = nullptr;
    QGroupBox* fSensorGroup = nullptr;
    QLabel* fSensorLabel = nullptr;
    QLineEdit* fSensor = nullptr;
    QToolButton* fSelectSensor = nullptr;
    QLabel* fStepLabel = nullptr;
    QLineEdit* fReadOnStep = nullptr;
    QCheckBox* fReadPeriodically = nullptr;
    QCheckBox* fReadOnStart = nullptr;
};

// What the work tab's "Рабочий процесс" does: a new editor owned by aTab,
// bound to the tab's registry, loaded and shown without blocking. It is
// freed when closed.
TWorkProcessEditForm* ShowWorkProcessEditForm(QWidget* aTab, TInterfaceContainer* aRegistry);

} // namespace dunel

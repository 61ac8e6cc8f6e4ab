#pragma once
// The visits of one client as a tree: a node per visit and under it the
// visit's restore points and (unless only restore points are asked for) its
// data files, each data file with its note below it. Items whose firmware
// package the firmware collection lacks are drawn red and struck out (mark
// 1); restore points whose package does not fit the connected controller,
// grey and struck out (mark 0).
//
// The user chooses how many of the newest visits are shown ("Последние 3",
// "Последние 10", "Все") and their order, and renames restore points and
// data files. The tree stands in the identity form, the archive selection
// form and the archive tab, next to a client list that sets its client.
//
// A visit whose lists or own file ("visit.ini") cannot be read (a damaged
// file) keeps its node, with the error as a red line below it. A recording of a visit that is being
// folded back from its journal (recordingfolds.h) shows as a grey line
// below it; the tree is built again when the fold ends.
//
// The firmware collection is the IFirmwareCollection of the global service
// registry; without one every package counts as missing. Main thread only,
// as every client record call.

#include "clients/clientsintf.h"

#include <QHash>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

class QAction;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace dunel {

class ILyxXmlNode;

class TRestorePointsFrame : public QWidget {
public:
    using TNotifyEvent = std::function<void(TRestorePointsFrame* aSender)>;

    // The marks of a node (its state index).
    static constexpr int kMarkNone = -1;
    static constexpr int kMarkNotFitting = 0; // the package does not fit the controller
    static constexpr int kMarkMissing = 1;    // the package is not in the collection

    // The data roles of a node: its image number (which tells its kind),
    // its mark.
    static int NodeImage(const QTreeWidgetItem* aNode);
    static int NodeMark(const QTreeWidgetItem* aNode);

    explicit TRestorePointsFrame(QWidget* aOwner = nullptr);
    ~TRestorePointsFrame() override;

    // Setting the client, or an item to select, builds the tree again.
    IClientPtr SelectedClient() const { return fSelectedClient; }
    void SetSelectedClient(const IClientPtr& aValue);
    // The item of the selected node, null for any other node.
    IRestorePointPtr SelectedRestorePoint() const;
    void SetSelectedRestorePoint(const IRestorePointPtr& aValue);
    IDataFilePtr SelectedDataFile() const;
    void SetSelectedDataFile(const IDataFilePtr& aValue);
    // The selected node's mark (kMarkNone without a selection).
    int SelectedMark() const;

    // Restore points only; takes effect at the next build.
    bool OnlyReps() const { return fOnlyReps; }
    void SetOnlyReps(bool aValue) { fOnlyReps = aValue; }
    // The controller whose packages fit: its boot version and second ident
    // byte; -1 checks nothing.
    int IdentBootVersion() const { return fIdentBootVersion; }
    void SetIdentBootVersion(int aValue) { fIdentBootVersion = aValue; }
    int IdentSchemaVersion() const { return fIdentSchemaVersion; }
    void SetIdentSchemaVersion(int aValue) { fIdentSchemaVersion = aValue; }
    // The number of newest visits shown; 0 or less shows all.
    int NeedCounts() const { return fNeedCounts; }
    bool SortUp() const;

    // A restore point or a data file became selected; one was double-clicked.
    void SetOnSelectRestorePoint(TNotifyEvent aValue) { fOnSelectRestorePoint = std::move(aValue); }
    void SetOnSelectFile(TNotifyEvent aValue) { fOnSelectFile = std::move(aValue); }
    void SetOnExecuted(TNotifyEvent aValue) { fOnExecuted = std::move(aValue); }

    // The children "filter" (attribute "need_counts") and "sort" (attribute
    // "up" for the ascending order). Loading builds nothing; the settings
    // take effect at the next build.
    void DesktopLoad(const std::shared_ptr<ILyxXmlNode>& aXMLNode);
    void DesktopSave(const std::shared_ptr<ILyxXmlNode>& aXMLNode);

    void BuildTree();
    // What aRename does with the selected node.
    void Rename();

    // The controls, as the user reaches them.
    QWidget* ToolPanel() const { return fToolPanel; }
    QTreeWidget* tvReps() const { return fTree; }
    QMenu* PopupMenu() const { return fPopup; }
    QAction* aCollapseAll() const { return fCollapseAll; }
    QAction* aExpandAll() const { return fExpandAll; }
    QAction* aSortUp() const { return fSortUp; }
    QAction* aSortDown() const { return fSortDown; }
    QAction* aRename() const { return fRename; }

protected:
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    void FitColumn();
    void AddVisit(const IVisitPtr& aVisit);
    // The items of one of a visit's lists under its node, the wanted one
    // selected; their number. A list that cannot be read adds its error.
    template <class T, class L>
    int AddItems(QTreeWidgetItem* aVisitNode, L aList, const std::shared_ptr<T>& aWanted,
                 QTreeWidgetItem* (TRestorePointsFrame::*aAdd)(QTreeWidgetItem*, const std::shared_ptr<T>&));
    QTreeWidgetItem* AddRestorePoint(QTreeWidgetItem* aVisitNode, const IRestorePointPtr& aPoint);
    QTreeWidgetItem* AddDataFile(QTreeWidgetItem* aVisitNode, const IDataFilePtr& aFile);
    // The line under a visit whose files could not be read.
    void AddDamagedNode(QTreeWidgetItem* aVisitNode, const QString& aMessage);
    // A fold of a shown visit's recordings went on: its line tells how far;
    // it began or ended: the tree again, its selection kept.
    void FoldChanged(const struct TFoldEvent& aEvent);
    void SetDataFileNote(QTreeWidgetItem* aFileNode, const QString& aNote);
    void SetMark(QTreeWidgetItem* aNode, int aMark);
    int RestorePointMark(const IRestorePointPtr& aPoint);
    int DataFileMark(const IDataFilePtr& aFile);
    void SelectNode(QTreeWidgetItem* aNode);
    void SelectionChanged();
    void PeriodClick(int aTag);
    void SetSort(bool aUp);

    IClientPtr fSelectedClient;
    int fNeedCounts = 3;
    bool fOnlyReps = false;
    IRestorePointPtr fWantedRestorePoint;
    IDataFilePtr fWantedDataFile;
    int fIdentBootVersion = -1;
    int fIdentSchemaVersion = -1;
    TNotifyEvent fOnSelectRestorePoint;
    TNotifyEvent fOnSelectFile;
    TNotifyEvent fOnExecuted;
    // The items of the nodes, by the index a node keeps.
    std::vector<IRestorePointPtr> fPoints;
    std::vector<IDataFilePtr> fFiles;
    // The folders of the visits shown, and the lines of their folds under way.
    QStringList fVisitFolders;
    QHash<QString, QTreeWidgetItem*> fFoldingLines;
    int fFoldsListener = 0;

    QWidget* fToolPanel;
    QTreeWidget* fTree;
    QMenu* fPopup;
    QAction* fCollapseAll;
    QAction* fExpandAll;
    QAction* fSortUp;
    QAction* fSortDown;
    QAction* fRename;
};

} // namespace dunel

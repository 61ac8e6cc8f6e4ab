/*
 * Shows a client's visits as a tree and turns the selected row back into the restore point or data
 * file it stands for. BuildTree is the hub: the client and item setters, the sort actions, the
 * period labels and the start or end of a fold all lead to it, and it refills the tree through
 * AddVisit and AddItems. Each item's node keeps an index into fPoints or fFiles, so the nodes and
 * both vectors must be emptied and filled together. Selecting a node during a build already fires
 * SelectionChanged, so the owner's callbacks can run while the tree is still growing. Rename and
 * fold progress rewrite single rows without a build.
 */
#include "clients/ui/restorepointsframe.h"

#include "clients/recordingfolds.h"
#include "clients/ui/clientsimages.h"
#include "clients/ui/clientstexts.h"
#include "clients/ui/linklabel.h"
#include "clients/ui/savedatafiledialog.h"
#include "controls/inputquery.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/interfacecontainer.h"
#include "foundation/ui/drawing.h"
#include "foundation/ui/guard.h"
#include "foundation/xml/xmltypes.h"
#include "generics/collections/registrylookup.h"
#include "orn/firmware/collection.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace dunel {

namespace {

// Both roles live in column 0 beside kTreeImageIndexRole, so the three numbers must stay
// different.
constexpr int kMarkRole = Qt::UserRole + 1;
constexpr int kItemRole = Qt::UserRole + 2;

// The look of the marks.
const QColor kMissingColor(0xD0, 0x00, 0x00);
const QColor kNotFittingColor(0x80, 0x80, 0x80);
// A recording under way back from its journal.
const QColor kFoldingColor(0x60, 0x60, 0x60);

QString RestorePointText(const IRestorePointPtr& aPoint) {
    return Format(QStringLiteral("%s    %s      прошивка: %s"),
                  {FormatDateTime(QStringLiteral("hh:nn"), aPoint->ModifiedDateTime()), aPoint->Name(), aPoint->FirmwareID()});
}

// The length is split into h:mm:ss.zzz by whole divisions. For 3723004 ms: hours 1, minutes 62 -
// 60 = 2, seconds 3723 - 60 * 62 = 3, rest 4, shown as 1:02:03.004. Caption and note go through
// OneLine because the row is a single line; the note's full text stands in the child node made by
// SetDataFileNote.
QString DataFileText(const IDataFilePtr& aFile) {
    const int32_t ms = aFile->TimeMilliSeconds();
    const int32_t hours = ms / 3600000;
    const int32_t minutes = ms / 60000 - 60 * hours;
    const int32_t seconds = ms / 1000 - 60 * (ms / 60000);
    return Format(QStringLiteral("%s    %s   (%d:%.2d:%.2d.%.3d)   %s   %s"),
                  {FormatDateTime(QStringLiteral("hh:nn"), aFile->ModifiedDateTime()), OneLine(aFile->Caption()), hours,
                   minutes, seconds, ms % 1000, aFile->FirmwareID(), OneLine(aFile->Note())});
}

// Whether the package fits the controller: one of its idents has the boot
// version in its low byte and the second ident byte in its high byte.
bool FitsController(const IFirmwarePtr& aFirmware, int aBootVersion, int aSchemaVersion) {
    const IFirmwarePropsPtr props = aFirmware->Props();
    // A package without props cannot be matched and counts as not fitting, so its restore points
    // turn grey once a controller is known.
    if (!props) return false;
    for (const RBlockIdent& ident : props->BlockIdents())
        if (ident.BootVersion == aBootVersion && ident.HardwareVersion == aSchemaVersion) return true;
    return false;
}

// The node of a restore point or data file: its picture, its kind, the
// index of its item.
QTreeWidgetItem* ItemNode(QTreeWidgetItem* aVisitNode, TClientsImage aImage, size_t aIndex) {
    auto* node = new QTreeWidgetItem(aVisitNode);
    node->setIcon(0, ClientsIcon(aImage));
    node->setData(0, kTreeImageIndexRole, static_cast<int>(aImage));
    // The index is the position the item is about to take, so callers pass the vector's size
    // before they push the item. Pushing first would shift each node to the item after its own.
    node->setData(0, kItemRole, static_cast<uint>(aIndex));
    return node;
}

// Looked up anew at each call, so a collection registered later is used from the next build on.
// Callers must handle null.
std::shared_ptr<IFirmwareCollection> Collection() { return Find<IFirmwareCollection>(GlobalInterfaceContainer()); }

} // namespace

// Gives -1 for a null node and for nodes without the role: notes, error lines and fold lines. That
// is how the selection getters tell them from points and files.
int TRestorePointsFrame::NodeImage(const QTreeWidgetItem* aNode) {
    const QVariant image = aNode ? aNode->data(0, kTreeImageIndexRole) : QVariant();
    return image.isValid() ? image.toInt() : -1;
}

int TRestorePointsFrame::NodeMark(const QTreeWidgetItem* aNode) {
    const QVariant mark = aNode ? aNode->data(0, kMarkRole) : QVariant();
    return mark.isValid() ? mark.toInt() : kMarkNone;
}

// Builds the controls but no tree rows; these come with the first BuildTree. The period labels are
// restyled there too, so a count read by DesktopLoad shows on them only after the next build.
TRestorePointsFrame::TRestorePointsFrame(QWidget* aOwner) : QWidget(aOwner) {
    setObjectName(QStringLiteral("RestorePointsFrame"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    fCollapseAll = new QAction(QStringLiteral("Свернуть всё"), this);
    fCollapseAll->setObjectName(QStringLiteral("aCollapseAll"));
    fExpandAll = new QAction(QStringLiteral("Развернуть всё"), this);
    fExpandAll->setObjectName(QStringLiteral("aExpandAll"));
    fSortUp = new QAction(SortIcon(true), QStringLiteral("Сортировать по возрастанию"), this);
    fSortUp->setObjectName(QStringLiteral("aSortUp"));
    fSortUp->setToolTip(QStringLiteral("Сортировать по возрастанию (последние посещения в конце списка)"));
    fSortDown = new QAction(SortIcon(false), QStringLiteral("Сортировать по убыванию"), this);
    fSortDown->setObjectName(QStringLiteral("aSortDown"));
    fSortDown->setToolTip(QStringLiteral("Сортировать по убыванию (последние посещения в начале списка)"));
    for (QAction* sort : {fSortUp, fSortDown}) sort->setCheckable(true);
    // Ascending is the starting order. The two actions share no action group, so whoever changes
    // one must set the other as well, as SetSort and DesktopLoad do.
    fSortUp->setChecked(true);
    fRename = new QAction(QStringLiteral("Изменить название и описание..."), this);
    fRename->setObjectName(QStringLiteral("aRename"));

    fToolPanel = new QWidget(this);
    fToolPanel->setObjectName(QStringLiteral("ToolPanel"));
    auto* tools = new QHBoxLayout(fToolPanel);
    tools->setContentsMargins(4, 2, 4, 2);
    tools->setSpacing(12);
    // The tag of a label becomes fNeedCounts as it is; 0 stands for all visits.
    AddPeriodLabels(fToolPanel, tools, {{"labf3", "Последние 3", 3}, {"labf10", "Последние 10", 10}, {"labf0", "Все", 0}},
                    [this](int aTag) { PeriodClick(aTag); });
    tools->addStretch(1);
    for (QAction* sort : {fSortUp, fSortDown}) {
        auto* button = new QToolButton(fToolPanel);
        button->setDefaultAction(sort);
        button->setAutoRaise(true);
        tools->addWidget(button);
    }
    layout->addWidget(fToolPanel);

    fTree = new QTreeWidget(this);
    fTree->setObjectName(QStringLiteral("tvReps"));
    fTree->setColumnCount(1);
    fTree->setHeaderHidden(true);
    fTree->setSelectionMode(QAbstractItemView::SingleSelection);
    fTree->setSelectionBehavior(QAbstractItemView::SelectRows);
    fTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fTree->setAllColumnsShowFocus(true);
    // A double-click reports the item through fOnExecuted, so it must not open or close the node
    // as well.
    fTree->setExpandsOnDoubleClick(false);
    fTree->setContextMenuPolicy(Qt::CustomContextMenu);
    // With a stretched last section the header would set the width of this single column itself
    // and override what FitColumn computes.
    fTree->header()->setStretchLastSection(false);
    // The viewport gets its own resize events, also when a scroll bar appears, so the filter
    // watches it and not the frame.
    fTree->viewport()->installEventFilter(this);
    layout->addWidget(fTree, 1);

    fPopup = new QMenu(this);
    fPopup->addAction(fRename);
    QMenu* view = fPopup->addMenu(QStringLiteral("Вид"));
    view->addAction(fCollapseAll);
    view->addAction(fExpandAll);
    view->addSeparator();
    view->addAction(fSortUp);
    view->addAction(fSortDown);

    connect(fCollapseAll, &QAction::triggered, fTree, &QTreeView::collapseAll);
    connect(fExpandAll, &QAction::triggered, fTree, &QTreeView::expandAll);
    // The signal is triggered, not toggled: setChecked does not emit triggered, so SetSort and
    // DesktopLoad can move the check marks without starting another build.
    connect(fSortUp, &QAction::triggered, this, Guarded([this](bool) { SetSort(true); }));
    connect(fSortDown, &QAction::triggered, this, Guarded([this](bool) { SetSort(false); }));
    connect(fRename, &QAction::triggered, this, Guarded([this](bool) { Rename(); }));
    connect(fTree, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& aPos) {
        // Set each time the menu opens, from the selection at that moment; a visit, a note or an
        // error line leaves the action disabled.
        fRename->setEnabled(SelectedRestorePoint() || SelectedDataFile());
        fPopup->popup(fTree->viewport()->mapToGlobal(aPos));
    });
    // Opening or closing a node changes which rows count for the column's width.
    connect(fTree, &QTreeWidget::itemExpanded, this, [this] { FitColumn(); });
    connect(fTree, &QTreeWidget::itemCollapsed, this, [this] { FitColumn(); });
    connect(fTree, &QTreeWidget::itemSelectionChanged, this, Guarded([this] { SelectionChanged(); }));
    connect(fTree, &QTreeWidget::itemDoubleClicked, this, Guarded([this](QTreeWidgetItem*, int) {
                if ((SelectedRestorePoint() || SelectedDataFile()) && fOnExecuted) fOnExecuted(this);
            }));
    // The listener captures this, so the number returned here must be handed to Unlisten before
    // the frame is gone; the destructor does that.
    fFoldsListener = TRecordingFolds::Instance().Listen([this](const TFoldEvent& aEvent) { FoldChanged(aEvent); }, false);
}

TRestorePointsFrame::~TRestorePointsFrame() { TRecordingFolds::Instance().Unlisten(fFoldsListener); }

void TRestorePointsFrame::FoldChanged(const TFoldEvent& aEvent) {
    // The folders were stored through NormalizeDirPath, so an event matches only if its folder is
    // written in the same form.
    if (!fVisitFolders.contains(aEvent.Folder)) return;
    // Plain progress of a fold that already has its line changes only the text, which leaves
    // selection, scroll position and open nodes alone. A fold without a line yet, an ended one, or
    // one with something set aside goes on to a full build.
    if (QTreeWidgetItem* line = fFoldingLines.value(aEvent.Folder); line && !aEvent.Ended && aEvent.SetAside.isEmpty()) {
        line->setText(0, TRecordingFolds::Instance().FoldingText(aEvent.Folder));
        return;
    }
    // Taken before BuildTree, which deletes the nodes the getters read. With neither a point nor a
    // file selected both become null, and the build falls back on its default selection.
    fWantedRestorePoint = SelectedRestorePoint();
    fWantedDataFile = SelectedDataFile();
    BuildTree();
}

bool TRestorePointsFrame::SortUp() const { return fSortUp->isChecked(); }

void TRestorePointsFrame::SetSelectedClient(const IClientPtr& aValue) {
    fSelectedClient = aValue;
    BuildTree();
}

void TRestorePointsFrame::SetSelectedRestorePoint(const IRestorePointPtr& aValue) {
    // The wanted item outlives the build, so later builds select it again until it is replaced or
    // set to null. It is matched by pointer, so it must be the same object the visit's list
    // returns.
    fWantedRestorePoint = aValue;
    BuildTree();
}

void TRestorePointsFrame::SetSelectedDataFile(const IDataFilePtr& aValue) {
    // The wanted restore point is not cleared here. If both are set and shown, the node added
    // later ends up selected, so a caller who wants only the file sets the point to null first.
    fWantedDataFile = aValue;
    BuildTree();
}

IRestorePointPtr TRestorePointsFrame::SelectedRestorePoint() const {
    const QTreeWidgetItem* node = fTree->currentItem();
    // The current node need not be selected, so both are checked. The image is checked before the
    // index is used, because fPoints and fFiles are numbered separately and index 0 can exist in
    // both.
    if (!node || !node->isSelected() || NodeImage(node) != ciRestorePoint) return nullptr;
    return fPoints.at(node->data(0, kItemRole).toUInt());
}

IDataFilePtr TRestorePointsFrame::SelectedDataFile() const {
    const QTreeWidgetItem* node = fTree->currentItem();
    if (!node || !node->isSelected() || NodeImage(node) != ciDataFile) return nullptr;
    return fFiles.at(node->data(0, kItemRole).toUInt());
}

int TRestorePointsFrame::SelectedMark() const {
    const QTreeWidgetItem* node = fTree->currentItem();
    return node && node->isSelected() ? NodeMark(node) : kMarkNone;
}

void TRestorePointsFrame::SetSort(bool aUp) {
    // Triggering a checkable action flips it first, so a click on the order already in force would
    // uncheck it. Setting both actions puts the pair right again.
    fSortUp->setChecked(aUp);
    fSortDown->setChecked(!aUp);
    BuildTree();
}

void TRestorePointsFrame::PeriodClick(int aTag) {
    fNeedCounts = aTag;
    BuildTree();
}

void TRestorePointsFrame::BuildTree() {
    RestylePeriodLabels(fToolPanel, fNeedCounts);
    fTree->setUpdatesEnabled(false);
    // The nodes go before the vectors, so a slot run by the clearing still finds each index valid.
    fTree->clear();
    fPoints.clear();
    fFiles.clear();
    fVisitFolders.clear();
    fFoldingLines.clear();
    if (fSelectedClient) {
        const std::shared_ptr<IVisits> visits = fSelectedClient->Visits();
        const int n = visits->Count();
        // Visits are counted with the newest last. With n = 5 and fNeedCounts = 3, first is 2 and
        // visits 2 to 4 are shown; with n = 2 the max keeps first at 0. Both loops take the same
        // range, only in opposite directions.
        const int first = fNeedCounts <= 0 ? 0 : std::max(0, n - fNeedCounts);
        if (SortUp()) {
            for (int i = first; i < n; ++i) AddVisit(visits->GetItems(i));
        } else {
            for (int i = n - 1; i >= first; --i) AddVisit(visits->GetItems(i));
        }
        // Without a wanted item the newest visit's last restore point, or
        // the visit itself, is selected.
        const int top = fTree->topLevelItemCount();
        // Tests the real selection, not the wanted pointers, so the default also applies when a
        // wanted item lies outside the shown visits or was left out by fOnlyReps.
        if (top > 0 && fTree->selectedItems().isEmpty()) {
            QTreeWidgetItem* newest = fTree->topLevelItem(SortUp() ? top - 1 : 0);
            QTreeWidgetItem* lastPoint = nullptr;
            for (int i = 0; i < newest->childCount(); ++i)
                if (NodeImage(newest->child(i)) == ciRestorePoint) lastPoint = newest->child(i);
            if (lastPoint) {
                SelectNode(lastPoint);
            } else {
                // Scrolling to a node opens its parents but not the node itself, so a selected
                // visit is opened explicitly.
                SelectNode(newest);
                newest->setExpanded(true);
            }
        }
        // SelectNode may have scrolled before later nodes were added; this scroll works on the
        // finished tree.
        if (QTreeWidgetItem* selected = fTree->currentItem()) fTree->scrollToItem(selected);
    }
    FitColumn();
    fTree->setUpdatesEnabled(true);
}

void TRestorePointsFrame::FitColumn() {
    // The rows span the tree's width (a selected row is marked across it);
    // longer lines widen the column, and the tree scrolls sideways.
    fTree->header()->resizeSection(0, std::max(static_cast<QAbstractItemView*>(fTree)->sizeHintForColumn(0), fTree->viewport()->width()));
}

bool TRestorePointsFrame::eventFilter(QObject* aWatched, QEvent* aEvent) {
    if (aWatched == fTree->viewport() && aEvent->type() == QEvent::Resize) FitColumn();
    return QWidget::eventFilter(aWatched, aEvent);
}

// Shared by restore points and data files; aAdd makes the node for the kind at hand. aList is a
// callable and not the list itself, so that an exception thrown while the list is fetched is
// caught in here and becomes a red line instead of ending the whole build.
template <class T, class L>
int TRestorePointsFrame::AddItems(QTreeWidgetItem* aVisitNode, L aList, const std::shared_ptr<T>& aWanted,
                                  QTreeWidgetItem* (TRestorePointsFrame::*aAdd)(QTreeWidgetItem*, const std::shared_ptr<T>&)) {
    try {
        const auto list = aList();
        const int count = list->Count();
        for (int i = 0; i < count; ++i) {
            const std::shared_ptr<T> item = list->GetItems(i);
            QTreeWidgetItem* itemNode = (this->*aAdd)(aVisitNode, item);
            // The check for null keeps an unset aWanted from matching. aAdd has already stored the
            // item in its vector, which matters because selecting calls SelectionChanged at once,
            // and that looks the item up by index.
            if (item && item == aWanted) SelectNode(itemNode);
        }
        // Files that could not be read are listed apart; the others stay reachable.
        for (const TDamagedFile& damaged : list->DamagedFiles()) AddDamagedNode(aVisitNode, damaged.Error);
        // Damaged files are not in the count. After an exception the result is 0, though nodes
        // added before it stay in the tree.
        return count;
    } catch (const std::exception& e) {
        AddDamagedNode(aVisitNode, ExceptionMessage(e));
        return 0;
    }
}

void TRestorePointsFrame::AddVisit(const IVisitPtr& aVisit) {
    auto* node = new QTreeWidgetItem(fTree);
    node->setIcon(0, ClientsIcon(ciVisit, ciVisitSelected));
    node->setData(0, kTreeImageIndexRole, static_cast<int>(ciVisit));
    // A visit whose own file could not be read is listed from its folder.
    for (const TDamagedFile& damaged : aVisit->DamagedFiles()) AddDamagedNode(node, damaged.Error);
    // Restore points come before data files, and BuildTree's default selection relies on the order
    // of the points among the children.
    const int pointCount = AddItems<IRestorePoint>(node, [&] { return aVisit->RestorePoints(); }, fWantedRestorePoint,
                                                   &TRestorePointsFrame::AddRestorePoint);
    const int fileCount = fOnlyReps ? 0
                                    : AddItems<IDataFile>(node, [&] { return aVisit->DataFiles(); }, fWantedDataFile,
                                                          &TRestorePointsFrame::AddDataFile);
    // The same normalized text is the entry in fVisitFolders and the key in fFoldingLines, and
    // FoldChanged looks up both with the event's folder.
    const QString folder = NormalizeDirPath(aVisit->Folder());
    fVisitFolders << folder;
    if (!fOnlyReps && TRecordingFolds::Instance().Folding(folder)) {
        auto* folding = new QTreeWidgetItem(node, QStringList{TRecordingFolds::Instance().FoldingText(folder)});
        fFoldingLines.insert(folder, folding);
        folding->setForeground(0, kFoldingColor);
        QFont font = fTree->font();
        font.setItalic(true);
        folding->setFont(0, font);
    }
    // Written last because the counts are known only once the lists have been read. Only points
    // beyond two are mentioned: four points give "доп. точек: 2", two give nothing.
    QString text = DateToStr(aVisit->ADate());
    if (fileCount > 0) text += QStringLiteral("      изм: ") + QString::number(fileCount);
    if (pointCount > 2) text += QStringLiteral("      доп. точек: ") + QString::number(pointCount - 2);
    node->setText(0, text);
    if (aVisit == fSelectedClient->SelectedVisit()) node->setExpanded(true);
}

QTreeWidgetItem* TRestorePointsFrame::AddRestorePoint(QTreeWidgetItem* aVisitNode, const IRestorePointPtr& aPoint) {
    QTreeWidgetItem* node = ItemNode(aVisitNode, ciRestorePoint, fPoints.size());
    fPoints.push_back(aPoint);
    node->setText(0, RestorePointText(aPoint));
    SetMark(node, RestorePointMark(aPoint));
    return node;
}

QTreeWidgetItem* TRestorePointsFrame::AddDataFile(QTreeWidgetItem* aVisitNode, const IDataFilePtr& aFile) {
    QTreeWidgetItem* node = ItemNode(aVisitNode, ciDataFile, fFiles.size());
    fFiles.push_back(aFile);
    node->setText(0, DataFileText(aFile));
    // The note becomes a child of the file's node, so it does not count among the visit's
    // children.
    SetDataFileNote(node, aFile->Note());
    SetMark(node, DataFileMark(aFile));
    return node;
}

// The node gets no image role and no index, so it can be selected without standing for an item.
void TRestorePointsFrame::AddDamagedNode(QTreeWidgetItem* aVisitNode, const QString& aMessage) {
    auto* node = new QTreeWidgetItem(aVisitNode, QStringList{aMessage});
    node->setForeground(0, kMissingColor);
}

void TRestorePointsFrame::SetDataFileNote(QTreeWidgetItem* aFileNode, const QString& aNote) {
    // The note is the only child a file node ever gets, so child 0 is either the note or absent.
    // Works for a fresh node and for one whose note was just edited.
    QTreeWidgetItem* noteNode = aFileNode->childCount() > 0 ? aFileNode->child(0) : nullptr;
    if (aNote.isEmpty()) {
        // Deleting a tree item also takes it out of its parent; with no note node this deletes
        // null and does nothing.
        delete noteNode;
        return;
    }
    if (!noteNode) noteNode = new QTreeWidgetItem(aFileNode);
    QString note = aNote;
    note.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    noteNode->setText(0, note);
}

void TRestorePointsFrame::SetMark(QTreeWidgetItem* aNode, int aMark) {
    // Leaves the node untouched and so does not remove an earlier mark. That suffices because
    // marks are set only on nodes just created.
    if (aMark == kMarkNone) return;
    aNode->setData(0, kMarkRole, aMark);
    aNode->setForeground(0, aMark == kMarkMissing ? kMissingColor : kNotFittingColor);
    QFont font = fTree->font();
    font.setStrikeOut(true);
    aNode->setFont(0, font);
}

int TRestorePointsFrame::RestorePointMark(const IRestorePointPtr& aPoint) {
    const auto collection = Collection();
    const IFirmwarePtr firmware = collection ? collection->FindByID(aPoint->FirmwareID()) : nullptr;
    // Missing is decided first, as a package that was not found has no idents to compare.
    if (!firmware) return kMarkMissing;
    // Both numbers must be known; with either one at -1 the fit is not checked. For a controller
    // with 7 and 2, a package needs a single ident carrying both values, not two idents with one
    // each.
    if (fIdentBootVersion >= 0 && fIdentSchemaVersion >= 0 &&
        !FitsController(firmware, fIdentBootVersion, fIdentSchemaVersion))
        return kMarkNotFitting;
    return kMarkNone;
}

// Data files are checked only for the package's presence, so they are never marked as not fitting.
int TRestorePointsFrame::DataFileMark(const IDataFilePtr& aFile) {
    const auto collection = Collection();
    return collection && collection->Exists(aFile->FirmwareID()) ? kMarkNone : kMarkMissing;
}

void TRestorePointsFrame::SelectNode(QTreeWidgetItem* aNode) {
    // In single selection mode this also selects the node, so fOnSelectRestorePoint or
    // fOnSelectFile runs before the call returns, often inside BuildTree. Such a callback must not
    // build the tree again, as that would delete the nodes AddVisit is still filling.
    fTree->setCurrentItem(aNode);
    fTree->scrollToItem(aNode);
}

void TRestorePointsFrame::SelectionChanged() {
    // A visit, a note, an error line or an emptied selection reports nothing, so the owner hears
    // only of newly selected items.
    if (SelectedRestorePoint()) {
        if (fOnSelectRestorePoint) fOnSelectRestorePoint(this);
    } else if (SelectedDataFile()) {
        if (fOnSelectFile) fOnSelectFile(this);
    }
}

void TRestorePointsFrame::Rename() {
    QTreeWidgetItem* node = fTree->currentItem();
    if (const IDataFilePtr file = SelectedDataFile()) {
        TSaveDataFileDialog dialog(window());
        dialog.SetDataFiles(file->Owner());
        dialog.SetDataFileSelected(file);
        if (!dialog.Execute()) return;
        // One save for both values, also when the first one fails.
        file->BeginUpdate();
        try {
            file->SetCaption(dialog.FileName());
            file->SetNote(dialog.Note());
        } catch (...) {
            // The update opened above has to be closed on this path as well; the error then goes
            // on to the caller.
            file->EndUpdate(true);
            throw;
        }
        file->EndUpdate(true);
        node->setText(0, DataFileText(file));
        SetDataFileNote(node, file->Note());
    } else if (const IRestorePointPtr point = SelectedRestorePoint()) {
        QString name = point->Name();
        if (!InputQuery(QStringLiteral("Изменение названия точки восстановления"),
                        QStringLiteral("Введите новое название точки восстановления:"), name))
            return;
        point->Rename(name);
        node->setText(0, RestorePointText(point));
    }
    // The new text may be wider or narrower than the old one, and no build follows to fit the
    // column.
    FitColumn();
}

void TRestorePointsFrame::DesktopLoad(const std::shared_ptr<ILyxXmlNode>& aXMLNode) {
    if (!aXMLNode) return;
    const auto filter = aXMLNode->ChildNodes()->FindByNodeName(QStringLiteral("filter"));
    // Without the attribute the present count stays as it is.
    if (filter && filter->HasAttribute(QStringLiteral("need_counts")))
        fNeedCounts = filter->GetAttrInt(QStringLiteral("need_counts"));
    const auto sort = aXMLNode->ChildNodes()->FindByNodeName(QStringLiteral("sort"));
    // The presence of the attribute decides, not its value: up="0" would still mean ascending, and
    // a missing "sort" node means descending. The actions are set directly because SetSort would
    // build the tree.
    const bool up = sort && sort->HasAttribute(QStringLiteral("up"));
    fSortUp->setChecked(up);
    fSortDown->setChecked(!up);
}

void TRestorePointsFrame::DesktopSave(const std::shared_ptr<ILyxXmlNode>& aXMLNode) {
    if (!aXMLNode) return;
    aXMLNode->ChildNodes()->GetItems(QStringLiteral("filter"))->SetAttrInt(QStringLiteral("need_counts"), fNeedCounts);
    // For the descending order the attribute is deleted, not set to 0, since DesktopLoad looks
    // only at its presence. The node may still carry it from an earlier save.
    const auto sort = aXMLNode->ChildNodes()->GetItems(QStringLiteral("sort"));
    if (SortUp())
        sort->SetAttrInt(QStringLiteral("up"), 1);
    else
        sort->Attributes()->DeleteByName(QStringLiteral("up"));
}

} // namespace dunel

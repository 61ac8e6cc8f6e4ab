/*
 * Shows stored data of a client without a live connection: either a restore point, which sets the
 * sensors once, or a recorded measurement, which can be replayed record by record. The user picks
 * one in the load panel; LoadSelected passes it to SetRestorePoint or SetDataFile, which exclude
 * each other, and the matching firmware package is loaded before any data is applied. A recording
 * is read by a pool task into the histories of the package's items and handed back to the main
 * thread by ApplyRecording. A serial number and a cancel flag per read keep a replaced recording
 * from being applied.
 */
#include "shell/archivemainframe.h"

#include "clients/clientfiles.h"
#include "clients/datafiles.h"
#include "clients/restoreplan.h"
#include "clients/restorepoints.h"
#include "clients/ui/restorepointsframe.h"
#include "clients/ui/selectclientframe.h"
#include "controls/align.h"
#include "controls/formmsg.h"
#include "controls/infoframe.h"
#include "foundation/dataparts.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/threadpool.h"
#include "foundation/timer.h"
#include "foundation/ui/guard.h"
#include "foundation/waiting.h"
#include "generics/collections/registrylookup.h"
#include "orn/model/historystream.h"
#include "orn/model/parameterintf.h"
#include "orn/model/sensorintf.h"
#include "shell/appchilds.h"
#include "shell/desktop.h"
#include "shell/mainframeimages.h"

#include <QAction>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>

#include <cmath>

namespace dunel {

namespace {

const QString kArchiveModule = QStringLiteral("TArchiveMainFrame");
// The timer's key for the replay. Whether a run exists under this key is the replay's state:
// Playing asks for it and Stop cancels it.
const QString kPlayTimer = QStringLiteral("play");
const QString kFirmwareLoadFailed = QStringLiteral("Не удалось загрузить прошивку");
constexpr int kSplitterMinimum = 100;

// One recorded item: its history is filled by the reading task; the main
// thread shows its last record.
template <typename T>
struct TRecordedItem {
    std::shared_ptr<T> Item;
    // The bytes of the last record, copied out by the reading task so that the main thread can
    // show them without going through the history. They count when HasLast is set, which an empty
    // history leaves false.
    TBytes Last;
    bool HasLast = false;
};

// The data index of the last record of a history the tab has no item for;
// -1 when it holds none or does not read.
int32_t LastDataIndexOf(const TBytes& aHistory) {
    // A throwaway history parses the bytes, so records without an item still count towards the
    // length of the recording. Here a failure to read gives -1 and nothing more, while LoadRecords
    // treats the same failure in a known item as a damaged file.
    THistoryStream history;
    history.SetDataSizeVariable(true); // reads fixed-size streams as well
    int32_t dataIndex = -1;
    try {
        TMemoryStream bytes(aHistory);
        history.LoadFromStream(bytes);
        TBytes last;
        history.ReadLast(dataIndex, last);
    } catch (const Exception&) {
        // Set back because ReadLast may have changed it before raising.
        dataIndex = -1;
    }
    return dataIndex;
}

// The records of one stream loaded into the histories of the items of
// their names. A history that refuses its bytes makes the file damaged;
// an item that is missing, keeps no history, or (a sensor) is shorter than
// its records is logged and left out.
// aLoaded holds every item filled, also when a later record raises;
// aLastDataIndex rises to the last data index of every record read.
template <typename T, typename F>
void LoadRecords(std::vector<TNamedData>& aRecords, const QHash<QString, std::shared_ptr<T>>& aItems, const QString& aFileName,
                 const QString& aMissingText, const F& aFits, const std::atomic<bool>& aCancel,
                 std::vector<TRecordedItem<T>>& aLoaded, int32_t& aLastDataIndex) {
    for (TNamedData& record : aRecords) {
        // Checked between records, so a history that has begun to load is finished first. What is
        // left after a cancel is incomplete, and the serial check in ApplyRecording turns it away.
        if (aCancel.load()) break;
        // A name that is not in the table gives a null pointer, which the next line treats like an
        // item without a history.
        const std::shared_ptr<T> item = aItems.value(record.Name);
        if (!item || !item->NeedHistory()) {
            GetLogger()->Error(aMissingText, {record.Name}, {kArchiveModule});
            aLastDataIndex = std::max(aLastDataIndex, LastDataIndexOf(record.Data));
            continue;
        }
        const IHistoryPtr history = item->History();
        // The entry is added before the load, so a history that fails halfway is already in
        // aLoaded and ApplyRecording can clear it.
        TRecordedItem<T>& entry = aLoaded.emplace_back();
        entry.Item = item;
        TMemoryStream bytes(std::move(record.Data));
        try {
            history->LoadFromStream(bytes);
        } catch (const Exception& e) {
            RaiseDamagedFile(aFileName, record.Name + QStringLiteral(": ") + e.Message());
        }
        int32_t dataIndex = -1;
        entry.HasLast = history->ReadLast(dataIndex, entry.Last);
        // Raised before the fit is checked, so records that are left out still count. With one
        // sensor ending at index 99 and a refused one at 119, the recording has 120 records.
        aLastDataIndex = std::max(aLastDataIndex, dataIndex);
        if (!aFits(*item, *history)) {
            // The history was filled before its size could be judged, so it is emptied again. The
            // entry is still the last of aLoaded, which makes pop_back remove the right one; the
            // reference to it must not be used afterwards.
            history->Clear();
            aLoaded.pop_back();
        }
    }
}

// A sensor takes records up to its own size (a variable-size one grows).
bool SensorFits(ISensor& aSensor, IHistory& aHistory) {
    // A history of fixed-size records is judged by its first one, as the others have the same
    // length. For a sensor of 4 bytes, records of 4 bytes pass and records of 6 bytes are logged
    // and refused. An empty history has nothing to refuse.
    if (aHistory.Count() == 0 || aHistory.DataSizeVariable()) return true;
    int32_t dataIndex = -1;
    TBytes first;
    aHistory.Read(0, dataIndex, first);
    if (static_cast<int64_t>(first.size()) <= aSensor.DataSize()) return true;
    GetLogger()->Error(QStringLiteral("Записи датчика \"%s\" длиннее его данных: %d байт при размере %d"),
                       {aSensor.Name(), static_cast<int64_t>(first.size()), aSensor.DataSize()}, {kArchiveModule});
    return false;
}

} // namespace

// What the reading task hands back.
struct TArchiveMainFrame::TRecording {
    // Written by the reading task and read by the main thread after the task has queued its
    // result, so the two do not use it at the same time and it has no lock.
    std::vector<TRecordedItem<ISensor>> Sensors;
    std::vector<TRecordedItem<IParameter>> Parameters;
    // The records the file's histories hold: one past their last data index.
    int32_t Records = 0;
    // Set when the task raised. The lists above may then still name items whose histories were
    // partly filled.
    std::exception_ptr Error;
};

TArchiveMainFrame::TArchiveMainFrame(QWidget* aOwner, TArchiveOptions aOptions)
    : TCustomMainFrame(aOwner, TTabOptions{.WorkMode = wmView}), fPlayTimer(aOptions.Timer ? aOptions.Timer : Timer()) {
    setObjectName(QStringLiteral("TArchiveMainFrame"));
    // Both sets of widgets have to exist before the three updates below, which write into them
    // without checking.
    CreateInfoPanels();
    CreateLoadPanel();
    UpdateInfoPanels();
    UpdateLoadInfo();
    UpdateCaption();
}

TArchiveMainFrame::~TArchiveMainFrame() {
    // The reading task shares this flag and stops before its next record. It does not have to be
    // waited for, because its result is dropped once the alive guard has expired.
    fRecordingCancel->store(true);
    // The timer may come from the options and outlive the tab, while its callback holds a plain
    // pointer to the tab.
    fPlayTimer->Cancel(kPlayTimer);
}

TArchiveMainFrame::TInfoParts TArchiveMainFrame::CreateInfoParts(const QString& aName, const QString& aTitle, const QString& aTimeName,
                                                                 const QString& aEditName) {
    TInfoParts parts;
    parts.Panel = new QWidget(TopBar());
    parts.Panel->setObjectName(aName);
    SetAlign(parts.Panel, alLeft);
    parts.EditPanel = new QWidget(parts.Panel);
    // The two panels follow different naming patterns: "DataFileInfoPanel" gets
    // "DataFileInfoEditPanel", while "RestorePointInfoPanel" gets "RestorePointInfoPanelEdit".
    parts.EditPanel->setObjectName(aName == QStringLiteral("DataFileInfoPanel") ? QStringLiteral("DataFileInfoEditPanel")
                                                                               : aName + QStringLiteral("Edit"));
    SetAlign(parts.EditPanel, alClient);
    parts.Title = new QLabel(aTitle, parts.EditPanel);
    parts.Title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    SetAlign(parts.Title, alLeft);
    parts.Time = new QLabel(parts.EditPanel);
    parts.Time->setObjectName(aTimeName);
    parts.Time->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    SetAlign(parts.Time, alLeft);
    SetAlignMargins(parts.Time, QMargins(6, 0, 6, 0));
    parts.Edit = new QLineEdit(parts.EditPanel);
    parts.Edit->setObjectName(aEditName);
    parts.Edit->setReadOnly(true);
    SetAlign(parts.Edit, alLeft);
    return parts;
}

void TArchiveMainFrame::CreateInfoPanels() {
    // The tool button that opens the load panel, on the tab's tool bar.
    fSelectClient = new QAction(QStringLiteral("Загрузить..."), this);
    fSelectClient->setObjectName(QStringLiteral("aSelectClient"));
    fSelectClient->setToolTip(QStringLiteral("Выбрать и загрузить точку восстановления или график"));
    fSelectClient->setCheckable(true);
    connect(fSelectClient, &QAction::triggered, this, Guarded([this](bool) { SelectClient(); }, kArchiveModule));
    // Inserted before the first action of the tool bar. With an empty bar value(0) is null, and
    // insertAction then appends.
    ToolBar()->insertAction(ToolBar()->actions().value(0), fSelectClient);

    // In the top bar after the tool bar: the restore point's panel, and the
    // measurement's with the replay buttons before its texts.
    fRestorePointParts = CreateInfoParts(QStringLiteral("RestorePointInfoPanel"), QStringLiteral("Точка восстановления:"),
                                         QStringLiteral("RestorePointModifiedLabel"), QStringLiteral("RestorePointInfoEdit"));
    fRestorePointInfoPanel = fRestorePointParts.Panel;
    fRestorePointModifiedLabel = fRestorePointParts.Time;
    fRestorePointInfoEdit = fRestorePointParts.Edit;
    fDataFileParts = CreateInfoParts(QStringLiteral("DataFileInfoPanel"), QStringLiteral("График:"), QStringLiteral("DataFileModifiedLabel"),
                                     QStringLiteral("DataFileCaptionEdit"));
    fDataFileInfoPanel = fDataFileParts.Panel;
    fDataFileModifiedLabel = fDataFileParts.Time;
    fDataFileCaptionEdit = fDataFileParts.Edit;
    fControlBar = new QWidget(fDataFileInfoPanel);
    fControlBar->setObjectName(QStringLiteral("DataFileToolBar"));
    SetAlign(fControlBar, alLeft);
    // Moves the bar ahead of the edit panel among the siblings, though it was created later, to
    // put the buttons before the texts.
    fControlBar->stackUnder(fDataFileParts.EditPanel);
    fControlPlay = new QAction(QStringLiteral("Воспроизвести"), this);
    fControlPlay->setObjectName(QStringLiteral("aControlPlay"));
    fControlStop = new QAction(QStringLiteral("Остановить"), this);
    fControlStop->setObjectName(QStringLiteral("aControlStop"));
    fControlStop->setToolTip(QStringLiteral("Остановить воспроизведение"));
    connect(fControlPlay, &QAction::triggered, this, Guarded([this](bool) { Play(); }, kArchiveModule));
    connect(fControlStop, &QAction::triggered, this, Guarded([this](bool) { Stop(); }, kArchiveModule));
    for (QAction* action : {fControlPlay, fControlStop}) {
        auto* button = new QToolButton(fControlBar);
        button->setObjectName(QStringLiteral("tb") + action->objectName());
        // The button takes its icon, tool tip and state from the action, so UpdateTopFont sets the
        // icons on the actions and just the sizes on the buttons.
        button->setDefaultAction(action);
        button->setAutoRaise(true);
        SetAlign(button, alLeft);
        fControlButtons.push_back(button);
    }
}

void TArchiveMainFrame::CreateLoadPanel() {
    // Over the dashboard, below the notice banner: the bar with the load
    // label and buttons, then the client list above the visit tree.
    QWidget* panel = PanelDialog();
    fLoadButtonsPanel = new QWidget(panel);
    fLoadButtonsPanel->setObjectName(QStringLiteral("LoadButtonsPanel"));
    SetAlign(fLoadButtonsPanel, alTop);
    fCloseButton = new QPushButton(QStringLiteral("Закрыть"), fLoadButtonsPanel);
    fCloseButton->setObjectName(QStringLiteral("CloseButton"));
    SetAlign(fCloseButton, alRight);
    fCloseButton->hide();
    fLoadButton = new QPushButton(QStringLiteral("Загрузить"), fLoadButtonsPanel);
    fLoadButton->setObjectName(QStringLiteral("LoadButton"));
    SetAlign(fLoadButton, alRight);
    fLoadInfoLabel = new QLabel(fLoadButtonsPanel);
    fLoadInfoLabel->setObjectName(QStringLiteral("LoadInfoLabel"));
    fLoadInfoLabel->setToolTip(QStringLiteral("Выберите точку восстановления или график"));
    fLoadInfoLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    SetAlign(fLoadInfoLabel, alClient);
    SetAlignMargins(fLoadInfoLabel, QMargins(8, 0, 8, 0));

    fSplitter = new QSplitter(Qt::Vertical, panel);
    fSplitter->setObjectName(QStringLiteral("LoadSplitter"));
    fSplitter->setChildrenCollapsible(false);
    SetAlign(fSplitter, alClient);
    fSelectClientFrame = new TSelectClientFrame(fSplitter);
    fSelectClientFrame->setObjectName(QStringLiteral("SelectClientFrame"));
    fSelectClientFrame->setMinimumHeight(kSplitterMinimum);
    fRepsBox = new QGroupBox(QStringLiteral(" Список посещений "), fSplitter);
    fRepsBox->setObjectName(QStringLiteral("gbReps"));
    fRepsBox->setMinimumHeight(kSplitterMinimum);
    auto* repsLayout = new QVBoxLayout(fRepsBox);
    repsLayout->setContentsMargins(4, 4, 4, 4);
    fRestorePointsFrame = new TRestorePointsFrame(fRepsBox);
    fRestorePointsFrame->setObjectName(QStringLiteral("RestorePointsFrame"));
    repsLayout->addWidget(fRestorePointsFrame);
    fSplitter->setStretchFactor(0, 1);
    fSplitter->setStretchFactor(1, 1);

    fSelectClientFrame->SetRestorePointsFrame(fRestorePointsFrame);
    fSelectClientFrame->SetOnSelectClient([this](TSelectClientFrame*) { UpdateLoadInfo(); });
    fRestorePointsFrame->SetOnSelectRestorePoint([this](TRestorePointsFrame*) { UpdateLoadInfo(); });
    fRestorePointsFrame->SetOnSelectFile([this](TRestorePointsFrame*) { UpdateLoadInfo(); });
    // Executing an entry in the tree does the same as the load button: both end in LoadSelected.
    fRestorePointsFrame->SetOnExecuted([this](TRestorePointsFrame*) { RunGuarded([this] { LoadSelected(); }, kArchiveModule); });
    connect(fLoadButton, &QPushButton::clicked, this, Guarded([this](bool) { LoadSelected(); }, kArchiveModule));
    connect(fCloseButton, &QPushButton::clicked, this, Guarded([this](bool) { HidePanelDialog(); }, kArchiveModule));
    // The panel belongs to the base class, so its resizes are followed through an event filter and
    // not through an override of its own.
    panel->installEventFilter(this);
}

bool TArchiveMainFrame::eventFilter(QObject* aWatched, QEvent* aEvent) {
    if (aWatched == PanelDialog() && aEvent->type() == QEvent::Resize)
        RunGuarded([this] { PanelDialogResized(); }, kArchiveModule, TGuardShow::LogOnly);
    return TCustomMainFrame::eventFilter(aWatched, aEvent);
}

void TArchiveMainFrame::PanelDialogResized() {
    const QRect client = PanelDialog()->contentsRect();
    // The sizes are shares of the panel. With contents of 600 by 450 the bar is 30 high, its font
    // 6 points and its top margin 3, and the load button is 100 wide and the close button 85. The
    // lower limits of 1 matter for a panel that has no height yet, since Qt refuses a point size
    // of 0.
    const int height = std::max(client.height() / 15, 1);
    fLoadButtonsPanel->resize(fLoadButtonsPanel->width(), height);
    QFont font = fLoadButtonsPanel->font();
    font.setPointSize(std::max(height / 5, 1));
    fLoadButtonsPanel->setFont(font);
    fLoadButtonsPanel->setContentsMargins(0, height / 10, 0, 0);
    fLoadButton->resize(client.width() / 6, fLoadButton->height());
    fCloseButton->resize(client.width() / 7, fCloseButton->height());
}

void TArchiveMainFrame::UpdateLoadInfo() {
    // The list tells before the tree takes the client: ask the list.
    const IClientPtr client = fSelectClientFrame->SelectedClient();
    fRepsBox->setTitle(client ? QStringLiteral(" Посещения клиента: ") + client->ClientID() + u' ' : QStringLiteral(" Посещения "));
    // The label's tool tip doubles as the text for when neither a point nor a file is selected, so
    // the hint is kept in one place.
    QString text = fLoadInfoLabel->toolTip();
    if (const IRestorePointPtr point = fRestorePointsFrame->SelectedRestorePoint())
        text = QStringLiteral("Выбрана точка восстановления \"") + point->Name() + QStringLiteral("\" от ") +
               DateTimeToStr(point->ModifiedDateTime());
    else if (const IDataFilePtr file = fRestorePointsFrame->SelectedDataFile())
        text = QStringLiteral("Выбран график: ") + file->Caption();
    fLoadInfoLabel->setText(text);
}

// ---- caption, desktop, activation, top bar ------------------------------------------------

QString TArchiveMainFrame::GetCaptionText() { return QStringLiteral("Архив"); }

// Nothing is loaded here: the archive's package comes with the chosen point or measurement, so
// just the panels are brought up to date.
void TArchiveMainFrame::LoadFirmwareFromDesktop() { UpdateInfoPanels(); }

void TArchiveMainFrame::DoDesktopLoad() {
    const auto desktop = Desktop();
    if (!desktop) return;
    fSelectClientFrame->DesktopLoad(desktop->ClientsXmlNode());
    fRestorePointsFrame->DesktopLoad(desktop->RestorePointsXmlNode());
}

// The node passed in is not used. The two frames keep their states in the desktop's own nodes for
// clients and restore points, the same ones DoDesktopLoad reads.
void TArchiveMainFrame::DoDesktopSave(const ILyxXmlNodePtr&) {
    const auto desktop = Desktop();
    if (!desktop) return;
    fSelectClientFrame->DesktopSave(desktop->ClientsXmlNode());
    fRestorePointsFrame->DesktopSave(desktop->RestorePointsXmlNode());
}

void TArchiveMainFrame::Activate() {
    TCustomMainFrame::Activate();
    // A tab that already has a client keeps its lists and selection when the user comes back to
    // it; the steps below are for a tab that has nothing loaded yet.
    if (CurrentClient()) return;
    fSelectClientFrame->UpdateAll();
    // The client of the work tab is offered, and chosen when nothing is.
    const auto childs = Find<IAppChilds>(GlobalInterfaceContainer());
    TCustomMainFrame* work = childs ? childs->LastWorkMainFrame() : nullptr;
    if (!work) return;
    fSelectClientFrame->SetCurrentClient(work->CurrentClient());
    // An existing selection, for example one restored from the desktop, is left alone. The panel
    // opens by itself just when the work tab's client had to be chosen here.
    if (!fSelectClientFrame->SelectedClient() && work->CurrentClient()) {
        fSelectClientFrame->SetSelectedClient(work->CurrentClient());
        ShowPanelDialog();
    }
}

void TArchiveMainFrame::ShowPanelDialog() {
    TCustomMainFrame::ShowPanelDialog();
    PanelDialogResized();
    // Keeps the tool button in step when the panel was opened by code. setChecked does not emit
    // triggered, so SelectClient is not called again.
    fSelectClient->setChecked(true);
}

void TArchiveMainFrame::HidePanelDialog() {
    // Every package load hides the panel; only a shown one keeps the
    // frames' states in the desktop.
    const bool shown = PanelDialog()->isVisible();
    // Whether the panel was visible has to be read before this call, because afterwards it reports
    // hidden and the desktop would not be saved.
    TCustomMainFrame::HidePanelDialog();
    if (const auto desktop = Desktop(); desktop && shown) desktop->Save(false);
    fSelectClient->setChecked(false);
    // The next notice shows with the panel again.
    InfoFrame()->show();
}

void TArchiveMainFrame::SelectClient() {
    // The same button opens and closes the panel, so a second press ends here without touching the
    // selection.
    if (PanelDialog()->isVisible()) {
        HidePanelDialog();
        return;
    }
    fSelectClientFrame->UpdateAll();
    // The client is selected before the point or file, since the tree lists the visits of the
    // selected client. At most one of the two is set, so their order does not matter.
    fSelectClientFrame->SetSelectedClient(CurrentClient());
    if (fRestorePoint)
        fRestorePointsFrame->SetSelectedRestorePoint(fRestorePoint);
    else if (fDataFile)
        fRestorePointsFrame->SetSelectedDataFile(fDataFile);
    // An old notice is not part of the choice.
    InfoFrame()->hide();
    ShowPanelDialog();
    UpdateLoadInfo();
}

// With nothing selected the panel just stays open. Otherwise it is hidden before the load starts,
// which also saves the choice in the desktop, and an error raised later can show the panel again.
// Choosing the item that is already loaded closes the panel without reading it again, as the
// setters return early for it.
void TArchiveMainFrame::LoadSelected() {
    if (const IRestorePointPtr point = fRestorePointsFrame->SelectedRestorePoint()) {
        HidePanelDialog();
        SetRestorePoint(point);
    } else if (const IDataFilePtr file = fRestorePointsFrame->SelectedDataFile()) {
        HidePanelDialog();
        SetDataFile(file);
    }
}

void TArchiveMainFrame::UpdateTopFont() {
    TCustomMainFrame::UpdateTopFont();
    if (!fDataFileInfoPanel) return; // the base's constructor
    const int height = TopBar()->contentsRect().height();
    const double ppi = screen() ? screen()->logicalDotsPerInch() : 96.0;
    // A fifth of the bar's height, scaled down on denser screens: a height of 40 gives 8 at 96
    // dots per inch and 4 at 192. The icon takes the height less 10, here 30, and does not go
    // below 8.
    const int padding = static_cast<int>(std::lround(96.0 / ppi * height * 20 / 100));
    const int icon = height >= 18 ? height - 10 : 8;
    fSelectClient->setIcon(MainFrameIcon(TMainFrameImage::Open, icon));
    fControlPlay->setIcon(MainFrameIcon(TMainFrameImage::Play, icon));
    fControlStop->setIcon(MainFrameIcon(TMainFrameImage::Stop, icon));
    for (QToolButton* button : fControlButtons) {
        button->setIconSize(QSize(icon, icon));
        button->setFixedSize(height, height);
    }
    // Sized before the panels are fitted, because its width is the leading space handed to the
    // measurement's panel. The restore point's panel has no buttons and gets 0.
    fControlBar->resize(height * static_cast<int>(fControlButtons.size()), height);
    FitInfoParts(fDataFileParts, fControlBar->width(), height, padding);
    FitInfoParts(fRestorePointParts, 0, height, padding);
}

void TArchiveMainFrame::FitInfoParts(const TInfoParts& aParts, int aLeading, int aHeight, int aPadding) {
    aParts.EditPanel->setContentsMargins(aPadding, aPadding, aPadding, aPadding);
    // The bar's font for the texts.
    const QFont font = DataIndexInfoLabel()->font();
    // The font is set before the labels are measured, as their size hints depend on it.
    for (QWidget* text : std::initializer_list<QWidget*>{aParts.Title, aParts.Time, aParts.Edit}) text->setFont(font);
    for (QLabel* label : {aParts.Title, aParts.Time}) label->resize(label->sizeHint().width(), label->height());
    const QMargins margins = aParts.Time->contentsMargins();
    const int fixed = aLeading + 2 * aPadding + aParts.Title->width() + aParts.Time->width() + margins.left() + margins.right() + 12;
    // At least four times as wide as high; wider for its whole text while
    // the bar has room beside the data-index label.
    const int editHeight = std::max(aHeight - 2 * aPadding, 1);
    // What the top bar has left beside the menu button, the tool bar, this panel's fixed parts and
    // the data-index label. It can be negative in a narrow window.
    const int room = TopBar()->width() - MenuButton()->width() - ToolBar()->width() - fixed -
                     DataIndexInfoLabel()->sizeHint().width() - 24;
    const int wanted = aParts.Edit->fontMetrics().horizontalAdvance(aParts.Edit->text()) + 16;
    // With a bar height of 40 and a padding of 8 the edit is 24 high and at least 96 wide. A text
    // that wants 150 gets 120 if that is the room, and 96 if the room is smaller than that.
    aParts.Edit->resize(std::max(4 * editHeight, std::min(wanted, room)), editHeight);
    aParts.Panel->resize(fixed + aParts.Edit->width(), aHeight);
}

void TArchiveMainFrame::UpdateInfoPanels() {
    if (fDataFile) {
        fDataFileCaptionEdit->setText(fDataFile->Caption());
        fDataFileCaptionEdit->setToolTip(fDataFile->Note());
        // Puts the cursor at the start, so a text longer than the edit shows its beginning and not
        // its end.
        fDataFileCaptionEdit->setCursorPosition(0);
        fDataFileModifiedLabel->setText(DateTimeToStr(fDataFile->ModifiedDateTime()));
    }
    if (fRestorePoint) {
        fRestorePointInfoEdit->setText(fRestorePoint->Name());
        fRestorePointInfoEdit->setCursorPosition(0);
        fRestorePointModifiedLabel->setText(DateTimeToStr(fRestorePoint->ModifiedDateTime()));
    }
    fDataFileInfoPanel->setVisible(fDataFile != nullptr);
    fRestorePointInfoPanel->setVisible(fRestorePoint != nullptr);
    // Comes last because the widths of both panels are computed from the texts just set.
    UpdateTopFont();
}

// ---- loading a restore point ----------------------------------------------------------------

void TArchiveMainFrame::SetRestorePoint(const std::shared_ptr<IRestorePoint>& aValue) {
    // The same object again is not reloaded, so repeating a choice keeps the values already shown.
    if (aValue == fRestorePoint) return;
    // A point and a measurement are not held together. The call back with null does not return
    // here, since each setter clears the other one just for a value that is not null.
    if (aValue && fDataFile) SetDataFile(nullptr);
    // Stored before loading, because the firmware callback compares its own point with this member
    // to find out whether it is still wanted.
    fRestorePoint = aValue;
    if (fRestorePoint) {
        try {
            LoadRestorePoint();
        } catch (...) {
            // The point stays set when the load raises, so its panel is shown before the exception
            // goes on to the caller.
            UpdateInfoPanels();
            throw;
        }
    }
    UpdateInfoPanels();
}

void TArchiveMainFrame::LoadRestorePoint() {
    if (!fRestorePoint) throw Exception(QStringLiteral("Точка восстановления не определена!"));
    const std::shared_ptr<IRestorePoint> point = fRestorePoint;
    if (!PathEntryExists(point->FullFileName())) {
        AddErrorMsg(QStringLiteral("Ошибка"), QStringLiteral("Для данного клиента нет информации для восстановления!"),
                    TMsgShowMethod::msmBalloon, nullptr, TopBar());
        return;
    }
    fPlayTimer->Cancel(kPlayTimer);
    // A recording still being read would otherwise arrive after the point and overwrite its
    // values. The replay is stopped for the same reason, as it would go on moving the data index.
    DropRecordingRead();
    SetCurrentClient(point->OwnerClient());
    const QString firmwareID = point->FirmwareID();
    // The firmware may arrive after the tab is gone. Both callbacks hold a plain this, so they
    // test the guard before they touch a member.
    const std::weak_ptr<int> alive = AliveGuard();
    FirmwareLoadEx(
        firmwareID,
        [this, alive, point] {
            // The captured point keeps the object alive and is compared with the current one, so a
            // package that arrives after the user chose something else is ignored.
            if (!alive.expired() && point == fRestorePoint) ApplyRestorePoint(point);
        },
        [this, alive, firmwareID](int32_t aCode, const QString& aText) {
            if (!alive.expired()) FirmwareLoadFailed(firmwareID, aCode, aText);
        });
}

void TArchiveMainFrame::ApplyRestorePoint(const std::shared_ptr<IRestorePoint>& aPoint) {
    // A point is a few kilobytes, read with its file already.
    const QString fileName = aPoint->FullFileName();
    std::vector<TNamedData> records;
    try {
        // The whole stream is read before the first sensor is changed, so a damaged file leaves
        // the sensors as they were and reports itself on the load panel.
        ReadStorageStream(*aPoint->Storage(), QStringLiteral("sensors"), fileName, [&](TStream& aS) { records = ReadRestoreSensors(aS); });
    } catch (const std::exception& e) {
        ShowPanelDialogError(ExceptionMessage(e), QStringLiteral("Не удалось загрузить точку восстановления"));
        return;
    }
    bool blankShown = false;
    for (const TNamedData& record : records) {
        // One message for the point, however many of its records hold no data. The loop goes on,
        // so blank records are still passed to their sensors.
        if (!blankShown && HoldsNoData(record.Data)) {
            blankShown = true;
            AddErrorMsg(QStringLiteral("Ошибка данных"), QStringLiteral("Восстановление данных из этой точки восстановления невозможно!"),
                        TMsgShowMethod::msmBalloon, nullptr, TopBar());
        }
        const ISensorPtr sensor = Sensors()->FindByName(record.Name);
        if (!sensor) continue;
        // A sensor of variable size grows to its data; another takes no more than its size.
        const bool grows = sensor->NeedHistory() && sensor->History()->DataSizeVariable();
        // For a fixed-size sensor of 4 bytes, data of 3 or 4 bytes goes on to UpdateData, and data
        // of 5 bytes is logged and skipped.
        if (!grows && static_cast<int64_t>(record.Data.size()) > sensor->DataSize()) {
            GetLogger()->Error(QStringLiteral("Данные датчика \"%s\" длиннее его данных: %d байт при размере %d"),
                               {record.Name, static_cast<int64_t>(record.Data.size()), sensor->DataSize()}, {kArchiveModule});
            continue;
        }
        try {
            sensor->UpdateData(record.Data);
        } catch (const std::exception& e) {
            GetLogger()->Error(QStringLiteral("Датчик \"%s\": %s"), {record.Name, ExceptionMessage(e)}, {kArchiveModule});
        }
    }
    SysVars()->FillValuesFromStrings(aPoint->SysVars());
}

// ---- loading a measurement ------------------------------------------------------------------

void TArchiveMainFrame::SetDataFile(const std::shared_ptr<IDataFile>& aValue) {
    if (aValue == fDataFile) return;
    // The counterpart of the step in SetRestorePoint: the point is let go before the measurement
    // is stored, so the checks by the callbacks see one item at a time.
    if (aValue && fRestorePoint) SetRestorePoint(nullptr);
    fDataFile = aValue;
    if (fDataFile) {
        try {
            LoadDataFile();
        } catch (...) {
            UpdateInfoPanels();
            throw;
        }
    }
    UpdateInfoPanels();
}

void TArchiveMainFrame::LoadDataFile() {
    if (!fDataFile) throw Exception(QStringLiteral("Файл данных не определен!"));
    fPlayTimer->Cancel(kPlayTimer);
    // Done before the package is requested, since the items a running task is filling belong to
    // the present package.
    DropRecordingRead();
    const std::shared_ptr<IDataFile> file = fDataFile;
    const QString firmwareID = file->FirmwareID();
    const std::weak_ptr<int> alive = AliveGuard();
    FirmwareLoadEx(
        firmwareID,
        [this, alive, file] {
            // A later item replaces this one.
            if (!alive.expired() && file == fDataFile) ReadRecording(file);
        },
        [this, alive, firmwareID](int32_t aCode, const QString& aText) {
            if (!alive.expired()) FirmwareLoadFailed(firmwareID, aCode, aText);
        });
}

void TArchiveMainFrame::FirmwareLoadFailed(const QString& aFirmwareID, int32_t aCode, const QString& aText) {
    const QString text =
        aCode == 404 ? Format(QStringLiteral("В блоке записана прошивка %s, на Вашем компьютере эта прошивка отсутствует.\r\n"
                                             "Скачайте её с сайта производителя блока или выберите другую из имеющихся прошивок."),
                              {aFirmwareID})
                     : aText;
    AddErrorMsg(kFirmwareLoadFailed, text, TMsgShowMethod::msmDialog);
}

void TArchiveMainFrame::ReadRecording(const std::shared_ptr<IDataFile>& aFile) {
    DataIndex()->Reset();
    // The items of the package, by name, for the task; it fills only their
    // histories, which lock themselves.
    QHash<QString, ISensorPtr> sensors;
    // When two items share a name, the first one in the list takes the records. The tables are
    // built in the main thread, so the task does not walk the tab's lists.
    for (const ISensorPtr& sensor : Sensors()->ToArray())
        if (!sensors.contains(sensor->Name())) sensors.insert(sensor->Name(), sensor);
    QHash<QString, IParameterPtr> parameters;
    for (const IParameterPtr& parameter : Parameters()->ToArray())
        if (!parameters.contains(parameter->Name())) parameters.insert(parameter->Name(), parameter);

    // Called again although LoadDataFile did so before the package was requested: this read needs
    // a cancel flag of its own that no earlier task holds.
    DropRecordingRead();
    // If the serial was 4, the drop makes it 5 and marks 5 as applied, and this read becomes 6.
    // Until ApplyRecording accepts 6, the two numbers differ, which marks a read under way.
    const uint64_t serial = ++fRecordingSerial;
    const auto waiting = Find<ILyxWaiting>(GlobalInterfaceContainer());
    if (waiting) {
        waiting->SetStartInterval(kFirmwareLoadWaitingStart);
        waiting->SetStopInterval(kFirmwareLoadWaitingStop);
        waiting->Start(QStringLiteral("Загрузка графика"), aFile->Caption(), nullptr, false);
    }
    const QString fileName = aFile->FullFileName();
    const auto recording = std::make_shared<TRecording>();
    // The task gets what it needs by value and does not use this itself, so the tab may be
    // destroyed while it runs. The captured cancel flag is the one of this read, even after the
    // member has been replaced by a newer one.
    TThreadPool::Default().Run([this, serial, aFile, fileName, sensors, parameters, recording, waiting, alive = AliveGuard(),
                                cancel = fRecordingCancel] {
        try {
            std::vector<TNamedData> sensorRecords;
            std::vector<TNamedData> parameterRecords;
            {
                // The records take the bytes; the file's copy goes before
                // the histories fill, so the data is held about twice at most.
                const std::shared_ptr<IStorageStream> storage = LoadStorageFile(fileName);
                // Both streams are parsed before any history is filled, so a stream that cannot be
                // read leaves the items untouched.
                ReadStorageStream(*storage, QStringLiteral("sensors"), fileName, [&](TStream& aS) { sensorRecords = ReadHistoryRecords(aS); });
                ReadStorageStream(*storage, QStringLiteral("params"), fileName, [&](TStream& aS) { parameterRecords = ReadHistoryRecords(aS); });
            }
            if (waiting) waiting->QueueProgress(1, 3);
            for (const TNamedData& record : sensorRecords)
                if (sensors.contains(record.Name))
                    GetLogger()->Info(QStringLiteral("Чтение архива датчика \"%s\""), {record.Name}, {kArchiveModule});
            // Shared by both calls, so it ends at the highest index of either kind: sensors up to
            // 99 and parameters up to 119 give 120 records. A file without records leaves -1 and
            // therefore a count of 0.
            int32_t lastDataIndex = -1;
            LoadRecords(sensorRecords, sensors, fileName, QStringLiteral("Датчик \"%s\" не найден"), SensorFits, *cancel,
                        recording->Sensors, lastDataIndex);
            if (waiting) waiting->QueueProgress(2, 3);
            LoadRecords(parameterRecords, parameters, fileName, QStringLiteral("Параметр \"%s\" не найден"),
                        [](IParameter&, IHistory&) { return true; }, *cancel, recording->Parameters, lastDataIndex);
            recording->Records = lastDataIndex + 1;
        } catch (...) {
            // The exception is carried to the main thread, where it can be shown; it must not
            // leave the task, as the steps that hand back the result and end the waiting window
            // come after it.
            recording->Error = std::current_exception();
        }
        // The waiting window ends also when the tab has gone meanwhile.
        MainThread().Queue([this, serial, aFile, recording, alive] {
            // The guard is tested in the main thread before this is used for the first time.
            if (alive.lock()) InMainThread([this, serial, aFile, recording] { ApplyRecording(serial, aFile, recording); });
        });
        MainThread().Queue([waiting] {
            if (waiting) waiting->Stop();
        });
    });
}

void TArchiveMainFrame::DropRecordingRead() {
    // The old flag is raised and then replaced, not reset. A running task still holds the old one,
    // and setting that back to false would let it carry on.
    fRecordingCancel->store(true);
    fRecordingCancel = std::make_shared<std::atomic<bool>>(false);
    // The new number makes a result that is already queued fail the comparison in ApplyRecording,
    // which the flag alone could not prevent.
    fRecordingApplied = ++fRecordingSerial;
}

void TArchiveMainFrame::ApplyRecording(uint64_t aSerial, const std::shared_ptr<IDataFile>& aFile,
                                       const std::shared_ptr<TRecording>& aRecording) {
    // A result is accepted for the latest read and while the tab is not closing. For an older read
    // even its error is not reported, since the user has moved on.
    if (aSerial != fRecordingSerial || Closing()) return;
    fRecordingApplied = aSerial;
    if (aRecording->Error) {
        // Half a recording is not shown: what the task filled goes again.
        for (const auto& s : aRecording->Sensors) s.Item->History()->Clear();
        for (const auto& p : aRecording->Parameters) p.Item->History()->Clear();
        QString text;
        try {
            // Rethrown just to get at the message text.
            std::rethrow_exception(aRecording->Error);
        } catch (const std::exception& e) {
            text = ExceptionMessage(e);
        }
        GetLogger()->Error(QStringLiteral("Файл данных \"%s\": %s"), {aFile->FullFileName(), text}, {kArchiveModule});
        ShowPanelDialogError(text, QStringLiteral("Не удалось загрузить график"));
        return;
    }
    // Items get the last record as their value here; one without records keeps what it had. The
    // histories were filled by the task already.
    for (const auto& s : aRecording->Sensors)
        if (s.HasLast) s.Item->UpdateData(s.Last);
    for (const auto& p : aRecording->Parameters)
        if (p.HasLast) p.Item->Data()->SetHistoryData(p.Last);
    SysVars()->FillValuesFromStrings(aFile->SysVars());
    // The count of records comes from the records themselves: a header that
    // says otherwise is damaged, and the replay must not walk past the data.
    // The message window logs what it shows.
    const int32_t count = aRecording->Records;
    // A header that says 500 over data with 480 records leads to the warning, and the replay runs
    // over 480.
    if (aFile->TotalCount() != count) {
        const QString text = Format(QStringLiteral("В заголовке файла указано записей: %d, а в данных их %d. Показаны записи из данных."),
                                    {aFile->TotalCount(), count});
        AddWarningMsg(QStringLiteral("Число записей исправлено"), text, TMsgShowMethod::msmBalloon, nullptr, TopBar());
    }
    // The replay starts at the first record.
    DataIndex()->NewCount(count);
    // An empty recording has no first record to go to, so the index is left as NewCount set it.
    if (count > 0) DataIndex()->SetCurrent(0);
}

// ---- replay ------------------------------------------------------------------------------------------

bool TArchiveMainFrame::Playing() const { return fPlayTimer->Exists(kPlayTimer); }

void TArchiveMainFrame::Play() {
    // Each tick makes one step, and PlayStep itself ends the run at the last record. The index is
    // moved through DataIndex, so playing goes on from wherever it stands.
    fPlayTimer->Run(kPlayTimer, [this] { RunGuarded([this] { PlayStep(); }, kArchiveModule); }, kPlayInterval, true);
}

void TArchiveMainFrame::Stop() {
    // Works in two stages: during a replay it stops at the current record, and when pressed again
    // it goes back to the first one. Without records the second stage does nothing.
    if (Playing())
        fPlayTimer->Cancel(kPlayTimer);
    else if (DataIndex()->Count() > 0)
        DataIndex()->SetCurrent(0);
}

void TArchiveMainFrame::PlayStep() {
    const auto index = DataIndex();
    const int32_t current = index->GetCurrent();
    // With 3 records the index goes from 0 to 1 and 2, and the tick after that finds 2 + 1 not
    // below 3 and cancels the timer. The count is read again on each tick, so a recording replaced
    // by a shorter one is not run past its end.
    if (current + 1 < index->Count())
        index->SetCurrent(current + 1);
    else
        fPlayTimer->Cancel(kPlayTimer);
}

} // namespace dunel

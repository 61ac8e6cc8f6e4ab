#pragma once
// TArchiveMainFrame: the main tab "Архив", which shows what was recorded
// for clients without a controller attached. It works in view mode: its
// indicators show values, and their writes complete without a request.
//
// A recorded measurement (a data file of a client's visit) is shown in
// three steps:
//   - the package the file was recorded with is read by the base
//     (FirmwareLoadEx: a pool task under the waiting window);
//   - the file's "sensors" and "params" streams are read in a pool task
//     under the waiting window, each record into the history of the
//     sensor or parameter of its name (lengths are checked against the
//     stream and against the sensor's size);
//   - back on the main thread the items take their last recorded values,
//     the system variables those of the file, and the data index the
//     file's record count, with the first record current.
// A damaged file is reported in the tab and in the message window; nothing
// of it is shown then.
//
// A restore point is loaded the same way, without a replay: its package,
// then its sensors' data and system variables; the tab's client becomes the
// point's client.
//
// Choosing (aSelectClient, or a click on the active archive tab's tab in the
// main window): the load panel over the dashboard shows the client list and
// the chosen client's visits; "Загрузить" (or a double-click in the tree)
// loads the selected restore point or data file.
//
// Replay: Play advances the current record every 250 ms (the timer "play")
// and stops at the last one; Stop pauses a running replay and, when none
// runs, goes back to the first record; PlayStep is one such advance. In
// view mode the base shows the recorded values of the current record, and
// the time charts move their pointer line to it.
//
// Lifetime: as the base. A load in flight is dropped when the tab goes or
// another load is asked for; the replay timer stops with the tab.
//
// Threads: main thread (the reading task touches only the histories it
// fills and hands its result back queued, under the base's liveness guard).

#include "shell/custommainframe.h"

class QGroupBox;
class QLineEdit;
class QPushButton;
class QSplitter;

namespace dunel {

class IDataFile;
class IRestorePoint;
class TRestorePointsFrame;
class TSelectClientFrame;

struct TArchiveOptions {
    // The timer service of the replay; null: the tab's own.
    std::shared_ptr<ILyxTimer> Timer{};
};

class TArchiveMainFrame : public TCustomMainFrame {
public:
    // The pause between two records of a replay (ms).
    static constexpr int32_t kPlayInterval = 250;

    explicit TArchiveMainFrame(QWidget* aOwner = nullptr, TArchiveOptions aOptions = {});
    ~TArchiveMainFrame() override;

    QString FrameClassName() const override { return QStringLiteral("TArchiveMainFrame"); }

    // ---- the loaded measurement -----------------------------------------------------
    const std::shared_ptr<IDataFile>& DataFile() const { return fDataFile; }
    // Nothing when aValue is loaded already; else it is stored, loaded when
    // not null, and the info panel refreshed.
    void SetDataFile(const std::shared_ptr<IDataFile>& aValue);
    // Loads the stored measurement; Exception "Файл данных не определен!"
    // without one.
    void LoadDataFile();
    // The file's records are being read (asked and not yet applied).
    bool RecordingLoading() const { return fRecordingSerial != fRecordingApplied; }

    // ---- the loaded restore point -------------------------------------------------------
    const std::shared_ptr<IRestorePoint>& RestorePoint() const { return fRestorePoint; }
    // As SetDataFile (the two clear each other).
    void SetRestorePoint(const std::shared_ptr<IRestorePoint>& aValue);
    // Exception "Точка восстановления не определена!" without one.
    void LoadRestorePoint();

    // ---- choosing ---------------------------------------------------------------------------
    // Hides the load panel when it is shown; otherwise shows it with the
    // tab's client and the loaded item selected.
    void SelectClient();
    // "Загрузить": the item selected in the tree, the panel hidden.
    void LoadSelected();
    void Activate() override;
    void ShowPanelDialog() override;
    void HidePanelDialog() override;

    // ---- replay ---------------------------------------------------------------------------
    void Play();
    void Stop();
    // One step of the replay: the next record, or the end of the replay at
    // the last one.
    void PlayStep();
    bool Playing() const;

    // ---- parts, for the main window and tests ---------------------------------------
    QAction* ControlPlayAction() const { return fControlPlay; }
    QAction* ControlStopAction() const { return fControlStop; }
    QWidget* DataFileInfoPanel() const { return fDataFileInfoPanel; }
    QLabel* DataFileModifiedLabel() const { return fDataFileModifiedLabel; }
    QLineEdit* DataFileCaptionEdit() const { return fDataFileCaptionEdit; }
    QAction* SelectClientAction() const { return fSelectClient; }
    QWidget* RestorePointInfoPanel() const { return fRestorePointInfoPanel; }
    QLabel* RestorePointModifiedLabel() const { return fRestorePointModifiedLabel; }
    QLineEdit* RestorePointInfoEdit() const { return fRestorePointInfoEdit; }
    TSelectClientFrame* SelectClientFrame() const { return fSelectClientFrame; }
    TRestorePointsFrame* RestorePointsFrame() const { return fRestorePointsFrame; }
    QGroupBox* RepsBox() const { return fRepsBox; }
    QWidget* LoadButtonsPanel() const { return fLoadButtonsPanel; }
    QLabel* LoadInfoLabel() const { return fLoadInfoLabel; }
    QPushButton* LoadButton() const { return fLoadButton; }
    QPushButton* CloseButton() const { return fCloseButton; }

protected:
    void UpdateTopFont() override;
    // "Архив", without package name or modified mark.
    QString GetCaptionText() override;
    // Loads no package: the archive loads only the package of a loaded item.
    void LoadFirmwareFromDesktop() override;
    // The states of the client list and the visit tree, in the desktop's
    // nodes for them; the tab's node keeps no package.
    void DoDesktopLoad() override;
    void DoDesktopSave(const ILyxXmlNodePtr& aNode) override;
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    struct TRecording;

    // One info panel of the top bar: a title, a time and an edit, with the
    // padding around them.
    struct TInfoParts {
        QWidget* Panel = nullptr;
        QWidget* EditPanel = nullptr;
        QLabel* Title = nullptr;
        QLabel* Time = nullptr;
        QLineEdit* Edit = nullptr;
    };

    void CreateInfoPanels();
    TInfoParts CreateInfoParts(const QString& aName, const QString& aTitle, const QString& aTimeName, const QString& aEditName);
    // Sizes one panel's parts; aLeading is the width before its edit panel.
    void FitInfoParts(const TInfoParts& aParts, int aLeading, int aHeight, int aPadding);
    void CreateLoadPanel();
    void PanelDialogResized();
    void UpdateLoadInfo();
    void ApplyRestorePoint(const std::shared_ptr<IRestorePoint>& aPoint);
    void UpdateInfoPanels();
    void ReadRecording(const std::shared_ptr<IDataFile>& aFile);
    // A read in flight stops, and its result is dropped.
    void DropRecordingRead();
    void ApplyRecording(uint64_t aSerial, const std::shared_ptr<IDataFile>& aFile, const std::shared_ptr<TRecording>& aRecording);
    void FirmwareLoadFailed(const QString& aFirmwareID, int32_t aCode, const QString& aText);

    std::shared_ptr<ILyxTimer> fPlayTimer;
    std::shared_ptr<IDataFile> fDataFile;
    std::shared_ptr<IRestorePoint> fRestorePoint;
    uint64_t fRecordingSerial = 0;
    uint64_t fRecordingApplied = 0;
    // Set when the tab goes or another load begins: a read in flight stops.
    std::shared_ptr<std::atomic<bool>> fRecordingCancel = std::make_shared<std::atomic<bool>>(false);

    QAction* fSelectClient = nullptr;
    QWidget* fDataFileInfoPanel = nullptr;
    TInfoParts fDataFileParts;
    TInfoParts fRestorePointParts;
    QWidget* fRestorePointInfoPanel = nullptr;
    QLabel* fRestorePointModifiedLabel = nullptr;
    QLineEdit* fRestorePointInfoEdit = nullptr;
    QWidget* fControlBar = nullptr;
    std::vector<QToolButton*> fControlButtons;
    QAction* fControlPlay = nullptr;
    QAction* fControlStop = nullptr;
    QLabel* fDataFileModifiedLabel = nullptr;
    QLineEdit* fDataFileCaptionEdit = nullptr;
    QWidget* fLoadButtonsPanel = nullptr;
    QLabel* fLoadInfoLabel = nullptr;
    QPushButton* fLoadButton = nullptr;
    QPushButton* fCloseButton = nullptr;
    QSplitter* fSplitter = nullptr;
    TSelectClientFrame* fSelectClientFrame = nullptr;
    QGroupBox* fRepsBox = nullptr;
    TRestorePointsFrame* fRestorePointsFrame = nullptr;
};

} // namespace dunel

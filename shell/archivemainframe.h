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

class QLineEdit;

namespace dunel {

class IDataFile;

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

protected:
    void UpdateTopFont() override;
    // "Архив", without package name or modified mark.
    QString GetCaptionText() override;
    // Loads no package: the archive loads only the package of a loaded item.
    void LoadFirmwareFromDesktop() override;
    // The tab's node keeps no package.
    void DoDesktopLoad() override {}
    void DoDesktopSave(const ILyxXmlNodePtr&) override {}

private:
    struct TRecording;

    void CreateInfoPanel();
    void UpdateInfoPanels();
    void ReadRecording(const std::shared_ptr<IDataFile>& aFile);
    // A read in flight stops, and its result is dropped.
    void DropRecordingRead();
    void ApplyRecording(uint64_t aSerial, const std::shared_ptr<IDataFile>& aFile, const std::shared_ptr<TRecording>& aRecording);
    void FirmwareLoadFailed(const QString& aFirmwareID, int32_t aCode, const QString& aText);

    std::shared_ptr<ILyxTimer> fPlayTimer;
    std::shared_ptr<IDataFile> fDataFile;
    uint64_t fRecordingSerial = 0;
    uint64_t fRecordingApplied = 0;
    // Set when the tab goes or another load begins: a read in flight stops.
    std::shared_ptr<std::atomic<bool>> fRecordingCancel = std::make_shared<std::atomic<bool>>(false);

    QWidget* fDataFileInfoPanel = nullptr;
    QWidget* fDataFileInfoEditPanel = nullptr;
    QWidget* fControlBar = nullptr;
    std::vector<QToolButton*> fControlButtons;
    QAction* fControlPlay = nullptr;
    QAction* fControlStop = nullptr;
    QLabel* fDataFileTitleLabel = nullptr;
    QLabel* fDataFileModifiedLabel = nullptr;
    QLineEdit* fDataFileCaptionEdit = nullptr;
};

} // namespace dunel

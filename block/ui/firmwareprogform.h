#pragma once
// The modal window "Программирование": programs a firmware package into the
// work tab's controller, or runs a programming request assembled elsewhere.
// For a package it first asks the controller for the bytes that the
// package's image rules map to image files, builds the request with the
// main images and the images those bytes pick, queues it on the
// connection, shows its progress and ends with success (the window closes
// by itself) or with the error in red and the button "Закрыть".
//
// Threads: the window lives on the main thread. The rule read's callback,
// the request's progress and its callback run on the connection thread;
// they touch only the shared run state and queue every change of controls
// to the main thread, guarded so that nothing runs once the window is gone.
// While programming runs the window cannot be closed; a close attempt (or
// "Отменить") asks the request to stop at its next step where stopping is
// safe.

#include "block/blockintf.h"
#include "block/writefirmwarerequest.h"
#include "foundation/interfacecontainer.h"
#include "orn/model/firmwareapi.h"

#include <QDialog>
#include <QStringList>
#include <atomic>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace dunel {

class TFirmwareProgForm : public QDialog {
public:
    enum TProgResult { prNone, prDone, prError };

    // aIC: the work tab's registry, where the connection is found.
    explicit TFirmwareProgForm(std::shared_ptr<TInterfaceContainer> aIC, QWidget* aOwner = nullptr);
    ~TFirmwareProgForm() override;

    // Programs aFirmware (loaded first when it is not); true on success.
    // Raises "Firmware not assigned!" without a package, and the
    // connection's refusal of the rule read before the window shows.
    bool Execute(const IFirmwarePtr& aFirmware, bool aForceProg, TWriteFirmwareID aWriteFirmwareID,
                 int32_t aWaitAfterProgMS);
    // Runs a ready request in the window; true on success.
    bool ExecuteRequest(const std::shared_ptr<IWriteFirmwareRequest>& aRequest);
    // The connection; "Block not assigned!" when the registry has none.
    IBlockPtr Block();

    TProgResult ProgResult() const;
    QLabel* ProgressLabel() const { return fProgressLabel; }
    QProgressBar* ProgressBar() const { return fProgressBar; }
    QPushButton* CancelButton() const { return fCancelButton; }

    // The request for the package with the main images and the default
    // images named in aImageNames (case ignored), every EEPROM item, the
    // package's name and the window's settings.
    std::shared_ptr<TWriteFirmwareRequest> BuildWriteFirmwareRequest(const QStringList& aImageNames);

protected:
    void closeEvent(QCloseEvent* aEvent) override;
    void reject() override; // Escape

private:
    struct TRunState;

    bool DetectNeededImageFiles();
    void DoExecuteRequest(const std::shared_ptr<IWriteFirmwareRequest>& aRequest);
    void btnCancelClick();
    // Main thread: the run ended in an error; it shows in red and the
    // button becomes "Закрыть".
    void ShowError(const QString& aMessage);

    std::shared_ptr<TInterfaceContainer> fic;
    IFirmwarePtr fFirmware;
    bool fForceProg = false;
    TWriteFirmwareID fWriteFirmwareID = wfNone;
    int32_t fWaitAfterProgMS = 0;
    std::shared_ptr<TRunState> fState;
    std::shared_ptr<int> fAlive; // queued calls hold it weakly

    QLabel* fProgressLabel;
    QProgressBar* fProgressBar;
    QPushButton* fCancelButton;
};

// The window as the programming request's runner; registered by RegisterBlockUi.
class TFirmwareProgRunner final : public IWriteFirmwareRunner {
public:
    bool Run(const std::shared_ptr<TInterfaceContainer>& aInterfaceContainer,
             const std::shared_ptr<IWriteFirmwareRequest>& aRequest) override;
};

// Start-up of the controller link's windows: registers the programming
// runner in the global registry. UnregisterBlockUi takes it out again.
void RegisterBlockUi();
void UnregisterBlockUi();

} // namespace dunel

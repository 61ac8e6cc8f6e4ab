#pragma once
// The waiting window (ILyxWaiting over TLyxWaitingForm): a small dialog over
// the main window with a translucent black backdrop behind it. The window
// comes up StartInterval ms after the first Start (at once when asked) and
// goes StopInterval ms after the last Stop; a Start in between keeps it up.
//
// The user may cancel only when the caller gave a break function: the
// button "Прервать", Escape and the title bar's close button ask it, and the
// window goes when it answers true. Cancelling leaves the count of running
// operations alone: each caller still ends its own operation with Stop.

#include "foundation/timer.h"
#include "foundation/interfaced.h"
#include "foundation/waiting.h"

#include <QDialog>
#include <QPointer>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace dunel {

class TLyxWaitingForm final : public QDialog {
public:
    static constexpr int kInterval = 300; // start and stop interval after creation

    TLyxWaitingForm();
    ~TLyxWaitingForm() override;

    void Start(const QString& aCaption, const QString& aDescription, TUserBreakFunc aOnUserBreak, bool aShowImmediately);
    void Stop();
    void Progress(int32_t aPos, int32_t aMax);
    QString Description() const;
    void SetDescription(const QString& aValue);
    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString& aValue) { setWindowTitle(aValue); }
    TUserBreakFunc OnUserBreak() const { return fOnUserBreak; }
    void SetOnUserBreak(TUserBreakFunc aValue);
    int32_t StartInterval() const { return fStartInterval; }
    void SetStartInterval(int32_t aValue) { fStartInterval = aValue; }
    int32_t StopInterval() const { return fStopInterval; }
    void SetStopInterval(int32_t aValue) { fStopInterval = aValue; }

    void ShowWaitingWindow();
    void HideWaitingWindow();

    // State, for the owner and for tests.
    int StartCount() const { return fStartCount; }
    bool ShowPending();
    bool HidePending();
    QWidget* Backdrop() const { return fBackdrop; }
    QLabel* DescriptionLabel() const { return fDescriptionLabel; }
    QProgressBar* ProgressBar() const { return fProgressBar; }
    QPushButton* CancelButton() const { return fCancelButton; }

protected:
    void closeEvent(QCloseEvent* aEvent) override;
    void changeEvent(QEvent* aEvent) override;
    void reject() override; // Escape

private:
    void FreeBackdrop();

    QLabel* fDescriptionLabel;
    QProgressBar* fProgressBar;
    QPushButton* fCancelButton;
    std::shared_ptr<ILyxTimer> fTimer;
    TUserBreakFunc fOnUserBreak;
    QPointer<QWidget> fBackdrop;
    int fStartCount = 0;
    int32_t fStopInterval = kInterval;
    int32_t fStartInterval = kInterval;
};

class TLyxWaiting final : public ILyxWaiting, public TInterfacedObject {
public:
    TLyxWaiting();
    ~TLyxWaiting() override;

    void Start(const QString& aCaption, const QString& aDescription, TUserBreakFunc aOnUserBreak,
               bool aShowImmediately) override {
        fForm->Start(aCaption, aDescription, std::move(aOnUserBreak), aShowImmediately);
    }
    void Stop() override { fForm->Stop(); }
    void Progress(int32_t aPos, int32_t aMax) override { fForm->Progress(aPos, aMax); }
    void QueueProgress(int32_t aPos, int32_t aMax) override;
    QString Description() override { return fForm->Description(); }
    void SetDescription(const QString& aValue) override { fForm->SetDescription(aValue); }
    QString Caption() override { return fForm->Caption(); }
    void SetCaption(const QString& aValue) override { fForm->SetCaption(aValue); }
    TUserBreakFunc OnUserBreak() override { return fForm->OnUserBreak(); }
    void SetOnUserBreak(TUserBreakFunc aValue) override { fForm->SetOnUserBreak(std::move(aValue)); }
    int32_t StartInterval() override { return fForm->StartInterval(); }
    void SetStartInterval(int32_t aValue) override { fForm->SetStartInterval(aValue); }
    int32_t StopInterval() override { return fForm->StopInterval(); }
    void SetStopInterval(int32_t aValue) override { fForm->SetStopInterval(aValue); }

    TLyxWaitingForm* Form() const { return fForm; }

private:
    QPointer<TLyxWaitingForm> fForm;
};

// A new waiting window service, not registered. Main thread only.
std::shared_ptr<ILyxWaiting> CreateWaiting();
// The registered one; EInterfaceNotFound when there is none.
std::shared_ptr<ILyxWaiting> GetWaiting();
// Start-up: makes one and registers it in the global registry as
// ILyxWaiting. Shutdown, before the application object goes: unregisters it.
void RegisterWaitingService();
void UnregisterWaitingService();

} // namespace dunel

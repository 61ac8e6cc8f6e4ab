#pragma once
// A borderless pop-up window that opens under (or, near the bottom of the
// screen, over) an owner control and leaves the owner's window active. It
// closes when the user clicks elsewhere or switches to another
// application, or, on request, a short time after the mouse has left it.
// Indicators derive their pop-ups from it.
//
//   auto* form = new TLyxPopupForm;
//   form->SetOwnerControl(button);
//   form->Popup();
//   ...
//   form->CloseUp(true);   // after CloseAfterInterval, or when the mouse leaves
//
// Every step writes a trace line to OnLog ("Popup", "Show", "CloseUp",
// "Hide", "CloseTimer.Enabled", …). The "show" and "close" delays run on
// the form's ILyxTimer (tests hand in their own). Main thread only.

#include "foundation/timer.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

namespace dunel {

class TLyxPopupForm : public QWidget {
public:
    using TNotifyEvent = std::function<void(TLyxPopupForm* aSender)>;

    explicit TLyxPopupForm(QWidget* aParent = nullptr, std::shared_ptr<ILyxTimer> aTimer = {});
    ~TLyxPopupForm() override;

    QWidget* OwnerControl() const { return fOwnerControl; }
    void SetOwnerControl(QWidget* aValue) { fOwnerControl = aValue; }
    // A pending delayed close waits while the mouse is over the form.
    bool DontCloseIfMouseOver() const { return fDontCloseIfMouseOver; }
    void SetDontCloseIfMouseOver(bool aValue) { fDontCloseIfMouseOver = aValue; }
    // Milliseconds of a delayed close; 0 or less: none.
    int CloseAfterInterval() const { return fCloseAfterInterval; }
    void SetCloseAfterInterval(int aValue) { fCloseAfterInterval = aValue; }
    // Milliseconds between the request and the showing; 0: at once.
    int ShowAfterInterval() const { return fShowAfterInterval; }
    void SetShowAfterInterval(int aValue) { fShowAfterInterval = aValue; }
    // A thin frame around the form.
    bool Border() const { return fBorder; }
    void SetBorder(bool aValue);
    void SetOnLog(TNotifyEvent aValue) { fOnLog = std::move(aValue); }
    const QString& LogText() const { return fLogText; }
    // Whether the close timer runs.
    bool CloseTimerEnabled() const;

    // Opens the form at its owner control.
    virtual void Popup();
    // Opens the form with its top-left corner at aPoint (screen).
    virtual void PopupAtPoint(const QPoint& aPoint);
    // Closes the form at once, or after CloseAfterInterval when asked.
    virtual void CloseUp(bool aCloseAfterInterval);
    // A trace line: LogText, then OnLog.
    void LogInfo(const QString& aText);

protected:
    void enterEvent(QEnterEvent* aEvent) override;
    void leaveEvent(QEvent* aEvent) override;
    void closeEvent(QCloseEvent* aEvent) override;
    void paintEvent(QPaintEvent* aEvent) override;

private:
    void Show();
    void StartShow();
    void StopCloseTimer();
    void StartCloseTimer();
    void CloseTimerTimer();
    void HideForm();
    void Deactivated(const QString& aTrace);

    QPointer<QWidget> fOwnerControl;
    bool fDontCloseIfMouseOver = false;
    int fCloseAfterInterval = 300;
    int fShowAfterInterval = 0;
    bool fBorder = false;
    TNotifyEvent fOnLog;
    QString fLogText;
    std::shared_ptr<ILyxTimer> fTimer;
    bool fCloseTimerMarked = false;
    bool fHiding = false;
};

} // namespace dunel

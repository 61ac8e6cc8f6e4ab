/*
 * Shows and hides a frameless pop-up window, at once or after a delay. Popup and PopupAtPoint
 * place the window, then StartShow leads to Show; CloseUp, the close timer and a lost activation
 * all end in HideForm. The two delays are named entries on one shared ILyxTimer, so each can be
 * cancelled by name. Work done from timers and Qt events runs inside RunGuarded.
 */
#include "controls/popupform.h"

#include "foundation/ui/colors.h"
#include "foundation/ui/guard.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace dunel {

namespace {

const QString kPopupShowTimer = QStringLiteral("show");
const QString kCloseTimer = QStringLiteral("close");
constexpr TColor clWindowFrame = SystemColor(6);

} // namespace

TLyxPopupForm::TLyxPopupForm(QWidget* aParent, std::shared_ptr<ILyxTimer> aTimer)
    : QWidget(aParent, Qt::Popup | Qt::FramelessWindowHint), fTimer(aTimer ? std::move(aTimer) : CreateLyxTimer()) {
    setFocusPolicy(Qt::NoFocus);
    // The form is the connection's context, so the connection ends with it. A hidden form ignores
    // the change of state.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState aState) {
        if (aState != Qt::ApplicationActive && isVisible()) RunGuarded([this] { Deactivated(QStringLiteral("not WMActivateApp")); });
    });
}

TLyxPopupForm::~TLyxPopupForm() {
    // The timer is shared and may outlive the form, while both callbacks capture this; a pending
    // one must not fire after destruction.
    fTimer->Cancel(kPopupShowTimer);
    fTimer->Cancel(kCloseTimer);
}

void TLyxPopupForm::SetBorder(bool aValue) {
    fBorder = aValue;
    update();
}

void TLyxPopupForm::LogInfo(const QString& aText) {
    // Without a listener LogText keeps its earlier value.
    if (!fOnLog) return;
    fLogText = aText;
    fOnLog(this);
}

bool TLyxPopupForm::CloseTimerEnabled() const { return fTimer->Exists(kCloseTimer); }

void TLyxPopupForm::Popup() {
    LogInfo(QStringLiteral("Popup"));
    if (fOwnerControl) {
        const QPoint topLeft = fOwnerControl->mapToGlobal(QPoint(0, 0));
        int top = topLeft.y() + fOwnerControl->height();
        const QScreen* primary = QGuiApplication::primaryScreen();
        const int screenHeight = primary ? primary->geometry().height() : INT_MAX;
        // For example, with an owner at y 700 and 24 high, an 80-pixel form on a 768-pixel screen
        // would end at 804, so it opens at 620 instead. Without a screen the limit is INT_MAX and
        // the form stays below.
        if (top + height() > screenHeight) top = topLeft.y() - height();
        move(topLeft.x(), top);
    }
    StartShow();
}

void TLyxPopupForm::PopupAtPoint(const QPoint& aPoint) {
    LogInfo(QStringLiteral("PopupAtPoint"));
    move(aPoint);
    StartShow();
}

void TLyxPopupForm::StartShow() {
    // The position is already set here, so a delayed form appears where its owner stood at the
    // request.
    if (fShowAfterInterval > 0) fTimer->Run(kPopupShowTimer, [this] { RunGuarded([this] { Show(); }); }, fShowAfterInterval, false);
    else Show();
}

void TLyxPopupForm::Show() {
    LogInfo(QStringLiteral("Show"));
    show();
    // A form shown again during a delayed close must not be hidden by that earlier request.
    StopCloseTimer();
}

void TLyxPopupForm::StopCloseTimer() {
    fTimer->Cancel(kCloseTimer);
    LogInfo(QStringLiteral("CloseTimer.Disabled"));
}

void TLyxPopupForm::StartCloseTimer() {
    fTimer->Run(kCloseTimer, [this] { RunGuarded([this] { CloseTimerTimer(); }); }, fCloseAfterInterval, false);
    LogInfo(QStringLiteral("CloseTimer.Enabled"));
}

void TLyxPopupForm::CloseTimerTimer() {
    LogInfo(QStringLiteral("CloseTimer.Timer"));
    StopCloseTimer();
    HideForm();
}

void TLyxPopupForm::CloseUp(bool aCloseAfterInterval) {
    LogInfo(QStringLiteral("CloseUp"));
    // This comes before the visibility check because a form still waiting to be shown is not
    // visible yet, and its opening has to be dropped too.
    fTimer->Cancel(kPopupShowTimer);
    // Forgets a close paused by the mouse, so that a later leave event does not restart it.
    fCloseTimerMarked = false;
    StopCloseTimer();
    if (!isVisible()) return;
    if (aCloseAfterInterval && fCloseAfterInterval > 0) {
        StartCloseTimer();
    } else {
        LogInfo(QStringLiteral("Hide"));
        HideForm();
    }
}

void TLyxPopupForm::HideForm() {
    // Lets closeEvent tell the form's own hiding from a close that comes from outside; otherwise
    // it could run Deactivated again.
    fHiding = true;
    hide();
    fHiding = false;
}

void TLyxPopupForm::Deactivated(const QString& aTrace) {
    LogInfo(aTrace);
    CloseUp(false);
}

void TLyxPopupForm::enterEvent(QEnterEvent*) {
    RunGuarded([this] {
        if (!fDontCloseIfMouseOver || !CloseTimerEnabled()) return;
        // Remembers that a close was pending. An enter event with no close running sets no mark,
        // so the leave event after it starts nothing.
        fCloseTimerMarked = true;
        StopCloseTimer();
    });
}

void TLyxPopupForm::leaveEvent(QEvent*) {
    RunGuarded([this] {
        if (!fDontCloseIfMouseOver || !fCloseTimerMarked) return;
        fCloseTimerMarked = false;
        StopCloseTimer();
        // The full interval runs again, not what was left of it.
        if (fCloseAfterInterval > 0) StartCloseTimer();
    });
}

void TLyxPopupForm::closeEvent(QCloseEvent* aEvent) {
    // The window system closes a pop-up on a click elsewhere: that is the
    // form losing the activation.
    if (!fHiding && isVisible()) RunGuarded([this] { Deactivated(QStringLiteral("Deactivate")); });
    aEvent->accept();
}

void TLyxPopupForm::paintEvent(QPaintEvent*) {
    RunGuarded(
        [this] {
            QPainter p(this);
            p.fillRect(rect(), palette().color(QPalette::Window));
            if (fBorder) {
                p.setPen(TColorToQColor(clWindowFrame));
                // A one-pixel pen draws the right and bottom lines at x + width and y + height.
                // For a 150 by 80 form the reduced rectangle puts them at 149 and 79, the last
                // visible pixels.
                p.drawRect(rect().adjusted(0, 0, -1, -1));
            }
        },
        {}, TGuardShow::LogOnly);
}

} // namespace dunel

/*
 * Turns a hint text and a point, or a control to attach to, into a window on screen, at once or
 * after a delay, and takes it away again. A request stores its text and position through the
 * setters and then reaches DoActivateHint, directly or from the "show" timer; that step measures
 * the text, places the rectangle and arms the "hide" timer. Setters that change the picture end in
 * UpdateHint, which redraws a visible hint but does nothing inside an fUpdate batch. HideHint
 * drops the window, so MakeWindow builds and wires a new one for the next use, while fActions
 * lives on.
 */
#include "controls/hintwindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <climits>

namespace dunel {

namespace {

const QString kShow = QStringLiteral("show");
const QString kHide = QStringLiteral("hide");

// The screen containing aPoint, else the one closest to it.
QScreen* NearestScreen(const QPoint& aPoint) {
    QScreen* best = nullptr;
    int64_t bestDistance = INT64_MAX;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        // Zero while the point is within the screen's span on this axis, else the gap to the
        // nearer edge. On a screen spanning x 0 to 1919, a point at 1950 gives 31, and with y
        // inside the squared distance is 961.
        const int64_t dx = aPoint.x() < g.left() ? g.left() - aPoint.x() : aPoint.x() > g.right() ? aPoint.x() - g.right() : 0;
        const int64_t dy = aPoint.y() < g.top() ? g.top() - aPoint.y() : aPoint.y() > g.bottom() ? aPoint.y() - g.bottom() : 0;
        const int64_t distance = dx * dx + dy * dy;
        // A strict comparison, so of two equally close screens the first listed wins. With no
        // screens the result stays null, and DoActivateHint then shows nothing.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = screen;
        }
    }
    return best;
}

} // namespace

// The platform offers no pointer size; 32 pixels is the common one.
QSize HalfCursorSize() { return QSize(16, 16); }

TLyxHintWindow::TLyxHintWindow(std::shared_ptr<ILyxTimer> aTimer)
    : fTimer(aTimer ? std::move(aTimer) : CreateLyxTimer()), fActions(std::make_shared<THintActions>()) {}

// The timer is shared and may outlive this object, and its callbacks and the control's connection
// hold a plain this, so they are cut first. HideHint then clears the window's handlers, which hold
// this too.
TLyxHintWindow::~TLyxHintWindow() {
    fTimer->Cancel(kShow);
    fTimer->Cancel(kHide);
    QObject::disconnect(fControlWatch);
    HideHint();
}

THintWindowActions* TLyxHintWindow::MakeWindow() {
    if (!fWindow) {
        fWindow = new THintWindowActions();
        fWindow->setObjectName(QStringLiteral("HintWindowActions"));
        fWindow->SetHintActions(fActions);
        fWindow->SetCursorHand(fCursorHand);
        fWindow->SetOnMouseLeave([](THintWindowActions*) {});
        fWindow->SetOnMouseUp([this](THintWindowActions*) { HideHint(); });
        fWindow->SetOnKeyDown([this](THintWindowActions*, int aKey) {
            if (aKey == Qt::Key_Escape) HideHint();
        });
        fWindow->SetOnDeactivate([this](THintWindowActions*) {
            if (IsVisible()) HideHint();
        });
    }
    return fWindow;
}

void TLyxHintWindow::SetPadding(int aValue) {
    fPadding = aValue;
    UpdateHint();
}
void TLyxHintWindow::SetCursorShifted(bool aValue) {
    fCursorShifted = aValue;
    UpdateHint();
}
void TLyxHintWindow::SetHintPos(const QPoint& aValue) {
    fHintPos = aValue;
    UpdateHint();
}
void TLyxHintWindow::SetHintText(const QString& aValue) {
    if (fHintText == aValue) return;
    fHintText = aValue;
    UpdateHint();
}
void TLyxHintWindow::SetControlRelativePosition(TControlRelativePosition aValue) {
    fControlRelativePosition = aValue;
    UpdateHint();
}

void TLyxHintWindow::SetControl(QWidget* aValue) {
    if (fControl != aValue) {
        // The former control's connection goes first, or its later destruction would hide a hint
        // that is attached elsewhere. Setting the same control again skips this but still
        // repositions the hint.
        QObject::disconnect(fControlWatch);
        fControl = aValue;
        if (aValue) fControlWatch = QObject::connect(aValue, &QObject::destroyed, [this] { ControlDestroyed(); });
    }
    UpdateHint();
}

void TLyxHintWindow::ControlDestroyed() {
    QObject::disconnect(fControlWatch);
    HideHint();
    fControl = nullptr;
}

void TLyxHintWindow::ActivateHint(const QString& aHintText, int aX, int aY, bool aCursorShifted) {
    ActivateHint(aHintText, QPoint(aX, aY), aCursorShifted);
}

void TLyxHintWindow::ActivateHint(const QString& aHintText, const QPoint& aPoint, bool aCursorShifted) {
    fTimer->Cancel(kShow);
    // Inside the batch UpdateHint returns early, so a visible hint is not redrawn with the new
    // text at the old point.
    fUpdate.Update([&] {
        SetHintText(aHintText);
        SetHintPos(aPoint);
        SetCursorShifted(aCursorShifted);
    });
    if (fShowInterval <= 0) DoActivateHint();
    else fTimer->Run(kShow, [this] { DoActivateHint(); }, fShowInterval, false);
}

void TLyxHintWindow::ActivateHint(const QString& aHintText, QWidget* aControl, TControlRelativePosition aRelativePosition) {
    fUpdate.Update([&] {
        SetControlRelativePosition(aRelativePosition);
        SetControl(aControl);
    });
    // The point is computed after the batch because PointAtControl reads the control and relative
    // position stored there. With a null control it falls back to the last fHintPos.
    ActivateHint(aHintText, PointAtControl(aHintText), false);
}

QPoint TLyxHintWindow::PointAtControl(const QString& aHintText) const {
    if (!fControl) return fHintPos;
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QRect screen = primary ? primary->geometry() : QRect(0, 0, 1024, 768);
    // Measuring needs a window, so this may create one before anything is shown.
    const int height = const_cast<TLyxHintWindow*>(this)->MakeWindow()->CalcHintRect(screen.width(), aHintText).height();
    const QPoint top = fControl->mapToGlobal(QPoint(0, 0)) - QPoint(0, height);
    const QPoint bottom = fControl->mapToGlobal(QPoint(0, fControl->height()));
    switch (fControlRelativePosition) {
    case TControlRelativePosition::Top:
        return top;
    case TControlRelativePosition::Bottom:
        return bottom;
    case TControlRelativePosition::Auto:
        break;
    }
    // Auto prefers the place below. With a primary screen height of 1080 and a hint 100 high, a
    // bottom point at y 980 stays below, and one at 981 goes above.
    return bottom.y() + height > screen.height() ? top : bottom;
}

void TLyxHintWindow::UpdateHint() {
    if (fUpdate.IsUpdating()) return;
    // An attached control overrides the stored point, which is how a moved control is followed.
    if (fControl) fHintPos = PointAtControl(fHintText);
    if (IsVisible()) DoActivateHint();
}

void TLyxHintWindow::DoActivateHint() {
    // A hide delay left from the previous show would cut this one short.
    fTimer->Cancel(kHide);
    QPoint point = fHintPos;
    if (fCursorShifted) point += QPoint(HalfCursorSize().width(), HalfCursorSize().height());
    const QScreen* screen = NearestScreen(point);
    if (!screen) return;
    const QRect monitor = screen->geometry();
    THintWindowActions* window = MakeWindow();
    const QRect size = window->CalcHintRect(monitor.width(), fHintText);
    QRect r(point, QSize(size.width() + 2 * fPadding + 1, size.height() + 2 * fPadding - 1));
    // Only the bottom edge is limited, and the size is kept, so the top moves up. On a monitor
    // whose last row is 1079 the hint ends at 1073.
    if (r.bottom() > monitor.bottom() - 6) r.moveBottom(monitor.bottom() - 6);
    window->SetPadding(fPadding);
    window->ActivateHint(r, fHintText);
    if (fFocusedHint) window->setFocus();
    fHintRect = r;
    fVisible = true;
    // Each redraw of a visible hint restarts this delay. At zero or below the hint stays until
    // something else hides it.
    if (fHideInterval > 0) fTimer->Run(kHide, [this] { HideHint(); }, fHideInterval, false);
}

void TLyxHintWindow::HideHint() {
    // A hint still waiting for its delay would otherwise appear after the
    // reason for it has gone.
    fTimer->Cancel(kShow);
    if (THintWindowActions* window = fWindow) {
        // The member is cleared before hide(), so IsVisible is already false for whatever hiding
        // triggers. The handlers go too, since losing the activation would call back in here and
        // the window lives on until its deferred deletion.
        fWindow = nullptr;
        window->SetOnMouseUp({});
        window->SetOnKeyDown({});
        window->SetOnDeactivate({});
        window->hide();
        // The window may be running the handler that asked for this.
        window->deleteLater();
    }
    fVisible = false;
}

} // namespace dunel

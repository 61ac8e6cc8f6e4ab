#include "indicators/framework/redrawqueue.h"

#include "foundation/mainthread.h"
#include "foundation/ui/guard.h"
#include "indicators/framework/indicatorcontrol.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <mutex>
#include <unordered_map>
#include <vector>

namespace dunel {

namespace {

struct TQueuedRedraw {
    TIndicatorCustomControl* Indicator;
    std::weak_ptr<void> Alive;
};

// The indicators waiting for the main thread, and whether a step that takes
// them is queued there.
class TRedrawRound {
public:
    void Add(TIndicatorCustomControl* aIndicator, std::weak_ptr<void> aAlive) {
        bool queue = false;
        {
            const std::lock_guard g(fLock);
            fWaiting.push_back({aIndicator, std::move(aAlive)});
            queue = !fQueued;
            fQueued = true;
        }
        if (queue) MainThread().Queue([this] { Run(); });
    }

private:
    void Run() {
        std::vector<TQueuedRedraw> round;
        {
            // Asked from now on: the next round.
            const std::lock_guard g(fLock);
            round.swap(fWaiting);
            fQueued = false;
        }
        for (const TQueuedRedraw& queued : round)
            if (const std::shared_ptr<void> hold = queued.Alive.lock())
                RunGuarded([&] { queued.Indicator->RedrawStep(); }, {}, TGuardShow::LogOnly);
    }

    std::mutex fLock;
    std::vector<TQueuedRedraw> fWaiting;
    bool fQueued = false;
};

// Steps may still be queued while the program ends: the round stays.
TRedrawRound& Round() {
    static auto* round = new TRedrawRound;
    return *round;
}

// Follows one window: whether its last exposure change left it unseen, and
// the indicators that skipped a drawing while nobody saw it. A child of the
// window; main thread.
class TWindowWatch : public QObject {
public:
    static TWindowWatch* Find(const QWidget* aWindow) {
        const auto it = Watches().find(aWindow);
        return it == Watches().end() ? nullptr : it->second;
    }
    static TWindowWatch* For(QWidget* aWindow) {
        if (TWindowWatch* watch = Find(aWindow)) return watch;
        return new TWindowWatch(aWindow);
    }

    ~TWindowWatch() override { Watches().erase(fWindow); }

    // Whether the window's last exposure change left it unseen. A window
    // whose platform window was made anew starts over as seen.
    bool Obscured() {
        if (fHandle != fWindow->windowHandle()) {
            if (fHandle) fHandle->removeEventFilter(this);
            fHandle = fWindow->windowHandle();
            if (fHandle) fHandle->installEventFilter(this);
            fObscured = false;
        }
        return fObscured;
    }
    void Note(TIndicatorCustomControl* aIndicator, std::weak_ptr<void> aAlive) {
        fHeldBack.insert_or_assign(aIndicator, std::move(aAlive));
    }

protected:
    bool eventFilter(QObject* aObject, QEvent* aEvent) override {
        switch (aEvent->type()) {
        case QEvent::Expose:
            if (aObject == fHandle) {
                fObscured = !fHandle->isExposed();
                if (!fObscured) Shown();
            }
            break;
        case QEvent::Show:
            if (aObject == fWindow) Shown();
            break;
        case QEvent::WindowStateChange:
            if (aObject == fWindow && !fWindow->isMinimized()) Shown();
            break;
        default:
            break;
        }
        return false;
    }

private:
    explicit TWindowWatch(QWidget* aWindow) : QObject(aWindow), fWindow(aWindow), fHandle(aWindow->windowHandle()) {
        Watches()[aWindow] = this;
        aWindow->installEventFilter(this);
        if (fHandle) fHandle->installEventFilter(this);
    }

    // Windows may go after the program's statics: the table stays.
    static std::unordered_map<const QWidget*, TWindowWatch*>& Watches() {
        static auto* watches = new std::unordered_map<const QWidget*, TWindowWatch*>;
        return *watches;
    }

    // Each indicator held back draws once, if it can be seen now (else it
    // is noted again).
    void Shown() {
        std::unordered_map<TIndicatorCustomControl*, std::weak_ptr<void>> heldBack;
        heldBack.swap(fHeldBack);
        for (const auto& [indicator, alive] : heldBack)
            if (const std::shared_ptr<void> hold = alive.lock())
                RunGuarded([control = indicator] { control->CheckVisibleForUser(); }, {}, TGuardShow::LogOnly);
    }

    QWidget* const fWindow;
    QPointer<QWindow> fHandle;
    bool fObscured = false;
    std::unordered_map<TIndicatorCustomControl*, std::weak_ptr<void>> fHeldBack;
};

} // namespace

void QueueIndicatorRedraw(TIndicatorCustomControl* aIndicator, std::weak_ptr<void> aAlive) {
    Round().Add(aIndicator, std::move(aAlive));
}

bool IsWindowShownToUser(QWidget* aControl) {
    QWidget* window = aControl->window();
    if (!window->isVisible() || window->isMinimized()) return false;
    // Exposure changes count from the first drawing on.
    return !TWindowWatch::For(window)->Obscured();
}

void RedrawWhenWindowShown(TIndicatorCustomControl* aIndicator, std::weak_ptr<void> aAlive) {
    TWindowWatch::For(aIndicator->window())->Note(aIndicator, std::move(aAlive));
}

} // namespace dunel

#pragma once
// The hint service (IHintWindow): shows a marked-up text with actions next
// to a screen point or a control, after ShowInterval, and hides it after
// HideInterval, on a click on it, on Esc or when it loses the activation.
// The drawing window is made on demand and released on every hide.
//
//   auto hint = std::make_shared<TLyxHintWindow>();
//   hint->SetShowInterval(200);
//   hint->ActivateHint(text, QCursor::pos(), true);
//
// The "show" and "hide" delays run on the component's ILyxTimer (tests hand
// in their own). Main thread only.

#include "controls/hintactions.h"
#include "controls/hintwindowintf.h"
#include "foundation/lockers.h"
#include "foundation/timer.h"

#include <QPointer>

namespace dunel {

class TLyxHintWindow : public IHintWindow, public TInterfacedObject {
public:
    explicit TLyxHintWindow(std::shared_ptr<ILyxTimer> aTimer = {});
    ~TLyxHintWindow() override;
    TLyxHintWindow(const TLyxHintWindow&) = delete;
    TLyxHintWindow& operator=(const TLyxHintWindow&) = delete;

    QString Name() const { return fName; }

    void SetCursorHand(Qt::CursorShape aValue) override { fCursorHand = aValue; }
    Qt::CursorShape CursorHand() const override { return fCursorHand; }
    bool IsVisible() const override { return fVisible && fWindow; }
    int HideInterval() const override { return fHideInterval; }
    void SetHideInterval(int aValue) override { fHideInterval = aValue; }
    int Padding() const override { return fPadding; }
    void SetPadding(int aValue) override;
    int ShowInterval() const override { return fShowInterval; }
    void SetShowInterval(int aValue) override { fShowInterval = aValue; }
    bool CursorShifted() const override { return fCursorShifted; }
    void SetCursorShifted(bool aValue) override;
    QPoint HintPos() const override { return fHintPos; }
    void SetHintPos(const QPoint& aValue) override;
    QString HintText() const override { return fHintText; }
    void SetHintText(const QString& aValue) override;
    QWidget* Control() const override { return fControl; }
    void SetControl(QWidget* aValue) override;
    TControlRelativePosition ControlRelativePosition() const override { return fControlRelativePosition; }
    void SetControlRelativePosition(TControlRelativePosition aValue) override;
    bool FocusedHint() const override { return fFocusedHint; }
    void SetFocusedHint(bool aValue) override { fFocusedHint = aValue; }
    void SetHideHintOnDeactivate(bool aValue) override { fHideHintOnDeactivate = aValue; }
    bool HideHintOnDeactivate() const override { return fHideHintOnDeactivate; }

    void ActivateHint(const QString& aHintText, int aX, int aY, bool aCursorShifted) override;
    void ActivateHint(const QString& aHintText, const QPoint& aPoint, bool aCursorShifted) override;
    void ActivateHint(const QString& aHintText, QWidget* aControl, TControlRelativePosition aRelativePosition) override;
    void UpdateHint() override;
    void HideHint() override;
    IHintActionsPtr Actions() const override { return fActions; }

    // The drawing window while one exists, and the screen rectangle of the
    // hint last shown.
    THintWindowActions* Window() const { return fWindow; }
    QRect HintRect() const { return fHintRect; }

protected:
    explicit TLyxHintWindow(QString aName, std::shared_ptr<ILyxTimer> aTimer) : TLyxHintWindow(std::move(aTimer)) {
        fName = std::move(aName);
    }

private:
    THintWindowActions* MakeWindow();
    QPoint PointAtControl(const QString& aHintText) const;
    void DoActivateHint();
    void ControlDestroyed();

    QString fName;
    TUpdatableObject fUpdate;
    std::shared_ptr<ILyxTimer> fTimer;
    QRect fHintRect;
    QString fHintText;
    QPointer<THintWindowActions> fWindow;
    int fHideInterval = 0;
    int fPadding = 5;
    int fShowInterval = 0;
    bool fVisible = false;
    IHintActionsPtr fActions;
    Qt::CursorShape fCursorHand = Qt::PointingHandCursor;
    QPointer<QWidget> fControl;
    QMetaObject::Connection fControlWatch;
    TControlRelativePosition fControlRelativePosition = TControlRelativePosition::Auto;
    bool fCursorShifted = false;
    QPoint fHintPos;
    bool fFocusedHint = false;
    bool fHideHintOnDeactivate = true;
};

// The tab strip's own hint window.
class TSubHintWnd : public TLyxHintWindow {
public:
    explicit TSubHintWnd(std::shared_ptr<ILyxTimer> aTimer = {})
        : TLyxHintWindow(QStringLiteral("SubHintWnd"), std::move(aTimer)) {}
};

// Half the pointer's size: how far a shifted hint moves right and down.
QSize HalfCursorSize();

} // namespace dunel

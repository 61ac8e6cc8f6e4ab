#pragma once
// A scroll bar that selects a window [PosMin, PosMax] inside a range
// [Minimum, Maximum] of real numbers: the bar between two arrow buttons is
// dragged to move the window or grabbed at either end to resize it; the
// arrows step it by TickSize, a press beside the bar pages it by its own
// width (both repeating every 200 ms while held). The two limits are
// printed with two decimals next to or inside the bar. Vertical by default,
// values growing upwards (InvertAxis).
//
//   bar->SetMinMax(0, 100);
//   bar->SetPosMinMax(20, 40);   // stored and normalised, nothing redrawn
//   bar->Redraw();
//   bar->SetOnPosChange([](TLyxVisScrollBar* s) { Show(s->PosMin(), s->PosMax()); });
//
// OnPosChange runs only for changes made by the user. A value that is no
// finite number is refused (the one held stays). The geometry (track, bar,
// buttons, number boxes) is public for the tests. Main thread only.

#include "foundation/ui/colors.h"

#include <QRect>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

namespace dunel {

enum class TLyxVisScrollBarButtonType { vsbtNone, vsbtBar, vsbtUp, vsbtDown, vsbtZoomIn, vsbtZoomOut, vsbtPageUp, vsbtPageDown };
using enum TLyxVisScrollBarButtonType;

enum class TLyxVisScrollBarMouseActionCode { vsbacNone, vsbacMove, vsbacMinSizing, vsbacMaxSizing };
using enum TLyxVisScrollBarMouseActionCode;

struct TLyxVisScrollBarButton {
    TLyxVisScrollBarButtonType ButtonType = vsbtNone;
    QRect Bounds;
};

// An owning list of buttons.
class TLyxVisScrollBarButtons {
public:
    int Count() const { return static_cast<int>(fItems.size()); }
    TLyxVisScrollBarButton& Items(int aIndex) { return *fItems.at(static_cast<size_t>(aIndex)); }
    TLyxVisScrollBarButton& NewButton();
    // The first button of that type; without one, a new empty one when
    // AutoCreate is set, else none.
    TLyxVisScrollBarButton* ItemByType(TLyxVisScrollBarButtonType aType);
    bool AutoCreate() const { return fAutoCreate; }
    void SetAutoCreate(bool aValue) { fAutoCreate = aValue; }

private:
    std::vector<std::unique_ptr<TLyxVisScrollBarButton>> fItems;
    bool fAutoCreate = true;
};

// Where the two numbers go.
struct TVisScrollBarTextBoxes {
    QRect MinBox, MaxBox;
    bool Outside = false;
};

class TLyxVisScrollBar : public QWidget {
public:
    using TNotifyEvent = std::function<void(TLyxVisScrollBar* aSender)>;

    explicit TLyxVisScrollBar(QWidget* aParent = nullptr);
    ~TLyxVisScrollBar() override;

    double Minimum() const { return fMinimum; }
    double Maximum() const { return fMaximum; }
    double PosMin() const { return fPosMin; }
    double PosMax() const { return fPosMax; }
    void SetMinimum(double aValue);
    void SetMaximum(double aValue);
    void SetPosMin(double aValue);
    void SetPosMax(double aValue);
    void SetMinMax(double aMin, double aMax);
    void SetPosMinMax(double aPosMin, double aPosMax);

    double TickSize() const { return fTickSize; }
    void SetTickSize(double aValue) { fTickSize = aValue; }
    // Takes effect at the next layout.
    bool Vertical() const { return fVertical; }
    void SetVertical(bool aValue) { fVertical = aValue; }
    bool InvertAxis() const { return fInvertAxis; }
    void SetInvertAxis(bool aValue);

    TColor BGColor() const { return fBGColor; }
    void SetBGColor(TColor aValue) { fBGColor = aValue; }
    TColor BarColor() const { return fBarColor; }
    void SetBarColor(TColor aValue) { fBarColor = aValue; }
    TColor ButtonColor() const { return fButtonColor; }
    void SetButtonColor(TColor aValue) { fButtonColor = aValue; }
    TColor TextColor() const { return fTextColor; }
    void SetTextColor(TColor aValue) { fTextColor = aValue; }

    void SetOnPosChange(TNotifyEvent aValue) { fOnPosChange = std::move(aValue); }

    // Lays the control out again and repaints it.
    void Redraw();

    // Geometry of the last layout.
    QRect ScrollRect() const { return fScrollRect; }
    double Scale() const { return fScale; }
    QRect BarRect() { return Button(vsbtBar); }
    QRect Button(TLyxVisScrollBarButtonType aType) { return fButtons.ItemByType(aType)->Bounds; }
    TLyxVisScrollBarButtons& Buttons() { return fButtons; }
    TLyxVisScrollBarMouseActionCode HoverAction() const { return fHoverAction; }
    TVisScrollBarTextBoxes TextBoxes() const;
    // The numbers' font: the control's font at 7 points.
    QFont NumberFont() const;

protected:
    void paintEvent(QPaintEvent* aEvent) override;
    void resizeEvent(QResizeEvent* aEvent) override;
    void mouseMoveEvent(QMouseEvent* aEvent) override;
    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseReleaseEvent(QMouseEvent* aEvent) override;

private:
    void Normalize();
    void DoLayout();
    void PlaceBar();
    void Paint();
    void UpdateHover(const QPoint& aPoint);
    void Step();
    void Drag(const QPoint& aPoint);
    void PosChanged();
    int Pixels(double aValue) const;

    double fMinimum = 0, fMaximum = 100;
    double fPosMin = 0, fPosMax = 10;
    double fTickSize = 1.0;
    bool fVertical = true;
    bool fInvertAxis = true;
    TColor fBGColor = SystemColor(22);
    TColor fBarColor = SystemColor(0);
    TColor fButtonColor = RGBColor(0x80, 0x80, 0x80);
    TColor fTextColor = clGrayText;
    TNotifyEvent fOnPosChange;

    TLyxVisScrollBarButtons fButtons;
    QRect fScrollRect;
    double fScale = 0;
    TLyxVisScrollBarMouseActionCode fAction = vsbacNone;
    TLyxVisScrollBarMouseActionCode fHoverAction = vsbacNone;
    QPoint fLastPoint;
    TLyxVisScrollBarButtonType fPressed = vsbtNone;
    QTimer fRepeat;
};

} // namespace dunel

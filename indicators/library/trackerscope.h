#pragma once
// The tracker strip: an overview ("scope") of one or more curves over
// their whole X range (Minimum..Maximum), a pointer line at Position with
// a marker on every curve, and a gate: a highlighted window GateMin..GateMax
// with a handle at each end. The left button sets the pointer; the right
// button drags the whole gate (centring it on the press first when the
// press lies outside it); a handle dragged with either button moves that
// end. OnChange reports a pointer set, OnGateChange a changed gate.
//
// The picture is composed of two layers: the curves are drawn in inverted
// colours, the gate layer (gate-out colour, the gate filled with the
// gate-in colour, the handles) is combined into them by XOR, so inside a
// white gate the curves show their true colours and outside it colours
// shifted by the gate-out colour. The pointer and the markers are drawn on
// top. A layer is drawn again only when marked changed (UpdateScope,
// UpdateGate, UpdateAll, a new size).
//
// A derived strip chooses its makers (NewScopeMaker) and how each is
// drawn (DrawScopeMaker). Main thread only; nothing is queued.

#include "foundation/ui/colors.h"
#include "indicators/library/scopemaker.h"

#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>

namespace dunel {

// Where the gate goes when the pointer leaves it: its nearer end at the
// pointer, or (Center) centred on it.
enum class TGatePosAling { Left, Right, Center };

class TTrackerScopeControl : public QWidget {
public:
    using TNotifyEvent = std::function<void(TTrackerScopeControl* aSender)>;

    explicit TTrackerScopeControl(QWidget* aParent = nullptr);
    ~TTrackerScopeControl() override;

    // The X range; Position is kept inside it (nothing is redrawn).
    void SetMinMax(double aMin, double aMax);
    double Minimum() const { return fMinimum; }
    double Maximum() const { return fMaximum; }
    // Stores the gate, keeps it inside the range, fires OnGateChange.
    void SetGateMinMax(double aGateMin, double aGateMax);
    double GateMin() const { return fGateMin; }
    double GateMax() const { return fGateMax; }
    double Position() const { return fPosition; }
    // Stores it (inside the range), moves the gate along when it leaves
    // it, redraws, fires OnChange.
    void SetPosition(double aValue);

    void UpdateAll();
    void UpdateGate();
    void UpdateScope();
    TScopeMakerList& ScopeMakerList() { return *fScopeMakerList; }

    int LeftIndent() const { return fLeftIndent; }
    void SetLeftIndent(int aValue);
    // 0 arrows, 1 triangles, 3 rounded boxes, any other value boxes.
    int GateType() const { return fGateType; }
    void SetGateType(int aValue) { fGateType = aValue; }
    TGatePosAling GatePosAling() const { return fGatePosAling; }
    void SetGatePosAling(TGatePosAling aValue) { fGatePosAling = aValue; }
    bool GateVisible() const { return fGateVisible; }
    void SetGateVisible(bool aValue) { fGateVisible = aValue; }
    // Colours take effect at the next update of their layer.
    TColor ScopeColor() const { return fScopeColor; }
    void SetScopeColor(TColor aValue) { fScopeColor = aValue; }
    TColor ScopeBackColor() const { return fScopeBackColor; }
    void SetScopeBackColor(TColor aValue) { fScopeBackColor = aValue; }
    TColor GateColor() const { return fGateColor; }
    void SetGateColor(TColor aValue) { fGateColor = aValue; }
    TColor GateOutColor() const { return fGateOutColor; }
    void SetGateOutColor(TColor aValue) { fGateOutColor = aValue; }
    TColor GateInColor() const { return fGateInColor; }
    void SetGateInColor(TColor aValue) { fGateInColor = aValue; }
    TColor PointerColor() const { return fPointerColor; }
    void SetPointerColor(TColor aValue) { fPointerColor = aValue; }

    const TNotifyEvent& OnChange() const { return fOnChange; }
    void SetOnChange(TNotifyEvent aEvent) { fOnChange = std::move(aEvent); }
    const TNotifyEvent& OnGateChange() const { return fOnGateChange; }
    void SetOnGateChange(TNotifyEvent aEvent) { fOnGateChange = std::move(aEvent); }

    // ---- geometry (of the current size and range) ---------------------------
    // Handle width and marker size: height / 7, at least 2.
    int Indent() const { return fIndent; }
    // The X axis: the client rectangle less 2 * Indent + LeftIndent on the
    // left and 2 * Indent on the right (right edge x() + width()).
    QRect TrackRect() const { return fTrackRect; }
    // Where curves are drawn: the track's columns, Indent below the top to
    // Indent above the bottom.
    QRect ScopeRect() const { return fScopeRect; }
    // Pixels per X unit (1 for an empty range).
    double Dx() const { return fDx; }
    int ColumnOf(double aValue) const;
    double ValueAt(int aX) const;
    // -1 none, 0 the left handle, 1 the right one is under the mouse.
    int SelectedGate() const { return fSelectedGate; }

    // The composed picture, composed first when something changed.
    const QImage& Picture();

protected:
    // Draws one maker on the scope layer with the pen set; this strip uses
    // the bounds of a TScopeMaker's own points (other makers: nothing).
    virtual void DrawScopeMaker(QPainter& aPainter, TAbstractScopeMaker& aMaker);
    // The kind of maker ScopeMakerList().NewItem() makes.
    virtual std::unique_ptr<TAbstractScopeMaker> NewScopeMaker();

    void paintEvent(QPaintEvent* aEvent) override;
    void resizeEvent(QResizeEvent* aEvent) override;
    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* aEvent) override;
    void mouseMoveEvent(QMouseEvent* aEvent) override;
    void mouseReleaseEvent(QMouseEvent* aEvent) override;

private:
    void CalcTrackRect();
    void Refresh();
    void Compose();
    void DrawScope();
    void DrawGate();
    void DrawMarkers(QPainter& aPainter);
    void ClampGate();
    void FollowPosition();
    void MouseDown(Qt::MouseButton aButton, const QPoint& aPos);
    void MouseMove(const QPoint& aPos);

    QImage fScopeBuffer, fGateBuffer, fBuffer;
    double fDx = 1;
    int fIndent = 5;
    QRect fTrackRect;
    double fMaximum = 100, fMinimum = 0, fPosition = 0;
    TNotifyEvent fOnChange;
    bool fMousePosition = false, fMouseGateLeft = false, fMouseGateRight = false;
    int fSelectedGate = -1;
    QRect fGateRect;
    double fGateMax = 0, fGateMin = 0;
    bool fScopeChanging = true, fGateChanging = true;
    TColor fGateColor = clBtnShadow;
    TColor fPointerColor = clOlive;
    TColor fScopeColor = clGray;
    TColor fScopeBackColor = clWhite;
    int fMouseGateX = 0;
    std::unique_ptr<TScopeMakerList> fScopeMakerList;
    TNotifyEvent fOnGateChange;
    QRect fScopeRect;
    bool fGateVisible = true;
    int fLeftIndent = 0;
    bool fMouseGateMoving = false;
    int fMouseGateMovingX = 0;
    TColor fGateOutColor = clBtnFace;
    TColor fGateInColor = clWindow;
    int fGateType = 0;
    TGatePosAling fGatePosAling = TGatePosAling::Left;
    bool fComposed = false;
};

} // namespace dunel

#pragma once
// A splitter bar painted with a gradient and a 3D style, docked (align.h)
// between two controls: dragging it resizes the control docked just before
// it on the same side. Its lines run along its length: horizontal for a bar
// docked to the top or bottom, vertical for one docked left or right.

#include "controls/gfxgraphutils.h"

#include <QPointer>
#include <QWidget>

namespace dunel {

enum class TGfxSplitterStyle {
    vssStandart,
    vssRaised,
    vssLowered,
    vssBump,
    vssGroove,
    vssRaisedLine,
    vssLoweredLine,
    vssHighlightLine,
    vssShadowLine,
};
using enum TGfxSplitterStyle;

// A 1-pixel 3D frame inside aRect: aTop on the left and top edges, aBottom
// on the right and bottom ones (which take the top-right and bottom-left
// corners).
void GfxFrame3D(QPainter& aPainter, const QRect& aRect, TColor aTop, TColor aBottom);

class TGfxSplitter : public QWidget {
public:
    // The smallest size dragging leaves to the resized control.
    static constexpr int kMinSize = 30;

    explicit TGfxSplitter(QWidget* aParent = nullptr);

    TGfxSplitterStyle Style() const { return fStyle; }
    void SetStyle(TGfxSplitterStyle aValue);
    bool GradientFill() const { return fGradientFill; }
    void SetGradientFill(bool aValue);
    TColor GradientStart() const { return fGradientStart; }
    void SetGradientStart(TColor aValue);
    TColor GradientEnd() const { return fGradientEnd; }
    void SetGradientEnd(TColor aValue);
    TGradientDirection GradientDirection() const { return fGradientDirection; }
    void SetGradientDirection(TGradientDirection aValue);

    // True when the bar lies horizontally (docked top or bottom, or wider
    // than high when not docked to an edge).
    bool IsHorizontal() const;
    void Paint(QPainter& aPainter);

protected:
    void paintEvent(QPaintEvent* aEvent) override;
    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseMoveEvent(QMouseEvent* aEvent) override;
    void mouseReleaseEvent(QMouseEvent* aEvent) override;
    void resizeEvent(QResizeEvent* aEvent) override;

private:
    void Changed();
    void UpdateCursor();

    TGfxSplitterStyle fStyle = vssStandart;
    bool fGradientFill = true;
    TColor fGradientStart = clBtnHighlight;
    TColor fGradientEnd = clBtnFace;
    TGradientDirection fGradientDirection = gdHorizontal;
    QPointer<QWidget> fResized; // while dragging
    QPoint fDragStart;
    int fStartExtent = 0;
};

} // namespace dunel
